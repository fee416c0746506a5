// The battery classes of halcore.dll against what Wine's own power API
// reports on the same machine: presence and the AC line from
// GetSystemPowerStatus, the capacities and rates from
// CallNtPowerInformation(SystemBatteryState). Run in with-env.sh's battery
// environment, Wine reads made-up power-supply files whose values the
// environment exports (HALCORE_BATTERY_*, HALCORE_AC_ONLINE), and the checks
// there show that Wine and the library both follow them.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <powrprof.h>
#include <setupapi.h>

#include "log_capture.h"
#include "win_test.h"
#include "wine_faults.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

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

// The made-up power supply of the environment, as with-env.sh wrote it;
// nothing outside that environment.
struct MadeUp {
  std::string state;
  bool present = false;
  bool ac_online = false;
  unsigned long long charge_now = 0, charge_full = 0, voltage_now = 0,
                     current_now = 0; // uAh, uV, uA
};

unsigned long long EnvNumber(const char *name) {
  const char *text = std::getenv(name);
  return text ? std::strtoull(text, nullptr, 10) : 0;
}

std::optional<MadeUp> Environment() {
  const char *state = std::getenv("HALCORE_ENV_BATTERY");
  if (!state) return std::nullopt;
  MadeUp m;
  m.state = state;
  m.present = EnvNumber("HALCORE_BATTERY_PRESENT") == 1;
  m.ac_online = EnvNumber("HALCORE_AC_ONLINE") == 1;
  m.charge_now = EnvNumber("HALCORE_BATTERY_CHARGE_NOW");
  m.charge_full = EnvNumber("HALCORE_BATTERY_CHARGE_FULL");
  m.voltage_now = EnvNumber("HALCORE_BATTERY_VOLTAGE_NOW");
  m.current_now = EnvNumber("HALCORE_BATTERY_CURRENT_NOW");
  return m;
}

// uAh at uV in mWh, and uA at uV in mW.
DWORD Milli(unsigned long long micro, unsigned long long microvolts) {
  return DWORD(micro * microvolts / 1000000000ull);
}

