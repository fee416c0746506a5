// halctl info: the "graphics" section (the adapters and the two kinds the
// library tells apart) and the "monitor" section (the screen and the
// monitor), read through the graphics family's exports.
#include "command.h"
#include "gpu_facts.h"

namespace halctl::info_graphics {
namespace {

InfoRegistration graphics({"graphics", "graphics adapters", 35, [] { return GpuAdapters(false); }});
InfoRegistration monitor({"monitor", "monitor", 36, GpuScreen});

} // namespace
} // namespace halctl::info_graphics
