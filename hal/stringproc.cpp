// Wide and narrow text conversion through the platform's code pages, and
// trimming of spaces.
#include <util/stringproc.h>

#include <windows.h>

#include <climits>

namespace {

using WString = std::basic_string<WCHAR>;

// Two passes: measure, then convert into a string of exactly that length; a
// failure of either pass gives the empty string.
// Flags are 0, so invalid or unmappable input is substituted, not refused.
WString ToWide(UINT codePage, const std::string &text) {
  if (text.size() > size_t(INT_MAX)) return WString();
  const int length = static_cast<int>(text.size());
  const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return WString();
  WString wide(static_cast<size_t>(needed), WCHAR(0));
  // A second pass that fails leaves NULs, not the text: no answer.
  if (MultiByteToWideChar(codePage, 0, text.data(), length, &wide[0], needed) != needed)
    return WString();
  return wide;
}

std::string ToNarrow(UINT codePage, const WString &text) {
  if (text.size() > size_t(INT_MAX)) return std::string();
  const int length = static_cast<int>(text.size());
  const int needed =
      WideCharToMultiByte(codePage, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string();
  std::string narrow(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(codePage, 0, text.data(), length, &narrow[0], needed, nullptr, nullptr) !=
      needed)
    return std::string();
  return narrow;
}

template <typename String> String TrimSpaces(const String &text) {
  using Char = typename String::value_type;
  const Char space = Char(' ');
  String trimmed = text;
  if (trimmed.empty()) return trimmed;
  const size_t first = trimmed.find_first_not_of(space);
  if (first == String::npos) {
    trimmed.clear();
    return trimmed;
  }
  trimmed.erase(0, first);
  trimmed.erase(trimmed.find_last_not_of(space) + 1);
  return trimmed;
}

} // namespace

namespace StringProc {

WString StringToWString(const std::string &str) { return ToWide(CP_ACP, str); }

std::string WStringToString(const WString &wstr) { return ToNarrow(CP_ACP, wstr); }

WString StringToWStringByUTF8(const std::string &str) { return ToWide(CP_UTF8, str); }

std::string WStringToStringByUTF8(const WString &wstr) { return ToNarrow(CP_UTF8, wstr); }

std::string StringTrim(const std::string &str) { return TrimSpaces(str); }

WString WStringTrim(const WString &wstr) { return TrimSpaces(wstr); }

} // namespace StringProc
