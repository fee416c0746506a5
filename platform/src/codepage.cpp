// Code-page conversion: UTF-16 to and from UTF-8 and the ANSI code page,
// which on the simulated machine is Windows-1252.
#include <sim/faults.h>
#include <sim/text.h>

#include <windows.h>

#include <array>
#include <cstring>

namespace {

constexpr UINT kAnsiCodePage = 1252;
constexpr char kAnsiDefaultChar = '?';

// Windows-1252 from 0x80 to 0x9F; every other byte is the code point of the
// same number. The five positions the code page leaves unassigned (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) map to the C1 controls of the same number, as
// Windows maps them, so every byte converts and converts back.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F, // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178, // 98-9F
};

char16_t cp1252_to_unicode(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
  return b;
}

// The byte for a code unit, or -1 when Windows-1252 has none. No best-fit
// mapping is made: what the code page lacks becomes the default character.
int unicode_to_cp1252(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
  for (size_t i = 0; i < kCp1252High.size(); ++i)
    if (kCp1252High[i] == c) return int(0x80 + i);
  return -1;
}

// UTF-8 decoding with Unicode's recommended substitution: one U+FFFD for
// each maximal subpart of an ill-formed sequence.
std::u16string decode_utf8(std::string_view in, bool &invalid) {
  std::u16string out;
  out.reserve(in.size());
  invalid = false;
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < in.size()) {
    unsigned char b = byte(i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    int need = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      cp = b & 0x0F;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      cp = b & 0x07;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    }
    size_t j = i + 1;
    int got = 0;
    for (; need && got < need && j < in.size(); ++got, ++j) {
      unsigned char c = byte(j);
      unsigned char min = got == 0 ? lo : 0x80, max = got == 0 ? hi : 0xBF;
      if (c < min || c > max) break;
      cp = cp << 6 | (c & 0x3F);
    }
    if (!need || got < need) {
      out.push_back(0xFFFD);
      invalid = true;
      i = need ? j : i + 1;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(char16_t(0xD800 | (cp >> 10)));
      out.push_back(char16_t(0xDC00 | (cp & 0x3FF)));
    } else {
      out.push_back(char16_t(cp));
    }
    i = j;
  }
  return out;
}

// UTF-8 encoding; a lone surrogate becomes U+FFFD.
std::string encode_utf8(std::u16string_view in, bool &invalid) {
  std::string out;
  out.reserve(in.size());
  invalid = false;
  auto put = [&](uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(char(cp));
    } else if (cp < 0x800) {
      out.push_back(char(0xC0 | cp >> 6));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(char(0xE0 | cp >> 12));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(char(0xF0 | cp >> 18));
      out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
      out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
      out.push_back(char(0x80 | (cp & 0x3F)));
    }
  };
  for (size_t i = 0; i < in.size(); ++i) {
    char16_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] <= 0xDFFF) {
      put(0x10000 + ((uint32_t(c) - 0xD800) << 10) + (in[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      put(0xFFFD);
      invalid = true;
    } else {
      put(c);
    }
  }
  return out;
}

// The code pages this machine converts: the ANSI code page under its own
// number and the aliases that name it, and UTF-8.
enum class Page { Ansi, Utf8, Unknown };

Page page_of(UINT code_page) {
  if (code_page == CP_ACP || code_page == CP_THREAD_ACP || code_page == kAnsiCodePage)
    return Page::Ansi;
  if (code_page == CP_UTF8) return Page::Utf8;
  return Page::Unknown;
}

int fail_conversion(DWORD error) {
  SetLastError(error);
  return 0;
}

// The buffer rules both conversions share: an input of -1 (terminated) or a
// positive length, an output capacity of 0 (measure only) or a buffer to
// hold it, and no output over the input.
bool valid_buffers(const void *in, int in_length, const void *out, int capacity) {
  return in && in_length != 0 && in_length >= -1 && capacity >= 0 && (capacity == 0 || out) &&
         !(out && in == out);
}

// The input as the length rules say: -1 runs to the terminator and takes it
// along, any other length is taken as it stands, NULs included.
template <typename Char> std::basic_string_view<Char> input_of(const Char *text, int length) {
  if (length == -1)
    return std::basic_string_view<Char>(text, std::char_traits<Char>::length(text) + 1);
  return std::basic_string_view<Char>(text, size_t(length));
}

// Hands back the converted text: its length when the caller only measures,
// else the text copied into a buffer that holds it all.
template <typename Char> int deliver(const std::basic_string<Char> &text, Char *out, int capacity) {
  if (capacity == 0) return int(text.size());
  if (text.size() > size_t(capacity)) return fail_conversion(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, text.data(), text.size() * sizeof(Char));
  return int(text.size());
}

} // namespace

