// The stand-in and the library at scale: loading machine profiles of 1,000
// and 10,000 devices, network adapters and registry keys under one parent
// (the keys from a file too), a keyed WMI query on classes of 1,000 and
// 10,000 instances, GpInit and NetAdapterInit over 1,000 and 10,000
// adapters, the list walks over 100 and 1,000 entries, and halctl itself on
// machines of those sizes and on the built-in machine. Loads should grow
// linearly (compare the two sizes' times: about 10x); a keyed query should
// cost the same at both sizes; a walk's time per platform call (its
// counters) should stay the same when its calls grow faster than its list.
#include <hal/hal.h>
#include <hal/wmi.h>
#include <sim/devices.h>
#include <sim/machine.h>
#include <sim/wmi.h>

#include <devpkey.h>

#include <benchmark/benchmark.h>

#include "platform_calls.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr GUID kNet = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kDisplay = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};

std::u16string Number(int64_t i) {
  std::string text = std::to_string(i);
  return std::u16string(text.begin(), text.end());
}

// A setup class of no kind the library lists by itself.
constexpr GUID kOther = {
    0xc0570000, 0x0001, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

// The built-in machine with `count` more devices of the setup class, one in
// `problem_every` with a problem; network devices carry their adapter facts.
void AddDevices(int64_t count, const GUID &setup_class, int64_t problem_every = 10) {
  sim::reset_all();
  sim::DeviceTree &tree = sim::devices();
  for (int64_t i = 0; i < count; ++i) {
    sim::Device d;
    d.instance_id = u"PCI\\VEN_C057&DEV_" + Number(i) + u"\\0";
    d.setup_class = setup_class;
    d.set(sim::DeviceProperty::string(DEVPKEY_Device_DeviceDesc, u"Contoso Adapter " + Number(i)));
    d.set(sim::DeviceProperty::string(DEVPKEY_Device_Manufacturer, u"Contoso"));
    d.set(sim::DeviceProperty::string_list(DEVPKEY_Device_HardwareIds,
                                           {u"PCI\\VEN_C057&DEV_" + Number(i), u"PCI\\VEN_C057"}));
    d.set(sim::DeviceProperty::uint32(DEVPKEY_Device_ProblemCode, i % problem_every == 0 ? 28 : 0));
    if (setup_class == kNet) {
      sim::NetworkAdapterInfo net;
      char mac[32];
      std::snprintf(mac, sizeof(mac), "02:00:00:%02X:%02X:%02X", unsigned(i >> 16 & 0xFF),
                    unsigned(i >> 8 & 0xFF), unsigned(i & 0xFF));
      net.mac_address = std::u16string(mac, mac + std::char_traits<char>::length(mac));
      d.network = net;
    }
    tree.devices.push_back(std::move(d));
  }
}

// ---- Profile loads ---------------------------------------------------------

void LoadBench(benchmark::State &state, const sim::json &profile) {
  for (auto _ : state)
    sim::load_profile(profile);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  sim::reset_all();
}

void BM_LoadDevices(benchmark::State &state) {
  AddDevices(state.range(0), kDisplay);
  LoadBench(state, sim::save_profile());
}

void BM_LoadNetworkAdapters(benchmark::State &state) {
  AddDevices(state.range(0), kNet);
  LoadBench(state, sim::save_profile());
}

sim::json RegistryKeys(int64_t count) {
  sim::json keys = sim::json::object();
  for (int64_t i = 0; i < count; ++i)
    keys["SOFTWARE\\Contoso\\Items\\Item" + std::to_string(i)] = {{"Name", "item"}};
  return sim::json{{"registry", {{"HKEY_LOCAL_MACHINE", keys}}}};
}

void BM_LoadRegistryKeys(benchmark::State &state) {
  LoadBench(state, RegistryKeys(state.range(0)));
}

// The same keys read from a profile file, as halctl --machine reads one: the
// text parsed in its own key order (kept for a save), then loaded.
void BM_LoadRegistryFile(benchmark::State &state) {
  std::string file = (std::filesystem::temp_directory_path() /
                      ("bench-registry-" + std::to_string(state.range(0)) + ".json"))
                         .string();
  std::ofstream(file) << RegistryKeys(state.range(0)).dump(2);
  for (auto _ : state)
    sim::load_profile_file(file);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  sim::reset_all();
  std::filesystem::remove(file);
}

BENCHMARK(BM_LoadDevices)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadNetworkAdapters)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRegistryKeys)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadRegistryFile)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- A keyed query ---------------------------------------------------------

