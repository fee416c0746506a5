// halctl disk: every disk class of each disk, read through the library's
// disk list (HalInit, HalOpenDevice, HalQueryInformation, HalCloseDevice);
// and the "disks" section of halctl info: size, free space and TRIM. A value
// the library could not get is null.
#include "command.h"
#include "hal_list.h"

#include <hal/hal.h>

#include <cstdlib>
#include <string>

namespace halctl::disk {
namespace {

// The disk list from HalInit, freed when its owner goes; every entry that
// was opened is closed first.
class DiskList {
public:
  DiskList()
      : list_(InitList<HAL_DEVICE_LIST>([](PVOID *c) { return HalInit(HAL_DEVICE_DISK, c); })) {}
  DiskList(const DiskList &) = delete;
  DiskList &operator=(const DiskList &) = delete;
  ~DiskList() {
    if (!list_) return;
    for (ULONG i = 0; i < count(); ++i)
      if (entry(i)->Handle) HalCloseDevice(HAL_DEVICE_DISK, entry(i));
  }

  bool valid() const { return list_ != nullptr; }
  ULONG count() const { return list_ ? list_->Count : 0; }
  DISK_DEVICE_ENTRY *entry(ULONG i) const {
    return reinterpret_cast<DISK_DEVICE_ENTRY *>(list_.get() + 1) + i;
  }

private:
  HalList<HAL_DEVICE_LIST> list_;
};

// UTF-16 text of a string class, as UTF-8.
json Text(DISK_DEVICE_ENTRY *entry, ULONG info_class) {
  WCHAR buffer[512] = {};
  ULONG returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_DISK, entry, info_class, buffer, sizeof(buffer), &returned) ||
      returned > sizeof(buffer))
    return nullptr;
  return wide_text(buffer, returned / sizeof(WCHAR));
}

template <typename T> json Number(DISK_DEVICE_ENTRY *entry, ULONG info_class) {
  T value = 0;
  ULONG returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_DISK, entry, info_class, &value, sizeof(value), &returned) ||
      returned != sizeof(value))
    return nullptr;
  return value;
}

json Trim(DISK_DEVICE_ENTRY *entry) {
  json value = Number<ULONG>(entry, DISK_TRIM_ENABLED);
  return value.is_null() ? value : json(value.get<ULONG>() == 1);
}

// Every class of one disk. The size and TRIM classes need the entry opened.
Facts AllClasses(DISK_DEVICE_ENTRY *entry) {
  bool opened = HalOpenDevice(HAL_DEVICE_DISK, entry) != 0;
  Facts f;
  f.add("number", "number", entry->DiskNumber)
      .add("opened", "opened for control requests", opened)
      .add("media_type", "media type", Text(entry, DISK_MEDIA_TYPE))
      .add("caption", "caption", Text(entry, DISK_CAPTION))
      .add("serial_number", "serial number", Text(entry, DISK_SERIAL_NUMBER))
      .add("firmware_revision", "firmware revision", Text(entry, DISK_FIRMWARE_REVISION))
      .add("size", "size", Number<LONGLONG>(entry, DISK_SIZE_MIB), Unit::kMib)
      .add("size", "size in MB", Number<LONGLONG>(entry, DISK_SIZE_MB), Unit::kMb)
      .add("size", "size in GB", Number<LONGLONG>(entry, DISK_SIZE_GB), Unit::kGb)
      .add("free_space", "free space", Number<ULONGLONG>(entry, DISK_FREE_SPACE), Unit::kMib)
      .add("free_space_alt", "free space, second class",
           Number<ULONGLONG>(entry, DISK_FREE_SPACE_ALT), Unit::kMib)
      .add("trim_enabled", "TRIM enabled", Trim(entry));
  return f;
}

int RunDisk(const Options &) {
  DiskList disks;
  if (!disks.valid()) return error(kFailed, "disk: the library found no disk");
  std::vector<Facts> list;
  for (ULONG i = 0; i < disks.count(); ++i)
    list.push_back(AllClasses(disks.entry(i)));
  Facts f;
  f.add("count", "count", Number<ULONG>(nullptr, DISK_COUNT)).add("disks", "disks", list);
  return report(f);
}

Facts CollectDisks() {
  DiskList disks;
  std::vector<Facts> list;
  for (ULONG i = 0; i < disks.count(); ++i) {
    DISK_DEVICE_ENTRY *entry = disks.entry(i);
    HalOpenDevice(HAL_DEVICE_DISK, entry);
    Facts d;
    d.add("number", "number", entry->DiskNumber)
        .add("caption", "caption", Text(entry, DISK_CAPTION))
        .add("size", "size", Number<LONGLONG>(entry, DISK_SIZE_MIB), Unit::kMib)
        .add("free_space", "free space", Number<ULONGLONG>(entry, DISK_FREE_SPACE), Unit::kMib)
        .add("trim_enabled", "TRIM enabled", Trim(entry));
    list.push_back(d);
  }
  Facts f;
  f.add("count", "count", disks.count()).add("disks", "disks", list);
  return f;
}

Registration reg(Command{"disk",
                         [](CLI::App &app) {
                           return app.add_subcommand(
                               "disk", "print every disk class of each disk the library lists");
                         },
                         RunDisk});
InfoRegistration info({"disks", "disks", 60, CollectDisks});

} // namespace
} // namespace halctl::disk
