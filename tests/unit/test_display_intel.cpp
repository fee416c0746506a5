// The display module on an Intel machine: the Intel object's creation in
// DpInit, the data-block classes and brightness through the power scheme.
#include "display_machine.h"
#include "fixture.h"
#include "log_capture.h"

#include <hal/hal.h>
#include <sim/com.h>
#include <sim/display.h>
#include <sim/igfx.h>
#include <sim/power.h>
#include <sim/powerscheme.h>

#include <cstring>
#include <vector>

namespace {

// Runs the module with the Intel object and a simulated power scheme. This back-end gives out no
// context, so Query() and Set() pass null where the AMD tests pass an entry. Init() must come
// first in a test; since the back-end stays ready across tests, it may find the object already
// there, and held_ records what is live at that point so that each test can check it left nothing
// more behind.
class IntelDisplayTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::com::reset_process_state();
    LoadDisplayMachine({{"intel_graphics", kIntelGraphics}, {"power_scheme", kPowerScheme}});
    SetGraphicsAdapters({u"Intel(R) Iris(R) Xe Graphics"});
    sim::power().ac_line_status = 1; // on mains unless a test says otherwise
  }
  void Init() {
    PVOID context = nullptr;
    ASSERT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, &context));
    ASSERT_EQ(nullptr, context); // the Intel back-end needs no context
    held_ = HeldByBackend();
  }
  INT Query(ULONG info_class, void *buffer, ULONG length, ULONG *returned) {
    return HalQueryInformation(HAL_DEVICE_DISPLAY, nullptr, info_class, buffer, length, returned);
  }
  INT Set(ULONG info_class, void *buffer, ULONG length) {
    return HalSetInformation(HAL_DEVICE_DISPLAY, nullptr, info_class, buffer, length, nullptr);
  }
  DISPLAY_RANGE Brightness() {
    // Filled with -1 so that a field the query fails to write cannot pass for one of the zeros the
    // tests expect.
    DISPLAY_RANGE range = {-1, -1, -1, -1, -1};
    ULONG returned = 0;
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(1, Query(DISPLAY_BRIGHTNESS, &range, sizeof(range), &returned));
    EXPECT_EQ(20u, returned);
    return range;
  }
  HeldByBackend held_;
};

// First in this program: the back-end is ready for the rest of the process
// once DpInit succeeded.
TEST_F(IntelDisplayTest, InitTriesAgainAfterAFailureAndThenKeepsTheObject) {
  LogCapture log;
  PVOID context = nullptr;
  // The class is not registered; then OleRun or the interface query fails.
  sim::intel_graphics().present = false;
  EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, &context));
  sim::intel_graphics().present = true;
  for (const char *call : {"OleRun", "CUIExternal8::QueryInterface"}) {
    SCOPED_TRACE(call);
    // The fault hits one call only. The second round relies on this: OleRun has to succeed again
    // before the interface query is reached.
    sim::fail_call(call, E_FAIL);
    EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, &context));
    EXPECT_EQ(nullptr, context);
    // The object had already been created when the step failed, so it must have been released
    // again.
    EXPECT_TRUE(LedgerClean());
  }
  // One line for the unregistered class and one for each of the two failed steps.
  EXPECT_EQ(3u, log.count(LogLevel::Info, "[DpInit] Intel Ret:00000000(log_info)"));

  EXPECT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, &context));
  EXPECT_EQ(1, sim::ledger().live(sim::Resource::ComObject));
  // The count is kept to show that a second init answers 1 from the ready state: no further
  // OleRun, and still exactly one live object.
  unsigned run = sim::call_count("OleRun");
  EXPECT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, &context));
  EXPECT_EQ(run, sim::call_count("OleRun"));
  EXPECT_EQ(1, sim::ledger().live(sim::Resource::ComObject));
  EXPECT_EQ(nullptr, context);
  EXPECT_EQ(2u, log.count(LogLevel::Info, "[DpInit] Intel Ret:00000001(log_info)"));
  // A missing context pointer is refused even though the back-end is ready and would have nothing
  // to store there.
  EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, nullptr));
}

