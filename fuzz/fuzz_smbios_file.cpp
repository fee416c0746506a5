// libFuzzer target: arbitrary bytes as an SMBIOS table file, as
// `halctl smbios --file` and the profile's "file" reference read one: a
// `dmidecode --dump-bin` file (an "_SM3_", "_SM_" or "_DMI_" entry point at
// offset 0 and the table where it says) or a bare structure table. A file
// that is not one is refused with std::runtime_error; the table of one that
// is lies inside the file, walks without reading outside it, and comes back
// byte for byte when a profile that holds it is saved and loaded again.
#include "fuzz_check.h"

#include <sim/machine.h>
#include <sim/smbios.h>

#include "smbios_internal.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A machine of nothing but its SMBIOS table keeps the round trip short.
  sim::load_profile(sim::json{{"smbios", sim::json::object()}});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::SmbiosTableFile file;
  try {
    file = sim::parse_smbios_table_file(std::vector<uint8_t>(data, data + size));
  } catch (const std::runtime_error &) {
    return 0;
  }
  FuzzCheck(file.table.size() <= size, "the table is larger than its file");

  // The walk over a block of exactly the table's size.
  std::unique_ptr<uint8_t[]> table(new uint8_t[file.table.size()]);
  std::copy(file.table.begin(), file.table.end(), table.get());
  _MACHINE_INFO *info = hal_smbios::CreateMachineInfo();
  hal_smbios::WalkSmbiosTable(info, table.get(), file.table.size());
  hal_smbios::FreeMachineInfo(info);

  // Saved as a profile (structures or hex, whichever gives the bytes back)
  // and loaded again.
  sim::smbios().table = file.table;
  sim::load_profile(sim::save_profile());
  FuzzCheck(sim::smbios().table == file.table, "a saved table loads back changed");
  return 0;
}
