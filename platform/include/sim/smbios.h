// The simulated machine's SMBIOS table: the "smbios" section of the machine
// profile, the table that GetSystemFirmwareTable('RSMB') and the WMI class
// MSSMBios_RawSMBiosTables serve, and helpers that read table files and build
// tables for tests, benchmarks and the fuzz corpus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

inline constexpr uint32_t kRawSmbiosProvider = 0x52534D42; // 'RSMB'

// The head of the RawSMBIOSData block that GetSystemFirmwareTable returns;
// the structure table follows it.
struct RawSmbiosHeader {
  uint8_t used20_calling_method;
  uint8_t major_version;
  uint8_t minor_version;
  uint8_t dmi_revision;
  uint32_t length; // of the structure table
};
static_assert(sizeof(RawSmbiosHeader) == 8);

struct SmbiosMachine {
  // The machine has an SMBIOS table (the section is in the profile).
  bool present = false;
  // kernel32.dll exports GetSystemFirmwareTable; when false only WMI serves
  // the table.
  bool firmware_table_api = true;
  // ROOT\WMI has the MSSMBios_RawSMBiosTables instance.
  bool wmi = true;
  uint8_t calling_method = 0;
  uint8_t major_version = 3;
  uint8_t minor_version = 0;
  uint8_t dmi_revision = 0;
  // The structure table alone (the form of /sys/firmware/dmi/tables/DMI).
  std::vector<uint8_t> table;

  // Faulty firmware: the length written into the header instead of the
  // table's own; the size the call reports when asked for the size (no
  // buffer, or one too small); the byte count a filling call returns (it
  // writes at most that many bytes, never more than the block holds).
  std::optional<uint32_t> table_length;
  std::optional<uint32_t> reported_size;
  std::optional<uint32_t> returned_size;

  // The RawSMBIOSData block: header, then the table.
  std::vector<uint8_t> raw_smbios_data() const;
  // Its header alone (sizeof(RawSmbiosHeader) bytes).
  std::vector<uint8_t> raw_smbios_header() const;

  bool operator==(const SmbiosMachine &) const = default;
};

// The section's state (loads the built-in machine first if nothing is loaded).
SmbiosMachine &smbios();

// A table read from a file: a bare structure table, or a file written by
// `dmidecode --dump-bin` (entry point "_SM_" or "_SM3_" at offset 0, the table
// where the entry point says). The version is known only for the latter.
struct SmbiosTableFile {
  std::vector<uint8_t> table;
  std::optional<uint8_t> major_version;
  std::optional<uint8_t> minor_version;
  std::optional<uint8_t> dmi_revision;
};
// Throws std::runtime_error when the file cannot be read or is malformed.
SmbiosTableFile read_smbios_table_file(const std::string &path);
SmbiosTableFile parse_smbios_table_file(const std::vector<uint8_t> &bytes);

// Replaces the machine's table with the file's (its version too, when the
// file has one); `present` becomes true.
void load_smbios_table_file(const std::string &path);

// For a host that shows a table file on the current machine: names the file
// whose table the start machine takes in place of its own, as
// load_smbios_table_file takes it, so that the library, which reads the table
// when it loads, reads that one. Call it before the platform starts (from the
// executable's .preinit_array, before any library's static initialisers); the
// path is kept as given, not copied. A file that cannot be read or parsed
// leaves the machine's own table: the host reports the file's problem itself.
void set_start_table_file(const char *path) noexcept;
// The file given to set_start_table_file once the start machine has taken
// its table; null when none was named or it could not be read.
const char *start_table_file() noexcept;
// Takes the start table file into the machine, if one was named; the start
// machine's load calls it.
void apply_start_table_file();

// One structure: type, handle, the formatted bytes after the 4-byte header,
// and its strings. `length` overrides the formatted-length byte (4 + data by
// default) to make malformed structures.
struct SmbiosStructure {
  uint8_t type = 0;
  uint16_t handle = 0;
  std::vector<uint8_t> data;
  std::vector<std::string> strings;
  std::optional<uint8_t> length;
};
// Header, formatted bytes, strings, and the double NUL that ends the set.
std::vector<uint8_t> encode_structure(const SmbiosStructure &s);

// Builds a structure table; handles count up from 0 unless given.
class SmbiosTableBuilder {
public:
  SmbiosTableBuilder &add(uint8_t type, std::vector<uint8_t> data,
                          std::vector<std::string> strings = {});
  SmbiosTableBuilder &add(const SmbiosStructure &s);
  SmbiosTableBuilder &end_of_table(); // type 127
  const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
  std::vector<uint8_t> bytes_;
  uint16_t next_handle_ = 0;
};

// Splits a well-formed table into structures; nullopt when it is not one
// (a structure runs past the end, lacks its double NUL or holds an empty
// string).
std::optional<std::vector<SmbiosStructure>> decode_structures(const std::vector<uint8_t> &table);

} // namespace sim
