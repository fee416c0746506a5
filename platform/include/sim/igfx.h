// The Intel graphics common-user-interface object of the simulated machine
// (class igfx::kClsid of <gfx/igfx.h>, interface CUIExternal8): the device
// IDs of the displays, the two data blocks (sharpness and colour) and the
// last gamma ramp the object loaded. The "intel_graphics" section of the
// machine profile.
//
// Each method asks sim::fault("CUIExternal8::<Method>") first; a fault's
// result is the HRESULT it returns.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct IntelDisplay {
  std::string name = "\\\\.\\DISPLAY1"; // display device name, as EnumDisplayDevices gives it
  uint32_t device_id = 0;
};

struct IntelGammaRamp {
  uint32_t device_id = 0;
  std::vector<uint16_t> levels; // 768: red, green, blue
};

struct IntelGraphics {
  bool present = false; // the class is registered
  std::vector<IntelDisplay> displays;
  uint32_t sharpness = 0;
  uint32_t sharpness_max = 100; // a write above it is refused
  std::array<float, 9> color{}; // the colour block's nine floats
  std::optional<IntelGammaRamp> last_ramp;
};

// The object's state (loads the built-in machine on first use).
IntelGraphics &intel_graphics();

} // namespace sim
