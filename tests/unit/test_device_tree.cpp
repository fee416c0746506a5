// The stand-in device tree: the "devices" section of the machine profile,
// SetupAPI's device information sets, device interfaces and properties over
// it, and the WMI classes answered from the same devices.
#include "fixture.h"

#include <sim/devices.h>
#include <sim/text.h>
#include <sim/wifi.h>
#include <sim/wmi.h>

#include <windows.h>
#include <cfgmgr32.h>
#include <devpkey.h>
#include <setupapi.h>

#include <cstring>
#include <string>
#include <vector>

using sim::json;

namespace {

constexpr GUID kNetClass = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kBatteryInterface = {
    0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};
constexpr GUID kDisplayClass = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// A device information set, destroyed at the end of the scope.
class Set {
public:
  explicit Set(const GUID *cls, DWORD flags, PCWSTR enumerator = nullptr)
      : h_(SetupDiGetClassDevsW(cls, enumerator, nullptr, flags)) {}
  ~Set() {
    if (h_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(h_);
  }
  Set(const Set &) = delete;
  Set &operator=(const Set &) = delete;
  HDEVINFO get() const { return h_; }

  bool Enum(DWORD index, SP_DEVINFO_DATA &data) const {
    data = {};
    data.cbSize = sizeof(data);
    return SetupDiEnumDeviceInfo(h_, index, &data);
  }
  DWORD Count() const {
    SP_DEVINFO_DATA data;
    DWORD n = 0;
    while (Enum(n, data))
      ++n;
    EXPECT_EQ(DWORD(ERROR_NO_MORE_ITEMS), GetLastError());
    return n;
  }
  // A property's text, or "<error N>".
  std::u16string Text(SP_DEVINFO_DATA &data, const DEVPROPKEY &key) const {
    BYTE buffer[1024] = {};
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    if (!SetupDiGetDevicePropertyW(h_, &data, &key, &type, buffer, sizeof(buffer) - 2, &size, 0))
      return u"<error " + sim::utf8_to_utf16(std::to_string(GetLastError())) + u">";
    std::u16string out;
    for (DWORD i = 0; i + 1 < size; i += 2) {
      char16_t c = char16_t(buffer[i] | buffer[i + 1] << 8);
      if (!c) break;
      out.push_back(c);
    }
    return out;
  }

private:
  HDEVINFO h_;
};

long PresentDevices() {
  long n = 0;
  for (auto &d : sim::devices().devices)
    n += d.present;
  return n;
}

class DeviceTreeTest : public MachineTest {
protected:
  // A small tree: two network devices (one not present), one device without
  // a class, and a battery with an interface.
  void SetUp() override {
    MachineTest::SetUp();
    sim::load_profile(json::parse(R"({
      "devices": {"tree": [
        {"instance_id": "PCI\\VEN_C057&DEV_1103\\4&1", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}",
         "properties": {"DeviceDesc": "Contoso Wi-Fi", "HardwareIds": ["PCI\\VEN_C057&DEV_1103&REV_01", "PCI\\VEN_C057"],
                        "ProblemCode": 0, "FirstInstallDate": {"type": "filetime", "value": 116444736000010000}},
         "network": {"guid": "{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}", "mac_address": "3C:A9:F4:5E:21:7B"}},
        {"instance_id": "USB\\VID_ADA7&PID_8153\\1", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}", "present": false,
         "properties": {"DeviceDesc": "Adatum USB Ethernet"}},
        {"instance_id": "ACPI\\CTSO0F17\\0", "class": null,
         "properties": {"DeviceDesc": "Unknown device", "HardwareIds": ["ACPI\\CTSO0F17"], "ProblemCode": 28}},
        {"instance_id": "ACPI\\PNP0C0A\\1", "class": "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}", "refuse_removal": 5,
         "properties": {"DeviceDesc": "Battery", "{12345678-1234-1234-1234-123456789abc} 7": {"type": 7, "bytes": "0102"}},
         "interfaces": [{"class": "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}", "path": "\\\\?\\acpi#pnp0c0a#1#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}"}]}
      ]}})"));
  }
};

