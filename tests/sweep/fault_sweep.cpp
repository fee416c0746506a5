// The fault sweep: every row of operations.cpp (the table, and one row per
// class that a class-taking export answers) runs once without faults,
// which records the platform calls it makes; then each of those calls fails
// in turn (on its first use, on each later use, and on every use), each time
// on a fresh machine. Every run must end without an exception out of a C
// export (a member of an exported class may raise only the out-of-memory
// exception that its class documents, and only when a string allocation
// failed), with the result either the failure value and every output as the
// caller left it, or the fault-free result and outputs (a fallback served),
// and with the platform's ledger holding exactly what the row says a
// successful run holds.
#include "operations.h"

#include "machines.h"

#include <hal/hal.h>
#include <sim/com.h>
#include <sim/faults.h>
#include <sim/ledger.h>
#include <sim/machine.h>

#include <atlbase.h>
#include <comdef.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>

namespace sweep {
namespace {

// How an armed call fails: the result it returns and the last-error value.
sim::Fault FailureOf(const std::string &call) {
  auto starts = [&](const char *prefix) { return call.rfind(prefix, 0) == 0; };
  // COM, OLE automation and interface methods report an HRESULT.
  if (call.find("::") != std::string::npos || starts("Co") || starts("Ole") ||
      starts("SafeArray") || starts("Variant"))
    return {E_FAIL, 0};
  // The WLAN API, the registry and the power schemes return their error code.
  if (starts("Wlan") || starts("Reg") || starts("Power")) return {ERROR_ACCESS_DENIED, 0};
  // The power information call reports an NTSTATUS (STATUS_UNSUCCESSFUL).
  if (starts("CallNtPowerInformation")) return {int64_t(int32_t(0xC0000001)), 0};
  // The AMD display library answers 0 for success and a negative code else.
  if (starts("ADL")) return {-1, 0};
  // Everything else returns 0 (or null) and sets the last error.
  return {0, ERROR_NOT_ENOUGH_MEMORY};
}

// Calls that give something back. When one of them fails, what it should
// have released stays live: only the ledger's misuse count is checked then.
const std::set<std::string, std::less<>> kReleaseCalls = {
    "WlanCloseHandle",
    "WlanFreeMemory",
    "RegCloseKey",
    "SysFreeString",
    "VariantClear",
    "SafeArrayDestroy",
    "SafeArrayUnlock",
    "SafeArrayUnaccessData",
    "FreeLibrary",
    "CloseHandle",
    "SetupDiDestroyDeviceInfoList",
    "ADL2_Main_Control_Destroy",
    "LocalFree",
};

bool IsStringAllocation(const std::string &call) { return call.rfind("SysAllocString", 0) == 0; }

using Live = std::array<long, size_t(sim::Resource::Count)>;

Live LiveNow() {
  Live live{};
  for (size_t r = 0; r < live.size(); ++r)
    live[r] = sim::ledger().live(sim::Resource(r));
  return live;
}

std::string Describe(const Live &live) {
  std::ostringstream text;
  for (size_t r = 0; r < live.size(); ++r)
    if (live[r]) text << sim::resource_name(sim::Resource(r)) << "=" << live[r] << " ";
  return text.str().empty() ? "nothing" : text.str();
}

// The fault armed for one run: `call` fails on its `nth` use, or on every
// use when nth is 0.
struct Armed {
  std::string call;
  unsigned nth = 0;
};

std::string Describe(const Armed &armed) {
  std::ostringstream text;
  text << armed.call << " failing on ";
  if (armed.nth == 0)
    text << "every use";
  else
    text << "use " << armed.nth;
  return text.str();
}

enum class Thrown { Nothing, OutOfMemory, Other };

struct Outcome {
  INT result = 0;
  Bytes seen;
  bool untouched = true;
  Thrown thrown = Thrown::Nothing;
  Live before{};     // after the setup
  Live after_body{}; // after the body, before the release
  Live after_release{};
  long misuses = 0;
  std::map<std::string, unsigned, std::less<>> calls;
};

// `reload`: the machine is loaded afresh; else the run meets the machine as
// the last run of a row that changes nothing left it, with the faults, call
// counts and ledger reset.
Outcome Execute(const Operation &op, const std::optional<Armed> &armed, const std::string &machine,
                bool reload = true) {
  if (reload) {
    LoadShippedMachine(machine);
  } else {
    sim::clear_faults();
    sim::reset_calls();
    sim::ledger().reset();
  }
  sim::com::reset_process_state();
  Context context;
  if (op.setup) op.setup(context);
  Outcome run;
  run.before = LiveNow();
  sim::reset_calls();
  if (armed) {
    sim::Fault failure = FailureOf(armed->call);
    sim::fail_call(armed->call, failure.result, failure.last_error,
                   armed->nth == 0 ? 1 : armed->nth, armed->nth == 0 ? 0 : 1);
  }
  Outputs outputs;
  try {
    run.result = op.body(outputs, context);
  } catch (const ATL::CAtlException &e) {
    run.thrown = HRESULT(e) == E_OUTOFMEMORY ? Thrown::OutOfMemory : Thrown::Other;
  } catch (const _com_error &e) {
    run.thrown = e.Error() == E_OUTOFMEMORY ? Thrown::OutOfMemory : Thrown::Other;
  } catch (...) {
    run.thrown = Thrown::Other;
  }
  sim::clear_faults();
  run.calls = sim::call_counts();
  run.after_body = LiveNow();
  run.seen = outputs.Seen();
  run.untouched = outputs.Untouched();
  if (op.release) op.release(outputs, context, run.thrown == Thrown::Nothing ? run.result : 0);
  run.after_release = LiveNow();
  run.misuses = sim::ledger().misuses();
  return run;
}

// The ledger after a body that returned `result`: what the setup holds, plus
// what the row holds after a success.
Live Expected(const Operation &op, const Outcome &run, bool success) {
  Live expected = run.before;
  if (success)
    for (const auto &[resource, count] : op.holds)
      expected[size_t(resource)] += count;
  return expected;
}

// The values of a ";"-joined list answered as UTF-16.
std::vector<std::u16string> ListItems(const Bytes &answer) {
  std::u16string text(answer.size() / 2, u'\0');
  std::memcpy(text.data(), answer.data(), text.size() * 2);
  std::vector<std::u16string> items;
  size_t start = 0;
  for (size_t end; (end = text.find(u';', start)) != std::u16string::npos; start = end + 1)
    items.push_back(text.substr(start, end - start));
  items.push_back(text.substr(start));
  return items;
}

// Every value of `part` is one of `whole`, in the same order.
bool IsSublist(const Bytes &part, const Bytes &whole) {
  std::vector<std::u16string> items = ListItems(whole);
  auto next = items.begin();
  for (const std::u16string &item : ListItems(part)) {
    next = std::find(next, items.end(), item);
    if (next == items.end()) return false;
    ++next;
  }
  return true;
}

void CheckRun(const Operation &op, const Outcome &clean, const Outcome &run,
              const std::optional<Armed> &armed) {
  const bool release_failed = armed && kReleaseCalls.count(armed->call) != 0;
  switch (run.thrown) {
  case Thrown::Nothing: break;
  case Thrown::OutOfMemory:
    EXPECT_EQ(op.boundary, Boundary::Member) << "an exception left a C export";
    EXPECT_TRUE(armed && IsStringAllocation(armed->call))
        << "out of memory raised without a failed string allocation";
    break;
  case Thrown::Other: ADD_FAILURE() << "an exception other than out of memory"; break;
  }
  if (run.thrown == Thrown::Nothing) {
    if (run.result != 0 && op.other_success) {
      // Any success: by design a fault may change the answer.
    } else if (run.result != 0 && op.joined) {
      EXPECT_TRUE(IsSublist(run.seen, clean.seen)) << "a list with values the rows do not hold";
    } else if (run.result != 0) {
      EXPECT_EQ(run.result, clean.result) << "a success other than the fault-free one";
      EXPECT_EQ(run.seen, clean.seen) << "a success with outputs other than the fault-free ones";
    } else {
      EXPECT_TRUE(run.untouched) << "a failure that wrote to the caller's outputs";
    }
  }
  if (!release_failed) {
    const bool success = run.thrown == Thrown::Nothing && run.result != 0;
    EXPECT_EQ(Describe(run.after_body), Describe(Expected(op, run, success)))
        << "what the ledger holds after the call";
    EXPECT_EQ(Describe(run.after_release), "nothing") << "what the ledger holds after release";
  }
  EXPECT_EQ(run.misuses, 0) << "releases of what was not live";
}

// Runs the row fault-free on the machine, then with each platform call it
// made failing in turn, each time on a fresh machine (or, for a row that
// changes nothing, the same one); returns the number of faulted runs.
unsigned SweepRow(const Operation &op, const std::string &machine) {
  const Outcome clean = Execute(op, std::nullopt, machine);
  {
    SCOPED_TRACE("fault-free run");
    EXPECT_EQ(clean.thrown, Thrown::Nothing);
    CheckRun(op, clean, clean, std::nullopt);
  }
  unsigned runs = 0;
  for (const auto &[call, uses] : clean.calls) {
    std::vector<Armed> faults;
    for (unsigned nth = 1; nth <= uses; ++nth)
      faults.push_back(Armed{call, nth});
    if (uses > 1) faults.push_back(Armed{call, 0});
    for (const Armed &armed : faults) {
      SCOPED_TRACE(Describe(armed));
      CheckRun(op, clean, Execute(op, armed, machine, op.changes_machine), armed);
      ++runs;
      if (testing::Test::HasFailure()) return runs; // the first broken run says enough
    }
  }
  return runs;
}

class FaultSweep : public testing::TestWithParam<Operation> {};

TEST_P(FaultSweep, EveryPlatformCallFailsInTurn) {
  const Operation &op = GetParam();
  const unsigned runs = SweepRow(op, "");
  std::cout << "fault sweep " << op.name << ": " << runs << " faulted runs\n";
}

// The rows of the class-taking exports on every shipped machine, one test
// (and so one ctest entry) per machine: one row per (export, class) that
// answers there.
class ClassFaultSweep : public testing::TestWithParam<std::string> {};

TEST_P(ClassFaultSweep, EveryClassRowFailsInTurn) {
  const std::string machine = GetParam();
  const std::vector<Operation> rows =
      ClassOperations(machine, [&] { LoadShippedMachine(machine); });
  unsigned runs = 0;
  for (const Operation &op : rows) {
    SCOPED_TRACE(op.name);
    runs += SweepRow(op, machine);
    if (HasFailure()) return;
  }
  std::cout << "fault sweep " << ShippedMachineLabel(machine) << ": " << rows.size()
            << " class rows, " << runs << " faulted runs\n";
}

INSTANTIATE_TEST_SUITE_P(Machines, ClassFaultSweep, testing::ValuesIn(ShippedMachines()),
                         ShippedMachineName);

std::string TestName(const testing::TestParamInfo<Operation> &info) {
  std::string name;
  for (char c : info.param.name)
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultSweep, testing::ValuesIn(Operations()), TestName);

} // namespace
} // namespace sweep
