/* The power management library of the stand-in platform (powrprof.h on
 * Windows, powrprof.dll): the power-scheme calls. */
#pragma once

#include <windows.h>
#include <winsim/powerscheme.h>
