// Writing a machine profile from what a machine answered: the value forms of
// docs/machine-profile.md (hex bytes, registry values, WMI types, device
// properties, GUID text). Free of any platform, so that every capture of a
// machine (halcapture.exe on Windows, a capture on Linux) writes the same
// forms.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace capture {

using json = nlohmann::ordered_json;

// Bytes as lower-case hex pairs separated by spaces ("01 02 ff").
inline std::string Hex(const void *data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  const auto *bytes = static_cast<const uint8_t *>(data);
  std::string out;
  out.reserve(size * 3);
  for (size_t i = 0; i < size; ++i) {
    if (i) out.push_back(' ');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// The bytes of hex text as Hex writes it (spaces between pairs allowed); empty
// for text that is not hex.
inline std::vector<uint8_t> FromHex(const std::string &text) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c == ' '             ? -2
                                       : -1;
    if (digit == -2) continue;
    if (digit < 0) return {};
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(uint8_t(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) return {};
  return bytes;
}

// UTF-16 text as UTF-8; an unpaired surrogate becomes U+FFFD.
inline std::string Utf8(const char16_t *text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out.push_back(char(c));
    } else if (c < 0x800) {
      out.push_back(char(0xC0 | (c >> 6)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(char(0xE0 | (c >> 12)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    } else {
      out.push_back(char(0xF0 | (c >> 18)));
      out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// NUL-terminated UTF-16 text as UTF-8.
inline std::string Utf8(const char16_t *text) {
  size_t length = 0;
  while (text && text[length])
    ++length;
  return Utf8(text, length);
}

// The texts of a UTF-16 string list (each with its NUL, one more NUL at the
// end), as UTF-8.
inline std::vector<std::string> StringList(const std::vector<uint8_t> &bytes) {
  std::vector<std::string> texts;
  std::u16string units(bytes.size() / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), bytes.data(), units.size() * 2);
  size_t start = 0;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] != u'\0') continue;
    if (i == start) break;
    texts.push_back(Utf8(units.data() + start, i - start));
    start = i + 1;
  }
  return texts;
}

// A GUID's 16 bytes (Windows' layout) as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
inline std::string GuidText(const void *guid16) {
  uint8_t b[16];
  std::memcpy(b, guid16, sizeof(b));
  const uint32_t d1 =
      uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  const unsigned d2 = unsigned(b[4]) | unsigned(b[5]) << 8;
  const unsigned d3 = unsigned(b[6]) | unsigned(b[7]) << 8;
  char text[40];
  std::snprintf(text, sizeof(text), "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                static_cast<unsigned long>(d1), d2, d3, b[8], b[9], b[10], b[11], b[12], b[13],
                b[14], b[15]);
  return text;
}

// Registry value types that the profile names.
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegQword = 11;

// A registry value in the shortest profile form that gives back exactly its
// bytes: text for a REG_SZ with its terminator and no NUL inside, a number for
// a 4-byte REG_DWORD or 8-byte REG_QWORD, else the type number and the bytes.
inline json RegistryValue(uint32_t type, const void *data, size_t size) {
  const auto *bytes = static_cast<const uint8_t *>(data);
  if (type == kRegSz && size >= 2 && size % 2 == 0) {
    std::u16string text(size / 2, u'\0');
    std::memcpy(text.data(), bytes, size);
    if (text.back() == u'\0' && text.find(u'\0') == text.size() - 1) {
      std::string utf8 = Utf8(text.data(), text.size() - 1);
      // Only text that reads back as the same units (no lone surrogate).
      if (utf8.find("\xEF\xBF\xBD") == std::string::npos) return utf8;
    }
  }
  if (type == kRegDword && size == 4) {
    uint32_t v;
    std::memcpy(&v, bytes, 4);
    return {{"type", "REG_DWORD"}, {"data", v}};
  }
  if (type == kRegQword && size == 8) {
    uint64_t v;
    std::memcpy(&v, bytes, 8);
    return {{"type", "REG_QWORD"}, {"data", v}};
  }
  return {{"type", type}, {"bytes", Hex(bytes, size)}};
}

// A device property as the profile keeps any property: its type number and
// exactly its bytes.
inline json DeviceProperty(uint32_t type, const void *data, size_t size) {
  return {{"type", type}, {"bytes", Hex(data, size)}};
}

// The profile name of a WMI CIM type (CIMTYPE numbers), with "[]" for an
// array; empty for a type the profile cannot hold (embedded objects).
inline std::string CimTypeName(uint32_t cimtype) {
  const bool array = (cimtype & 0x2000) != 0;
  const char *name = nullptr;
  switch (cimtype & ~0x2000u) {
  case 2: name = "sint16"; break;
  case 3: name = "sint32"; break;
  case 4: name = "real32"; break;
  case 5: name = "real64"; break;
  case 8: name = "string"; break;
  case 11: name = "boolean"; break;
  case 16: name = "sint8"; break;
  case 17: name = "uint8"; break;
  case 18: name = "uint16"; break;
  case 19: name = "uint32"; break;
  case 20: name = "sint64"; break;
  case 21: name = "uint64"; break;
  case 101: name = "datetime"; break;
  case 102: name = "reference"; break;
  case 103: name = "char16"; break;
  default: return {};
  }
  return array ? std::string(name) + "[]" : std::string(name);
}

// Whether a CIM type is an unsigned integer of `bits` bits (0: not one).
inline unsigned UnsignedBits(uint32_t cimtype) {
  switch (cimtype & ~0x2000u) {
  case 17: return 8;
  case 18: return 16;
  case 19: return 32;
  case 21: return 64;
  default: return 0;
  }
}

// An integer as the CIM type holds it: an unsigned type's bit pattern of a
// negative number (WMI hands a uint32 above 0x7FFFFFFF out as a negative
// VT_I4) is read back as that unsigned value.
inline json CimInteger(uint32_t cimtype, int64_t value) {
  const unsigned bits = UnsignedBits(cimtype);
  if (bits && bits < 64 && value < 0) return uint64_t(value) & ((uint64_t(1) << bits) - 1);
  if (bits == 64) return uint64_t(value);
  return value;
}

} // namespace capture
