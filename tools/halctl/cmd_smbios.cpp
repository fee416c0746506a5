// halctl smbios [--file TABLE]: the machine's SMBIOS identification, as the
// library and the firmware give it. Also the "machine record" section of
// `halctl info`.
//
// The library builds its machine record from the SMBIOS table once, when it
// loads, and exports one field of it: the product name, through
// Get_MachineInfo. That is printed as the library's answer. Beside it halctl
// reads the same table itself, as any tool may (GetSystemFirmwareTable, or
// the WMI class MSSMBios_RawSMBiosTables where kernel32 lacks it), and prints
// the identification fields of the table's BIOS, system, baseboard and OEM
// strings structures as the SMBIOS standard lays them out: these are the
// firmware's values, not read from the library's record.
//
// With --file the machine is the current one with its table taken from
// TABLE. The library reads the table when it loads, before main: so the
// command line is read once more before any library starts (from the
// executable's .preinit_array) and TABLE named to the platform as the start
// machine's table (sim::set_start_table_file), and the one process runs on
// it. A command line that this early reading does not recognise for certain
// takes the general way: halctl writes the machine to a temporary profile
// that names TABLE and runs again on it (rerun_on_machine).
#include "command.h"

#include <hal/hal.h>
#include <hal/wmi.h>
#include <sim/machine.h>
#include <sim/smbios.h>
#include <util/stringproc.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace halctl::smbios {
namespace {

// ---------------------------------------------------------------------------
// The table, as the platform hands it to any program.

struct FirmwareTable {
  std::string source;
  unsigned major = 0;
  unsigned minor = 0;
  unsigned dmi_revision = 0;
  std::vector<BYTE> table; // the structure table alone
};

using GetSystemFirmwareTableFn = UINT(WINAPI *)(DWORD, DWORD, PVOID, DWORD);
constexpr DWORD kRawSmbiosProvider = 0x52534D42; // 'RSMB'
constexpr size_t kRawHeaderSize = 8;

GetSystemFirmwareTableFn FindGetSystemFirmwareTable() {
  HMODULE kernel32 = GetModuleHandleW(TEXT("kernel32"));
  if (!kernel32) return nullptr;
  FARPROC proc = GetProcAddress(kernel32, "GetSystemFirmwareTable");
  return reinterpret_cast<GetSystemFirmwareTableFn>(reinterpret_cast<void (*)(void)>(proc));
}

// RawSMBIOSData: calling-method flag, version, the table's length (u32),
// then the table. A length beyond what was returned is cut to it.
std::optional<FirmwareTable> ReadThroughApi(GetSystemFirmwareTableFn get_table) {
  UINT size = get_table(kRawSmbiosProvider, 0, nullptr, 0);
  if (size < kRawHeaderSize) return std::nullopt;
  std::vector<BYTE> raw(size);
  UINT got = get_table(kRawSmbiosProvider, 0, raw.data(), size);
  if (got < kRawHeaderSize || got > size) return std::nullopt;
  FirmwareTable t;
  t.source = "GetSystemFirmwareTable";
  t.major = raw[1];
  t.minor = raw[2];
  t.dmi_revision = raw[3];
  DWORD length = DWORD(raw[4]) | DWORD(raw[5]) << 8 | DWORD(raw[6]) << 16 | DWORD(raw[7]) << 24;
  size_t available = std::min<size_t>(length, got - kRawHeaderSize);
  raw.resize(kRawHeaderSize + available);
  raw.erase(raw.begin(), raw.begin() + kRawHeaderSize);
  t.table = std::move(raw);
  return t;
}

// ROOT\WMI MSSMBios_RawSMBiosTables through the library's CWMI.
std::optional<FirmwareTable> ReadThroughWmi() {
  CWMI wmi(TEXT("ROOT\\WMI"));
  auto query = [](const WCHAR *property) {
    return WString(TEXT("SELECT ")) + property + TEXT(" FROM MSSMBios_RawSMBiosTables");
  };
  UINT size = wmi.SelectUInt(query(TEXT("Size")), TEXT("Size"));
  if (size == 0xFFFFFFFF || size > UINT(INT_MAX)) return std::nullopt;
  FirmwareTable t;
  t.source = "WMI MSSMBios_RawSMBiosTables";
  t.table.resize(size);
  if (size && !wmi.Select(query(TEXT("SMBiosData")), TEXT("SMBiosData"), t.table.data(), int(size)))
    return std::nullopt;
  auto version = [&](const WCHAR *property) {
    UINT v = wmi.SelectUInt(query(property), property);
    return v == 0xFFFFFFFF ? 0u : v;
  };
  t.major = version(TEXT("SmbiosMajorVersion"));
  t.minor = version(TEXT("SmbiosMinorVersion"));
  t.dmi_revision = version(TEXT("DmiRevision"));
  return t;
}

std::optional<FirmwareTable> ReadFirmwareTable() {
  if (GetSystemFirmwareTableFn get_table = FindGetSystemFirmwareTable())
    if (auto t = ReadThroughApi(get_table)) return t;
  return ReadThroughWmi();
}

// ---------------------------------------------------------------------------
// Structures and their fields.

struct Structure {
  BYTE type = 0;
  WORD handle = 0;
  std::vector<BYTE> formatted; // the header included
  std::vector<std::string> strings;

