// DeviceDriverInit and CDeviceInformention::GetDeviceHardwareID over device
// trees of 1,000 and 10,000 devices: both walk every device once (the first
// through Win32_PnPEntity, the second through a SetupAPI set), so the cost
// should grow linearly with the tree (compare the two sizes' times: about
// 10x). A keyed look-up walks the set to its device: its calls grow with
// the set, the time per call should stay the same.
#include <hal/hal.h>
#include <sim/devices.h>
#include <sim/machine.h>
#include <util/deviceinfo.h>

#include <devpkey.h>

#include <benchmark/benchmark.h>

#include "platform_calls.h"

#include <cstdlib>
#include <string>

namespace {

constexpr GUID kNet = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::u16string Number(int64_t i) {
  std::string text = std::to_string(i);
  return std::u16string(text.begin(), text.end());
}

// A fresh machine with `count` network devices, one in ten with a problem.
void MakeTree(int64_t count) {
  sim::reset_all();
  sim::DeviceTree &tree = sim::devices();
  tree.devices.clear();
  for (int64_t i = 0; i < count; ++i) {
    sim::Device d;
    d.instance_id = u"PCI\\VEN_C057&DEV_" + Number(i) + u"\\0";
    d.setup_class = kNet;
    d.set(sim::DeviceProperty::string(DEVPKEY_Device_DeviceDesc, u"Contoso Adapter " + Number(i)));
    d.set(sim::DeviceProperty::string_list(DEVPKEY_Device_HardwareIds,
                                           {u"PCI\\VEN_C057&DEV_" + Number(i), u"PCI\\VEN_C057"}));
    d.set(sim::DeviceProperty::uint32(DEVPKEY_Device_ProblemCode, i % 10 == 0 ? 28 : 0));
    tree.devices.push_back(std::move(d));
  }
}

void BM_DeviceDriverInit(benchmark::State &state) {
  MakeTree(state.range(0));
  // The first walk makes the platform's table of the tree; the loop times the
  // walks that read it.
  bench::CallTally tally = bench::TallyCalls([] {
    PVOID first = nullptr;
    if (DeviceDriverInit(&first)) std::free(first);
  });
  ULONG count = 0;
  for (auto _ : state) {
    PVOID list = nullptr;
    if (!DeviceDriverInit(&list)) {
      state.SkipWithError("DeviceDriverInit failed");
      break;
    }
    count = static_cast<PHAL_DEVICE_LIST>(list)->Count;
    std::free(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["problem_devices"] = double(count);
  bench::ReportCalls(state, tally);
}

// The first walk after the tree changed: the platform makes its table of
// the tree's Win32_PnPEntity rows again, then answers the query from it.
void BM_DeviceDriverInitAfterChange(benchmark::State &state) {
  MakeTree(state.range(0));
  for (auto _ : state) {
    sim::devices(); // the writing accessor: the tree counts as changed
    PVOID list = nullptr;
    if (!DeviceDriverInit(&list)) {
      state.SkipWithError("DeviceDriverInit failed");
      break;
    }
    std::free(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GetDeviceHardwareID(benchmark::State &state) {
  MakeTree(state.range(0));
  CDeviceInformention info;
  bench::CallTally tally = bench::TallyCalls([&] { info.GetDeviceHardwareID(kNet); });
  size_t count = 0;
  for (auto _ : state) {
    auto ids = info.GetDeviceHardwareID(kNet);
    count = ids.size();
    benchmark::DoNotOptimize(ids);
  }
  if (count != size_t(state.range(0))) state.SkipWithError("not every device was listed");
  state.SetItemsProcessed(state.iterations() * state.range(0));
  bench::ReportCalls(state, tally);
}

// One keyed look-up, of the last device of the class: the walk through the
// class's set until the hardware ID matches, as every per-device read of
// CDeviceInformention (and so GpInit, NetAdapterInit's classes and halctl
// devices) makes. Its calls grow with the set; their cost should not.
void BM_KeyedDeviceLookup(benchmark::State &state) {
  MakeTree(state.range(0));
  CDeviceInformention info;
  const std::u16string id = u"PCI\\VEN_C057&DEV_" + Number(state.range(0) - 1);
  auto lookup = [&] {
    return info.GetDeviceStrInfoByHardwareID(id, kNet, DEVICE_PROPERTY_DEVICE_DESC);
  };
  bench::CallTally tally = bench::TallyCalls(lookup);
  std::u16string description;
  for (auto _ : state)
    description = lookup();
  if (description != u"Contoso Adapter " + Number(state.range(0) - 1))
    state.SkipWithError("the look-up found another device");
  bench::ReportCalls(state, tally);
}

BENCHMARK(BM_DeviceDriverInit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeviceDriverInitAfterChange)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetDeviceHardwareID)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyedDeviceLookup)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

} // namespace
