// The device tree of the simulated machine: the "devices" section (devices
// with their setup class, presence, property store, interfaces and network
// details), the SetupAPI device information sets made over it, and the WMI
// classes Win32_PnPEntity and Win32_NetworkAdapter, which answer from the
// same devices.
#include <sim/devices.h>
#include <sim/faults.h>
#include <sim/ledger.h>
#include <sim/machine.h>
#include <sim/text.h>
#include <sim/wifi.h>
#include <sim/wmi.h>

#include <windows.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

namespace {

using sim::Device;
using sim::DeviceProperty;
using sim::json;

// ---------------------------------------------------------------------------
// Setup classes Windows names

struct SetupClass {
  GUID guid;
  const char16_t *name;
};

constexpr SetupClass kSetupClasses[] = {
    {{0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"Net"},
    {{0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"Display"},
    {{0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"MEDIA"},
    {{0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"System"},
    {{0x4d36e96b, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"Keyboard"},
    {{0x4d36e96f, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"Mouse"},
    {{0x4d36e96e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"Monitor"},
    {{0x4d36e967, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"DiskDrive"},
    {{0x4d36e97b, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}},
     u"SCSIAdapter"},
    {{0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"Ports"},
    {{0x4d36e97e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"Unknown"},
    {{0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}}, u"USB"},
    {{0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}}, u"HIDClass"},
    {{0x71a27cdd, 0x812a, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}}, u"Volume"},
    {{0x50127dc3, 0x0f36, 0x415e, {0xa6, 0xcc, 0x4c, 0xb3, 0xbe, 0x91, 0x0b, 0x65}}, u"Processor"},
    {{0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}}, u"Battery"},
    {{0xe0cbf06c, 0xcd8b, 0x4647, {0xbb, 0x8a, 0x26, 0x3b, 0x43, 0xf0, 0xf9, 0x74}}, u"Bluetooth"},
    {{0xca3e7ab9, 0xb4c3, 0x4ae6, {0x82, 0x51, 0x57, 0x9e, 0xf9, 0x33, 0x89, 0x0f}}, u"Camera"},
    {{0x4d36e966, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}, u"Computer"},
    {{0x62f9c741, 0xb25a, 0x46ce, {0xb5, 0x4c, 0x9b, 0xcc, 0xce, 0x08, 0xb6, 0xf2}},
     u"SoftwareDevice"},
    {{0xc166523c, 0xfe0c, 0x4a94, {0xa5, 0x86, 0xf1, 0xa8, 0x0c, 0xfb, 0xbf, 0x3e}},
     u"AudioEndpoint"},
    {{0xf2e7dd72, 0x6468, 0x4e36, {0xb6, 0xf1, 0x64, 0x88, 0xf4, 0x2c, 0x1b, 0x52}}, u"Firmware"},
    {{0xd94ee5d8, 0xd189, 0x4994, {0x83, 0xd2, 0xf6, 0x8d, 0x7d, 0x41, 0xb0, 0xe6}},
     u"SecurityDevices"},
    {{0x53d29ef7, 0x377c, 0x4d14, {0x86, 0x4b, 0xeb, 0x3a, 0x85, 0x76, 0x93, 0x59}}, u"Biometric"},
    {{0x5c4c3332, 0x344d, 0x483c, {0x87, 0x39, 0x25, 0x9e, 0x93, 0x4c, 0x9c, 0xc8}},
     u"SoftwareComponent"},
    {{0x4d36e97b, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x19}}, u"Sensor"},
};

// The network class, whose devices Win32_NetworkAdapter lists.
constexpr GUID kNetClass = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// ---------------------------------------------------------------------------
// Property keys profiles name

struct NamedKey {
  const char *name;
  DEVPROPKEY key;
};

constexpr DEVPROPKEY kCategoryKey = {
    {0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 90};

const NamedKey kNamedKeys[] = {
    {"DeviceDesc", DEVPKEY_Device_DeviceDesc},
    {"HardwareIds", DEVPKEY_Device_HardwareIds},
    {"CompatibleIds", DEVPKEY_Device_CompatibleIds},
    {"Service", DEVPKEY_Device_Service},
    {"Class", DEVPKEY_Device_Class},
    {"ClassGuid", DEVPKEY_Device_ClassGuid},
    {"Manufacturer", DEVPKEY_Device_Manufacturer},
    {"FriendlyName", DEVPKEY_Device_FriendlyName},
    {"EnumeratorName", DEVPKEY_Device_EnumeratorName},
    {"DriverDate", DEVPKEY_Device_DriverDate},
    {"DriverVersion", DEVPKEY_Device_DriverVersion},
    {"DriverInfPath", DEVPKEY_Device_DriverInfPath},
    {"ProblemCode", DEVPKEY_Device_ProblemCode},
    {"InstallDate", DEVPKEY_Device_InstallDate},
    {"FirstInstallDate", DEVPKEY_Device_FirstInstallDate},
    {"Category", kCategoryKey},
    {"InstanceId", DEVPKEY_Device_InstanceId},
    {"Name", DEVPKEY_NAME},
};

// The name a profile writes for a key: its name above, else "{guid} pid".
std::string key_text(const DEVPROPKEY &key) {
  for (const NamedKey &named : kNamedKeys)
    if (named.key == key) return named.name;
  return sim::guid_text(key.fmtid) + " " + std::to_string(key.pid);
}

// Where a value stands in the profile ("devices.tree[3].properties.Class"),
// made into text only for a message: a tree of some hundred devices would
// otherwise build several strings for every value it reads.
class Where {
public:
  explicit Where(const char *root) : root_(root) {}
  Where(const Where &parent, const char *field) : parent_(&parent), field_(field) {}
  Where(const Where &parent, const std::string &field) : parent_(&parent), field_(field) {}
  Where(const Where &parent, size_t index) : parent_(&parent), index_(index) {}

  std::string text() const {
    if (!parent_) return root_;
    if (index_ != kNoIndex) return sim::profile_path(parent_->text(), index_);
    return sim::profile_path(parent_->text(), field_);
  }

private:
  static constexpr size_t kNoIndex = size_t(-1);
  const Where *parent_ = nullptr;
  const char *root_ = "";
  std::string_view field_;
  size_t index_ = kNoIndex;
};

DEVPROPKEY parse_key(const std::string &text, const Where &where) {
  for (const NamedKey &named : kNamedKeys)
    if (text == named.name) return named.key;
  size_t space = text.find(' ');
  std::optional<GUID> guid;
  if (space != std::string::npos) guid = sim::parse_guid(text.substr(0, space));
  std::string pid = space == std::string::npos ? "" : text.substr(space + 1);
  bool digits = !pid.empty() && pid.size() <= 9 &&
                std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (!guid || !digits)
    throw std::runtime_error(where.text() + ": unknown property \"" + text +
                             "\" (a name or \"{guid} number\")");
  return DEVPROPKEY{*guid, DEVPROPID(std::stoul(pid))};
}

// ---------------------------------------------------------------------------
// Values

std::vector<uint8_t> terminated_utf16(std::u16string_view text) {
  std::vector<uint8_t> out;
  out.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    out.push_back(uint8_t(c & 0xFF));
    out.push_back(uint8_t(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<uint8_t> little_endian_bytes(uint64_t value, size_t size) {
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i)
    out[i] = uint8_t(value >> (8 * i));
  return out;
}

uint64_t read_little_endian(const std::vector<uint8_t> &data) {
  uint64_t value = 0;
  for (size_t i = data.size(); i-- > 0;)
    value = value << 8 | data[i];
  return value;
}

std::u16string units_of(const std::vector<uint8_t> &data) {
  std::u16string out;
  for (size_t i = 0; i + 1 < data.size(); i += 2)
    out.push_back(char16_t(data[i] | data[i + 1] << 8));
  return out;
}

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; }

bool same_text_no_case(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// The text as instance IDs are compared: ASCII letters in upper case.
std::u16string folded(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t &c : out)
    c = upper(c);
  return out;
}

} // namespace

namespace sim {

DeviceProperty DeviceProperty::string(const DEVPROPKEY &key, std::u16string_view text) {
  return {key, DEVPROP_TYPE_STRING, terminated_utf16(text)};
}

DeviceProperty DeviceProperty::string_list(const DEVPROPKEY &key,
                                           const std::vector<std::u16string> &texts) {
  std::vector<uint8_t> data;
  for (const auto &text : texts) {
    std::vector<uint8_t> one = terminated_utf16(text);
    data.insert(data.end(), one.begin(), one.end());
  }
  data.push_back(0);
  data.push_back(0);
  return {key, DEVPROP_TYPE_STRING_LIST, std::move(data)};
}

DeviceProperty DeviceProperty::uint32(const DEVPROPKEY &key, uint32_t value) {
  return {key, DEVPROP_TYPE_UINT32, little_endian_bytes(value, 4)};
}

DeviceProperty DeviceProperty::filetime(const DEVPROPKEY &key, uint64_t value) {
  return {key, DEVPROP_TYPE_FILETIME, little_endian_bytes(value, 8)};
}

DeviceProperty DeviceProperty::guid(const DEVPROPKEY &key, const GUID &value) {
  std::vector<uint8_t> data(sizeof(GUID));
  std::memcpy(data.data(), &value, sizeof(GUID));
  return {key, DEVPROP_TYPE_GUID, std::move(data)};
}

DeviceProperty DeviceProperty::raw(const DEVPROPKEY &key, DEVPROPTYPE type,
                                   std::vector<uint8_t> data) {
  return {key, type, std::move(data)};
}

std::optional<std::u16string> DeviceProperty::as_string() const {
  if (type != DEVPROP_TYPE_STRING && type != DEVPROP_TYPE_STRING_LIST) return std::nullopt;
  std::u16string units = units_of(data);
  return units.substr(0, units.find(u'\0'));
}

std::optional<std::vector<std::u16string>> DeviceProperty::as_string_list() const {
  if (type != DEVPROP_TYPE_STRING_LIST) return std::nullopt;
  std::vector<std::u16string> out;
  std::u16string units = units_of(data);
  size_t start = 0;
  while (start < units.size()) {
    size_t end = units.find(u'\0', start);
    if (end == std::u16string::npos) end = units.size();
    if (end == start) break; // the list's closing terminator
    out.push_back(units.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<uint32_t> DeviceProperty::as_uint32() const {
  if (type != DEVPROP_TYPE_UINT32 || data.size() != 4) return std::nullopt;
  return uint32_t(read_little_endian(data));
}

const DeviceProperty *Device::stored(const DEVPROPKEY &key) const {
  for (const DeviceProperty &p : properties)
    if (p.key == key) return &p;
  return nullptr;
}

std::optional<DeviceProperty> Device::property(const DEVPROPKEY &key) const {
  if (const DeviceProperty *p = stored(key)) {
    if (p->type == DEVPROP_TYPE_EMPTY && p->data.empty()) return std::nullopt; // lacks it
    return *p;
  }
  if (key == DEVPKEY_Device_InstanceId) return DeviceProperty::string(key, instance_id);
  if (key == DEVPKEY_Device_EnumeratorName) {
    size_t slash = instance_id.find(u'\\');
    if (slash != std::u16string::npos)
      return DeviceProperty::string(key, instance_id.substr(0, slash));
  }
  if (key == DEVPKEY_NAME) {
    // The name Windows shows: the friendly name, else the description.
    auto held = [this](const DEVPROPKEY &k) {
      const DeviceProperty *p = stored(k);
      return p && p->type != DEVPROP_TYPE_EMPTY ? p : nullptr;
    };
    const DeviceProperty *name = held(DEVPKEY_Device_FriendlyName);
    if (!name) name = held(DEVPKEY_Device_DeviceDesc);
    if (name) return DeviceProperty{key, name->type, name->data};
  }
  if (setup_class && key == DEVPKEY_Device_ClassGuid)
    return DeviceProperty::guid(key, *setup_class);
  if (setup_class && key == DEVPKEY_Device_Class) {
    std::u16string name = setup_class_name(*setup_class);
    if (!name.empty()) return DeviceProperty::string(key, name);
  }
  return std::nullopt;
}

void Device::set(DeviceProperty property) {
  for (DeviceProperty &p : properties)
    if (p.key == property.key) {
      p = std::move(property);
      return;
    }
  properties.push_back(std::move(property));
}

void Device::erase(const DEVPROPKEY &key) {
  std::erase_if(properties, [&](const DeviceProperty &p) { return p.key == key; });
}

std::u16string Device::text(const DEVPROPKEY &key) const {
  auto p = property(key);
  if (!p) return {};
  return p->as_string().value_or(std::u16string());
}

uint32_t Device::problem_code() const {
  const DeviceProperty *p = stored(DEVPKEY_Device_ProblemCode);
  return p ? p->as_uint32().value_or(0) : 0;
}

Device *DeviceTree::find(std::u16string_view instance_id) {
  for (Device &d : devices)
    if (same_text_no_case(d.instance_id, instance_id)) return &d;
  return nullptr;
}

const Device *DeviceTree::find(std::u16string_view instance_id) const {
  return const_cast<DeviceTree *>(this)->find(instance_id);
}

std::u16string setup_class_name(const GUID &setup_class) {
  for (const SetupClass &c : kSetupClasses)
    if (c.guid == setup_class) return c.name;
  return {};
}

} // namespace sim

namespace {

// ---------------------------------------------------------------------------
// TreeState

// One device information set: the devices that matched when it was made, by
// device instance handle, each with the position in the tree it had then (a
// hint: the tree may have changed since).
struct InfoSet {
  struct Member {
    DWORD devinst;
    size_t hint;
  };
  std::vector<Member> members;
};

struct TreeState {
  std::recursive_mutex lock;
  sim::DeviceTree tree;
  // Counts the changes the tree may have had (each hand-out of it for
  // writing counts as one): the version of the WMI classes made from it.
  uint64_t generation = 0;
  DWORD next_devinst = 1;
  std::map<HDEVINFO, InfoSet> sets;
  uintptr_t next_set = 0xD1500000;
};

TreeState &tree_state() {
  static TreeState s;
  return s;
}

// Gives every device without an instance handle one; the caller holds the
// lock.
void number_devices() {
  for (Device &d : tree_state().tree.devices)
    if (d.devinst == 0) d.devinst = tree_state().next_devinst++;
}

Device *device_of(const InfoSet::Member &member) {
  auto &devices = tree_state().tree.devices;
  if (member.hint < devices.size() && devices[member.hint].devinst == member.devinst)
    return &devices[member.hint];
  for (Device &d : devices)
    if (d.devinst == member.devinst) return &d;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The profile section

// sim::check_profile_fields, with the path made into text only when it fails.
void check_fields(const json &object, std::initializer_list<const char *> known,
                  const Where &where) {
  if (!sim::profile_fields_known(object, known))
    sim::check_profile_fields(object, known, where.text());
}

uint64_t profile_uint(const json &value, const Where &where, uint64_t max) {
  if (value.is_number_unsigned() && value.get<uint64_t>() <= max) return value.get<uint64_t>();
  return sim::profile_integer<uint64_t>(value, where.text(), 0, max);
}

std::u16string profile_text(const json &value, const Where &where) {
  if (!value.is_string()) throw std::runtime_error(where.text() + " must be text");
  return sim::utf8_to_utf16(value.get_ref<const std::string &>());
}

GUID profile_guid(const json &value, const Where &where) {
  auto guid =
      value.is_string() ? sim::parse_guid(value.get_ref<const std::string &>()) : std::nullopt;
  if (!guid) throw std::runtime_error(where.text() + " must be a GUID \"{xxxxxxxx-xxxx-...}\"");
  return *guid;
}

std::vector<std::u16string> profile_text_list(const json &value, const Where &where) {
  std::vector<std::u16string> out;
  for (size_t i = 0; i < value.size(); ++i) {
    std::u16string text = profile_text(value[i], Where(where, i));
    if (text.empty() || text.find(u'\0') != std::u16string::npos)
      throw std::runtime_error(Where(where, i).text() +
                               ": a string of a list is not empty and holds no NUL");
    out.push_back(std::move(text));
  }
  return out;
}

// A typed value: text (STRING), a list of texts (STRING_LIST), an integer
// (UINT32), or {"type": ..., "value": ...} / {"type": <number>, "bytes": hex}.
DeviceProperty parse_property(const DEVPROPKEY &key, const json &value, const Where &where) {
  // null: the device lacks the property, also where the tree would derive it.
  if (value.is_null()) return DeviceProperty{key, DEVPROP_TYPE_EMPTY, {}};
  if (value.is_string()) return DeviceProperty::string(key, profile_text(value, where));
  if (value.is_array()) return DeviceProperty::string_list(key, profile_text_list(value, where));
  if (value.is_number())
    return DeviceProperty::uint32(key, uint32_t(profile_uint(value, where, 0xFFFFFFFFu)));
  if (!value.is_object() || !value.contains("type"))
    throw std::runtime_error(where.text() +
                             " must be text, a list of texts, an integer or an object "
                             "with \"type\"");
  const json &type = value["type"];
  if (type.is_number()) {
    check_fields(value, {"type", "bytes"}, where);
    std::vector<uint8_t> bytes;
    if (value.contains("bytes")) {
      const Where at_bytes(where, "bytes");
      if (!value["bytes"].is_string())
        throw std::runtime_error(at_bytes.text() + " must be hex text");
      sim::HexBytes hex;
      for (char c : value["bytes"].get_ref<const std::string &>()) {
        if (c == ' ') continue;
        int digit = sim::hex_digit(c);
        if (digit < 0) throw std::runtime_error(at_bytes.text() + " must be hex text");
        hex.add(digit);
      }
      if (hex.mid_byte()) throw std::runtime_error(at_bytes.text() + " has an odd digit count");
      bytes = hex.take();
    }
    return DeviceProperty::raw(key, DEVPROPTYPE(profile_uint(type, Where(where, "type"), 0xFFFF)),
                               bytes);
  }
  check_fields(value, {"type", "value"}, where);
  if (!value.contains("value")) throw std::runtime_error(where.text() + " needs \"value\"");
  const json &v = value["value"];
  const Where at_value(where, "value");
  std::string name = type.is_string() ? type.get<std::string>() : "";
  if (name == "string") return DeviceProperty::string(key, profile_text(v, at_value));
  if (name == "string_list") {
    if (!v.is_array()) throw std::runtime_error(at_value.text() + " must be a list of texts");
    return DeviceProperty::string_list(key, profile_text_list(v, at_value));
  }
  if (name == "uint32")
    return DeviceProperty::uint32(key, uint32_t(profile_uint(v, at_value, 0xFFFFFFFFu)));
  if (name == "filetime")
    return DeviceProperty::filetime(key, profile_uint(v, at_value, UINT64_MAX));
  if (name == "guid") return DeviceProperty::guid(key, profile_guid(v, at_value));
  throw std::runtime_error(Where(where, "type").text() +
                           " must be string, string_list, uint32, filetime, guid or a number");
}

json save_property(const DeviceProperty &p) {
  if (p.type == DEVPROP_TYPE_EMPTY && p.data.empty()) return nullptr;
  switch (p.type) {
  case DEVPROP_TYPE_STRING:
    if (p.data.size() >= 2 && p.data.size() % 2 == 0 &&
        p.as_string()->size() * 2 + 2 == p.data.size())
      return sim::utf16_to_utf8(*p.as_string());
    break;
  case DEVPROP_TYPE_STRING_LIST: {
    auto list = p.as_string_list();
    if (list && !list->empty() && DeviceProperty::string_list(p.key, *list).data == p.data) {
      json out = json::array();
      for (auto &s : *list)
        out.push_back(sim::utf16_to_utf8(s));
      return out;
    }
    break;
  }
  case DEVPROP_TYPE_UINT32:
    if (p.data.size() == 4) return read_little_endian(p.data);
    break;
  case DEVPROP_TYPE_FILETIME:
    if (p.data.size() == 8)
      return json{{"type", "filetime"}, {"value", read_little_endian(p.data)}};
    break;
  case DEVPROP_TYPE_GUID:
    if (p.data.size() == sizeof(GUID)) {
      GUID g;
      std::memcpy(&g, p.data.data(), sizeof(GUID));
      return json{{"type", "guid"}, {"value", sim::guid_text(g)}};
    }
    break;
  default: break;
  }
  return json{{"type", p.type}, {"bytes", sim::hex_text(p.data)}};
}

sim::NetworkAdapterInfo parse_network(const json &value, const Where &where) {
  check_fields(value, {"guid", "mac_address", "adapter_type", "connection_id", "speed", "physical"},
               where);
  sim::NetworkAdapterInfo info;
  if (value.contains("guid")) info.guid = profile_guid(value["guid"], Where(where, "guid"));
  if (value.contains("mac_address"))
    info.mac_address = profile_text(value["mac_address"], Where(where, "mac_address"));
  if (value.contains("adapter_type"))
    info.adapter_type = profile_text(value["adapter_type"], Where(where, "adapter_type"));
  if (value.contains("connection_id"))
    info.connection_id = profile_text(value["connection_id"], Where(where, "connection_id"));
  if (value.contains("speed"))
    info.speed = profile_uint(value["speed"], Where(where, "speed"), UINT64_MAX);
  if (value.contains("physical")) {
    if (!value["physical"].is_boolean())
      throw std::runtime_error(Where(where, "physical").text() + " must be true or false");
    info.physical = value["physical"].get<bool>();
  }
  return info;
}

json save_network(const sim::NetworkAdapterInfo &info) {
  json out = json::object();
  if (info.guid) out["guid"] = sim::guid_text(*info.guid);
  if (!info.mac_address.empty()) out["mac_address"] = sim::utf16_to_utf8(info.mac_address);
  if (!info.adapter_type.empty()) out["adapter_type"] = sim::utf16_to_utf8(info.adapter_type);
  if (!info.connection_id.empty()) out["connection_id"] = sim::utf16_to_utf8(info.connection_id);
  if (info.speed) out["speed"] = info.speed;
  if (!info.physical) out["physical"] = false;
  return out;
}

Device parse_device(const json &entry, const Where &where) {
  check_fields(
      entry,
      {"instance_id", "class", "present", "properties", "interfaces", "refuse_removal", "network"},
      where);
  Device d;
  if (!entry.contains("instance_id"))
    throw std::runtime_error(where.text() + " needs \"instance_id\"");
  const Where at_id(where, "instance_id");
  d.instance_id = profile_text(entry["instance_id"], at_id);
  if (d.instance_id.empty() || d.instance_id.size() >= MAX_PATH)
    throw std::runtime_error(at_id.text() + " must be 1 to 259 characters");
  if (entry.contains("class") && !entry["class"].is_null())
    d.setup_class = profile_guid(entry["class"], Where(where, "class"));
  if (entry.contains("present")) {
    if (!entry["present"].is_boolean())
      throw std::runtime_error(Where(where, "present").text() + " must be true or false");
    d.present = entry["present"].get<bool>();
  }
  if (entry.contains("properties")) {
    const json &props = entry["properties"];
    const Where at_props(where, "properties");
    if (!props.is_object()) throw std::runtime_error(at_props.text() + " must be an object");
    for (auto it = props.begin(); it != props.end(); ++it) {
      if (it.key().starts_with("_")) continue;
      const Where at_key(at_props, it.key());
      d.set(parse_property(parse_key(it.key(), at_key), it.value(), at_key));
    }
  }
  if (entry.contains("interfaces")) {
    const json &list = entry["interfaces"];
    const Where at_list(where, "interfaces");
    if (!list.is_array()) throw std::runtime_error(at_list.text() + " must be an array");
    for (size_t i = 0; i < list.size(); ++i) {
      const Where at_one(at_list, i);
      check_fields(list[i], {"class", "path"}, at_one);
      if (!list[i].contains("class") || !list[i].contains("path"))
        throw std::runtime_error(at_one.text() + " needs \"class\" and \"path\"");
      const Where at_path(at_one, "path");
      sim::DeviceInterface intf{profile_guid(list[i]["class"], Where(at_one, "class")),
                                profile_text(list[i]["path"], at_path)};
      if (intf.path.empty()) throw std::runtime_error(at_path.text() + " must not be empty");
      d.interfaces.push_back(std::move(intf));
    }
  }
  if (entry.contains("refuse_removal"))
    d.refuse_removal =
        DWORD(profile_uint(entry["refuse_removal"], Where(where, "refuse_removal"), 0xFFFFFFFFu));
  if (entry.contains("network"))
    d.network = parse_network(entry["network"], Where(where, "network"));
  return d;
}

json save_device(const Device &d) {
  json out = {{"instance_id", sim::utf16_to_utf8(d.instance_id)}};
  out["class"] = d.setup_class ? json(sim::guid_text(*d.setup_class)) : json(nullptr);
  if (!d.present) out["present"] = false;
  json props = json::object();
  for (const DeviceProperty &p : d.properties)
    props[key_text(p.key)] = save_property(p);
  if (!props.empty()) out["properties"] = props;
  if (!d.interfaces.empty()) {
    json list = json::array();
    for (auto &intf : d.interfaces)
      list.push_back({{"class", sim::guid_text(intf.interface_class)},
                      {"path", sim::utf16_to_utf8(intf.path)}});
    out["interfaces"] = list;
  }
  if (d.refuse_removal) out["refuse_removal"] = d.refuse_removal;
  if (d.network) out["network"] = save_network(*d.network);
  return out;
}

void register_wmi_classes();

class DevicesSection : public sim::Section {
public:
  DevicesSection() { sim::register_section(this); }
  const char *key() const override { return "devices"; }

  void clear() override {
    register_wmi_classes();
    std::lock_guard<std::recursive_mutex> g(tree_state().lock);
    tree_state().tree.devices.clear();
    ++tree_state().generation;
    // A new machine: the old sets refer to nothing any more.
    for (auto &[handle, set] : tree_state().sets)
      if (sim::ledger().is_live(sim::Resource::DevInfoSet, handle))
        sim::ledger().release(sim::Resource::DevInfoSet, handle);
    tree_state().sets.clear();
  }

  void load(const json &value) override {
    sim::check_profile_fields(value, {"tree"}, "devices");
    std::vector<Device> devices;
    if (value.contains("tree")) {
      const json &tree = value["tree"];
      if (!tree.is_array()) throw std::runtime_error("\"tree\" must be an array");
      std::unordered_set<std::u16string> seen;
      seen.reserve(tree.size());
      for (size_t i = 0; i < tree.size(); ++i) {
        const Where root("devices.tree");
        Device d = parse_device(tree[i], Where(root, i));
        if (!seen.insert(folded(d.instance_id)).second)
          throw std::runtime_error("tree[" + std::to_string(i) +
                                   "]: two devices with instance ID \"" +
                                   sim::utf16_to_utf8(d.instance_id) + "\"");
        devices.push_back(std::move(d));
      }
    }
    std::lock_guard<std::recursive_mutex> g(tree_state().lock);
    tree_state().tree.devices = std::move(devices);
    ++tree_state().generation;
    number_devices();
  }

  json save() const override {
    std::lock_guard<std::recursive_mutex> g(tree_state().lock);
    json tree = json::array();
    for (const Device &d : tree_state().tree.devices)
      tree.push_back(save_device(d));
    return json{{"tree", tree}};
  }
};

DevicesSection g_devices_section;

// ---------------------------------------------------------------------------
// SetupAPI; the caller holds the lock.

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Runs a fault armed for the call: true (and the failure stored in
// `result`) when this use must fail.
bool faulted(const char *name, BOOL &result) {
  auto f = sim::fault(name);
  if (!f) return false;
  result = BOOL(f->result);
  return true;
}

InfoSet *find_set(HDEVINFO handle) {
  auto it = tree_state().sets.find(handle);
  return it == tree_state().sets.end() ? nullptr : &it->second;
}

bool has_interface_of(const Device &d, const GUID *interface_class) {
  for (const auto &intf : d.interfaces)
    if (!interface_class || intf.interface_class == *interface_class) return true;
  return false;
}

bool enumerator_matches(const Device &d, PCWSTR enumerator) {
  if (!enumerator || !*enumerator) return true;
  std::u16string_view prefix(enumerator);
  return d.instance_id.size() > prefix.size() && d.instance_id[prefix.size()] == u'\\' &&
         same_text_no_case(std::u16string_view(d.instance_id).substr(0, prefix.size()), prefix);
}

// The member that an SP_DEVINFO_DATA names (its Reserved field holds the
// member's position plus one), or null.
const InfoSet::Member *member_of(InfoSet &set, PSP_DEVINFO_DATA data) {
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) return nullptr;
  if (data->Reserved == 0 || data->Reserved > set.members.size()) return nullptr;
  const InfoSet::Member &member = set.members[data->Reserved - 1];
  return member.devinst == data->DevInst ? &member : nullptr;
}

void fill_devinfo(PSP_DEVINFO_DATA data, const Device &d, size_t position) {
  data->ClassGuid = d.setup_class.value_or(GUID{});
  data->DevInst = d.devinst;
  data->Reserved = position + 1;
}

// Reserved of an SP_DEVICE_INTERFACE_DATA: member position and interface
// position, each plus one, in one value.
constexpr int kInterfaceShift = 24;

ULONG_PTR interface_token(size_t member, size_t intf) {
  return ULONG_PTR((member + 1) << kInterfaceShift | (intf + 1));
}

// The device and interface an SP_DEVICE_INTERFACE_DATA names; DWORD error.
DWORD interface_of(InfoSet &set, PSP_DEVICE_INTERFACE_DATA data, size_t &member_pos,
                   const sim::DeviceInterface *&intf) {
  if (!data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return ERROR_INVALID_USER_BUFFER;
  size_t member = (data->Reserved >> kInterfaceShift);
  size_t position = data->Reserved & ((ULONG_PTR(1) << kInterfaceShift) - 1);
  if (member == 0 || member > set.members.size() || position == 0) return ERROR_INVALID_PARAMETER;
  Device *d = device_of(set.members[member - 1]);
  if (!d) return ERROR_NO_SUCH_DEVINST;
  if (position > d->interfaces.size()) return ERROR_INVALID_PARAMETER;
  member_pos = member - 1;
  intf = &d->interfaces[position - 1];
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// WMI

const char kCimv2[] = "ROOT\\CIMV2";

std::string utf8(const std::u16string &text) { return sim::utf16_to_utf8(text); }

json text_list(const std::vector<std::u16string> &list) {
  json out = json::array();
  for (auto &s : list)
    out.push_back(utf8(s));
  return out;
}

// The name Device Manager shows: the friendly name, else the description.
std::u16string shown_name(const Device &d) {
  std::u16string name = d.text(DEVPKEY_Device_FriendlyName);
  return name.empty() ? d.text(DEVPKEY_Device_DeviceDesc) : name;
}

json optional_text(const std::u16string &text) {
  return text.empty() ? json(nullptr) : json(utf8(text));
}

json pnp_entity(const Device &d, const std::string &server) {
  uint32_t problem = d.problem_code();
  std::u16string name = shown_name(d);
  auto hardware = d.property(DEVPKEY_Device_HardwareIds);
  auto compatible = d.property(DEVPKEY_Device_CompatibleIds);
  json e = {{"Caption", optional_text(name)},
            {"Name", optional_text(name)},
            {"Description", optional_text(d.text(DEVPKEY_Device_DeviceDesc))},
            {"DeviceID", utf8(d.instance_id)},
            {"PNPDeviceID", utf8(d.instance_id)},
            {"ClassGuid", d.setup_class ? json(sim::guid_text(*d.setup_class)) : json(nullptr)},
            {"PNPClass", optional_text(d.text(DEVPKEY_Device_Class))},
            {"ConfigManagerErrorCode", problem},
            {"ConfigManagerUserConfig", false},
            {"CreationClassName", "Win32_PnPEntity"},
            {"Manufacturer", optional_text(d.text(DEVPKEY_Device_Manufacturer))},
            {"Service", optional_text(d.text(DEVPKEY_Device_Service))},
            {"Status", problem == 0 ? "OK" : "Error"},
            {"Present", d.present},
            {"SystemName", server}};
  if (hardware && hardware->as_string_list())
    e["HardwareID"] = text_list(*hardware->as_string_list());
  if (compatible && compatible->as_string_list())
    e["CompatibleID"] = text_list(*compatible->as_string_list());
  return e;
}

// Every present device, one at a time (a tree may hold thousands).
void each_pnp_entity(const std::function<void(json &&)> &emit) {
  std::string server = sim::wmi::server_name();
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  for (const Device &d : tree_state().tree.devices)
    if (d.present) emit(pnp_entity(d, server));
}

std::vector<json> pnp_entities() {
  std::vector<json> out;
  each_pnp_entity([&](json &&e) { out.push_back(std::move(e)); });
  return out;
}

// Every present network-class device, numbered in tree order as Windows
// numbers its adapters.
std::vector<json> network_adapters() {
  std::string server = sim::wmi::server_name();
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  std::vector<json> out;
  uint32_t index = 0;
  for (const Device &d : tree_state().tree.devices) {
    if (!d.present || d.setup_class != kNetClass) continue;
    ++index;
    std::u16string desc = d.text(DEVPKEY_Device_DeviceDesc);
    sim::NetworkAdapterInfo net = d.network.value_or(sim::NetworkAdapterInfo{});
    char caption_index[16];
    std::snprintf(caption_index, sizeof(caption_index), "[%08u] ", index);
    json a = {{"DeviceID", std::to_string(index)},
              {"Index", index},
              {"Caption", caption_index + utf8(desc)},
              {"Description", optional_text(desc)},
              {"Name", optional_text(shown_name(d))},
              {"ProductName", optional_text(desc)},
              {"Manufacturer", optional_text(d.text(DEVPKEY_Device_Manufacturer))},
              {"ServiceName", optional_text(d.text(DEVPKEY_Device_Service))},
              {"PNPDeviceID", utf8(d.instance_id)},
              {"GUID", net.guid ? json(sim::guid_text(*net.guid)) : json(nullptr)},
              {"MACAddress", optional_text(net.mac_address)},
              {"AdapterType", optional_text(net.adapter_type)},
              {"NetConnectionID", optional_text(net.connection_id)},
              {"PhysicalAdapter", net.physical},
              {"Installed", true},
              {"NetEnabled", d.problem_code() == 0},
              {"ConfigManagerErrorCode", d.problem_code()},
              {"SystemName", server}};
    if (net.speed) a["Speed"] = net.speed;
    out.push_back(std::move(a));
  }
  return out;
}

// The version of the classes made from the tree: its changes and the
// computer name their SystemName carries.
std::string tree_version() {
  std::string server = sim::wmi::server_name();
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  return std::to_string(tree_state().generation) + "|" + server;
}

void register_wmi_classes() {
  sim::wmi::register_dynamic_class({kCimv2,
                                    "Win32_PnPEntity",
                                    {{"Caption", "string"},
                                     {"ClassGuid", "string"},
                                     {"CompatibleID", "string[]"},
                                     {"ConfigManagerErrorCode", "uint32"},
                                     {"ConfigManagerUserConfig", "boolean"},
                                     {"CreationClassName", "string"},
                                     {"Description", "string"},
                                     {"DeviceID", "string"},
                                     {"HardwareID", "string[]"},
                                     {"Manufacturer", "string"},
                                     {"Name", "string"},
                                     {"PNPClass", "string"},
                                     {"PNPDeviceID", "string"},
                                     {"Present", "boolean"},
                                     {"Service", "string"},
                                     {"Status", "string"},
                                     {"SystemName", "string"}},
                                    {"DeviceID"},
                                    pnp_entities,
                                    each_pnp_entity,
                                    tree_version});
  sim::wmi::register_dynamic_class({kCimv2,
                                    "Win32_NetworkAdapter",
                                    {{"AdapterType", "string"},
                                     {"Caption", "string"},
                                     {"ConfigManagerErrorCode", "uint32"},
                                     {"Description", "string"},
                                     {"DeviceID", "string"},
                                     {"GUID", "string"},
                                     {"Index", "uint32"},
                                     {"Installed", "boolean"},
                                     {"MACAddress", "string"},
                                     {"Manufacturer", "string"},
                                     {"Name", "string"},
                                     {"NetConnectionID", "string"},
                                     {"NetEnabled", "boolean"},
                                     {"PhysicalAdapter", "boolean"},
                                     {"PNPDeviceID", "string"},
                                     {"ProductName", "string"},
                                     {"ServiceName", "string"},
                                     {"Speed", "uint64"},
                                     {"SystemName", "string"}},
                                    {"DeviceID"},
                                    network_adapters,
                                    nullptr,
                                    tree_version});
}

} // namespace

namespace sim {

DeviceTree &devices() {
  ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  ++tree_state().generation;
  return tree_state().tree;
}

const DeviceTree &device_tree() {
  ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  return tree_state().tree;
}

uint64_t device_tree_changes() {
  ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  return tree_state().generation;
}

long open_device_info_sets() {
  ensure_loaded();
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  return long(tree_state().sets.size());
}

} // namespace sim

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID *ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags) {
  sim::ensure_loaded();
  if (sim::fault("SetupDiGetClassDevsW")) return INVALID_HANDLE_VALUE;
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  bool all = (Flags & DIGCF_ALLCLASSES) != 0;
  bool interfaces = (Flags & DIGCF_DEVICEINTERFACE) != 0;
  if (!all && !ClassGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  number_devices();
  InfoSet set;
  auto &devices = tree_state().tree.devices;
  for (size_t i = 0; i < devices.size(); ++i) {
    const Device &d = devices[i];
    if ((Flags & DIGCF_PRESENT) && !d.present) continue;
    if (!enumerator_matches(d, Enumerator)) continue;
    if (interfaces) {
      if (!has_interface_of(d, all ? nullptr : ClassGuid)) continue;
    } else if (!all && d.setup_class != *ClassGuid) {
      continue;
    }
    set.members.push_back({d.devinst, i});
  }
  auto handle = reinterpret_cast<HDEVINFO>(tree_state().next_set);
  tree_state().next_set += 0x10;
  tree_state().sets.emplace(handle, std::move(set));
  sim::ledger().acquire(sim::Resource::DevInfoSet, handle);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                  PSP_DEVINFO_DATA DeviceInfoData) {
  sim::ensure_loaded();
  BOOL result;
  if (faulted("SetupDiEnumDeviceInfo", result)) return result;
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  InfoSet *set = find_set(DeviceInfoSet);
  if (!set) return fail(ERROR_INVALID_HANDLE);
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
    return fail(ERROR_INVALID_USER_BUFFER);
  if (MemberIndex >= set->members.size()) return fail(ERROR_NO_MORE_ITEMS);
  const InfoSet::Member &member = set->members[MemberIndex];
  Device *d = device_of(member);
  if (d) {
    fill_devinfo(DeviceInfoData, *d, MemberIndex);
  } else {
    // Removed since the set was made: the member stays, its reads fail.
    DeviceInfoData->ClassGuid = GUID{};
    DeviceInfoData->DevInst = member.devinst;
    DeviceInfoData->Reserved = MemberIndex + 1;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID *InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  sim::ensure_loaded();
  BOOL result;
  if (faulted("SetupDiEnumDeviceInterfaces", result)) return result;
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  InfoSet *set = find_set(DeviceInfoSet);
  if (!set) return fail(ERROR_INVALID_HANDLE);
  if (!InterfaceClassGuid) return fail(ERROR_INVALID_PARAMETER);
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return fail(ERROR_INVALID_USER_BUFFER);
  size_t first = 0, last = set->members.size();
  if (DeviceInfoData) {
    const InfoSet::Member *member = member_of(*set, DeviceInfoData);
    if (!member) return fail(ERROR_INVALID_PARAMETER);
    first = size_t(member - set->members.data());
    last = first + 1;
  }
  DWORD seen = 0;
  for (size_t m = first; m < last; ++m) {
    Device *d = device_of(set->members[m]);
    if (!d) continue;
    for (size_t i = 0; i < d->interfaces.size(); ++i) {
      if (d->interfaces[i].interface_class != *InterfaceClassGuid) continue;
      if (seen++ != MemberIndex) continue;
      DeviceInterfaceData->InterfaceClassGuid = *InterfaceClassGuid;
      DeviceInterfaceData->Flags = d->present ? SPINT_ACTIVE : 0;
      DeviceInterfaceData->Reserved = interface_token(m, i);
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
  }
  return fail(ERROR_NO_MORE_ITEMS);
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData) {
  sim::ensure_loaded();
  BOOL result;
  if (faulted("SetupDiGetDeviceInterfaceDetailW", result)) return result;
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  InfoSet *set = find_set(DeviceInfoSet);
  if (!set) return fail(ERROR_INVALID_HANDLE);
  size_t member = 0;
  const sim::DeviceInterface *intf = nullptr;
  if (DWORD error = interface_of(*set, DeviceInterfaceData, member, intf)) return fail(error);
  if (DeviceInterfaceDetailData
          ? DeviceInterfaceDetailData->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)
          : DeviceInterfaceDetailDataSize != 0)
    return fail(ERROR_INVALID_USER_BUFFER);
  if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
    return fail(ERROR_INVALID_USER_BUFFER);
  size_t path_bytes = (intf->path.size() + 1) * sizeof(WCHAR);
  DWORD needed = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + path_bytes);
  if (RequiredSize) *RequiredSize = needed;
  if (!DeviceInterfaceDetailData || DeviceInterfaceDetailDataSize < needed)
    return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(DeviceInterfaceDetailData->DevicePath, intf->path.c_str(), path_bytes);
  if (DeviceInfoData) fill_devinfo(DeviceInfoData, *device_of(set->members[member]), member);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                      const DEVPROPKEY *PropertyKey, DEVPROPTYPE *PropertyType,
                                      PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                      PDWORD RequiredSize, DWORD Flags) {
  sim::ensure_loaded();
  BOOL result;
  if (faulted("SetupDiGetDevicePropertyW", result)) return result;
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  InfoSet *set = find_set(DeviceInfoSet);
  if (!set) return fail(ERROR_INVALID_HANDLE);
  if (Flags != 0) return fail(ERROR_INVALID_FLAGS);
  if (!PropertyKey || !PropertyType || (!PropertyBuffer && PropertyBufferSize != 0))
    return fail(ERROR_INVALID_USER_BUFFER);
  const InfoSet::Member *member = member_of(*set, DeviceInfoData);
  if (!member) return fail(ERROR_INVALID_PARAMETER);
  Device *d = device_of(*member);
  if (!d) return fail(ERROR_NO_SUCH_DEVINST);
  std::optional<DeviceProperty> p = d->property(*PropertyKey);
  if (!p) {
    *PropertyType = DEVPROP_TYPE_EMPTY;
    if (RequiredSize) *RequiredSize = 0;
    return fail(ERROR_NOT_FOUND);
  }
  *PropertyType = p->type;
  if (RequiredSize) *RequiredSize = DWORD(p->data.size());
  if (PropertyBufferSize < p->data.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
  if (!p->data.empty()) std::memcpy(PropertyBuffer, p->data.data(), p->data.size());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData) {
  sim::ensure_loaded();
  BOOL result;
  if (faulted("SetupDiRemoveDevice", result)) return result;
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  InfoSet *set = find_set(DeviceInfoSet);
  if (!set) return fail(ERROR_INVALID_HANDLE);
  const InfoSet::Member *member = member_of(*set, DeviceInfoData);
  if (!member) return fail(ERROR_INVALID_PARAMETER);
  Device *d = device_of(*member);
  if (!d) return fail(ERROR_NO_SUCH_DEVINST);
  if (d->refuse_removal) return fail(d->refuse_removal);
  auto &devices = tree_state().tree.devices;
  devices.erase(devices.begin() + (d - devices.data()));
  ++tree_state().generation;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  sim::ensure_loaded();
  BOOL result;
  if (faulted("SetupDiDestroyDeviceInfoList", result)) return result;
  std::lock_guard<std::recursive_mutex> g(tree_state().lock);
  auto it = tree_state().sets.find(DeviceInfoSet);
  if (it == tree_state().sets.end()) {
    // Not a set this platform has out: a misuse the ledger counts.
    sim::ledger().release(sim::Resource::DevInfoSet, DeviceInfoSet);
    return fail(ERROR_INVALID_HANDLE);
  }
  tree_state().sets.erase(it);
  sim::ledger().release(sim::Resource::DevInfoSet, DeviceInfoSet);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

} // extern "C"