  std::optional<BYTE> Byte(size_t offset) const {
    if (offset >= formatted.size()) return std::nullopt;
    return formatted[offset];
  }
  // The string whose number is at `offset`; null when the field lies beyond
  // the formatted part, its number is 0 (no string) or exceeds the set.
  json String(size_t offset) const {
    auto number = Byte(offset);
    if (!number || *number == 0 || *number > strings.size()) return nullptr;
    return machine_text(strings[*number - 1]);
  }
};

// The table's structures as the library walks them: to the end of the table
// (the end-of-table structure is not special), each structure's strings
// ending at the first double NUL after its formatted part, stopping at the
// first structure that is cut short. The walk counts the structures of each
// type and keeps where the last of each lies (the occurrence the library's
// record keeps); a structure's fields are read only for the ones shown.
struct Span {
  BYTE type = 0;
  WORD handle = 0;
  size_t at = 0;     // the header
  size_t length = 0; // of the formatted part, the header included
  size_t end = 0;    // one past the double NUL
};

struct Walk {
  const std::vector<BYTE> *table = nullptr;
  size_t structures = 0;
  std::array<size_t, 256> count{}; // by type
  std::array<Span, 256> last{};    // by type, where count is not 0
  std::string problem;             // empty when the walk reached the end of the table
};

std::string Offset(size_t at) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%zx", at);
  return text;
}

Walk WalkTable(const std::vector<BYTE> &table) {
  Walk walk;
  walk.table = &table;
  size_t at = 0;
  while (at < table.size()) {
    auto where = [at] { return "the structure at offset " + Offset(at); };
    if (table.size() - at < 4) {
      walk.problem = where() + " is shorter than a structure header";
      break;
    }
    BYTE length = table[at + 1];
    if (length < 4) {
      walk.problem = where() + " has a formatted length of " + std::to_string(length);
      break;
    }
    if (length > table.size() - at) {
      walk.problem = where() + " runs past the end of the table";
      break;
    }
    const BYTE *begin = table.data() + at + length;
    const BYTE *last = table.data() + table.size();
    const BYTE *pair = nullptr;
    for (const BYTE *from = begin; from < last;) {
      auto *nul = static_cast<const BYTE *>(std::memchr(from, 0, size_t(last - from)));
      if (!nul || nul + 1 >= last) break;
      if (nul[1] == 0) {
        pair = nul;
        break;
      }
      from = nul + 1;
    }
    if (!pair) {
      walk.problem = where() + " has no end to its strings";
      break;
    }
    Span span;
    span.type = table[at];
    span.handle = WORD(table[at + 2] | table[at + 3] << 8);
    span.at = at;
    span.length = length;
    span.end = size_t(pair - table.data()) + 2;
    ++walk.structures;
    ++walk.count[span.type];
    walk.last[span.type] = span;
    at = span.end;
  }
  return walk;
}

