// The C boundary of the library. Every exported C function runs its body
// through GuardedExport, so that no exception reaches a C host: the members
// of CWMI throw ATL::CAtlException or _com_error when a COM string cannot be
// allocated (as that class promises its C++ callers), and the standard
// library throws std::bad_alloc; either becomes the export's failure value.
//
// A caught exception leaves the caller's buffers untouched. That holds
// because every export body does all its throwing work (WMI queries, string
// conversions, allocations) into locals first and writes the caller's
// buffer, returned length or context only after its last step that can
// throw. Keep it that way when a body grows.
#pragma once

#include <windows.h>

template <typename Body> INT GuardedExport(Body &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return 0;
  }
}
