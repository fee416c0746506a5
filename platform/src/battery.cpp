// The battery: the "battery" section of the machine profile, the battery
// class driver behind the battery's device interface (a device kind of
// deviceio.cpp), CallNtPowerInformation(SystemBatteryState) and the ROOT\WMI
// battery classes, all answered from the one battery state.
//
// Battery requests (each needs read access to the handle):
//   IOCTL_BATTERY_QUERY_TAG          input the u32 wait time (exactly 4 bytes),
//                                    output the u32 tag; an empty slot fails
//                                    with ERROR_FILE_NOT_FOUND at once
//   IOCTL_BATTERY_QUERY_INFORMATION  input BATTERY_QUERY_INFORMATION; a tag
//                                    that is not the battery's current one
//                                    fails with ERROR_FILE_NOT_FOUND.
//                                    BatteryInformation: the 36-byte record.
//                                    BatteryDeviceName, BatteryManufactureName:
//                                    the UTF-16 text with its NUL, or without
//                                    it when only the text fits; a name the
//                                    driver does not supply fails with
//                                    ERROR_INVALID_FUNCTION. Other known levels
//                                    ERROR_INVALID_FUNCTION, unknown ones
//                                    ERROR_INVALID_PARAMETER
//   IOCTL_BATTERY_QUERY_STATUS       input BATTERY_WAIT_STATUS (20 bytes), its
//                                    tag checked as above; output the 16-byte
//                                    BATTERY_STATUS
// An output too small for the record fails with ERROR_INSUFFICIENT_BUFFER, an
// input of the wrong size with ERROR_INVALID_PARAMETER.
#include <sim/battery.h>
#include <sim/deviceio.h>
#include <sim/devices.h>
#include <sim/faults.h>
#include <sim/machine.h>
#include <sim/power.h>
#include <sim/text.h>
#include <sim/wmi.h>

#include <batclass.h>
#include <powrprof.h>
#include <windows.h>

#include <cctype>
#include <cstddef>
#include <cstring>

namespace sim {
namespace {

using deviceio::Answer;
using deviceio::Request;

constexpr NTSTATUS kStatusSuccess = 0;
constexpr NTSTATUS kStatusInvalidParameter = NTSTATUS(0xC000000D);
constexpr NTSTATUS kStatusBufferTooSmall = NTSTATUS(0xC0000023);

// {72631E54-78A4-11D0-BCF7-00AA00B7B32A}
constexpr GUID kBatteryInterface = {
    0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};

// The one copy of the battery state. clear() and load() replace it whole; the device requests and
// CallNtPowerInformation reach it through battery(), which loads the profile first, while the WMI
// rows and save() read it directly.
BatteryState g_battery;

// kBatteryUnknown marks a capacity or voltage nobody gave. Measure() accepts numbers only up to
// one below it, so a given value can't be mistaken for the marker.
bool Known(uint32_t value) { return value != kBatteryUnknown; }
bool KnownRate(int32_t rate) { return rate != kBatteryUnknownRate; }

// The AC line belongs to the power state, not to the battery, so a battery's status follows
// whatever power() reports at the moment of the call.
bool OnAc() { return power().ac_line_status == AC_LINE_ONLINE; }

// Ignores case for ASCII letters only; other characters must match exactly. The test against 0x80
// also keeps the argument of std::tolower within the range it is defined for.
bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] < 0x80 ? char16_t(std::tolower(int(a[i]))) : a[i];
    char16_t y = b[i] < 0x80 ? char16_t(std::tolower(int(b[i]))) : b[i];
    if (x != y) return false;
  }
  return true;
}

// Charging and discharging come from the sign of the rate alone; a rate of zero or unknown sets
// neither. On AC with a rate of -1500 the result is BATTERY_POWER_ON_LINE | BATTERY_DISCHARGING.
// The KnownRate tests keep the unknown marker from being read as a real flow.
uint32_t PowerStateBits(const BatteryState &b) {
  uint32_t bits = OnAc() ? BATTERY_POWER_ON_LINE : 0;
  if (KnownRate(b.rate) && b.rate < 0) bits |= BATTERY_DISCHARGING;
  if (KnownRate(b.rate) && b.rate > 0) bits |= BATTERY_CHARGING;
  return bits;
}

