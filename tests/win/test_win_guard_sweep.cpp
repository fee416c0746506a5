// The guard-byte sweep (tests/common/guard_sweep.h) against halcore.dll on
// the machine Wine presents: every type, context, class and length through the HAL
// entry points, with guard bytes around the caller's buffer.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include "guard_sweep.h"
#include "wine_faults.h"

#include <iostream>
#include <string>

namespace {

TEST(GuardSweep, NoCallWritesOutsideItsBufferOrReportsMore) {
  // The sweep reaches every failure path, and those log their result codes.
  if (std::string why = wine_faults::VaListMisread(); !why.empty()) GTEST_SKIP() << why;
  guard_sweep::Machine machine;
  machine.open = guard_sweep::OpenContext;
  machine.close = guard_sweep::CloseContext;
  // Wine's machine cannot be put back; a new context is what can be had.
  machine.reset = [] {};
  const guard_sweep::Counts totals = guard_sweep::SweepAll(machine);
  std::cout << "guard-byte sweep: " << totals.contexts << " contexts, " << totals.answered
            << " classes answered, " << totals.calls << " calls\n";
}

} // namespace
