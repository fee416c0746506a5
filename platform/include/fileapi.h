/* File and volume calls of the stand-in platform (declared by fileapi.h on
 * Windows), as far as device paths go: the machine has no file system of its
 * own, only its disks ("\\.\PHYSICALDRIVEn") and their lettered volumes
 * ("\\.\X:").
 *
 * CreateFileW/A      Opens a device path ("\\.\" or "\\?\" prefix, any case).
 *                    The access asked for is what the handle may do: ReadFile
 *                    needs GENERIC_READ, GENERIC_ALL or FILE_READ_DATA,
 *                    WriteFile GENERIC_WRITE, GENERIC_ALL or FILE_WRITE_DATA;
 *                    access 0 still allows the control requests that need no
 *                    access. Two opens of one device must share what the
 *                    other asks for (ERROR_SHARING_VIOLATION). Only
 *                    OPEN_EXISTING and OPEN_ALWAYS open a device (CREATE_NEW:
 *                    ERROR_FILE_EXISTS, others ERROR_INVALID_PARAMETER). A
 *                    path the machine does not have: ERROR_FILE_NOT_FOUND.
 *                    Each handle is counted in the ledger until CloseHandle.
 * SetFilePointer     Moves the handle's position; with a null high part the
 *                    distance is a signed 32-bit number and the new position
 *                    must fit in 32 bits. A negative position fails with
 *                    ERROR_NEGATIVE_SEEK. Failure returns
 *                    INVALID_SET_FILE_POINTER with the error set; success
 *                    leaves the last-error value as it was, so a caller that
 *                    may land on a low part of 0xFFFFFFFF clears it first.
 * ReadFile/WriteFile Synchronous only (an OVERLAPPED: ERROR_INVALID_PARAMETER);
 *                    the count pointer is required. On a disk or volume the
 *                    position and length must be multiples of the sector size
 *                    (ERROR_INVALID_PARAMETER); a transfer that would pass the
 *                    end fails with ERROR_SECTOR_NOT_FOUND and moves nothing
 *                    (a read that starts exactly at the end reads 0 bytes).
 *                    A disk marked read-only refuses writes with
 *                    ERROR_WRITE_PROTECT.
 * GetDiskFreeSpaceExA  "X:" or "X:\" of a lettered volume; each output may be
 *                    null. Another name: ERROR_PATH_NOT_FOUND. */
#pragma once

#include <winnt.h>

/* The generic rights, spelt as winreg.h spells them. */
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L
#define FILE_READ_DATA 0x0001
#define FILE_WRITE_DATA 0x0002
#define FILE_APPEND_DATA 0x0004

#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_ATTRIBUTE_NORMAL 0x00000080

#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2

#define INVALID_SET_FILE_POINTER ((DWORD)-1)

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *PSECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

WINSIM_BEGIN_C
HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                          DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod);
BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI GetDiskFreeSpaceExA(LPCSTR lpDirectoryName,
                                PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                PULARGE_INTEGER lpTotalNumberOfBytes,
                                PULARGE_INTEGER lpTotalNumberOfFreeBytes);
WINSIM_END_C
