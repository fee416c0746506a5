// Gamma ramps on an Intel machine: the levels the Intel object is given for
// a colour-temperature slider and blue-light value, or for three gains.
#include "display_machine.h"
#include "fixture.h"
#include "log_capture.h"

#include <hal/hal.h>
#include <sim/com.h>
#include <sim/igfx.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Drives the Intel colour path through HalSetInformation and reads back the ramp the simulated
// Intel object was handed. SetUp loads the machine, initialises the display device and then
// records what the backend holds, so that tests can check later that nothing more stayed live.
// Slider and Gains pack their arguments for Load, which clears the last ramp, makes the call and
// returns the new levels. An empty vector stands for a failed call or a missing ramp, so tests
// check the size before they index.
class GammaTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::com::reset_process_state();
    LoadDisplayMachine({{"intel_graphics", kIntelGraphics}});
    SetGraphicsAdapters({u"Intel(R) Iris(R) Xe Graphics"});
    PVOID context = nullptr;
    ASSERT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, &context));
    // The display device hands out no context, which is why every later set call passes a null
    // one.
    ASSERT_EQ(nullptr, context);
    held_ = HeldByBackend();
  }
  HeldByBackend held_;

  // The ramp the object holds after a set of `info_class`; empty when the
  // set failed or loaded nothing.
  template <typename T> std::vector<uint16_t> Load(ULONG info_class, std::vector<T> input) {
    // Without this reset a ramp left by an earlier load in the same test would pass for the result
    // of a call that loaded nothing.
    sim::intel_graphics().last_ramp.reset();
    INT result = HalSetInformation(HAL_DEVICE_DISPLAY, nullptr, info_class, input.data(),
                                   ULONG(input.size() * sizeof(T)), nullptr);
    const auto &ramp = sim::intel_graphics().last_ramp;
    if (result != 1 || !ramp) return {};
    EXPECT_EQ(4100u, ramp->device_id);
    return ramp->levels;
  }
  std::vector<uint16_t> Slider(uint32_t temperature, uint32_t blue) {
    return Load<uint32_t>(DISPLAY_GAMMA, {temperature, blue});
  }
  std::vector<uint16_t> Gains(float red, float green, float blue, float blue_light) {
    return Load<float>(DISPLAY_COLOR_TEMPERATURE_INTEL, {red, green, blue, blue_light});
  }
};

// The ramp is three blocks of 256 levels, one per channel, 768 in all; the top blue level is at
// 512 + 255 = 767.
constexpr size_t kRed = 0, kGreen = 256, kBlue = 512;

TEST_F(GammaTest, SliderTableComesOutToTheLastUnit) {
  struct Case {
    uint32_t temperature, blue;
    uint16_t red255, blue255, blue128;
  };
  // The figures fit these gains: red and green are 1 - 0.06 * (t - 128) / 128 above 128, blue is
  // 0.85 + 0.15 * t / 128 below it, and blue light takes up to 0.18 off blue. For {200, 100} red
  // is 0.96625, and times 65535 that rounds to 63323; blue is 1 - 0.18 * 100 / 255 = 0.92941,
  // giving 60909.
  const Case cases[] = {
      {128, 0, 65535, 65535, 32896},    {255, 0, 61634, 65535, 32896},
      {0, 0, 65535, 55705, 27962},      {64, 0, 65535, 60620, 30429},
      {128, 255, 65535, 53739, 26975},  {200, 100, 63323, 60909, 30574},
      {1000, 300, 61634, 53739, 26975}, // both clamped to 255
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.temperature << ", " << c.blue);
    std::vector<uint16_t> ramp = Slider(c.temperature, c.blue);
    ASSERT_EQ(768u, ramp.size());
    EXPECT_EQ(c.red255, ramp[kRed + 255]);
    EXPECT_EQ(c.red255, ramp[kGreen + 255]);
    EXPECT_EQ(c.blue255, ramp[kBlue + 255]);
    EXPECT_EQ(c.blue128, ramp[kBlue + 128]);
  }
  EXPECT_TRUE(held_.NothingElseLive());
}

// A step of 257 spreads 0..255 over the whole 16-bit range, since 257 * 255 = 65535.
TEST_F(GammaTest, NeutralSliderIsTheIdentityRamp) {
  std::vector<uint16_t> ramp = Slider(128, 0);
  ASSERT_EQ(768u, ramp.size());
  for (size_t i = 0; i < 256; ++i)
    for (size_t channel : {kRed, kGreen, kBlue})
      ASSERT_EQ(257 * i, ramp[channel + i]) << "level " << i;
}

TEST_F(GammaTest, GainsAreTakenUnclamped) {
  std::vector<uint16_t> ramp = Gains(1.2f, 1.0f, 1.0f, 0.0f);
  ASSERT_EQ(768u, ramp.size());
  // 1.2 * 257 * 212 = 65380.8 rounds to 65381, the last level below the ceiling; at 213 the
  // product is about 65689 and saturates at 65535.
  EXPECT_EQ(65381, ramp[kRed + 212]);
  for (size_t i = 213; i < 256; ++i)
    EXPECT_EQ(65535, ramp[kRed + i]);

  ramp = Gains(1.0f, -0.5f, 1.0f, -5.0f); // a negative blue-light value is none
  ASSERT_EQ(768u, ramp.size());
  for (size_t i = 0; i < 256; ++i) {
    EXPECT_EQ(0, ramp[kGreen + i]);
    EXPECT_EQ(257 * i, ramp[kBlue + i]);
  }
}

