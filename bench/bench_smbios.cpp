// The SMBIOS walk and the machine record's build on a real-size table (a
// Fabrikam Meridian's, about 5 KB in 100 structures), from the structure table
// alone and through each table source; and the build on a 1 MB table through
// each source, with the memory each needs at its peak (the WMI source should
// stay within 10 times the firmware-table source's time and memory).
#include <hal/hal.h>
#include <sim/machine.h>
#include <sim/smbios.h>

#include "smbios_internal.h"

#include <benchmark/benchmark.h>

#include <filesystem>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> RealTable() {
  static const std::vector<uint8_t> table =
      sim::read_smbios_table_file((std::filesystem::path(__FILE__).parent_path() / ".." /
                                   "platform" / "profiles" / "tables" /
                                   "fabrikam-meridian-7440.bin")
                                      .string())
          .table;
  return table;
}

// The walk and the record it fills, from a table already in memory.
void BM_WalkSmbiosTable(benchmark::State &state) {
  std::vector<uint8_t> table = RealTable();
  for (auto _ : state) {
    _MACHINE_INFO *info = hal_smbios::CreateMachineInfo();
    hal_smbios::WalkSmbiosTable(info, table.data(), table.size());
    benchmark::DoNotOptimize(info->SystemProductName);
    hal_smbios::FreeMachineInfo(info);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(table.size()));
}
BENCHMARK(BM_WalkSmbiosTable);

// What load time does: look up GetSystemFirmwareTable, read the table with
// it (or through WMI), walk it and build the record.
void BM_BuildMachineRecord(benchmark::State &state) {
  sim::reset_all();
  sim::smbios().table = RealTable();
  sim::smbios().firmware_table_api = state.range(0) == 0;
  for (auto _ : state) {
    hal_smbios::LoadMachineInfo();
    benchmark::DoNotOptimize(hal_smbios::MachineInfo());
  }
  state.SetLabel(state.range(0) == 0 ? "GetSystemFirmwareTable" : "WMI");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(RealTable().size()));
}
BENCHMARK(BM_BuildMachineRecord)->Arg(0)->Arg(1);

// The real table's structures over and over up to about 1 MB, then its end.
std::vector<uint8_t> LargeTable() {
  const std::vector<uint8_t> real = RealTable();
  std::vector<uint8_t> body, end;
  for (size_t at = 0; at + 4 <= real.size();) {
    size_t next = at + real[at + 1];
    while (next + 1 < real.size() && (real[next] != 0 || real[next + 1] != 0))
      ++next;
    next += 2;
    auto &into = real[at] == 127 ? end : body;
    into.insert(into.end(), real.begin() + long(at),
                real.begin() + long(std::min(next, real.size())));
    at = next;
  }
  std::vector<uint8_t> table;
  while (table.size() + body.size() < (size_t(1) << 20))
    table.insert(table.end(), body.begin(), body.end());
  table.insert(table.end(), end.begin(), end.end());
  return table;
}

// The peak resident size, in KiB, of a child process that runs `work`.
long ChildPeakKiB(void (*work)()) {
  pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  struct rusage usage {};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return 0;
  return usage.ru_maxrss;
}

void BM_BuildMachineRecordLarge(benchmark::State &state) {
  static const std::vector<uint8_t> table = LargeTable();
  sim::reset_all();
  sim::smbios().table = table;
  sim::smbios().firmware_table_api = state.range(0) == 0;
  for (auto _ : state) {
    hal_smbios::LoadMachineInfo();
    benchmark::DoNotOptimize(hal_smbios::MachineInfo());
  }
  // What one build needs beyond the process as it stands.
  long idle = ChildPeakKiB([] {});
  long built = ChildPeakKiB([] { hal_smbios::LoadMachineInfo(); });
  state.counters["peak_extra_KiB"] = double(built - idle);
  state.SetLabel(state.range(0) == 0 ? "GetSystemFirmwareTable" : "WMI");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(table.size()));
}
BENCHMARK(BM_BuildMachineRecordLarge)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
