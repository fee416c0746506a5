// CDeviceInformention, the network adapter list and the devices without a
// class in halcore.dll, against what Wine's own SetupAPI reports on the same
// machine: the library must see exactly the devices a direct walk sees. The
// classes the network adapter and device-driver modules read from WMI are
// held against Wine's own WMI.
#include <hal/hal.h>
#include <util/deviceinfo.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <devpropdef.h>
#include <setupapi.h>

#include "device_properties.h"
#include "hal_answers.h"
#include "registered_device.h"
#include "win_test.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using wintest::FirstString;
using wintest::kClassName;
using wintest::kDeviceDesc;
using wintest::kHardwareIds;
using WString = std::basic_string<WCHAR>;

constexpr GUID kNet = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kDisplay = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kSystem = {
    0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

static_assert(sizeof(NETADAPTER_INFO_ENTRY) == 524 && sizeof(DEVICE_DRIVER_INFO_ENTRY) == 520);

// Runs `each` on every present device of the set Wine makes.
template <typename Each> void Walk(const GUID *cls, DWORD flags, Each &&each) {
  ASSERT_TRUE(wintest::ForEachDevice(cls, flags, each));
}

std::vector<WString> Direct(const GUID &cls, const DEVPROPKEY &key) {
  std::vector<WString> out;
  Walk(&cls, DIGCF_PRESENT,
       [&](HDEVINFO set, SP_DEVINFO_DATA &data) { out.push_back(FirstString(set, data, key)); });
  return out;
}

TEST(WinDevices, ClassWalksMatchWinesSetupApi) {
  CDeviceInformention info;
  for (const GUID &cls : {kNet, kDisplay, kSystem}) {
    EXPECT_EQ(Direct(cls, kHardwareIds), info.GetDeviceHardwareID(cls));
    EXPECT_EQ(Direct(cls, kDeviceDesc), info.GetDeviceDesc(cls));
  }
  // Every device found by its first hardware ID answers its own description.
  std::vector<WString> ids = info.GetDeviceHardwareID(kSystem);
  std::vector<WString> descs = info.GetDeviceDesc(kSystem);
  for (size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].empty()) continue;
    bool earlier = false; // a duplicate ID answers for its first device
    for (size_t j = 0; j < i; ++j)
      earlier = earlier || ids[j] == ids[i];
    if (earlier) continue;
    EXPECT_EQ(descs[i],
              info.GetDeviceStrInfoByHardwareID(ids[i], kSystem, DEVICE_PROPERTY_DEVICE_DESC));
    std::vector<WString> list = info.GetDeviceHardwareIDList(kSystem, ids[i]);
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(ids[i], list[0]);
  }
}

TEST(WinDevices, UnknownDevicesMatchWinesSetupApi) {
  std::vector<WString> direct;
  Walk(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT, [&](HDEVINFO set, SP_DEVINFO_DATA &data) {
    BYTE buffer[16] = {};
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    if (SetupDiGetDevicePropertyW(set, &data, &kClassName, &type, buffer, sizeof(buffer), &size, 0))
      return;
    if (GetLastError() != ERROR_NOT_FOUND) return;
    direct.push_back(FirstString(set, data, kHardwareIds));
  });
  CDeviceInformention info;
  EXPECT_EQ(direct, info.GetUnknownDeviceHardID());
}

TEST(WinDevices, NetworkAdaptersAreThePciDevicesOfTheNetworkClass) {
  std::vector<WString> pci;
  for (const WString &id : Direct(kNet, kHardwareIds))
    if (id.rfind(L"PCI", 0) == 0) pci.push_back(id);
  PVOID context = wintest::kUntouched;
  INT result = HalInit(HAL_DEVICE_NETADAPTER, &context);
  if (pci.empty()) {
    EXPECT_EQ(0, result);
    EXPECT_EQ(wintest::kUntouched, context);
    return;
  }
  ASSERT_EQ(1, result);
  auto *list = static_cast<PNETADAPTER_LIST>(context);
  ASSERT_EQ(pci.size(), list->Count);
  EXPECT_EQ(8 + 524 * list->Count, list->Size);
  for (ULONG i = 0; i < list->Count; ++i) {
    EXPECT_EQ(i, list->Entries[i].uIndex);
    EXPECT_EQ(pci[i], WString(list->Entries[i].szHardwareID));
  }
  std::free(list);
}

