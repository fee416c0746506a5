/* Battery family: exports, information classes and records. */
#ifndef HAL_HAL_BATTERY_H
#define HAL_HAL_BATTERY_H

#include <hal/hal.h>

/* Information classes of BtQueryInformation (and HalQueryInformation with
 * HAL_DEVICE_BATTERY). Strings are ANSI text without a terminator and must be
 * strictly shorter than the buffer; numbers are 4-byte little-endian values
 * with returned length 4. Any 32-bit number may be passed; those above
 * BT_INFORMATION_CLASS_MAX are refused (in C++ the type holds every ULONG). */
typedef enum _BATTERY_QUERY_INFORMATION_EX
#ifdef __cplusplus
    : ULONG
#endif
{ BT_PRESENT = 0,               /* u32 1 or 0; also answered (with 0) when absent */
  BT_MANUFACTURE_NAME = 1,      /* string */
  BT_DEVICE_NAME = 2,           /* string */
  BT_REMAINING_CAPACITY = 3,    /* u32, mWh */
  BT_FULL_CHARGED_CAPACITY = 4, /* u32, mWh */
  BT_DESIGNED_CAPACITY = 5,     /* u32, mWh */
  BT_AC_LINE_STATUS = 6,        /* u32: 0 offline, 1 online, 255 unknown */
  BT_VOLTAGE = 7,               /* u32, mV */
  BT_CAPACITY_LOSS = 8,         /* u32, hundredths of a percent of the designed capacity */
  BT_DISCHARGE_RATE = 9,        /* u32, mW, only while on battery */
  BT_CHARGE_RATE = 10,          /* u32, mW, only while on AC */
  BT_FIRMWARE_READING = 11,     /* 32-bit float from the firmware */
  BT_CHARGE_SETTING = 12        /* two bytes, each 0 to 100; the one class that can be set */
} BATTERY_QUERY_INFORMATION_EX;

#define BT_INFORMATION_CLASS_MAX 12

/* Returns 1; nothing is read or prepared. */
HALEXPORT INT BtInit(void);
/* Returns 1 with the class's value in Buffer and its size in *Returned, else
 * 0 with both untouched; BT_PRESENT returns the presence it writes. */
HALEXPORT INT BtQueryInformation(BATTERY_QUERY_INFORMATION_EX InformationClass, PVOID Buffer,
                                 ULONG Length, PULONG Returned);
/* Only BT_CHARGE_SETTING: two bytes, each at most 100; returns 1 with
 * *Returned set to 2 when the firmware took them. */
HALEXPORT INT BtSetInformation(ULONG InformationClass, PVOID Buffer, ULONG Length, PULONG Returned);

#endif
