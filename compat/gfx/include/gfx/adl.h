// The AMD display library (atiadlxx.dll) as this library calls it: the
// records it hands out, the signatures of the entry points that are looked up
// by name, and the values used. The library is loaded at run time; nothing
// here is linked. Record layouts are the library's own (fixed sizes: 1572
// bytes per adapter record, 552 bytes per display record).
#pragma once

#include <windows.h>

#include <cstddef>

namespace adl {

constexpr int kOk = 0;        // every entry point answers 0 for success
constexpr int kError = -1;    // a general failure
constexpr int kMaxPath = 256; // text fields of the records, with terminator

// Colour types of the colour getters and setters.
constexpr int kColorBrightness = 1;
constexpr int kColorTemperature = 16;
// Colour-temperature source: the user's own value.
constexpr int kTemperatureSourceUser = 64;
// Display info value bits.
constexpr int kDisplayConnected = 0x1;
constexpr int kDisplayMapped = 0x2;
// ADL2_Main_ControlX2_Create: enumerate connected adapters only, and let the
// library serialise its calls.
constexpr int kConnectedAdaptersOnly = 1;
constexpr int kThreadingLocked = 1;

struct AdapterInfo {
  int iSize;
  int iAdapterIndex;
  char strUDID[kMaxPath];
  int iBusNumber;
  int iDeviceNumber;
  int iFunctionNumber;
  int iVendorID;
  char strAdapterName[kMaxPath];
  char strDisplayName[kMaxPath];
  int iPresent;
  int iExist;
  char strDriverPath[kMaxPath];
  char strDriverPathExt[kMaxPath];
  char strPNPString[kMaxPath];
  int iOSDisplayIndex;
};
static_assert(sizeof(AdapterInfo) == 1572, "adapter record size");

struct DisplayID {
  int iDisplayLogicalIndex;
  int iDisplayPhysicalIndex;
  int iDisplayLogicalAdapterIndex;
  int iDisplayPhysicalAdapterIndex;
};

struct DisplayInfo {
  DisplayID displayID;
  int iDisplayControllerIndex;
  char strDisplayName[kMaxPath];
  char strDisplayManufacturerName[kMaxPath];
  int iDisplayType;
  int iDisplayOutputType;
  int iDisplayConnector;
  int iDisplayInfoMask;
  int iDisplayInfoValue;
};
static_assert(sizeof(DisplayInfo) == 552, "display record size");
static_assert(offsetof(DisplayInfo, iDisplayInfoValue) == 548, "display info value offset");

struct Mode; // display modes: never looked into

// An open context of the ADL2_ entry points.
using Context = void *;
// Allocates what the library hands out; the caller releases it.
using MallocCallback = void *(WINAPI *)(int size);

// The entry points, by name.
using Main_Control_Create = int (*)(MallocCallback, int enumerate_connected, Context *);
using Main_Control_Destroy = int (*)(Context);
using Main_ControlX2_Create = int (*)(MallocCallback, int enumerate_connected, Context *,
                                      int threading);
using Display_Modes_Get = int (*)(Context, int adapter, int display, int *count, Mode **modes);
using Adapter_Active_Get = int (*)(Context, int adapter, int *active);
using Display_ColorCaps_Get2 = int (*)(Context, int adapter, int display, int *caps, int *valid);
using Adapter_NumberOfAdapters_Get = int (*)(int *count);
using Adapter_AdapterInfo_Get = int (*)(AdapterInfo *records, int size);
using Display_DisplayInfo_Get = int (*)(int adapter, int *count, DisplayInfo **records,
                                        int force_detect);
using Display_ColorCaps_Get = int (*)(int adapter, int display, int *caps, int *valid);
using Display_Color_Get = int (*)(int adapter, int display, int color_type, int *current,
                                  int *default_value, int *minimum, int *maximum, int *step);
using Display_DisplayInfo_Get2 = int (*)(Context, int adapter, int *count, DisplayInfo **records,
                                         int force_detect);
using Display_Color_Get2 = int (*)(Context, int adapter, int display, int color_type, int *current,
                                   int *default_value, int *minimum, int *maximum, int *step);
using Adapter_AdapterInfoX2_Get = int (*)(Context, AdapterInfo **records);
using Adapter_NumberOfAdapters_Get2 = int (*)(Context, int *count);
using Display_Sharpness_Info_Get = int (*)(int adapter, int display, int *current,
                                           int *default_value, int *minimum, int *maximum,
                                           int *step);
using Display_Sharpness_Get = int (*)(int adapter, int display, int *current);
using Display_Sharpness_Set = int (*)(int adapter, int display, int value);
using Display_Sharpness_Caps = int (*)(int adapter, int display, int *supported);
using Display_ColorTemperatureSource_Set2 = int (*)(Context, int adapter, int display, int source);
using Display_Color_Set2 = int (*)(Context, int adapter, int display, int color_type, int value);

} // namespace adl