constexpr DEVPROPGUID kNameKeys = {
    0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}};
constexpr DEVPROPKEY kName = {kNameKeys, 10};
using wintest::kDriverVersion;
using wintest::kManufacturer;
using wintest::kProblemCode;
using wintest::ProblemCode;

// A PCI network device registered in Wine's own device tree while this
// lives, with the properties the adapter module reads; removed again at the
// end. Wine's tree has no network device of its own.
class RegisteredAdapter {
public:
  RegisteredAdapter(const WString &instance, const WString &hardware_id, const WString &description)
      : device_(kNet, instance) {
    ready_ = device_.Set(kHardwareIds, DEVPROP_TYPE_STRING_LIST, hardware_id) &&
             device_.Set(kDeviceDesc, DEVPROP_TYPE_STRING, description) &&
             device_.Set(kManufacturer, DEVPROP_TYPE_STRING, L"Contoso Networks") &&
             device_.Set(kDriverVersion, DEVPROP_TYPE_STRING, L"10.4.2.7") &&
             device_.Set(kName, DEVPROP_TYPE_STRING, L"Ethernet 3") &&
             device_.Set(kProblemCode, DWORD(0));
  }

  bool ready() const { return ready_; }

private:
  wintest::RegisteredDevice device_;
  bool ready_ = false;
};

// What each class of one listed adapter must answer: the device properties
// from a direct SetupAPI walk, the GUID, MAC address and adapter type from
// Wine's own Win32_NetworkAdapter row of the adapter's description.
void CheckAdapterAgainstWine(wintest::WineWmi &wmi, NETADAPTER_INFO_ENTRY &entry) {
  WString id(entry.szHardwareID);
  bool found = false;
  WString texts[4];
  DWORD problem = 0;
  Walk(&kNet, DIGCF_PRESENT, [&](HDEVINFO set, SP_DEVINFO_DATA &data) {
    if (found || FirstString(set, data, kHardwareIds) != id) return;
    found = true;
    texts[0] = FirstString(set, data, kDeviceDesc);
    texts[1] = FirstString(set, data, kManufacturer);
    texts[2] = FirstString(set, data, kDriverVersion);
    texts[3] = FirstString(set, data, kName);
    problem = ProblemCode(set, data);
  });
  ASSERT_TRUE(found) << "the library listed a device Wine's SetupAPI does not have";
  const ULONG property_classes[] = {NETADAPTER_DESCRIPTION, NETADAPTER_MANUFACTURER,
                                    NETADAPTER_DRIVER_VERSION, NETADAPTER_NAME};
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(wintest::TextAnswer(std::wstring(texts[k].begin(), texts[k].end())),
              wintest::Ask(HAL_DEVICE_NETADAPTER, &entry, property_classes[k], 260))
        << "class " << property_classes[k];
  EXPECT_EQ(wintest::NumberOf<ULONG>(
                wintest::Ask(HAL_DEVICE_NETADAPTER, &entry, NETADAPTER_PROBLEM_CODE, 4, 4)),
            problem);

  // The library's own WQL texts, run on Wine's WMI directly.
  std::wstring description(texts[0].begin(), texts[0].end());
  std::wstring quoted = wintest::Escaped(description) + L"'";
  struct Row {
    ULONG info_class;
    std::wstring query;
    const wchar_t *property;
  } rows[] = {
      {NETADAPTER_GUID, L"SELECT GUID FROM Win32_NetworkAdapter WHERE Description='" + quoted,
       L"GUID"},
      {NETADAPTER_MAC_ADDRESS,
       L"SELECT MACAddress FROM Win32_NetworkAdapter WHERE MACAddress IS NOT NULL and "
       L"Description='" +
           quoted,
       L"MACAddress"},
      {NETADAPTER_ADAPTER_TYPE,
       L"SELECT AdapterType FROM Win32_NetworkAdapter WHERE Description='" + quoted,
       L"AdapterType"},
  };
  for (const Row &row : rows) {
    // Without a description the library asks nothing and fails.
    std::wstring wine = description.empty() ? std::wstring() : wmi.First(row.query, row.property);
    EXPECT_EQ(wintest::TextAnswer(wine),
              wintest::Ask(HAL_DEVICE_NETADAPTER, &entry, row.info_class, 260))
        << row.property;
  }
}

