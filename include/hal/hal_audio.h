/* Audio family: the audio devices of the machine (the present media devices
 * whose first hardware ID contains "VEN_10EC"), the speaker volume and the
 * speaker and microphone mute state. The audio type has no exports of its
 * own; it is reached through HalInit, HalQueryInformation,
 * HalSetInformation, HalSetCallback and HalCloseDevice, and the caller's
 * thread must have COM initialised.
 *
 * HalInit lists the devices (the list is zero-filled, malloc'd; the caller
 * frees it) and takes the volume interfaces of the default speaker and
 * microphone endpoints, which the library holds until HalCloseDevice; a
 * second HalInit gives back the ones the first took. A missing endpoint does
 * not fail HalInit; the classes that need it fail. The list is read afresh
 * by every call: a device is addressed by its position, through a pointer to
 * its entry.
 *
 * HalSetCallback hands the library one reference to an
 * IAudioEndpointVolumeCallback, registered on the microphone (selector 0) or
 * speaker (selector 1) endpoint; the platform calls it on a thread of its own
 * for every volume or mute change. A second callback for the same endpoint
 * replaces the first, which is unregistered and released. Without the
 * endpoint the callback is kept (and released by HalCloseDevice) and the call
 * returns 0. HalCloseDevice unregisters and releases the callbacks and the
 * endpoint interfaces; the on-screen-display functions end with it too, so a
 * callback must be registered again after them. */
#ifndef HAL_HAL_AUDIO_H
#define HAL_HAL_AUDIO_H

#include <hal/hal.h>

/* Information classes of HAL_DEVICE_AUDIO. Text is UTF-16 without a
 * terminator (returned length twice the character count; a buffer of at
 * least that length is needed). Numbers are 4 bytes, and every numeric class
 * needs a buffer of at least 4 bytes. Classes 0 and 6 leave the returned
 * length as it was; the others set it. Classes 1, 2, 6 and 7 take an entry
 * of the list; 0, 3, 4 and 5 accept a null entry. */
typedef enum _AUDIO_INFORMATION_CLASS {
  AUDIO_DEVICE_COUNT = 0,  /* u32 number of devices; fails when there is none */
  AUDIO_DEVICE_DESC = 1,   /* device description */
  AUDIO_MANUFACTURER = 2,  /* manufacturer */
  AUDIO_MASTER_VOLUME = 3, /* i32 speaker volume 0 to 100; set: AUDIO_VOLUME_SET */
  AUDIO_SPEAKER_MUTE = 4,  /* u32 speaker mute state 0 or 1; set: u32 */
  AUDIO_MIC_MUTE = 5,      /* u32 microphone mute state 0 or 1; set: u32 */
  AUDIO_PROBLEM_CODE = 6,  /* u32 device problem code, 0 when unreadable */
  AUDIO_DRIVER_VERSION = 7 /* driver version */
} AUDIO_INFORMATION_CLASS;

/* HalSetCallback selectors. */
#define AUDIO_CALLBACK_CAPTURE 0 /* the microphone endpoint */
#define AUDIO_CALLBACK_RENDER 1  /* the speaker endpoint */

/* The set buffer of AUDIO_MASTER_VOLUME, 8 bytes. The new volume is clamped
 * to 0..100. */
typedef struct _AUDIO_VOLUME_SET {
  INT Value;     /* the new volume, or the change to the current one */
  BYTE Relative; /* 1: Value is added to the current volume */
  BYTE Reserved[3];
} AUDIO_VOLUME_SET, *PAUDIO_VOLUME_SET;

/* One entry of the audio list, 16 bytes; only uIndex is written. */
typedef struct _AUDIO_DEVICE_ENTRY {
  ULONG Reserved1[2];
  ULONG uIndex; /* position in the device list */
  ULONG Reserved2;
} AUDIO_DEVICE_ENTRY, *PAUDIO_DEVICE_ENTRY;

/* The list HalInit hands out: size 8 + 16 x count, count, the entries. */
typedef struct _AUDIO_DEVICE_LIST {
  ULONG Size;
  ULONG Count;
  AUDIO_DEVICE_ENTRY Entries[1];
} AUDIO_DEVICE_LIST, *PAUDIO_DEVICE_LIST;

#endif
