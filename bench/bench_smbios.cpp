// The SMBIOS walk and the machine record's build on a real-size table (a
// Fabrikam Meridian's, about 5 KB in 100 structures), from the structure table
// alone and through each table source.
#include <hal/hal.h>
#include <sim/machine.h>
#include <sim/smbios.h>

#include "smbios_internal.h"

#include <benchmark/benchmark.h>

#include <filesystem>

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

} // namespace