// ---- the battery class driver ---------------------------------------------

// The battery that a device-interface name opens: the battery's own device,
// present in the tree, with a battery interface of that path.
bool OpensBattery(std::u16string_view name) {
  const BatteryState &b = battery();
  if (!b.present || b.device.empty()) return false;
  for (const Device &d : device_tree().devices) {
    if (!d.present || !SameText(d.instance_id, b.device)) continue;
    for (const DeviceInterface &i : d.interfaces) {
      if (i.interface_class != kBatteryInterface || i.path.size() < 4) continue;
      if (SameText(std::u16string_view(i.path).substr(4), name)) return true;
    }
  }
  return false;
}

Answer QueryTag(const BatteryState &b, const Request &r) {
  if (r.in_size != sizeof(ULONG)) return {ERROR_INVALID_PARAMETER};
  if (r.out_size < sizeof(ULONG)) return {ERROR_INSUFFICIENT_BUFFER};
  if (b.tag == BATTERY_TAG_INVALID) return {ERROR_FILE_NOT_FOUND};
  return deviceio::record_answer(r, ULONG(b.tag));
}

BATTERY_INFORMATION Information(const BatteryState &b) {
  // Zeroed first because Reply() copies the whole record to the caller, including the reserved
  // bytes that nothing below sets.
  BATTERY_INFORMATION info{};
  info.Capabilities = b.capabilities;
  info.Technology = b.technology;
  // Four bytes with no terminating NUL; the length is that of the Windows field, so the array in
  // BatteryState must be at least as long.
  std::memcpy(info.Chemistry, b.chemistry.data(), sizeof(info.Chemistry));
  info.DesignedCapacity = b.designed_capacity;
  info.FullChargedCapacity = b.full_charged_capacity;
  info.DefaultAlert1 = b.default_alert1;
  info.DefaultAlert2 = b.default_alert2;
  info.CriticalBias = b.critical_bias;
  info.CycleCount = b.cycle_count;
  return info;
}

// For the name "BAT0" the text is 8 bytes: an output of 7 fails, 8 or 9 receives the 8 bytes
// without a NUL, and 10 or more receives 10 bytes. The returned count tells the caller whether the
// NUL was written. An empty optional means no name is supplied, which differs from an empty
// string.
Answer Name(const std::optional<std::u16string> &name, const Request &r) {
  if (!name) return {ERROR_INVALID_FUNCTION};
  size_t text = name->size() * sizeof(char16_t);
  if (r.out_size < text) return {ERROR_INSUFFICIENT_BUFFER};
  std::memcpy(r.out, name->data(), text);
  if (r.out_size < text + sizeof(char16_t)) return {0, DWORD(text)};
  std::memset(static_cast<uint8_t *>(r.out) + text, 0, sizeof(char16_t));
  return {0, DWORD(text + sizeof(char16_t))};
}

Answer QueryInformation(const BatteryState &b, const Request &r) {
  if (r.in_size != sizeof(BATTERY_QUERY_INFORMATION)) return {ERROR_INVALID_PARAMETER};
  // The level is whatever 32-bit number the caller put there, not
  // necessarily one of the enumeration's values: it is read as a number.
  ULONG tag = 0, level = 0;
  const auto *in = static_cast<const uint8_t *>(r.in);
  std::memcpy(&tag, in + offsetof(BATTERY_QUERY_INFORMATION, BatteryTag), sizeof(tag));
  std::memcpy(&level, in + offsetof(BATTERY_QUERY_INFORMATION, InformationLevel), sizeof(level));
  if (b.tag == BATTERY_TAG_INVALID || tag != b.tag) return {ERROR_FILE_NOT_FOUND};
  switch (level) {
  case BatteryInformation: return deviceio::record_answer(r, Information(b));
  case BatteryDeviceName: return Name(b.device_name, r);
  case BatteryManufactureName: return Name(b.manufacturer, r);
  case BatteryGranularityInformation:
  case BatteryTemperature:
  case BatteryEstimatedTime:
  case BatteryManufactureDate:
  case BatteryUniqueID:
  case BatterySerialNumber: return {ERROR_INVALID_FUNCTION};
  default: return {ERROR_INVALID_PARAMETER};
  }
}

