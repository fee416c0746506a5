// CDeviceInformention, the network adapter list and the devices without a
// class in halcore.dll, against what Wine's own SetupAPI reports on the same
// machine: the library must see exactly the devices a direct walk sees.
#include <hal/hal.h>
#include <util/deviceinfo.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <devpropdef.h>
#include <setupapi.h>

#include "device_properties.h"
#include "win_test.h"

#include <cstdlib>
#include <cstring>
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

TEST(WinDevices, ProblemDeviceListIsWellFormed) {
  PVOID context = wintest::kUntouched;
  INT result = HalInit(HAL_DEVICE_DEVICEDRIVER, &context);
  if (!result) {
    EXPECT_EQ(wintest::kUntouched, context);
    return;
  }
  auto *list = static_cast<PDEVICE_DRIVER_LIST>(context);
  EXPECT_EQ(8 + 520 * list->Count, list->Size);
  for (ULONG i = 0; i < list->Count; ++i) {
    const DEVICE_DRIVER_INFO_ENTRY &entry = list->Entries[i];
    size_t units = 0;
    while (units < DEVICEDRIVER_CAPTION_LENGTH && entry.szCaption[units])
      ++units;
    ASSERT_LT(units, size_t(DEVICEDRIVER_CAPTION_LENGTH));
    for (size_t u = units; u < DEVICEDRIVER_CAPTION_LENGTH; ++u)
      ASSERT_EQ(0, entry.szCaption[u]);
  }
  std::free(list);
}

} // namespace
