/* Disk family: information classes and the list entry of HAL_DEVICE_DISK.
 * The disk type has no exports of its own; it is reached through HalInit,
 * HalOpenDevice, HalRead, HalWrite, HalQueryInformation and HalCloseDevice.
 *
 * Disk n is both "\\.\PHYSICALDRIVEn" and Win32_DiskDrive.Index n. HalInit
 * hands out a zero-filled list (malloc; the caller frees it after closing its
 * entries), so every entry's handle starts as 0. HalOpenDevice opens the
 * disk for control requests only (access 0; an entry already open is closed
 * first), as the size and TRIM classes need: the library never asks for raw
 * read or write access, so HalRead and HalWrite on that handle fail as
 * Windows fails them (ERROR_ACCESS_DENIED). A caller that opened the disk
 * itself with read or write access may put that handle in an entry.
 * HalCloseDevice closes the entry's handle and clears it; on an entry whose
 * handle is 0 or INVALID_HANDLE_VALUE it returns 0 and closes nothing. */
#ifndef HAL_HAL_DISK_H
#define HAL_HAL_DISK_H

#include <hal/hal.h>

/* Information classes of HalQueryInformation for HAL_DEVICE_DISK. Text is
 * UTF-16 without a terminator (returned length twice the character count);
 * numbers are written at the start of the buffer. Every class sets the
 * returned length. */
typedef enum _DISK_INFORMATION_CLASS {
  DISK_MEDIA_TYPE = 0,        /* Win32_DiskDrive.MediaType; empty fails */
  DISK_CAPTION = 1,           /* Caption; empty answers 0 bytes */
  DISK_SERIAL_NUMBER = 2,     /* SerialNumber without its leading spaces */
  DISK_SIZE_MIB = 3,          /* i64, opened entry */
  DISK_FREE_SPACE = 4,        /* u64 MiB free on the disk's lettered volumes */
  DISK_SIZE_GB = 5,           /* i64 size / 10^9, opened entry */
  DISK_SIZE_MB = 6,           /* i64 size / 10^6, opened entry */
  DISK_COUNT = 7,             /* u32; needs no entry */
  DISK_FREE_SPACE_ALT = 8,    /* the same as DISK_FREE_SPACE */
  DISK_FIRMWARE_REVISION = 9, /* FirmwareRevision */
  DISK_TRIM_ENABLED = 10      /* u32 1 or 0, opened entry */
} DISK_INFORMATION_CLASS;

#define DISK_INFORMATION_CLASS_MAX 10

/* One entry of the disk list (HAL_DEVICE_LIST header, then Count of these). */
typedef struct _DISK_DEVICE_ENTRY {
  HANDLE Handle;    /* set by HalOpenDevice, cleared by HalCloseDevice */
  ULONG DiskNumber; /* n of \\.\PHYSICALDRIVEn */
  ULONG Reserved;
} DISK_DEVICE_ENTRY, *PDISK_DEVICE_ENTRY;

#ifdef __cplusplus
static_assert(sizeof(void *) != 8 || sizeof(DISK_DEVICE_ENTRY) == 16, "DISK_DEVICE_ENTRY layout");
#endif

#endif
