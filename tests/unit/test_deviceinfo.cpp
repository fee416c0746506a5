// CDeviceInformention against the stand-in device tree: lists, lookups by
// hardware ID and description, removal, first-install time and devices
// without a class. Every method gives back its device information set.
#include "fixture.h"

#include <sim/devices.h>

#include <util/deviceinfo.h>

#include <devpkey.h>

#include <string>
#include <vector>

using sim::json;
using WString = CDeviceInformention::WString;

namespace {

// The same class GUID as in the profile strings below, in binary form; the two must match for a
// device to be found.
constexpr GUID kNet = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// No device in the profile has this class, so it stands for a class with an empty result.
constexpr GUID kMedia = {
    0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

// The first and the second hardware ID of device PCI\X\1. Lookups compare with the first one, so
// the short ID must not find the device.
const WString kLongId = u"PCI\\VEN_C057&DEV_1103&SUBSYS_E0C0C057&REV_01";
const WString kShortId = u"PCI\\VEN_C057&DEV_1103";

// Fixture with nine devices, most of them there for an edge case. The number at the end of an
// instance ID is also the position in the tree, and tests use it as an index: devices[1] is
// PCI\X\1. Inserting a device in between would break them.
class DeviceInfoTest : public MachineTest {
protected:
  // File times count 100 ns steps from 1601, and 1970 begins at 116444736000000000. The install
  // dates of devices 1 and 2 therefore lie 10000 steps, or one millisecond, after and before 1970.
  // Device 4 has values whose byte counts don't fit their types.
  void SetUp() override {
    MachineTest::SetUp();
    sim::load_profile(json::parse(R"({"devices": {"tree": [
      {"instance_id": "PCI\\X\\0", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}",
       "properties": {"DeviceDesc": "Contoso Unreadable"}},
      {"instance_id": "PCI\\X\\1", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}",
       "properties": {"DeviceDesc": "Contoso Wi-Fi", "Manufacturer": "Contoso",
                      "HardwareIds": ["PCI\\VEN_C057&DEV_1103&SUBSYS_E0C0C057&REV_01", "PCI\\VEN_C057&DEV_1103"],
                      "DriverVersion": "2.1.4217.0", "ProblemCode": 0,
                      "FirstInstallDate": {"type": "filetime", "value": 116444736000010000}}},
      {"instance_id": "USB\\X\\2", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}", "refuse_removal": 5,
       "properties": {"DeviceDesc": "Adatum Ethernet", "HardwareIds": ["USB\\VID_ADA7"], "ProblemCode": 10,
                      "FirstInstallDate": {"type": "filetime", "value": 116444735999990000}}},
      {"instance_id": "USB\\X\\3", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}", "present": false,
       "properties": {"DeviceDesc": "Gone", "HardwareIds": ["USB\\GONE"]}},
      {"instance_id": "ROOT\\X\\4", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}",
       "properties": {"DeviceDesc": "Short Time", "HardwareIds": ["ROOT\\SHORT"],
                      "FirstInstallDate": {"type": 16, "bytes": "00112233"},
                      "ProblemCode": {"type": 7, "bytes": "0102030405"}}},
      {"instance_id": "ACPI\\X\\5", "class": null,
       "properties": {"DeviceDesc": "Unknown device", "HardwareIds": ["ACPI\\CTSO0F17"], "ProblemCode": 28}},
      {"instance_id": "ACPI\\X\\6", "class": "{4d36e97d-e325-11ce-bfc1-08002be10318}",
       "properties": {"HardwareIds": ["ACPI\\HASCLASS"], "Class": "A class name too long for 16 bytes"}},
      {"instance_id": "ACPI\\X\\7", "class": null,
       "properties": {"HardwareIds": ["ACPI\\GUIDTYPED"],
                      "Class": {"type": "guid", "value": "{4d36e97d-e325-11ce-bfc1-08002be10318}"}}},
      {"instance_id": "ACPI\\X\\8", "class": null, "present": false,
       "properties": {"HardwareIds": ["ACPI\\ABSENT"]}}
    ]}})"));
  }
  // Runs after each test, so failed lookups and early returns must release their resources just as
  // successful calls do.
  void TearDown() override { EXPECT_TRUE(LedgerClean()); }

  CDeviceInformention info;
};

// Device 0 has no hardware ID but keeps its place with an empty string, so the same index means
// the same device in both lists. "Gone" is not present and appears in neither.
TEST_F(DeviceInfoTest, ListsHaveOneEntryPerPresentDeviceInOrder) {
  EXPECT_EQ((std::vector<WString>{u"", kLongId, u"USB\\VID_ADA7", u"ROOT\\SHORT"}),
            info.GetDeviceHardwareID(kNet));
  EXPECT_EQ((std::vector<WString>{u"Contoso Unreadable", u"Contoso Wi-Fi", u"Adatum Ethernet",
                                  u"Short Time"}),
            info.GetDeviceDesc(kNet));
  EXPECT_TRUE(info.GetDeviceHardwareID(kMedia).empty());
}

