/* Network adapter family: the PCI network adapters of the machine and, for
 * one of them, its WMI GUID, description, manufacturer, MAC address, adapter
 * type, driver version, problem code and name. */
#ifndef HAL_HAL_NETADAPTER_H
#define HAL_HAL_NETADAPTER_H

#include <hal/hal.h>

/* Information classes of NetAdapterQueryInformation. Strings are ANSI text
 * without a terminator, strictly shorter than the buffer; the returned
 * length is their length in bytes. NETADAPTER_PROBLEM_CODE writes a u32 into
 * a buffer of at least 4 bytes and leaves the returned length as it was. */
typedef enum _NETADAPTER_INFORMATION_CLASS {
  NETADAPTER_GUID = 1,
  NETADAPTER_DESCRIPTION = 2,
  NETADAPTER_MANUFACTURER = 3,
  NETADAPTER_MAC_ADDRESS = 4,
  NETADAPTER_ADAPTER_TYPE = 5,
  NETADAPTER_DRIVER_VERSION = 6,
  NETADAPTER_PROBLEM_CODE = 7,
  NETADAPTER_NAME = 8
} NETADAPTER_INFORMATION_CLASS;

#define NETADAPTER_HARDWARE_ID_LENGTH 260

/* One adapter of the list, 524 bytes. */
typedef struct _NETADAPTER_INFO_ENTRY {
  ULONG uIndex;                                      /* position in the list */
  WCHAR szHardwareID[NETADAPTER_HARDWARE_ID_LENGTH]; /* first hardware ID, NUL-terminated */
} NETADAPTER_INFO_ENTRY, *PNETADAPTER_INFO_ENTRY;

/* The list NetAdapterInit hands out: HAL_DEVICE_LIST's header (size
 * 8 + 524 x count, count), then the entries. */
typedef struct _NETADAPTER_LIST {
  ULONG Size;
  ULONG Count;
  NETADAPTER_INFO_ENTRY Entries[1];
} NETADAPTER_LIST, *PNETADAPTER_LIST;

/* Allocates the list (zero-filled, malloc'd; the caller frees it) and stores
 * it through Context. 0 when Context is null or there is no PCI adapter. */
HALEXPORT INT NetAdapterInit(PVOID *Context);
/* Context is one entry of the list. */
HALEXPORT INT NetAdapterQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer,
                                         ULONG Length, PULONG Returned);

#endif
