/* Handle calls of the stand-in platform (declared by handleapi.h on Windows).
 *
 * CloseHandle  Closes a handle that CreateFileW/A gave out and drops it from
 *              the ledger; FALSE with ERROR_INVALID_HANDLE for any other value
 *              (0, INVALID_HANDLE_VALUE, a handle closed already). */
#pragma once

#include <winnt.h>

WINSIM_BEGIN_C
BOOL WINAPI CloseHandle(HANDLE hObject);
WINSIM_END_C
