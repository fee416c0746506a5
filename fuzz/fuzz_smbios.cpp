// libFuzzer target: arbitrary bytes as an SMBIOS structure table, through
// every way the module reaches one:
//  - the walk over a block of exactly the input's size (with AddressSanitizer
//    any read outside the table ends the run);
//  - the WMI source (MSSMBios_RawSMBiosTables.SMBiosData on a machine whose
//    kernel32 lacks GetSystemFirmwareTable), whose record must equal the
//    walk's and which gives back every COM object, string and array;
//  - the block GetSystemFirmwareTable hands out (header and table, the
//    header's length as the input's first 8 bytes say) for the whole record
//    build and Get_MachineInfo.
#include "fuzz_check.h"

#include <hal/hal.h>
#include <sim/machine.h>
#include <sim/smbios.h>

#include "smbios_internal.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Record = std::unique_ptr<_MACHINE_INFO, decltype(&hal_smbios::FreeMachineInfo)>;

Record NewRecord() { return Record(hal_smbios::CreateMachineInfo(), hal_smbios::FreeMachineInfo); }

bool SameText(const WCHAR *a, const WCHAR *b) {
  if (!a || !b) return a == b;
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// The fields the walk fills (the versions come from the firmware header).
bool SameStrings(const _MACHINE_INFO &a, const _MACHINE_INFO &b) {
  for (auto field : hal_smbios::kStringFields)
    if (!SameText(a.*field, b.*field)) return false;
  for (size_t i = 0; i < 4; ++i)
    if (!SameText(a.OemString[i], b.OemString[i])) return false;
  return std::memcmp(a.SystemUuid, b.SystemUuid, sizeof a.SystemUuid) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // The walk over a block of exactly the input's size.
  std::unique_ptr<uint8_t[]> table(new uint8_t[size]);
  if (size) std::memcpy(table.get(), data, size);
  Record walked = NewRecord();
  hal_smbios::WalkSmbiosTable(walked.get(), table.get(), size);

  // The same bytes through WMI.
  sim::SmbiosMachine &m = sim::smbios();
  m.present = true;
  m.firmware_table_api = false;
  m.wmi = true;
  m.table.assign(data, data + size);
  {
    LedgerMark ledger;
    Record viaWmi = NewRecord();
    hal_smbios::ParseSmbiosTable(viaWmi.get());
    ledger.Check("the WMI source kept a resource");
    FuzzCheck(SameStrings(*walked, *viaWmi), "the WMI source gave another record than the walk");
  }

  // The input as RawSMBIOSData, through the firmware table source.
  m.firmware_table_api = true;
  if (size < sizeof(sim::RawSmbiosHeader)) return 0;
  m.calling_method = data[0];
  m.major_version = data[1];
  m.minor_version = data[2];
  m.dmi_revision = data[3];
  m.table_length = uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                   uint32_t(data[7]) << 24;
  m.table.assign(data + 8, data + size);
  hal_smbios::LoadMachineInfo();
  // A product name is never longer than the table it came from.
  std::vector<char> name(size + 1);
  Get_MachineInfo(name.data());
  m.table_length.reset();
  return 0;
}
