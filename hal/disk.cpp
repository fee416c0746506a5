// Disk module: the physical disks, their list for HalInit, the HalOpenDevice,
// HalRead, HalWrite and HalCloseDevice bodies, and the eleven query classes:
// Win32_DiskDrive strings, the size from the drive geometry, the free space
// of the disk's lettered volumes, the disk count and the TRIM state.
//
// Disk n is "\\.\PHYSICALDRIVEn" and Win32_DiskDrive.Index n. The handle an
// entry holds is the caller's from HalOpenDevice to HalCloseDevice; every
// other handle the module opens is closed before the call returns.
#include <windows.h>
#include <winioctl.h>

#include <hal/hal_disk.h>
#include <hal/wmi.h>

#include "dispatch.h"
#include "owners.h"
#include "wmi_rows.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using WString = std::basic_string<WCHAR>;

constexpr DWORD kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A Win32_DiskDrive string of one disk: the query, completed with the disk
// number and a closing quote, and its property.
struct DriveString {
  ULONG info_class;
  const WCHAR *query;
  const WCHAR *property;
};

const DriveString kDriveStrings[] = {
    {DISK_MEDIA_TYPE, TEXT("SELECT MediaType FROM Win32_DiskDrive WHERE Index = '"),
     TEXT("MediaType")},
    {DISK_CAPTION, TEXT("SELECT Caption FROM Win32_DiskDrive WHERE Index='"), TEXT("Caption")},
    {DISK_SERIAL_NUMBER, TEXT("SELECT SerialNumber FROM Win32_DiskDrive WHERE Index='"),
     TEXT("SerialNumber")},
    {DISK_FIRMWARE_REVISION, TEXT("SELECT FirmwareRevision  FROM Win32_DiskDrive WHERE Index='"),
     TEXT("FirmwareRevision")},
};

// The size classes: the disk size in bytes divided by this.
struct SizeUnit {
  ULONG info_class;
  LONGLONG divisor;
};

const SizeUnit kSizeUnits[] = {
    {DISK_SIZE_MIB, 1048576},
    {DISK_SIZE_GB, 1000000000},
    {DISK_SIZE_MB, 1000000},
};

template <typename Row, size_t N> const Row *FindRow(const Row (&rows)[N], ULONG info_class) {
  for (const Row &row : rows)
    if (row.info_class == info_class) return &row;
  return nullptr;
}

