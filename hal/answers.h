// What the inventory modules share when they answer a query: a text or a
// number written into the caller's buffer by the usual rules, a string read
// back from the caller's list entry within the entry's bounds, and a value
// pasted into WQL as a string literal.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>

// ANSI text, strictly shorter than the buffer, copied without a terminator;
// the returned length is its byte count. Empty text, a null buffer or
// returned-length pointer, or text that does not leave a byte to spare
// answers 0 and writes nothing.
inline INT AnswerText(const std::string &text, PVOID buffer, ULONG length, PULONG returned) {
  size_t count = strnlen(text.c_str(), text.size());
  if (!buffer || !returned || count == 0 || count >= length) return 0;
  std::memcpy(buffer, text.data(), count);
  *returned = static_cast<ULONG>(count);
  return 1;
}

// A u32 into a buffer of at least 4 bytes; the returned length stays as it
// was.
inline INT AnswerNumber(DWORD value, PVOID buffer, ULONG length) {
  if (!buffer || length < sizeof(value)) return 0;
  std::memcpy(buffer, &value, sizeof(value));
  return 1;
}

// A u32 into a buffer already known to hold it, with its length returned.
inline void WriteNumber(DWORD value, PVOID buffer, PULONG returned) {
  std::memcpy(buffer, &value, sizeof(value));
  *returned = sizeof(value);
}

// The NUL-terminated text of a fixed-size field of a caller's entry, read no
// further than the field's `units` characters; false when the field holds no
// terminator.
inline bool ReadEntryText(const WCHAR *field, size_t units, std::basic_string<WCHAR> &text) {
  for (size_t i = 0; i < units; ++i) {
    if (field[i] == 0) {
      text.assign(field, i);
      return true;
    }
  }
  return false;
}

// `value` as the inside of a WQL string literal: a backslash before each
// backslash and apostrophe.
inline std::basic_string<WCHAR> WqlLiteral(const std::basic_string<WCHAR> &value) {
  std::basic_string<WCHAR> out;
  out.reserve(value.size());
  for (WCHAR c : value) {
    if (c == '\\' || c == '\'') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}
