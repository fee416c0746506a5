// The guard-byte sweep (tests/common/guard_sweep.h) on the built-in machine
// and on every example machine (one test, and so one ctest entry, each), each
// set that changed a machine followed by a fresh copy of it, and the ledger
// back to empty once every context is given back.
#include "fixture.h"
#include "guard_sweep.h"

#include <sim/machine.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace {

// "" is the built-in machine.
std::vector<std::string> Machines() {
  std::vector<std::string> machines = {""};
  for (const auto &entry : std::filesystem::directory_iterator(ProfilesDirectory() / "examples"))
    machines.push_back(entry.path().string());
  std::sort(machines.begin() + 1, machines.end());
  return machines;
}

void Load(const std::string &machine) {
  if (machine.empty())
    sim::load_default_machine();
  else
    sim::load_profile_file(machine);
}

class GuardSweep : public MachineTest, public testing::WithParamInterface<std::string> {};

TEST_P(GuardSweep, NoCallWritesOutsideItsBufferOrReportsMore) {
  const std::string machine = GetParam();
  Load(machine);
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
  hooks.reset = [&] { Load(machine); };
  const guard_sweep::Counts totals = guard_sweep::SweepAll(hooks);
  std::cout << "guard-byte sweep " << (machine.empty() ? "built-in machine" : machine) << ": "
            << totals.contexts << " contexts, " << totals.answered << " classes answered, "
            << totals.calls << " calls\n";
}

std::string MachineName(const testing::TestParamInfo<std::string> &info) {
  if (info.param.empty()) return "builtin";
  std::string name;
  for (char c : std::filesystem::path(info.param).filename().string())
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Machines, GuardSweep, testing::ValuesIn(Machines()), MachineName);

} // namespace
