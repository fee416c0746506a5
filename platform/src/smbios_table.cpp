// The machine's SMBIOS table: the "smbios" profile section, the raw SMBIOS
// firmware table provider of GetSystemFirmwareTable, and table files.
#include <sim/faults.h>
#include <sim/loader.h>
#include <sim/machine.h>
#include <sim/smbios.h>
#include <sim/text.h>
#include <sim/wmi.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {
namespace {

constexpr uint32_t kAcpiProvider = 0x41435049; // 'ACPI'
constexpr uint32_t kFirmProvider = 0x4649524D; // 'FIRM'
constexpr uint8_t kEndOfTable = 127;

// The bytes are little-endian. None of these readers checks the range: the caller makes sure that
// the bytes from `at` on exist.
uint16_t read_u16(const std::vector<uint8_t> &b, size_t at) {
  return uint16_t(b[at] | (b[at + 1] << 8));
}

uint32_t read_u32(const std::vector<uint8_t> &b, size_t at) {
  // Each byte is widened before its shift; as a plain int, a high byte of 0x80 or more would be
  // shifted into the sign bit.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

uint64_t read_u64(const std::vector<uint8_t> &b, size_t at) {
  return uint64_t(read_u32(b, at)) | uint64_t(read_u32(b, at + 4)) << 32;
}

// Data too short to hold the anchor counts as not having it, and the size test keeps memcmp inside
// the buffer.
bool has_anchor(const std::vector<uint8_t> &b, size_t at, const char *anchor) {
  size_t n = std::strlen(anchor);
  return b.size() >= at + n && std::memcmp(b.data() + at, anchor, n) == 0;
}

// Hex digits, with any whitespace, ',', ':' or '-' between byte pairs.
std::vector<uint8_t> parse_hex(const std::string &text, const std::string &path) {
  HexBytes out;
  for (char c : text) {
    // The cast is needed because isspace is undefined for negative char values. "01 02" and
    // "01:02" are accepted, while "0 1" is an error, since a separator may not split a byte.
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == ':' || c == '-') {
      if (out.mid_byte()) throw ProfileError(path, "a byte needs two hex digits");
      continue;
    }
    int v = hex_digit(c);
    if (v < 0) throw ProfileError(path, std::string("unexpected character '") + c + "' in hex");
    out.add(v);
  }
  if (out.mid_byte()) throw ProfileError(path, "odd number of hex digits");
  return out.take();
}

std::vector<uint8_t> parse_bytes(const json &v, const std::string &path) {
  if (v.is_string()) return parse_hex(v.get<std::string>(), path);
  if (!v.is_array()) throw ProfileError(path, "must be hex text or an array");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < v.size(); ++i)
    out.push_back(profile_byte(v[i], profile_path(path, i)));
  return out;
}

SmbiosStructure parse_structure(const json &j, const std::string &path, uint16_t default_handle) {
  ProfileObject p(j, path, {"type", "handle", "data", "strings", "length"});
  SmbiosStructure s;
  s.type = profile_byte(p.at("type"), p.path("type"));
  s.handle = p.integer<uint16_t>("handle", default_handle);
  if (p.has("data")) s.data = parse_bytes(p.at("data"), p.path("data"));
  if (p.has("strings")) {
    const json &strings = profile_array(p.at("strings"), p.path("strings"));
    for (size_t i = 0; i < strings.size(); ++i)
      s.strings.push_back(profile_string(strings[i], profile_path(p.path("strings"), i)));
  }
  // An explicit length replaces only the length byte in the header; encode_structure still writes
  // all of the data. Without it the byte is computed.
  if (p.has("length")) s.length = profile_byte(p.at("length"), p.path("length"));
  return s;
}

// "length" is not written: the structures saved here come from decode_structures, where the length
// byte is already given by the size of the data.
json save_structure(const SmbiosStructure &s) {
  json j = {{"type", s.type}, {"handle", s.handle}, {"data", hex_text(s.data, " ")}};
  if (!s.strings.empty()) j["strings"] = s.strings;
  return j;
}

class SmbiosSection : public Section {
public:
  const char *key() const override { return "smbios"; }
  void clear() override { state = SmbiosMachine{}; }
  void load(const json &value) override;
  json save() const override;

  SmbiosMachine state;

private:
  json render() const;