// Two adapters registered in Wine's tree: one described as Wine's first
// Win32_NetworkAdapter row, so that the classes read from WMI have Wine's row
// to agree with, and one whose description no row has, so that they fail.
// Every adapter the library then lists is held against Wine.
TEST(WinDevices, NetworkAdapterClassesAgreeWithWine) {
  wintest::WineWmi wmi;
  ASSERT_TRUE(wmi.connected());
  std::wstring wine_description =
      wmi.First(L"SELECT Description FROM Win32_NetworkAdapter", L"Description");
  const WString matched_id = L"PCI\\VEN_FFFF&DEV_0A01&SUBSYS_00000000&REV_01";
  const WString unmatched_id = L"PCI\\VEN_FFFF&DEV_0A02&SUBSYS_00000000&REV_01";
  RegisteredAdapter unmatched(L"PCI\\VEN_FFFF&DEV_0A02\\HALTEST1", unmatched_id,
                              L"Contoso Gigabit Adapter #2");
  std::optional<RegisteredAdapter> matched;
  if (!wine_description.empty())
    matched.emplace(L"PCI\\VEN_FFFF&DEV_0A01\\HALTEST0", matched_id,
                    WString(wine_description.begin(), wine_description.end()));
  if (!unmatched.ready() || (matched && !matched->ready()))
    GTEST_SKIP() << "Wine's SetupAPI did not take the registered network devices";

  std::vector<WString> present = Direct(kNet, kHardwareIds);
  auto is_present = [&](const WString &id) {
    return std::find(present.begin(), present.end(), id) != present.end();
  };
  if (!is_present(unmatched_id) || (matched && !is_present(matched_id)))
    GTEST_SKIP() << "Wine does not list the registered network devices as present";

  PVOID context = wintest::kUntouched;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_NETADAPTER, &context));
  auto *list = static_cast<PNETADAPTER_LIST>(context);
  std::vector<WString> listed;
  for (ULONG i = 0; i < list->Count; ++i) {
    SCOPED_TRACE(testing::Message() << "adapter " << i);
    listed.emplace_back(list->Entries[i].szHardwareID);
    CheckAdapterAgainstWine(wmi, list->Entries[i]);
  }
  std::free(list);
  EXPECT_NE(std::find(listed.begin(), listed.end(), unmatched_id), listed.end());
  if (!matched)
    GTEST_SKIP() << "Wine's Win32_NetworkAdapter has no row on this machine: only the adapter "
                    "without a row was checked";
  EXPECT_NE(std::find(listed.begin(), listed.end(), matched_id), listed.end());
}

// The problem devices: Wine's own Win32_PnPEntity rows with a non-zero
// ConfigManagerErrorCode. Wine's rows have no ConfigManagerErrorCode (nor a
// Caption), so there the list query finds nothing and the library lists no
// device, as it does for a machine without problem devices.
TEST(WinDevices, ProblemDevicesAgreeWithWine) {
  wintest::WineWmi wmi;
  ASSERT_TRUE(wmi.connected());
  std::vector<std::wstring> wine;
  for (const auto &row : wmi.Rows(
           L"SELECT Caption FROM Win32_PnPEntity WHERE ConfigManagerErrorCode !=0", L"Caption"))
    if (row) wine.push_back(*row);

  PVOID context = wintest::kUntouched;
  INT result = HalInit(HAL_DEVICE_DEVICEDRIVER, &context);
  if (wine.empty()) {
    EXPECT_EQ(0, result);
    EXPECT_EQ(wintest::kUntouched, context);
    return;
  }
  ASSERT_EQ(1, result);
  auto *list = static_cast<PDEVICE_DRIVER_LIST>(context);
  EXPECT_EQ(8 + 520 * list->Count, list->Size);
  ASSERT_EQ(wine.size(), list->Count);
  for (ULONG i = 0; i < list->Count; ++i) {
    const DEVICE_DRIVER_INFO_ENTRY &entry = list->Entries[i];
    EXPECT_EQ(WString(wine[i].begin(), wine[i].end()), WString(entry.szCaption));
    for (size_t u = WString(entry.szCaption).size(); u < DEVICEDRIVER_CAPTION_LENGTH; ++u)
      ASSERT_EQ(0, entry.szCaption[u]) << "the list is zero-filled";
  }
  std::free(list);
}

