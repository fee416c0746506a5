/* CallNtPowerInformation of the stand-in platform (powerbase.h on Windows,
 * reached through powrprof.h). The levels and SYSTEM_BATTERY_STATE are in
 * winsim/power.h, as winnt.h has them on Windows.
 *
 * CallNtPowerInformation  Only SystemBatteryState is answered (from the
 *                         "battery" and "power" sections); it takes no input
 *                         and needs an output of at least 32 bytes, else
 *                         STATUS_BUFFER_TOO_SMALL. Other levels:
 *                         STATUS_INVALID_PARAMETER. */
#pragma once

#include <windows.h>

#ifndef WINSIM_NTSTATUS_DEFINED
#define WINSIM_NTSTATUS_DEFINED
typedef LONG NTSTATUS;
#endif

WINSIM_BEGIN_C
NTSTATUS WINAPI CallNtPowerInformation(POWER_INFORMATION_LEVEL InformationLevel, PVOID InputBuffer,
                                       ULONG InputBufferLength, PVOID OutputBuffer,
                                       ULONG OutputBufferLength);
WINSIM_END_C
