/* Graphics device records of the stand-in platform: the DEVMODE records that
 * the display settings calls fill, in the byte layouts Windows gives them.
 * Usable from C99 and C++. */
#pragma once

#include <winnt.h>

#define CCHDEVICENAME 32
#define CCHFORMNAME 32
#define DM_SPECVERSION 0x0401

/* dmFields bits of a display mode. */
#define DM_POSITION 0x00000020L
#define DM_DISPLAYORIENTATION 0x00000080L
#define DM_BITSPERPEL 0x00040000L
#define DM_PELSWIDTH 0x00080000L
#define DM_PELSHEIGHT 0x00100000L
#define DM_DISPLAYFLAGS 0x00200000L
#define DM_DISPLAYFREQUENCY 0x00400000L

/* dmDisplayOrientation. */
#define DMDO_DEFAULT 0
#define DMDO_90 1
#define DMDO_180 2
#define DMDO_270 3

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;

/* The printer and the display share the first union: a display mode uses its
 * second arm. */
#define WINSIM_DEVMODE_BODY(CharType)                                                              \
  CharType dmDeviceName[CCHDEVICENAME];                                                            \
  WORD dmSpecVersion;                                                                              \
  WORD dmDriverVersion;                                                                            \
  WORD dmSize;                                                                                     \
  WORD dmDriverExtra;                                                                              \
  DWORD dmFields;                                                                                  \
  WINSIM_NAMELESS union {                                                                          \
    WINSIM_NAMELESS struct {                                                                       \
      short dmOrientation;                                                                         \
      short dmPaperSize;                                                                           \
      short dmPaperLength;                                                                         \
      short dmPaperWidth;                                                                          \
      short dmScale;                                                                               \
      short dmCopies;                                                                              \
      short dmDefaultSource;                                                                       \
      short dmPrintQuality;                                                                        \
    };                                                                                             \
    WINSIM_NAMELESS struct {                                                                       \
      POINTL dmPosition;                                                                           \
      DWORD dmDisplayOrientation;                                                                  \
      DWORD dmDisplayFixedOutput;                                                                  \
    };                                                                                             \
  };                                                                                               \
  short dmColor;                                                                                   \
  short dmDuplex;                                                                                  \
  short dmYResolution;                                                                             \
  short dmTTOption;                                                                                \
  short dmCollate;                                                                                 \
  CharType dmFormName[CCHFORMNAME];                                                                \
  WORD dmLogPixels;                                                                                \
  DWORD dmBitsPerPel;                                                                              \
  DWORD dmPelsWidth;                                                                               \
  DWORD dmPelsHeight;                                                                              \
  WINSIM_NAMELESS union {                                                                          \
    DWORD dmDisplayFlags;                                                                          \
    DWORD dmNup;                                                                                   \
  };                                                                                               \
  DWORD dmDisplayFrequency;                                                                        \
  DWORD dmICMMethod;                                                                               \
  DWORD dmICMIntent;                                                                               \
  DWORD dmMediaType;                                                                               \
  DWORD dmDitherType;                                                                              \
  DWORD dmReserved1;                                                                               \
  DWORD dmReserved2;                                                                               \
  DWORD dmPanningWidth;                                                                            \
  DWORD dmPanningHeight;

typedef struct _devicemodeA {
  WINSIM_DEVMODE_BODY(BYTE)
} DEVMODEA, *PDEVMODEA, *LPDEVMODEA;

typedef struct _devicemodeW {
  WINSIM_DEVMODE_BODY(WCHAR)
} DEVMODEW, *PDEVMODEW, *LPDEVMODEW;

#undef WINSIM_DEVMODE_BODY

#ifdef UNICODE
typedef DEVMODEW DEVMODE;
#else
typedef DEVMODEA DEVMODE;
#endif

#ifdef __cplusplus
static_assert(sizeof(DEVMODEA) == 156 && sizeof(DEVMODEW) == 220, "DEVMODE sizes as on Windows");
static_assert(offsetof(DEVMODEA, dmBitsPerPel) == 104 && offsetof(DEVMODEW, dmBitsPerPel) == 168,
              "DEVMODE display fields as on Windows");
static_assert(offsetof(DEVMODEA, dmDisplayFrequency) == 120 &&
                  offsetof(DEVMODEW, dmDisplayFrequency) == 184,
              "DEVMODE display fields as on Windows");
#endif
