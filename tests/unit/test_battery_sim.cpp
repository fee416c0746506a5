// The stand-in's battery: CallNtPowerInformation(SystemBatteryState), the
// battery class driver behind the battery interface (tags, records and
// output-size rules), LocalAlloc/LocalFree in the ledger, the ROOT\WMI
// battery classes and the "battery" section of the profile.
#include "fixture.h"

#include <sim/battery.h>
#include <sim/firmware.h>
#include <sim/power.h>
#include <sim/wmi.h>

#include <windows.h>
#include <batclass.h>
#include <powrprof.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using sim::json;

namespace {

// The cast gives the status the signed type that CallNtPowerInformation returns, so the
// comparisons below are between equal types.
constexpr NTSTATUS kBufferTooSmall = NTSTATUS(0xC0000023);
// The GUID at the end is the battery device interface class. The text uses 16-bit units to match
// Windows strings, and Open casts it to LPCWSTR.
constexpr char16_t kBatteryPath[] = u"\\\\?\\acpi#pnp0c0a#1#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}";

// The fixture holds one open battery handle for a test. A test calls Open first, then Tag, and
// puts that tag into each request it passes to Control. The handle is closed after the test, even
// when an ASSERT leaves it early.
class BatterySim : public MachineTest {
protected:
  void TearDown() override {
    // The handle is closed before the ledger is checked; otherwise the test's own open battery
    // would be counted as a leak.
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    EXPECT_TRUE(LedgerClean());
  }