Answer QueryStatus(const BatteryState &b, const Request &r) {
  if (r.in_size != sizeof(BATTERY_WAIT_STATUS)) return {ERROR_INVALID_PARAMETER};
  BATTERY_WAIT_STATUS w;
  std::memcpy(&w, r.in, sizeof(w));
  if (b.tag == BATTERY_TAG_INVALID || w.BatteryTag != b.tag) return {ERROR_FILE_NOT_FOUND};
  BATTERY_STATUS status{PowerStateBits(b), b.remaining_capacity, b.voltage, b.rate};
  return deviceio::record_answer(r, status);
}

// The first function decides whether a name opens the battery, the second answers requests on the
// open handle. With a single battery the handle's number carries no information: opening yields 1
// and the request function ignores it.
const deviceio::DeviceKind kBatteryKind = {"battery",
                                           [](std::u16string_view name) -> std::optional<uint64_t> {
                                             if (!OpensBattery(name)) return std::nullopt;
                                             return 1;
                                           },
                                           [](uint64_t, const Request &r) -> Answer {
                                             // Fetched anew for each request instead of being kept
                                             // from the open, so a handle sees a profile loaded
                                             // after it was opened.
                                             const BatteryState &b = battery();
                                             // The battery was taken out while the handle was open.
                                             if (!b.present) return {ERROR_FILE_NOT_FOUND};
                                             switch (r.code) {
                                             case IOCTL_BATTERY_QUERY_TAG: return QueryTag(b, r);
                                             case IOCTL_BATTERY_QUERY_INFORMATION:
                                               return QueryInformation(b, r);
                                             case IOCTL_BATTERY_QUERY_STATUS:
                                               return QueryStatus(b, r);
                                             default: return {ERROR_INVALID_FUNCTION};
                                             }
                                           },
                                           nullptr, nullptr};

// Registers the kind while the program's static objects are initialized; the bool exists only to
// make that call happen. Objects in one file are initialized from top to bottom, so kBatteryKind
// has to stay above this line.
[[maybe_unused]] const bool g_kind_registered =
    (deviceio::register_device_kind(kBatteryKind), true);

// ---- ROOT\WMI ----------------------------------------------------------------

bool InWmi() { return g_battery.present && g_battery.wmi; }

// The columns shared by the three classes; the keys must match kCommon. When the profile names no
// device, a default id stands in, giving the instance name ACPI\PNP0C0A\0_0. The \\0 in the
// literal is a backslash and the digit zero, not a NUL.
json WmiCommon(const BatteryState &b) {
  std::u16string device = b.device.empty() ? u"ACPI\\PNP0C0A\\0" : b.device;
  return {{"InstanceName", utf16_to_utf8(device) + "_0"}, {"Active", true}, {"Tag", b.tag}};
}

std::vector<json> StaticData() {
  // No rows means the class exists but has no instances.
  if (!InWmi()) return {};
  const BatteryState &b = g_battery;
  json row = WmiCommon(b);
  uint32_t chemistry = 0;
  // WMI shows the four characters as one number in memory order. On little-endian Windows "LION"
  // (4C 49 4F 4E) becomes 0x4E4F494C.
  std::memcpy(&chemistry, b.chemistry.data(), sizeof(chemistry));
  row["Chemistry"] = chemistry;
  row["Capabilities"] = b.capabilities;
  row["Technology"] = b.technology;
  row["DesignedCapacity"] = b.designed_capacity;
  row["DefaultAlert1"] = b.default_alert1;
  row["DefaultAlert2"] = b.default_alert2;
  row["CriticalBias"] = b.critical_bias;
  // A name that is not supplied is left out of the row, matching the device request, which refuses
  // it.
  if (b.device_name) row["DeviceName"] = utf16_to_utf8(*b.device_name);
  if (b.manufacturer) row["ManufactureName"] = utf16_to_utf8(*b.manufacturer);
  return {row};
}

