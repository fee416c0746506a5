// The SMBIOS module's inner pieces, for the programs that look inside the
// machine record: the unit tests, the benchmark and the fuzz target.
// None of this is exported from the library.
#pragma once

#include <hal/hal.h>

#include <cstddef>
#include <vector>

namespace hal_smbios {

// The record's string fields apart from the OEM strings.
inline constexpr LPWSTR _MACHINE_INFO::*kStringFields[] = {
    &_MACHINE_INFO::BiosVendor,
    &_MACHINE_INFO::BiosVersion,
    &_MACHINE_INFO::BiosReleaseDate,
    &_MACHINE_INFO::BiosRelease,
    &_MACHINE_INFO::EmbeddedControllerRelease,
    &_MACHINE_INFO::SystemManufacturer,
    &_MACHINE_INFO::SystemProductName,
    &_MACHINE_INFO::SystemVersion,
    &_MACHINE_INFO::SystemSerialNumber,
    &_MACHINE_INFO::SystemSkuNumber,
    &_MACHINE_INFO::SystemFamily,
    &_MACHINE_INFO::BaseboardManufacturer,
    &_MACHINE_INFO::BaseboardProduct,
    &_MACHINE_INFO::BaseboardVersion,
    &_MACHINE_INFO::BaseboardSerialNumber,
    &_MACHINE_INFO::BaseboardAssetTag,
    &_MACHINE_INFO::BaseboardLocationInChassis,
};

// A record with every field 0 or null; null when it cannot be allocated.
_MACHINE_INFO *CreateMachineInfo();
// Releases every string the record holds, then the record.
void FreeMachineInfo(_MACHINE_INFO *info);

// Fills the record from the machine's table: GetSystemFirmwareTable('RSMB')
// when kernel32 exports it, the WMI class MSSMBios_RawSMBiosTables otherwise.
void ParseSmbiosTable(_MACHINE_INFO *info);
// The structure table alone, `length` bytes. Never reads outside it.
void WalkSmbiosTable(_MACHINE_INFO *info, const BYTE *table, size_t length);
// The structure table from ROOT\WMI; false when WMI cannot give it.
bool ReadSmbiosViaWmi(std::vector<BYTE> &table);

// The process-wide record that load time built (null before, after unload,
// or when it could not be allocated).
const _MACHINE_INFO *MachineInfo();
// What load and unload do: build the record from the current machine, and
// release it. Load releases a record that exists first.
void LoadMachineInfo();
void UnloadMachineInfo();

} // namespace hal_smbios
