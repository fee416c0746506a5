// The Windows device tree through SetupAPI: lists of the devices of one setup
// class, single properties of one device found by its first hardware ID or
// its description, devices without a class, removal and first-install time.
//
// The class holds no data. Every method makes its own device information set
// of the present devices, walks it and destroys it before it returns; a
// failure is an empty result, 0 or the sentinel the method names. Strings are
// compared whole and case-sensitively. Methods never log and never throw
// (beyond std::bad_alloc from the results themselves).
#pragma once

#include <hal/hal.h>

#include <string>
#include <vector>

// The property the lookup methods return.
typedef enum _enmDEVICE_PROPERTY {
  DEVICE_PROPERTY_DEVICE_DESC = 0,
  DEVICE_PROPERTY_MANUFACTURER = 1,
  DEVICE_PROPERTY_DRIVER_VERSION = 2,
  DEVICE_PROPERTY_HARDWARE_ID = 3, /* the first hardware ID */
  DEVICE_PROPERTY_ENUMERATOR_NAME = 4,
  DEVICE_PROPERTY_CATEGORY = 5,
  DEVICE_PROPERTY_FRIENDLY_NAME = 6,
  DEVICE_PROPERTY_NAME = 7,
  DEVICE_PROPERTY_DRIVER_INF_PATH = 8,
  DEVICE_PROPERTY_INSTANCE_ID = 9,
  DEVICE_PROPERTY_PROBLEM_CODE = 10 /* numeric getters only */
} enmDEVICE_PROPERTY;

class HALAPI CDeviceInformention {
public:
  using WString = std::basic_string<WCHAR>;

  CDeviceInformention();
  ~CDeviceInformention();

  // The first hardware ID (respectively the description) of every present
  // device of the class, in enumeration order; a device whose property
  // cannot be read gives an empty string.
  std::vector<WString> GetDeviceHardwareID(GUID classGuid);
  std::vector<WString> GetDeviceDesc(GUID classGuid);

  // A string property of the first present device of the class whose first
  // hardware ID (description) equals the one given; empty when no device
  // matches or the property cannot be read. DEVICE_PROPERTY_HARDWARE_ID
  // (DEVICE_PROPERTY_DEVICE_DESC) answers the text given, without a lookup.
  // Devices whose key property cannot be read are skipped.
  WString GetDeviceStrInfoByHardwareID(WString hardwareId, GUID classGuid,
                                       enmDEVICE_PROPERTY property);
  WString GetDeviceStrInfoByDesc(WString description, GUID classGuid, enmDEVICE_PROPERTY property);
  // DEVICE_PROPERTY_PROBLEM_CODE of the matching device; 0 for any other
  // property, no match or no readable UINT32 problem code.
  ULONG GetDeviceULONGInfoByHardwareID(WString hardwareId, GUID classGuid,
                                       enmDEVICE_PROPERTY property);
  ULONG GetDeviceULONGInfoByDesc(WString description, GUID classGuid, enmDEVICE_PROPERTY property);

  // Removes the matching device: 0 when it was removed, the Windows error
  // when the removal failed, 0xFFFFFFFF when no device matched.
  ULONG UnstallDeviceByHardwareID(WString hardwareId, GUID classGuid);

  // The first hardware IDs of the present devices that have no setup class.
  std::vector<WString> GetUnknownDeviceHardID();

  // Every hardware ID of the first device whose first hardware ID matches;
  // empty without a match.
  std::vector<WString> GetDeviceHardwareIDList(GUID classGuid, WString hardwareId);

  // The matching device's first-install time in milliseconds since
  // 1970-01-01 00:00 UTC; 0 when not found, unreadable or before 1970.
  ULONGLONG GetLastIntallTime(WString hardwareId, GUID classGuid);
};
