/* User-interface services of the stand-in platform: the screen's system
 * metrics and the display devices with their modes, answered from the
 * "graphics" section of the simulated machine. Usable from C99 and C++. */
#pragma once

#include <winnt.h>
#include <wingdi.h>

/* GetSystemMetrics indexes answered by this machine; every other index is 0. */
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
#define SM_SAMEDISPLAYFORMAT 81

/* DISPLAY_DEVICE StateFlags: of a display adapter's output ... */
#define DISPLAY_DEVICE_ATTACHED_TO_DESKTOP 0x00000001
#define DISPLAY_DEVICE_MULTI_DRIVER 0x00000002
#define DISPLAY_DEVICE_PRIMARY_DEVICE 0x00000004
#define DISPLAY_DEVICE_MIRRORING_DRIVER 0x00000008
#define DISPLAY_DEVICE_VGA_COMPATIBLE 0x00000010
#define DISPLAY_DEVICE_REMOVABLE 0x00000020
/* ... and of a monitor. */
#define DISPLAY_DEVICE_ACTIVE 0x00000001
#define DISPLAY_DEVICE_ATTACHED 0x00000002

/* EnumDisplayDevices flag: DeviceID holds the monitor's interface path. */
#define EDD_GET_DEVICE_INTERFACE_NAME 0x00000001

/* EnumDisplaySettings mode numbers besides 0, 1, 2, ... */
#define ENUM_CURRENT_SETTINGS ((DWORD)-1)
#define ENUM_REGISTRY_SETTINGS ((DWORD)-2)

typedef struct _DISPLAY_DEVICEA {
  DWORD cb;
  CHAR DeviceName[32];
  CHAR DeviceString[128];
  DWORD StateFlags;
  CHAR DeviceID[128];
  CHAR DeviceKey[128];
} DISPLAY_DEVICEA, *PDISPLAY_DEVICEA, *LPDISPLAY_DEVICEA;

typedef struct _DISPLAY_DEVICEW {
  DWORD cb;
  WCHAR DeviceName[32];
  WCHAR DeviceString[128];
  DWORD StateFlags;
  WCHAR DeviceID[128];
  WCHAR DeviceKey[128];
} DISPLAY_DEVICEW, *PDISPLAY_DEVICEW, *LPDISPLAY_DEVICEW;

#ifdef __cplusplus
static_assert(sizeof(DISPLAY_DEVICEA) == 424 && sizeof(DISPLAY_DEVICEW) == 840,
              "DISPLAY_DEVICE sizes as on Windows");
#endif

WINSIM_BEGIN_C
/* 0 for an index this machine does not answer. */
int WINAPI GetSystemMetrics(int nIndex);
/* lpDevice null: the display adapter outputs of the desktop, by iDevNum;
 * otherwise the monitors on the output of that name. cb must be set; it may
 * be the size of an older record that ends before DeviceID, and no field
 * that does not fit within cb is written. */
BOOL WINAPI EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEA lpDisplayDevice,
                                DWORD dwFlags);
BOOL WINAPI EnumDisplayDevicesW(LPCWSTR lpDevice, DWORD iDevNum, PDISPLAY_DEVICEW lpDisplayDevice,
                                DWORD dwFlags);
/* lpszDeviceName null: the primary output. dmSize must be at least the size
 * up to dmDisplayFrequency; only fields within dmSize (and never past the
 * record) are written, and no private driver data: dmDriverExtra becomes 0. */
BOOL WINAPI EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum, DEVMODEA *lpDevMode);
BOOL WINAPI EnumDisplaySettingsW(LPCWSTR lpszDeviceName, DWORD iModeNum, DEVMODEW *lpDevMode);
WINSIM_END_C

#ifdef UNICODE
typedef DISPLAY_DEVICEW DISPLAY_DEVICE;
#define EnumDisplayDevices EnumDisplayDevicesW
#define EnumDisplaySettings EnumDisplaySettingsW
#else
typedef DISPLAY_DEVICEA DISPLAY_DEVICE;
#define EnumDisplayDevices EnumDisplayDevicesA
#define EnumDisplaySettings EnumDisplaySettingsA
#endif
