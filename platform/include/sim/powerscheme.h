// The power schemes of the simulated machine: which one is active and the
// display brightness each gives on AC and on battery. The "power_scheme"
// section of the machine profile; the calls are in <winsim/powerscheme.h>.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct PowerScheme {
  GUID guid{};
  std::string name;
  uint32_t brightness_ac = 100; // percent
  uint32_t brightness_dc = 100; // percent
};

struct PowerSchemes {
  std::vector<PowerScheme> schemes;
  std::optional<GUID> active; // one of `schemes`
  PowerScheme *find(const GUID &guid);
};

// The power schemes (loads the built-in machine on first use).
PowerSchemes &power_schemes();

} // namespace sim
