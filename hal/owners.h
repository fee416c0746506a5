// Owners of the platform resources that a module obtains within one call:
// each is released once, when its owner goes, whatever path the call takes.
#pragma once

#include <windows.h>
#include <setupapi.h>

template <typename Traits> class UniqueResource {
public:
  using Type = typename Traits::Type;

  explicit UniqueResource(Type value) : value_(value) {}
  UniqueResource(const UniqueResource &) = delete;
  UniqueResource &operator=(const UniqueResource &) = delete;
  ~UniqueResource() {
    if (valid()) Traits::Release(value_);
  }
  bool valid() const { return Traits::Valid(value_); }
  Type get() const { return value_; }

private:
  Type value_;
};

struct FileHandleTraits {
  using Type = HANDLE;
  static bool Valid(HANDLE handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static void Release(HANDLE handle) { CloseHandle(handle); }
};

struct DeviceInfoSetTraits {
  using Type = HDEVINFO;
  static bool Valid(HDEVINFO set) { return set != INVALID_HANDLE_VALUE && set != nullptr; }
  static void Release(HDEVINFO set) { SetupDiDestroyDeviceInfoList(set); }
};

struct LocalMemoryTraits {
  using Type = HLOCAL;
  static bool Valid(HLOCAL block) { return block != nullptr; }
  static void Release(HLOCAL block) { LocalFree(block); }
};

// A handle from CreateFileW.
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
// A device information set from SetupDiGetClassDevsW.
using UniqueDeviceInfoSet = UniqueResource<DeviceInfoSetTraits>;
// A block from LocalAlloc.
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;
