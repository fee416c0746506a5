// The power-management API (powrprof.h) for the modules that call it. The
// header of mingw-w64 has no include guard, and the modules are compiled
// together in unity sources: they take it through this header only, which
// reads it once per unit.
#pragma once

#include <windows.h>

#include <powrprof.h>
