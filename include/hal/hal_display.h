/* Display family: the internal display's picture settings (brightness,
 * colour temperature, sharpness, gamma ramp), reached through HalInit,
 * HalQueryInformation and HalSetInformation with HAL_DEVICE_DISPLAY. The
 * family has no exports of its own. */
#ifndef HAL_HAL_DISPLAY_H
#define HAL_HAL_DISPLAY_H

#include <hal/hal.h>

/* The display context: what HalQueryInformation and HalSetInformation take
 * for HAL_DEVICE_DISPLAY when the AMD back-end serves the display. */
typedef struct _DISPLAY_INFO_ENTRY {
  INT iAdapterIndex; /* ADL adapter index of the adapter driving the display */
  INT iDisplayIndex; /* ADL logical display index */
} DISPLAY_INFO_ENTRY, *PDISPLAY_INFO_ENTRY;

/* The block HalInit stores for HAL_DEVICE_DISPLAY when it selects the AMD
 * back-end: Size 16, Count 1 and the entry. Pass &Entry to the queries and
 * sets, release the block with free. With the Intel back-end (or none)
 * HalInit stores nothing and the queries and sets take a null context. */
typedef struct _DISPLAY_DEVICE_LIST {
  ULONG Size;
  ULONG Count;
  DISPLAY_INFO_ENTRY Entry;
} DISPLAY_DEVICE_LIST, *PDISPLAY_DEVICE_LIST;

/* A setting's range, as several queries answer it. */
typedef struct _DISPLAY_RANGE {
  INT Current;
  INT Default;
  INT Minimum;
  INT Maximum;
  INT Step;
} DISPLAY_RANGE, *PDISPLAY_RANGE;

/* Information classes of HAL_DEVICE_DISPLAY.
 *
 * DISPLAY_COLOR_CAPS           query (AMD only): u32 mask of the colour types
 *                              the display supports (1 brightness, 16 colour
 *                              temperature).
 * DISPLAY_SHARPNESS            query: u32 value (Intel) or DISPLAY_RANGE
 *                              (AMD); set: u32 (AMD: clamped to the range and
 *                              written back into the buffer).
 * DISPLAY_COLOR_TEMPERATURE    query: nine floats, 36 bytes (Intel) or
 *                              DISPLAY_RANGE in kelvin (AMD); set: two u32,
 *                              the slider 0 to 255 (128 neutral, higher is
 *                              cooler) and the blue-light reduction 0 to 255
 *                              (AMD: the kelvin value sent is written back
 *                              into the first).
 * DISPLAY_BRIGHTNESS           query: DISPLAY_RANGE (Intel: the power
 *                              scheme's percentage, range 0 to 100); set: u32
 *                              within that range (AMD: clamped to the range
 *                              and written back into the buffer).
 * DISPLAY_GAMMA                set: as DISPLAY_COLOR_TEMPERATURE, always as a
 *                              gamma ramp on Intel.
 * DISPLAY_COLOR_TEMPERATURE_INTEL  set: four floats, the red, green and blue
 *                              gains and the blue-light reduction.
 *
 * Sets never write the returned length; queries write it on success. */
typedef enum _DISPLAY_INFORMATION_CLASS {
  DISPLAY_COLOR_CAPS = 0,
  DISPLAY_SHARPNESS = 1,
  DISPLAY_COLOR_TEMPERATURE = 2,
  DISPLAY_BRIGHTNESS = 3,
  DISPLAY_GAMMA = 5,
  DISPLAY_COLOR_TEMPERATURE_INTEL = 6
} DISPLAY_INFORMATION_CLASS;

#define DISPLAY_INFORMATION_CLASS_MAX 6

#ifdef __cplusplus
static_assert(sizeof(DISPLAY_DEVICE_LIST) == 16, "display block size");
static_assert(sizeof(DISPLAY_RANGE) == 20, "DISPLAY_RANGE size");
#endif

#endif