std::vector<json> Status() {
  if (!InWmi()) return {};
  const BatteryState &b = g_battery;
  // The same bits the device request returns, so the WMI flags and BATTERY_STATUS can't disagree
  // about the same state.
  uint32_t bits = PowerStateBits(b);
  json row = WmiCommon(b);
  row["PowerOnline"] = (bits & BATTERY_POWER_ON_LINE) != 0;
  row["Charging"] = (bits & BATTERY_CHARGING) != 0;
  row["Discharging"] = (bits & BATTERY_DISCHARGING) != 0;
  row["Critical"] = false;
  row["Voltage"] = b.voltage;
  row["RemainingCapacity"] = b.remaining_capacity;
  // Rate keeps its sign, and the unknown marker if there is one; the two columns after it hold the
  // magnitude for one direction and 0 for the other. An unknown rate gives 0 in both.
  row["Rate"] = b.rate;
  row["ChargeRate"] = KnownRate(b.rate) && b.rate > 0 ? uint32_t(b.rate) : 0u;
  // Negating in unsigned arithmetic avoids signed overflow: -1500 converts to 4294965796, and 0
  // minus that wraps round to 1500.
  row["DischargeRate"] = KnownRate(b.rate) && b.rate < 0 ? 0u - uint32_t(b.rate) : 0u;
  return {row};
}

std::vector<json> FullChargedCapacity() {
  if (!InWmi()) return {};
  json row = WmiCommon(g_battery);
  row["FullChargedCapacity"] = g_battery.full_charged_capacity;
  return {row};
}

const std::vector<wmi::Param> kCommon = {
    {"InstanceName", "string"}, {"Active", "boolean"}, {"Tag", "uint32"}};

// Builds a new list with the common columns first, leaving kCommon unchanged for the next class.
std::vector<wmi::Param> With(std::vector<wmi::Param> more) {
  std::vector<wmi::Param> all = kCommon;
  all.insert(all.end(), more.begin(), more.end());
  return all;
}

void RegisterWmiClasses() {
  wmi::register_dynamic_class({wmi::kWmiNamespace,
                               "BatteryStaticData",
                               With({{"ManufactureName", "string"},
                                     {"DeviceName", "string"},
                                     {"Chemistry", "uint32"},
                                     {"Capabilities", "uint32"},
                                     {"Technology", "uint8"},
                                     {"DesignedCapacity", "uint32"},
                                     {"DefaultAlert1", "uint32"},
                                     {"DefaultAlert2", "uint32"},
                                     {"CriticalBias", "uint32"}}),
                               {"InstanceName"},
                               StaticData});
  wmi::register_dynamic_class({wmi::kWmiNamespace,
                               "BatteryStatus",
                               With({{"PowerOnline", "boolean"},
                                     {"Charging", "boolean"},
                                     {"Discharging", "boolean"},
                                     {"Critical", "boolean"},
                                     {"Voltage", "uint32"},
                                     {"RemainingCapacity", "uint32"},
                                     {"Rate", "sint32"},
                                     {"ChargeRate", "uint32"},
                                     {"DischargeRate", "uint32"}}),
                               {"InstanceName"},
                               Status});
  wmi::register_dynamic_class({wmi::kWmiNamespace,
                               "BatteryFullChargedCapacity",
                               With({{"FullChargedCapacity", "uint32"}}),
                               {"InstanceName"},
                               FullChargedCapacity});
}

// ---- profile section ------------------------------------------------------------

// A capacity or voltage: a number, or null for unknown.
uint32_t Measure(const ProfileObject &p, const char *field) {
  if (!p.has(field) || p.at(field).is_null()) return kBatteryUnknown;
  // The upper bound stops one short of the marker, so a number in the profile can't silently turn
  // into "unknown".
  return profile_integer<uint32_t>(p.at(field), p.path(field), 0, kBatteryUnknown - 1);
}
// The reverse of Measure(): the marker goes out as null, which loads back as the marker.
json MeasureJson(uint32_t v) { return Known(v) ? json(v) : json(nullptr); }

