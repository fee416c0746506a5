/* Device control of the stand-in platform (declared by ioapiset.h on
 * Windows). The control codes and records are in winioctl.h.
 *
 * DeviceIoControl  Synchronous only (an OVERLAPPED: ERROR_INVALID_PARAMETER);
 *                  lpBytesReturned is required. A request whose code asks for
 *                  read or write access that the handle lacks fails with
 *                  ERROR_ACCESS_DENIED; a code the device does not know with
 *                  ERROR_INVALID_FUNCTION. Each device's requests, records
 *                  and output-size rules are listed where its kind is
 *                  defined (platform/src/deviceio.cpp). */
#pragma once

#include <fileapi.h>

WINSIM_BEGIN_C
BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                            DWORD nInBufferSize, LPVOID lpOutBuffer, DWORD nOutBufferSize,
                            LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
WINSIM_END_C