// Each class of one caption against Wine's own Win32_PnPEntity row of that
// caption: the same text, or a failure where Wine has no row or no value.
void CheckCaptionAgainstWine(wintest::WineWmi &wmi, const std::wstring &caption) {
  SCOPED_TRACE(testing::Message() << "caption " << wintest::Ansi(caption));
  DEVICE_DRIVER_INFO_ENTRY entry = {};
  ASSERT_LT(caption.size(), size_t(DEVICEDRIVER_CAPTION_LENGTH));
  std::copy(caption.begin(), caption.end(), entry.szCaption);
  EXPECT_EQ(wintest::TextAnswer(caption),
            wintest::Ask(HAL_DEVICE_DEVICEDRIVER, &entry, DEVICEDRIVER_CAPTION, 520));
  std::wstring where = L" FROM Win32_PnPEntity WHERE Caption='" + wintest::Escaped(caption) + L"'";
  struct Text {
    ULONG info_class;
    const wchar_t *property;
  } texts[] = {{DEVICEDRIVER_DEVICE_ID, L"DeviceID"},
               {DEVICEDRIVER_CLASS_GUID, L"ClassGuid"},
               {DEVICEDRIVER_MANUFACTURER, L"Manufacturer"},
               {DEVICEDRIVER_SERVICE, L"Service"},
               {DEVICEDRIVER_STATUS, L"Status"}};
  for (const Text &t : texts)
    EXPECT_EQ(
        wintest::TextAnswer(wmi.First(L"SELECT " + std::wstring(t.property) + where, t.property)),
        wintest::Ask(HAL_DEVICE_DEVICEDRIVER, &entry, t.info_class, 520))
        << wintest::Ansi(t.property);
  std::wstring code =
      wmi.First(L"SELECT ConfigManagerErrorCode" + where, L"ConfigManagerErrorCode");
  std::optional<ULONG> expected;
  if (!code.empty() && std::wcstoul(code.c_str(), nullptr, 10) != 0xFFFFFFFF)
    expected = ULONG(std::wcstoul(code.c_str(), nullptr, 10));
  EXPECT_EQ(expected, wintest::NumberOf<ULONG>(wintest::Ask(HAL_DEVICE_DEVICEDRIVER, &entry,
                                                            DEVICEDRIVER_ERROR_CODE, 4, 4)));
}

// The per-device classes on every caption Wine's Win32_PnPEntity has, and on
// one it has not. Wine's rows carry no Caption, so there only the caption
// without a row is checked: every class but the caption itself fails.
TEST(WinDevices, ProblemDeviceClassesAgreeWithWine) {
  wintest::WineWmi wmi;
  ASSERT_TRUE(wmi.connected());
  std::vector<std::wstring> captions;
  for (const auto &row : wmi.Rows(L"SELECT Caption FROM Win32_PnPEntity", L"Caption"))
    if (row && !row->empty() && row->size() < DEVICEDRIVER_CAPTION_LENGTH) captions.push_back(*row);
  captions.push_back(L"Contoso Sensor Hub (no such device)");
  for (const std::wstring &caption : captions)
    CheckCaptionAgainstWine(wmi, caption);
}

} // namespace