TEST_F(IntelDisplayTest, SharpnessGoesThroughItsDataBlock) {
  ASSERT_NO_FATAL_FAILURE(Init());
  ULONG value = 0, returned = 0;
  ASSERT_EQ(1, Query(DISPLAY_SHARPNESS, &value, 4, &returned));
  EXPECT_EQ(50u, value);
  EXPECT_EQ(4u, returned);

  ULONG wanted = 70;
  ASSERT_EQ(1, Set(DISPLAY_SHARPNESS, &wanted, 4));
  EXPECT_EQ(70u, sim::intel_graphics().sharpness);
  wanted = 101; // above what the object takes: status not 0
  EXPECT_EQ(0, Set(DISPLAY_SHARPNESS, &wanted, 4));
  EXPECT_EQ(0, Set(DISPLAY_SHARPNESS, &wanted, 3));
  EXPECT_EQ(0, Query(DISPLAY_SHARPNESS, &value, 3, &returned));
  // The object holds 70 by now, so a value still at 50 shows that the failed read did not touch
  // the caller's buffer.
  sim::fail_call("CUIExternal8::ReadDataBlock", E_FAIL);
  EXPECT_EQ(0, Query(DISPLAY_SHARPNESS, &value, 4, &returned));
  EXPECT_EQ(50u, value); // as the first query left it
  EXPECT_TRUE(held_.NothingElseLive());
}

TEST_F(IntelDisplayTest, ColourTemperatureQueryGivesTheNineFloats) {
  ASSERT_NO_FATAL_FAILURE(Init());
  // Three different numbers at positions 0, 4 and 8, the diagonal of a 3 by 3 matrix, so that a
  // shifted or reordered copy would show.
  sim::intel_graphics().color = {0.9f, 0, 0, 0, 0.95f, 0, 0, 0, 0.8f};
  // One float more than the class returns: nine floats are 36 bytes, and the 42 in the tenth place
  // must survive although the buffer length covers it.
  float floats[10] = {};
  floats[9] = 42;
  ULONG returned = 0;
  ASSERT_EQ(1, Query(DISPLAY_COLOR_TEMPERATURE, floats, sizeof(floats), &returned));
  EXPECT_EQ(36u, returned);
  EXPECT_EQ(0.9f, floats[0]);
  EXPECT_EQ(0.95f, floats[4]);
  EXPECT_EQ(0.8f, floats[8]);
  EXPECT_EQ(42, floats[9]);
  EXPECT_EQ(0, Query(DISPLAY_COLOR_TEMPERATURE, floats, 35, &returned));
  // No device ID for the active display.
  sim::intel_graphics().displays.clear();
  EXPECT_EQ(0, Query(DISPLAY_COLOR_TEMPERATURE, floats, sizeof(floats), &returned));
  EXPECT_TRUE(held_.NothingElseLive());
}

TEST_F(IntelDisplayTest, BrightnessReadsTheSchemeOfThePowerSource) {
  ASSERT_NO_FATAL_FAILURE(Init());
  LogCapture log;
  DISPLAY_RANGE range = Brightness();
  EXPECT_EQ(80, range.Current);
  EXPECT_EQ(0, range.Default);
  EXPECT_EQ(0, range.Minimum);
  EXPECT_EQ(100, range.Maximum);
  EXPECT_EQ(0, range.Step);
  // Status 0 is battery, which switches the query from the scheme's AC value, 80, to its DC value,
  // 40.
  sim::power().ac_line_status = 0;
  EXPECT_EQ(40, Brightness().Current);
  EXPECT_TRUE(log.contains(LogLevel::Info, "[DpQueryInformation] Query Display Brightness "
                                           "CurrentColor:40  MinimumColor:0 MaximumColor:100"));
  // A successful power call is logged too, at Info level with result 0; failures use the Error
  // level.
  EXPECT_TRUE(
      log.contains(LogLevel::Info, "[DpQueryInformation] PowerGetActiveScheme Result:00000000"));
  sim::power().ac_line_status = 255; // unknown counts as mains
  EXPECT_EQ(80, Brightness().Current);
  EXPECT_TRUE(held_.NothingElseLive());
}

TEST_F(IntelDisplayTest, BrightnessSetWritesAndActivatesTheScheme) {
  ASSERT_NO_FATAL_FAILURE(Init());
  sim::power().ac_line_status = 0;
  ULONG value = 101;
  EXPECT_EQ(0, Set(DISPLAY_BRIGHTNESS, &value, 4));
  // A value above 100 is turned down before the power scheme is looked up at all.
  EXPECT_EQ(0u, sim::call_count("PowerGetActiveScheme"));
  // Now a valid value, so the refusal that follows can only come from the 3-byte length.
  value = 100;
  EXPECT_EQ(0, Set(DISPLAY_BRIGHTNESS, &value, 3));
  ASSERT_EQ(1, Set(DISPLAY_BRIGHTNESS, &value, 4));
  // On battery only the DC value is written; the AC value keeps its 80.
  EXPECT_EQ(100u, sim::power_schemes().schemes[0].brightness_dc);
  EXPECT_EQ(80u, sim::power_schemes().schemes[0].brightness_ac);
  // Writing the scheme alone would not reach the panel: the set has to activate the scheme
  // afterwards, and does so exactly once.
  EXPECT_EQ(100, sim::display().brightness);
  EXPECT_EQ(100, Brightness().Current);
  EXPECT_EQ(1u, sim::call_count("PowerSetActiveScheme"));
  EXPECT_TRUE(held_.NothingElseLive());
}