// The structure's formatted part and strings.
Structure Load(const std::vector<BYTE> &table, const Span &span) {
  Structure s;
  s.type = span.type;
  s.handle = span.handle;
  s.formatted.assign(table.begin() + span.at, table.begin() + span.at + span.length);
  size_t p = span.at + span.length;
  const size_t strings_end = span.end - 1; // the NUL that ends the set
  if (table[p] == 0) return s;             // no strings
  while (p < strings_end) {
    const BYTE *nul = static_cast<const BYTE *>(std::memchr(table.data() + p, 0, strings_end - p));
    size_t next = nul ? size_t(nul - table.data()) : strings_end;
    s.strings.emplace_back(table.begin() + p, table.begin() + next);
    p = next + 1;
  }
  return s;
}

// Why the bytes are not an SMBIOS structure table, or nothing when they are
// one: the walk must reach the end-of-table structure or the table's end.
std::optional<std::string> NotATable(const std::vector<BYTE> &table) {
  if (table.empty()) return "it is empty";
  Walk walk = WalkTable(table);
  bool has_end = walk.count[127] != 0;
  if (walk.problem.empty() || has_end) return std::nullopt;
  return walk.problem;
}

// The occurrence of `type` that the library's record keeps (the last), with
// how many there are.
struct Occurrence {
  std::optional<Structure> structure;
  size_t count = 0;
};

Occurrence Last(const Walk &walk, BYTE type) {
  Occurrence o;
  o.count = walk.count[type];
  if (o.count) o.structure = Load(*walk.table, walk.last[type]);
  return o;
}

// "major.minor" from two bytes; null when the structure lacks them or gives
// 0xFF for both (not supported).
json Release(const Structure &s, size_t offset) {
  auto major = s.Byte(offset);
  auto minor = s.Byte(offset + 1);
  if (!major || !minor || (*major == 0xFF && *minor == 0xFF)) return nullptr;
  return std::to_string(*major) + "." + std::to_string(*minor);
}

// The UUID's text form. From SMBIOS 2.6 on (and when the version is not
// known) its first three fields are stored little-endian, before that as
// written. Null when the structure lacks it, or when it is all 0x00 (not
// present) or all 0xFF (not set).
json Uuid(const Structure &s, const FirmwareTable &t) {
  if (s.formatted.size() < 0x18) return nullptr;
  const BYTE *b = s.formatted.data() + 0x08;
  for (BYTE filler : {BYTE(0x00), BYTE(0xFF)})
    if (std::all_of(b, b + 16, [filler](BYTE v) { return v == filler; })) return nullptr;
  bool little = (t.major == 0 && t.minor == 0) || t.major > 2 || (t.major == 2 && t.minor >= 6);
  int order[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  if (little) {
    int swapped[8] = {3, 2, 1, 0, 5, 4, 7, 6};
    std::copy(swapped, swapped + 8, order);
  }
  char text[37] = {};
  char *out = text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *out++ = '-';
    out += std::snprintf(out, 3, "%02x", b[order[i]]);
  }
  return std::string(text);
}

void Bios(Facts &f, const Structure &s, const FirmwareTable &) {
  f.add("vendor", "vendor", s.String(0x04))
      .add("version", "version", s.String(0x05))
      .add("release_date", "release date", iso_date(s.String(0x08)))
      .add("release", "release", Release(s, 0x14))
      .add("embedded_controller_release", "embedded controller release", Release(s, 0x16));
}

void System(Facts &f, const Structure &s, const FirmwareTable &t) {
  f.add("manufacturer", "manufacturer", s.String(0x04))
      .add("product_name", "product name", s.String(0x05))
      .add("version", "version", s.String(0x06))
      .add("serial_number", "serial number", s.String(0x07))
      .add("uuid", "UUID", Uuid(s, t))
      .add("sku_number", "SKU number", s.String(0x19))
      .add("family", "family", s.String(0x1A));
}

void Baseboard(Facts &f, const Structure &s, const FirmwareTable &) {
  f.add("manufacturer", "manufacturer", s.String(0x04))
      .add("product", "product", s.String(0x05))
      .add("version", "version", s.String(0x06))
      .add("serial_number", "serial number", s.String(0x07))
      .add("asset_tag", "asset tag", s.String(0x08))
      .add("location_in_chassis", "location in chassis", s.String(0x0A));
}

void OemStrings(Facts &f, const Structure &s, const FirmwareTable &) {
  std::vector<json> list;
  BYTE count = s.Byte(0x04).value_or(0);
  for (BYTE i = 1; i <= count && i <= s.strings.size(); ++i)
    list.push_back(machine_text(s.strings[i - 1]));
  // Numbered from 1 in text, as the structure numbers its strings.
  f.add_values("strings", "strings", std::move(list), 1);
}

