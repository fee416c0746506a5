// Device I/O: CreateFileW/A on device paths, DeviceIoControl, SetFilePointer,
// ReadFile, WriteFile and CloseHandle, over the device kinds that platform
// areas register (sim/deviceio.h). This file owns the handles: what each may
// do (its access), what it lets others do (its share mode), its position.
#include <sim/deviceio.h>
#include <sim/faults.h>
#include <sim/ledger.h>
#include <sim/machine.h>

#include <winioctl.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using sim::deviceio::Answer;
using sim::deviceio::DeviceKind;

constexpr DWORD kReadRights = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteRights = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA;

struct OpenFile {
  size_t kind = 0;
  uint64_t device = 0;
  bool may_read = false;
  bool may_write = false;
  DWORD share = 0;
  uint64_t position = 0;
};

struct DeviceIoState {
  std::mutex lock;
  std::vector<DeviceKind> kinds;
  std::map<HANDLE, std::unique_ptr<OpenFile>> files;
};

DeviceIoState &deviceio_state() {
  static DeviceIoState s;
  return s;
}

// The name after the "\\.\" or "\\?\" prefix; empty for any other path.
std::u16string_view DeviceName(std::u16string_view path) {
  if (path.size() < 4 || path[0] != u'\\' || path[1] != u'\\' || path[3] != u'\\') return {};
  if (path[2] != u'.' && path[2] != u'?') return {};
  return path.substr(4);
}

// Whether an open of `file`'s device with these rights and share mode
// coexists with `other`, an open of the same device.
bool Compatible(const OpenFile &file, const OpenFile &other) {
  if (file.may_read && !(other.share & FILE_SHARE_READ)) return false;
  if (file.may_write && !(other.share & FILE_SHARE_WRITE)) return false;
  if (other.may_read && !(file.share & FILE_SHARE_READ)) return false;
  if (other.may_write && !(file.share & FILE_SHARE_WRITE)) return false;
  return true;
}

// Called with the lock held.
OpenFile *Find(HANDLE handle) {
  auto it = deviceio_state().files.find(handle);
  return it == deviceio_state().files.end() ? nullptr : it->second.get();
}

HANDLE Fail(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

BOOL FailBool(DWORD error) {
  SetLastError(error);
  return FALSE;
}

HANDLE Open(std::u16string_view path, DWORD access, DWORD share, DWORD disposition) {
  if (disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
  if (disposition != OPEN_EXISTING && disposition != OPEN_ALWAYS)
    return Fail(ERROR_INVALID_PARAMETER);
  std::u16string_view name = DeviceName(path);
  if (name.empty()) return Fail(ERROR_FILE_NOT_FOUND);
  sim::ensure_loaded();
  std::lock_guard<std::mutex> g(deviceio_state().lock);
  auto file = std::make_unique<OpenFile>();
  bool found = false;
  for (size_t k = 0; k < deviceio_state().kinds.size() && !found; ++k) {
    if (auto device = deviceio_state().kinds[k].find(name)) {
      file->kind = k;
      file->device = *device;
      found = true;
    }
  }
  if (!found) return Fail(ERROR_FILE_NOT_FOUND);
  file->may_read = (access & kReadRights) != 0;
  file->may_write = (access & kWriteRights) != 0;
  file->share = share;
  for (const auto &[handle, other] : deviceio_state().files)
    if (other->kind == file->kind && other->device == file->device && !Compatible(*file, *other))
      return Fail(ERROR_SHARING_VIOLATION);
  HANDLE handle = file.get();
  deviceio_state().files.emplace(handle, std::move(file));
  sim::ledger().acquire(sim::Resource::FileHandle, handle);
  return handle;
}

// ReadFile and WriteFile: checks the call, then moves the bytes at the
// handle's position with the kind's `transfer`.
template <typename Mover>
BOOL Transfer(HANDLE handle, LPDWORD done, LPOVERLAPPED overlapped, bool writing,
              Mover &&transfer) {
  if (!done || overlapped) return FailBool(ERROR_INVALID_PARAMETER);
  *done = 0;
  std::lock_guard<std::mutex> g(deviceio_state().lock);
  OpenFile *file = Find(handle);
  if (!file) return FailBool(ERROR_INVALID_HANDLE);
  if (writing ? !file->may_write : !file->may_read) return FailBool(ERROR_ACCESS_DENIED);
  const DeviceKind &kind = deviceio_state().kinds[file->kind];
  if (writing ? !kind.write : !kind.read) return FailBool(ERROR_INVALID_FUNCTION);
  Answer a = transfer(kind, *file);
  if (a.error) return FailBool(a.error);
  file->position += a.bytes;
  *done = a.bytes;
  return TRUE;
}

} // namespace

namespace sim::deviceio {

void register_device_kind(DeviceKind kind) {
  std::lock_guard<std::mutex> g(deviceio_state().lock);
  deviceio_state().kinds.push_back(std::move(kind));
}

size_t open_handles() {
  std::lock_guard<std::mutex> g(deviceio_state().lock);
  return deviceio_state().files.size();
}

} // namespace sim::deviceio

extern "C" HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD,
                                     HANDLE) {
  if (auto f = sim::fault("CreateFileW")) return INVALID_HANDLE_VALUE;
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  return Open(std::u16string_view(reinterpret_cast<const char16_t *>(lpFileName)), dwDesiredAccess,
              dwShareMode, dwCreationDisposition);
}

