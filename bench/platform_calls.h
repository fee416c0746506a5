// The platform calls that one run of a walk makes, for a benchmark's
// counters: how many of them (all, SetupAPI's, WMI queries and the
// enumerator reads of their rows) and the timed loop's time per call. When the time per call stays
// the same at two sizes, the walk costs what its calls cost, and its growth
// is the number of calls it makes.
#pragma once

#include <sim/faults.h>

#include <benchmark/benchmark.h>

#include <string>

namespace bench {

struct CallTally {
  double all = 0;
  double setupapi = 0;
  double wmi_queries = 0;
  // IEnumWbemClassObject::Next calls: the library reads one row a call, and
  // a query it reads to the end takes one more call that finds none.
  double wmi_reads = 0;
};

// Runs `walk` once and counts the platform calls it made.
template <class Walk> CallTally TallyCalls(Walk &&walk) {
  sim::reset_calls();
  walk();
  CallTally tally;
  for (const auto &[name, count] : sim::call_counts()) {
    tally.all += count;
    if (name.starts_with("SetupDi")) tally.setupapi += count;
    if (name == "IWbemServices::ExecQuery") tally.wmi_queries += count;
    if (name == "IEnumWbemClassObject::Next") tally.wmi_reads += count;
  }
  return tally;
}

// The counters of a benchmark whose every iteration made `tally`'s calls.
inline void ReportCalls(benchmark::State &state, const CallTally &tally) {
  state.counters["calls"] = tally.all;
  state.counters["setupapi_calls"] = tally.setupapi;
  state.counters["wmi_queries"] = tally.wmi_queries;
  state.counters["wmi_reads"] = tally.wmi_reads;
  state.counters["time_per_call"] =
      benchmark::Counter(tally.all * double(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace bench
