#include "linux_capture.h"

#include "profile_writer.h"
#include "smbios_walk.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

namespace halctl {
namespace linux_capture {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using capture::smbios_byte;
using capture::smbios_dword;
using capture::smbios_string;
using capture::smbios_word;
using capture::SmbiosStructure;
using capture::walk_smbios;

// --- Reading the file system ---------------------------------------------

std::optional<std::string> read_file(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return text.str();
}

std::string trim(std::string s) {
  auto space = [](unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; };
  while (!s.empty() && space(s.back()))
    s.pop_back();
  size_t i = 0;
  while (i < s.size() && space(s[i]))
    ++i;
  return s.substr(i);
}

// A sysfs attribute: its text without surrounding space, if readable and not
// empty.
std::optional<std::string> attr(const fs::path &path) {
  std::optional<std::string> text = read_file(path);
  if (!text) return std::nullopt;
  std::string t = trim(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::optional<uint64_t> attr_number(const fs::path &path, int base = 10) {
  std::optional<std::string> t = attr(path);
  if (!t) return std::nullopt;
  try {
    size_t used = 0;
    long long v = std::stoll(*t, &used, base);
    if (used != t->size() || v < 0) return std::nullopt;
    return uint64_t(v);
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

std::optional<int64_t> attr_signed(const fs::path &path) {
  std::optional<std::string> t = attr(path);
  if (!t) return std::nullopt;
  try {
    size_t used = 0;
    long long v = std::stoll(*t, &used, 10);
    if (used != t->size()) return std::nullopt;
    return v;
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

// The entries of a directory in name order (none when it cannot be read).
std::vector<fs::path> entries(const fs::path &dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// A link's target resolved inside the captured tree (sysfs links are
// relative, so they stay inside `root`).
std::optional<fs::path> resolve(const fs::path &link) {
  std::error_code ec;
  fs::path p = fs::canonical(link, ec);
  if (ec) return std::nullopt;
  return p;
}

std::string hex(uint64_t value, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(value));
  return buf;
}

// FNV-1a: stable made-up numbers (instance-ID parts, interface GUIDs) from
// where a device sits, never from an identifying value.
uint64_t fnv(std::string_view text) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : text)
    h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string made_up_guid(std::string_view seed) {
  uint64_t a = fnv(seed), b = fnv(std::string(seed) + "#");
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08llx-%04llx-4%03llx-%04llx-%012llx}",
                static_cast<unsigned long long>(a >> 32),
                static_cast<unsigned long long>((a >> 16) & 0xFFFF),
                static_cast<unsigned long long>(a & 0xFFF),
                static_cast<unsigned long long>(0x8000 | ((b >> 48) & 0x3FFF)),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
  return buf;
}

json reg_dword(uint64_t value) { return json{{"type", "REG_DWORD"}, {"data", value}}; }

// --- The PCI and USB names databases (pci.ids, usb.ids), when installed -----

class IdNames {
public:
  void load(const fs::path &file) {
    std::ifstream in(file);
    std::string line, vendor;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line.starts_with("C ")) break; // the class list follows the vendors
      if (line[0] != '\t' && line.size() > 6) {
        vendor = lower(line.substr(0, 4));
        names_[vendor] = trim(line.substr(4));
      } else if (line.size() > 7 && line[0] == '\t' && line[1] != '\t') {
        names_[vendor + ":" + lower(line.substr(1, 4))] = trim(line.substr(5));
      }
    }
  }
  std::optional<std::string> find(const std::string &key) const {
    auto it = names_.find(lower(key));
    if (it == names_.end()) return std::nullopt;
    return it->second;
  }

private:
  static std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  }
  std::map<std::string, std::string> names_;
};

// --- The capture's state --------------------------------------------------

struct Capture {
  fs::path root;
  json profile = json::object();
  json tree = json::array();
  // Device directories (canonical sysfs paths) to their node in `tree`.
  std::map<fs::path, size_t> nodes;
  std::vector<uint8_t> smbios;
  IdNames pci_names, usb_names;

  fs::path sys(const std::string &rel) const { return root / "sys" / rel; }
  json &node(size_t i) { return tree[i]; }
  json &registry(const std::string &key) { return profile["registry"]["HKEY_LOCAL_MACHINE"][key]; }
};

// A WMI class of ROOT\CIMV2 with one row per instance; the property types
// are given beside each value.
struct WmiValue {
  const char *name;
  const char *type;
  json value;
};
void add_wmi_class(Capture &c, const std::string &cls, const char *key,
                   const std::vector<std::vector<WmiValue>> &rows) {
  if (rows.empty()) return;
  json &k = c.profile["wmi"]["ROOT\\CIMV2"][cls];
  json instances = json::array();
  for (const auto &row : rows) {
    json instance = json::object();
    for (const WmiValue &v : row) {
      if (v.value.is_null()) continue;
      k["properties"][v.name] = v.type;
      instance[v.name] = v.value;
    }
    instances.push_back(instance);
  }
  k["key"] = key;
  k["instances"] = instances;
}

// --- Setup classes ----------------------------------------------------------

constexpr const char *kClassSystem = "{4d36e97d-e325-11ce-bfc1-08002be10318}";
constexpr const char *kClassNet = "{4d36e972-e325-11ce-bfc1-08002be10318}";
constexpr const char *kClassDisplay = "{4d36e968-e325-11ce-bfc1-08002be10318}";
constexpr const char *kClassMedia = "{4d36e96c-e325-11ce-bfc1-08002be10318}";
constexpr const char *kClassMonitor = "{4d36e96e-e325-11ce-bfc1-08002be10318}";
constexpr const char *kClassUsb = "{36fc9e60-c465-11cf-8056-444553540000}";
constexpr const char *kClassBattery = "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";

// The setup class Windows gives a PCI function of a class code (base class,
// and sub-class where it decides), with the name Linux's lspci gives it.
struct PciClass {
  int base;
  int sub; // -1: any
  const char *guid;
  const char *name;
};
constexpr PciClass kPciClasses[] = {
    {0x01, 0x01, "{4d36e96a-e325-11ce-bfc1-08002be10318}", "IDE interface"},
    {0x01, 0x06, "{4d36e96a-e325-11ce-bfc1-08002be10318}", "SATA controller"},
    {0x01, 0x08, "{4d36e97b-e325-11ce-bfc1-08002be10318}", "Non-Volatile memory controller"},
    {0x01, -1, "{4d36e97b-e325-11ce-bfc1-08002be10318}", "Mass storage controller"},
    {0x02, -1, kClassNet, "Network controller"},
    {0x03, -1, kClassDisplay, "Display controller"},
    {0x04, 0x01, kClassMedia, "Multimedia audio controller"},
    {0x04, 0x03, kClassMedia, "Audio device"},
    {0x04, -1, kClassMedia, "Multimedia controller"},
    {0x05, -1, kClassSystem, "Memory controller"},
    {0x06, -1, kClassSystem, "Bridge"},
    {0x07, 0x00, "{4d36e978-e325-11ce-bfc1-08002be10318}", "Serial controller"},
    {0x07, -1, kClassSystem, "Communication controller"},
    {0x08, -1, kClassSystem, "System peripheral"},
    {0x0C, 0x03, kClassUsb, "USB controller"},
    {0x0C, 0x05, kClassSystem, "SMBus"},
    {0x0C, -1, kClassSystem, "Serial bus controller"},
    {0x0D, -1, kClassNet, "Wireless controller"},
    {0x10, -1, kClassSystem, "Encryption controller"},
    {0x11, -1, kClassSystem, "Signal processing controller"},
    {0x12, -1, kClassSystem, "Processing accelerator"},
};

const PciClass *pci_class(uint64_t code) {
  int base = int(code >> 16 & 0xFF), sub = int(code >> 8 & 0xFF);
  for (const PciClass &k : kPciClasses)
    if (k.base == base && (k.sub == -1 || k.sub == sub)) return &k;
  return nullptr;
}

// The setup class of a USB device from its device class, or its first
// interface's when the device leaves it to the interfaces (class 0).
struct UsbClass {
  int code;
  const char *guid;
};
constexpr UsbClass kUsbClasses[] = {
    {0x01, kClassMedia},
    {0x03, "{745a17a0-74d3-11d0-b6fe-00a0c90f57da}"}, // HIDClass
    {0x08, kClassUsb},
    {0x09, kClassUsb},
    {0x0E, "{ca3e7ab9-b4c3-4ae6-8251-579ef933890f}"}, // Camera
    {0xE0, "{e0cbf06c-cd8b-4647-bb8a-263b43f0f974}"}, // Bluetooth
};

const char *usb_class(uint64_t code) {
  for (const UsbClass &k : kUsbClasses)
    if (k.code == int(code)) return k.guid;
  return nullptr;
}

// --- The device tree: PCI functions and USB devices -----------------------

// "0000:00:1f.3": domain, bus, device and function, as sysfs names a PCI
// device.
bool is_pci_address(std::string_view name) {
  constexpr std::string_view kForm = "hhhh:hh:hh.f";
  if (name.size() != kForm.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (kForm[i] == 'h' && !hex) return false;
    if (kForm[i] == 'f' && !(c >= '0' && c <= '7')) return false;
    if (kForm[i] != 'h' && kForm[i] != 'f' && c != kForm[i]) return false;
  }
  return true;
}

// "cpu12" for prefix "cpu": the prefix and a number after it.
bool is_numbered(std::string_view name, std::string_view prefix) {
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + prefix.size(), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

void add_pci_device(Capture &c, const fs::path &dir) {
  std::optional<uint64_t> vendor = attr_number(dir / "vendor", 16),
                          device = attr_number(dir / "device", 16);
  if (!vendor || !device) return;
  uint64_t sv = attr_number(dir / "subsystem_vendor", 16).value_or(0),
           sd = attr_number(dir / "subsystem_device", 16).value_or(0),
           rev = attr_number(dir / "revision", 16).value_or(0),
           code = attr_number(dir / "class", 16).value_or(0);
  std::string ven = "VEN_" + hex(*vendor, 4), dev = "DEV_" + hex(*device, 4);
  std::string subsys = "SUBSYS_" + hex(sd, 4) + hex(sv, 4), revs = "REV_" + hex(rev, 2);
  std::string cc6 = "CC_" + hex(code, 6), cc4 = "CC_" + hex(code >> 8, 4);
  std::string vd = "PCI\\" + ven + "&" + dev;
  // The part after the hardware ID: the parent bus's made-up number, then
  // the device and function as Windows writes them.
  std::string name = dir.filename().string();
  unsigned slot = 0, fn = 0;
  std::sscanf(name.c_str() + 8, "%x.%x", &slot, &fn);
  std::string instance = vd + "&" + subsys + "&" + revs + "\\3&" +
                         hex(fnv(dir.parent_path().filename().string()) & 0xFFFFFFFF, 8) + "&0&" +
                         hex(slot << 3 | fn, 2);
  const PciClass *k = pci_class(code);
  std::string key = hex(*vendor, 4) + ":" + hex(*device, 4);
  std::string desc =
      c.pci_names.find(key).value_or(std::string(k ? k->name : "PCI device") + " " + key);
  json props = json::object();
  props["DeviceDesc"] = desc;
  if (std::optional<std::string> maker = c.pci_names.find(hex(*vendor, 4)))
    props["Manufacturer"] = *maker;
  props["HardwareIds"] = {vd + "&" + subsys + "&" + revs, vd + "&" + subsys, vd + "&" + cc6,
                          vd + "&" + cc4};
  props["CompatibleIds"] = {vd + "&" + revs,
                            vd,
                            "PCI\\" + ven + "&" + cc6,
                            "PCI\\" + ven + "&" + cc4,
                            "PCI\\" + ven,
                            "PCI\\" + cc6,
                            "PCI\\" + cc4};
  json node = {{"instance_id", instance}};
  if (k) node["class"] = k->guid;
  node["properties"] = props;
  c.nodes[resolve(dir).value_or(dir)] = c.tree.size();
  c.tree.push_back(node);
}

void add_usb_device(Capture &c, const fs::path &dir) {
  std::optional<uint64_t> vid = attr_number(dir / "idVendor", 16),
                          pid = attr_number(dir / "idProduct", 16);
  if (!vid || !pid) return;
  std::string name = dir.filename().string();
  uint64_t rev = attr_number(dir / "bcdDevice", 16).value_or(0);
  std::string id = "USB\\VID_" + hex(*vid, 4) + "&PID_" + hex(*pid, 4);
  std::string instance;
  if (name.starts_with("usb")) {
    // A root hub: Windows names it by the controller's USB version.
    std::string version = attr(dir / "version").value_or("2.00");
    instance = std::string(version.starts_with("3") ? "USB\\ROOT_HUB30" : "USB\\ROOT_HUB20") +
               "\\4&" + hex(fnv(name) & 0xFFFFFFFF, 8) + "&0&0";
  } else {
    // The port path gives the last part (a device's serial number, which
    // Windows would use, stays out).
    size_t dash = name.rfind('-'), dot = name.rfind('.');
    std::string port = name.substr((dot != std::string::npos && dot > dash ? dot : dash) + 1);
    instance = id + "\\5&" + hex(fnv(dir.parent_path().filename().string()) & 0xFFFFFFFF, 8) +
               "&0&" + port;
  }
  uint64_t code = attr_number(dir / "bDeviceClass", 16).value_or(0);
  if (code == 0)
    for (const fs::path &intf : entries(dir))
      if (intf.filename().string().starts_with(name + ":")) {
        code = attr_number(intf / "bInterfaceClass", 16).value_or(0);
        break;
      }
  json props = json::object();
  std::string key = hex(*vid, 4) + ":" + hex(*pid, 4);
  std::optional<std::string> product = attr(dir / "product");
  props["DeviceDesc"] = product.value_or(c.usb_names.find(key).value_or("USB device " + key));
  if (std::optional<std::string> maker = attr(dir / "manufacturer")) props["Manufacturer"] = *maker;
  props["HardwareIds"] = {id + "&REV_" + hex(rev, 4), id};
  json node = {{"instance_id", instance}};
  if (const char *guid = usb_class(code)) node["class"] = guid;
  node["properties"] = props;
  c.nodes[resolve(dir).value_or(dir)] = c.tree.size();
  c.tree.push_back(node);
}

size_t capture_device_tree(Capture &c) {
  c.pci_names.load(c.root / "usr/share/misc/pci.ids");
  c.usb_names.load(c.root / "usr/share/misc/usb.ids");
  for (const fs::path &dir : entries(c.sys("bus/pci/devices")))
    if (is_pci_address(dir.filename().string())) add_pci_device(c, dir);
  for (const fs::path &dir : entries(c.sys("bus/usb/devices")))
    if (dir.filename().string().find(':') == std::string::npos) add_usb_device(c, dir);
  return c.tree.size();
}

// The tree node of the PCI function or USB device that a class device
// (a network interface, a DRM card, a sound card) sits on.
std::optional<size_t> owning_node(Capture &c, const fs::path &class_device) {
  std::optional<fs::path> p = resolve(class_device / "device");
  for (; p && !p->empty() && *p != p->root_path(); p = p->parent_path())
    if (auto it = c.nodes.find(*p); it != c.nodes.end()) return it->second;
  return std::nullopt;
}

std::string node_id(Capture &c, size_t i) { return c.node(i)["instance_id"]; }
std::string node_desc(Capture &c, size_t i) { return c.node(i)["properties"]["DeviceDesc"]; }

// --- Processor --------------------------------------------------------------

struct CpuInfo {
  std::string name, vendor;
  int family = -1, model = -1, stepping = -1;
  double mhz = 0;
  int logical = 0;
  std::set<std::pair<std::string, std::string>> cores; // (physical id, core id)
};

CpuInfo read_cpuinfo(const fs::path &file) {
  CpuInfo info;
  std::ifstream in(file);
  std::string line, physical;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string key = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    auto number = [&](int &out) {
      try {
        out = std::stoi(value, nullptr, 0);
      } catch (const std::exception &) {
      }
    };
    if (key == "processor")
      ++info.logical;
    else if (key == "model name" && info.name.empty())
      info.name = value;
    else if (key == "vendor_id" && info.vendor.empty())
      info.vendor = value;
    else if (key == "cpu family" && info.family < 0)
      number(info.family);
    else if (key == "model" && info.model < 0)
      number(info.model);
    else if (key == "stepping" && info.stepping < 0)
      number(info.stepping);
    else if (key == "cpu MHz" && info.mhz == 0)
      info.mhz = std::atof(value.c_str());
    else if (key == "physical id")
      physical = value;
    else if (key == "core id")
      info.cores.emplace(physical, value);
  }
  return info;
}

// Cache sizes in KB per level, summed over the caches the processors share
// (each cache counted once), and the ways of each level's largest cache.
struct Caches {
  std::map<int, uint64_t> kb;
  std::map<int, uint64_t> ways;
};

uint64_t size_kb(const std::string &text) {
  uint64_t n = std::strtoull(text.c_str(), nullptr, 10);
  if (text.ends_with("M")) return n * 1024;
  if (text.ends_with("G")) return n * 1024 * 1024;
  return n;
}

Caches read_caches(Capture &c) {
  Caches caches;
  std::set<std::string> seen;
  for (const fs::path &cpu : entries(c.sys("devices/system/cpu"))) {
    if (!is_numbered(cpu.filename().string(), "cpu")) continue;
    for (const fs::path &index : entries(cpu / "cache")) {
      std::optional<uint64_t> level = attr_number(index / "level");
      std::optional<std::string> size = attr(index / "size");
      if (!level || !size) continue;
      std::string id = std::to_string(*level) + attr(index / "type").value_or("") +
                       attr(index / "shared_cpu_list").value_or(cpu.filename().string());
      if (!seen.insert(id).second) continue;
      caches.kb[int(*level)] += size_kb(*size);
      caches.ways[int(*level)] = std::max(caches.ways[int(*level)],
                                          attr_number(index / "ways_of_associativity").value_or(0));
    }
  }
  return caches;
}

// Win32_CacheMemory's Associativity for a number of ways.
uint64_t cim_associativity(uint64_t ways) {
  static const std::map<uint64_t, uint64_t> kWays = {{1, 3},   {2, 4},   {4, 5},   {8, 7},
                                                     {16, 8},  {12, 9},  {24, 10}, {32, 11},
                                                     {48, 12}, {64, 13}, {20, 14}};
  auto it = kWays.find(ways);
  return it == kWays.end() ? 2 : it->second; // 2: unknown
}

size_t capture_processor(Capture &c) {
  CpuInfo info = read_cpuinfo(c.root / "proc/cpuinfo");
  if (info.logical == 0) return 0;
  std::optional<uint64_t> max_khz =
      attr_number(c.sys("devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"));
  uint64_t max_mhz = max_khz ? *max_khz / 1000 : uint64_t(info.mhz + 0.5);
  std::string arch = info.vendor == "AuthenticAMD" ? "AMD64" : "Intel64";
  std::string identifier;
  if (info.family >= 0 && !info.vendor.empty())
    identifier = arch + " Family " + std::to_string(info.family) + " Model " +
                 std::to_string(info.model) + " Stepping " + std::to_string(info.stepping);
  for (int i = 0; i < info.logical; ++i) {
    json &key = c.registry("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + std::to_string(i));
    if (!info.name.empty()) key["ProcessorNameString"] = info.name;
    if (!info.vendor.empty()) key["VendorIdentifier"] = info.vendor;
    if (!identifier.empty()) key["Identifier"] = identifier;
    if (max_mhz) key["~MHz"] = reg_dword(max_mhz);
  }
  Caches caches = read_caches(c);
  size_t cores = info.cores.empty() ? size_t(info.logical) : info.cores.size();
  auto known = [](uint64_t v) { return v ? json(v) : json(); };
  add_wmi_class(c, "Win32_Processor", "DeviceID",
                {{{"DeviceID", "string", "CPU0"},
                  {"Name", "string", info.name.empty() ? json() : json(info.name)},
                  {"Manufacturer", "string", info.vendor.empty() ? json() : json(info.vendor)},
                  {"Description", "string", identifier.empty() ? json() : json(identifier)},
                  {"NumberOfCores", "uint32", cores},
                  {"NumberOfLogicalProcessors", "uint32", info.logical},
                  {"ThreadCount", "uint32", info.logical},
                  {"MaxClockSpeed", "uint32", known(max_mhz)},
                  {"CurrentClockSpeed", "uint32", known(uint64_t(info.mhz + 0.5))},
                  {"L2CacheSize", "uint32", known(caches.kb[2])},
                  {"L3CacheSize", "uint32", known(caches.kb[3])}}});
  std::vector<std::vector<WmiValue>> rows;
  for (auto [level, kb] : caches.kb)
    rows.push_back({{"DeviceID", "string", "Cache Memory " + std::to_string(rows.size())},
                    {"Purpose", "string", "L" + std::to_string(level) + " Cache"},
                    {"Level", "uint16", level + 2},
                    {"InstalledSize", "uint32", kb},
                    {"MaxCacheSize", "uint32", kb},
                    {"Associativity", "uint16", cim_associativity(caches.ways[level])}});
  add_wmi_class(c, "Win32_CacheMemory", "DeviceID", rows);
  return 1;
}

// --- SMBIOS and the firmware identification -------------------------------

// What Windows records of the SMBIOS strings at start-up, from the kernel's
// reading of the same table (readable without the table itself).
struct DmiValue {
  const char *file;
  const char *value;
};
constexpr DmiValue kDmiRegistry[] = {
    {"bios_vendor", "BIOSVendor"},
    {"bios_version", "BIOSVersion"},
    {"bios_date", "BIOSReleaseDate"},
    {"sys_vendor", "SystemManufacturer"},
    {"product_name", "SystemProductName"},
    {"product_family", "SystemFamily"},
    {"product_version", "SystemVersion"},
    {"product_sku", "SystemSKU"},
    {"board_vendor", "BaseBoardManufacturer"},
    {"board_name", "BaseBoardProduct"},
    {"board_version", "BaseBoardVersion"},
};

// "mm/dd/yyyy" as WMI's datetime text.
json wmi_date(const std::optional<std::string> &date) {
  int m = 0, d = 0, y = 0;
  if (!date || std::sscanf(date->c_str(), "%d/%d/%d", &m, &d, &y) != 3) return nullptr;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d000000.000000+000", y, m, d);
  return buf;
}

size_t capture_smbios(Capture &c) {
  fs::path dmi = c.sys("firmware/dmi/tables/DMI");
  if (std::optional<std::string> table = read_file(dmi); table && !table->empty()) {
    c.smbios.assign(table->begin(), table->end());
    json smbios = json::object();
    std::optional<std::string> entry = read_file(c.sys("firmware/dmi/tables/smbios_entry_point"));
    if (entry && entry->starts_with("_SM3_") && entry->size() >= 10)
      smbios["version"] = {{"major", uint8_t((*entry)[7])},
                           {"minor", uint8_t((*entry)[8])},
                           {"dmi_revision", uint8_t((*entry)[9])}};
    else if (entry && entry->starts_with("_SM_") && entry->size() >= 8)
      smbios["version"] = {{"major", uint8_t((*entry)[6])}, {"minor", uint8_t((*entry)[7])}};
    std::string text;
    for (uint8_t b : c.smbios)
      text += hex(b, 2);
    smbios["hex"] = text;
    c.profile["smbios"] = smbios;
  }
  fs::path id = c.sys("class/dmi/id");
  size_t found = 0;
  for (const DmiValue &v : kDmiRegistry)
    if (std::optional<std::string> text = attr(id / v.file)) {
      c.registry("HARDWARE\\DESCRIPTION\\System\\BIOS")[v.value] = *text;
      ++found;
    }
  auto text = [&](const char *file) -> json {
    std::optional<std::string> t = attr(id / file);
    return t ? json(*t) : json();
  };
  if (found) {
    add_wmi_class(c, "Win32_BaseBoard", "Tag",
                  {{{"Tag", "string", "Base Board"},
                    {"Manufacturer", "string", text("board_vendor")},
                    {"Product", "string", text("board_name")},
                    {"Version", "string", text("board_version")},
                    {"SerialNumber", "string", text("board_serial")}}});
    add_wmi_class(c, "Win32_BIOS", "Name",
                  {{{"Name", "string", text("bios_version")},
                    {"Manufacturer", "string", text("bios_vendor")},
                    {"SMBIOSBIOSVersion", "string", text("bios_version")},
                    {"ReleaseDate", "datetime", wmi_date(attr(id / "bios_date"))},
                    {"SerialNumber", "string", text("product_serial")}}});
  }
  return c.smbios.empty() ? found : 1;
}

// --- Memory modules (SMBIOS memory devices) -------------------------------

size_t capture_memory(Capture &c) {
  json modules = json::array();
  for (const SmbiosStructure &s : walk_smbios(c.smbios)) {
    if (s.type != 17) continue;
    const std::vector<uint8_t> &t = c.smbios;
    uint16_t size = smbios_word(t, s, 0x0C);
    if (size == 0 || size == 0xFFFF) continue; // an empty slot, or unknown
    uint64_t bytes = size == 0x7FFF  ? uint64_t(smbios_dword(t, s, 0x1C)) << 20
                     : size & 0x8000 ? uint64_t(size & 0x7FFF) << 10
                                     : uint64_t(size) << 20;
    json m = json::object();
    auto put_string = [&](const char *name, size_t field) {
      std::string v = smbios_string(t, s, field);
      if (!v.empty()) m[name] = v;
    };
    auto put_number = [&](const char *name, uint64_t v) {
      if (v) m[name] = v;
    };
    put_string("DeviceLocator", 0x10);
    put_string("BankLabel", 0x11);
    put_string("Manufacturer", 0x17);
    put_string("SerialNumber", 0x18);
    put_string("PartNumber", 0x1A);
    m["Capacity"] = bytes;
    put_number("Speed", smbios_word(t, s, 0x15));
    put_number("ConfiguredClockSpeed", smbios_word(t, s, 0x20));
    put_number("ConfiguredVoltage", smbios_word(t, s, 0x26));
    put_number("SMBIOSMemoryType", smbios_byte(t, s, 0x12));
    put_number("FormFactor", smbios_byte(t, s, 0x0E));
    uint16_t total = smbios_word(t, s, 0x08), data = smbios_word(t, s, 0x0A);
    if (total != 0xFFFF) put_number("TotalWidth", total);
    if (data != 0xFFFF) put_number("DataWidth", data);
    modules.push_back(m);
  }
  if (!modules.empty()) c.profile["memory"] = {{"modules", modules}};
  return modules.size();
}

// --- Disks ------------------------------------------------------------------

// Mount points by device name ("vda1"), first mount only, from /proc/mounts.
std::map<std::string, std::string> read_mounts(const fs::path &file) {
  std::map<std::string, std::string> mounts;
  std::ifstream in(file);
  std::string dev, point;
  std::string rest;
  while (in >> dev >> point && std::getline(in, rest)) {
    if (!dev.starts_with("/dev/")) continue;
    // Spaces in a mount point are written as \040.
    for (size_t i; (i = point.find("\\040")) != std::string::npos;)
      point.replace(i, 4, " ");
    mounts.emplace(dev.substr(5), point);
  }
  return mounts;
}

bool is_disk_name(const std::string &name) {
  for (const char *skip : {"loop", "ram", "zram", "dm-", "md", "sr", "fd", "nbd"})
    if (name.starts_with(skip)) return false;
  return true;
}

size_t capture_disks(Capture &c) {
  std::map<std::string, std::string> mounts = read_mounts(c.root / "proc/mounts");
  json disks = json::array();
  // The volume on "/" is C:, the others follow in disk order.
  std::vector<std::pair<json *, std::string>> volumes;
  std::vector<json> pending;
  for (const fs::path &dir : entries(c.sys("block"))) {
    std::string name = dir.filename().string();
    std::optional<uint64_t> sectors = attr_number(dir / "size");
    if (!is_disk_name(name) || !fs::exists(dir / "device") || !sectors || *sectors == 0) continue;
    uint64_t bps = attr_number(dir / "queue/logical_block_size").value_or(512);
    if (bps == 0 || (bps & (bps - 1))) bps = 512;
    uint64_t bytes = *sectors * 512;
    json disk = {{"number", disks.size()}};
    json drive = json::object();
    if (auto model = attr(dir / "device/model")) drive["Model"] = *model;
    if (auto serial = attr(dir / "device/serial").value_or(attr(dir / "serial").value_or(""));
        !serial.empty())
      drive["SerialNumber"] = serial;
    if (auto firmware = attr(dir / "device/firmware_rev"))
      drive["FirmwareRevision"] = *firmware;
    else if (auto rev = attr(dir / "device/rev"))
      drive["FirmwareRevision"] = *rev;
    if (!drive.empty()) disk["drive"] = drive;
    json geometry = {{"cylinders", std::max<uint64_t>(1, bytes / (255 * 63 * bps))},
                     {"tracks_per_cylinder", 255},
                     {"sectors_per_track", 63},
                     {"bytes_per_sector", bps}};
    if (attr_number(dir / "removable").value_or(0)) geometry["removable"] = true;
    disk["geometry"] = geometry;
    if (auto discard = attr_number(dir / "queue/discard_max_bytes")) disk["trim"] = *discard > 0;
    if (attr_number(dir / "ro").value_or(0)) disk["read_only"] = true;
    // Its mounted volumes: the partitions (and the whole disk, when it is
    // mounted without a partition table).
    json vols = json::array();
    auto add_volume = [&](const std::string &dev, uint64_t partition) {
      auto m = mounts.find(dev);
      if (m == mounts.end()) return;
      struct statvfs st {};
      json v = {{"letter", m->second == "/" ? "C" : ""}, {"partition", partition}};
      fs::path point = c.root / fs::path(m->second).relative_path();
      // A volume whose file system cannot be asked stays out.
      if (statvfs(point.c_str(), &st) != 0) return;
      v["size"] = uint64_t(st.f_blocks) * st.f_frsize;
      v["free"] = uint64_t(st.f_bfree) * st.f_frsize;
      v["available"] = uint64_t(st.f_bavail) * st.f_frsize;
      vols.push_back(v);
    };
    add_volume(name, 0);
    for (const fs::path &part : entries(dir))
      if (auto n = attr_number(part / "partition")) add_volume(part.filename().string(), *n);
    disk["volumes"] = vols;
    disks.push_back(disk);
  }
  // Letters: C for the root volume, then D, E, ... in disk order.
  char next = 'D';
  for (json &disk : disks)
    for (json &v : disk["volumes"])
      if (v["letter"] == "" && next <= 'Z') v["letter"] = std::string(1, next++);
  for (json &disk : disks) {
    json kept = json::array();
    for (json &v : disk["volumes"])
      if (v["letter"] != "") kept.push_back(v);
    disk["volumes"] = kept;
  }
  if (!disks.empty()) c.profile["disks"] = disks;
  return disks.size();
}

// --- Network adapters and WiFi radios -------------------------------------

struct RadioState {
  std::string software = "on", hardware = "on";
};

// The rfkill switch of an interface's radio: the one on its PHY, else the
// first WLAN switch not taken yet.
std::optional<RadioState> rfkill_for(Capture &c, const fs::path &net, std::set<fs::path> &used) {
  std::optional<fs::path> phy = resolve(net / "phy80211");
  std::vector<fs::path> wlan;
  for (const fs::path &r : entries(c.sys("class/rfkill")))
    if (attr(r / "type").value_or("") == "wlan" && !used.count(r)) wlan.push_back(r);
  if (wlan.empty()) return std::nullopt;
  fs::path chosen = wlan.front();
  for (const fs::path &r : wlan)
    if (phy && resolve(r / "device") == phy) chosen = r;
  used.insert(chosen);
  RadioState s;
  if (attr_number(chosen / "soft").value_or(0)) s.software = "off";
  if (attr_number(chosen / "hard").value_or(0)) s.hardware = "off";
  return s;
}

size_t capture_network(Capture &c) {
  json wifi = json::array();
  std::set<fs::path> used_rfkill;
  size_t adapters = 0;
  for (const fs::path &net : entries(c.sys("class/net"))) {
    std::optional<size_t> n = owning_node(c, net);
    if (!n) continue; // virtual: lo, bridges, tunnels
    std::string ifname = net.filename().string();
    std::string mac = attr(net / "address").value_or("");
    std::transform(mac.begin(), mac.end(), mac.begin(),
                   [](unsigned char ch) { return std::toupper(ch); });
    std::string guid = made_up_guid("net:" + node_id(c, *n) + ":" + ifname);
    json network = {{"guid", guid}};
    if (!mac.empty()) network["mac_address"] = mac;
    if (attr_number(net / "type").value_or(0) == 1) network["adapter_type"] = "Ethernet 802.3";
    network["connection_id"] = ifname;
    if (auto s = attr_signed(net / "speed"); s && *s > 0) network["speed"] = uint64_t(*s) * 1000000;
    json &node = c.node(*n);
    node["class"] = kClassNet;
    node["network"] = network;
    ++adapters;
    if (!fs::exists(net / "wireless") && !fs::exists(net / "phy80211")) continue;
    RadioState radio = rfkill_for(c, net, used_rfkill).value_or(RadioState{});
    std::string oper = attr(net / "operstate").value_or("");
    json intf = {
        {"guid", guid},
        {"description", node_desc(c, *n)},
        {"state", oper == "up" ? "connected" : "disconnected"},
        {"phys", {{{"index", 0}, {"software", radio.software}, {"hardware", radio.hardware}}}}};
    wifi.push_back(intf);
  }
  c.profile["wifi"] = {{"interfaces", wifi}};
  return adapters;
}

// --- Battery and AC ---------------------------------------------------------

constexpr const char *kBatteryInstance = "ACPI\\PNP0C0A\\1";

// BATTERY_INFORMATION.Chemistry for the kernel's technology names.
std::optional<std::string> chemistry(const std::string &technology) {
  static const std::map<std::string, std::string> kNames = {
      {"Li-ion", "LION"}, {"NiMH", "NiMH"}, {"NiCd", "NiCd"}, {"Pb", "PbAc"}};
  auto it = kNames.find(technology);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

size_t capture_power(Capture &c) {
  std::optional<fs::path> battery;
  std::optional<bool> online;
  for (const fs::path &ps : entries(c.sys("class/power_supply"))) {
    std::string type = attr(ps / "type").value_or("");
    if (type == "Mains" && !online) online = attr_number(ps / "online").value_or(0) != 0;
    // A battery of a peripheral (a mouse's) is scope "Device".
    if (type == "Battery" && !battery && attr(ps / "scope").value_or("System") != "Device")
      battery = ps;
  }
  json power = json::object();
  power["ac_line_status"] = online ? int(*online) : 255;
  if (!battery) {
    power["battery_flag"] = 128;
    power["battery_life_percent"] = 255;
    c.profile["power"] = power;
    c.profile["battery"] = nullptr;
    return online ? 1 : 0;
  }
  const fs::path &b = *battery;
  // Energy in mWh; a battery that counts charge (µAh) is converted at its
  // design voltage.
  uint64_t design_uv = attr_number(b / "voltage_min_design").value_or(0);
  auto energy = [&](const char *e, const char *q) -> json {
    if (auto v = attr_number(b / e)) return *v / 1000;
    if (auto v = attr_number(b / q); v && design_uv) return *v * design_uv / 1000000000;
    return nullptr;
  };
  json bat = json::object();
  bat["device"] = kBatteryInstance;
  if (auto v = attr(b / "model_name")) bat["device_name"] = *v;
  if (auto v = attr(b / "manufacturer")) bat["manufacturer"] = *v;
  if (auto v = chemistry(attr(b / "technology").value_or(""))) bat["chemistry"] = *v;
  bat["designed_capacity"] = energy("energy_full_design", "charge_full_design");
  bat["full_charged_capacity"] = energy("energy_full", "charge_full");
  bat["remaining_capacity"] = energy("energy_now", "charge_now");
  std::optional<uint64_t> uv = attr_number(b / "voltage_now");
  bat["voltage"] = uv ? json(*uv / 1000) : json();
  std::string status = attr(b / "status").value_or("Unknown");
  std::optional<int64_t> rate;
  if (auto p = attr_signed(b / "power_now"))
    rate = std::llabs(*p) / 1000;
  else if (auto i = attr_signed(b / "current_now"); i && uv)
    rate = std::llabs(*i) * int64_t(*uv) / 1000000000;
  if (rate)
    bat["rate"] = status == "Discharging" ? -*rate : status == "Charging" ? *rate : 0;
  else
    bat["rate"] = nullptr;
  if (auto n = attr_number(b / "cycle_count")) bat["cycle_count"] = *n;
  c.profile["battery"] = bat;

  // The power status says the same: the percent from the capacities where
  // they are known, as Windows sums the battery up.
  uint64_t percent = attr_number(b / "capacity").value_or(255);
  if (bat["full_charged_capacity"].is_number() && bat["remaining_capacity"].is_number()) {
    uint64_t full = bat["full_charged_capacity"], now = bat["remaining_capacity"];
    if (full) percent = (now * 100 + full / 2) / full;
  }
  int flag = percent == 255 ? 255 : percent > 66 ? 1 : percent < 5 ? 2 | 4 : percent < 33 ? 2 : 0;
  if (bat["rate"].is_number() && bat["rate"].get<int64_t>() > 0) flag |= 8;
  power["battery_flag"] = flag;
  power["battery_life_percent"] = percent;
  if (auto t = attr_number(b / "time_to_empty_now"); t && status == "Discharging")
    power["battery_life_time"] = *t;
  if (!online) power["ac_line_status"] = status == "Discharging" ? 0 : 255;
  c.profile["power"] = power;
  std::string path = "\\\\?\\acpi#pnp0c0a#1#" + std::string(kClassBattery);
  c.tree.push_back({{"instance_id", kBatteryInstance},
                    {"class", kClassBattery},
                    {"properties",
                     {{"DeviceDesc", "ACPI-compliant control method battery"},
                      {"HardwareIds", {"ACPI\\PNP0C0A", "*PNP0C0A"}}}},
                    {"interfaces", {{{"class", kClassBattery}, {"path", path}}}}});
  return 1;
}

// --- Graphics, monitors and the backlight ---------------------------------

// The monitor's PnP ID from its EDID (manufacturer letters and product code),
// as Windows names monitors ("LGD0657").
std::optional<std::string> edid_id(const std::string &edid) {
  static const char kHeader[] = "\x00\xff\xff\xff\xff\xff\xff\x00";
  if (edid.size() < 128 || edid.compare(0, 8, std::string(kHeader, 8)) != 0) return std::nullopt;
  unsigned m = uint8_t(edid[8]) << 8 | uint8_t(edid[9]);
  std::string id;
  for (int shift : {10, 5, 0}) {
    unsigned letter = m >> shift & 0x1F;
    if (letter < 1 || letter > 26) return std::nullopt;
    id += char('A' + letter - 1);
  }
  return id + hex(uint8_t(edid[10]) | uint8_t(edid[11]) << 8, 4);
}

bool internal_connector(const std::string &name) {
  return name.find("-eDP-") != std::string::npos || name.find("-LVDS-") != std::string::npos ||
         name.find("-DSI-") != std::string::npos;
}

struct GraphicsCapture {
  std::string internal_monitor; // instance ID of the internal panel's monitor
};

size_t capture_graphics(Capture &c, GraphicsCapture &g) {
  json displays = json::array(), adapters = json::array();
  std::set<size_t> cards;
  for (const fs::path &card : entries(c.sys("class/drm"))) {
    std::string name = card.filename().string();
    if (!is_numbered(name, "card")) continue;
    std::optional<size_t> n = owning_node(c, card);
    if (!n || !cards.insert(*n).second) continue;
    json &node = c.node(*n);
    node["class"] = kClassDisplay;
    fs::path dev = resolve(card / "device").value_or(card / "device");
    json a = {{"description", node_desc(c, *n)}};
    auto put = [&](const char *key, uint64_t v) { a[key] = v; };
    put("vendor_id", attr_number(dev / "vendor", 16).value_or(0));
    put("device_id", attr_number(dev / "device", 16).value_or(0));
    put("subsys_id", attr_number(dev / "subsystem_device", 16).value_or(0) << 16 |
                         attr_number(dev / "subsystem_vendor", 16).value_or(0));
    put("revision", attr_number(dev / "revision", 16).value_or(0));
    adapters.push_back(a);
    int uid = 0;
    for (const fs::path &conn : entries(c.sys("class/drm"))) {
      std::string cname = conn.filename().string();
      if (!cname.starts_with(name + "-") || attr(conn / "status").value_or("") != "connected")
        continue;
      json d = {{"name", "\\\\.\\DISPLAY" + std::to_string(displays.size() + 1)},
                {"adapter", node_id(c, *n)}};
      if (displays.empty()) d["primary"] = true;
      json modes = json::array();
      std::istringstream lines(read_file(conn / "modes").value_or(""));
      std::set<std::string> seen;
      for (std::string line; std::getline(lines, line);) {
        unsigned w = 0, h = 0;
        if (std::sscanf(line.c_str(), "%ux%u", &w, &h) == 2 && w && h && seen.insert(line).second)
          modes.push_back({{"width", w}, {"height", h}});
      }
      if (!modes.empty()) {
        d["mode"] = modes[0];
        d["modes"] = modes;
      }
      std::optional<std::string> id = edid_id(read_file(conn / "edid").value_or(""));
      std::string monitor = "DISPLAY\\" + id.value_or("Default_Monitor") + "\\4&" +
                            hex(fnv(name) & 0xFFFFFFFF, 8) + "&0&UID" + std::to_string(uid++);
      c.tree.push_back({{"instance_id", monitor},
                        {"class", kClassMonitor},
                        {"properties",
                         {{"DeviceDesc", "Generic PnP Monitor"},
                          {"HardwareIds", {"MONITOR\\" + id.value_or("Default_Monitor")}}}}});
      d["monitors"] = {monitor};
      if (internal_connector(cname) && g.internal_monitor.empty()) g.internal_monitor = monitor;
      displays.push_back(d);
    }
  }
  if (adapters.empty()) return 0;
  c.profile["graphics"] = {{"displays", displays}, {"dxgi", {{"adapters", adapters}}}};
  return adapters.size();
}

// The backlight of the internal panel: the firmware's interface first, as
// the kernel advises, then the platform's, then the raw one.
size_t capture_backlight(Capture &c, const GraphicsCapture &g) {
  std::optional<fs::path> best;
  int best_rank = 99;
  for (const fs::path &b : entries(c.sys("class/backlight"))) {
    std::string type = attr(b / "type").value_or("raw");
    int rank = type == "firmware" ? 0 : type == "platform" ? 1 : 2;
    if (rank < best_rank) best = b, best_rank = rank;
  }
  if (!best) return 0;
  uint64_t max = attr_number(*best / "max_brightness").value_or(0);
  std::optional<uint64_t> now = attr_number(*best / "actual_brightness");
  if (!now) now = attr_number(*best / "brightness");
  if (!max || !now) return 0;
  std::string monitor =
      g.internal_monitor.empty() ? "DISPLAY\\Default_Monitor\\4&0&0&UID0" : g.internal_monitor;
  c.profile["display"] = {
      {"internal",
       {{"present", true},
        {"instance", monitor + "_0"},
        {"brightness", std::min<uint64_t>(100, (*now * 100 + max / 2) / max)}}}};
  return 1;
}

// Sound cards: the PCI function or USB device each card sits on is a media
// device.
size_t capture_sound(Capture &c) {
  size_t cards = 0;
  for (const fs::path &card : entries(c.sys("class/sound"))) {
    if (!is_numbered(card.filename().string(), "card")) continue;
    if (std::optional<size_t> n = owning_node(c, card)) {
      c.node(*n)["class"] = kClassMedia;
      if (auto id = attr(card / "id");
          id &&
          c.node(*n)["properties"]["DeviceDesc"].get<std::string>().starts_with("Audio device"))
        c.node(*n)["properties"]["DeviceDesc"] = *id;
      ++cards;
    }
  }
  return cards;
}

json CaptureLinux(const fs::path &root, const CaptureProgress &progress) {
  Capture c;
  c.root = root;
  GraphicsCapture g;
  auto step = [&](const char *name, const std::function<size_t()> &body) {
    if (progress) progress(name);
    body();
  };
  step("device tree", [&] { return capture_device_tree(c); });
  step("processor", [&] { return capture_processor(c); });
  step("SMBIOS", [&] { return capture_smbios(c); });
  step("memory", [&] { return capture_memory(c); });
  step("disks", [&] { return capture_disks(c); });
  step("network", [&] { return capture_network(c); });
  step("battery", [&] { return capture_power(c); });
  step("graphics", [&] { return capture_graphics(c, g); });
  step("backlight", [&] { return capture_backlight(c, g); });
  step("sound", [&] { return capture_sound(c); });
  c.profile["devices"] = {{"tree", c.tree}};
  json out = {{"_capture", "recorded from Linux by halctl machine capture"}};
  for (auto &[key, value] : c.profile.items())
    out[key] = value;
  return out;
}

} // namespace
} // namespace linux_capture

nlohmann::ordered_json capture_linux(const std::filesystem::path &root,
                                     const CaptureProgress &progress) {
  return linux_capture::CaptureLinux(root, progress);
}

} // namespace halctl
