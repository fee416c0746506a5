// The display module on an AMD machine: ADL in DpInit, the display context
// block, and the ADL forms of the display classes.
#include "display_machine.h"
#include "fixture.h"
#include "log_capture.h"

#include <hal/hal.h>
#include <sim/adl.h>

#include <cstdlib>
#include <cstring>

namespace {

// Drives the module through HalInit, HalQueryInformation and HalSetInformation on a simulated
// machine with one AMD adapter. Init() has to run before Entry(), Query() or Set(), because these
// take their context from block_, which is null until then. The tests that expect HalInit to fail
// call it themselves with a pointer of their own and leave block_ alone.
class AmdDisplayTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    LoadDisplayMachine({{"adl", kAdlLibrary}});
    SetGraphicsAdapters({u"AMD Radeon(TM) 780M Graphics"});
  }
  // The block belongs to whoever called HalInit, so the fixture frees it. Tests that never call
  // Init() free a null pointer, which does nothing.
  void TearDown() override { std::free(block_); }
  void Init() {
    // A failed ASSERT returns from Init() only, not from the test, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, reinterpret_cast<PVOID *>(&block_)));
    ASSERT_NE(nullptr, block_);
    // Taken after HalInit, so that what the back-end rightly keeps is part of the baseline and
    // NothingElseLive() can judge the later calls alone.
    held_ = HeldByBackend();
  }
  PVOID Entry() { return &block_->Entry; }
  INT Query(ULONG info_class, void *buffer, ULONG length, ULONG *returned) {
    return HalQueryInformation(HAL_DEVICE_DISPLAY, Entry(), info_class, buffer, length, returned);
  }
  INT Set(ULONG info_class, void *buffer, ULONG length) {
    return HalSetInformation(HAL_DEVICE_DISPLAY, Entry(), info_class, buffer, length, nullptr);
  }
  // The subscripts are positions in the simulated lists, not ADL indexes: the display at
  // adapters[1].displays[0] is the one Init finds as adapter 3, display 1.
  sim::AdlDisplay &Display() { return sim::adl().adapters[1].displays[0]; }
  DISPLAY_DEVICE_LIST *block_ = nullptr;
  HeldByBackend held_;
};

// First in this program: ADL stays ready once DpInit loaded it.
TEST_F(AmdDisplayTest, LibraryWithoutAnEntryPointOrWithoutModuleFailsInit) {
  LogCapture log;
  PVOID context = nullptr;
  // One unresolved name is enough to fail the whole init, even though the library itself is there.
  sim::adl().missing = {"ADL_Display_Sharpness_Get"};
  EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, &context));
  sim::adl().present = false;
  EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, &context));
  EXPECT_EQ(nullptr, context);
  EXPECT_EQ(0u, log.size()) << log.describe();
  EXPECT_TRUE(LedgerClean());
}

TEST_F(AmdDisplayTest, InitTakesTheFirstMappedDisplayOfItsOwnAdapter) {
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Init());
  EXPECT_EQ(16u, block_->Size);
  EXPECT_EQ(1u, block_->Count);
  EXPECT_EQ(3, block_->Entry.iAdapterIndex);
  EXPECT_EQ(1, block_->Entry.iDisplayIndex);
  EXPECT_TRUE(log.contains(LogLevel::Info, "[DpInit] AMD Ret:00000001(log_info)"));
  // The module stays loaded; no context stays open.
  EXPECT_EQ(1, sim::ledger().live(sim::Resource::Module));
  EXPECT_EQ(0u, sim::adl_open_contexts());
}

TEST_F(AmdDisplayTest, NoMappedDisplayLeavesThePointerAlone) {
  // Connected but not mapped; then mapped, but to another adapter.
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    // In ADL's display info value, bit 0 means connected and bit 1 mapped. Variant 0 gives 1, so
    // the mapped bit is missing; variant 1 gives 2, so only the adapter number can rule the
    // display out.
    Display().info_value = variant == 0 ? 1 : 2;
    if (variant == 1) Display().adapter = 0;
    LogCapture log;
    PVOID context = nullptr;
    EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, &context));
    EXPECT_EQ(nullptr, context);
    // A search that finds no display still logs its result, whereas the failed ADL calls of the
    // next test end init without a line.
    EXPECT_TRUE(log.contains(LogLevel::Info, "[DpInit] AMD Ret:00000000(log_info)"));
    EXPECT_EQ(0u, sim::adl_open_contexts());
  }
}

