// The power-scheme calls of the simulated machine: the display brightness
// setting of the active scheme.
#include "fixture.h"

#include <sim/display.h>
#include <sim/power.h>
#include <sim/powerscheme.h>

#include <powrprof.h>
#include <windows.h>

namespace {

using sim::json;

// {381B4222-F694-41F0-9685-FF5BB260DF2E}
constexpr GUID kBalanced = {
    0x381B4222, 0xF694, 0x41F0, {0x96, 0x85, 0xFF, 0x5B, 0xB2, 0x60, 0xDF, 0x2E}};
// Windows' own identifiers for the display group of power settings and, below, for the brightness
// setting in it. The calls find a value by scheme, group and setting together.
constexpr GUID kVideoSubgroup = {
    0x7516B95F, 0xF776, 0x4464, {0x8C, 0x53, 0x06, 0x16, 0x7F, 0x40, 0xCC, 0x99}};
constexpr GUID kVideoBrightness = {
    0xADED5E82, 0xB909, 0x4619, {0x99, 0x49, 0xF5, 0xD7, 0x1D, 0xAC, 0x0B, 0xCB}};

// The profile has a single scheme, which is also the active one, with different brightness for
// mains (80) and battery (40), so that reading the wrong one shows.
class PowerSchemeTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::load_profile(json::parse(R"({"base": "default", "power_scheme": {
      "active": "{381b4222-f694-41f0-9685-ff5bb260df2e}",
      "schemes": [{"guid": "{381b4222-f694-41f0-9685-ff5bb260df2e}", "name": "Balanced",
                   "brightness_ac": 80, "brightness_dc": 40}]}})"));
  }
};

TEST_F(PowerSchemeTest, WrittenValueReachesThePanelWhenTheSchemeIsApplied) {
  GUID *active = nullptr;
  ASSERT_EQ(DWORD(ERROR_SUCCESS), PowerGetActiveScheme(nullptr, &active));
  EXPECT_TRUE(*active == kBalanced);
  // The GUID is allocated for the caller, who has to give it back with LocalFree, as the end of
  // this test does.
  EXPECT_EQ(1, sim::ledger().live(sim::Resource::LocalAlloc));

  sim::power().ac_line_status = 0; // on battery
  DWORD value = 0;
  ASSERT_EQ(DWORD(ERROR_SUCCESS),
            PowerReadDCValueIndex(nullptr, active, &kVideoSubgroup, &kVideoBrightness, &value));
  EXPECT_EQ(40u, value);
  EXPECT_EQ(DWORD(ERROR_INVALID_PARAMETER),
            PowerWriteDCValueIndex(nullptr, active, &kVideoSubgroup, &kVideoBrightness, 101));
  ASSERT_EQ(DWORD(ERROR_SUCCESS),
            PowerWriteDCValueIndex(nullptr, active, &kVideoSubgroup, &kVideoBrightness, 25));
  // Read after the write and before the scheme is applied: the panel must not show 25 yet. Only
  // PowerSetActiveScheme carries the stored value over, and it takes the DC one because the
  // machine is on battery.
  uint8_t before = sim::display().brightness;
  EXPECT_NE(25, before);
  ASSERT_EQ(DWORD(ERROR_SUCCESS), PowerSetActiveScheme(nullptr, active));
  EXPECT_EQ(25, sim::display().brightness);
  // The AC value is its own.
  ASSERT_EQ(DWORD(ERROR_SUCCESS),
            PowerReadACValueIndex(nullptr, active, &kVideoSubgroup, &kVideoBrightness, &value));
  EXPECT_EQ(80u, value);

  EXPECT_EQ(nullptr, LocalFree(active));
  EXPECT_TRUE(LedgerClean());
}

TEST_F(PowerSchemeTest, UnknownSchemeOrSettingIsNotFound) {
  GUID other = kBalanced;
  // Flipping the lowest bit gives a GUID that differs from the known scheme in one place only.
  other.Data1 ^= 1;
  DWORD value = 0;
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND),
            PowerReadACValueIndex(nullptr, &other, &kVideoSubgroup, &kVideoBrightness, &value));
  // The scheme is right this time, but its GUID is no setting of the display group.
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND),
            PowerReadACValueIndex(nullptr, &kBalanced, &kVideoSubgroup, &kBalanced, &value));
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), PowerSetActiveScheme(nullptr, &other));

  sim::power_schemes().active.reset();
  GUID *active = nullptr;
  EXPECT_EQ(DWORD(ERROR_FILE_NOT_FOUND), PowerGetActiveScheme(nullptr, &active));
  // The failed lookup must not leave an allocated GUID behind.
  EXPECT_TRUE(LedgerClean());
}

} // namespace
