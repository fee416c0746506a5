/* On-screen-display functions: what the application calls when a function
 * key for the brightness, the speaker, the volume or the microphone is
 * pressed, and to make
 * the keyboard's microphone light show the microphone's mute state. Each
 * does its whole job in one call: it initialises the audio type (the
 * caller's thread must have COM initialised), reads and changes the state,
 * hands the new state back and releases the audio type again, on every exit.
 * That release also drops the callbacks registered with HalSetCallback.
 *
 * Every function returns 1 for success and 0 for failure; a failure writes
 * no output, and a null output pointer is a failure before anything is done. */
#ifndef HAL_HAL_OSD_H
#define HAL_HAL_OSD_H

#include <hal/hal.h>

/* Key codes. */
#define OSD_KEY_BRIGHTNESS_UP 0x282 /* Set_Screen: one step up; any other code: one step down */
#define OSD_KEY_SPEAKER_MUTE 0x284  /* toggle the speaker mute state */
#define OSD_KEY_VOLUME_DOWN 0x285   /* speaker volume -2, unmuting first */
#define OSD_KEY_VOLUME_UP 0x286     /* speaker volume +2, unmuting first */
#define OSD_KEY_MIC_MUTE 0x287      /* toggle the microphone mute state (Set_AudioFunc) */

/* Steps the display brightness one of ten levels of its range up
 * (OSD_KEY_BRIGHTNESS_UP) or down (any other key) and stores the new level, 0
 * to 10, counted from the range's minimum. A range narrower than ten units
 * is refused. Needs no COM of the caller's. */
HALEXPORT INT Set_Screen(INT *Level, INT Key);
/* Toggles the microphone mute state, stores the new one (1 muted) and sets
 * the microphone light to match (whose result does not count). */
HALEXPORT INT Set_Mic(PULONG MicMute);
/* Runs a speaker key: stores 1 in SpeakerOn when the speaker is not muted
 * afterwards, and the volume (0 to 100). Any other key reports the state. */
HALEXPORT INT Set_Volume(PULONG SpeakerOn, PULONG Volume, INT Key);
/* Runs a speaker or microphone key (644 to 647). The microphone key stores
 * the new microphone mute state in MicMute only and leaves the light alone;
 * the speaker keys store SpeakerOn and Volume only, as Set_Volume does. Any
 * other key changes and stores nothing and returns 1. */
HALEXPORT INT Set_AudioFunc(PULONG MicMute, PULONG SpeakerOn, PULONG Volume, INT Key);
/* Stores the microphone mute state (1 muted). */
HALEXPORT INT MicInit(PULONG MicMute);
/* Sets the microphone light (non-zero: muted, lit) through the firmware; 1
 * when the firmware confirmed. Initialises COM on the thread itself. */
HALEXPORT INT Set_MicLightStatus(INT MicrophoneMute);
/* Sets the microphone light to the microphone's mute state. */
HALEXPORT INT UpdateMicLightStatus(void);

#endif
