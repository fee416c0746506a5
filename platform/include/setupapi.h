/* SetupAPI of the stand-in platform: device information sets over the
 * simulated machine's device tree, their devices and device interfaces, and
 * device properties.
 *
 * A set is a snapshot of the devices that matched when it was made; it
 * belongs to the caller until SetupDiDestroyDeviceInfoList. Records follow
 * Windows' layouts: SP_DEVINFO_DATA and SP_DEVICE_INTERFACE_DATA are 32
 * bytes on 64-bit builds, and each call checks that the caller set cbSize to
 * the record's size (ERROR_INVALID_USER_BUFFER otherwise). */
#pragma once

#include <winnt.h>
#include <winerror.h>
#include <devpropdef.h>

typedef PVOID HDEVINFO;

/* SetupDiGetClassDevsW flags. */
#define DIGCF_DEFAULT 0x00000001
#define DIGCF_PRESENT 0x00000002
#define DIGCF_ALLCLASSES 0x00000004
#define DIGCF_PROFILE 0x00000008
#define DIGCF_DEVICEINTERFACE 0x00000010

/* SP_DEVICE_INTERFACE_DATA flags. */
#define SPINT_ACTIVE 0x00000001
#define SPINT_DEFAULT 0x00000002
#define SPINT_REMOVED 0x00000004

/* SetupAPI's own error values. */
#define APPLICATION_ERROR_MASK 0x20000000
#define ERROR_SEVERITY_ERROR 0xC0000000
#define ERROR_NO_SUCH_DEVINST (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x20B)
#define ERROR_NO_SUCH_INTERFACE_CLASS (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x21E)
#define ERROR_INVALID_REG_PROPERTY (APPLICATION_ERROR_MASK | ERROR_SEVERITY_ERROR | 0x209)
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784L
#endif

typedef struct _SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_W {
  DWORD cbSize;
  WCHAR DevicePath[ANYSIZE_ARRAY];
} SP_DEVICE_INTERFACE_DETAIL_DATA_W, *PSP_DEVICE_INTERFACE_DETAIL_DATA_W;

WINSIM_BEGIN_C

/* A set of the devices of one setup class (ClassGuid), of every class
 * (DIGCF_ALLCLASSES), or, with DIGCF_DEVICEINTERFACE, of the devices that
 * expose an interface of the interface class ClassGuid (of any class with
 * DIGCF_ALLCLASSES too). DIGCF_PRESENT keeps only present devices. An
 * Enumerator keeps the devices whose instance ID begins with it and a
 * backslash. INVALID_HANDLE_VALUE on failure. */
HDEVINFO WINAPI SetupDiGetClassDevsW(const GUID *ClassGuid, PCWSTR Enumerator, HWND hwndParent,
                                     DWORD Flags);
/* The MemberIndex-th device of the set; ERROR_NO_MORE_ITEMS past the end. */
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex,
                                  PSP_DEVINFO_DATA DeviceInfoData);
/* The MemberIndex-th interface of class InterfaceClassGuid among the set's
 * devices, or among one device's when DeviceInfoData is given. */
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID *InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
/* The interface's device path. With no detail record and size 0 it only
 * stores the size needed and fails with ERROR_INSUFFICIENT_BUFFER, as it does
 * when DeviceInterfaceDetailDataSize is too small. */
BOOL WINAPI SetupDiGetDeviceInterfaceDetailW(
    HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
    PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
    DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);
/* One property of a device: its type, its bytes and their size.
 * ERROR_NOT_FOUND when the device has no such property,
 * ERROR_INSUFFICIENT_BUFFER (type and size stored, buffer untouched) when
 * it does not fit. */
BOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                      const DEVPROPKEY *PropertyKey, DEVPROPTYPE *PropertyType,
                                      PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                      PDWORD RequiredSize, DWORD Flags);
/* Removes the device from the tree. */
BOOL WINAPI SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);

WINSIM_END_C