TEST_F(AmdDisplayTest, FailedAdlCallsCloseTheirContext) {
  for (const char *call : {"ADL2_Main_ControlX2_Create", "ADL2_Adapter_AdapterInfoX2_Get",
                           "ADL2_Adapter_NumberOfAdapters_Get"}) {
    SCOPED_TRACE(call);
    LogCapture log;
    sim::fail_call(call, -1);
    PVOID context = nullptr;
    EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, &context));
    EXPECT_EQ(0u, log.size());
    EXPECT_EQ(0u, sim::adl_open_contexts());
  }
  // The display query is made per adapter, so a single failure would spoil one adapter and leave
  // the others to be searched.
  sim::fail_always("ADL2_Display_DisplayInfo_Get", -1); // for every adapter
  PVOID context = nullptr;
  EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, &context));
  EXPECT_EQ(0u, sim::adl_open_contexts());
}

TEST_F(AmdDisplayTest, QueriesGiveTheAdlRanges) {
  ASSERT_NO_FATAL_FAILURE(Init());
  ULONG mask = 0, returned = 0;
  ASSERT_EQ(1, Query(DISPLAY_COLOR_CAPS, &mask, 4, &returned));
  // 17 is 1 + 16, ADL's bits for brightness and colour temperature. Sharpness has no bit here
  // because it has ADL calls of its own.
  EXPECT_EQ(17u, mask);
  EXPECT_EQ(4u, returned);

  // The five expected values run current, default, minimum, maximum, step.
  struct Case {
    ULONG info_class;
    DISPLAY_RANGE expected;
  };
  const Case cases[] = {
      {DISPLAY_SHARPNESS, {0, 0, -10, 10, 1}},
      {DISPLAY_COLOR_TEMPERATURE, {6500, 6500, 4000, 10000, 100}},
      {DISPLAY_BRIGHTNESS, {20, 0, -50, 50, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.info_class);
    DISPLAY_RANGE range = {};
    returned = 0;
    ASSERT_EQ(1, Query(c.info_class, &range, sizeof(range), &returned));
    // Five INTs of 4 bytes each. With no padding between them, the memcmp below compares values
    // only, and a length of 19 is one byte too short.
    EXPECT_EQ(20u, returned);
    EXPECT_EQ(0, std::memcmp(&c.expected, &range, sizeof(range)));
    EXPECT_EQ(0, Query(c.info_class, &range, 19, &returned));
    // The ADL form needs the adapter and display indexes from the context entry, so a null context
    // is refused even with a good buffer.
    EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_DISPLAY, nullptr, c.info_class, &range,
                                     sizeof(range), &returned));
  }
  // Without the colour type in the caps, its range is not asked for.
  Display().temperature.reset();
  DISPLAY_RANGE range = {};
  EXPECT_EQ(0, Query(DISPLAY_COLOR_TEMPERATURE, &range, sizeof(range), &returned));
  for (ULONG info_class : {4u, 5u, 6u, 7u})
    EXPECT_EQ(0, Query(info_class, &range, sizeof(range), &returned));
  EXPECT_EQ(0u, sim::adl_open_contexts());
  EXPECT_TRUE(held_.NothingElseLive());
}

TEST_F(AmdDisplayTest, SharpnessAndBrightnessSetsAreClampedAndWrittenBack) {
  ASSERT_NO_FATAL_FAILURE(Init());
  struct Case {
    ULONG info_class;
    INT value, sent;
  };
  // Values outside the display's limits are cut to the nearer one: with sharpness at -10 to 10, 25
  // becomes 10; with brightness at -50 to 50, -60 becomes -50. Values inside pass unchanged.
  const Case cases[] = {
      {DISPLAY_SHARPNESS, 25, 10},    {DISPLAY_SHARPNESS, -3, -3},  {DISPLAY_BRIGHTNESS, 70, 50},
      {DISPLAY_BRIGHTNESS, -60, -50}, {DISPLAY_BRIGHTNESS, 15, 15},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.info_class << ": " << c.value);
    INT buffer = c.value;
    ASSERT_EQ(1, Set(c.info_class, &buffer, 4));
    // The buffer is both input and output: the caller learns from it which value was really sent.
    EXPECT_EQ(c.sent, buffer);
    const auto &range =
        c.info_class == DISPLAY_SHARPNESS ? Display().sharpness : Display().brightness;
    EXPECT_EQ(c.sent, range->current);
  }
  INT buffer = 5;
  EXPECT_EQ(0, Set(DISPLAY_SHARPNESS, &buffer, 3));
  EXPECT_EQ(0u, sim::adl_open_contexts());
  EXPECT_TRUE(held_.NothingElseLive());
}

