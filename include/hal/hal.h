/* Public interface of the hardware abstraction library.
 *
 * Plain exported functions that take a device type and pass the call to the
 * module serving it, the per-family exports, and the records they fill.
 * Compiles as C99 and as C++. */
#ifndef HAL_HAL_H
#define HAL_HAL_H

#include <windows.h>

#if defined(_WIN32)
#if defined(HALCORE_BUILD)
#define HALAPI __declspec(dllexport)
#else
#define HALAPI __declspec(dllimport)
#endif
#else
#define HALAPI __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define HAL_EXTERN_C extern "C"
#else
#define HAL_EXTERN_C
#endif

/* Exported C function. */
#define HALEXPORT HAL_EXTERN_C HALAPI

/* Defines `name` as one more exported name of the C export `existing`, of
 * the same type. On Windows the module-definition file makes such a name
 * (NEW=EXISTING in hal/exports/), so nothing is defined there. */
#if defined(_WIN32)
#define HALEXPORT_ALIAS(type, name, params, existing)
#else
#define HALEXPORT_ALIAS(type, name, params, existing)                                              \
  HALEXPORT type name params __attribute__((alias(#existing)));
#endif

typedef enum _HAL_DEVICE_TYPE {
  HAL_DEVICE_CPU = 0,
  HAL_DEVICE_WIFI = 1,
  HAL_DEVICE_MAINBOARD = 4,
  HAL_DEVICE_AUDIO = 5,
  HAL_DEVICE_GPU = 6,
  HAL_DEVICE_DISK = 7,
  HAL_DEVICE_BATTERY = 8,
  HAL_DEVICE_MEMORY = 13,
  HAL_DEVICE_NETADAPTER = 15,
  HAL_DEVICE_SGX = 17,
  HAL_DEVICE_DISPLAY = 19,
  HAL_DEVICE_DEVICEDRIVER = 20
} HAL_DEVICE_TYPE;

#define HAL_DEVICE_TYPE_MAX 20

/* The context block that HalInit hands out for a type with several
 * instances. Allocated with malloc; the caller releases it with free. */
typedef struct _HAL_DEVICE_LIST {
  ULONG Size;  /* total size in bytes, header included */
  ULONG Count; /* number of entries */
  /* Count fixed-size entries follow (the WiFi form has a 16-byte header). */
} HAL_DEVICE_LIST, *PHAL_DEVICE_LIST;

/* HAL entry points.
 *
 * Every entry point and per-family export returns 1 (or another non-zero
 * value) for success and 0 for failure, and never lets an exception out; a
 * failure leaves the caller's buffers, returned length and context as they
 * were.
 *
 * Null pointers: a query or set whose buffer is null writes nothing and
 * returns 0, whatever its length, on every type and class. So does one whose
 * returned-length pointer is null where the class would write the returned
 * length; the classes that leave the returned length unwritten (every set
 * of the WiFi type, processor classes 2 and 4) accept a null pointer there.
 * HalInit for a type that hands out a list returns 0 without doing anything
 * when the context pointer is null. */
HALEXPORT INT HalInit(ULONG DeviceType, PVOID *Context);
HALEXPORT INT HalOpenDevice(INT DeviceType, PVOID Entry);
HALEXPORT INT HalCloseDevice(INT DeviceType, PVOID Context);
HALEXPORT INT HalRead(ULONG DeviceType, PVOID Entry, PLARGE_INTEGER Position, PVOID Buffer,
                      ULONG Length, PULONG Transferred);
HALEXPORT INT HalWrite(ULONG DeviceType, PVOID Entry, PLARGE_INTEGER Position, PVOID Buffer,
                       ULONG Length, PULONG Transferred);
HALEXPORT INT HalQueryInformation(ULONG DeviceType, PVOID Context, ULONG InformationClass,
                                  PVOID Buffer, ULONG Length, PULONG Returned);
HALEXPORT INT HalSetInformation(INT DeviceType, PVOID Context, ULONG InformationClass, PVOID Buffer,
                                ULONG Length, PULONG Returned);
HALEXPORT INT HalControl(ULONG DeviceType, PVOID Context, ULONG Operation, PVOID Input,
                         ULONG InputLength, PVOID Output, ULONG OutputLength, PULONG Returned);
HALEXPORT INT HalSetCallback(INT DeviceType, ULONG Selector, PVOID Callback);

/* Module headers: each declares its family's exports, information classes
 * and records. */
#include <hal/hal_families.h>

/* C++-only exported classes. */
#ifdef __cplusplus
#include <hal/wmi.h>
#endif

#endif