bool IsOpen(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

DISK_DEVICE_ENTRY &EntryOf(PVOID entry) { return *static_cast<DISK_DEVICE_ENTRY *>(entry); }

WString Decimal(ULONG number) {
  WString digits;
  do {
    digits.insert(digits.begin(), static_cast<WCHAR>(TEXT('0') + number % 10));
    number /= 10;
  } while (number);
  return digits;
}

// The number of ';'-separated names; a ';' at the very end opens no
// further segment.
ULONG CountDisks() {
  CWMI wmi(kCimv2);
  WString names = wmi.SelectStrB(TEXT("SELECT Name FROM Win32_DiskDrive"), TEXT("Name"));
  if (names.empty()) return 0;
  ULONG count = 1;
  for (size_t i = 0; i + 1 < names.size(); ++i)
    if (names[i] == TEXT(';')) ++count;
  return count;
}

template <typename T> void WriteValue(T value, PVOID buffer, PULONG returned) {
  std::memcpy(buffer, &value, sizeof(T));
  *returned = sizeof(T);
}

// Classes 0, 1, 2 and 9: UTF-16 without a terminator.
INT QueryDriveString(const DriveString &source, const DISK_DEVICE_ENTRY &entry, PVOID buffer,
                     ULONG length, PULONG returned) {
  CWMI wmi(kCimv2);
  WString value =
      wmi.SelectStr(source.query + Decimal(entry.DiskNumber) + TEXT("'"), source.property);
  if (source.info_class == DISK_MEDIA_TYPE && value.empty()) return 0;
  if (source.info_class == DISK_SERIAL_NUMBER) {
    size_t first = value.find_first_not_of(TEXT(' '));
    if (first != WString::npos) value.erase(0, first);
  }
  size_t bytes = value.size() * sizeof(WCHAR);
  if (length < bytes) return 0;
  std::memcpy(buffer, value.data(), bytes);
  *returned = static_cast<ULONG>(bytes);
  return 1;
}

// Classes 3, 5 and 6: the geometry's product, a signed 64-bit number.
INT QuerySize(const SizeUnit &unit, const DISK_DEVICE_ENTRY &entry, PVOID buffer, ULONG length,
              PULONG returned) {
  if (length < sizeof(LONGLONG) || !IsOpen(entry.Handle)) return 0;
  DISK_GEOMETRY geometry = {};
  DWORD bytes = 0;
  BOOL ok = DeviceIoControl(entry.Handle, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry,
                            sizeof(geometry), &bytes, nullptr);
  if (!ok) return 0;
  ULONGLONG product = static_cast<ULONGLONG>(geometry.BytesPerSector) * geometry.SectorsPerTrack *
                      geometry.TracksPerCylinder *
                      static_cast<ULONGLONG>(geometry.Cylinders.QuadPart);
  WriteValue(static_cast<LONGLONG>(product) / unit.divisor, buffer, returned);
  return ok;
}

// The free MiB of one lettered volume when it lies on disk `number`, else 0.
ULONGLONG FreeMibOnDisk(char letter, ULONG number) {
  const char path[] = {'\\', '\\', '.', '\\', letter, ':', '\0'};
  STORAGE_DEVICE_NUMBER device = {};
  BOOL ok = FALSE;
  {
    UniqueFileHandle volume(
        CreateFileA(path, 0, kShareReadWrite, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!volume.valid()) return 0;
    DWORD bytes = 0;
    ok = DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &device,
                         sizeof(device), &bytes, nullptr);
  }
  if (!ok || device.DeviceType != FILE_DEVICE_DISK || device.DeviceNumber != number) return 0;
  const char root[] = {letter, ':', '\0'};
  ULARGE_INTEGER free_bytes = {};
  if (!GetDiskFreeSpaceExA(root, nullptr, nullptr, &free_bytes)) return 0;
  return free_bytes.QuadPart >> 20;
}

// Classes 4 and 8: also 1 with 0 when no volume lies on the disk.
INT QueryFreeSpace(const DISK_DEVICE_ENTRY &entry, PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(ULONGLONG)) return 0;
  ULONGLONG total = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter)
    total += FreeMibOnDisk(letter, entry.DiskNumber);
  WriteValue(total, buffer, returned);
  return 1;
}

INT QueryCount(PVOID buffer, ULONG length, PULONG returned) {
  ULONG count = CountDisks();
  if (length < sizeof(ULONG) || count == 0) return 0;
  WriteValue(count, buffer, returned);
  return 1;
}

// Class 10: the answer must be the whole TRIM descriptor.
INT QueryTrim(const DISK_DEVICE_ENTRY &entry, PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(ULONG) || !IsOpen(entry.Handle)) return 0;
  STORAGE_PROPERTY_QUERY query = {};
  query.PropertyId = StorageDeviceTrimProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_TRIM_DESCRIPTOR trim = {};
  DWORD bytes = 0;
  BOOL ok = DeviceIoControl(entry.Handle, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query),
                            &trim, sizeof(trim), &bytes, nullptr);
  if (!ok || bytes != sizeof(trim)) return 0;
  WriteValue(static_cast<ULONG>(trim.TrimEnabled == 1 ? 1 : 0), buffer, returned);
  return 1;
}