TEST_F(DeviceTreeTest, SetsSelectByClassPresenceAndEnumerator) {
  struct Case {
    const GUID *cls;
    DWORD flags;
    PCWSTR enumerator;
    DWORD count;
  } cases[] = {
      {&kNetClass, DIGCF_PRESENT, nullptr, 1},
      {&kNetClass, 0, nullptr, 2},
      {&kDisplayClass, DIGCF_PRESENT, nullptr, 0},
      {nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, nullptr, 3},
      {nullptr, DIGCF_ALLCLASSES, nullptr, 4},
      {nullptr, DIGCF_ALLCLASSES, u"acpi", 2},
      {nullptr, DIGCF_ALLCLASSES, u"ACP", 0},
      {&kBatteryInterface, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT, nullptr, 1},
      {nullptr, DIGCF_DEVICEINTERFACE | DIGCF_ALLCLASSES, nullptr, 1},
  };
  for (const Case &c : cases) {
    Set set(c.cls, c.flags, c.enumerator);
    ASSERT_NE(INVALID_HANDLE_VALUE, set.get());
    EXPECT_EQ(c.count, set.Count()) << "flags " << c.flags;
  }
  EXPECT_EQ(INVALID_HANDLE_VALUE, SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
  EXPECT_TRUE(LedgerClean());
}

TEST_F(DeviceTreeTest, EnumerationChecksTheRecordSize) {
  Set set(nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA data = {};
  data.cbSize = sizeof(data) - 4;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set.get(), 0, &data));
  EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), GetLastError());
  EXPECT_FALSE(SetupDiEnumDeviceInfo(set.get(), 0, nullptr));
  EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), GetLastError());
  ASSERT_TRUE(set.Enum(2, data));
  EXPECT_EQ(GUID{}, data.ClassGuid); // the device without a class
  ASSERT_TRUE(set.Enum(0, data));
  EXPECT_EQ(kNetClass, data.ClassGuid);
  EXPECT_FALSE(set.Enum(4, data));
  EXPECT_EQ(DWORD(ERROR_NO_MORE_ITEMS), GetLastError());
  EXPECT_FALSE(SetupDiEnumDeviceInfo(reinterpret_cast<HDEVINFO>(0x1234), 0, &data));
  EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), GetLastError());
}