TEST_F(DeviceInfoTest, LookupsMatchTheFirstIdWholeAndCaseSensitively) {
  struct Case {
    WString id;
    enmDEVICE_PROPERTY property;
    WString expected;
  } cases[] = {
      {kLongId, DEVICE_PROPERTY_MANUFACTURER, u"Contoso"},
      {kLongId, DEVICE_PROPERTY_DEVICE_DESC, u"Contoso Wi-Fi"},
      {kLongId, DEVICE_PROPERTY_DRIVER_VERSION, u"2.1.4217.0"},
      {kLongId, DEVICE_PROPERTY_INSTANCE_ID, u"PCI\\X\\1"},
      {kLongId, DEVICE_PROPERTY_ENUMERATOR_NAME, u"PCI"},
      {kLongId, DEVICE_PROPERTY_FRIENDLY_NAME, u""}, // no such property
      {kLongId, enmDEVICE_PROPERTY(11), u""},
      {kLongId, DEVICE_PROPERTY_PROBLEM_CODE, u""},
      {kShortId, DEVICE_PROPERTY_DEVICE_DESC, u""}, // only the first ID counts
      {u"pci\\ven_c057&dev_1103&subsys_e0c0c057&rev_01", DEVICE_PROPERTY_DEVICE_DESC, u""},
      {u"USB\\GONE", DEVICE_PROPERTY_DEVICE_DESC, u""}, // not present
      {u"No such device", DEVICE_PROPERTY_HARDWARE_ID, u"No such device"},
  };
  // The last case returns its own search key although no device matches: asking for the property
  // one searches by gives the key back. A non-empty answer therefore doesn't prove that the device
  // exists.
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, info.GetDeviceStrInfoByHardwareID(c.id, kNet, c.property))
        << int(c.property);
  EXPECT_EQ(u"Contoso",
            info.GetDeviceStrInfoByDesc(u"Contoso Wi-Fi", kNet, DEVICE_PROPERTY_MANUFACTURER));
  EXPECT_EQ(kLongId,
            info.GetDeviceStrInfoByDesc(u"Contoso Wi-Fi", kNet, DEVICE_PROPERTY_HARDWARE_ID));
  // The lookup by description echoes its key in the same way.
  EXPECT_EQ(u"Nothing", info.GetDeviceStrInfoByDesc(u"Nothing", kNet, DEVICE_PROPERTY_DEVICE_DESC));
}

// Zero has several meanings here: a device without a problem, a property that is not a number and
// a value of the wrong size. Callers can't tell them apart.
TEST_F(DeviceInfoTest, NumbersServeOnlyTheProblemCode) {
  EXPECT_EQ(10u, info.GetDeviceULONGInfoByHardwareID(u"USB\\VID_ADA7", kNet,
                                                     DEVICE_PROPERTY_PROBLEM_CODE));
  EXPECT_EQ(10u,
            info.GetDeviceULONGInfoByDesc(u"Adatum Ethernet", kNet, DEVICE_PROPERTY_PROBLEM_CODE));
  EXPECT_EQ(
      0u, info.GetDeviceULONGInfoByHardwareID(u"USB\\VID_ADA7", kNet, DEVICE_PROPERTY_DEVICE_DESC));
  EXPECT_EQ(0u, info.GetDeviceULONGInfoByHardwareID(kLongId, kNet, DEVICE_PROPERTY_PROBLEM_CODE));
  // Five bytes are not a problem code.
  EXPECT_EQ(
      0u, info.GetDeviceULONGInfoByHardwareID(u"ROOT\\SHORT", kNet, DEVICE_PROPERTY_PROBLEM_CODE));
}

TEST_F(DeviceInfoTest, ADeviceWithoutAHardwareIdDoesNotHideTheOnesAfterIt) {
  // The first device of the class has no hardware IDs; the walk goes on.
  EXPECT_EQ(u"Contoso Wi-Fi",
            info.GetDeviceStrInfoByHardwareID(kLongId, kNet, DEVICE_PROPERTY_DEVICE_DESC));
  // Now device 1 has no description either, so the walk must pass it to reach "Adatum Ethernet" at
  // index 2.
  sim::devices().devices[1].erase(DEVPKEY_Device_DeviceDesc);
  EXPECT_EQ(u"USB\\VID_ADA7",
            info.GetDeviceStrInfoByDesc(u"Adatum Ethernet", kNet, DEVICE_PROPERTY_HARDWARE_ID));
}