void BM_KeyedQuery(benchmark::State &state) {
  constexpr const char *kNs = "ROOT\\CIMV2";
  sim::reset_all();
  sim::wmi::add_class(kNs, "Bench_Item", {{"Id", "uint32"}, {"Name", "string"}}, {"Id"});
  for (int64_t i = 0; i < state.range(0); ++i)
    sim::wmi::add_instance(kNs, "Bench_Item",
                           {{"Id", i}, {"Name", "Item number " + std::to_string(i)}});
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  std::u16string query =
      u"SELECT Id FROM Bench_Item WHERE Name = 'item number " + Number(state.range(0) / 2) + u"'";
  wmi.SelectUInt(query.c_str(), TEXT("Id")); // the table is made once
  UINT id = 0;
  for (auto _ : state)
    id = wmi.SelectUInt(query.c_str(), TEXT("Id"));
  if (id != UINT(state.range(0) / 2)) state.SkipWithError("the query found another row");
}

BENCHMARK(BM_KeyedQuery)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// ---- List walks ------------------------------------------------------------

template <INT (*Init)(PVOID *)> void WalkBench(benchmark::State &state, const GUID &setup_class) {
  AddDevices(state.range(0), setup_class);
  bench::CallTally tally = bench::TallyCalls([] {
    PVOID list = nullptr;
    if (Init(&list)) std::free(list);
  });
  for (auto _ : state) {
    PVOID list = nullptr;
    if (!Init(&list)) {
      state.SkipWithError("the list was not made");
      break;
    }
    std::free(list);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  bench::ReportCalls(state, tally);
}

void BM_GpInit(benchmark::State &state) { WalkBench<GpInit>(state, kDisplay); }
void BM_NetAdapterInit(benchmark::State &state) { WalkBench<NetAdapterInit>(state, kNet); }

BENCHMARK(BM_GpInit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NetAdapterInit)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- halctl ----------------------------------------------------------------

std::string Halctl() { return (std::filesystem::path(HALCTL_DIR) / "halctl").string(); }

// Writes the whole machine as one profile file.
void WriteMachine(const std::string &file) { std::ofstream(file) << sim::save_profile().dump(); }

// Runs halctl with `arguments` once per iteration, its output discarded.
void RunHalctl(benchmark::State &state, const std::string &arguments) {
  std::string command = Halctl() + " " + arguments + " >/dev/null 2>&1";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      break;
    }
}

// halctl on a machine file with `count` more network devices.
void HalctlOnMachine(benchmark::State &state, const char *subcommand) {
  AddDevices(state.range(0), kNet);
  std::string file = (std::filesystem::temp_directory_path() /
                      ("bench-machine-" + std::to_string(state.range(0)) + ".json"))
                         .string();
  WriteMachine(file);
  sim::reset_all();
  RunHalctl(state, "--machine " + file + " " + subcommand + " --json");
  std::filesystem::remove(file);
}

void BM_HalctlDevices(benchmark::State &state) { HalctlOnMachine(state, "devices"); }
void BM_HalctlInfo(benchmark::State &state) { HalctlOnMachine(state, "info"); }
void BM_HalctlInfoBuiltIn(benchmark::State &state) { RunHalctl(state, "info --json"); }
void BM_HalctlVersion(benchmark::State &state) { RunHalctl(state, "--version"); }

// `halctl info --json` on the built-in machine with `count` more entries of
// one list: memory modules, disks, network adapters, graphics adapters or
// problem devices. Each list's walk is the library's init and every class of
// every entry.
enum List { kMemory, kDisks, kNetwork, kGraphics, kProblems };
const char *const kListNames[] = {"memory", "disks", "network", "graphics", "problems"};

