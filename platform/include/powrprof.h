/* The power management library of the stand-in platform (powrprof.h on
 * Windows, powrprof.dll): CallNtPowerInformation (powerbase.h) and the
 * power-scheme calls. */
#pragma once

#include <windows.h>
#include <powerbase.h>
#include <winsim/powerscheme.h>
