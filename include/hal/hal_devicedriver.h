/* Device-driver family: the Plug and Play devices that Windows reports with a
 * configuration-manager error and, for one of them, its caption, device ID,
 * class GUID, error code, manufacturer, service and status. */
#ifndef HAL_HAL_DEVICEDRIVER_H
#define HAL_HAL_DEVICEDRIVER_H

#include <hal/hal.h>

/* Information classes of DeviceDriverQueryInformation. Strings are ANSI
 * text without a terminator, strictly shorter than the buffer; the returned
 * length is their length in bytes. DEVICEDRIVER_ERROR_CODE writes a u32 into
 * a buffer of at least 4 bytes and leaves the returned length as it was. */
typedef enum _DEVICEDRIVER_INFORMATION_CLASS {
  DEVICEDRIVER_CAPTION = 0,
  DEVICEDRIVER_DEVICE_ID = 1,
  DEVICEDRIVER_CLASS_GUID = 2,
  DEVICEDRIVER_ERROR_CODE = 3,
  DEVICEDRIVER_MANUFACTURER = 4,
  DEVICEDRIVER_SERVICE = 5,
  DEVICEDRIVER_STATUS = 6
} DEVICEDRIVER_INFORMATION_CLASS;

#define DEVICEDRIVER_CAPTION_LENGTH 260

/* One device of the list, 520 bytes: its caption, NUL-terminated, at most
 * 259 characters (a longer one is cut). */
typedef struct _DEVICE_DRIVER_INFO_ENTRY {
  WCHAR szCaption[DEVICEDRIVER_CAPTION_LENGTH];
} DEVICE_DRIVER_INFO_ENTRY, *PDEVICE_DRIVER_INFO_ENTRY;

/* The list DeviceDriverInit hands out: HAL_DEVICE_LIST's header (size
 * 8 + 520 x count, count), then the entries. */
typedef struct _DEVICE_DRIVER_LIST {
  ULONG Size;
  ULONG Count;
  DEVICE_DRIVER_INFO_ENTRY Entries[1];
} DEVICE_DRIVER_LIST, *PDEVICE_DRIVER_LIST;

/* Allocates the list (zero-filled, malloc'd; the caller frees it) and stores
 * it through Context. 0, storing nothing, when Context is null or no device
 * reports a problem. */
HALEXPORT INT DeviceDriverInit(PVOID *Context);
/* Context is one entry of the list. */
HALEXPORT INT DeviceDriverQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer,
                                           ULONG Length, PULONG Returned);

#endif
