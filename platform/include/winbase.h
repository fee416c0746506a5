/* Kernel base services of the stand-in platform: the thread's last-error
 * value and, through the headers included at the end, the loader, power
 * status, firmware tables and device I/O. */
#pragma once

#include <winnt.h>
#include <winerror.h>

WINSIM_BEGIN_C
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);
WINSIM_END_C

#include <winsim/crt.h>
#include <winsim/firmware_table.h>
#include <winsim/loader.h>
#include <winsim/localmem.h>
#include <winsim/power.h>
#include <fileapi.h>
#include <handleapi.h>
#include <ioapiset.h>