// Even level 0 comes out as 65535 for the channel with the NaN gain, while green keeps its
// identity ramp.
TEST_F(GammaTest, GainThatIsNotANumberGivesTheTopLevel) {
  std::vector<uint16_t> ramp = Gains(std::numeric_limits<float>::quiet_NaN(), 1.0f, 1.0f, 0.0f);
  ASSERT_EQ(768u, ramp.size());
  for (size_t i = 0; i < 256; ++i)
    EXPECT_EQ(65535, ramp[kRed + i]);
  EXPECT_EQ(257 * 100, ramp[kGreen + 100]);
}

TEST_F(GammaTest, BlueLightFloatIsTruncatedBeforeClamping) {
  LogCapture log;
  std::vector<uint16_t> huge = Gains(1.0f, 1.0f, 1.0f, 1e20f);
  std::vector<uint16_t> strongest = Slider(128, 255);
  // Needed before the comparison: two failed loads would both be empty and so compare equal.
  ASSERT_EQ(768u, huge.size());
  EXPECT_EQ(strongest, huge);
  // The log shows the converted integer before it is clamped to 255: 1e20 does not fit 32 bits and
  // comes out as the largest value.
  EXPECT_TRUE(log.contains(LogLevel::Info, "[Display::SetGamma] uColorBlue: 4294967295("
                                           "SetGammaForRgb)"))
      << log.describe();
  // The fraction is dropped, not rounded: 100.9 has to give the ramp of 100, not that of 101.
  EXPECT_EQ(Slider(128, 100), Gains(1.0f, 1.0f, 1.0f, 100.9f));
}

TEST_F(GammaTest, LogLinesOfALoadedRamp) {
  LogCapture log;
  ASSERT_FALSE(Slider(1000, 300).empty());
  const char *lines[] = {
      "[Display::SetGamma] uColorTemp: 1000 uColorBlue: 300(SetGamma)",
      "[Display::SetGamma] CreateGammaRamp(SetGamma)",
      "[Display::SetGamma] GetActiveDeviceID: 4100(SetGamma)",
      "[Display::SetGamma] CUIExternal8->SetGammaRamp SUCCESS(SetGamma)",
      "[Display::DpSetInformation] case:DISPLAY_GAMMA Ret:1(DpSetInformation)",
  };
  for (const char *line : lines)
    EXPECT_TRUE(log.contains(LogLevel::Info, line)) << line << "\n" << log.describe();
  // The buffer line is logged at Error level even though this load succeeds.
  EXPECT_TRUE(log.contains(LogLevel::Error, "[Display::DpSetInformation] case:DISPLAY_GAMMA "
                                            "Buffer:"));
}

TEST_F(GammaTest, NoActiveDeviceLoadsNothing) {
  // With the display renamed, the lookup of the active device yields ID 0, and no ramp may be
  // loaded for that.
  sim::intel_graphics().displays[0].name = "\\\\.\\DISPLAY7";
  LogCapture log;
  EXPECT_TRUE(Slider(128, 0).empty());
  EXPECT_FALSE(sim::intel_graphics().last_ramp);
  EXPECT_TRUE(log.contains(LogLevel::Info, "[Display::SetGamma] GetActiveDeviceID: 0(SetGamma)"));
  EXPECT_FALSE(log.contains(LogLevel::Info, "SUCCESS"));
  EXPECT_TRUE(log.contains(LogLevel::Info, "case:DISPLAY_GAMMA Ret:0"));
}

TEST_F(GammaTest, RefusedOrFailedRampIsAFailure) {
  // Each injected fault is used up by one call, so the third load, with no fault left, has to
  // succeed.
  sim::fail_call("CUIExternal8::SetGammaRamp", E_FAIL);
  EXPECT_TRUE(Slider(128, 0).empty());
  sim::fail_call("CUIExternal8::QueryDeviceIdByName", E_FAIL);
  EXPECT_TRUE(Slider(128, 0).empty());
  EXPECT_FALSE(Slider(128, 0).empty());
  EXPECT_TRUE(held_.NothingElseLive());
}

TEST_F(GammaTest, ShortBuffersAreRefusedBeforeAnyLine) {
  LogCapture log;
  uint32_t slider[2] = {128, 0};
  // The slider needs two 32-bit values, 8 bytes, and the gains need four floats, 16 bytes; 7 and
  // 15 are each one byte short.
  EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_DISPLAY, nullptr, DISPLAY_GAMMA, slider, 7, nullptr));
  EXPECT_TRUE(log.contains(LogLevel::Error, "case:DISPLAY_GAMMA Buffer:"));
  EXPECT_FALSE(log.contains(LogLevel::Info, "Ret:"));
  float gains[4] = {1, 1, 1, 0};
  EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_DISPLAY, nullptr, DISPLAY_COLOR_TEMPERATURE_INTEL,
                                 gains, 15, nullptr));
  EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_DISPLAY, nullptr, DISPLAY_COLOR_TEMPERATURE, slider, 7,
                                 nullptr));
  EXPECT_FALSE(sim::intel_graphics().last_ramp);
}

} // namespace
