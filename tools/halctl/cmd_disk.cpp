// halctl disk: every disk class of each disk, read through the library's
// disk list (HalInit, HalOpenDevice, HalQueryInformation, HalCloseDevice);
// and the "disks" section of halctl info: size, free space and TRIM. A value
// the library could not get is null.
#include "command.h"

#include <hal/hal.h>
#include <util/stringproc.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace halctl {
namespace {

// The disk list from HalInit, freed when its owner goes; every entry that
// was opened is closed first.
class DiskList {
public:
  DiskList() {
    PVOID context = nullptr;
    if (HalInit(HAL_DEVICE_DISK, &context)) list_ = static_cast<HAL_DEVICE_LIST *>(context);
  }
  DiskList(const DiskList &) = delete;
  DiskList &operator=(const DiskList &) = delete;
  ~DiskList() {
    if (!list_) return;
    for (ULONG i = 0; i < count(); ++i)
      if (entry(i)->Handle) HalCloseDevice(HAL_DEVICE_DISK, entry(i));
    std::free(list_);
  }

  bool valid() const { return list_ != nullptr; }
  ULONG count() const { return list_ ? list_->Count : 0; }
  DISK_DEVICE_ENTRY *entry(ULONG i) const {
    return reinterpret_cast<DISK_DEVICE_ENTRY *>(list_ + 1) + i;
  }

private:
  HAL_DEVICE_LIST *list_ = nullptr;
};

// UTF-16 text of a string class, as UTF-8.
json Text(DISK_DEVICE_ENTRY *entry, ULONG info_class) {
  WCHAR buffer[512] = {};
  ULONG returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_DISK, entry, info_class, buffer, sizeof(buffer), &returned) ||
      returned > sizeof(buffer))
    return nullptr;
  return StringProc::WStringToStringByUTF8(
      std::basic_string<WCHAR>(buffer, returned / sizeof(WCHAR)));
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
json AllClasses(DISK_DEVICE_ENTRY *entry) {
  bool opened = HalOpenDevice(HAL_DEVICE_DISK, entry) != 0;
  return json{{"number", entry->DiskNumber},
              {"opened", opened},
              {"media_type", Text(entry, DISK_MEDIA_TYPE)},
              {"caption", Text(entry, DISK_CAPTION)},
              {"serial_number", Text(entry, DISK_SERIAL_NUMBER)},
              {"firmware_revision", Text(entry, DISK_FIRMWARE_REVISION)},
              {"size_mib", Number<LONGLONG>(entry, DISK_SIZE_MIB)},
              {"size_mb", Number<LONGLONG>(entry, DISK_SIZE_MB)},
              {"size_gb", Number<LONGLONG>(entry, DISK_SIZE_GB)},
              {"free_space_mib", Number<ULONGLONG>(entry, DISK_FREE_SPACE)},
              {"free_space_alt_mib", Number<ULONGLONG>(entry, DISK_FREE_SPACE_ALT)},
              {"trim_enabled", Trim(entry)}};
}

int RunDisk(const Options &options) {
  DiskList disks;
  if (!disks.valid()) {
    const char *message = "the library found no disk";
    std::cerr << "halctl disk: " << message << "\n";
    if (options.json) std::cout << json{{"error", message}}.dump(2) << "\n";
    return kFailed;
  }
  json list = json::array();
  for (ULONG i = 0; i < disks.count(); ++i)
    list.push_back(AllClasses(disks.entry(i)));
  print(options, json{{"count", Number<ULONG>(nullptr, DISK_COUNT)}, {"disks", list}});
  return kOk;
}

json CollectDisks() {
  DiskList disks;
  json list = json::array();
  for (ULONG i = 0; i < disks.count(); ++i) {
    DISK_DEVICE_ENTRY *entry = disks.entry(i);
    HalOpenDevice(HAL_DEVICE_DISK, entry);
    list.push_back(json{{"number", entry->DiskNumber},
                        {"caption", Text(entry, DISK_CAPTION)},
                        {"size_mb", Number<LONGLONG>(entry, DISK_SIZE_MB)},
                        {"free_space_mib", Number<ULONGLONG>(entry, DISK_FREE_SPACE)},
                        {"trim_enabled", Trim(entry)}});
  }
  return json{{"count", disks.count()}, {"disks", list}};
}

Registration reg(Command{"disk",
                         [](CLI::App &app) {
                           return app.add_subcommand(
                               "disk", "print every disk class of each disk the library lists");
                         },
                         RunDisk});
InfoRegistration info({"disks", 40, CollectDisks});

} // namespace
} // namespace halctl
