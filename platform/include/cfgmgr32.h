/* Configuration manager values of the stand-in platform: the problem codes
 * that a device's DEVPKEY_Device_ProblemCode and Win32_PnPEntity's
 * ConfigManagerErrorCode carry. */
#pragma once

#include <winnt.h>

#define CM_PROB_NOT_CONFIGURED 0x00000001
#define CM_PROB_FAILED_START 0x0000000A
#define CM_PROB_DISABLED 0x00000016
#define CM_PROB_FAILED_INSTALL 0x0000001C
#define CM_PROB_FAILED_ADD 0x0000001F
#define CM_PROB_PHANTOM 0x0000002D
#define CM_PROB_FAILED_POST_START 0x0000002B
#define CM_PROB_DRIVER_FAILED_LOAD 0x00000027