// Wine's battery device interfaces and its ROOT\WMI battery rows: the
// library's second sources for the designed capacity, the voltage and the
// names.
bool WineHasBatteryInterface() {
  static const GUID kBatteryInterface = {
      0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};
  HDEVINFO set = SetupDiGetClassDevsW(&kBatteryInterface, nullptr, nullptr,
                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof(data);
  bool found = SetupDiEnumDeviceInterfaces(set, nullptr, &kBatteryInterface, 0, &data);
  SetupDiDestroyDeviceInfoList(set);
  return found;
}

class MadeUpBattery : public ::testing::Test {
protected:
  void SetUp() override {
    std::optional<MadeUp> m = Environment();
    if (!m) GTEST_SKIP() << "not in a made-up power-supply environment";
    made_up_ = *m;
    std::printf("power supply: %s\n", made_up_.state.c_str());
  }
  MadeUp made_up_;
};

// Wine itself answers from the made-up files: so the comparisons of the
// library with Wine above are comparisons with that state.
TEST_F(MadeUpBattery, WineReportsTheMadeUpState) {
  SYSTEM_POWER_STATUS status = {};
  ASSERT_TRUE(PowerStatus(status));
  std::optional<SYSTEM_BATTERY_STATE> state = BatteryState();
  ASSERT_TRUE(state);
  EXPECT_EQ(made_up_.ac_online ? 1 : 0, status.ACLineStatus);
  EXPECT_EQ(made_up_.ac_online, state->AcOnLine != 0);
  EXPECT_EQ(made_up_.present, state->BatteryPresent != 0);
  if (!made_up_.present) {
    EXPECT_EQ(kNoSystemBattery, status.BatteryFlag);
    return;
  }
  DWORD full = Milli(made_up_.charge_full, made_up_.voltage_now);
  DWORD remaining = Milli(made_up_.charge_now, made_up_.voltage_now);
  DWORD rate = Milli(made_up_.current_now, made_up_.voltage_now);
  EXPECT_EQ(full, state->MaxCapacity);
  EXPECT_EQ(remaining, state->RemainingCapacity);
  // Wine takes the percentage from the charge files, rounded down (the
  // capacity file, to the nearest percent, differs here).
  EXPECT_EQ(made_up_.charge_now * 100 / made_up_.charge_full, status.BatteryLifePercent);
  // The documented flags: 1 above 66 %, 2 below 33 %, 8 while charging.
  BYTE flags = status.BatteryLifePercent > 66 ? 1 : status.BatteryLifePercent < 33 ? 2 : 0;
  if (made_up_.state == "charging") flags |= 8;
  EXPECT_EQ(flags, status.BatteryFlag);
  std::string missing = wine_faults::BatteryRateMissing(state->Rate, made_up_.current_now);
  if (!missing.empty()) GTEST_SKIP() << missing;
  // Wine limit: the rate is the current times the voltage, negative even
  // while charging (Windows gives a positive rate then).
  EXPECT_EQ(LONG(0 - rate), LONG(state->Rate));
  // The time values: known on battery only, the remaining and the full
  // capacity at the present rate; -1 (unknown) on AC.
  if (!made_up_.ac_online) {
    EXPECT_EQ(DWORD(ULONGLONG(remaining) * 3600 / rate), status.BatteryLifeTime);
    EXPECT_EQ(DWORD(ULONGLONG(full) * 3600 / rate), status.BatteryFullLifeTime);
    EXPECT_EQ(status.BatteryLifeTime, state->EstimatedTime);
  } else {
    EXPECT_EQ(0xFFFFFFFFu, status.BatteryLifeTime);
    EXPECT_EQ(0xFFFFFFFFu, status.BatteryFullLifeTime);
  }
}

TEST_F(MadeUpBattery, TheLibraryReportsTheMadeUpState) {
  EXPECT_EQ(Number(BT_AC_LINE_STATUS), DWORD(made_up_.ac_online ? 1 : 0));
  Result present = Query(BT_PRESENT);
  EXPECT_EQ(present.result, made_up_.present ? 1 : 0);
  EXPECT_EQ(present.value, made_up_.present ? 1u : 0u);
  if (!made_up_.present) {
    for (ULONG info_class : {BT_REMAINING_CAPACITY, BT_FULL_CHARGED_CAPACITY, BT_DISCHARGE_RATE,
                             BT_CHARGE_RATE, BT_CAPACITY_LOSS})
      EXPECT_EQ(Number(info_class), std::nullopt) << "class " << info_class;
    return;
  }
  EXPECT_EQ(Number(BT_REMAINING_CAPACITY), Milli(made_up_.charge_now, made_up_.voltage_now));
  EXPECT_EQ(Number(BT_FULL_CHARGED_CAPACITY), Milli(made_up_.charge_full, made_up_.voltage_now));
  DWORD rate = Milli(made_up_.current_now, made_up_.voltage_now);
  std::optional<SYSTEM_BATTERY_STATE> state = BatteryState();
  ASSERT_TRUE(state);
  std::string missing = wine_faults::BatteryRateMissing(state->Rate, made_up_.current_now);
  if (!missing.empty()) {
    // Where Wine gives no rate, neither does the library.
    std::printf("%s\n", missing.c_str());
    EXPECT_EQ(Number(BT_DISCHARGE_RATE), std::nullopt);
  } else if (made_up_.state == "discharging") {
    EXPECT_EQ(Number(BT_DISCHARGE_RATE), rate);
  } else {
    EXPECT_EQ(Number(BT_DISCHARGE_RATE), std::nullopt);
  }
  // Wine limit: its rate is negative while charging, which Windows documents
  // as discharging, so the charge rate is refused on AC; the library follows
  // the documented sign.
  EXPECT_EQ(Number(BT_CHARGE_RATE), std::nullopt);
}

// The designed capacity, the voltage and the names come from the battery
// device or from ROOT\WMI: with neither (Wine has no battery device
// interface and no battery classes there) they fail, and with them the
// capacity loss, which needs the designed capacity.
TEST_F(MadeUpBattery, DeviceAndWmiClassesAnswerAsTheirSourcesAllow) {
  if (!made_up_.present) return;
  wintest::WineWmi wmi(L"ROOT\\WMI");
  std::wstring designed =
      wmi.First(L"SELECT DesignedCapacity FROM BatteryStaticData", L"DesignedCapacity");
  std::wstring voltage = wmi.First(L"SELECT Voltage FROM BatteryStatus", L"Voltage");
  bool device = WineHasBatteryInterface();
  std::printf("Wine: battery interface %s, designed capacity \"%ls\", voltage \"%ls\"\n",
              device ? "yes" : "no", designed.c_str(), voltage.c_str());
  if (device) GTEST_SKIP() << "Wine has a battery device: its IOCTL answers are not read here";
  auto expect = [](const std::wstring &text) -> std::optional<DWORD> {
    DWORD value = text.empty() ? 0 : DWORD(std::wcstoul(text.c_str(), nullptr, 10));
    if (!Valid(value)) return std::nullopt;
    return value;
  };
  EXPECT_EQ(Number(BT_DESIGNED_CAPACITY), expect(designed));
  EXPECT_EQ(Number(BT_VOLTAGE), expect(voltage));
  std::optional<DWORD> loss;
  DWORD full = Milli(made_up_.charge_full, made_up_.voltage_now);
  if (std::optional<DWORD> d = expect(designed); d && *d > full)
    loss = DWORD(ULONGLONG(*d - full) * 10000 / *d);
  EXPECT_EQ(Number(BT_CAPACITY_LOSS), loss);
}

} // namespace