TEST_F(IntelDisplayTest, PowerSchemeFailuresAreLoggedAndFail) {
  ASSERT_NO_FATAL_FAILURE(Init());
  struct Case {
    const char *call;
    bool query; // the query (else the set) meets the failure
    const char *line;
  };
  // The fixture puts the machine on mains, so only the AC read and write calls are reached and can
  // be made to fail here.
  const Case cases[] = {
      {"PowerGetActiveScheme", true, "[DpQueryInformation] PowerGetActiveScheme Result:00000002"},
      {"GetSystemPowerStatus", true, "[DpQueryInformation] GetSystemPowerStatus Result:"},
      {"PowerReadACValueIndex", true, "[DpQueryInformation] PowerReadACValueIndex Result:00000005"},
      {"PowerGetActiveScheme", false, "[DpSetInformation] PowerGetActiveScheme Result:00000002"},
      {"GetSystemPowerStatus", false, "[DpSetInformation] GetSystemPowerStatus Result:"},
      {"PowerWriteACValueIndex", false,
       "[DpSetInformation] PowerWriteACValueIndex Result:00000005"},
      {"PowerSetActiveScheme", false, "[DpSetInformation] PowerSetActiveScheme Result:00000005"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    LogCapture log;
    // The power-scheme functions return an error code, which appears in the log line as 00000002
    // or 00000005. GetSystemPowerStatus returns a BOOL, so its failure is 0, and the expected line
    // stops before the number.
    int64_t result = std::strcmp(c.call, "PowerGetActiveScheme") == 0 ? 2 : 5;
    if (std::strcmp(c.call, "GetSystemPowerStatus") == 0) result = 0;
    sim::fail_call(c.call, result, ERROR_ACCESS_DENIED);
    DISPLAY_RANGE range = {};
    ULONG returned = 0, value = 30;
    INT ok = c.query ? Query(DISPLAY_BRIGHTNESS, &range, sizeof(range), &returned)
                     : Set(DISPLAY_BRIGHTNESS, &value, 4);
    EXPECT_EQ(0, ok);
    EXPECT_TRUE(log.contains(LogLevel::Error, c.line)) << log.describe();
    EXPECT_EQ(0u, returned);
    sim::clear_faults();
    // The active scheme's GUID is allocated for the caller, so the paths that fail after fetching
    // it must free it as well.
    EXPECT_TRUE(held_.NothingElseLive());
  }
  // A machine without an active scheme has no brightness to read.
  sim::power_schemes().active.reset();
  DISPLAY_RANGE range = {};
  ULONG returned = 0;
  EXPECT_EQ(0, Query(DISPLAY_BRIGHTNESS, &range, sizeof(range), &returned));
}

TEST_F(IntelDisplayTest, ClassesWithoutAnIntelFormFail) {
  ASSERT_NO_FATAL_FAILURE(Init());
  BYTE buffer[64] = {};
  ULONG returned = 0;
  for (ULONG info_class : {0u, 4u, 5u, 6u, 7u, 100u})
    EXPECT_EQ(0, Query(info_class, buffer, sizeof(buffer), &returned)) << info_class;
  // 5 and 6 are tried only as queries above; nothing is settled here about setting them.
  for (ULONG info_class : {0u, 4u, 7u, 100u})
    EXPECT_EQ(0, Set(info_class, buffer, sizeof(buffer))) << info_class;
  EXPECT_EQ(0, Query(DISPLAY_SHARPNESS, buffer, sizeof(buffer), nullptr));
  EXPECT_EQ(0, Query(DISPLAY_SHARPNESS, nullptr, sizeof(buffer), &returned));
  EXPECT_EQ(0, Set(DISPLAY_SHARPNESS, nullptr, sizeof(buffer)));
  // Refused queries leave the returned length alone.
  EXPECT_EQ(0u, returned);
}

} // namespace
