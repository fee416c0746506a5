// halctl info: the "memory modules" section, read through the library's
// MmInit and MmQueryInformation exports. A value the library could not get
// is null.
#include "command.h"
#include "hal_list.h"

#include <hal/hal.h>

#include <cstdlib>

namespace halctl::info_memory {
namespace {

// Library text is in the ANSI code page; JSON wants UTF-8.
json Text(PVOID entry, ULONG info_class) {
  char buffer[512] = {};
  ULONG returned = 0;
  if (!MmQueryInformation(entry, info_class, buffer, sizeof(buffer), &returned) ||
      returned >= sizeof(buffer))
    return nullptr;
  return machine_text(std::string_view(buffer, returned));
}

// The number classes leave the returned length alone.
template <typename T> json Number(PVOID entry, ULONG info_class) {
  T value = 0;
  if (!MmQueryInformation(entry, info_class, &value, sizeof(value), nullptr)) return nullptr;
  return value;
}

Facts CollectMemory() {
  std::vector<Facts> modules;
  if (auto list = InitList<HAL_DEVICE_LIST>(MmInit)) {
    auto *entries = reinterpret_cast<MM_DEVICE_ENTRY *>(list.get() + 1);
    for (ULONG i = 0; i < list->Count; ++i) {
      MM_DEVICE_ENTRY *e = &entries[i];
      Facts m;
      m.add("locator", "locator", Text(e, MM_DEVICE_LOCATOR))
          .add("manufacturer", "manufacturer", Text(e, MM_MANUFACTURER))
          .add("serial_number", "serial number", Text(e, MM_SERIAL_NUMBER))
          .add("part_number", "part number", Text(e, MM_PART_NUMBER))
          .add("capacity", "capacity", Number<ULONGLONG>(e, MM_CAPACITY), Unit::kMib)
          .add("speed", "speed", Number<ULONG>(e, MM_SPEED), Unit::kMhz);
      modules.push_back(m);
    }
  }
  Facts f;
  f.add("count", "count", Number<ULONG>(nullptr, MM_MODULE_COUNT))
      .add("modules", "modules", modules);
  return f;
}

InfoRegistration info({"memory", "memory modules", 25, CollectMemory});

} // namespace
} // namespace halctl::info_memory
