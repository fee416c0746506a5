/* The battery class driver's requests and records (batclass.h on Windows):
 * what a program exchanges with a battery opened through its device
 * interface. The stand-in's battery answers them from the "battery" section
 * of the machine profile (platform/src/battery.cpp). */
#pragma once

#include <winnt.h>
#include <winioctl.h>

#define FILE_DEVICE_BATTERY 0x00000029
#define IOCTL_BATTERY_QUERY_TAG                                                                    \
  CTL_CODE(FILE_DEVICE_BATTERY, 0x10, METHOD_BUFFERED, FILE_READ_ACCESS)
#define IOCTL_BATTERY_QUERY_INFORMATION                                                            \
  CTL_CODE(FILE_DEVICE_BATTERY, 0x11, METHOD_BUFFERED, FILE_READ_ACCESS)
#define IOCTL_BATTERY_QUERY_STATUS                                                                 \
  CTL_CODE(FILE_DEVICE_BATTERY, 0x13, METHOD_BUFFERED, FILE_READ_ACCESS)

/* No battery in the slot. */
#define BATTERY_TAG_INVALID 0

/* BATTERY_INFORMATION.Capabilities */
#define BATTERY_SET_CHARGE_SUPPORTED 0x00000001
#define BATTERY_SET_DISCHARGE_SUPPORTED 0x00000002
#define BATTERY_IS_SHORT_TERM 0x20000000
#define BATTERY_CAPACITY_RELATIVE 0x40000000
#define BATTERY_SYSTEM_BATTERY 0x80000000

/* BATTERY_STATUS.PowerState */
#define BATTERY_POWER_ON_LINE 0x00000001
#define BATTERY_DISCHARGING 0x00000002
#define BATTERY_CHARGING 0x00000004
#define BATTERY_CRITICAL 0x00000008

#define BATTERY_UNKNOWN_CAPACITY 0xFFFFFFFF
#define BATTERY_UNKNOWN_VOLTAGE 0xFFFFFFFF
#define BATTERY_UNKNOWN_RATE 0x80000000

typedef enum _BATTERY_QUERY_INFORMATION_LEVEL {
  BatteryInformation = 0,
  BatteryGranularityInformation = 1,
  BatteryTemperature = 2,
  BatteryEstimatedTime = 3,
  BatteryDeviceName = 4,
  BatteryManufactureDate = 5,
  BatteryManufactureName = 6,
  BatteryUniqueID = 7,
  BatterySerialNumber = 8
} BATTERY_QUERY_INFORMATION_LEVEL;

typedef struct _BATTERY_QUERY_INFORMATION {
  ULONG BatteryTag;
  BATTERY_QUERY_INFORMATION_LEVEL InformationLevel;
  LONG AtRate;
} BATTERY_QUERY_INFORMATION, *PBATTERY_QUERY_INFORMATION;

typedef struct _BATTERY_INFORMATION {
  ULONG Capabilities;
  UCHAR Technology; /* 0 primary (not rechargeable), 1 rechargeable */
  UCHAR Reserved[3];
  UCHAR Chemistry[4];        /* "LION", "PbAc", ... not terminated */
  ULONG DesignedCapacity;    /* mWh */
  ULONG FullChargedCapacity; /* mWh */
  ULONG DefaultAlert1;
  ULONG DefaultAlert2;
  ULONG CriticalBias;
  ULONG CycleCount;
} BATTERY_INFORMATION, *PBATTERY_INFORMATION;

typedef struct _BATTERY_WAIT_STATUS {
  ULONG BatteryTag;
  ULONG Timeout;
  ULONG PowerState;
  ULONG LowCapacity;
  ULONG HighCapacity;
} BATTERY_WAIT_STATUS, *PBATTERY_WAIT_STATUS;

typedef struct _BATTERY_STATUS {
  ULONG PowerState;
  ULONG Capacity; /* mWh */
  ULONG Voltage;  /* mV */
  LONG Rate;      /* mW, negative while discharging */
} BATTERY_STATUS, *PBATTERY_STATUS;

#ifdef __cplusplus
static_assert(sizeof(BATTERY_QUERY_INFORMATION) == 12, "BATTERY_QUERY_INFORMATION layout");
static_assert(sizeof(BATTERY_INFORMATION) == 36, "BATTERY_INFORMATION layout");
static_assert(sizeof(BATTERY_WAIT_STATUS) == 20, "BATTERY_WAIT_STATUS layout");
static_assert(sizeof(BATTERY_STATUS) == 16, "BATTERY_STATUS layout");
#endif
