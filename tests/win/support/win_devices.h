// What the Windows test programs read with Wine's own SetupAPI, to hold the
// library's device walks against: the device property keys and a device's
// first string of a property.
#pragma once

#include <windows.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <string>

namespace wintest {

// The display device class, {4D36E968-E325-11CE-BFC1-08002BE10318}.
inline constexpr GUID kDisplayClass = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
inline constexpr DEVPROPGUID kDeviceKeys = {
    0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
inline constexpr DEVPROPKEY kDeviceDesc = {kDeviceKeys, 2};
inline constexpr DEVPROPKEY kHardwareIds = {kDeviceKeys, 3};
inline constexpr DEVPROPKEY kClassName = {kDeviceKeys, 9};

// A property's first string as Wine's SetupAPI gives it; empty when the read
// fails.
inline std::basic_string<WCHAR> FirstString(HDEVINFO set, SP_DEVINFO_DATA &data,
                                            const DEVPROPKEY &key) {
  WCHAR buffer[261] = {};
  DEVPROPTYPE type = 0;
  if (!SetupDiGetDevicePropertyW(set, &data, &key, &type, reinterpret_cast<PBYTE>(buffer),
                                 sizeof(buffer) - sizeof(WCHAR), nullptr, 0))
    return {};
  return buffer;
}

} // namespace wintest