void MakeList(List list, int64_t count) {
  if (list == kNetwork || list == kGraphics || list == kProblems) {
    AddDevices(count,
               list == kNetwork    ? kNet
               : list == kGraphics ? kDisplay
                                   : kOther,
               list == kProblems ? 1 : 10);
    return;
  }
  sim::json profile = sim::default_profile();
  sim::json entries = sim::json::array();
  for (int64_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    if (list == kMemory)
      entries.push_back({{"DeviceLocator", "DIMM " + n},
                         {"Manufacturer", "Contoso"},
                         {"SerialNumber", "SN" + n},
                         {"PartNumber", "CT16G" + n},
                         {"Capacity", 17179869184ull},
                         {"Speed", 5600}});
    else
      entries.push_back({{"number", i},
                         {"drive", {{"Caption", "Fabrikam Disk " + n}, {"SerialNumber", n}}},
                         {"geometry", {{"cylinders", 1000}}}});
  }
  if (list == kMemory)
    profile["memory"] = {{"modules", entries}};
  else
    profile["disks"] = entries;
  sim::load_profile(profile);
}

void BM_HalctlInfoList(benchmark::State &state) {
  List list = List(state.range(0));
  MakeList(list, state.range(1));
  std::string file =
      (std::filesystem::temp_directory_path() / ("bench-list-" + std::to_string(state.range(0)) +
                                                 "-" + std::to_string(state.range(1)) + ".json"))
          .string();
  WriteMachine(file);
  sim::reset_all();
  RunHalctl(state, "--machine " + file + " info --json");
  std::filesystem::remove(file);
  state.SetLabel(kListNames[list]);
}

// The same list walks in this process: the list type's init and every class
// of every entry (of the list itself, for the graphics classes), with the
// platform calls one walk makes and the time each costs.
struct ListWalk {
  List list;
  INT (*init)(PVOID *);
  INT (*query)(PVOID, ULONG, PVOID, ULONG, PULONG);
  size_t entry_bytes; // 0: the classes take the list
  ULONG first_class, last_class;
};

constexpr ListWalk kWalks[] = {
    {kMemory, MmInit, MmQueryInformation, sizeof(MM_DEVICE_ENTRY), MM_DEVICE_LOCATOR, MM_SPEED},
    {kNetwork, NetAdapterInit, NetAdapterQueryInformation, sizeof(NETADAPTER_INFO_ENTRY),
     NETADAPTER_GUID, NETADAPTER_NAME},
    {kGraphics, GpInit, GpQueryInforamtion, 0, GP_ADAPTER_COUNT, GP_COLOR_DEPTH},
    {kProblems, DeviceDriverInit, DeviceDriverQueryInformation, sizeof(DEVICE_DRIVER_INFO_ENTRY),
     DEVICEDRIVER_CAPTION, DEVICEDRIVER_STATUS},
};

void WalkList(const ListWalk &walk) {
  PVOID list = nullptr;
  if (!walk.init(&list)) return;
  auto *header = static_cast<HAL_DEVICE_LIST *>(list);
  ULONG entries = walk.entry_bytes ? header->Count : 1;
  char buffer[1024];
  for (ULONG i = 0; i < entries; ++i) {
    BYTE *context = walk.entry_bytes ? reinterpret_cast<BYTE *>(list) + sizeof(HAL_DEVICE_LIST) +
                                           i * walk.entry_bytes
                                     : static_cast<BYTE *>(list);
    for (ULONG c = walk.first_class; c <= walk.last_class; ++c) {
      ULONG returned = 0;
      benchmark::DoNotOptimize(walk.query(context, c, buffer, sizeof(buffer), &returned));
    }
  }
  std::free(list);
}

void BM_ListWalk(benchmark::State &state) {
  const ListWalk &walk = kWalks[state.range(0)];
  MakeList(walk.list, state.range(1));
  bench::CallTally tally = bench::TallyCalls([&] { WalkList(walk); });
  for (auto _ : state)
    WalkList(walk);
  bench::ReportCalls(state, tally);
  state.SetLabel(kListNames[walk.list]);
  sim::reset_all();
}

// By place in kWalks.
BENCHMARK(BM_ListWalk)->ArgsProduct({{0, 1, 2, 3}, {100, 1000}})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalctlInfoList)
    ->ArgsProduct({{kMemory, kDisks, kNetwork, kGraphics, kProblems}, {100, 1000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalctlDevices)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalctlInfo)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalctlInfoBuiltIn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HalctlVersion)->Unit(benchmark::kMillisecond);

} // namespace
