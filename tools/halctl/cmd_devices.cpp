// halctl devices [--class GUID|name] [--problems]: the device tree as the
// library's CDeviceInformention reads it; and the "network adapters" and
// "devices with driver problems" sections of `halctl info`.
#include "command.h"
#include "hal_list.h"

#include <hal/hal.h>
#include <sim/wifi.h>
#include <util/deviceinfo.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace halctl::devices {
namespace {

using WString = CDeviceInformention::WString;

// The setup classes `halctl devices` walks, by the name Windows gives them.
struct SetupClass {
  // Printed as the class of each device and matched against --class without regard to case. A GUID
  // from outside the table carries "(other)" here.
  const char *name;
  GUID guid;
};

// The order of the rows is the order in which the classes are walked and printed when no --class
// is given. The help text and the name lookup read the same table, so a new row reaches all three.
constexpr SetupClass kClasses[] = {
    {"Net", {0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"Display", {0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"MEDIA", {0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"AudioEndpoint",
     {0xc166523c, 0xfe0c, 0x4a94, {0xa5, 0x86, 0xf1, 0xa8, 0x0c, 0xfb, 0xbf, 0x3e}}},
    {"System", {0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"Computer", {0x4d36e966, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"Processor", {0x50127dc3, 0x0f36, 0x415e, {0xa6, 0xcc, 0x4c, 0xb3, 0xbe, 0x91, 0x0b, 0x65}}},
    {"Battery", {0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}}},
    {"Monitor", {0x4d36e96e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"DiskDrive", {0x4d36e967, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"SCSIAdapter", {0x4d36e97b, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"Volume", {0x71a27cdd, 0x812a, 0x11d0, {0xbe, 0xc7, 0x08, 0x00, 0x2b, 0xe2, 0x09, 0x2f}}},
    {"USB", {0x36fc9e60, 0xc465, 0x11cf, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}}},
    {"HIDClass", {0x745a17a0, 0x74d3, 0x11d0, {0xb6, 0xfe, 0x00, 0xa0, 0xc9, 0x0f, 0x57, 0xda}}},
    {"Keyboard", {0x4d36e96b, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"Mouse", {0x4d36e96f, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}}},
    {"Bluetooth", {0xe0cbf06c, 0xcd8b, 0x4647, {0xbb, 0x8a, 0x26, 0x3b, 0x43, 0xf0, 0xf9, 0x74}}},
    {"Camera", {0xca3e7ab9, 0xb4c3, 0x4ae6, {0x82, 0x51, 0x57, 0x9e, 0xf9, 0x33, 0x89, 0x0f}}},
    {"Biometric", {0x53d29ef7, 0x377c, 0x4d14, {0x86, 0x4b, 0xeb, 0x3a, 0x85, 0x76, 0x93, 0x59}}},
    {"SecurityDevices",
     {0xd94ee5d8, 0xd189, 0x4994, {0x83, 0xd2, 0xf6, 0x8d, 0x7d, 0x41, 0xb0, 0xe6}}},
    {"Firmware", {0xf2e7dd72, 0x6468, 0x4e36, {0xb6, 0xf1, 0x64, 0x88, 0xf4, 0x2c, 0x1b, 0x52}}},
    {"SoftwareDevice",
     {0x62f9c741, 0xb25a, 0x46ce, {0xb5, 0x4c, 0x9b, 0xcc, 0xce, 0x08, 0xb6, 0xf2}}},
    {"SoftwareComponent",
     {0x5c4c3332, 0x344d, 0x483c, {0x87, 0x39, 0x25, 0x9e, 0x93, 0x4c, 0x9c, 0xc8}}},
};

// True only when both texts end together: "net" matches "Net", but "ne" and "network" do not. The
// casts are needed because tolower is undefined for a negative char, which a byte above 127 can
// be.
bool SameNameNoCase(const std::string &a, const char *b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  // The loop also stops when one text runs out, so a mere prefix gets this far and is turned down
  // here.
  return i == a.size() && !b[i];
}

std::string Utf8(const WString &text) { return wide_text(text.data(), text.size()); }

// An empty string stands for a property that was not read, so it is shown as null and not as empty
// text.
json TextOrNull(const WString &text) { return text.empty() ? json(nullptr) : json(Utf8(text)); }

// Milliseconds since 1970 as the one date form, "yyyy-mm-dd" (UTC); null
// for 0 (no time).
json InstallDate(ULONGLONG milliseconds) {
  // Without this test a missing time would print as 1970-01-01.
  if (milliseconds == 0) return nullptr;
  // The division drops the part below a second: 1700000000000 becomes 1700000000, which prints as
  // 2023-11-14.
  std::time_t seconds = std::time_t(milliseconds / 1000);
  std::tm utc = {};
  // gmtime_r returns null when the year does not fit its result; such a time is shown as null too.
  if (!gmtime_r(&seconds, &utc)) return nullptr;
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &utc);
  return std::string(text);
}

// Works in three ways: with a class and an ID every property is looked up; with an ID alone only
// that ID is listed; with an empty ID nothing is filled in. The problem code also goes out through
// the reference, so that the caller can filter on it without searching the Facts.
Facts DeviceOf(CDeviceInformention &info, const SetupClass *cls, const WString &hardware_id,
               json &problem_code) {
  json description, manufacturer, driver_version, install_date;
  std::vector<json> ids;
  // The caller reuses one variable for all devices. Without this reset a device without a class
  // would show the code of the device before it.
  problem_code = nullptr;
  if (cls && !hardware_id.empty()) {
    auto text = [&](enmDEVICE_PROPERTY property) {
      return TextOrNull(info.GetDeviceStrInfoByHardwareID(hardware_id, cls->guid, property));
    };
    description = text(DEVICE_PROPERTY_DEVICE_DESC);
    // The ID that serves as the lookup key is not added by hand here; what gets printed is the
    // list the library returns for it.
    for (const WString &id : info.GetDeviceHardwareIDList(cls->guid, hardware_id))
      ids.push_back(Utf8(id));
    manufacturer = text(DEVICE_PROPERTY_MANUFACTURER);
    driver_version = text(DEVICE_PROPERTY_DRIVER_VERSION);
    // Stored as a number even when it is 0, which keeps "no problem" apart from the null of a
    // device that was not looked up.
    problem_code =
        info.GetDeviceULONGInfoByHardwareID(hardware_id, cls->guid, DEVICE_PROPERTY_PROBLEM_CODE);
    install_date = InstallDate(info.GetLastIntallTime(hardware_id, cls->guid));
  } else if (!hardware_id.empty()) {
    // Without a class the library cannot look the device up.
    ids.push_back(Utf8(hardware_id));
  }
  // The same keys are added whichever way was taken above. A json that was never assigned is null,
  // so every device has the same shape.
  Facts f;
  f.add("class", "class", cls ? json(cls->name) : json(nullptr))
      .add("class_guid", "class GUID", cls ? json(sim::guid_text(cls->guid)) : json(nullptr))
      .add("description", "description", description)
      .add_values("hardware_ids", "hardware IDs", ids)
      .add("manufacturer", "manufacturer", manufacturer)
      .add("driver_version", "driver version", driver_version)
      .add("problem_code", "problem code", problem_code)
      .add("install_date", "first installed", install_date);
  return f;
}

struct DevicesArgs {
  // Unset and empty differ: unset selects the whole table, while an empty text is looked up like
  // any other and rejected.
  std::optional<std::string> cls; // unset: every class
  bool problems = false;
};

// One object shared by the option parser, which writes it, and RunDevices, which reads it. Being a
// local static, it is built on the first call and so is ready even during static initialisation,
// and the references given to the parser stay valid.
DevicesArgs &args() {
  static DevicesArgs a;
  return a;
}

// The classes --class names: a GUID (any class) or one of the names above.
// Every class when none is named; null when the text is neither (an empty
// one included).
std::optional<std::vector<SetupClass>> ChosenClasses(const std::optional<std::string> &named) {
  if (!named) return std::vector<SetupClass>(std::begin(kClasses), std::end(kClasses));
  const std::string &text = *named;
  // Names are tried before GUIDs, and the result is a list of one so that RunDevices needs a
  // single loop for both cases.
  for (const SetupClass &cls : kClasses)
    if (SameNameNoCase(text, cls.name)) return std::vector<SetupClass>{cls};
  if (auto guid = sim::parse_guid(text)) {
    // A GUID from the table gets its name back, so giving the GUID of "Net" prints the same class
    // name as giving "net".
    for (const SetupClass &cls : kClasses)
      if (cls.guid == *guid) return std::vector<SetupClass>{cls};
    // The name points to a string literal, which outlives the returned copy; a pointer into a
    // local string would not.
    return std::vector<SetupClass>{{"(other)", *guid}};
  }
  return std::nullopt;
}

// Checks the class first, then gathers the devices of each class, and last those without a class.
// That last group is added only when no --class was given, and --problems does not filter it.
int RunDevices(const Options &) {
  std::optional<std::vector<SetupClass>> classes = ChosenClasses(args().cls);
  if (!classes)
    return usage_error("devices: --class takes a class GUID or one of the names halctl "
                       "devices --help lists, not \"" +
                       *args().cls + "\"");
  CDeviceInformention info;
  std::vector<Facts> devices;
  json problem;
  for (const SetupClass &cls : *classes) {
    for (const WString &id : info.GetDeviceHardwareID(cls.guid)) {
      Facts device = DeviceOf(info, &cls, id, problem);
      // Relies on DeviceOf having just set problem for this device. With --problems, a code of 28
      // keeps the device, while 0 or null skips it.
      if (args().problems && !(problem.is_number() && problem != 0)) continue;
      devices.push_back(std::move(device));
    }
  }
  // Devices without a class have no driver, which is itself a problem.
  if (!args().cls)
    for (const WString &id : info.GetUnknownDeviceHardID())
      devices.push_back(DeviceOf(info, nullptr, id, problem));
  return report(Facts().add("devices", "devices", devices));
}

// The separator goes before every name but the first, giving "Net, Display, MEDIA" and so on with
// no trailing comma.
std::string ClassNames() {
  std::string names;
  for (const SetupClass &cls : kClasses)
    names += (names.empty() ? "" : ", ") + std::string(cls.name);
  return names;
}

Registration reg(Command{
    "devices",
    [](CLI::App &app) {
      CLI::App *sub = app.add_subcommand(
          "devices", "list the present devices as the library's device information reads them");
      // The option writes straight into the optional, which stays unset when --class is absent.
      sub->add_option("--class", args().cls,
                      "only this setup class: a GUID or a name (" + ClassNames() + ")");
      sub->add_flag("--problems", args().problems,
                    "only devices whose driver reports a problem code");
      return sub;
    },
    RunDevices});

// ---------------------------------------------------------------------------
// halctl info

template <typename Entry>
json EntryText(const Entry *entry, INT (*query)(PVOID, ULONG, PVOID, ULONG, PULONG),
               ULONG info_class) {
  char buffer[1024];
  ULONG returned = 0;
  // A length equal to the buffer size or above counts as no value, so at most 1023 bytes are
  // accepted and the view below cannot run past the buffer. The const_cast is there because the
  // query functions take a plain PVOID.
  if (!query(const_cast<Entry *>(entry), info_class, buffer, sizeof(buffer), &returned) ||
      returned >= sizeof(buffer))
    return nullptr;
  // The text is bounded by the returned length, not by a terminator.
  return machine_text(std::string_view(buffer, returned));
}

// Null means that the query failed; a value of 0 that was read stays a number, so the two can be
// told apart.
template <typename Entry>
json EntryNumber(const Entry *entry, INT (*query)(PVOID, ULONG, PVOID, ULONG, PULONG),
                 ULONG info_class) {
  DWORD value = 0;
  ULONG returned = 0;
  if (!query(const_cast<Entry *>(entry), info_class, &value, sizeof(value), &returned))
    return nullptr;
  return value;
}

// If the library gives no list, the section still appears, with an empty array in place of an
// error.
Facts CollectAdapters() {
  std::vector<Facts> adapters;
  // The lambda fixes the device kind, leaving InitList only the pointer to fill.
  auto list = InitList<NETADAPTER_LIST>([](PVOID *c) { return HalInit(HAL_DEVICE_NETADAPTER, c); });
  if (list) {
    auto query = NetAdapterQueryInformation;
    for (ULONG i = 0; i < list->Count; ++i) {
      // Points into the list's own memory, so it may be used only while list is alive. The Facts
      // keep json values, not this pointer.
      const NETADAPTER_INFO_ENTRY *e = &list->Entries[i];
      Facts f;
      f.add("description", "description", EntryText(e, query, NETADAPTER_DESCRIPTION))
          .add("name", "name", EntryText(e, query, NETADAPTER_NAME))
          .add("manufacturer", "manufacturer", EntryText(e, query, NETADAPTER_MANUFACTURER))
          .add("mac_address", "MAC address", EntryText(e, query, NETADAPTER_MAC_ADDRESS))
          .add("adapter_type", "adapter type", EntryText(e, query, NETADAPTER_ADAPTER_TYPE))
          .add("guid", "GUID", EntryText(e, query, NETADAPTER_GUID))
          .add("driver_version", "driver version", EntryText(e, query, NETADAPTER_DRIVER_VERSION))
          .add("problem_code", "problem code", EntryNumber(e, query, NETADAPTER_PROBLEM_CODE));
      adapters.push_back(std::move(f));
    }
  }
  return Facts().add("adapters", "adapters", adapters);
}

// Has no filter of its own: every entry of the library's driver list is printed, whatever its
// error code. This is a different source from the one behind `devices --problems`, which tests the
// codes itself.
Facts CollectProblemDevices() {
  std::vector<Facts> devices;
  auto list =
      InitList<DEVICE_DRIVER_LIST>([](PVOID *c) { return HalInit(HAL_DEVICE_DEVICEDRIVER, c); });
  if (list) {
    auto query = DeviceDriverQueryInformation;
    for (ULONG i = 0; i < list->Count; ++i) {
      const DEVICE_DRIVER_INFO_ENTRY *e = &list->Entries[i];
      Facts f;
      f.add("caption", "caption", EntryText(e, query, DEVICEDRIVER_CAPTION))
          .add("device_id", "device ID", EntryText(e, query, DEVICEDRIVER_DEVICE_ID))
          .add("class_guid", "class GUID", EntryText(e, query, DEVICEDRIVER_CLASS_GUID))
          .add("error_code", "error code", EntryNumber(e, query, DEVICEDRIVER_ERROR_CODE))
          .add("manufacturer", "manufacturer", EntryText(e, query, DEVICEDRIVER_MANUFACTURER))
          .add("service", "service", EntryText(e, query, DEVICEDRIVER_SERVICE))
          .add("status", "status", EntryText(e, query, DEVICEDRIVER_STATUS));
      devices.push_back(std::move(f));
    }
  }
  return Facts().add("devices", "devices", devices);
}

InfoRegistration adapters_info(InfoSection{"network_adapters", "network adapters", 50,
                                           CollectAdapters});
InfoRegistration problems_info(InfoSection{"problem_devices", "devices with driver problems", 90,
                                           CollectProblemDevices});

} // namespace
} // namespace halctl::devices
