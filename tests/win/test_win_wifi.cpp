// The WiFi module in halcore.dll against Wine's WLAN API, which opens client
// handles but reports no interface: the list is empty, its handle is real and
// is closed again, and no operation reaches an interface that is not there
// (Wine's WlanSetInterface is an unimplemented stub: calling it ends the
// program).
#include <hal/hal.h>

#include <gtest/gtest.h>

#include <wlanapi.h>
#include <windows.h>

#include "log_capture.h"
#include "win_test.h"
#include "wine_faults.h"

#include <cstddef>
#include <cstdlib>
#include <string>

namespace {

// The records of the WiFi header are byte copies of the platform's.
static_assert(sizeof(WIFI_INTERFACE_ENTRY) == sizeof(WLAN_INTERFACE_INFO));
static_assert(offsetof(WIFI_INTERFACE_ENTRY, InterfaceDescription) ==
              offsetof(WLAN_INTERFACE_INFO, strInterfaceDescription));
static_assert(offsetof(WIFI_INTERFACE_ENTRY, InterfaceState) ==
              offsetof(WLAN_INTERFACE_INFO, isState));
static_assert(sizeof(WIFI_RADIO_STATE_RECORD) == 12);
static_assert(offsetof(WLAN_RADIO_STATE, PhyRadioState) == 4);
static_assert(offsetof(WLAN_PHY_RADIO_STATE, dot11SoftwareRadioState) == 4);
static_assert(sizeof(WLAN_PHY_RADIO_STATE) == 12);

// A WiFi list from HalInit, closed and freed at the end of the test.
class WifiList {
public:
  WifiList() : result_(HalInit(HAL_DEVICE_WIFI, &block_)) {}
  ~WifiList() {
    if (result_ != 1) return;
    if (handle()) HalCloseDevice(HAL_DEVICE_WIFI, block_);
    free(block_);
  }
  WifiList(const WifiList &) = delete;
  WifiList &operator=(const WifiList &) = delete;

  INT result() const { return result_; }
  PVOID block() const { return block_; }
  ULONG size() const { return wintest::read_at<ULONG>(block_, 0); }
  ULONG count() const { return wintest::read_at<ULONG>(block_, 4); }
  HANDLE handle() const { return wintest::read_at<HANDLE>(block_, 8); }

private:
  PVOID block_ = wintest::kUntouched;
  INT result_;
};

// Whether `handle` is an open WLAN client handle of this process.
bool handle_is_open(HANDLE handle) {
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  DWORD rc = WlanEnumInterfaces(handle, nullptr, &list);
  if (list) WlanFreeMemory(list);
  return rc == ERROR_SUCCESS;
}

// Wine hands out at most 16 client handles at a time: a call that leaks
// one shows when it has run more often than that.
constexpr int kMoreThanTheHandleTable = 20;

// A new client handle can still be opened.
bool can_open_handle() {
  DWORD version = 0;
  HANDLE handle = nullptr;
  if (WlanOpenHandle(2, nullptr, &version, &handle) != ERROR_SUCCESS) return false;
  WlanCloseHandle(handle, nullptr);
  return true;
}

TEST(WinWifi, InitGivesAnEmptyListWithAnOpenHandle) {
  LogCapture log;
  WifiList list;
  ASSERT_EQ(1, list.result()) << log.describe();
  ASSERT_NE(wintest::kUntouched, list.block());
  ASSERT_NE(nullptr, list.block());
  EXPECT_EQ(16u, list.size());
  EXPECT_EQ(0u, list.count());
  EXPECT_TRUE(handle_is_open(list.handle()));
  EXPECT_EQ(0u, log.count(LogLevel::Error, "[WifiInit]")) << log.describe();
}

TEST(WinWifi, CloseClosesTheHandleAndClearsIt) {
  PVOID block = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_WIFI, &block));
  HANDLE handle = wintest::read_at<HANDLE>(block, 8);
  ASSERT_TRUE(handle_is_open(handle));

  EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_WIFI, block));
  EXPECT_EQ(nullptr, wintest::read_at<HANDLE>(block, 8));
  EXPECT_FALSE(handle_is_open(handle));
  EXPECT_EQ(DWORD(ERROR_INVALID_HANDLE), WlanCloseHandle(handle, nullptr));
  // The block stays the caller's, and is released with the C library's free.
  EXPECT_EQ(16u, wintest::read_at<ULONG>(block, 0));
  free(block);
}

