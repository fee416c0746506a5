// Fault injection for the stand-in platform. Every platform call asks
// `sim::fault("Name")` on entry; a test arms a failure for a named call on its
// k-th use, and the call then fails with the chosen result and last-error
// value instead of doing its work. Call names are the Windows function names
// ("WlanOpenHandle") or Interface::Method for COM ("IWbemServices::ExecQuery").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sim {

struct Fault {
  int64_t result = 0;      // the value the call returns (HRESULT, DWORD, BOOL)
  uint32_t last_error = 0; // set with SetLastError when non-zero
};

// The call's `nth` use from now (1 = the next one) fails, and so do the
// `times - 1` uses after it; times == 0 means every use from then on.
void fail_call(const std::string &name, int64_t result, uint32_t last_error = 0, unsigned nth = 1,
               unsigned times = 1);
inline void fail_always(const std::string &name, int64_t result, uint32_t last_error = 0) {
  fail_call(name, result, last_error, 1, 0);
}
void clear_faults();

// Counts one use of the call; returns the fault when this use must fail and
// sets the thread's last-error value when the fault carries one.
std::optional<Fault> fault(std::string_view name);

// How often the call was entered since the last reset_calls().
unsigned call_count(std::string_view name);
// Every call entered since the last reset_calls(), by name, with its count.
std::map<std::string, unsigned, std::less<>> call_counts();
void reset_calls();

} // namespace sim