using Decoder = void (*)(Facts &, const Structure &, const FirmwareTable &);

struct StructureKind {
  BYTE type;
  const char *key;
  const char *label;
  Decoder decode;
};

// The structures the library's record is filled from.
constexpr StructureKind kKinds[] = {
    {0, "bios", "BIOS", Bios},
    {1, "system", "system", System},
    {2, "baseboard", "baseboard", Baseboard},
    {11, "oem_strings", "OEM strings", OemStrings},
};

// The structure's fields, labelled with the occurrence they come from.
Facts Decode(const StructureKind &kind, const Occurrence &o, const FirmwareTable &t) {
  Facts f;
  char handle[8];
  std::snprintf(handle, sizeof handle, "0x%04x", o.structure->handle);
  // The last occurrence is the one the library keeps.
  f.add("handle", "handle", std::string(handle))
      .add("occurrence", "occurrence", o.count)
      .add("occurrences", "occurrences", o.count);
  kind.decode(f, *o.structure, t);
  return f;
}

Facts TableFacts(const FirmwareTable &t, const Walk &walk) {
  Facts f;
  f.add("source", "source", t.source)
      .add("smbios_version", "SMBIOS version",
           std::to_string(t.major) + "." + std::to_string(t.minor))
      .add("dmi_revision", "DMI revision", t.dmi_revision)
      .add("size", "size", t.table.size(), Unit::kBytes)
      .add("structures", "structures", walk.structures);
  for (const StructureKind &kind : kKinds) {
    Occurrence o = Last(walk, kind.type);
    if (o.structure)
      f.add(kind.key, kind.label, Decode(kind, o, t));
    else
      f.add(kind.key, kind.label, json(nullptr));
  }
  return f;
}

// ---------------------------------------------------------------------------

// Why Get_MachineInfo gives no product name, as the library decides it: it
// needs the system's product name and a baseboard product that is not empty.
std::string WhyNoProductName(const std::optional<FirmwareTable> &table, const Walk &walk) {
  if (!table) return "the machine has no SMBIOS table";
  Occurrence system = Last(walk, 1);
  Occurrence board = Last(walk, 2);
  if (!system.structure) return "the table has no system information structure (type 1)";
  if (!board.structure) return "the table has no baseboard structure (type 2)";
  json product = board.structure->String(0x05);
  if (product.is_null() || product.get_ref<const std::string &>().empty())
    return "the baseboard product (type 2) is empty";
  return "the library gave no answer";
}

// Get_MachineInfo has no length argument: its buffer must hold any product
// name the table can give, and no string is longer than the table.
// (The buffer is left uninitialised: the library writes the name with its
// terminator, and a large buffer need not be touched beyond that.)
std::optional<std::string> LibraryProductName(size_t table_size) {
  const size_t size = std::max<size_t>(4096, table_size + 1);
  std::unique_ptr<char[]> buffer(new char[size]);
  buffer[0] = 0;
  if (Get_MachineInfo(buffer.get()) != 1) return std::nullopt;
  buffer[size - 1] = 0;
  return machine_text(buffer.get());
}

struct MachineRecord {
  Facts facts;
  bool product_name = false;
};

MachineRecord ReadMachineRecord() {
  std::optional<FirmwareTable> table = ReadFirmwareTable();
  Walk walk = table ? WalkTable(table->table) : Walk{};
  std::optional<std::string> name = LibraryProductName(table ? table->table.size() : 0);
  Facts library;
  library.add("product_name", "product name", name ? json(*name) : json(nullptr));
  if (!name) library.add("product_name_absent", "why absent", WhyNoProductName(table, walk));
  MachineRecord record;
  record.product_name = name.has_value();
  record.facts.add("library", "library's machine record", std::move(library))
      .add("firmware_table", "firmware table",
           table ? TableFacts(*table, walk) : Facts().add("present", "present", false));
  return record;
}

std::string g_table_file;
CLI::App *g_command = nullptr;