  // The last rendering and the state it was made from: a machine saved when
  // its profile loads and again unchanged (--save, export) renders a large
  // table once.
  mutable std::mutex saved_lock_;
  // The cache compares whole states instead of keeping a changed flag, because smbios() hands out
  // a reference through which the state can change without the section noticing.
  mutable std::optional<std::pair<SmbiosMachine, json>> saved_;
};

// Made and registered once, on first use, and never deleted, so it can still be used while static
// objects are being destroyed.
SmbiosSection &section() {
  static SmbiosSection *s = [] {
    auto *sec = new SmbiosSection;
    register_section(sec);
    return sec;
  }();
  return *s;
}

std::string resolve_path(const std::string &name) {
  std::filesystem::path p(name);
  // Without a profile directory a relative name is left alone and so refers to the current
  // directory.
  if (p.is_relative() && !profile_directory().empty())
    p = std::filesystem::path(profile_directory()) / p;
  return p.string();
}

void SmbiosSection::load(const json &value) {
  if (value.is_null()) return; // no table on this machine
  ProfileObject p(value, key(),
                  {"version", "calling_method", "structures", "hex", "file", "firmware_table_api",
                   "wmi", "table_length", "reported_size", "returned_size"});
  // Everything is collected in a fresh machine and moved to `state` at the end. An error on the
  // way leaves the old state whole, and fields that the profile omits get their defaults, not the
  // earlier machine's values.
  SmbiosMachine m;
  m.present = true;
  if (p.has("version")) {
    ProfileObject v(p.at("version"), p.path("version"), {"major", "minor", "dmi_revision"});
    m.major_version = v.integer<uint8_t>("major", m.major_version);
    m.minor_version = v.integer<uint8_t>("minor", m.minor_version);
    m.dmi_revision = v.integer<uint8_t>("dmi_revision", m.dmi_revision);
  }
  m.calling_method = p.integer<uint8_t>("calling_method", m.calling_method);
  m.firmware_table_api = p.boolean("firmware_table_api", m.firmware_table_api);
  m.wmi = p.boolean("wmi", m.wmi);
  // Read only when present, so that an absent size stays unset and the real one is used, while an
  // explicit 0 is kept as 0.
  if (p.has("table_length")) m.table_length = p.integer<uint32_t>("table_length", 0);
  if (p.has("reported_size")) m.reported_size = p.integer<uint32_t>("reported_size", 0);
  if (p.has("returned_size")) m.returned_size = p.integer<uint32_t>("returned_size", 0);

  // The table: a file, hex text or structures, in this order of precedence
  // (so that a profile laid over the built-in machine can name a file).
  if (p.has("file")) {
    std::string name = profile_string(p.at("file"), p.path("file"));
    SmbiosTableFile file;
    try {
      file = read_smbios_table_file(resolve_path(name));
    } catch (const std::exception &e) {
      throw ProfileError(p.path("file"), e.what());
    }
    m.table = std::move(file.table);
    // A version found in the file's entry point wins over the profile's "version". A file without
    // one leaves the profile's numbers in place.
    if (file.major_version) m.major_version = *file.major_version;
    if (file.minor_version) m.minor_version = *file.minor_version;
    if (file.dmi_revision) m.dmi_revision = *file.dmi_revision;
  } else if (p.has("hex")) {
    m.table = parse_hex(profile_string(p.at("hex"), p.path("hex")), p.path("hex"));
  } else if (p.has("structures")) {
    const std::string path = p.path("structures");
    const json &list = profile_array(p.at("structures"), path);
    SmbiosTableBuilder builder;
    for (size_t i = 0; i < list.size(); ++i) {
      const std::string item = profile_path(path, i);
      // The position in the list is the default handle: the third structure gets 2 unless it names
      // its own.
      SmbiosStructure structure = parse_structure(list[i], item, uint16_t(i));
      try {
        builder.add(structure);
      } catch (const std::exception &e) {
        throw ProfileError(item, e.what());
      }
    }
    // The table holds just the listed structures; an end-of-table structure is there only if the
    // profile lists one.
    m.table = builder.bytes();
  }
  state = std::move(m);
}

json SmbiosSection::save() const {
  std::lock_guard<std::mutex> g(saved_lock_);
  // The state is copied along with its rendering. If rendering throws, the earlier pair is kept,
  // since the arguments are evaluated before emplace replaces it.
  if (!saved_ || saved_->first != state) saved_.emplace(state, render());
  return saved_->second;
}