TEST_F(DeviceInfoTest, HardwareIdListGivesEveryIdOfTheMatch) {
  // The match is made on the first ID, but the result holds the second one too.
  EXPECT_EQ((std::vector<WString>{kLongId, kShortId}), info.GetDeviceHardwareIDList(kNet, kLongId));
  EXPECT_TRUE(info.GetDeviceHardwareIDList(kNet, kShortId).empty());
  // A list that fills the whole read stops at the buffer's 260th character.
  sim::Device &wifi = sim::devices().devices[1];
  // 200 'A', one zero and 59 'B' make exactly 260 characters, or 520 bytes, with no terminator at
  // the end.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 260; ++i) {
    char16_t c = i < 200 ? u'A' : i == 200 ? u'\0' : u'B';
    bytes.push_back(uint8_t(c));
    bytes.push_back(0);
  }
  wifi.set(sim::DeviceProperty::raw(DEVPKEY_Device_HardwareIds, DEVPROP_TYPE_STRING_LIST, bytes));
  std::vector<WString> list = info.GetDeviceHardwareIDList(kNet, WString(200, u'A'));
  ASSERT_EQ(2u, list.size());
  // The second string starts at character 201 and is ended by the buffer limit: 260 - 201 = 59.
  EXPECT_EQ(WString(59, u'B'), list[1]);
}

// 0xFFFFFFFF means that no present device matched, 0 that the device was removed, and another
// value is the error of the refused removal, here the 5 from the profile. A second removal of the
// same device counts as missing.
TEST_F(DeviceInfoTest, RemovalTellsMissingFromRefused) {
  EXPECT_EQ(0xFFFFFFFFu, info.UnstallDeviceByHardwareID(u"USB\\GONE", kNet));
  EXPECT_EQ(5u, info.UnstallDeviceByHardwareID(u"USB\\VID_ADA7", kNet));
  EXPECT_EQ(0u, info.UnstallDeviceByHardwareID(kLongId, kNet));
  EXPECT_EQ(nullptr, sim::devices().find(u"PCI\\X\\1"));
  EXPECT_EQ(0xFFFFFFFFu, info.UnstallDeviceByHardwareID(kLongId, kNet));
}

TEST_F(DeviceInfoTest, FirstInstallTimeInMillisecondsSince1970) {
  EXPECT_EQ(1u, info.GetLastIntallTime(kLongId, kNet));
  // One millisecond before 1970 gives 0 and not a huge number from unsigned wraparound. The same 0
  // stands for an unreadable time and a missing device.
  EXPECT_EQ(0u, info.GetLastIntallTime(u"USB\\VID_ADA7", kNet)); // before 1970
  EXPECT_EQ(0u, info.GetLastIntallTime(u"ROOT\\SHORT", kNet));   // four bytes
  EXPECT_EQ(0u, info.GetLastIntallTime(u"No such device", kNet));
  sim::devices().devices[1].set(
      sim::DeviceProperty::filetime(DEVPKEY_Device_FirstInstallDate, 133443843600000000ull));
  // (133443843600000000 - 116444736000000000) / 10000 = 1699910760000.
  EXPECT_EQ(1699910760000ull, info.GetLastIntallTime(kLongId, kNet)); // 2023-11-13 21:26 UTC
}

TEST_F(DeviceInfoTest, UnknownDevicesAreThoseWhoseClassIsNotFound) {
  // A class name that does not fit 16 bytes, or one of another type, is a
  // class all the same; a device that is not present is not listed.
  EXPECT_EQ((std::vector<WString>{u"ACPI\\CTSO0F17"}), info.GetUnknownDeviceHardID());
  // A hardware-ID list that fills the whole read without a terminator.
  sim::Device &unknown = sim::devices().devices[5];
  // 522 bytes are 261 two-byte characters, each made of two 'Z' bytes and so 0x5A5A. The result
  // must stop after 261 characters although no zero follows.
  unknown.set(sim::DeviceProperty::raw(DEVPKEY_Device_HardwareIds, DEVPROP_TYPE_STRING_LIST,
                                       std::vector<uint8_t>(522, 'Z')));
  std::vector<WString> ids = info.GetUnknownDeviceHardID();
  ASSERT_EQ(1u, ids.size());
  EXPECT_EQ(WString(261, u'\u5A5A'), ids[0]);
}

// With no device set to walk, each method returns its usual "nothing found" value, so callers
// can't tell this failure from a missing device. For a removal that is 0xFFFFFFFF again.
TEST_F(DeviceInfoTest, AFailedSetIsAnEmptyResult) {
  sim::fail_always("SetupDiGetClassDevsW", 0, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_TRUE(info.GetDeviceHardwareID(kNet).empty());
  EXPECT_EQ(u"", info.GetDeviceStrInfoByHardwareID(kLongId, kNet, DEVICE_PROPERTY_MANUFACTURER));
  EXPECT_EQ(0xFFFFFFFFu, info.UnstallDeviceByHardwareID(kLongId, kNet));
  EXPECT_TRUE(info.GetUnknownDeviceHardID().empty());
  EXPECT_EQ(0u, info.GetLastIntallTime(kLongId, kNet));
}

} // namespace
