/* Power status of the stand-in platform (declared by winbase.h on Windows). */
#pragma once

#include <winnt.h>

/* ACLineStatus */
#define AC_LINE_OFFLINE 0x00
#define AC_LINE_ONLINE 0x01
#define AC_LINE_BACKUP_POWER 0x02
#define AC_LINE_UNKNOWN 0xFF

/* BatteryFlag */
#define BATTERY_FLAG_HIGH 0x01
#define BATTERY_FLAG_LOW 0x02
#define BATTERY_FLAG_CRITICAL 0x04
#define BATTERY_FLAG_CHARGING 0x08
#define BATTERY_FLAG_NO_BATTERY 0x80
#define BATTERY_FLAG_UNKNOWN 0xFF

#define BATTERY_PERCENTAGE_UNKNOWN 0xFF
#define BATTERY_LIFE_UNKNOWN 0xFFFFFFFF

typedef struct _SYSTEM_POWER_STATUS {
  BYTE ACLineStatus;
  BYTE BatteryFlag;
  BYTE BatteryLifePercent;
  BYTE SystemStatusFlag; /* 1: battery saver is on */
  DWORD BatteryLifeTime;
  DWORD BatteryFullLifeTime;
} SYSTEM_POWER_STATUS, *LPSYSTEM_POWER_STATUS;

/* CallNtPowerInformation levels (powerbase.h); only SystemBatteryState is
 * answered. */
typedef enum {
  SystemBatteryState = 5,
} POWER_INFORMATION_LEVEL;

/* What CallNtPowerInformation(SystemBatteryState) reports: the system's
 * batteries taken together. */
typedef struct {
  BOOLEAN AcOnLine;
  BOOLEAN BatteryPresent;
  BOOLEAN Charging;
  BOOLEAN Discharging;
  BOOLEAN Spare1[3];
  BYTE Tag;
  DWORD MaxCapacity;       /* mWh */
  DWORD RemainingCapacity; /* mWh */
  DWORD Rate;              /* mW as a signed number: negative while discharging */
  DWORD EstimatedTime;     /* seconds, 0xFFFFFFFF unknown */
  DWORD DefaultAlert1;
  DWORD DefaultAlert2;
} SYSTEM_BATTERY_STATE, *PSYSTEM_BATTERY_STATE;

WINSIM_BEGIN_C
BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus);
WINSIM_END_C

#ifdef __cplusplus
static_assert(sizeof(SYSTEM_POWER_STATUS) == 12, "SYSTEM_POWER_STATUS layout");
static_assert(offsetof(SYSTEM_POWER_STATUS, SystemStatusFlag) == 3, "SystemStatusFlag offset");
static_assert(offsetof(SYSTEM_POWER_STATUS, BatteryLifeTime) == 4, "BatteryLifeTime offset");
static_assert(sizeof(SYSTEM_BATTERY_STATE) == 32, "SYSTEM_BATTERY_STATE layout");
static_assert(offsetof(SYSTEM_BATTERY_STATE, MaxCapacity) == 8, "MaxCapacity offset");
static_assert(offsetof(SYSTEM_BATTERY_STATE, Rate) == 16, "Rate offset");
#endif
