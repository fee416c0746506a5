// The simulated machine behind the firmware method, the power status and the
// panel brightness: command interpreter, profile sections and
// GetSystemPowerStatus.
#include "firmware_command.h"
#include "fixture.h"

#include <sim/display.h>
#include <sim/firmware.h>
#include <sim/power.h>

#include <windows.h>

#include <vector>

using sim::json;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr auto &Command = FirmwareCommandOf;

// Status and the first reply bytes.
Bytes Call(std::initializer_list<uint8_t> head, size_t keep = 4) {
  Bytes reply = sim::firmware_call(Command(head));
  reply.resize(keep);
  return reply;
}

class FirmwareSim : public MachineTest {};

TEST_F(FirmwareSim, DefaultMachineAnswersEveryCommandOfTheLibrary) {
  struct Case {
    const char *what;
    std::initializer_list<uint8_t> command;
    Bytes reply; // status, bytes 1..
  } cases[] = {
      {"processor code", {0x03, 0x0C}, {0, 12, 0, 0}},
      {"power limit", {0x03, 0x0C, 0x01}, {0, 15, 50, 0}},
      {"charge setting", {0x03, 0x11}, {0, 0, 100, 0}},
      {"processor reading", {0x02, 0x02, 0x00}, {0, 0, 52, 0}},
      {"battery reading", {0x02, 0x02, 0x01}, {0, 0, 31, 5}},
      {"mic light", {0x04, 0x0B, 0x01}, {0, 0, 0, 0}},
      {"unknown reading", {0x02, 0x02, 0x09}, {sim::kFirmwareBadArgument, 0, 0, 0}},
      {"unknown group", {0x07, 0x01}, {sim::kFirmwareUnknownCommand, 0, 0, 0}},
      {"all zero", {}, {sim::kFirmwareUnknownCommand, 0, 0, 0}},
      {"unknown power function", {0x03, 0x7F}, {sim::kFirmwareUnknownCommand, 0, 0, 0}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(Call(c.command), c.reply) << c.what;
  EXPECT_EQ(sim::firmware_call(Command({0x03, 0x0C})).size(), 256u);
  EXPECT_EQ(sim::firmware().commands, std::size(cases) + 1);
  EXPECT_EQ(sim::firmware().received.size(), std::size(cases) + 1);
}

TEST_F(FirmwareSim, CommandsChangeTheState) {
  sim::FirmwareState &fw = sim::firmware();
  EXPECT_EQ(Call({0x03, 0x0D, 28})[0], 0);
  EXPECT_EQ(Call({0x03, 0x0C, 0x01}), (Bytes{0, 28, 0, 0}));
  EXPECT_EQ(Call({0x03, 0x0D, 31})[0], sim::kFirmwareBadArgument); // above max 30
  EXPECT_EQ(Call({0x03, 0x0D, 28, 0, 1})[0], sim::kFirmwareBadArgument);
  EXPECT_EQ(fw.pl1_units, 28);

  EXPECT_EQ(Call({0x03, 0x0F, 0x05, 0x21})[0], 0);
  EXPECT_EQ(fw.power_saving_mode, 0x21);
  EXPECT_EQ(Call({0x03, 0x0F, 0x05, 0x00})[0], 0);
  EXPECT_EQ(fw.power_saving_mode, 0);

  EXPECT_EQ(fw.odvp.at(0).value, 2);
  EXPECT_EQ(Call({0x03, 0x0F, 0x00})[0], 0);
  EXPECT_EQ(fw.odvp.at(0).value, 0);                                 // back to its default
  EXPECT_EQ(Call({0x03, 0x0F, 0x09})[0], sim::kFirmwareBadArgument); // no such ODVP

  EXPECT_EQ(Call({0x03, 0x10, 40, 80})[0], 0);
  EXPECT_EQ(Call({0x03, 0x11}), (Bytes{0, 40, 80, 0}));
  EXPECT_EQ(Call({0x03, 0x10, 101, 80})[0], sim::kFirmwareBadArgument);
  EXPECT_EQ(Call({0x03, 0x11}), (Bytes{0, 40, 80, 0}));

  EXPECT_EQ(Call({0x04, 0x0B, 0x01})[0], 0);
  EXPECT_EQ(fw.mic_light, 1);
  EXPECT_EQ(Call({0x04, 0x0B, 0x02})[0], sim::kFirmwareBadArgument);
  EXPECT_EQ(fw.mic_light, 1);
}

TEST_F(FirmwareSim, ProfileFailuresReplySizeAndRoundTrip) {
  sim::load_profile(json::parse(R"({"base": "default", "firmware": {
      "reply_size": 3, "input": "u8Input",
      "fail": [{"group": 3, "function": 12, "argument": 1, "status": 7}]}})"));
  EXPECT_EQ(sim::firmware().input, sim::FirmwareInput::U8);
  EXPECT_EQ(sim::firmware_call(Command({0x03, 0x0C, 0x01})), (Bytes{7, 0, 0}));
  EXPECT_EQ(sim::firmware_call(Command({0x03, 0x0C})), (Bytes{0, 12, 0}));

  json saved = sim::save_profile();
  sim::reset_all();
  sim::load_profile(saved);
  EXPECT_EQ(sim::save_profile(), saved);
  EXPECT_EQ(sim::firmware().failures.size(), 1u);

  for (const char *bad :
       {R"({"firmware": {"input": "u32Input"}})", R"({"firmware": {"pl1": {"hundredths": 100}}})",
        R"({"firmware": {"charge_setting": [10]}})", R"({"firmware": {"reply_size": 0}})",
        R"({"firmware": {"no_such_field": 1}})", R"({"power": {"battery_flag": 256}})",
        R"({"display": {"internal": {"brightness": 101}}})",
        R"({"display": {"internal": {"levels": []}}})"})
    EXPECT_THROW(sim::load_profile(json::parse(bad)), std::runtime_error) << bad;
}

TEST_F(FirmwareSim, PowerStatusComesFromThePowerSection) {
  SYSTEM_POWER_STATUS s = {};
  ASSERT_TRUE(GetSystemPowerStatus(&s));
  EXPECT_EQ(s.ACLineStatus, 0);
  EXPECT_EQ(s.BatteryFlag, 1);
  EXPECT_EQ(s.BatteryLifePercent, 85);
  EXPECT_EQ(s.SystemStatusFlag, 0);
  EXPECT_EQ(s.BatteryLifeTime, 19380u);

  sim::load_profile(json::parse(R"({"power": {"ac_line_status": 0, "battery_flag": 2,
      "battery_life_percent": 15, "battery_saver": true, "battery_life_time": 3600}})"));
  ASSERT_TRUE(GetSystemPowerStatus(&s));
  EXPECT_EQ(s.ACLineStatus, 0);
  EXPECT_EQ(s.SystemStatusFlag, 1);
  EXPECT_EQ(s.BatteryLifeTime, 3600u);

  sim::load_profile(json::object()); // no power section: on AC, no battery
  ASSERT_TRUE(GetSystemPowerStatus(&s));
  EXPECT_EQ(s.BatteryFlag, BATTERY_FLAG_NO_BATTERY);

  sim::fail_call("GetSystemPowerStatus", FALSE, ERROR_GEN_FAILURE);
  EXPECT_FALSE(GetSystemPowerStatus(&s));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
  EXPECT_FALSE(GetSystemPowerStatus(nullptr));
}