json SmbiosSection::render() const {
  // Null is what load takes for a machine without a table, so absence survives saving and loading.
  if (!state.present) return nullptr;
  json j = json::object();
  j["version"] = {{"major", state.major_version},
                  {"minor", state.minor_version},
                  {"dmi_revision", state.dmi_revision}};
  if (state.calling_method) j["calling_method"] = state.calling_method;
  j["firmware_table_api"] = state.firmware_table_api;
  j["wmi"] = state.wmi;
  if (state.table_length) j["table_length"] = *state.table_length;
  if (state.reported_size) j["reported_size"] = *state.reported_size;
  if (state.returned_size) j["returned_size"] = *state.returned_size;
  // Structures when they give back exactly these bytes and their strings are
  // text a profile can hold (UTF-8); hex otherwise, since a table's strings
  // are in whatever code page its maker chose.
  auto structures = decode_structures(state.table);
  bool as_text = structures.has_value();
  // `as_text` is tested first because `structures` may be empty when the table could not be
  // decoded. One string that changes on its way through UTF-16 and back is enough to choose hex.
  for (size_t i = 0; as_text && i < structures->size(); ++i)
    for (const std::string &text : (*structures)[i].strings)
      as_text = as_text && utf16_to_utf8(utf8_to_utf16(text)) == text;
  if (as_text) {
    // Adding cannot fail on the structures' content: decoded strings are neither empty nor hold a
    // NUL, and the length byte limits the data to 251 bytes.
    SmbiosTableBuilder rebuilt;
    for (auto &s : *structures)
      rebuilt.add(s);
    as_text = rebuilt.bytes() == state.table;
  }
  if (as_text) {
    json list = json::array();
    for (auto &s : *structures)
      list.push_back(save_structure(s));
    j["structures"] = list;
  } else {
    // The spaces are separators that parse_hex accepts, so this text loads back to the same bytes.
    j["hex"] = hex_text(state.table, " ");
  }
  return j;
}

// ROOT\WMI MSSMBios_RawSMBiosTables: one instance holding the structure
// table alone (no RawSMBIOSData header) and the version the header would
// carry.
std::vector<json> raw_smbios_instances() {
  const SmbiosMachine &m = smbios();
  if (!m.present || !m.wmi) return {};
  return {json{{"InstanceName", "SMBiosData"},
               {"Active", true},
               {"Used20CallingMethod", m.calling_method != 0},
               {"SmbiosMajorVersion", m.major_version},
               {"SmbiosMinorVersion", m.minor_version},
               {"DmiRevision", m.dmi_revision},
               {"Size", m.table.size()},
               {"SMBiosData", json::binary(m.table)}}}; // bytes, not a list of numbers
}

[[maybe_unused]] const bool g_smbios_registered = [] {
  section();
  // The export gets a function to ask and not the flag itself: this runs among the static
  // initialisers, and calling smbios() here would already start loading the machine.
  register_export("kernel32.dll", "GetSystemFirmwareTable", as_farproc(&GetSystemFirmwareTable),
                  [] { return smbios().firmware_table_api; });
  wmi::register_dynamic_class(wmi::DynamicClass{"ROOT\\WMI",
                                                "MSSMBios_RawSMBiosTables",
                                                {{"InstanceName", "string"},
                                                 {"Active", "boolean"},
                                                 {"Used20CallingMethod", "boolean"},
                                                 {"SmbiosMajorVersion", "uint8"},
                                                 {"SmbiosMinorVersion", "uint8"},
                                                 {"DmiRevision", "uint32"},
                                                 {"Size", "uint32"},
                                                 {"SMBiosData", "uint8[]"}},
                                                {"InstanceName"},
                                                raw_smbios_instances});
  return true;
}();

} // namespace