  // The handle is stored without closing an earlier one, so a test that opens a second path must
  // first close the handle itself.
  HANDLE Open(const char16_t *path = kBatteryPath) {
    handle_ = CreateFileW(reinterpret_cast<LPCWSTR>(path), GENERIC_READ | GENERIC_WRITE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle_;
  }

  // DeviceIoControl on the open battery; the last-error value on failure.
  DWORD Control(DWORD code, const void *in, DWORD in_size, void *out, DWORD out_size,
                DWORD *bytes = nullptr) {
    // DeviceIoControl needs somewhere to store the byte count when no OVERLAPPED is given, so a
    // local takes it even if the caller does not want it.
    DWORD n = 0;
    // Clearing the last error keeps a value left by an earlier call from being reported as the
    // error of this one.
    SetLastError(0);
    BOOL ok =
        DeviceIoControl(handle_, code, const_cast<void *>(in), in_size, out, out_size, &n, nullptr);
    if (bytes) *bytes = n;
    return ok ? 0 : GetLastError();
  }

  ULONG Tag() {
    // A wait of 0 asks for the tag at once instead of waiting for a battery to be inserted.
    ULONG wait = 0, tag = 0;
    EXPECT_EQ(Control(IOCTL_BATTERY_QUERY_TAG, &wait, sizeof(wait), &tag, sizeof(tag)), 0u);
    return tag;
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

SYSTEM_BATTERY_STATE State() {
  SYSTEM_BATTERY_STATE s;
  // The fill makes a field that the call leaves unwritten differ from a real 0, which several of
  // the expected values are.
  std::memset(&s, 0xCC, sizeof(s));
  EXPECT_EQ(CallNtPowerInformation(SystemBatteryState, nullptr, 0, &s, sizeof(s)), 0);
  return s;
}

TEST_F(BatterySim, SystemBatteryStateSumsUpTheBatteryAndThePowerLine) {
  SYSTEM_BATTERY_STATE s = State();
  EXPECT_EQ(s.AcOnLine, 0);
  EXPECT_EQ(s.BatteryPresent, 1);
  EXPECT_EQ(s.Charging, 0);
  EXPECT_EQ(s.Discharging, 1);
  EXPECT_EQ(s.MaxCapacity, 49400u);
  EXPECT_EQ(s.RemainingCapacity, 41990u);
  // The structure declares Rate as unsigned, so it is cast back to show the sign: negative means
  // discharging.
  EXPECT_EQ(LONG(s.Rate), -7800);
  // The time is in seconds: 41990 / 7800 hours is 41990 * 3600 / 7800 = 19380.
  EXPECT_EQ(s.EstimatedTime, 19380u);

  sim::power().ac_line_status = 1;
  sim::battery().rate = 25000;
  s = State();
  EXPECT_EQ(s.AcOnLine, 1);
  EXPECT_EQ(s.Charging, 1);
  EXPECT_EQ(s.Discharging, 0);

  sim::load_profile_file((ProfilesDirectory() / "examples" / "desktop").string());
  s = State();
  EXPECT_EQ(s.AcOnLine, 1);
  EXPECT_EQ(s.BatteryPresent, 0);
  EXPECT_EQ(s.MaxCapacity, 0u);
  EXPECT_EQ(s.Rate, 0u);
}

TEST_F(BatterySim, SystemBatteryStateRefusesASmallBufferAndOtherLevels) {
  unsigned char out[40];
  std::memset(out, 0xCC, sizeof(out));
  // 31 bytes is one short of the 32-byte record. The call must refuse it whole, and the loop below
  // checks that no part of the record was written.
  EXPECT_EQ(CallNtPowerInformation(SystemBatteryState, nullptr, 0, out, 31), kBufferTooSmall);
  EXPECT_EQ(CallNtPowerInformation(SystemBatteryState, nullptr, 0, nullptr, 0), kBufferTooSmall);
  for (unsigned char c : out)
    EXPECT_EQ(c, 0xCC);
  EXPECT_NE(CallNtPowerInformation(POWER_INFORMATION_LEVEL(4), nullptr, 0, out, sizeof(out)), 0);
  // A larger buffer gets the 32-byte record and nothing beyond it.
  EXPECT_EQ(CallNtPowerInformation(SystemBatteryState, nullptr, 0, out, sizeof(out)), 0);
  for (size_t i = 32; i < sizeof(out); ++i)
    EXPECT_EQ(out[i], 0xCC);
}

TEST_F(BatterySim, TheBatteryInterfaceOpensTheBatteryAndAnswersItsRecords) {
  ASSERT_NE(Open(), INVALID_HANDLE_VALUE);
  ULONG tag = Tag();
  ASSERT_EQ(tag, 1u);

  // The members are the tag, the level and a rate of 0. The same request is used again further
  // down with only its level changed, so it keeps the tag.
  BATTERY_QUERY_INFORMATION q = {tag, BatteryInformation, 0};
  BATTERY_INFORMATION info = {};
  DWORD bytes = 0;
  ASSERT_EQ(Control(IOCTL_BATTERY_QUERY_INFORMATION, &q, sizeof(q), &info, sizeof(info), &bytes),
            0u);
  EXPECT_EQ(bytes, 36u);
  EXPECT_EQ(info.Capabilities, BATTERY_SYSTEM_BATTERY);
  // The chemistry is four characters with no terminator, so the length is given to stop the string
  // at its end.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(info.Chemistry), 4), "LION");
  EXPECT_EQ(info.DesignedCapacity, 52000u);
  EXPECT_EQ(info.FullChargedCapacity, 49400u);
  EXPECT_EQ(info.CycleCount, 214u);

  // The zero after the tag is the timeout, so the status comes back at once and not after a change
  // of state.
  BATTERY_WAIT_STATUS w = {tag, 0, 0, 0, 0};
  BATTERY_STATUS status = {};
  ASSERT_EQ(Control(IOCTL_BATTERY_QUERY_STATUS, &w, sizeof(w), &status, sizeof(status), &bytes),
            0u);
  EXPECT_EQ(bytes, 16u);
  EXPECT_EQ(status.PowerState, ULONG(BATTERY_DISCHARGING));
  EXPECT_EQ(status.Capacity, 41990u);
  EXPECT_EQ(status.Voltage, 15420u);
  EXPECT_EQ(status.Rate, -7800);

  // Names: the text with its NUL; without it when only the text fits.
  char16_t name[32];
  q.InformationLevel = BatteryManufactureName;
  ASSERT_EQ(Control(IOCTL_BATTERY_QUERY_INFORMATION, &q, sizeof(q), name, sizeof(name), &bytes),
            0u);
  // "Contoso Power" has 13 units, which take 26 bytes, or 28 with the NUL. The next request offers
  // exactly 26, and 25 is too small for the text itself.
  EXPECT_EQ(bytes, 28u);
  EXPECT_EQ(std::u16string(name), u"Contoso Power");
  // The fill replaces the NUL left at index 13 by the first request, so that the check below can
  // tell whether the second one wrote there.
  std::memset(name, 0xCC, sizeof(name));
  ASSERT_EQ(Control(IOCTL_BATTERY_QUERY_INFORMATION, &q, sizeof(q), name, 26, &bytes), 0u);
  EXPECT_EQ(bytes, 26u);
  EXPECT_EQ(name[13], 0xCCCC);
  EXPECT_EQ(Control(IOCTL_BATTERY_QUERY_INFORMATION, &q, sizeof(q), name, 25),
            DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(BatterySim, RequestsWithAWrongTagOrSizeAreRefused) {
  ASSERT_NE(Open(), INVALID_HANDLE_VALUE);
  ULONG tag = Tag();
  BATTERY_INFORMATION info = {};
  BATTERY_STATUS status = {};
  ULONG wait = 0, out = 0;
  BATTERY_QUERY_INFORMATION wrong = {tag + 1, BatteryInformation, 0};
  BATTERY_QUERY_INFORMATION right = {tag, BatteryInformation, 0};
  // A level no driver knows, put in as the caller's bytes.
  BATTERY_QUERY_INFORMATION unknown = {tag, BatteryInformation, 0};
  const ULONG unknown_level = 40;
  // Offset 4 is the level, which follows the 4-byte tag. Copying the bytes avoids giving the enum
  // a value outside its range in the program.
  std::memcpy(reinterpret_cast<uint8_t *>(&unknown) + 4, &unknown_level, sizeof(unknown_level));
  BATTERY_QUERY_INFORMATION serial = {tag, BatterySerialNumber, 0};
  BATTERY_WAIT_STATUS wrong_wait = {tag + 1, 0, 0, 0, 0};
  BATTERY_WAIT_STATUS right_wait = {tag, 0, 0, 0, 0};
  // The full sizes are 12 bytes in and 36 out for information, and 20 in and 16 out for status.
  // Short input is an invalid parameter, short output an insufficient buffer, and a wrong tag a
  // file not found. A known level without data gets a different error from an unknown level.
  struct Case {
    const char *what;
    DWORD code;
    const void *in;
    DWORD in_size;
    void *out;
    DWORD out_size;
    DWORD error;
  } cases[] = {
      {"tag, short input", IOCTL_BATTERY_QUERY_TAG, &wait, 2, &out, 4, ERROR_INVALID_PARAMETER},
      {"tag, short output", IOCTL_BATTERY_QUERY_TAG, &wait, 4, &out, 3, ERROR_INSUFFICIENT_BUFFER},
      {"information, wrong tag", IOCTL_BATTERY_QUERY_INFORMATION, &wrong, 12, &info, 36,
       ERROR_FILE_NOT_FOUND},
      {"information, short input", IOCTL_BATTERY_QUERY_INFORMATION, &right, 8, &info, 36,
       ERROR_INVALID_PARAMETER},
      {"information, short output", IOCTL_BATTERY_QUERY_INFORMATION, &right, 12, &info, 35,
       ERROR_INSUFFICIENT_BUFFER},
      {"information, unknown level", IOCTL_BATTERY_QUERY_INFORMATION, &unknown, 12, &info, 36,
       ERROR_INVALID_PARAMETER},
      {"information, level not supplied", IOCTL_BATTERY_QUERY_INFORMATION, &serial, 12, &info, 36,
       ERROR_INVALID_FUNCTION},
      {"status, wrong tag", IOCTL_BATTERY_QUERY_STATUS, &wrong_wait, 20, &status, 16,
       ERROR_FILE_NOT_FOUND},
      {"status, short output", IOCTL_BATTERY_QUERY_STATUS, &right_wait, 20, &status, 15,
       ERROR_INSUFFICIENT_BUFFER},
      {"not a battery request", 0x294050, &wait, 4, &out, 4, ERROR_INVALID_FUNCTION},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Control(c.code, c.in, c.in_size, c.out, c.out_size), c.error) << c.what;

  // A battery taken out and put back has a new tag: the old one is stale.
  sim::battery().tag = tag + 7;
  // The request that was valid before the change is sent again on the same open handle. The tag,
  // not the handle, ties a request to one particular battery, so a caller must ask for the tag
  // again.
  EXPECT_EQ(Control(IOCTL_BATTERY_QUERY_INFORMATION, &right, 12, &info, 36),
            DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Tag(), tag + 7);
  // An empty slot answers no tag.
  sim::battery().tag = BATTERY_TAG_INVALID;
  EXPECT_EQ(Control(IOCTL_BATTERY_QUERY_TAG, &wait, 4, &out, 4), DWORD(ERROR_FILE_NOT_FOUND));
}

TEST_F(BatterySim, OnlyTheBatteryOwnDevicePathOpensIt) {
  // The path compares without regard to case, as Windows compares it.
  ASSERT_NE(Open(u"\\\\?\\ACPI#PNP0C0A#1#{72631E54-78A4-11D0-BCF7-00AA00B7B32A}"),
            INVALID_HANDLE_VALUE);
  // The handle is closed by hand because the next Open overwrites it. Setting it to invalid keeps
  // TearDown from closing it twice.
  CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  // This path differs from the battery's own in a single digit, the 2 in place of the 1, and that
  // is enough to refuse it.
  EXPECT_EQ(Open(u"\\\\?\\acpi#pnp0c0a#2#{72631e54-78a4-11d0-bcf7-00aa00b7b32a}"),
            INVALID_HANDLE_VALUE);
  sim::load_profile_file((ProfilesDirectory() / "examples" / "battery-no-interface").string());
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
  sim::load_profile_file((ProfilesDirectory() / "examples" / "desktop").string());
  EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
}

TEST_F(BatterySim, TheWmiClassesShowTheSameBattery) {
  auto static_data = sim::wmi::instances("ROOT\\WMI", "BatteryStaticData");
  ASSERT_EQ(static_data.size(), 1u);
  EXPECT_EQ(static_data[0]["DesignedCapacity"].as_uint(), 52000u);
  EXPECT_EQ(static_data[0]["DeviceName"].as_text(), u"CTP-52W4");
  EXPECT_EQ(static_data[0]["ManufactureName"].as_text(), u"Contoso Power");
  auto status = sim::wmi::instances("ROOT\\WMI", "BatteryStatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_EQ(status[0]["Voltage"].as_uint(), 15420u);
  // The signed rate of -7800 appears here as two unsigned values: its size goes into
  // DischargeRate, and ChargeRate is 0.
  EXPECT_EQ(status[0]["DischargeRate"].as_uint(), 7800u);
  EXPECT_EQ(status[0]["ChargeRate"].as_uint(), 0u);
  EXPECT_EQ(status[0]["Discharging"].as_bool(), true);
  auto full = sim::wmi::instances("ROOT\\WMI", "BatteryFullChargedCapacity");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0]["FullChargedCapacity"].as_uint(), 49400u);

  sim::load_profile_file((ProfilesDirectory() / "examples" / "desktop").string());
  // With no battery the classes have no instances at all, so a reader gets an empty result and not
  // a row of zeros.
  EXPECT_TRUE(sim::wmi::instances("ROOT\\WMI", "BatteryStaticData").empty());
  EXPECT_TRUE(sim::wmi::instances("ROOT\\WMI", "BatteryStatus").empty());
}

TEST_F(BatterySim, LocalAllocBlocksAreCountedUntilFreed) {
  HLOCAL block = LocalAlloc(LPTR, 64);
  ASSERT_NE(block, nullptr);
  // LPTR asks for fixed memory filled with zeros, so every byte is checked.
  for (int i = 0; i < 64; ++i)
    EXPECT_EQ(static_cast<unsigned char *>(block)[i], 0) << i;
  EXPECT_EQ(sim::ledger().live(sim::Resource::LocalAlloc), 1);
  // LocalFree returns null on success and the same pointer on failure, which is how the refused
  // pointer below is recognised.
  EXPECT_EQ(LocalFree(block), nullptr);
  EXPECT_EQ(sim::ledger().live(sim::Resource::LocalAlloc), 0);
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  EXPECT_EQ(LocalAlloc(LMEM_MOVEABLE, 8), nullptr);

  // A pointer the platform never handed out is refused, not freed.
  int stranger = 0;
  EXPECT_EQ(LocalFree(&stranger), &stranger);
  EXPECT_EQ(sim::ledger().misuses(), 1);
  // The misuse was made on purpose, so the ledger is cleared before TearDown checks it.
  sim::ledger().reset();

  sim::fail_call("LocalAlloc", 0, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(LocalAlloc(LPTR, 8), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
}

TEST_F(BatterySim, TheSectionReadsItsFieldsAndRefusesBadOnes) {
  // Null and an empty string mean different things: a null name is one the driver does not supply,
  // while "" is a supplied name with no text. A null number becomes the value that stands for
  // unknown.
  sim::load_profile(json::parse(R"({"battery": {"device": null, "device_name": null,
      "manufacturer": "", "rate": null, "voltage": null, "designed_capacity": 40000}})"));
  const sim::BatteryState &b = sim::battery();
  EXPECT_TRUE(b.present);
  EXPECT_TRUE(b.device.empty());
  EXPECT_FALSE(b.device_name.has_value());
  EXPECT_EQ(b.manufacturer, u"");
  EXPECT_EQ(b.rate, sim::kBatteryUnknownRate);
  EXPECT_EQ(b.voltage, sim::kBatteryUnknown);
  EXPECT_EQ(b.designed_capacity, 40000u);
  // An unknown rate is saved as null again, so a saved profile can be loaded back.
  EXPECT_EQ(sim::save_profile()["battery"]["rate"], nullptr);

  // The first two rows are the numbers that stand for unknown; a profile has to write null for
  // them. Each message must name the section and the field, so that the faulty entry can be found.
  struct Bad {
    const char *profile;
    const char *message;
  } bad[] = {
      {R"({"battery": {"rate": -2147483648}})", "battery.rate"},
      {R"({"battery": {"voltage": 4294967295}})", "battery.voltage"},
      {R"({"battery": {"chemistry": "LI"}})", "battery.chemistry"},
      {R"({"battery": {"technology": 2}})", "battery.technology"},
      {R"({"battery": {"tag": 1.5}})", "battery.tag"},
      {R"({"battery": {"colour": "grey"}})", "battery.colour"},
  };
  for (const Bad &c : bad) {
    try {
      sim::load_profile(json::parse(c.profile));
      // ADD_FAILURE records the failure without throwing, so the handler below is not entered and
      // the remaining rows still run.
      ADD_FAILURE() << c.profile << " was accepted";
    } catch (const std::exception &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Every shipped machine tells the power API and the battery the same story.
TEST_F(BatterySim, ShippedMachinesAgreeWithTheirPowerStatus) {
  std::vector<std::filesystem::path> machines = {ProfilesDirectory() / "default"};
  // The examples are read from the directory, so a newly added machine is checked without a change
  // here.
  for (const auto &entry : std::filesystem::directory_iterator(ProfilesDirectory() / "examples"))
    machines.push_back(entry.path());
  for (const auto &machine : machines) {
    sim::load_profile_file(machine.string());
    const sim::PowerState &p = sim::power();
    const sim::BatteryState &b = sim::battery();
    SCOPED_TRACE(machine.filename().string());
    EXPECT_EQ(p.battery_flag == BATTERY_FLAG_NO_BATTERY, !b.present);
    // There is no percentage to compare without a battery or with an unknown full capacity. The
    // presence has already been compared above, so it is checked for these machines too.
    if (!b.present || b.full_charged_capacity == sim::kBatteryUnknown) continue;
    // Adding half the divisor rounds to the nearest percent. With 23461 of 55860 the sum is
    // 2346100 + 27930 = 2374030, which gives 42; without the half it would give 41.
    EXPECT_EQ(p.battery_life_percent,
              (b.remaining_capacity * 100 + b.full_charged_capacity / 2) / b.full_charged_capacity);
    EXPECT_EQ((p.battery_flag & BATTERY_FLAG_CHARGING) != 0, b.rate > 0);
  }
}

// The written charge setting is what later reads give and what --save keeps.
TEST_F(BatterySim, TheChargeSettingSurvivesASave) {
  // The process id in the name keeps test runs at the same time from writing to each other's file.
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("battery-save-" + std::to_string(getpid()) + ".json");
  {
    // The inner block closes the stream, and so writes out its contents, before the file is
    // loaded.
    std::ofstream out(file);
    out << R"({"base": "default", "firmware": {"charge_setting": [0, 100]}})";
  }
  sim::load_profile_file(file.string());
  sim::FirmwareCommand write{};
  write[0] = 0x03;
  write[1] = 0x10;
  write[2] = 40;
  write[3] = 80;
  EXPECT_EQ(sim::firmware_call(write)[0], sim::kFirmwareDone);
  sim::save_profile_file(file.string());
  // The reset removes the setting from memory, so the 40 and 80 read below must have come from the
  // saved file.
  sim::reset_all();
  sim::load_profile_file(file.string());
  sim::FirmwareCommand read{};
  read[0] = 0x03;
  read[1] = 0x11;
  std::vector<uint8_t> reply = sim::firmware_call(read);
  // The first byte of the reply is the status, so the two setting bytes follow at 1 and 2, while
  // in the write command they stand at 2 and 3.
  EXPECT_EQ(reply[1], 40);
  EXPECT_EQ(reply[2], 80);
  std::filesystem::remove(file);
}

} // namespace
