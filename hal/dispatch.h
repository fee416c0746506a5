// The module functions that the HAL entry points reach and that are not
// exported under names of their own.
#pragma once

#include <hal/hal.h>

// WiFi radio (wifi.cpp). The context is the WIFI_DEVICE_LIST from WifiInit.
INT WifiInit(PVOID *Context);
INT WifiQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length,
                         PULONG Returned);
INT WifiSetInformation(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length);
INT WifiClose(PVOID Context);

// Physical disks (disk.cpp). The context is the disk list from DiskInit; the
// other functions take one entry of it (DISK_DEVICE_ENTRY), never null.
INT DiskInit(PVOID *Context);
INT DiskQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length,
                         PULONG Returned);
INT DiskOpen(PVOID Entry);
INT DiskRead(PVOID Entry, PLARGE_INTEGER Position, PVOID Buffer, ULONG Length, PULONG Transferred);
INT DiskWrite(PVOID Entry, PLARGE_INTEGER Position, PVOID Buffer, ULONG Length, PULONG Transferred);
INT DiskClose(PVOID Entry);

// Audio endpoints (audio.cpp), also called by the on-screen-display functions.
// The context is the audio list from AudioInit, or one entry of it; the
// endpoint interfaces and callbacks are process-wide.
INT AudioInit(PVOID *Context);
INT AudioQueryInformation(PVOID Entry, ULONG InformationClass, PVOID Buffer, ULONG Length,
                          PULONG Returned);
INT AudioSetInformation(PVOID Entry, ULONG InformationClass, PVOID Buffer, ULONG Length);
INT AudioSetCallback(ULONG Selector, PVOID Callback);
INT AudioClose(PVOID Context);