TEST_F(AmdDisplayTest, ColourTemperatureSetMapsTheSliderToKelvin) {
  ASSERT_NO_FATAL_FAILURE(Init());
  struct Case {
    ULONG slider, blue;
    INT minimum;
    INT result;
    ULONG written;
  };
  // Blue 0 spans 5000 to 8000 kelvin and blue 1 spans 4000 to 6000, both over a slider of 0 to
  // 255, and results drop to a multiple of 100. For 100 with blue 1, 100 * 2000 / 255 is 784, so
  // 4784 becomes 4700. In the last case 1000000 * 3000 wraps below zero, and the result is raised
  // to the display's minimum of 4000, not to the band's 5000.
  const Case cases[] = {
      {0, 0, 4000, 1, 5000},       {128, 0, 4000, 1, 6500}, {255, 0, 4000, 1, 8000},
      {0, 1, 4000, 1, 4000},       {255, 1, 4000, 1, 6000}, {100, 1, 4000, 1, 4700},
      {300, 0, 4000, 1, 8000},     // beyond the slider: cut to the band's top
      {0, 1, 6500, 0, 6500},       // raised to the minimum, above the band: refused
      {1000000, 0, 4000, 1, 4000}, // the product wraps to a negative kelvin
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.slider << ", " << c.blue << ", min " << c.minimum);
    Display().temperature->minimum = c.minimum;
    // Starting from the minimum makes a successful set visible in the current value wherever the
    // expected kelvin differs from it.
    Display().temperature->current = c.minimum;
    Display().temperature_source = 1;
    ULONG buffer[2] = {c.slider, c.blue};
    EXPECT_EQ(c.result, Set(DISPLAY_COLOR_TEMPERATURE, buffer, 8));
    EXPECT_EQ(c.written, buffer[0]);
    // Expected in the refused case too: the source is switched even when the temperature is then
    // turned down, and the kelvin value is written back as well.
    EXPECT_EQ(64, Display().temperature_source);
    if (c.result) {
      EXPECT_EQ(INT(c.written), Display().temperature->current);
    }
  }
  // The gamma class is the colour-temperature class here.
  ULONG buffer[2] = {255, 0};
  EXPECT_EQ(1, Set(DISPLAY_GAMMA, buffer, 8));
  EXPECT_EQ(8000u, buffer[0]);
  EXPECT_EQ(0u, sim::adl_open_contexts());
  EXPECT_TRUE(held_.NothingElseLive());
}

TEST_F(AmdDisplayTest, ColourTemperatureSetRefusesAShortBuffer) {
  ASSERT_NO_FATAL_FAILURE(Init());
  ULONG buffer[2] = {128, 0};
  // The class takes two ULONGs, 8 bytes, so 7 is one short. The slider value must stay as it was,
  // and the refusal must come before the source is switched.
  EXPECT_EQ(0, Set(DISPLAY_COLOR_TEMPERATURE, buffer, 7));
  EXPECT_EQ(128u, buffer[0]);
  EXPECT_EQ(0, Set(DISPLAY_COLOR_TEMPERATURE, nullptr, 8));
  EXPECT_EQ(0u, sim::call_count("ADL2_Display_ColorTemperatureSource_Set"));
}

TEST_F(AmdDisplayTest, GammaRampsNeedTheIntelBackend) {
  ASSERT_NO_FATAL_FAILURE(Init());
  LogCapture log;
  float gains[4] = {1, 1, 1, 0};
  EXPECT_EQ(0, Set(DISPLAY_COLOR_TEMPERATURE_INTEL, gains, sizeof(gains)));
  EXPECT_TRUE(log.contains(LogLevel::Info, "[Display::SetGamma] uColorBlue: 0(SetGammaForRgb)"));
  EXPECT_TRUE(log.contains(LogLevel::Info, "[Display::SetGamma] AMD: (SetGammaForRgb)"));
  // The call gives up at the back-end check, before a ramp is built.
  EXPECT_FALSE(log.contains(LogLevel::Info, "CreateGammaRamp"));
  EXPECT_EQ(0, Set(4, gains, sizeof(gains)));
  EXPECT_EQ(0, Set(DISPLAY_COLOR_CAPS, gains, sizeof(gains)));
  // Class and length are valid here, so the null context alone causes the refusal.
  EXPECT_EQ(0,
            HalSetInformation(HAL_DEVICE_DISPLAY, nullptr, DISPLAY_SHARPNESS, gains, 4, nullptr));
}

} // namespace
