#include "smbios_walk.h"

namespace capture {

std::vector<SmbiosStructure> walk_smbios(const std::vector<uint8_t> &table) {
  std::vector<SmbiosStructure> out;
  size_t at = 0;
  while (at + 4 <= table.size()) {
    SmbiosStructure s;
    s.type = table[at];
    s.offset = at;
    s.length = table[at + 1];
    if (s.length < 4 || at + s.length > table.size()) break;
    size_t p = at + s.length;
    // The string set: NUL-terminated strings, ended by one more NUL (a set
    // without strings is two NULs).
    while (p < table.size() && table[p] != 0) {
      size_t start = p;
      while (p < table.size() && table[p] != 0)
        ++p;
      s.strings.emplace_back(start, p - start);
      ++p;
    }
    if (s.strings.empty()) ++p;
    if (p >= table.size()) break; // the set's closing NUL is missing
    out.push_back(s);
    at = p + 1;
    if (s.type == 127) break;
  }
  return out;
}

uint8_t smbios_byte(const std::vector<uint8_t> &table, const SmbiosStructure &s, size_t field) {
  return field < s.length ? table[s.offset + field] : 0;
}

uint16_t smbios_word(const std::vector<uint8_t> &table, const SmbiosStructure &s, size_t field) {
  if (field + 2 > s.length) return 0;
  return uint16_t(table[s.offset + field] | table[s.offset + field + 1] << 8);
}

uint32_t smbios_dword(const std::vector<uint8_t> &table, const SmbiosStructure &s, size_t field) {
  if (field + 4 > s.length) return 0;
  return uint32_t(smbios_word(table, s, field)) | uint32_t(smbios_word(table, s, field + 2)) << 16;
}

std::string smbios_string(const std::vector<uint8_t> &table, const SmbiosStructure &s,
                          size_t field) {
  uint8_t n = smbios_byte(table, s, field);
  if (n == 0 || n > s.strings.size()) return {};
  auto [start, len] = s.strings[n - 1];
  return std::string(table.begin() + long(start), table.begin() + long(start + len));
}

} // namespace capture
