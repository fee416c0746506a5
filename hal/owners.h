// Owners of the platform resources that a module obtains within one call:
// each is released once, when its owner goes, whatever path the call takes.
#pragma once

#include <windows.h>
#include <setupapi.h>

#include <cstdlib>
#include <cwchar>
#include <memory>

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
  // Hands the resource over to the caller, who keeps it past this owner
  // (for traits that name their empty value, kNone).
  Type release() {
    Type value = value_;
    value_ = Traits::kNone;
    return value;
  }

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

struct ModuleTraits {
  using Type = HMODULE;
  static constexpr Type kNone = nullptr;
  static bool Valid(HMODULE module) { return module != nullptr; }
  static void Release(HMODULE module) { FreeLibrary(module); }
};

struct FreeHeapBlock {
  void operator()(void *block) const { std::free(block); }
};

// A handle from CreateFileW.
using UniqueFileHandle = UniqueResource<FileHandleTraits>;
// A device information set from SetupDiGetClassDevsW.
using UniqueDeviceInfoSet = UniqueResource<DeviceInfoSetTraits>;
// A block from LocalAlloc.
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;
// A module from LoadLibraryW.
using UniqueModule = UniqueResource<ModuleTraits>;
// A block of the C heap (malloc, calloc): a caller's list while it is built,
// an array handed out through a memory callback.
template <typename T> using HeapBlock = std::unique_ptr<T, FreeHeapBlock>;

// Loads a module of the system directory by its full path (`file_name`
// starts with a backslash), so that no other directory of the search order
// can supply it; null when the path does not fit or the load fails.
inline HMODULE LoadSystemModule(const WCHAR *file_name) {
  WCHAR path[MAX_PATH] = {};
  UINT units = GetSystemDirectoryW(path, MAX_PATH);
  if (units == 0 || units >= MAX_PATH) return nullptr;
  if (wcscat_s(path, file_name) != 0) return nullptr;
  return LoadLibraryW(path);
}
