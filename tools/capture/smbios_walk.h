// A walk over a raw SMBIOS structure table (the bytes after the entry point,
// as Linux's /sys/firmware/dmi/tables/DMI holds them): each structure's type,
// formatted area and string set, for the capture (memory modules) and the
// anonymizer (identifying strings rewritten in place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace capture {

struct SmbiosStructure {
  uint8_t type = 0;
  size_t offset = 0; // of the header within the table
  size_t length = 0; // the formatted length (header included)
  // Each string's offset within the table and its length; string n of the
  // structure is strings[n - 1].
  std::vector<std::pair<size_t, size_t>> strings;
};

// The structures in table order, up to the end-of-table structure (type 127)
// or the first structure that does not fit.
std::vector<SmbiosStructure> walk_smbios(const std::vector<uint8_t> &table);

// Field readers over one structure; 0 or "" when the field lies beyond its
// formatted length (an older SMBIOS version) or names no string.
uint8_t smbios_byte(const std::vector<uint8_t> &table, const SmbiosStructure &s, size_t field);
uint16_t smbios_word(const std::vector<uint8_t> &table, const SmbiosStructure &s, size_t field);
uint32_t smbios_dword(const std::vector<uint8_t> &table, const SmbiosStructure &s, size_t field);
std::string smbios_string(const std::vector<uint8_t> &table, const SmbiosStructure &s,
                          size_t field);

} // namespace capture
