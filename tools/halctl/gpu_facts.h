// What halctl gpu and the graphics and monitor sections of halctl info read
// through the graphics family's exports (GpInit, GpQueryInforamtion): the
// adapter list, the classes of the discrete and the integrated adapter and
// the screen. A value the library could not get is null. Both read one
// adapter list, taken from GpInit once per halctl run.
#pragma once

#include "output.h"

namespace halctl {

// The adapter list with every entry's fields and the classes of both
// adapters; `all` adds the status, driver and problem-code classes.
Facts GpuAdapters(bool all);
// The screen classes: resolution, size, refresh rate, colour depth and the
// monitor identifier.
Facts GpuScreen();

} // namespace halctl
