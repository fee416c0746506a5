// Device properties read with Wine's own SetupAPI, for the Windows tests that
// compare the library's device walks with a direct one.
#pragma once

#include <windows.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <string>

namespace wintest {

constexpr DEVPROPGUID kDeviceKeys = {
    0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
constexpr DEVPROPKEY kDeviceDesc = {kDeviceKeys, 2};
constexpr DEVPROPKEY kHardwareIds = {kDeviceKeys, 3};
constexpr DEVPROPKEY kClassName = {kDeviceKeys, 9};
constexpr DEVPROPKEY kManufacturer = {kDeviceKeys, 13};
constexpr DEVPROPGUID kDriverKeys = {
    0xa8b865dd, 0x2e3d, 0x4094, {0xad, 0x97, 0xe5, 0x93, 0xa7, 0x0c, 0x75, 0xd6}};
constexpr DEVPROPKEY kDriverVersion = {kDriverKeys, 3};
constexpr DEVPROPGUID kStatusKeys = {
    0x4340a6c5, 0x93fa, 0x4706, {0x97, 0x2c, 0x7b, 0x64, 0x80, 0x08, 0xa5, 0xa7}};
constexpr DEVPROPKEY kProblemCode = {kStatusKeys, 3};

// The problem code of a device as Wine's SetupAPI gives it; 0 when unreadable.
inline DWORD ProblemCode(HDEVINFO set, SP_DEVINFO_DATA &data) {
  DWORD code = 0;
  DEVPROPTYPE type = 0;
  if (!SetupDiGetDevicePropertyW(set, &data, &kProblemCode, &type, reinterpret_cast<PBYTE>(&code),
                                 sizeof(code), nullptr, 0) ||
      type != DEVPROP_TYPE_UINT32)
    return 0;
  return code;
}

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

// Runs `each(set, data)` on every device of the set Wine makes for `cls`
// (null: every class) and `flags`; false when Wine made no set.
template <typename Each> bool ForEachDevice(const GUID *cls, DWORD flags, Each &&each) {
  HDEVINFO set = SetupDiGetClassDevsW(cls, nullptr, nullptr, flags);
  if (set == INVALID_HANDLE_VALUE) return false;
  SP_DEVINFO_DATA data = {};
  data.cbSize = sizeof(data);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i)
    each(set, data);
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

} // namespace wintest
