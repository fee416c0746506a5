// Faults of the Wine that a test program runs under, found at run time, so
// that a test leaves out only what this Wine cannot do and says why. Each
// function gives the reason, or an empty text when Wine has no such fault.
// Used by the test programs of tests/win/ and by log4cxx_compat_test.
#pragma once

#include <windows.h>

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace wine_faults {

// Whether the processor is an ARM64 one, as Wine reports it.
inline bool Arm64() {
  SYSTEM_INFO info = {};
  GetNativeSystemInfo(&info);
  return info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64;
}

// Whether Wine's C run time reads a va_list as Windows passes one: the address
// of the arguments. Debian's arm64 Wine 8.0 reads it as the Linux (AAPCS64)
// record {stack, gr_top, vr_top, gr_offs, vr_offs}, taking the first argument
// for the address of the rest, so a v*printf into a buffer with any argument
// reads a number as an address and the program ends with an access violation
// (the library's log records are formatted that way).
//
// The probe block reads safely both ways: as Windows arguments its first is
// the address of `value`, printed as a number; as the AAPCS64 record, stack is
// that address and gr_offs is 0 (every argument on the stack), so it prints
// `value` itself.
inline std::string VaListMisread() {
  static const long long value = 222;
  alignas(16) uintptr_t block[4] = {reinterpret_cast<uintptr_t>(&value), 0, 0, 0};
  char text[32] = {};
  _vsnprintf(text, sizeof(text) - 1, "%lld", reinterpret_cast<va_list>(block));
  if (strcmp(text, "222") != 0) return {};
  return "this Wine reads a va_list as the Linux AAPCS64 record, not as Windows passes it, so a "
         "formatted log record with an argument would end the program (Debian's arm64 Wine 8.0; "
         "tests/checks/wine_va_list.cpp)";
}

// Whether Wine names the processor. Wine 8.0 for aarch64 has no brand string
// for ARM processors: ProcessorNameString is empty and Win32_Processor has no
// Name. Only an ARM64 processor without a name counts; on any other a missing
// name is a fault of what is tested.
inline std::string ProcessorNameMissing() {
  if (!Arm64()) return {};
  WCHAR name[256] = {};
  DWORD size = sizeof(name);
  LSTATUS rc =
      RegGetValueW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                   L"ProcessorNameString", RRF_RT_REG_SZ, nullptr, name, &size);
  if (rc == ERROR_SUCCESS && name[0] != 0) return {};
  return "Wine for aarch64 gives the processor no name (empty ProcessorNameString, no "
         "Win32_Processor Name)";
}

// Whether Wine gives the battery's rate. Wine for x86_64 reports it as minus
// the current times the voltage, even while charging; Wine for aarch64
// reports 0 there (a negative number made unsigned, which an aarch64
// processor turns into 0 where an x86_64 one keeps its bits), and with it no
// remaining times. `wine_rate` is Wine's SYSTEM_BATTERY_STATE Rate,
// `current` the battery's current; only an ARM64 processor counts.
inline std::string BatteryRateMissing(ULONG wine_rate, unsigned long long current) {
  if (!Arm64() || wine_rate != 0 || current == 0) return {};
  return "Wine for aarch64 gives the battery no rate (Rate 0 with a current flowing) and so no "
         "remaining times";
}

} // namespace wine_faults