INT QueryEntry(const DISK_DEVICE_ENTRY &entry, ULONG info_class, PVOID buffer, ULONG length,
               PULONG returned) {
  if (const DriveString *source = FindRow(kDriveStrings, info_class))
    return QueryDriveString(*source, entry, buffer, length, returned);
  if (const SizeUnit *unit = FindRow(kSizeUnits, info_class))
    return QuerySize(*unit, entry, buffer, length, returned);
  if (info_class == DISK_FREE_SPACE || info_class == DISK_FREE_SPACE_ALT)
    return QueryFreeSpace(entry, buffer, length, returned);
  if (info_class == DISK_TRIM_ENABLED) return QueryTrim(entry, buffer, length, returned);
  return 0;
}

// Positions the handle at `position` (if given). A low part of 0xFFFFFFFF is
// a valid position; only the last-error value tells a failure.
bool Seek(HANDLE handle, PLARGE_INTEGER position) {
  if (!position) return true;
  LONG high = position->u.HighPart;
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(handle, static_cast<LONG>(position->u.LowPart), &high, FILE_BEGIN);
  return low != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR;
}

} // namespace

INT DiskInit(PVOID *Context) {
  if (!Context) return 0;
  ULONG count = CountDisks();
  if (count == 0) return 0;
  size_t size = sizeof(HAL_DEVICE_LIST) + count * sizeof(DISK_DEVICE_ENTRY);
  auto *list = static_cast<HAL_DEVICE_LIST *>(std::calloc(1, size));
  *Context = list;
  if (!list) return 0;
  list->Size = static_cast<ULONG>(size);
  list->Count = count;
  auto *entries = reinterpret_cast<DISK_DEVICE_ENTRY *>(list + 1);
  for (ULONG i = 0; i < count; ++i)
    entries[i].DiskNumber = i;
  return 1;
}

INT DiskQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length,
                         PULONG Returned) {
  CWMI wmi(kCimv2); // every query starts COM on the caller's thread, whatever the class
  if (!Buffer || !Returned || InformationClass > DISK_INFORMATION_CLASS_MAX) return 0;
  if (InformationClass == DISK_COUNT) return QueryCount(Buffer, Length, Returned);
  if (!Context) return 0;
  return QueryEntry(EntryOf(Context), InformationClass, Buffer, Length, Returned);
}

INT DiskOpen(PVOID Entry) {
  DISK_DEVICE_ENTRY &entry = EntryOf(Entry);
  WString path = TEXT("\\\\.\\PHYSICALDRIVE") + Decimal(entry.DiskNumber);
  if (IsOpen(entry.Handle)) CloseHandle(entry.Handle);
  entry.Handle = CreateFileW(path.c_str(), 0, kShareReadWrite, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  return entry.Handle != INVALID_HANDLE_VALUE;
}

// HalRead and HalWrite: the count goes to the caller only when the transfer
// succeeded (a failed one leaves the caller's variable as it was), and a
// caller may pass none.
INT DiskRead(PVOID Entry, PLARGE_INTEGER Position, PVOID Buffer, ULONG Length, PULONG Transferred) {
  HANDLE handle = EntryOf(Entry).Handle;
  if (!Seek(handle, Position)) return 0;
  DWORD done = 0;
  BOOL ok = ReadFile(handle, Buffer, Length, &done, nullptr);
  if (ok && Transferred) *Transferred = done;
  return ok;
}

INT DiskWrite(PVOID Entry, PLARGE_INTEGER Position, PVOID Buffer, ULONG Length,
              PULONG Transferred) {
  HANDLE handle = EntryOf(Entry).Handle;
  if (!Seek(handle, Position)) return 0;
  DWORD done = 0;
  BOOL ok = WriteFile(handle, Buffer, Length, &done, nullptr);
  if (ok && Transferred) *Transferred = done;
  return ok;
}

INT DiskClose(PVOID Entry) {
  DISK_DEVICE_ENTRY &entry = EntryOf(Entry);
  if (!IsOpen(entry.Handle)) return 0;
  BOOL closed = CloseHandle(entry.Handle);
  entry.Handle = nullptr;
  return closed;
}