std::vector<uint8_t> SmbiosMachine::raw_smbios_header() const {
  // The length is stored little-endian: 300 bytes are 0x12C, written as 2C 01 00 00. The profile's
  // table_length can make it differ from the size of the table that follows.
  uint32_t length = table_length.value_or(uint32_t(table.size()));
  return {calling_method,  major_version,        minor_version,         dmi_revision,
          uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
}

std::vector<uint8_t> SmbiosMachine::raw_smbios_data() const {
  std::vector<uint8_t> raw = raw_smbios_header();
  raw.insert(raw.end(), table.begin(), table.end());
  return raw;
}

// section() registers the section before the load is asked for. The reference is to the live
// state, which callers may change and which no lock protects.
SmbiosMachine &smbios() {
  ensure_loaded(section());
  return section().state;
}

namespace {
// Constant-initialised: set before this library's static initialisers run.
constinit const char *g_start_table_file = nullptr;
constinit bool g_start_table_taken = false;
} // namespace

// Only the pointer is kept, so the text must remain valid for as long as the start file is used. A
// new path counts as not taken until it has been applied.
void set_start_table_file(const char *path) noexcept {
  g_start_table_file = path;
  g_start_table_taken = false;
}

// Null until the file has really been loaded, and also after a failed attempt.
const char *start_table_file() noexcept {
  return g_start_table_taken ? g_start_table_file : nullptr;
}

void apply_start_table_file() {
  if (!g_start_table_file) return;
  try {
    // This reads and checks the whole file before it touches the machine, so an exception from the
    // file leaves the old table in place.
    load_smbios_table_file(g_start_table_file);
    g_start_table_taken = true;
  } catch (const std::exception &) {
    // The machine keeps its own table; the host reports the file.
  }
}

namespace {

// The table file's bytes `b` become its table, in place.
SmbiosTableFile parse_table_file(std::vector<uint8_t> &&b) {
  SmbiosTableFile f;
  // Cuts the table out of the buffer and hands the same storage on. The range test subtracts
  // instead of adding at + length, which could wrap for a large 64-bit address.
  auto slice = [&](uint64_t at, uint64_t length, const char *what) {
    if (at > b.size() || length > b.size() - at)
      throw std::runtime_error(std::string(what) + ": the table lies outside the file");
    // The tail goes first, while offsets still count from the start of the file. With at = 32 and
    // length = 100 in a 200-byte file, the buffer shrinks to 132 bytes and then loses the first
    // 32.
    b.resize(size_t(at + length));
    b.erase(b.begin(), b.begin() + std::ptrdiff_t(at));
    f.table = std::move(b);
  };
  if (has_anchor(b, 0, "_SM3_")) {
    // 64-bit entry point: version at 7-9, maximum table size at 0x0C, table
    // address at 0x10.
    if (b.size() < 0x18) throw std::runtime_error("_SM3_: entry point cut short");
    f.major_version = b[7];
    f.minor_version = b[8];
    f.dmi_revision = b[9];
    uint64_t at = read_u64(b, 0x10);
    // Checked ahead of slice because the next line computes b.size() - at, which would wrap for an
    // address past the end.
    if (at > b.size()) throw std::runtime_error("_SM3_: the table lies outside the file");
    // The entry point gives only a maximum, so it is limited to what the file holds: a maximum of
    // 4096 at offset 32 in a 1000-byte file takes 968 bytes. The two older forms state an exact
    // length, and there a shortage is an error.
    slice(at, std::min<uint64_t>(read_u32(b, 0x0C), b.size() - at), "_SM3_");
    return f;
  }
  if (has_anchor(b, 0, "_SM_")) {
    // 32-bit entry point: version at 6-7; the "_DMI_" part at 0x10 holds the
    // table length (0x16) and address (0x18).
    if (b.size() < 0x1F || !has_anchor(b, 0x10, "_DMI_"))
      throw std::runtime_error("_SM_: entry point cut short");
    f.major_version = b[6];
    f.minor_version = b[7];
    slice(read_u32(b, 0x18), read_u16(b, 0x16), "_SM_");
    return f;
  }
  if (has_anchor(b, 0, "_DMI_")) {
    // Legacy entry point: length at 6, address at 8, BCD revision at 0x0E.
    if (b.size() < 0x0F) throw std::runtime_error("_DMI_: entry point cut short");
    // The high digit is the major version and the low one the minor: 0x24 means 2.4.
    f.major_version = uint8_t(b[0x0E] >> 4);
    f.minor_version = uint8_t(b[0x0E] & 15);
    slice(read_u32(b, 0x08), read_u16(b, 0x06), "_DMI_");
    return f;
  }
  // Without an anchor the whole file is the table. The version fields stay unset, so the machine
  // keeps its own.
  f.table = std::move(b);
  return f;
}

} // namespace

SmbiosTableFile parse_smbios_table_file(const std::vector<uint8_t> &bytes) {
  return parse_table_file(std::vector<uint8_t>(bytes));
}

namespace {

// The largest table file: a dmidecode dump's header (its entry point, the
// table at 0x20) and the largest table SMBIOS allows (the 64-bit entry
// point's 32-bit maximum size).
constexpr uint64_t kDumpHeader = 0x20;
constexpr uint64_t kMaxTableFile = kDumpHeader + 0xFFFFFFFFull;

// Reads the whole regular file `fd` of `size` bytes (a sysfs table reports
// its own size); false on a read error or when the file holds more.
bool read_whole(int fd, uint64_t size, std::vector<uint8_t> &bytes) {
  bytes.resize(size_t(size) + 1); // + 1: the read that finds the end
  size_t at = 0;
  for (;;) {
    ssize_t n = read(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    at += size_t(n);
    if (n == 0 || at == bytes.size()) break;
  }
  if (at > size) {
    errno = EFBIG;
    return false;
  }
  bytes.resize(at);
  return true;
}

} // namespace

SmbiosTableFile read_smbios_table_file(const std::string &path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    throw std::runtime_error("cannot open SMBIOS table " + path + ": " + std::strerror(errno));
  struct stat st {};
  std::string problem;
  if (fstat(fd, &st) != 0)
    problem = std::strerror(errno);
  else if (!S_ISREG(st.st_mode))
    problem = "not a regular file (a table file, or a sysfs table such as "
              "/sys/firmware/dmi/tables/DMI)";
  else if (uint64_t(st.st_size) > kMaxTableFile)
    problem = std::to_string(st.st_size) + " bytes, more than the largest table SMBIOS allows";
  std::vector<uint8_t> bytes;
  if (problem.empty() && !read_whole(fd, uint64_t(st.st_size), bytes))
    problem = std::string("cannot read it: ") + std::strerror(errno);
  close(fd);
  if (!problem.empty()) throw std::runtime_error("SMBIOS table " + path + ": " + problem);
  try {
    return parse_table_file(std::move(bytes));
  } catch (const std::runtime_error &e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

void load_smbios_table_file(const std::string &path) {
  // Read before smbios() is called, so a bad file throws with the machine untouched. The file's
  // table then replaces the one the profile gave.
  SmbiosTableFile file = read_smbios_table_file(path);
  SmbiosMachine &m = smbios();
  m.present = true;
  m.table = std::move(file.table);
  if (file.major_version) m.major_version = *file.major_version;
  if (file.minor_version) m.minor_version = *file.minor_version;
  if (file.dmi_revision) m.dmi_revision = *file.dmi_revision;
}

std::vector<uint8_t> encode_structure(const SmbiosStructure &s) {
  // The length byte counts the four header bytes as well, so 251 bytes of data are the most it can
  // describe.
  if (s.data.size() > 255 - 4) throw std::runtime_error("structure: formatted part too long");
  const uint8_t header[] = {s.type, s.length.value_or(uint8_t(4 + s.data.size())),
                            uint8_t(s.handle), uint8_t(s.handle >> 8)};
  std::vector<uint8_t> out(sizeof(header) + s.data.size());
  std::copy(std::begin(header), std::end(header), out.begin());
  std::copy(s.data.begin(), s.data.end(), out.begin() + sizeof(header));
  for (auto &str : s.strings) {
    // Strings are ended by NULs and the set by one more, so an empty string would end the set
    // early and a NUL inside would split the string.
    if (str.empty() || str.find('\0') != std::string::npos)
      throw std::runtime_error("structure: a string may be neither empty nor hold a NUL");
    out.insert(out.end(), str.begin(), str.end());
    out.push_back(0);
  }
  // A structure ends in two NULs either way: "A" and "B" give 41 00 42 00 00, where the last
  // string's NUL is the first of the two, and no strings give 00 00.
  if (s.strings.empty()) out.push_back(0);
  out.push_back(0);
  return out;
}

SmbiosTableBuilder &SmbiosTableBuilder::add(uint8_t type, std::vector<uint8_t> data,
                                            std::vector<std::string> strings) {
  SmbiosStructure s;
  s.type = type;
  s.handle = next_handle_;
  s.data = std::move(data);
  s.strings = std::move(strings);
  return add(s);
}

SmbiosTableBuilder &SmbiosTableBuilder::add(const SmbiosStructure &s) {
  // Encoded before anything is appended, so a structure that is refused leaves the builder as it
  // was.
  auto bytes = encode_structure(s);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  // Stays above the highest handle so far, even when structures come out of order: after 5 and
  // then 2 the next is 6. After 0xFFFF the cast wraps it to 0.
  next_handle_ = uint16_t(std::max<unsigned>(next_handle_, s.handle + 1u));
  return *this;
}

SmbiosTableBuilder &SmbiosTableBuilder::end_of_table() { return add(kEndOfTable, {}); }

// Takes the table only as a whole: bytes left over that form no structure give nullopt, and an
// end-of-table structure does not stop the walk. An empty table gives an empty list.
std::optional<std::vector<SmbiosStructure>> decode_structures(const std::vector<uint8_t> &t) {
  std::vector<SmbiosStructure> out;
  size_t at = 0;
  while (at < t.size()) {
    if (t.size() - at < 4) return std::nullopt;
    uint8_t length = t[at + 1];
    // A length under 4 would not even cover the header and would turn the range copied below
    // backwards.
    if (length < 4 || length > t.size() - at) return std::nullopt;
    SmbiosStructure s;
    s.type = t[at];
    s.handle = read_u16(t, at + 2);
    s.data.assign(t.begin() + std::ptrdiff_t(at + 4), t.begin() + std::ptrdiff_t(at + length));
    size_t p = at + length;
    // Two NULs right after the formatted part mean that there are no strings. Anything else has to
    // start with a string.
    if (p + 1 < t.size() && t[p] == 0 && t[p + 1] == 0) {
      at = p + 2;
    } else {
      for (;;) {
        auto nul = std::find(t.begin() + std::ptrdiff_t(p), t.end(), 0);
        // A NUL as the very last byte leaves no room for the one that ends the set. Refusing it
        // here also keeps t[p] below within the table.
        if (nul == t.end() || nul + 1 == t.end()) return std::nullopt;
        // A lone NUL before the strings is no string set: strings are never
        // empty.
        if (nul == t.begin() + std::ptrdiff_t(p)) return std::nullopt;
        s.strings.emplace_back(t.begin() + std::ptrdiff_t(p), nul);
        p = size_t(nul - t.begin()) + 1;
        // A second NUL directly after a string's own ends the set, and the next structure starts
        // behind it.
        if (t[p] == 0) break;
      }
      at = p + 1;
    }
    out.push_back(std::move(s));
  }
  return out;
}

} // namespace sim

extern "C" UINT WINAPI GetSystemFirmwareTable(DWORD FirmwareTableProviderSignature,
                                              DWORD FirmwareTableID, PVOID pFirmwareTableBuffer,
                                              DWORD BufferSize) {
  (void)FirmwareTableID; // the raw SMBIOS provider has one table
  if (auto f = sim::fault("GetSystemFirmwareTable")) return UINT(f->result);
  // Known providers that have no table here answer ERROR_NOT_FOUND, as a machine without SMBIOS
  // does below; an unknown signature is ERROR_INVALID_PARAMETER.
  if (FirmwareTableProviderSignature == sim::kAcpiProvider ||
      FirmwareTableProviderSignature == sim::kFirmProvider) {
    SetLastError(ERROR_NOT_FOUND);
    return 0;
  }
  if (FirmwareTableProviderSignature != sim::kRawSmbiosProvider) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const sim::SmbiosMachine &m = sim::smbios();
  if (!m.present) {
    SetLastError(ERROR_NOT_FOUND);
    return 0;
  }
  // The RawSMBIOSData block (raw_smbios_data()), written in place.
  const size_t header_size = sizeof(sim::RawSmbiosHeader);
  const size_t raw_size = header_size + m.table.size();
  // Nothing is written unless the whole block fits. The caller gets the size to allocate, or the
  // profile's reported_size in its place, so the usual first call with no buffer ends here.
  if (!pFirmwareTableBuffer || BufferSize < raw_size)
    return m.reported_size.value_or(UINT(raw_size));
  // Limits the copy to the real block, which the buffer is known to hold. With returned_size 5000
  // and a block of 3000 bytes, 3000 are copied and 5000 is returned.
  size_t written = std::min<size_t>(m.returned_size.value_or(UINT(raw_size)), raw_size);
  auto *out = static_cast<uint8_t *>(pFirmwareTableBuffer);
  const std::vector<uint8_t> header = m.raw_smbios_header();
  // A returned_size below the header size cuts the header short, and then no table bytes follow.
  std::memcpy(out, header.data(), std::min(written, header_size));
  if (written > header_size) std::memcpy(out + header_size, m.table.data(), written - header_size);
  return m.returned_size.value_or(UINT(raw_size));
}
