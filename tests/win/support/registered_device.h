// A device registered in Wine's own device tree for a test, with the
// properties it is given; removed again at the end.
#pragma once

#include <windows.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <string>

namespace wintest {

// SetupDiSetDevicePropertyW, looked up in Wine's setupapi.dll: not every
// toolchain's import library has it.
using SetDevicePropertyFn = BOOL(WINAPI *)(HDEVINFO, PSP_DEVINFO_DATA, const DEVPROPKEY *,
                                           DEVPROPTYPE, const BYTE *, DWORD, DWORD);

inline SetDevicePropertyFn SetDeviceProperty() {
  HMODULE setupapi = GetModuleHandleW(L"setupapi.dll");
  if (!setupapi) return nullptr;
  return reinterpret_cast<SetDevicePropertyFn>(
      reinterpret_cast<void (*)()>(GetProcAddress(setupapi, "SetupDiSetDevicePropertyW")));
}

class RegisteredDevice {
public:
  using WString = std::basic_string<WCHAR>;

  RegisteredDevice(const GUID &cls, const WString &instance) {
    set_ = SetupDiCreateDeviceInfoList(&cls, nullptr);
    if (set_ == INVALID_HANDLE_VALUE) return;
    data_.cbSize = sizeof(data_);
    if (!SetupDiCreateDeviceInfoW(set_, instance.c_str(), &cls, nullptr, nullptr, 0, &data_))
      return;
    registered_ = SetupDiRegisterDeviceInfo(set_, &data_, 0, nullptr, nullptr, nullptr);
    set_property_ = SetDeviceProperty();
  }
  ~RegisteredDevice() {
    if (registered_ && !keep_) SetupDiRemoveDevice(set_, &data_);
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
  }
  RegisteredDevice(const RegisteredDevice &) = delete;
  RegisteredDevice &operator=(const RegisteredDevice &) = delete;

  bool registered() const { return registered_ && set_property_; }

  // Leaves the device in the tree when this ends (for a prefix of one run).
  void Keep() { keep_ = true; }

  // A device property, as SetupDiGetDevicePropertyW reads it; a string list
  // given as its strings with one NUL between them.
  bool Set(const DEVPROPKEY &key, DEVPROPTYPE type, const WString &value) {
    WString stored = value + WString(type == DEVPROP_TYPE_STRING_LIST ? 2 : 1, 0);
    return Set(key, type, stored.data(), DWORD(stored.size() * sizeof(WCHAR)));
  }
  bool Set(const DEVPROPKEY &key, DWORD value) {
    return Set(key, DEVPROP_TYPE_UINT32, &value, sizeof(value));
  }
  // A registry property (SPDRP_*), which Wine keeps apart from the above.
  bool SetRegistry(DWORD property, const WString &value, bool list = false) {
    WString stored = value + WString(list ? 2 : 1, 0);
    return SetupDiSetDeviceRegistryPropertyW(set_, &data_, property,
                                             reinterpret_cast<const BYTE *>(stored.data()),
                                             DWORD(stored.size() * sizeof(WCHAR)));
  }

private:
  bool Set(const DEVPROPKEY &key, DEVPROPTYPE type, const void *bytes, DWORD size) {
    return registered() &&
           set_property_(set_, &data_, &key, type, static_cast<const BYTE *>(bytes), size, 0);
  }

  HDEVINFO set_ = INVALID_HANDLE_VALUE;
  SP_DEVINFO_DATA data_ = {};
  SetDevicePropertyFn set_property_ = nullptr;
  bool registered_ = false;
  bool keep_ = false;
};

} // namespace wintest
