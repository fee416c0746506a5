/* Graphics adapter family: the machine's display adapters (from the device
 * tree, with their dedicated memory from DXGI and their other facts from
 * WMI) and the screen: exports, information classes and records. */
#ifndef HAL_HAL_GPU_H
#define HAL_HAL_GPU_H

#include <hal/hal.h>

/* Information classes of GpQueryInforamtion. The adapter classes answer for
 * the discrete adapter (the last entry whose uDiscrete is non-zero) or the
 * integrated one (the last entry whose uDiscrete is 0) and fail when the list
 * has none. Strings are UTF-16 without a terminator, written when they are
 * not empty and their byte length does not exceed the buffer; the returned
 * length is their byte count. GP_MONITOR_ID is ANSI text, written when it is
 * shorter than the buffer. u32 values need 4 bytes and return length 4. Every
 * class fails with a null list. */
typedef enum _GP_INFORMATION_CLASS {
  GP_ADAPTER_COUNT = 0,             /* u32 */
  GP_DISCRETE_NAME = 1,             /* string: the description */
  GP_DISCRETE_STATUS = 2,           /* string: Win32_VideoController.Status */
  GP_DISCRETE_DRIVER_VERSION = 3,   /* string: Win32_VideoController.DriverVersion */
  GP_DISCRETE_DRIVER_DATE = 4,      /* string: WMI date-time text */
  GP_DISCRETE_MEMORY = 5,           /* u32 MiB, DXGI's dedicated video memory */
  GP_DISCRETE_PROBLEM_CODE = 6,     /* u32, whatever it is */
  GP_INTEGRATED_NAME = 7,           /* as the discrete classes ... */
  GP_INTEGRATED_STATUS = 8,         /* ... */
  GP_INTEGRATED_DRIVER_VERSION = 9, /* falls back to Win32_DisplayConfiguration */
  GP_INTEGRATED_DRIVER_DATE = 10,   /* ... */
  GP_INTEGRATED_MEMORY = 11,        /* ... */
  GP_INTEGRATED_PROBLEM_CODE = 12,  /* ... */
  GP_RESOLUTION = 23,               /* string: "<width> x <height>" */
  GP_SCREEN_WIDTH = 24,             /* u32, SM_CXSCREEN */
  GP_SCREEN_HEIGHT = 25,            /* u32, SM_CYSCREEN */
  GP_REFRESH_RATE = 26,             /* u32 Hz, the primary display's current mode */
  GP_MONITOR_ID = 27,               /* ANSI: the monitor code of Win32_DesktopMonitor */
  GP_COLOR_DEPTH = 28               /* u32 bits per pixel of the current mode */
} GP_INFORMATION_CLASS;

#define GP_INFORMATION_CLASS_MAX 28
#define GP_DESCRIPTION_LENGTH 260

/* One adapter of the list, 552 bytes. */
typedef struct _GPU_INFO_ENTRY {
  ULONG uDiscrete; /* 0 when AdapterDACType contains "Integrated", else 1 */
  BYTE Reserved1[4];
  ULONGLONG Reserved2; /* 0 */
  ULONG uIndex;        /* the entry's position */
  BYTE bActive;        /* 1 when WMI reports a current refresh rate */
  BYTE Reserved3[3];
  ULONG uDedicatedMemoryMB;                   /* from DXGI, 0 when it had none */
  WCHAR szDescription[GP_DESCRIPTION_LENGTH]; /* device description, NUL-terminated */
  BYTE Reserved4[4];
} GPU_INFO_ENTRY, *PGPU_INFO_ENTRY;

/* The list GpInit hands out: HAL_DEVICE_LIST's header (size 8 + 552 x
 * count, count), then the entries. Zero-filled, malloc'd; the caller frees
 * it. */
typedef struct _GPU_LIST {
  ULONG Size;
  ULONG Count;
  GPU_INFO_ENTRY Entries[1];
} GPU_LIST, *PGPU_LIST;

/* Builds a new list and stores it through Context. 1 also when the machine
 * has no adapter (Context is then left as it was); 0 when Context is null or
 * the list cannot be allocated. */
HALEXPORT INT GpInit(PVOID *Context);
/* Context is the list from GpInit. */
HALEXPORT INT GpQueryInforamtion(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length,
                                 PULONG Returned);
/* Returns 0: graphics settings are not changed through this family. */
HALEXPORT INT GpSetInformation(void);

#endif