namespace sim {

std::u16string utf8_to_utf16(std::string_view text) {
  bool invalid = false;
  return decode_utf8(text, invalid);
}

std::string utf16_to_utf8(std::u16string_view text) {
  bool invalid = false;
  return encode_utf8(text, invalid);
}

} // namespace sim

std::string sim::utf16_to_ansi(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char16_t c : text) {
    int b = unicode_to_cp1252(c);
    out.push_back(b < 0 ? kAnsiDefaultChar : char(b));
  }
  return out;
}

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCCH lpMultiByteStr,
                                          int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
  if (auto f = sim::fault("MultiByteToWideChar")) return int(f->result);
  Page page = page_of(CodePage);
  if (!valid_buffers(lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar) ||
      page == Page::Unknown)
    return fail_conversion(ERROR_INVALID_PARAMETER);

  std::string_view in = input_of(lpMultiByteStr, cbMultiByte);
  std::u16string out;
  if (page == Page::Utf8) {
    if (dwFlags & ~DWORD(MB_ERR_INVALID_CHARS)) return fail_conversion(ERROR_INVALID_FLAGS);
    bool invalid = false;
    out = decode_utf8(in, invalid);
    if (invalid && (dwFlags & MB_ERR_INVALID_CHARS))
      return fail_conversion(ERROR_NO_UNICODE_TRANSLATION);
  } else {
    // Every Windows-1252 byte has a character, so MB_ERR_INVALID_CHARS never
    // fails here. Composition (MB_COMPOSITE) and glyph characters are not
    // offered by this machine.
    if (dwFlags & ~DWORD(MB_PRECOMPOSED | MB_ERR_INVALID_CHARS))
      return fail_conversion(ERROR_INVALID_FLAGS);
    // One character a byte: measured, or written straight into a buffer that
    // holds it all (what deliver() does, without the copy in between).
    if (cchWideChar == 0) return int(in.size());
    if (in.size() > size_t(cchWideChar)) return fail_conversion(ERROR_INSUFFICIENT_BUFFER);
    for (size_t i = 0; i < in.size(); ++i)
      lpWideCharStr[i] = cp1252_to_unicode(static_cast<unsigned char>(in[i]));
    return int(in.size());
  }
  return deliver(out, lpWideCharStr, cchWideChar);
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWCH lpWideCharStr,
                                          int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                          LPCCH lpDefaultChar, LPBOOL lpUsedDefaultChar) {
  if (auto f = sim::fault("WideCharToMultiByte")) return int(f->result);
  Page page = page_of(CodePage);
  if (!valid_buffers(lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte) ||
      page == Page::Unknown)
    return fail_conversion(ERROR_INVALID_PARAMETER);

  std::u16string_view in = input_of(lpWideCharStr, cchWideChar);
  std::string out;
  if (page == Page::Utf8) {
    if (dwFlags & ~DWORD(WC_ERR_INVALID_CHARS)) return fail_conversion(ERROR_INVALID_FLAGS);
    if (lpDefaultChar || lpUsedDefaultChar) return fail_conversion(ERROR_INVALID_PARAMETER);
    bool invalid = false;
    out = encode_utf8(in, invalid);
    if (invalid && (dwFlags & WC_ERR_INVALID_CHARS))
      return fail_conversion(ERROR_NO_UNICODE_TRANSLATION);
  } else {
    // No best-fit mapping is made, so WC_NO_BEST_FIT_CHARS changes nothing;
    // composite checking is not offered by this machine.
    if (dwFlags & ~DWORD(WC_NO_BEST_FIT_CHARS)) return fail_conversion(ERROR_INVALID_FLAGS);
    char substitute = lpDefaultChar ? *lpDefaultChar : kAnsiDefaultChar;
    bool used_default = false;
    out.reserve(in.size());
    // One default character per unmappable code unit: a character outside
    // the Basic Multilingual Plane takes two.
    for (char16_t c : in) {
      int b = unicode_to_cp1252(c);
      if (b < 0) used_default = true;
      out.push_back(b < 0 ? substitute : char(b));
    }
    if (lpUsedDefaultChar) *lpUsedDefaultChar = used_default ? TRUE : FALSE;
  }
  return deliver(out, lpMultiByteStr, cbMultiByte);
}

extern "C" UINT WINAPI GetACP(void) {
  if (auto f = sim::fault("GetACP")) return UINT(f->result);
  return kAnsiCodePage;
}
