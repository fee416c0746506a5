// The guard-byte sweep (tests/common/guard_sweep.h) on the built-in machine
// and on every example machine (one test, and so one ctest entry, each), each
// set that changed a machine followed by a fresh copy of it, and the ledger
// back to empty once every context is given back.
#include "fixture.h"
#include "guard_sweep.h"
#include "machines.h"

#include <sim/machine.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

class GuardSweep : public MachineTest, public testing::WithParamInterface<std::string> {};

TEST_P(GuardSweep, NoCallWritesOutsideItsBufferOrReportsMore) {
  const std::string machine = GetParam();
  LoadShippedMachine(machine);
  guard_sweep::Machine hooks;
  // What the display type's back-end holds for the process once HalInit chose
  // it (the Intel graphics object, the AMD display library) is not given back
  // by any call: the ledger starts afresh after it.
  hooks.open = [](ULONG type) {
    PVOID context = guard_sweep::OpenContext(type);
    if (type == HAL_DEVICE_DISPLAY) sim::ledger().reset();
    return context;
  };
  hooks.close = [](ULONG type, PVOID context) {
    guard_sweep::CloseContext(type, context);
    EXPECT_TRUE(LedgerClean()) << "type " << type;
  };
  hooks.reset = [&] { LoadShippedMachine(machine); };
  const guard_sweep::Counts totals = guard_sweep::SweepAll(hooks);
  std::cout << "guard-byte sweep " << ShippedMachineLabel(machine) << ": " << totals.contexts
            << " contexts, " << totals.answered << " classes answered, " << totals.calls
            << " calls\n";
}

INSTANTIATE_TEST_SUITE_P(Machines, GuardSweep, testing::ValuesIn(ShippedMachines()),
                         ShippedMachineName);

} // namespace
