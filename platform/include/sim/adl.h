// The AMD display library of the simulated machine, "atiadlxx.dll" in the
// system directory: its adapters, their displays and each display's colour,
// colour-temperature source and sharpness settings. The "adl" section of
// the machine profile.
//
// The stand-in answers the entry points of <gfx/adl.h>. Arrays go out
// through the caller's memory callback (the caller frees them); every ADL2_
// entry point needs a context that ADL2_Main_ControlX2_Create opened and
// ADL2_Main_Control_Destroy has not closed yet (counted in the ledger as
// ADL contexts). Each entry point asks sim::fault with its own name first; a
// fault's result is the value it returns.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct AdlRange {
  int current = 0;
  int default_value = 0;
  int minimum = 0;
  int maximum = 0;
  int step = 1;
};

struct AdlDisplay {
  int index = 0;              // logical display index
  std::optional<int> adapter; // logical adapter index; unset: the adapter's own
  int info_value = 0x3;       // connected (0x1) and mapped (0x2)
  std::string name = "Contoso Display";
  std::string manufacturer = "Contoso";
  // Colour types 1 and 16; unset means the display lacks that colour type.
  std::optional<AdlRange> brightness;
  std::optional<AdlRange> temperature;
  int temperature_source = 1;        // 1 factory default, 64 user-defined
  std::optional<AdlRange> sharpness; // unset: no sharpness support
};

struct AdlAdapter {
  int index = 0;
  std::string name = "AMD Radeon(TM) Graphics";
  int vendor_id = 0x1002;
  std::vector<AdlDisplay> displays;
};

struct AdlLibrary {
  bool present = false;             // the module exists
  std::vector<std::string> missing; // entry points the module lacks
  std::vector<AdlAdapter> adapters;
};

// The library (loads the built-in machine on first use).
AdlLibrary &adl();

// The colour-type mask a display reports (bit 1 brightness, bit 16 colour
// temperature), both as capabilities and as valid bits.
int adl_color_caps(const AdlDisplay &display);

// ADL contexts open now.
unsigned adl_open_contexts();

} // namespace sim