// The --file value of `halctl [OPTIONS] smbios --file TABLE [OPTIONS]`, read
// before main (and before CLI11) with the C library alone; null for any other
// command line, or one that is not certain to parse as that (an option this
// does not know, a value that looks like an option, --save, help).
const char *TableFileArgument(int argc, char **argv) {
  auto is = [](const char *a, const char *b) { return std::strcmp(a, b) == 0; };
  const char *file = nullptr;
  bool command = false;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (is(a, "--json") || is(a, "-v") || is(a, "--verbose")) continue;
    if (std::strncmp(a, "--machine=", 10) == 0) continue;
    if (is(a, "--machine")) {
      if (++i >= argc) return nullptr;
    } else if (!command && is(a, "smbios")) {
      command = true;
    } else if (command && !file && is(a, "--file") && i + 1 < argc && argv[i + 1][0] != '-') {
      file = argv[++i];
    } else if (command && !file && std::strncmp(a, "--file=", 7) == 0 && a[7] && a[7] != '-') {
      file = a + 7;
    } else {
      return nullptr;
    }
  }
  return command && file && *file ? file : nullptr;
}

void NameStartTable(int argc, char **argv, char **) {
  if (const char *file = TableFileArgument(argc, argv)) sim::set_start_table_file(file);
}

__attribute__((section(".preinit_array"),
               used)) void (*const kNameStartTable)(int, char **, char **) = NameStartTable;

// What --file refuses: --save, and a table file that is not an SMBIOS table
// (a usage error each).
std::optional<int> SaveProblem(const Options &options) {
  if (!options.save) return std::nullopt;
  return usage_error("smbios --file looks at a table without changing the machine; drop "
                     "--save");
}

std::optional<int> TableProblem(const std::string &path, const std::vector<uint8_t> &table) {
  if (auto why = NotATable(table)) return usage_error(path + " is not an SMBIOS table: " + *why);
  return std::nullopt;
}

// Runs this command again in a child whose machine is the current one with
// its table read from `path` (a bare table keeps the machine's version; a
// dump brings its own). The child's profile names the file, so the table is
// read by the child itself and not copied through the profile.
int RunOnTable(const Options &options, const std::string &path) {
  if (auto problem = SaveProblem(options)) return *problem;
  std::string absolute;
  try {
    std::error_code ec;
    absolute = std::filesystem::absolute(path, ec).string();
    if (ec) throw std::runtime_error("cannot open SMBIOS table " + path + ": " + ec.message());
    sim::SmbiosTableFile file = sim::read_smbios_table_file(absolute);
    if (auto problem = TableProblem(path, file.table)) return *problem;
  } catch (const std::exception &e) {
    return usage_error(e.what());
  }
  json profile = sim::save_profile();
  json &smbios = profile["smbios"];
  if (!smbios.is_object()) smbios = json::object();
  for (const char *form : {"structures", "hex", "file"})
    smbios.erase(form);
  smbios["file"] = absolute;
  return rerun_on_machine(profile);
}

int run_smbios(const Options &options) {
  if (g_command->count("--file") && g_table_file.empty())
    throw UsageError("smbios --file: an empty value names no table file");
  if (!g_table_file.empty() && !machine_prepared()) {
    // The platform started on the table already, unless the early reading of
    // the command line did not recognise it.
    // (A file it could not read is reported by the general way.)
    const char *started = sim::start_table_file();
    if (!started || g_table_file != started) return RunOnTable(options, g_table_file);
    if (auto problem = SaveProblem(options)) return *problem;
    if (auto problem = TableProblem(g_table_file, sim::smbios().table)) return *problem;
  }
  MachineRecord record = ReadMachineRecord();
  if (record.product_name) return report(record.facts);
  return report(record.facts, kFailed, "the library's machine record has no product name");
}

Registration reg(Command{
    "smbios",
    [](CLI::App &app) {
      CLI::App *sub = g_command = app.add_subcommand(
          "smbios", "print the product name of the library's machine record and the "
                    "identification fields of the SMBIOS table it was read from");
      sub->add_option("--file", g_table_file,
                      "run on the machine with this SMBIOS table instead of its own: a bare "
                      "structure table (/sys/firmware/dmi/tables/DMI) or a dmidecode --dump-bin "
                      "file");
      return sub;
    },
    run_smbios});

InfoRegistration info(InfoSection{"machine_record", "machine record", 30,
                                  [] { return ReadMachineRecord().facts; }});

} // namespace
} // namespace halctl::smbios
