/* Memory module family: exports, information classes and the list entry.
 * Values come from Win32_PhysicalMemory; modules are told apart by their
 * DeviceLocator, and every query looks the modules up afresh. */
#ifndef HAL_HAL_MEMORY_H
#define HAL_HAL_MEMORY_H

#include <hal/hal.h>

/* Information classes of MmQueryInformation. The text classes answer ANSI
 * text without a terminator, strictly shorter than the buffer, and set the
 * returned length; the number classes need a buffer of the value's size and
 * leave the returned length unwritten. */
typedef enum _MM_INFORMATION_CLASS {
  MM_MODULE_COUNT = 0,   /* u32; needs no entry */
  MM_DEVICE_LOCATOR = 1, /* text */
  MM_MANUFACTURER = 2,   /* text */
  MM_SERIAL_NUMBER = 3,  /* text */
  MM_PART_NUMBER = 4,    /* text */
  MM_CAPACITY = 5,       /* u64 MiB */
  MM_SPEED = 6           /* u32, as Win32_PhysicalMemory.Speed reports it */
} MM_INFORMATION_CLASS;

#define MM_INFORMATION_CLASS_MAX 6

/* One entry of the module list (HAL_DEVICE_LIST header, then Count of
 * these); the whole list is zero-filled before the indexes are written. */
typedef struct _MM_DEVICE_ENTRY {
  BYTE Reserved[8];
  ULONG Index; /* the module's place in Win32_PhysicalMemory's order */
  BYTE Reserved2[4];
} MM_DEVICE_ENTRY, *PMM_DEVICE_ENTRY;

/* Hands out the module list (malloc; the caller frees it). 1 with at least
 * one module, else 0 with nothing stored (a failed allocation stores null). */
HALEXPORT INT MmInit(PVOID *Context);
/* Context: one entry of the list (may be null for MM_MODULE_COUNT). */
HALEXPORT INT MmQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length,
                                 PULONG Returned);

#ifdef __cplusplus
static_assert(sizeof(MM_DEVICE_ENTRY) == 16, "MM_DEVICE_ENTRY layout");
#endif

#endif