TEST_F(DeviceTreeTest, PropertyReadsGiveTypeSizeAndTheDocumentedErrors) {
  Set set(nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA wifi, unknown, battery;
  ASSERT_TRUE(set.Enum(0, wifi));
  ASSERT_TRUE(set.Enum(2, unknown));
  ASSERT_TRUE(set.Enum(3, battery));

  // A string list: each string and one more terminator.
  const char16_t ids[] = u"PCI\\VEN_C057&DEV_1103&REV_01\0PCI\\VEN_C057\0";
  BYTE buffer[200];
  std::memset(buffer, 0xCC, sizeof(buffer));
  DEVPROPTYPE type = 0;
  DWORD size = 0;
  EXPECT_FALSE(SetupDiGetDevicePropertyW(set.get(), &wifi, &DEVPKEY_Device_HardwareIds, &type,
                                         buffer, 10, &size, 0));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(DWORD(DEVPROP_TYPE_STRING_LIST), type);
  EXPECT_EQ(DWORD(sizeof(ids)), size);
  EXPECT_EQ(0xCC, buffer[0]);
  ASSERT_TRUE(SetupDiGetDevicePropertyW(set.get(), &wifi, &DEVPKEY_Device_HardwareIds, &type,
                                        buffer, sizeof(buffer), &size, 0));
  EXPECT_EQ(0, std::memcmp(ids, buffer, sizeof(ids)));
  EXPECT_EQ(0xCC, buffer[sizeof(ids)]);

  // Derived properties: instance ID, class name and class GUID.
  EXPECT_EQ(u"PCI\\VEN_C057&DEV_1103\\4&1", set.Text(wifi, DEVPKEY_Device_InstanceId));
  EXPECT_EQ(u"Net", set.Text(wifi, DEVPKEY_Device_Class));
  EXPECT_EQ(u"PCI", set.Text(wifi, DEVPKEY_Device_EnumeratorName));
  GUID cls{};
  ASSERT_TRUE(SetupDiGetDevicePropertyW(set.get(), &wifi, &DEVPKEY_Device_ClassGuid, &type,
                                        reinterpret_cast<PBYTE>(&cls), sizeof(cls), nullptr, 0));
  EXPECT_EQ(DWORD(DEVPROP_TYPE_GUID), type);
  EXPECT_EQ(kNetClass, cls);

  // A device without a class has neither; a missing property is not found.
  EXPECT_FALSE(SetupDiGetDevicePropertyW(set.get(), &unknown, &DEVPKEY_Device_Class, &type, buffer,
                                         16, &size, 0));
  EXPECT_EQ(DWORD(ERROR_NOT_FOUND), GetLastError());
  EXPECT_EQ(u"<error 1168>", set.Text(unknown, DEVPKEY_Device_Manufacturer));

  // A property of another type than its key promises comes as stored.
  const DEVPROPKEY odd = {*sim::parse_guid("{12345678-1234-1234-1234-123456789abc}"), 7};
  ASSERT_TRUE(SetupDiGetDevicePropertyW(set.get(), &battery, &odd, &type, buffer, sizeof(buffer),
                                        &size, 0));
  EXPECT_EQ(DWORD(DEVPROP_TYPE_UINT32), type);
  EXPECT_EQ(2u, size);

  // Argument checks.
  EXPECT_FALSE(SetupDiGetDevicePropertyW(set.get(), &wifi, &DEVPKEY_Device_HardwareIds, &type,
                                         buffer, sizeof(buffer), &size, 1));
  EXPECT_EQ(DWORD(ERROR_INVALID_FLAGS), GetLastError());
  EXPECT_FALSE(SetupDiGetDevicePropertyW(set.get(), &wifi, &DEVPKEY_Device_HardwareIds, nullptr,
                                         buffer, sizeof(buffer), &size, 0));
  EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), GetLastError());
  SP_DEVINFO_DATA forged = wifi;
  forged.Reserved = 99;
  EXPECT_FALSE(SetupDiGetDevicePropertyW(set.get(), &forged, &DEVPKEY_Device_HardwareIds, &type,
                                         buffer, sizeof(buffer), &size, 0));
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST_F(DeviceTreeTest, InterfaceDetailFollowsTheSizeRules) {
  Set set(&kBatteryInterface, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  SP_DEVICE_INTERFACE_DATA intf = {};
  intf.cbSize = sizeof(intf);
  ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kBatteryInterface, 0, &intf));
  EXPECT_EQ(kBatteryInterface, intf.InterfaceClassGuid);
  EXPECT_EQ(DWORD(SPINT_ACTIVE), intf.Flags);
  SP_DEVICE_INTERFACE_DATA next = intf;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kBatteryInterface, 1, &next));
  EXPECT_EQ(DWORD(ERROR_NO_MORE_ITEMS), GetLastError());

  const std::u16string path = u"\\\\?\\acpi#pnp0c0a#1#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";
  DWORD needed = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailW(set.get(), &intf, nullptr, 0, &needed, nullptr));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  EXPECT_EQ(DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * 2),
            needed);

  std::vector<BYTE> block(needed + 8, 0xCC);
  auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(block.data());
  detail->cbSize = needed; // the whole block's size, not the record's
  EXPECT_FALSE(
      SetupDiGetDeviceInterfaceDetailW(set.get(), &intf, detail, needed, nullptr, nullptr));
  EXPECT_EQ(DWORD(ERROR_INVALID_USER_BUFFER), GetLastError());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  EXPECT_FALSE(
      SetupDiGetDeviceInterfaceDetailW(set.get(), &intf, detail, needed - 2, nullptr, nullptr));
  EXPECT_EQ(DWORD(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  SP_DEVINFO_DATA owner = {};
  owner.cbSize = sizeof(owner);
  ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailW(set.get(), &intf, detail, needed, nullptr, &owner));
  EXPECT_EQ(path, std::u16string(detail->DevicePath));
  EXPECT_EQ(0xCC, block[needed]);
  EXPECT_EQ(u"Battery", set.Text(owner, DEVPKEY_Device_DeviceDesc));
}

