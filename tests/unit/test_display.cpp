// The display module without a vendor back-end: the choice DpInit makes from
// the graphics adapters, and every class failing while no back-end is ready.
#include "display_machine.h"
#include "fixture.h"
#include "log_capture.h"

#include <hal/hal.h>
#include <sim/graphics.h>

namespace {

class NoBackendTest : public MachineTest {};

// Every class in both directions, with and without a context.
void ExpectEveryClassFails() {
  BYTE buffer[64] = {};
  DISPLAY_INFO_ENTRY entry = {0, 0};
  ULONG returned = 0;
  for (PVOID context : {static_cast<PVOID>(nullptr), static_cast<PVOID>(&entry)}) {
    for (ULONG info_class = 0; info_class <= 8; ++info_class) {
      EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_DISPLAY, context, info_class, buffer,
                                       sizeof(buffer), &returned));
      EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_DISPLAY, context, info_class, buffer,
                                     sizeof(buffer), &returned));
    }
  }
  EXPECT_EQ(0u, returned);
}

TEST_F(NoBackendTest, SnapdragonMachineHasNoBackend) {
  LogCapture log;
  PVOID context = nullptr;
  EXPECT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, &context));
  EXPECT_EQ(nullptr, context);
  ExpectEveryClassFails();
  EXPECT_EQ(0u, log.size()) << log.describe();
  EXPECT_TRUE(LedgerClean());
}

TEST_F(NoBackendTest, MachineWithoutAdaptersHasNoBackend) {
  SetGraphicsAdapters({});
  sim::graphics().dxgi.adapters.clear();
  PVOID context = nullptr;
  EXPECT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, &context));
  EXPECT_EQ(nullptr, context);
  ExpectEveryClassFails();
  EXPECT_TRUE(LedgerClean());
}

TEST_F(NoBackendTest, AdapterDescriptionsAreMatchedWithCase) {
  // "amd" and "intel" in other cases choose nothing.
  SetGraphicsAdapters({u"Contoso amd-compatible adapter", u"Fabrikam intel-style adapter"});
  PVOID context = nullptr;
  EXPECT_EQ(1, HalInit(HAL_DEVICE_DISPLAY, &context));
  EXPECT_EQ(nullptr, context);
  ExpectEveryClassFails();
}

TEST_F(NoBackendTest, NullContextPointerIsRefused) {
  EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, nullptr));
  EXPECT_EQ(0u, sim::call_count("SetupDiGetClassDevsW"));
}

} // namespace
