// The display module with both back-ends ready, as two DpInit calls that
// meet different adapters first leave it: which back-end each class uses.
#include "display_machine.h"
#include "fixture.h"

#include <hal/hal.h>
#include <sim/adl.h>
#include <sim/com.h>
#include <sim/igfx.h>

#include <cstdlib>

namespace {

class BothBackendsTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::com::reset_process_state();
    LoadDisplayMachine({{"adl", kAdlLibrary}, {"intel_graphics", kIntelGraphics}});
    // One description with both names: AMD is looked for first.
    SetGraphicsAdapters({u"AMD Radeon with Intel display bridge"});
    PVOID block = nullptr;
    ASSERT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, &block));
    ASSERT_NE(nullptr, block);
    block_ = static_cast<DISPLAY_DEVICE_LIST *>(block);
    // An Intel adapter listed before an AMD one: Intel.
    SetGraphicsAdapters({u"Intel(R) UHD Graphics", u"AMD Radeon RX 7600S"});
    PVOID none = nullptr;
    ASSERT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, &none));
    ASSERT_EQ(nullptr, none);
  }
  void TearDown() override { std::free(block_); }
  PVOID Entry() { return &block_->Entry; }
  DISPLAY_DEVICE_LIST *block_ = nullptr;
};

TEST_F(BothBackendsTest, QueriesUseTheIntelForm) {
  ULONG value = 0, returned = 0;
  EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_DISPLAY, Entry(), DISPLAY_COLOR_CAPS, &value, 4,
                                   &returned));
  ASSERT_EQ(
      1, HalQueryInformation(HAL_DEVICE_DISPLAY, Entry(), DISPLAY_SHARPNESS, &value, 4, &returned));
  EXPECT_EQ(50u, value); // the Intel block's value, not an ADL range
  EXPECT_EQ(4u, returned);
}

TEST_F(BothBackendsTest, GammaAndColourTemperatureLoadIntelRamps) {
  for (ULONG info_class : {DISPLAY_GAMMA, DISPLAY_COLOR_TEMPERATURE}) {
    SCOPED_TRACE(info_class);
    sim::intel_graphics().last_ramp.reset();
    ULONG buffer[2] = {255, 0};
    EXPECT_EQ(1, HalSetInformation(HAL_DEVICE_DISPLAY, Entry(), info_class, buffer, 8, nullptr));
    ASSERT_TRUE(sim::intel_graphics().last_ramp);
    EXPECT_EQ(61634, sim::intel_graphics().last_ramp->levels[255]);
    EXPECT_EQ(255u, buffer[0]); // not converted to kelvin
  }
  float gains[4] = {1, 1, 1, 0};
  EXPECT_EQ(1, HalSetInformation(HAL_DEVICE_DISPLAY, nullptr, DISPLAY_COLOR_TEMPERATURE_INTEL,
                                 gains, sizeof(gains), nullptr));
  EXPECT_EQ(6500, sim::adl().adapters[1].displays[0].temperature->current);
}

} // namespace
