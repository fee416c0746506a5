// One query of a list module's QueryInformation export (network adapters,
// devices with driver problems) for one list entry, into a marked buffer.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

// NetAdapterQueryInformation, DeviceDriverQueryInformation, ...
using EntryQueryFunction = INT (*)(PVOID entry, ULONG info_class, PVOID buffer, ULONG length,
                                   PULONG returned);

// An entry whose one text field (at its `offset`) holds `text` and a
// terminator; everything else is 0.
template <typename Entry> Entry EntryWithText(size_t offset, const std::u16string &text) {
  Entry entry = {};
  std::memcpy(reinterpret_cast<char *>(&entry) + offset, text.c_str(), (text.size() + 1) * 2);
  return entry;
}

// The text `query` gave for the entry into a buffer of `length` bytes, or
// nothing when it failed; a failure must leave the buffer and the returned
// length as they were, a success must write no further than it says.
template <typename Entry>
std::optional<std::string> EntryText(EntryQueryFunction query, Entry entry, ULONG info_class,
                                     ULONG length) {
  constexpr char kFill = char(0xCC);
  constexpr ULONG kUntouchedLength = 0xA5A5A5A5u;
  std::vector<char> buffer(length + 4, kFill);
  ULONG returned = kUntouchedLength;
  if (!query(&entry, info_class, buffer.data(), length, &returned)) {
    EXPECT_EQ(kUntouchedLength, returned);
    for (char c : buffer)
      EXPECT_EQ(kFill, c);
    return std::nullopt;
  }
  EXPECT_EQ(kFill, buffer[returned]);
  return std::string(buffer.data(), returned);
}
