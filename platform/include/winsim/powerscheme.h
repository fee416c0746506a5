/* Power schemes of the stand-in platform (powrprof.h on Windows): the active
 * scheme and the AC and DC values of its settings. Only the display
 * brightness setting (GUID_VIDEO_SUBGROUP,
 * GUID_DEVICE_POWER_POLICY_VIDEO_BRIGHTNESS, a percentage) is kept.
 *
 * Every call returns a Win32 error code, ERROR_SUCCESS on success. The root
 * power key must be null (the current user's schemes).
 *
 * PowerGetActiveScheme   The active scheme's GUID in a LocalAlloc block
 *                        that the caller releases with LocalFree;
 *                        ERROR_FILE_NOT_FOUND when the machine has none.
 * PowerRead{AC,DC}ValueIndex  The setting's value in the scheme;
 *                        ERROR_FILE_NOT_FOUND for an unknown scheme or
 *                        setting, ERROR_INVALID_PARAMETER for a null pointer.
 * PowerWrite{AC,DC}ValueIndex  Stores the value (0 to 100, else
 *                        ERROR_INVALID_PARAMETER); it reaches the panel only
 *                        when the scheme is made active again.
 * PowerSetActiveScheme   Makes the scheme active and applies its brightness
 *                        for the current power source (AC unless the machine
 *                        runs on battery) to the internal panel. */
#pragma once

#include <winnt.h>
#include <winreg.h>

WINSIM_BEGIN_C
DWORD WINAPI PowerGetActiveScheme(HKEY UserRootPowerKey, GUID **ActivePolicyGuid);
DWORD WINAPI PowerSetActiveScheme(HKEY UserRootPowerKey, const GUID *SchemeGuid);
DWORD WINAPI PowerReadACValueIndex(HKEY RootPowerKey, const GUID *SchemeGuid,
                                   const GUID *SubGroupOfPowerSettingsGuid,
                                   const GUID *PowerSettingGuid, LPDWORD AcValueIndex);
DWORD WINAPI PowerReadDCValueIndex(HKEY RootPowerKey, const GUID *SchemeGuid,
                                   const GUID *SubGroupOfPowerSettingsGuid,
                                   const GUID *PowerSettingGuid, LPDWORD DcValueIndex);
DWORD WINAPI PowerWriteACValueIndex(HKEY RootPowerKey, const GUID *SchemeGuid,
                                    const GUID *SubGroupOfPowerSettingsGuid,
                                    const GUID *PowerSettingGuid, DWORD AcValueIndex);
DWORD WINAPI PowerWriteDCValueIndex(HKEY RootPowerKey, const GUID *SchemeGuid,
                                    const GUID *SubGroupOfPowerSettingsGuid,
                                    const GUID *PowerSettingGuid, DWORD DcValueIndex);
WINSIM_END_C
