// What a query of halcore.dll wrote into a guarded buffer, for the Windows
// tests that hold the library's answers against Wine's own.
#pragma once

#include <hal/hal.h>

#include <gtest/gtest.h>

#include "win_test.h"

#include <optional>
#include <string>

namespace wintest {

// What a query of the library wrote: nothing when it returned 0.
struct Answer {
  bool ok = false;
  std::string bytes;
};

// Asks HalQueryInformation with a buffer of `length` bytes; fails the test
// when the call wrote past the buffer or past what it reported, or wrote
// anything while failing. `fixed_size` is the width of a class that leaves
// the returned length unwritten.
inline Answer Ask(ULONG type, PVOID context, ULONG info_class, ULONG length, ULONG fixed_size = 0) {
  Guarded buffer(length);
  ULONG returned = kUntouchedLength;
  Answer a;
  a.ok = HalQueryInformation(type, context, info_class, buffer.data(), buffer.size(), &returned);
  EXPECT_TRUE(buffer.guard_intact()) << "class " << info_class;
  if (!a.ok) {
    EXPECT_TRUE(buffer.untouched()) << "class " << info_class;
    return a;
  }
  ULONG written = fixed_size ? fixed_size : returned;
  EXPECT_LE(buffer.written(), written) << "class " << info_class;
  a.bytes.assign(reinterpret_cast<const char *>(buffer.data()), written);
  return a;
}

template <class T> std::optional<T> NumberOf(const Answer &a) {
  if (!a.ok) return std::nullopt;
  return read_at<T>(a.bytes.data(), 0);
}

// The answer a text class must give for Wine's value: the value in the ANSI
// code page, or a failure when Wine has none.
inline Answer TextAnswer(const std::wstring &wine_value) {
  Answer a;
  a.ok = !wine_value.empty();
  a.bytes = Ansi(wine_value);
  return a;
}

inline bool operator==(const Answer &a, const Answer &b) {
  return a.ok == b.ok && (!a.ok || a.bytes == b.bytes);
}

inline std::ostream &operator<<(std::ostream &out, const Answer &a) {
  return a.ok ? out << "\"" << a.bytes << "\"" : out << "(failed)";
}

// A value as a WQL string literal's contents: a backslash before each
// backslash and apostrophe.
inline std::wstring Escaped(const std::wstring &text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'\'') out.push_back(L'\\');
    out.push_back(c);
  }
  return out;
}

} // namespace wintest