TEST_F(FirmwareSim, PanelTakesTheSupportedLevelAtOrBelowTheRequest) {
  sim::load_profile(json::parse(
      R"({"display": {"internal": {"brightness": 50, "levels": [80, 0, 20, 50, 100]}}})"));
  struct Case {
    uint32_t request;
    bool accepted;
    uint8_t level;
  } cases[] = {{100, true, 100}, {79, true, 50},  {20, true, 20},
               {5, true, 0},     {101, false, 0}, {143, false, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(sim::display_set_brightness(c.request), c.accepted) << c.request;
    if (c.accepted) {
      EXPECT_EQ(sim::display().brightness, c.level) << c.request;
    }
  }
  sim::load_profile(json::object());
  EXPECT_FALSE(sim::display_set_brightness(50)); // no panel
}

} // namespace

// A long-running host sends commands for as long as it lives: the firmware
// keeps the latest ones and a count, not every command it ever took.
TEST_F(FirmwareSim, KeepsTheLatestCommandsAndCountsAll) {
  constexpr size_t kSent = sim::kFirmwareLogLength * 3 + 5;
  for (size_t i = 0; i < kSent; ++i)
    sim::firmware_call(Command({0x03, 0x10, uint8_t(i % 100), 100}));
  const sim::FirmwareState &fw = sim::firmware();
  EXPECT_EQ(fw.commands, kSent);
  ASSERT_EQ(fw.received.size(), sim::kFirmwareLogLength);
  EXPECT_EQ(fw.received.back(), Command({0x03, 0x10, uint8_t((kSent - 1) % 100), 100}));
  EXPECT_EQ(fw.received.front(),
            Command({0x03, 0x10, uint8_t((kSent - sim::kFirmwareLogLength) % 100), 100}));
}