TEST(WinWifi, EveryInitGetsAHandleOfItsOwn) {
  PVOID first = nullptr, second = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_WIFI, &first));
  ASSERT_EQ(1, HalInit(HAL_DEVICE_WIFI, &second));
  EXPECT_NE(first, second);
  HANDLE second_handle = wintest::read_at<HANDLE>(second, 8);
  EXPECT_NE(wintest::read_at<HANDLE>(first, 8), second_handle);
  EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_WIFI, first));
  EXPECT_TRUE(handle_is_open(second_handle));
  EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_WIFI, second));
  free(first);
  free(second);
}

TEST(WinWifi, QueryAndSetFailWithoutAnInterface) {
  // Both calls log their failure with its result code.
  if (std::string why = wine_faults::VaListMisread(); !why.empty()) GTEST_SKIP() << why;
  WifiList list;
  ASSERT_EQ(1, list.result());
  LogCapture log;
  for (ULONG length : {12u, 64u}) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    wintest::Guarded buffer(length);
    ULONG returned = wintest::kUntouchedLength;
    EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_WIFI, list.block(), WIFI_RADIO_STATE, buffer.data(),
                                     buffer.size(), &returned));
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(wintest::kUntouchedLength, returned);
  }
  for (ULONG on : {0u, 1u}) {
    SCOPED_TRACE(testing::Message() << "on " << on);
    ULONG returned = wintest::kUntouchedLength;
    EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_WIFI, list.block(), WIFI_RADIO_STATE, &on, sizeof(on),
                                   &returned));
    EXPECT_EQ(wintest::kUntouchedLength, returned);
  }
  // The list and its handle are as they were.
  EXPECT_EQ(0u, list.count());
  EXPECT_TRUE(handle_is_open(list.handle()));
}

TEST(WinWifi, WrongClassOrShortBufferFailsBeforeAnyCall) {
  WifiList list;
  ASSERT_EQ(1, list.result());
  LogCapture log;
  struct Case {
    ULONG klass;
    ULONG length;
  } queries[] = {{0, 11}, {0, 0}, {1, 12}, {2, 64}, {0xFFFFFFFF, 64}},
    sets[] = {{0, 3}, {0, 0}, {1, 4}, {2, 64}};
  for (auto &c : queries) {
    SCOPED_TRACE(testing::Message() << "query class " << c.klass << " length " << c.length);
    wintest::Guarded buffer(c.length);
    ULONG returned = wintest::kUntouchedLength;
    EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_WIFI, list.block(), c.klass, buffer.data(),
                                     buffer.size(), &returned));
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(wintest::kUntouchedLength, returned);
  }
  for (auto &c : sets) {
    SCOPED_TRACE(testing::Message() << "set class " << c.klass << " length " << c.length);
    wintest::Guarded buffer(c.length);
    EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_WIFI, list.block(), c.klass, buffer.data(),
                                   buffer.size(), nullptr));
    EXPECT_TRUE(buffer.untouched());
  }
  EXPECT_EQ(0u, log.size()) << log.describe();
}

TEST(WinWifi, OneCallExportsFailWithoutAnInterface) {
  ULONG radio_off = wintest::kUntouchedLength;
  EXPECT_EQ(0, QueryWifiStatus(&radio_off));
  EXPECT_EQ(wintest::kUntouchedLength, radio_off);
  EXPECT_EQ(0, set_wifi(&radio_off));
  EXPECT_EQ(wintest::kUntouchedLength, radio_off);
}

TEST(WinWifi, NoCallKeepsAHandleOpen) {
  for (int i = 0; i < kMoreThanTheHandleTable; ++i) {
    ULONG radio_off = 0;
    QueryWifiStatus(&radio_off);
    set_wifi(&radio_off);
    PVOID block = nullptr;
    ASSERT_EQ(1, HalInit(HAL_DEVICE_WIFI, &block)) << "round " << i;
    ULONG state[3] = {};
    ULONG returned = 0;
    HalQueryInformation(HAL_DEVICE_WIFI, block, WIFI_RADIO_STATE, state, sizeof(state), &returned);
    EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_WIFI, block));
    free(block);
  }
  EXPECT_TRUE(can_open_handle());
}

} // namespace
