// halctl info: the "memory modules" section, read through the library's
// MmInit and MmQueryInformation exports. A value the library could not get
// is null.
#include "command.h"

#include <hal/hal.h>
#include <util/stringproc.h>

#include <cstdlib>

namespace halctl {
namespace {

// Library text is in the ANSI code page; JSON wants UTF-8.
json Text(PVOID entry, ULONG info_class) {
  char buffer[512] = {};
  ULONG returned = 0;
  if (!MmQueryInformation(entry, info_class, buffer, sizeof(buffer), &returned) ||
      returned >= sizeof(buffer))
    return nullptr;
  return StringProc::WStringToStringByUTF8(
      StringProc::StringToWString(std::string(buffer, returned)));
}

// The number classes leave the returned length alone.
template <typename T> json Number(PVOID entry, ULONG info_class) {
  T value = 0;
  if (!MmQueryInformation(entry, info_class, &value, sizeof(value), nullptr)) return nullptr;
  return value;
}

json CollectMemory() {
  PVOID context = nullptr;
  json modules = json::array();
  if (MmInit(&context)) {
    auto *list = static_cast<HAL_DEVICE_LIST *>(context);
    auto *entries = reinterpret_cast<MM_DEVICE_ENTRY *>(list + 1);
    for (ULONG i = 0; i < list->Count; ++i) {
      MM_DEVICE_ENTRY *e = &entries[i];
      modules.push_back(json{{"locator", Text(e, MM_DEVICE_LOCATOR)},
                             {"manufacturer", Text(e, MM_MANUFACTURER)},
                             {"serial_number", Text(e, MM_SERIAL_NUMBER)},
                             {"part_number", Text(e, MM_PART_NUMBER)},
                             {"capacity_mib", Number<ULONGLONG>(e, MM_CAPACITY)},
                             {"speed_mhz", Number<ULONG>(e, MM_SPEED)}});
    }
    std::free(context);
  }
  return json{{"count", Number<ULONG>(nullptr, MM_MODULE_COUNT)}, {"modules", modules}};
}

InfoRegistration info({"memory modules", 30, CollectMemory});

} // namespace
} // namespace halctl