// A missing field and a null both mean that no name is supplied; an empty string still counts as a
// name, of length zero.
std::optional<std::u16string> OptionalText(const ProfileObject &p, const char *field) {
  if (!p.has(field) || p.at(field).is_null()) return std::nullopt;
  return utf8_to_utf16(profile_string(p.at(field), p.path(field)));
}
json TextJson(const std::optional<std::u16string> &t) {
  return t ? json(utf16_to_utf8(*t)) : json(nullptr);
}

// Only a missing field yields the default; unlike the measures, a null gets no special treatment
// here.
std::array<uint8_t, 4> Chemistry(const ProfileObject &p) {
  std::array<uint8_t, 4> out{'L', 'I', 'O', 'N'};
  if (!p.has("chemistry")) return out;
  std::string text = profile_string(p.at("chemistry"), p.path("chemistry"));
  // The size counts UTF-8 bytes, not characters: "LIé" has four bytes and passes this test, then
  // fails the ASCII test in the loop.
  if (text.size() != 4)
    throw ProfileError(p.path("chemistry"), "must be four ASCII characters (\"LION\")");
  for (size_t i = 0; i < 4; ++i) {
    // The cast is needed because char may be signed; a byte such as 0xC3 would then be negative
    // and pass as ASCII.
    if (uint8_t(text[i]) > 0x7F)
      throw ProfileError(p.path("chemistry"), "must be four ASCII characters (\"LION\")");
    out[i] = uint8_t(text[i]);
  }
  return out;
}

// Holds no data of its own: its methods act on g_battery. load() and save() must treat the same
// set of fields, or a saved profile won't load back to the same state.
class BatterySection : public Section {
public:
  const char *key() const override { return "battery"; }
  // Leaves the same state as loading a null section: BatteryState's defaults.
  void clear() override {
    g_battery = BatteryState{};
    RegisterWmiClasses();
  }

  void load(const json &v) override {
    // Everything is read into a local, so a ProfileError thrown halfway leaves the previous
    // battery in place.
    BatteryState b;
    if (!v.is_null()) {
      ProfileObject p(v, key(),
                      {"device", "tag", "device_name", "manufacturer", "chemistry", "technology",
                       "capabilities", "designed_capacity", "full_charged_capacity",
                       "remaining_capacity", "voltage", "rate", "default_alert1", "default_alert2",
                       "critical_bias", "cycle_count", "wmi"});
      // Presence has no field of its own: a section that isn't null means a battery is there, and
      // save() writes null when it is not.
      b.present = true;
      if (p.has("device") && !p.at("device").is_null())
        b.device = utf8_to_utf16(profile_string(p.at("device"), p.path("device")));
      // With a tag of BATTERY_TAG_INVALID the device still opens, but its well-formed requests
      // fail with ERROR_FILE_NOT_FOUND.
      b.tag = p.integer<uint32_t>("tag", b.tag);
      b.device_name = OptionalText(p, "device_name");
      b.manufacturer = OptionalText(p, "manufacturer");
      b.chemistry = Chemistry(p);
      b.technology = p.integer<uint8_t>("technology", b.technology, 0, 1);
      b.capabilities = p.integer<uint32_t>("capabilities", b.capabilities);
      b.designed_capacity = Measure(p, "designed_capacity");
      b.full_charged_capacity = Measure(p, "full_charged_capacity");
      b.remaining_capacity = Measure(p, "remaining_capacity");
      b.voltage = Measure(p, "voltage");
      // A missing or null rate keeps BatteryState's default. The range starts one above the
      // unknown marker and includes negative numbers, which mean discharging.
      if (p.has("rate") && !p.at("rate").is_null())
        b.rate = profile_integer<int32_t>(p.at("rate"), p.path("rate"), kBatteryUnknownRate + 1,
                                          INT32_MAX);
      b.default_alert1 = p.integer<uint32_t>("default_alert1", 0);
      b.default_alert2 = p.integer<uint32_t>("default_alert2", 0);
      b.critical_bias = p.integer<uint32_t>("critical_bias", 0);
      b.cycle_count = p.integer<uint32_t>("cycle_count", 0);
      b.wmi = p.boolean("wmi", true);
    }
    // Assigned in place, so references handed out by battery() remain valid and show the new
    // contents.
    g_battery = std::move(b);
    RegisterWmiClasses();
  }

