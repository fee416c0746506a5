// The battery module: every class on each example machine through both entry
// points, the order of its sources, its retry counts and validity filters,
// the firmware commands, the buffer rules and its debug record.
#include "fixture.h"
#include "log_capture.h"
#include "query_answer.h"

#include <hal/hal.h>
#include <sim/battery.h>
#include <sim/firmware.h>
#include <sim/power.h>

#include <windows.h>
#include <wbemidl.h>

#include <cstring>
#include <optional>
#include <string>

namespace {

using Answer = QueryAnswer;

// The cast lets a test pass class numbers the enum does not name, such as 13 or 0xFFFFFFFF. The
// signature matches HalQuery, so either function can serve as a QueryFunction and run through the
// same helpers.
INT ExportQuery(ULONG info_class, PVOID buffer, ULONG length, PULONG returned) {
  return BtQueryInformation(static_cast<BATTERY_QUERY_INFORMATION_EX>(info_class), buffer, length,
                            returned);
}

INT HalQuery(ULONG info_class, PVOID buffer, ULONG length, PULONG returned) {
  return HalQueryInformation(HAL_DEVICE_BATTERY, nullptr, info_class, buffer, length, returned);
}

Answer Query(ULONG info_class, ULONG length = 64) {
  return QueryInto(ExportQuery, info_class, length);
}

// The answer is empty when the call returns 0 and also when a success reports a length other than
// 4. An absent battery therefore reads as no value for BT_PRESENT, although the module writes a 0
// in that case; a separate test checks the written 0.
std::optional<DWORD> Number(ULONG info_class, QueryFunction query = ExportQuery) {
  Answer a = QueryInto(query, info_class, 4);
  if (!a.result || a.returned != 4) return std::nullopt;
  DWORD value = 0;
  // The answer's bytes are held as characters, so they are copied into the DWORD rather than read
  // through a cast pointer, which would break the alignment and aliasing rules.
  std::memcpy(&value, a.bytes.data(), 4);
  return value;
}

std::optional<std::string> Text(ULONG info_class, ULONG length = 64,
                                QueryFunction query = ExportQuery) {
  return QueryText(query, info_class, length);
}

// Like Number, but the four bytes are taken as a float. Reading this class through Number would
// give the float's bit pattern instead of its value.
std::optional<float> Reading() {
  Answer a = Query(BT_FIRMWARE_READING, 4);
  if (!a.result || a.returned != 4) return std::nullopt;
  float value = 0;
  std::memcpy(&value, a.bytes.data(), 4);
  return value;
}

void LoadExample(const char *name) {
  sim::load_profile_file((ProfilesDirectory() / "examples" / name).string());
}

class Battery : public MachineTest {};

// ---------------------------------------------------------------------------
// Every class on every machine

constexpr std::optional<DWORD> kFails = std::nullopt;

// The rows below fill these members by position, so a new member or a changed order means changing
// every row. The nine numbers come first, in the order of the declaration, and the two names last.
struct MachineCase {
  const char *machine; // nullptr: the built-in laptop
  std::optional<DWORD> present, remaining, full, designed, ac_line, voltage, loss, discharge,
      charge;
  std::optional<std::string> manufacturer, device_name;
};

TEST_F(Battery, EveryClassOnEveryMachineThroughBothEntryPoints) {
  // The loss column is in hundredths of a percent of the designed capacity. The built-in laptop
  // has lost 52000 - 49400 = 2600 of 52000, which is 5 % or 500; the worn battery has lost 20800
  // of 52000, which is 40 % or 4000.
  const MachineCase cases[] = {
      {nullptr, 1, 41990, 49400, 52000, 0, 15420, 500, 7800, kFails, "Contoso Power", "CTP-52W4"},
      {"battery-charging", 1, 29640, 49400, 52000, 1, 15420, 500, kFails, 25000, "Contoso Power",
       "CTP-52W4"},
      {"desktop", kFails, kFails, kFails, kFails, 1, kFails, kFails, kFails, kFails, std::nullopt,
       std::nullopt},
      {"battery-no-interface", 1, 41990, 49400, 52000, 0, 15420, 500, 7800, kFails, "Contoso Power",
       "CTP-52W4"},
      {"not-system-battery", 1, 41990, 49400, 52000, 0, 15420, 500, 7800, kFails, "Contoso Power",
       "CTP-52W4"},
      {"worn-battery", 1, 21840, 31200, 52000, 0, 14910, 4000, 7800, kFails, "Contoso Power",
       "CTP-52W4"},
      {"amd-laptop", 1, 23461, 55860, 57000, 0, 11620, 200, 11200, kFails, "Fabrikam Cells",
       "FB-A57"},
      {"intel-laptop", 1, 68600, 68600, 70000, 1, 17380, 200, kFails, kFails, "Northwind Energy",
       "NW-70X"},
  };
  for (const MachineCase &c : cases) {
    // The reset gives each row a fresh start, and for the row without a machine name it is the
    // whole setup, since no example is loaded after it.
    sim::reset_all();
    if (c.machine) LoadExample(c.machine);
    const std::string machine = c.machine ? c.machine : "built-in";
    // Both entry points run against the same loaded machine with no reset between them, so a query
    // that changed the machine's state would show up in the second round.
    for (QueryFunction query : {ExportQuery, HalQuery}) {
      SCOPED_TRACE(machine + (query == HalQuery ? " through HalQueryInformation" : ""));
      EXPECT_EQ(Number(BT_PRESENT, query), c.present);
      EXPECT_EQ(Number(BT_REMAINING_CAPACITY, query), c.remaining);
      EXPECT_EQ(Number(BT_FULL_CHARGED_CAPACITY, query), c.full);
      EXPECT_EQ(Number(BT_DESIGNED_CAPACITY, query), c.designed);
      EXPECT_EQ(Number(BT_AC_LINE_STATUS, query), c.ac_line);
      EXPECT_EQ(Number(BT_VOLTAGE, query), c.voltage);
      EXPECT_EQ(Number(BT_CAPACITY_LOSS, query), c.loss);
      EXPECT_EQ(Number(BT_DISCHARGE_RATE, query), c.discharge);
      EXPECT_EQ(Number(BT_CHARGE_RATE, query), c.charge);
      EXPECT_EQ(Text(BT_MANUFACTURE_NAME, 64, query), c.manufacturer);
      EXPECT_EQ(Text(BT_DEVICE_NAME, 64, query), c.device_name);
      // The check sits inside the loop so that a leaked resource is reported under the trace of
      // the machine and entry point that were running.
      EXPECT_TRUE(LedgerClean());
    }
  }
}

// This is a failure that still writes: the result is 0, yet the value is set to 0 and the length
// to 4. The returned length is what tells "no battery" from a refused call, which leaves it alone.
TEST_F(Battery, AnAbsentBatteryStillWritesItsPresence) {
  LoadExample("desktop");
  Answer a = Query(BT_PRESENT, 4);
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(a.returned, 4u);
  ASSERT_EQ(a.bytes.size(), 0u); // QueryInto keeps the bytes of successes only
  // All ones go in first so that the 0 expected below must have been written by the call.
  DWORD value = 0xFFFFFFFF;
  ULONG returned = 0;
  EXPECT_EQ(BtQueryInformation(BT_PRESENT, &value, 4, &returned), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(returned, 4u);
}

// ---------------------------------------------------------------------------
// Sources

TEST_F(Battery, TheDeviceAnswersFirstAndWmiOnlyWhenItCannot) {
  // The three machines cover the three routes: the device answers, there is no device to open, and
  // the device opens but is not a system battery, so that WMI is asked after it.
  struct Case {
    const char *machine;
    bool opens_device;
    bool asks_wmi;
  } cases[] = {
      {nullptr, true, false},
      {"battery-no-interface", false, true},
      {"not-system-battery", true, true},
  };
  for (const Case &c : cases) {
    for (ULONG info_class : {BT_DESIGNED_CAPACITY, BT_VOLTAGE}) {
      sim::reset_all();
      if (c.machine) LoadExample(c.machine);
      // Counting starts after the profile is loaded, so the counts below belong to the one query
      // that follows.
      sim::reset_calls();
      SCOPED_TRACE(std::string(c.machine ? c.machine : "built-in") + " class " +
                   std::to_string(info_class));
      EXPECT_TRUE(Number(info_class));
      // The test compares whether the call happened, not how often, so the number of opens in one
      // query is left free.
      EXPECT_EQ(sim::call_count("CreateFileW") > 0, c.opens_device);
      EXPECT_EQ(sim::call_count("CoCreateInstance") > 0, c.asks_wmi);
      EXPECT_TRUE(LedgerClean());
    }
  }
  // The names do not look at the system-battery capability.
  sim::reset_all();
  // This is the machine that sent the voltage and the designed capacity to WMI above. The name
  // comes back with no CoCreateInstance call, so here the device alone has supplied it.
  LoadExample("not-system-battery");
  sim::reset_calls();
  EXPECT_EQ(Text(BT_DEVICE_NAME), "CTP-52W4");
  EXPECT_EQ(sim::call_count("CoCreateInstance"), 0u);
}

TEST_F(Battery, NameFallbacks) {
  // An empty device name goes to WMI, an empty manufacturer name does not.
  sim::battery().device_name = u"";
  sim::battery().manufacturer = u"";
  // WMI is switched on explicitly, so that the missing device name below comes from its being
  // empty there too and not from WMI having no battery to show.
  sim::battery().wmi = true;
  EXPECT_EQ(Text(BT_DEVICE_NAME), std::nullopt); // WMI has the same empty name
  EXPECT_EQ(Text(BT_MANUFACTURE_NAME), std::nullopt);
  // The device name query above may have gone to WMI, so the count is cleared before the
  // manufacturer name is asked for on its own.
  sim::reset_calls();
  Text(BT_MANUFACTURE_NAME);
  EXPECT_EQ(sim::call_count("CoCreateInstance"), 0u);
  // A driver that does not supply the names: WMI serves both.
  sim::reset_all();
  sim::battery().device_name.reset();
  sim::battery().manufacturer.reset();
  EXPECT_EQ(Text(BT_DEVICE_NAME), std::nullopt);
  sim::reset_all();
  sim::battery().manufacturer.reset();
  EXPECT_EQ(Text(BT_MANUFACTURE_NAME), std::nullopt); // the device query fails, WMI has none
  EXPECT_EQ(Text(BT_DEVICE_NAME), "CTP-52W4");        // from WMI
  EXPECT_TRUE(LedgerClean());
}

// The length must exceed the number of characters, although no terminator is written and the
// returned count leaves none in. Ten characters fail with a length of 10 and succeed with 11,
// where the eleventh byte keeps its fill.
TEST_F(Battery, AStringMustBeShorterThanTheBuffer) {
  sim::battery().manufacturer = u"Litware Co"; // 10 characters
  EXPECT_EQ(Query(BT_MANUFACTURE_NAME, 10).result, 0);
  Answer a = Query(BT_MANUFACTURE_NAME, 11);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.returned, 10u);
  EXPECT_EQ(a.bytes, "Litware Co");
  EXPECT_TRUE(a.buffer_untouched); // no terminator
}

// A name of 260 units fills the 520-byte buffer with no terminator; it is
// read to the buffer's end and no further.
TEST_F(Battery, NamesThatFillTheirBufferAreReadToItsEnd) {
  // The longest name follows the same strict rule as a short one: 260 characters need a length of
  // 261, and 260 is refused.
  std::u16string long_name(260, u'N');
  sim::battery().device_name = long_name;
  sim::battery().manufacturer = long_name;
  for (ULONG info_class : {BT_DEVICE_NAME, BT_MANUFACTURE_NAME}) {
    Answer a = Query(info_class, 261);
    EXPECT_EQ(a.result, 1) << info_class;
    EXPECT_EQ(a.bytes, std::string(260, 'N')) << info_class;
    EXPECT_EQ(Query(info_class, 260).result, 0) << info_class;
  }
  EXPECT_TRUE(LedgerClean());
}

// No CreateFileW call is counted, so the failed allocation ends the device route before the open.
// The caller still gets its 52000, now by way of WMI.
TEST_F(Battery, AFailedLocalAllocLeavesTheDeviceAndWmiServes) {
  sim::fail_always("LocalAlloc", 0, ERROR_NOT_ENOUGH_MEMORY);
  sim::reset_calls();
  EXPECT_EQ(Number(BT_DESIGNED_CAPACITY), 52000u);
  EXPECT_EQ(sim::call_count("CreateFileW"), 0u);
  EXPECT_GT(sim::call_count("CoCreateInstance"), 0u);
  EXPECT_TRUE(LedgerClean());
}

TEST_F(Battery, EachDeviceStepThatFailsFallsBackToWmi) {
  // The steps stand in the order in which a battery device is found, opened and asked. Each is
  // made to fail alone, so a fallback missing at one step is reported under that step's name.
  const char *steps[] = {"SetupDiGetClassDevsW", "SetupDiEnumDeviceInterfaces",
                         "SetupDiGetDeviceInterfaceDetailW", "CreateFileW", "DeviceIoControl"};
  for (const char *step : steps) {
    sim::reset_all();
    sim::fail_always(step, 0, ERROR_GEN_FAILURE);
    // A value other than the built-in 15420 shows that the answer was read from the current
    // battery state. It has to be set after the reset, which would put the old voltage back.
    sim::battery().voltage = 15000; // the device and WMI report the same battery
    EXPECT_EQ(Number(BT_VOLTAGE), 15000u) << step;
    EXPECT_TRUE(LedgerClean()) << step;
  }
  // An empty slot (no tag) is no device either.
  sim::reset_all();
  // Tag 0 is BATTERY_TAG_INVALID. The device itself still opens here, so the fallback is caused by
  // the tag alone.
  sim::battery().tag = 0;
  sim::reset_calls();
  EXPECT_EQ(Number(BT_VOLTAGE), 15420u);
  EXPECT_GT(sim::call_count("CoCreateInstance"), 0u);
}

// ---------------------------------------------------------------------------
// Retries and filters

TEST_F(Battery, ThePowerStatusIsTriedThreeTimes) {
  // Two failures leave the third try to succeed; the three failures further down use up every try.
  // Together the two cases fix the limit at exactly three.
  sim::fail_call("GetSystemPowerStatus", FALSE, ERROR_GEN_FAILURE, 1, 2);
  EXPECT_EQ(Number(BT_PRESENT), 1u);
  sim::reset_calls();
  sim::fail_call("GetSystemPowerStatus", FALSE, ERROR_GEN_FAILURE, 1, 3);
  EXPECT_EQ(Number(BT_PRESENT), std::nullopt);
  EXPECT_EQ(sim::call_count("GetSystemPowerStatus"), 3u);
  // The failures are armed again because the query above has used up its three. The line status
  // gives up after the same number of tries as the presence.
  sim::fail_call("GetSystemPowerStatus", FALSE, ERROR_GEN_FAILURE, 1, 3);
  EXPECT_EQ(Number(BT_AC_LINE_STATUS), std::nullopt);
  // An unknown battery status counts as no battery.
  sim::power().battery_flag = BATTERY_FLAG_UNKNOWN;
  EXPECT_EQ(Number(BT_PRESENT), std::nullopt);
  // The line status does not depend on the battery flag, so it still succeeds, and its 0 is a real
  // value that means running on battery.
  EXPECT_EQ(Number(BT_AC_LINE_STATUS), 0u);
}

TEST_F(Battery, TheBatteryStateIsTriedFourTimes) {
  // CallNtPowerInformation reports failure through its return value, so the status goes there and
  // the last error stays 0. Three failures leave the fourth try to succeed; four leave no value.
  sim::fail_call("CallNtPowerInformation", LONG(0xC0000001), 0, 1, 3);
  EXPECT_EQ(Number(BT_REMAINING_CAPACITY), 41990u);
  sim::reset_calls();
  sim::fail_call("CallNtPowerInformation", LONG(0xC0000001), 0, 1, 4);
  EXPECT_EQ(Number(BT_REMAINING_CAPACITY), std::nullopt);
  EXPECT_EQ(sim::call_count("CallNtPowerInformation"), 4u);
}

TEST_F(Battery, CapacitiesOfZeroOrAllOnesAreNoValue) {
  // Both values are spelled as DWORD because the list in a range-based for needs one element type;
  // a plain 0 is an int and 0xFFFFFFFF is unsigned.
  for (DWORD bad : {DWORD(0), DWORD(0xFFFFFFFF)}) {
    sim::reset_all();
    sim::battery().remaining_capacity = bad;
    sim::battery().full_charged_capacity = bad;
    sim::battery().designed_capacity = bad;
    // The device and WMI show the same battery, so a bad value set here reaches the module from
    // both sources and the fallback cannot replace it with a good one.
    sim::battery().voltage = bad;
    for (ULONG info_class : {BT_REMAINING_CAPACITY, BT_FULL_CHARGED_CAPACITY, BT_DESIGNED_CAPACITY,
                             BT_VOLTAGE, BT_CAPACITY_LOSS})
      EXPECT_EQ(Number(info_class), std::nullopt) << info_class << " with " << bad;
  }
}

// A capacity that no source could read fails the loss, instead of passing
// for a battery that has lost all of it.
TEST_F(Battery, CapacityLossNeedsBothCapacities) {
  struct Case {
    const char *what;
    // Lambdas without captures convert to this plain function pointer. Each one must run after
    // reset_all, which would otherwise undo what it sets.
    void (*prepare)();
  } cases[] = {
      {"full-charged unknown", [] { sim::battery().full_charged_capacity = 0xFFFFFFFF; }},
      {"full-charged 0", [] { sim::battery().full_charged_capacity = 0; }},
      {"battery state unreadable",
       [] { sim::fail_always("CallNtPowerInformation", LONG(0xC0000001)); }},
      {"designed unknown", [] { sim::battery().designed_capacity = 0xFFFFFFFF; }},
      {"designed equals full", [] { sim::battery().full_charged_capacity = 52000; }},
      {"designed below full", [] { sim::battery().full_charged_capacity = 53000; }},
  };
  for (const Case &c : cases) {
    sim::reset_all();
    c.prepare();
    Answer a = Query(BT_CAPACITY_LOSS, 4);
    EXPECT_EQ(a.result, 0) << c.what;
    // Unlike the presence of an absent battery, a failed loss leaves the caller's buffer as it
    // was.
    EXPECT_TRUE(a.buffer_untouched) << c.what;
  }
  sim::reset_all();
  sim::battery().designed_capacity = 50000;
  sim::battery().full_charged_capacity = 45000;
  // 50000 - 45000 = 5000 is a tenth of the designed capacity, which is 1000 hundredths of a
  // percent. With a full capacity of 1 the exact share is 9999.8, and the fraction is dropped to
  // give 9999.
  EXPECT_EQ(Number(BT_CAPACITY_LOSS), 1000u);
  sim::battery().full_charged_capacity = 1;
  EXPECT_EQ(Number(BT_CAPACITY_LOSS), 9999u);
}

// A discharge rate needs a negative rate and a line status other than 1, and is returned without
// its sign. A charge rate needs a positive rate and a line status of 1. At most one of the two has
// a value, and a rate of 0 gives neither.
TEST_F(Battery, RatesFollowTheLineAndTheSign) {
  struct Case {
    uint8_t ac_line;
    int32_t rate;
    std::optional<DWORD> discharge, charge;
  } cases[] = {
      {0, -12000, 12000, kFails},
      {0, 0, kFails, kFails},
      {1, 0, kFails, kFails},
      {1, 25000, kFails, 25000},
      {0, 25000, kFails, kFails}, // charging on battery is no charge rate
      {1, -3000, kFails, kFails}, // discharging on AC is no discharge rate
      {255, -3000, 3000, kFails}, // an unknown line is not on line
      {0, -2147483647, 2147483647u, kFails},
      // Windows' unknown rate is no value, not a rate of 2^31 mW.
      {0, sim::kBatteryUnknownRate, kFails, kFails},
      {1, sim::kBatteryUnknownRate, kFails, kFails},
  };
  for (const Case &c : cases) {
    // No reset is needed between rounds, because each round overwrites both of the fields it
    // depends on.
    sim::power().ac_line_status = c.ac_line;
    sim::battery().rate = c.rate;
    EXPECT_EQ(Number(BT_DISCHARGE_RATE), c.discharge) << int(c.ac_line) << " " << c.rate;
    EXPECT_EQ(Number(BT_CHARGE_RATE), c.charge) << int(c.ac_line) << " " << c.rate;
  }
}

TEST_F(Battery, ShortBuffersFailBeforeAnyPlatformCall) {
  for (ULONG info_class = 0; info_class <= BT_FIRMWARE_READING; ++info_class) {
    // The two names have no fixed size, so three bytes is not too short for them by itself. The
    // loop also stops before the charge setting, which takes two bytes and checks its length
    // later.
    if (info_class == BT_MANUFACTURE_NAME || info_class == BT_DEVICE_NAME) continue;
    sim::reset_calls();
    Answer a = Query(info_class, 3);
    EXPECT_EQ(a.result, 0) << info_class;
    EXPECT_TRUE(a.buffer_untouched) << info_class;
    EXPECT_EQ(a.returned, 0xDEADBEEFu) << info_class;
    // The firmware reading checks its length before it makes a connection.
    EXPECT_TRUE(sim::call_counts().empty()) << info_class;
  }
}

TEST_F(Battery, NullPointersWriteNothing) {
  // The two variables hold different patterns, so a stray write shows which pointer it went
  // through. Each call gets one null pointer, and the other one must not be written either.
  DWORD value = 0xAAAAAAAA;
  ULONG returned = 0xBBBBBBBB;
  for (ULONG info_class = 0; info_class <= BT_CHARGE_SETTING; ++info_class) {
    EXPECT_EQ(BtQueryInformation(BATTERY_QUERY_INFORMATION_EX(info_class), nullptr, 4, &returned),
              0);
    EXPECT_EQ(BtQueryInformation(BATTERY_QUERY_INFORMATION_EX(info_class), &value, 4, nullptr), 0);
  }
  BYTE setting[2] = {50, 60};
  EXPECT_EQ(BtSetInformation(BT_CHARGE_SETTING, nullptr, 2, &returned), 0);
  EXPECT_EQ(BtSetInformation(BT_CHARGE_SETTING, setting, 2, nullptr), 0);
  EXPECT_EQ(value, 0xAAAAAAAAu);
  EXPECT_EQ(returned, 0xBBBBBBBBu);
  // Nothing was sent, so the null check also comes before the firmware command, for the setter as
  // well as for the query.
  EXPECT_TRUE(sim::firmware().received.empty());
}

// ---------------------------------------------------------------------------
// Firmware

TEST_F(Battery, TheFirmwareReadingIsSignWholeAndTenths) {
  // The reply bytes are sign, whole part and tenths: {1, 2, 5} is -(2 + 0.5) = -2.5. In {1, 2, 12}
  // the tenths are out of range and dropped, while the sign and the whole part stay, giving -2.0.
  struct Case {
    std::vector<uint8_t> reply;
    float value;
  } cases[] = {
      {{0, 31, 5}, 31.5f}, {{1, 2, 5}, -2.5f},
      {{1, 2, 12}, -2.0f},                    // tenths of 10 or more are left out
      {{0, 0, 0}, 0.0f},   {{2, 7, 9}, 7.9f}, // only 1 means negative
  };
  for (const Case &c : cases) {
    sim::firmware().readings[1] = c.reply;
    EXPECT_EQ(Reading(), c.value) << int(c.reply[0]) << " " << int(c.reply[1]);
  }
  ASSERT_FALSE(sim::firmware().received.empty());
  // The braces set the command to zero, and the comparison covers all of it, so every byte after
  // the first three must have been sent as 0.
  sim::FirmwareCommand expected{};
  expected[0] = 0x02;
  expected[1] = 0x02;
  expected[2] = 0x01;
  EXPECT_EQ(sim::firmware().received.back(), expected);
  // The refusal is set for the same three bytes that were just checked. A refused command must
  // give no reading at all, not a reading of 0.
  sim::firmware().failures.push_back({0x02, 0x02, 0x01, sim::kFirmwareBadArgument});
  EXPECT_EQ(Reading(), std::nullopt);
  EXPECT_TRUE(LedgerClean());
}

TEST_F(Battery, TheChargeSettingIsReadWrittenAndReadBack) {
  Answer a = Query(BT_CHARGE_SETTING, 2);
  EXPECT_EQ(a.result, 1);
  EXPECT_EQ(a.returned, 2u);
  // The length is given because the first byte is 0; without it the string would end there and be
  // empty. 0x64 is 100.
  EXPECT_EQ(a.bytes, std::string("\x00\x64", 2));

  // Both ends of the range, 0 and 100, are accepted in either byte, and {100, 0} shows that the
  // first byte may be larger than the second.
  for (std::pair<BYTE, BYTE> setting : {std::pair<BYTE, BYTE>{0, 100}, {55, 80}, {100, 0}}) {
    BYTE in[2] = {setting.first, setting.second};
    ULONG returned = 0;
    EXPECT_EQ(HalSetInformation(HAL_DEVICE_BATTERY, nullptr, BT_CHARGE_SETTING, in, 2, &returned),
              1);
    EXPECT_EQ(returned, 2u);
    sim::FirmwareCommand expected{};
    expected[0] = 0x03;
    expected[1] = 0x10;
    expected[2] = setting.first;
    expected[3] = setting.second;
    // The sent command is checked before the setting is read back, since that query may put a
    // command of its own at the end of the list.
    EXPECT_EQ(sim::firmware().received.back(), expected);
    EXPECT_EQ(QueryText(HalQuery, BT_CHARGE_SETTING, 2),
              std::string({char(setting.first), char(setting.second)}));
  }
  EXPECT_TRUE(LedgerClean());
}

TEST_F(Battery, BadChargeSettingsNeverReachTheFirmware) {
  // Values of 101 and more are refused in either byte, as are a length of 1 and a class other than
  // the charge setting. In each case the returned length keeps its old value.
  struct Case {
    ULONG info_class;
    BYTE first, second;
    ULONG length;
  } cases[] = {
      {BT_CHARGE_SETTING, 101, 50, 2},   {BT_CHARGE_SETTING, 50, 101, 2},
      {BT_CHARGE_SETTING, 255, 0, 2},    {BT_CHARGE_SETTING, 50, 60, 1},
      {BT_DESIGNED_CAPACITY, 50, 60, 2},
  };
  for (const Case &c : cases) {
    BYTE in[2] = {c.first, c.second};
    ULONG returned = 0xDEADBEEF;
    EXPECT_EQ(BtSetInformation(c.info_class, in, c.length, &returned), 0);
    EXPECT_EQ(returned, 0xDEADBEEFu);
  }
  EXPECT_TRUE(sim::firmware().received.empty());
  EXPECT_EQ(sim::firmware().charge_setting, (std::array<uint8_t, 2>{0, 100}));
  // The firmware's refusal is a failure too.
  sim::firmware().failures.push_back({0x03, 0x10, std::nullopt, sim::kFirmwareBadArgument});
  // Both bytes are in range and the length is right, so the 0 below can only come from the
  // firmware's refusal.
  BYTE in[2] = {40, 80};
  ULONG returned = 0;
  EXPECT_EQ(BtSetInformation(BT_CHARGE_SETTING, in, 2, &returned), 0);
  EXPECT_TRUE(LedgerClean());
}

// The charge setting opens its connection before it looks at the length;
// the firmware reading looks first.
TEST_F(Battery, ConnectionBeforeLengthOnlyForTheChargeSetting) {
  sim::reset_calls();
  EXPECT_EQ(Query(BT_CHARGE_SETTING, 1).result, 0);
  // CoInitializeEx stands for making the connection. It has been called although the length of 1
  // is refused, while the empty list shows that the length is checked before any command is sent.
  EXPECT_GT(sim::call_count("CoInitializeEx"), 0u);
  EXPECT_TRUE(sim::firmware().received.empty());
  sim::reset_calls();
  EXPECT_EQ(Query(BT_FIRMWARE_READING, 3).result, 0);
  EXPECT_EQ(sim::call_count("CoInitializeEx"), 0u);
}

// ---------------------------------------------------------------------------
// Debug record

TEST_F(Battery, EveryQueryEndsWithItsDebugRecord) {
  LogCapture log;
  EXPECT_TRUE(Number(BT_REMAINING_CAPACITY));
  auto record = log.find(LogLevel::Debug, "(BtQueryInformation)");
  ASSERT_TRUE(record) << log.describe();
  // The record carries the class number and the return value of the query, so 3 is
  // BT_REMAINING_CAPACITY and 1 is success.
  EXPECT_EQ(record->text, "Function=3, Ret=1(BtQueryInformation)");
  EXPECT_EQ(record->function,
            "int __cdecl BtQueryInformation(enum "
            "_BATTERY_QUERY_INFORMATION_EX,void *,unsigned long,unsigned long *)");
  // Only a part of the file name is compared, since the rest of the path can differ from one build
  // to another.
  EXPECT_NE(record->file.find("battery"), std::string::npos) << record->file;

  // The cases cover unknown classes, a short buffer and successes. The class is printed as
  // unsigned, so 0xFFFFFFFF appears as 4294967295 and not as -1.
  struct Case {
    ULONG info_class;
    ULONG length;
    const char *text;
  } cases[] = {
      {13, 4, "Function=13, Ret=0(BtQueryInformation)"},
      {0xFFFFFFFF, 4, "Function=4294967295, Ret=0(BtQueryInformation)"},
      {BT_VOLTAGE, 3, "Function=7, Ret=0(BtQueryInformation)"},
      {BT_CHARGE_SETTING, 2, "Function=12, Ret=1(BtQueryInformation)"},
      {BT_FIRMWARE_READING, 4, "Function=11, Ret=1(BtQueryInformation)"},
  };
  for (const Case &c : cases) {
    // The capture is emptied in each round, so the count of 1 below shows that a query writes its
    // record once.
    log.clear();
    Query(c.info_class, c.length);
    EXPECT_TRUE(log.contains(LogLevel::Debug, c.text)) << c.text << "\n" << log.describe();
    EXPECT_EQ(log.count(LogLevel::Debug, "(BtQueryInformation)"), 1u) << c.text;
  }
  // The one exit without it: the charge setting with a short buffer.
  log.clear();
  Query(BT_CHARGE_SETTING, 1);
  EXPECT_EQ(log.count(LogLevel::Debug, "(BtQueryInformation)"), 0u) << log.describe();
  // Setting logs nothing.
  BYTE in[2] = {10, 90};
  ULONG returned = 0;
  EXPECT_EQ(BtSetInformation(BT_CHARGE_SETTING, in, 2, &returned), 1);
  EXPECT_EQ(log.count(LogLevel::Debug, "BtSetInformation"), 0u);
}

TEST_F(Battery, UnknownClassesAreRefused) {
  // 13 is the first number after the charge setting, and the two largest would be negative if the
  // class were handled as signed. The buffer of 64 bytes rules out the length as the reason for
  // the refusal.
  for (ULONG info_class : {13u, 14u, 16u, 100u, 0x80000000u, 0xFFFFFFFFu}) {
    Answer a = Query(info_class, 64);
    EXPECT_EQ(a.result, 0) << info_class;
    EXPECT_TRUE(a.buffer_untouched) << info_class;
    EXPECT_EQ(QueryInto(HalQuery, info_class, 64).result, 0) << info_class;
  }
  EXPECT_EQ(BtInit(), 1);
  PVOID context = nullptr;
  EXPECT_EQ(HalInit(HAL_DEVICE_BATTERY, &context), 1);
}

} // namespace
