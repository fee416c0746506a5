// The display type of the library as the display commands use it: one
// HalInit for HAL_DEVICE_DISPLAY, the back-end it chose, and the queries and
// sets of the display classes with the context that back-end takes.
#pragma once

#include "hal_list.h"
#include "output.h"

#include <hal/hal.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halctl {

enum class Backend { kNone, kIntel, kAmd };

class DisplaySession {
public:
  DisplaySession();

  // False when the library's display initialisation failed; failure() says why.
  bool ready() const { return ready_; }
  const std::string &failure() const { return failure_; }
  Backend backend() const { return backend_; }
  // {"backend": "intel" | "amd" | "none"}
  Facts BackendFacts() const;

  std::optional<DISPLAY_RANGE> Range(ULONG info_class);
  std::optional<ULONG> Number(ULONG info_class);
  // The Intel colour block's nine floats.
  std::optional<std::vector<float>> ColourMatrix();
  // The current value of a brightness or sharpness (either back-end) or of
  // the AMD colour temperature.
  std::optional<INT> Current(ULONG info_class);
  bool Set(ULONG info_class, void *buffer, ULONG length);

  // The gamma ramp the Intel object of the simulated machine last loaded.
  static void ForgetRamp();
  static std::optional<std::vector<uint16_t>> LoadedRamp();
  // "ramp": the loaded ramp's levels at inputs 0, 64, 128, 192 and 255 per
  // channel, or null when none was loaded.
  static void AddRamp(Facts &facts);

private:
  PVOID Entry() const;

  HalList<DISPLAY_DEVICE_LIST> block_;
  Backend backend_ = Backend::kNone;
  bool ready_ = false;
  std::string failure_;
};

// A channel gain: a decimal number from 0 to 4.
float parse_gain(const std::string &text, const char *what);

} // namespace halctl