  json save() const override {
    const BatteryState &b = g_battery;
    if (!b.present) return nullptr;
    // An empty device id is written as null, which load() skips, leaving the id empty again.
    return {{"device", b.device.empty() ? json(nullptr) : json(utf16_to_utf8(b.device))},
            {"tag", b.tag},
            {"device_name", TextJson(b.device_name)},
            {"manufacturer", TextJson(b.manufacturer)},
            {"chemistry", std::string(b.chemistry.begin(), b.chemistry.end())},
            {"technology", b.technology},
            {"capabilities", b.capabilities},
            {"designed_capacity", MeasureJson(b.designed_capacity)},
            {"full_charged_capacity", MeasureJson(b.full_charged_capacity)},
            {"remaining_capacity", MeasureJson(b.remaining_capacity)},
            {"voltage", MeasureJson(b.voltage)},
            {"rate", KnownRate(b.rate) ? json(b.rate) : json(nullptr)},
            {"default_alert1", b.default_alert1},
            {"default_alert2", b.default_alert2},
            {"critical_bias", b.critical_bias},
            {"cycle_count", b.cycle_count},
            {"wmi", b.wmi}};
  }
};

BatterySection g_battery_section;
[[maybe_unused]] const bool g_battery_registered = (register_section(&g_battery_section), true);

// The system's batteries together, as the power manager sums them up.
SYSTEM_BATTERY_STATE SystemBatteryStateNow() {
  const BatteryState &b = battery();
  SYSTEM_BATTERY_STATE s{};
  s.AcOnLine = OnAc() ? 1 : 0;
  // The AC line and the remaining time come from power() and are set before the presence test, so
  // they are reported even without a battery; all other fields then stay zero.
  s.EstimatedTime = power().battery_life_time;
  if (!b.present) return s;
  uint32_t bits = PowerStateBits(b);
  s.BatteryPresent = 1;
  s.Charging = (bits & BATTERY_CHARGING) ? 1 : 0;
  s.Discharging = (bits & BATTERY_DISCHARGING) ? 1 : 0;
  s.MaxCapacity = b.full_charged_capacity;
  s.RemainingCapacity = b.remaining_capacity;
  // The field is unsigned, so a negative rate travels as its two's-complement bits: -1500 becomes
  // 0xFFFFFA24, and a caller gets the sign back by reading it as a LONG.
  s.Rate = DWORD(uint32_t(b.rate));
  s.DefaultAlert1 = b.default_alert1;
  s.DefaultAlert2 = b.default_alert2;
  return s;
}

} // namespace

// ensure_loaded() comes first so that a caller's first access already sees the profile. The
// reference is to the shared state itself, so writing through it changes what every later query
// answers.
BatteryState &battery() {
  ensure_loaded();
  return g_battery;
}

} // namespace sim

// A configured fault wins over all argument checks. The input buffer is ignored, and
// SystemBatteryState is the one level answered.
extern "C" NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID,
                                                  ULONG, PVOID OutputBuffer,
                                                  ULONG OutputBufferLength) {
  if (auto f = sim::fault("CallNtPowerInformation")) return NTSTATUS(f->result);
  // Any number may come in as the level; it is compared as one.
  int level = 0;
  static_assert(sizeof(level) == sizeof(InformationLevel));
  std::memcpy(&level, &InformationLevel, sizeof(level));
  if (level != SystemBatteryState) return sim::kStatusInvalidParameter;
  // The length is tested before the pointer: a null buffer of length 0 gives the too-small status,
  // while a null buffer with a sufficient length gives the invalid-parameter status.
  if (OutputBufferLength < sizeof(SYSTEM_BATTERY_STATE)) return sim::kStatusBufferTooSmall;
  if (!OutputBuffer) return sim::kStatusInvalidParameter;
  SYSTEM_BATTERY_STATE s = sim::SystemBatteryStateNow();
  std::memcpy(OutputBuffer, &s, sizeof(s));
  return sim::kStatusSuccess;
}
