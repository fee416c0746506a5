// The battery classes of halcore.dll against what Wine's own power API
// reports on the same machine: presence and the AC line from
// GetSystemPowerStatus, the capacities and rates from
// CallNtPowerInformation(SystemBatteryState).
#include <hal/hal.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <powrprof.h>

#include "log_capture.h"
#include "win_test.h"

#include <cstring>
#include <optional>

namespace {

using wintest::Guarded;

constexpr BYTE kNoSystemBattery = 128;
constexpr BYTE kUnknownStatus = 255;
constexpr DWORD kUnknownRate = 0x80000000;

struct Result {
  INT result = 0;
  ULONG returned = wintest::kUntouchedLength;
  DWORD value = 0;
  bool untouched = true;
};

Result Query(ULONG info_class, ULONG length = 4) {
  Guarded buffer(length);
  Result r;
  r.result = HalQueryInformation(HAL_DEVICE_BATTERY, nullptr, info_class, buffer.data(),
                                 buffer.size(), &r.returned);
  r.untouched = buffer.untouched();
  EXPECT_TRUE(buffer.guard_intact()) << "class " << info_class;
  if (r.result && length >= 4) std::memcpy(&r.value, buffer.data(), 4);
  return r;
}

std::optional<DWORD> Number(ULONG info_class) {
  Result r = Query(info_class);
  if (!r.result) {
    EXPECT_TRUE(r.untouched) << "class " << info_class;
    EXPECT_EQ(r.returned, wintest::kUntouchedLength) << "class " << info_class;
    return std::nullopt;
  }
  EXPECT_EQ(r.returned, 4u) << "class " << info_class;
  return r.value;
}

bool PowerStatus(SYSTEM_POWER_STATUS &status) {
  for (int attempt = 0; attempt < 3; ++attempt)
    if (GetSystemPowerStatus(&status)) return true;
  return false;
}

std::optional<SYSTEM_BATTERY_STATE> BatteryState() {
  for (int attempt = 0; attempt < 4; ++attempt) {
    SYSTEM_BATTERY_STATE state = {};
    if (CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof(state)) == 0)
      return state;
  }
  return std::nullopt;
}

bool Valid(DWORD value) { return value != 0 && value != 0xFFFFFFFF; }

bool Present() {
  SYSTEM_POWER_STATUS status = {};
  return PowerStatus(status) && status.BatteryFlag != kNoSystemBattery &&
         status.BatteryFlag != kUnknownStatus;
}

TEST(Battery, PresenceAndAcLineAreWhatThePowerStatusSays) {
  SYSTEM_POWER_STATUS status = {};
  ASSERT_TRUE(PowerStatus(status));
  bool present = Present();
  Guarded buffer(4);
  ULONG returned = wintest::kUntouchedLength;
  INT result = HalQueryInformation(HAL_DEVICE_BATTERY, nullptr, BT_PRESENT, buffer.data(),
                                   buffer.size(), &returned);
  EXPECT_EQ(result, present ? 1 : 0);
  EXPECT_EQ(returned, 4u); // written even when there is no battery
  DWORD value = 0xFFFFFFFF;
  std::memcpy(&value, buffer.data(), 4);
  EXPECT_EQ(value, present ? 1u : 0u);
  EXPECT_TRUE(buffer.guard_intact());

  EXPECT_EQ(Number(BT_AC_LINE_STATUS), DWORD(status.ACLineStatus));
}

TEST(Battery, CapacitiesAndRatesAreWhatTheBatteryStateSays) {
  std::optional<SYSTEM_BATTERY_STATE> state = BatteryState();
  ASSERT_TRUE(state);
  bool present = Present();
  auto expect = [&](DWORD value) -> std::optional<DWORD> {
    if (!present || !Valid(value)) return std::nullopt;
    return value;
  };
  EXPECT_EQ(Number(BT_REMAINING_CAPACITY), expect(state->RemainingCapacity));
  EXPECT_EQ(Number(BT_FULL_CHARGED_CAPACITY), expect(state->MaxCapacity));

  DWORD rate = state->Rate;
  bool negative = (rate & 0x80000000) != 0;
  std::optional<DWORD> discharge, charge;
  if (rate != kUnknownRate && state->AcOnLine == 0 && negative) discharge = 0u - rate;
  if (rate != kUnknownRate && state->AcOnLine == 1 && !negative && rate != 0) charge = rate;
  EXPECT_EQ(Number(BT_DISCHARGE_RATE), discharge);
  EXPECT_EQ(Number(BT_CHARGE_RATE), charge);

  if (!present) {
    for (ULONG info_class : {BT_DESIGNED_CAPACITY, BT_VOLTAGE, BT_CAPACITY_LOSS})
      EXPECT_EQ(Number(info_class), std::nullopt) << "class " << info_class;
  }
  // A loss, when there is one, lies within the designed capacity.
  if (std::optional<DWORD> loss = Number(BT_CAPACITY_LOSS)) {
    EXPECT_LE(*loss, 10000u);
  }
}

TEST(Battery, ShortBuffersAndUnknownClassesAreRefused) {
  for (ULONG info_class : {BT_PRESENT, BT_REMAINING_CAPACITY, BT_AC_LINE_STATUS, BT_VOLTAGE,
                           BT_CAPACITY_LOSS, BT_FIRMWARE_READING}) {
    Result r = Query(info_class, 3);
    EXPECT_EQ(r.result, 0) << "class " << info_class;
    EXPECT_TRUE(r.untouched) << "class " << info_class;
  }
  for (ULONG info_class : {13u, 100u, 0xFFFFFFFFu}) {
    Result r = Query(info_class, 64);
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.untouched);
  }
  BYTE setting[2] = {101, 50};
  ULONG returned = wintest::kUntouchedLength;
  EXPECT_EQ(
      HalSetInformation(HAL_DEVICE_BATTERY, nullptr, BT_CHARGE_SETTING, setting, 2, &returned), 0);
  EXPECT_EQ(returned, wintest::kUntouchedLength);
  EXPECT_EQ(Query(BT_CHARGE_SETTING, 1).result, 0);
}

TEST(Battery, EveryQueryWritesItsDebugRecord) {
  LogCapture log;
  Result r = Query(BT_AC_LINE_STATUS);
  ASSERT_EQ(r.result, 1);
  EXPECT_TRUE(log.contains(LogLevel::Debug, "Function=6, Ret=1(BtQueryInformation)"))
      << log.describe();
  log.clear();
  Query(BT_CHARGE_SETTING, 1);
  EXPECT_EQ(log.count(LogLevel::Debug, "(BtQueryInformation)"), 0u) << log.describe();
}

} // namespace