TEST_F(DeviceTreeTest, RemovedDeviceLeavesTheTreeAndRefusalsKeepIt) {
  {
    Set set(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    SP_DEVINFO_DATA unknown, battery;
    ASSERT_TRUE(set.Enum(1, unknown));
    ASSERT_TRUE(set.Enum(2, battery));
    EXPECT_FALSE(SetupDiRemoveDevice(set.get(), &battery));
    EXPECT_EQ(DWORD(ERROR_ACCESS_DENIED), GetLastError());
    ASSERT_TRUE(SetupDiRemoveDevice(set.get(), &unknown));
    // The set keeps its member, whose reads now fail.
    EXPECT_EQ(u"<error " + sim::utf8_to_utf16(std::to_string(ERROR_NO_SUCH_DEVINST)) + u">",
              set.Text(unknown, DEVPKEY_Device_DeviceDesc));
    EXPECT_EQ(u"Battery", set.Text(battery, DEVPKEY_Device_DeviceDesc));
  }
  EXPECT_EQ(nullptr, sim::devices().find(u"acpi\\ctso0f17\\0"));
  EXPECT_EQ(3u, sim::devices().devices.size());
  Set later(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  EXPECT_EQ(2u, later.Count());
}

TEST_F(DeviceTreeTest, SetsAreInTheLedgerAndEveryCallCanFail) {
  HDEVINFO set = SetupDiGetClassDevsW(&kNetClass, nullptr, nullptr, DIGCF_PRESENT);
  EXPECT_EQ(1, sim::ledger().live(sim::Resource::DevInfoSet));
  EXPECT_EQ(1, sim::open_device_info_sets());
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_TRUE(LedgerClean());
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
  EXPECT_EQ(1, sim::ledger().misuses());
  sim::ledger().reset();

  sim::fail_call("SetupDiGetClassDevsW", 0, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(INVALID_HANDLE_VALUE, SetupDiGetClassDevsW(&kNetClass, nullptr, nullptr, 0));
  EXPECT_EQ(DWORD(ERROR_NOT_ENOUGH_MEMORY), GetLastError());
  Set ok(&kNetClass, 0);
  SP_DEVINFO_DATA data;
  for (const char *call : {"SetupDiEnumDeviceInfo", "SetupDiGetDevicePropertyW",
                           "SetupDiRemoveDevice", "SetupDiDestroyDeviceInfoList"}) {
    ASSERT_TRUE(ok.Enum(0, data));
    sim::fail_call(call, FALSE, ERROR_GEN_FAILURE);
    DEVPROPTYPE type;
    BYTE buffer[8];
    BOOL result = std::string(call) == "SetupDiEnumDeviceInfo" ? ok.Enum(0, data)
                  : std::string(call) == "SetupDiGetDevicePropertyW"
                      ? SetupDiGetDevicePropertyW(ok.get(), &data, &DEVPKEY_Device_ProblemCode,
                                                  &type, buffer, sizeof(buffer), nullptr, 0)
                  : std::string(call) == "SetupDiRemoveDevice"
                      ? SetupDiRemoveDevice(ok.get(), &data)
                      : SetupDiDestroyDeviceInfoList(ok.get());
    EXPECT_FALSE(result) << call;
    EXPECT_EQ(DWORD(ERROR_GEN_FAILURE), GetLastError()) << call;
  }
  EXPECT_EQ(4u, sim::devices().devices.size()); // nothing was removed
}

TEST_F(DeviceTreeTest, ProfileRoundTripsAndRefusesMalformedDevices) {
  json saved = sim::save_profile();
  sim::load_profile(saved);
  EXPECT_EQ(saved["devices"], sim::save_profile()["devices"]);
  const sim::Device *unknown = sim::devices().find(u"ACPI\\CTSO0F17\\0");
  ASSERT_NE(nullptr, unknown);
  EXPECT_FALSE(unknown->setup_class);
  EXPECT_EQ(28u, unknown->problem_code());

  const char *bad[] = {
      R"({"tree": [{"class": null}]})",
      R"({"tree": [{"instance_id": "A\\1", "colour": 1}]})",
      R"({"tree": [{"instance_id": "A\\1", "class": "{nope}"}]})",
      R"({"tree": [{"instance_id": "A\\1"}, {"instance_id": "a\\1"}]})",
      R"({"tree": [{"instance_id": "A\\1", "properties": {"Nonsense": "x"}}]})",
      R"({"tree": [{"instance_id": "A\\1", "properties": {"ProblemCode": -1}}]})",
      R"({"tree": [{"instance_id": "A\\1", "properties": {"ProblemCode": 1.5}}]})",
      R"({"tree": [{"instance_id": "A\\1", "properties": {"HardwareIds": ["x", ""]}}]})",
      R"({"tree": [{"instance_id": "A\\1", "properties": {"X": {"type": "date", "value": 1}}}]})",
      R"({"tree": [{"instance_id": "A\\1", "interfaces": [{"class": "{72631e54-78a4-11d0-bcf7-00aa00b7b32a}"}]}]})",
      R"({"tree": [{"instance_id": "A\\1", "network": {"mac": "x"}}]})",
  };
  for (const char *text : bad)
    EXPECT_ANY_THROW(sim::load_profile(json{{"devices", json::parse(text)}})) << text;
}

// A property given as null is one the device lacks: SetupAPI does not find
// it, even where the tree would derive it (the name, the enumerator, the
// instance ID), and the profile saves it as null again.
TEST_F(DeviceTreeTest, NullPropertiesAreLackedNotDerived) {
  sim::load_profile(json::parse(R"({"devices": {"tree": [
    {"instance_id": "ROOT\\WINE\\WINEBUS", "class": "{4d36e97d-e325-11ce-bfc1-08002be10318}",
     "properties": {"DeviceDesc": "Bus", "FriendlyName": null, "Name": null,
                    "EnumeratorName": null, "InstanceId": null}},
    {"instance_id": "ROOT\\OTHER\\0", "properties": {"DeviceDesc": "Other", "FriendlyName": null}}
  ]}})"));
  Set set(nullptr, DIGCF_ALLCLASSES);
  SP_DEVINFO_DATA bus, other;
  ASSERT_TRUE(set.Enum(0, bus));
  ASSERT_TRUE(set.Enum(1, other));
  const std::u16string not_found =
      u"<error " + sim::utf8_to_utf16(std::to_string(ERROR_NOT_FOUND)) + u">";
  EXPECT_EQ(u"Bus", set.Text(bus, DEVPKEY_Device_DeviceDesc));
  for (const DEVPROPKEY *key : {&DEVPKEY_Device_FriendlyName, &DEVPKEY_NAME,
                                &DEVPKEY_Device_EnumeratorName, &DEVPKEY_Device_InstanceId})
    EXPECT_EQ(not_found, set.Text(bus, *key));
  // The shown name falls back to the description past a lacked friendly name.
  EXPECT_EQ(u"Other", set.Text(other, DEVPKEY_NAME));
  EXPECT_EQ(u"ROOT", set.Text(other, DEVPKEY_Device_EnumeratorName));

  json saved = sim::save_profile()["devices"]["tree"][0]["properties"];
  EXPECT_TRUE(saved["FriendlyName"].is_null());
  EXPECT_TRUE(saved["InstanceId"].is_null());
  EXPECT_EQ("Bus", saved["DeviceDesc"]);
}

TEST_F(DeviceTreeTest, WmiClassesAnswerFromTheTree) {
  auto entities = sim::wmi::instances("ROOT\\CIMV2", "Win32_PnPEntity");
  ASSERT_EQ(3u, entities.size()); // present devices only
  EXPECT_EQ(u"Unknown device", entities[1]["Caption"].as_text());
  EXPECT_EQ(28u, entities[1]["ConfigManagerErrorCode"].as_uint());
  EXPECT_EQ(u"Error", entities[1]["Status"].as_text());
  EXPECT_TRUE(entities[1]["ClassGuid"].is_null());
  EXPECT_EQ(u"OK", entities[0]["Status"].as_text());
  EXPECT_EQ(u"{4d36e972-e325-11ce-bfc1-08002be10318}", entities[0]["ClassGuid"].as_text());

  auto adapters = sim::wmi::instances("ROOT\\CIMV2", "Win32_NetworkAdapter");
  ASSERT_EQ(1u, adapters.size());
  EXPECT_EQ(u"Contoso Wi-Fi", adapters[0]["Description"].as_text());
  EXPECT_EQ(u"3C:A9:F4:5E:21:7B", adapters[0]["MACAddress"].as_text());
  EXPECT_EQ(u"{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}", adapters[0]["GUID"].as_text());

  // A device that comes or goes through the tree is seen at once.
  sim::devices().devices.erase(sim::devices().devices.begin());
  EXPECT_TRUE(sim::wmi::instances("ROOT\\CIMV2", "Win32_NetworkAdapter").empty());
}

// The built-in machine has a laptop's tree: a few hundred devices, network
// adapters with their WMI rows, problem devices, one of them without a class.
TEST(DefaultDeviceTree, IsALaptopsTree) {
  sim::reset_all();
  EXPECT_GE(sim::devices().devices.size(), 200u);
  Set present(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  EXPECT_EQ(DWORD(PresentDevices()), present.Count());
  long problems = 0, classless = 0;
  for (auto &d : sim::devices().devices) {
    if (!d.present) continue;
    problems += d.problem_code() != 0;
    classless += !d.setup_class;
  }
  EXPECT_GE(problems, 2);
  EXPECT_EQ(1, classless);
  Set net(&kNetClass, DIGCF_PRESENT);
  EXPECT_EQ(net.Count(), sim::wmi::instances("ROOT\\CIMV2", "Win32_NetworkAdapter").size());
  Set batteries(&kBatteryInterface, DIGCF_DEVICEINTERFACE | DIGCF_PRESENT);
  EXPECT_EQ(1u, batteries.Count());
}

} // namespace
