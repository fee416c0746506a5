// The display module's functions and back-end state, shared by the display
// query and set (display.cpp), the gamma ramps (gamma.cpp), the HAL dispatch
// and the on-screen-display functions.
#pragma once

#include <windows.h>

#include <gfx/igfx.h>

// HAL_DEVICE_DISPLAY. The context of the query and set is the entry of the
// block DpInit stored (block + 8), or null with the Intel back-end.
INT DpInit(PVOID *Context);
INT DpQueryInformation(PVOID Entry, ULONG InformationClass, PVOID Buffer, ULONG Length,
                       PULONG Returned);
INT DpSetInformation(PVOID Entry, ULONG InformationClass, PVOID Buffer, ULONG Length);

// Back-end state, set by DpInit and never cleared.
bool DisplayAdlReady();
bool DisplayIntelReady();
// The Intel object's interface while the Intel back-end is ready, else null.
igfx::CUIExternal8 *DisplayIntelInterface();
// The Intel device ID of the active display; 0 when none was found.
DWORD GetActiveDeviceID();

// Gamma ramps (gamma.cpp). SetGamma takes two u32 (colour-temperature slider,
// blue-light reduction), SetGammaForRgb four floats (red, green and blue
// gains, blue-light reduction); the caller guarantees 8 and 16 bytes. Both
// return 1 when the Intel object loaded the ramp.
INT SetGamma(const void *Buffer);
INT SetGammaForRgb(const void *Buffer);
// Fills the 768 levels of `ramp` (red, green, blue) from a 3 x 3 matrix of
// coefficients, row c for output channel c.
void CreateGammaRamp(const double (&matrix)[3][3], USHORT *ramp);