// Device paths are ASCII, so the ANSI name widens byte by byte; a byte above
// 0x7F cannot be part of one.
extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD,
                                     HANDLE) {
  if (auto f = sim::fault("CreateFileA")) return INVALID_HANDLE_VALUE;
  if (!lpFileName) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string wide;
  for (const char *p = lpFileName; *p; ++p) {
    if (static_cast<unsigned char>(*p) > 0x7F) return Fail(ERROR_FILE_NOT_FOUND);
    wide.push_back(char16_t(*p));
  }
  return Open(wide, dwDesiredAccess, dwShareMode, dwCreationDisposition);
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped) {
  if (auto f = sim::fault("DeviceIoControl")) return BOOL(f->result);
  if (!lpBytesReturned || lpOverlapped) return FailBool(ERROR_INVALID_PARAMETER);
  if ((!lpInBuffer && nInBufferSize) || (!lpOutBuffer && nOutBufferSize))
    return FailBool(ERROR_INVALID_PARAMETER);
  *lpBytesReturned = 0;
  std::lock_guard<std::mutex> g(deviceio_state().lock);
  OpenFile *file = Find(hDevice);
  if (!file) return FailBool(ERROR_INVALID_HANDLE);
  DWORD needs = DEVICE_IO_CODE_ACCESS(dwIoControlCode);
  if (((needs & FILE_READ_ACCESS) && !file->may_read) ||
      ((needs & FILE_WRITE_ACCESS) && !file->may_write))
    return FailBool(ERROR_ACCESS_DENIED);
  const DeviceKind &kind = deviceio_state().kinds[file->kind];
  Answer a = kind.control(
      file->device, {dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize});
  if (a.error) return FailBool(a.error);
  *lpBytesReturned = a.bytes;
  return TRUE;
}

extern "C" DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove,
                                       PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  if (auto f = sim::fault("SetFilePointer")) return DWORD(f->result);
  std::lock_guard<std::mutex> g(deviceio_state().lock);
  OpenFile *file = Find(hFile);
  if (!file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  int64_t distance = lDistanceToMove;
  if (lpDistanceToMoveHigh)
    distance = int64_t(uint64_t(uint32_t(*lpDistanceToMoveHigh)) << 32 | uint32_t(lDistanceToMove));
  int64_t base = 0;
  if (dwMoveMethod == FILE_CURRENT) {
    base = int64_t(file->position);
  } else if (dwMoveMethod != FILE_BEGIN) {
    // A device has no end that the file pointer could move from.
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (distance < 0 && base < -distance) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return INVALID_SET_FILE_POINTER;
  }
  uint64_t position = uint64_t(base + distance);
  if (!lpDistanceToMoveHigh && position > 0xFFFFFFFEULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  file->position = position;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = LONG(uint32_t(position >> 32));
  return DWORD(position);
}

extern "C" BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                                LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (auto f = sim::fault("ReadFile")) return BOOL(f->result);
  if (!lpBuffer && nNumberOfBytesToRead) return FailBool(ERROR_INVALID_PARAMETER);
  return Transfer(hFile, lpNumberOfBytesRead, lpOverlapped, false,
                  [&](const DeviceKind &kind, const OpenFile &file) {
                    return kind.read(file.device, file.position, lpBuffer, nNumberOfBytesToRead);
                  });
}

extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (auto f = sim::fault("WriteFile")) return BOOL(f->result);
  if (!lpBuffer && nNumberOfBytesToWrite) return FailBool(ERROR_INVALID_PARAMETER);
  return Transfer(hFile, lpNumberOfBytesWritten, lpOverlapped, true,
                  [&](const DeviceKind &kind, const OpenFile &file) {
                    return kind.write(file.device, file.position, lpBuffer, nNumberOfBytesToWrite);
                  });
}

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) {
  if (auto f = sim::fault("CloseHandle")) return BOOL(f->result);
  std::lock_guard<std::mutex> g(deviceio_state().lock);
  auto it = deviceio_state().files.find(hObject);
  if (it == deviceio_state().files.end()) return FailBool(ERROR_INVALID_HANDLE);
  sim::ledger().release(sim::Resource::FileHandle, hObject);
  deviceio_state().files.erase(it);
  return TRUE;
}
