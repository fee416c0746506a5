// halctl gpu: the graphics adapters the library lists, every class of the
// discrete and the integrated adapter, and the screen classes, read through
// GpInit and GpQueryInforamtion.
#include "command.h"
#include "gpu_facts.h"
#include "hal_list.h"

#include <hal/hal.h>

#include <string>

namespace halctl {
namespace gpu {
namespace {

using GpuList = HalList<GPU_LIST>;

const GPU_INFO_ENTRY *EntryOf(const GpuList &list, ULONG i) {
  return reinterpret_cast<const GPU_INFO_ENTRY *>(reinterpret_cast<const BYTE *>(list.get()) + 8) +
         i;
}

// A string class (UTF-16) as UTF-8.
json Text(const GpuList &list, ULONG info_class) {
  WCHAR buffer[512] = {};
  ULONG returned = 0;
  if (!GpQueryInforamtion(list.get(), info_class, buffer, sizeof(buffer), &returned) ||
      returned > sizeof(buffer))
    return nullptr;
  return wide_text(buffer, returned / sizeof(WCHAR));
}

json Number(const GpuList &list, ULONG info_class) {
  ULONG value = 0;
  ULONG returned = 0;
  if (!GpQueryInforamtion(list.get(), info_class, &value, sizeof(value), &returned) ||
      returned != sizeof(value))
    return nullptr;
  return value;
}

// The monitor identifier is ANSI text.
json MonitorId(const GpuList &list) {
  char buffer[256] = {};
  ULONG returned = 0;
  if (!GpQueryInforamtion(list.get(), GP_MONITOR_ID, buffer, sizeof(buffer), &returned) ||
      returned >= sizeof(buffer))
    return nullptr;
  return machine_text(std::string_view(buffer, returned));
}

Facts Entry(const GPU_INFO_ENTRY &e) {
  Facts f;
  f.add("index", "index", e.uIndex)
      .add("description", "description", wide_text(e.szDescription, GP_DESCRIPTION_LENGTH))
      .add("kind", "kind", e.uDiscrete ? "discrete" : "integrated")
      .add("active", "active", e.bActive != 0)
      .add("dedicated_memory", "dedicated memory", e.uDedicatedMemoryMB, Unit::kMib);
  return f;
}

// The classes of one adapter kind (`first` is its name class) as a section,
// or null when the list has no adapter of that kind; `all` adds the status,
// driver and problem-code classes.
void AddKind(Facts &f, const char *key, const char *label, const GpuList &list, ULONG first,
             bool all) {
  json name = list ? Text(list, first) : json();
  if (name.is_null()) {
    f.add(key, label, nullptr);
    return;
  }
  Facts kind;
  kind.add("name", "name", name)
      .add("memory", "dedicated memory", Number(list, first + 4), Unit::kMib);
  if (all)
    kind.add("status", "status", Text(list, first + 1))
        .add("driver_version", "driver version", Text(list, first + 2))
        .add("driver_date", "driver date", iso_date(Text(list, first + 3)))
        .add("problem_code", "problem code", Number(list, first + 5));
  f.add(key, label, kind);
}

Facts Adapters(const GpuList &list, bool all) {
  std::vector<Facts> entries;
  for (ULONG i = 0; list && i < list->Count; ++i)
    entries.push_back(Entry(*EntryOf(list, i)));
  Facts f;
  f.add("count", "count", list ? Number(list, GP_ADAPTER_COUNT) : json(0))
      .add("adapters", "adapters", entries);
  AddKind(f, "discrete", "discrete adapter", list, GP_DISCRETE_NAME, all);
  AddKind(f, "integrated", "integrated adapter", list, GP_INTEGRATED_NAME, all);
  return f;
}

// The screen classes answer only with a list.
Facts Screen(const GpuList &list) {
  auto value = [&](ULONG info_class) { return list ? Number(list, info_class) : json(); };
  Facts f;
  f.add("resolution", "resolution", list ? Text(list, GP_RESOLUTION) : json())
      .add("width", "width", value(GP_SCREEN_WIDTH), Unit::kPixels)
      .add("height", "height", value(GP_SCREEN_HEIGHT), Unit::kPixels)
      .add("refresh_rate", "refresh rate", value(GP_REFRESH_RATE), Unit::kHz)
      .add("colour_depth", "colour depth (per pixel)", value(GP_COLOR_DEPTH), Unit::kBits)
      .add("monitor_id", "monitor", list ? MonitorId(list) : json());
  return f;
}

GpuList Init() { return InitList<GPU_LIST>(GpInit); }

int RunGpu(const Options &) {
  GpuList list = Init();
  if (!list) return error(kFailed, "gpu: the library found no graphics adapter");
  Facts f = Adapters(list, true);
  f.add("screen", "screen", Screen(list));
  return report(f);
}

Registration reg(Command{"gpu",
                         [](CLI::App &app) {
                           return app.add_subcommand(
                               "gpu", "print the graphics adapters the library lists, the classes "
                                      "of the discrete and the integrated one, and the screen");
                         },
                         RunGpu});

// halctl info's graphics and monitor sections share one list: the first of
// them to run asks GpInit, and the list lives until halctl ends.
const GpuList &InfoList() {
  static const GpuList list = Init();
  return list;
}

} // namespace
} // namespace gpu

Facts GpuAdapters(bool all) { return gpu::Adapters(gpu::InfoList(), all); }

Facts GpuScreen() { return gpu::Screen(gpu::InfoList()); }

} // namespace halctl
