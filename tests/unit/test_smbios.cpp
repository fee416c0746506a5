// Machine information from SMBIOS: the walk over the structure table, the
// four structure handlers, both table sources, the load-time record and
// Get_MachineInfo; and the stand-in pieces behind them (the loader, the raw
// SMBIOS provider, the profile section and table files).
#include "fixture.h"
#include "wmi_client.h"

#include <hal/hal.h>
#include <sim/com.h>
#include <sim/loader.h>
#include <sim/smbios.h>
#include <util/stringproc.h>

#include "smbios_internal.h"

#include <windows.h>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Record = std::unique_ptr<_MACHINE_INFO, decltype(&hal_smbios::FreeMachineInfo)>;

const fs::path kProfiles = ProfilesDirectory();

// ---------------------------------------------------------------------------
// Building tables.

struct Field {
  size_t offset; // from the structure's start
  uint8_t value;
};

// The formatted bytes after the 4-byte header of a structure whose formatted
// length is `length`, zero apart from the fields given.
Bytes Formatted(uint8_t length, std::initializer_list<Field> fields) {
  Bytes data(length - 4u, 0);
  for (const Field &f : fields)
    if (f.offset >= 4 && f.offset < length) data[f.offset - 4] = f.value;
  return data;
}

sim::SmbiosStructure Structure(uint8_t type, Bytes data, std::vector<std::string> strings = {}) {
  sim::SmbiosStructure s;
  s.type = type;
  s.data = std::move(data);
  s.strings = std::move(strings);
  return s;
}

constexpr uint8_t kUuid[16] = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                               0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f};

// System Information of the given formatted length: manufacturer, product,
// version, serial, UUID, SKU and family as far as the length reaches.
sim::SmbiosStructure SystemInfo(const std::string &product, uint8_t length = 0x1B,
                                uint8_t product_number = 2) {
  Bytes data =
      Formatted(length, {{4, 1}, {5, product_number}, {6, 3}, {7, 4}, {0x19, 5}, {0x1A, 6}});
  for (size_t i = 0; i < 16 && 8 + i < length; ++i)
    data[8 + i - 4] = kUuid[i];
  return Structure(1, data, {"Maker", product, "Version 1", "SERIAL1", "SKU-1", "Family 1"});
}

// Baseboard Information (formatted length 0x0F), the product being string
// `product_number`.
sim::SmbiosStructure Baseboard(const std::string &product, uint8_t product_number = 2,
                               uint8_t length = 0x0F) {
  return Structure(
      2, Formatted(length, {{4, 1}, {5, product_number}, {6, 3}, {7, 4}, {8, 5}, {0x0A, 6}}),
      {"Board Maker", product, "Board Version", "BSERIAL", "Asset", "Slot A"});
}

sim::SmbiosStructure BiosInfo(uint8_t length, uint8_t major, uint8_t minor, uint8_t ec_major,
                              uint8_t ec_minor) {
  return Structure(0,
                   Formatted(length, {{4, 1},
                                      {5, 2},
                                      {8, 3},
                                      {0x14, major},
                                      {0x15, minor},
                                      {0x16, ec_major},
                                      {0x17, ec_minor}}),
                   {"Vendor", "V1.0", "01/02/2024"});
}

sim::SmbiosStructure OemStrings(uint8_t count, size_t present) {
  std::vector<std::string> strings;
  for (size_t i = 1; i <= present; ++i)
    strings.push_back("OEM " + std::to_string(i));
  return Structure(11, {count}, strings);
}

Bytes TableOf(std::initializer_list<sim::SmbiosStructure> structures, bool end = true) {
  sim::SmbiosTableBuilder b;
  for (auto &s : structures)
    b.add(s);
  if (end) b.end_of_table();
  return b.bytes();
}

Bytes TypicalTable() {
  return TableOf({BiosInfo(0x18, 1, 5, 2, 7), SystemInfo("Product X"), Baseboard("Board Y"),
                  OemStrings(2, 2)});
}

// ---------------------------------------------------------------------------
// Reading the record.

Record Walk(const uint8_t *data, size_t size) {
  Record r(hal_smbios::CreateMachineInfo(), &hal_smbios::FreeMachineInfo);
  hal_smbios::WalkSmbiosTable(r.get(), data, size);
  return r;
}
Record Walk(const Bytes &table) { return Walk(table.data(), table.size()); }

// UTF-8, through the library's own conversion: this also makes the library a
// dependency that the loader starts before main, as a host would.
std::optional<std::string> Text(LPCWSTR text) {
  if (!text) return std::nullopt;
  return StringProc::WStringToStringByUTF8(text);
}

bool AllZero(const BYTE (&bytes)[16]) {
  for (BYTE b : bytes)
    if (b) return false;
  return true;
}

// The product name through the export, or nullopt when it returns 0.
std::optional<std::string> ProductName(INT (*get)(LPSTR) = &Get_MachineInfo) {
  char buffer[512];
  std::memset(buffer, 0x5A, sizeof(buffer));
  if (get(buffer) != 1) return std::nullopt;
  return std::string(buffer);
}

// A table placed so that its last byte is the last readable byte before an
// inaccessible page: a read past the end faults.
class GuardedTable {
public:
  explicit GuardedTable(const Bytes &bytes) : page_(size_t(sysconf(_SC_PAGESIZE))) {
    span_ = (bytes.size() + page_ - 1) / page_ * page_ + page_;
    base_ = static_cast<uint8_t *>(
        mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    uint8_t *guard = base_ + span_ - page_;
    mprotect(guard, page_, PROT_NONE);
    data_ = guard - bytes.size();
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
    size_ = bytes.size();
  }
  GuardedTable(const GuardedTable &) = delete;
  GuardedTable &operator=(const GuardedTable &) = delete;
  ~GuardedTable() { munmap(base_, span_); }
  const uint8_t *data() const { return data_; }
  size_t size() const { return size_; }

private:
  size_t page_;
  size_t span_ = 0;
  uint8_t *base_ = nullptr;
  uint8_t *data_ = nullptr;
  size_t size_ = 0;
};

class SmbiosTest : public ComStateTest {
protected:
  // The machine's table is `table`; the record is built again from it, as
  // the library builds it when it loads.
  static void LoadTable(const Bytes &table) {
    sim::smbios().table = table;
    hal_smbios::LoadMachineInfo();
  }
  static const _MACHINE_INFO &Info() { return *hal_smbios::MachineInfo(); }
};

// ---------------------------------------------------------------------------
// The handlers and Get_MachineInfo.

TEST_F(SmbiosTest, RecordHoldsEveryFieldOfATypicalTable) {
  sim::smbios().major_version = 3;
  sim::smbios().minor_version = 6;
  sim::smbios().dmi_revision = 1;
  LoadTable(TypicalTable());
  const _MACHINE_INFO &r = Info();
  EXPECT_EQ(r.SmbiosMajorVersion, 3u);
  EXPECT_EQ(r.SmbiosMinorVersion, 6u);
  EXPECT_EQ(r.DmiRevision, 1u);
  EXPECT_EQ(Text(r.BiosVendor), "Vendor");
  EXPECT_EQ(Text(r.BiosVersion), "V1.0");
  EXPECT_EQ(Text(r.BiosReleaseDate), "01/02/2024");
  EXPECT_EQ(Text(r.BiosRelease), "1.05");
  EXPECT_EQ(Text(r.EmbeddedControllerRelease), "2.7");
  EXPECT_EQ(Text(r.SystemManufacturer), "Maker");
  EXPECT_EQ(Text(r.SystemProductName), "Product X");
  EXPECT_EQ(Text(r.SystemVersion), "Version 1");
  EXPECT_EQ(Text(r.SystemSerialNumber), "SERIAL1");
  EXPECT_EQ(0, std::memcmp(r.SystemUuid, kUuid, 16));
  EXPECT_EQ(Text(r.SystemSkuNumber), "SKU-1");
  EXPECT_EQ(Text(r.SystemFamily), "Family 1");
  EXPECT_EQ(Text(r.BaseboardManufacturer), "Board Maker");
  EXPECT_EQ(Text(r.BaseboardProduct), "Board Y");
  EXPECT_EQ(Text(r.BaseboardVersion), "Board Version");
  EXPECT_EQ(Text(r.BaseboardSerialNumber), "BSERIAL");
  EXPECT_EQ(Text(r.BaseboardAssetTag), "Asset");
  EXPECT_EQ(Text(r.BaseboardLocationInChassis), "Slot A");
  EXPECT_EQ(Text(r.OemString[0]), "OEM 1");
  EXPECT_EQ(Text(r.OemString[1]), "OEM 2");
  EXPECT_EQ(r.OemString[2], nullptr);
  EXPECT_EQ(r.OemString[3], nullptr);
  EXPECT_EQ(ProductName(), "Product X");
  EXPECT_TRUE(LedgerClean());
}

TEST_F(SmbiosTest, GetMachineInfoNeedsSystemProductAndBaseboardProduct) {
  struct Case {
    const char *name;
    Bytes table;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"both", TableOf({SystemInfo("Sys"), Baseboard("Board")}), "Sys"},
      {"baseboard product number 0", TableOf({SystemInfo("Sys"), Baseboard("Board", 0)}),
       std::nullopt},
      {"baseboard product beyond its strings", TableOf({SystemInfo("Sys"), Baseboard("B", 9)}),
       std::nullopt},
      {"no baseboard", TableOf({SystemInfo("Sys")}), std::nullopt},
      {"no system", TableOf({Baseboard("Board")}), std::nullopt},
      {"empty system product", TableOf({SystemInfo("Sys", 0x1B, 0), Baseboard("Board")}), ""},
      {"empty table", {}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    LoadTable(c.table);
    EXPECT_EQ(ProductName(), c.expected);
  }
}

TEST_F(SmbiosTest, GetMachineInfoWritesTheNameAndItsTerminatorOnly) {
  Bytes name = {'C', 'a', 'f', 0xE9, ' ', 0x80}; // Windows-1252: "Café €"
  LoadTable(TableOf({SystemInfo(std::string(name.begin(), name.end())), Baseboard("B")}));
  EXPECT_EQ(Text(Info().SystemProductName), "Caf\u00e9 \u20ac");
  char buffer[16];
  std::memset(buffer, 0x5A, sizeof(buffer));
  ASSERT_EQ(Get_MachineInfo(buffer), 1);
  EXPECT_EQ(0, std::memcmp(buffer, name.data(), name.size()));
  EXPECT_EQ(buffer[name.size()], '\0');
  for (size_t i = name.size() + 1; i < sizeof(buffer); ++i)
    EXPECT_EQ(buffer[i], 0x5A) << i;
  EXPECT_EQ(Get_MachineInfo(nullptr), 0);
}

TEST_F(SmbiosTest, WithoutARecordGetMachineInfoFails) {
  hal_smbios::UnloadMachineInfo();
  EXPECT_EQ(hal_smbios::MachineInfo(), nullptr);
  EXPECT_EQ(ProductName(), std::nullopt);
}

TEST_F(SmbiosTest, BiosReleasesNeedTheirBytesInTheFormattedPart) {
  struct Case {
    uint8_t length;
    std::optional<std::string> bios, ec;
  };
  const Case cases[] = {
      {0x12, std::nullopt, std::nullopt}, // before SMBIOS 2.4: no release bytes
      {0x14, std::nullopt, std::nullopt},
      {0x15, std::nullopt, std::nullopt}, // only the major release byte
      {0x16, "1.05", std::nullopt},
      {0x18, "1.05", "255.255"},
      {0x1A, "1.05", "255.255"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.length));
    Record r = Walk(TableOf({BiosInfo(c.length, 1, 5, 255, 255)}));
    EXPECT_EQ(Text(r->BiosVendor), "Vendor");
    EXPECT_EQ(Text(r->BiosReleaseDate), "01/02/2024");
    EXPECT_EQ(Text(r->BiosRelease), c.bios);
    EXPECT_EQ(Text(r->EmbeddedControllerRelease), c.ec);
  }
  Record r = Walk(TableOf({BiosInfo(0x18, 10, 99, 0, 0)}));
  EXPECT_EQ(Text(r->BiosRelease), "10.99");
  EXPECT_EQ(Text(r->EmbeddedControllerRelease), "0.0");
}

TEST_F(SmbiosTest, SystemUuidSkuAndFamilyFollowTheFormattedLength) {
  struct Case {
    uint8_t length;
    bool uuid;
    std::optional<std::string> sku, family;
  };
  const Case cases[] = {
      {0x08, false, std::nullopt, std::nullopt}, // SMBIOS 2.0
      {0x10, false, std::nullopt, std::nullopt}, // UUID cut short: not copied
      {0x18, true, std::nullopt, std::nullopt},
      {0x19, true, std::nullopt, std::nullopt}, // SMBIOS 2.1: no SKU or family
      {0x1A, true, "SKU-1", ""},                // family's byte is outside
      {0x1B, true, "SKU-1", "Family 1"},        // SMBIOS 2.4
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.length));
    Record r = Walk(TableOf({SystemInfo("P", c.length)}));
    EXPECT_EQ(Text(r->SystemProductName), "P");
    EXPECT_EQ(Text(r->SystemSerialNumber), "SERIAL1");
    if (c.uuid)
      EXPECT_EQ(0, std::memcmp(r->SystemUuid, kUuid, 16));
    else
      EXPECT_TRUE(AllZero(r->SystemUuid));
    EXPECT_EQ(Text(r->SystemSkuNumber), c.sku);
    EXPECT_EQ(Text(r->SystemFamily), c.family);
  }
}

TEST_F(SmbiosTest, BaseboardLocationNeedsMoreThanEightBytes) {
  // SMBIOS 2.0's eight bytes end before the asset tag.
  EXPECT_EQ(Walk(TableOf({Baseboard("B", 2, 8)}))->BaseboardLocationInChassis, nullptr);
  EXPECT_EQ(Text(Walk(TableOf({Baseboard("B", 2, 8)}))->BaseboardAssetTag), "");
  EXPECT_EQ(Text(Walk(TableOf({Baseboard("B", 2, 9)}))->BaseboardAssetTag), "Asset");
  // Longer than 8 but without the location's byte: it reads as no string.
  EXPECT_EQ(Text(Walk(TableOf({Baseboard("B", 2, 9)}))->BaseboardLocationInChassis), "");
  EXPECT_EQ(Text(Walk(TableOf({Baseboard("B", 2, 0x0A)}))->BaseboardLocationInChassis), "");
  EXPECT_EQ(Text(Walk(TableOf({Baseboard("B", 2, 0x0B)}))->BaseboardLocationInChassis), "Slot A");
  // Fields past a short formatted part are no strings, not string-set bytes.
  Record r = Walk(TableOf({Baseboard("B", 2, 6)}));
  EXPECT_EQ(Text(r->BaseboardProduct), "B");
  EXPECT_EQ(Text(r->BaseboardVersion), "");
  EXPECT_EQ(Text(r->BaseboardAssetTag), "");
}

TEST_F(SmbiosTest, OemStringsAreStoredForOneToFourStrings) {
  struct Case {
    uint8_t count;
    size_t present;
    std::vector<std::optional<std::string>> expected;
  };
  const Case cases[] = {
      {0, 3, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {1, 1, {"OEM 1", std::nullopt, std::nullopt, std::nullopt}},
      {2, 2, {"OEM 1", "OEM 2", std::nullopt, std::nullopt}},
      {4, 4, {"OEM 1", "OEM 2", "OEM 3", "OEM 4"}},
      {5, 5, {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {3, 1, {"OEM 1", "", "", std::nullopt}}, // the count claims more than there is
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(int(c.count));
    Record r = Walk(TableOf({OemStrings(c.count, c.present)}));
    for (size_t i = 0; i < 4; ++i)
      EXPECT_EQ(Text(r->OemString[i]), c.expected[i]) << i;
  }
  // No count byte at all: nothing.
  Record r = Walk(TableOf({Structure(11, {}, {"OEM 1"})}));
  EXPECT_EQ(r->OemString[0], nullptr);
}

TEST_F(SmbiosTest, TheLastOccurrenceOfATypeWins) {
  Record r = Walk(TableOf({Baseboard("First"), SystemInfo("S1"), Baseboard("Second"),
                           SystemInfo("S2", 8), OemStrings(2, 2), OemStrings(1, 1)}));
  EXPECT_EQ(Text(r->BaseboardProduct), "Second");
  EXPECT_EQ(Text(r->SystemProductName), "S2");
  // The short second structure leaves what only the first one filled.
  EXPECT_EQ(Text(r->SystemSkuNumber), "SKU-1");
  EXPECT_EQ(Text(r->OemString[0]), "OEM 1");
  EXPECT_EQ(Text(r->OemString[1]), "OEM 2");
}

TEST_F(SmbiosTest, StringLookupStaysInsideItsStructure) {
  // Product is string 7 of six: empty, not the next structure's text.
  auto system = SystemInfo("P");
  system.data[5 - 4] = 7;
  Record r = Walk(TableOf({system, Baseboard("Board")}));
  EXPECT_EQ(Text(r->SystemProductName), "");
  EXPECT_EQ(Text(r->SystemVersion), "Version 1");
  // A structure without strings: every string field is empty.
  auto bare = SystemInfo("P");
  bare.strings.clear();
  r = Walk(TableOf({bare, Baseboard("Board")}));
  EXPECT_EQ(Text(r->SystemManufacturer), "");
  EXPECT_EQ(Text(r->SystemProductName), "");
  EXPECT_EQ(Text(r->BaseboardProduct), "Board");
}

// ---------------------------------------------------------------------------
// The walk.

TEST_F(SmbiosTest, WalkStopsAtMalformedStructures) {
  Bytes good = TableOf({SystemInfo("Sys")}, false);
  Bytes board = TableOf({Baseboard("Board")}, false);
  auto with = [&](Bytes middle) {
    Bytes t = good;
    t.insert(t.end(), middle.begin(), middle.end());
    t.insert(t.end(), board.begin(), board.end());
    return t;
  };
  // A formatted length below the header ends the walk: the board is not seen.
  for (uint8_t length : {0, 1, 2, 3}) {
    SCOPED_TRACE(int(length));
    Record r = Walk(with({0x88, length, 0, 0, 0, 0}));
    EXPECT_EQ(Text(r->SystemProductName), "Sys");
    EXPECT_EQ(r->BaseboardProduct, nullptr);
  }
  // A structure of a type nobody handles is skipped.
  Record r = Walk(with(TableOf({Structure(0x88, {1, 2, 3}, {"x", "y"})}, false)));
  EXPECT_EQ(Text(r->BaseboardProduct), "Board");
  // A formatted part that reaches past the table: not handled, the walk ends.
  Bytes cut = TableOf({Baseboard("Board")}, false);
  cut.resize(0x0E);
  r = Walk(cut);
  EXPECT_EQ(r->BaseboardManufacturer, nullptr);
  // A string set without its double NUL: the structure is handled, its
  // unterminated last string is no string, and the walk ends.
  Bytes open = TableOf({SystemInfo("Sys")}, false);
  open.resize(open.size() - 2); // "Family 1" loses its NUL, the set its end
  r = Walk(open);
  EXPECT_EQ(Text(r->SystemProductName), "Sys");
  EXPECT_EQ(Text(r->SystemSkuNumber), "SKU-1");
  EXPECT_EQ(Text(r->SystemFamily), "");
}

TEST_F(SmbiosTest, EndOfTableStructureDoesNotEndTheWalk) {
  // Structures after type 127 are read like any other: the walk runs to the
  // end of the bytes it was given.
  Bytes table = TableOf({SystemInfo("Sys")});
  Bytes board = TableOf({Baseboard("After the end")}, false);
  table.insert(table.end(), board.begin(), board.end());
  Record r = Walk(table);
  EXPECT_EQ(Text(r->SystemProductName), "Sys");
  EXPECT_EQ(Text(r->BaseboardProduct), "After the end");
}

TEST_F(SmbiosTest, WalkNeverReadsPastTheTable) {
  // The table ends where an inaccessible page begins: a read past its end
  // faults. Every prefix of a typical table, and the table with each byte
  // made 0x00 or 0xFF (bogus lengths, lost terminators, huge string numbers).
  Bytes table = TypicalTable();
  for (size_t n = 0; n <= table.size(); ++n) {
    GuardedTable t(Bytes(table.begin(), table.begin() + std::ptrdiff_t(n)));
    Walk(t.data(), t.size());
  }
  for (size_t i = 0; i < table.size(); ++i) {
    for (uint8_t v : {0x00, 0xFF}) {
      Bytes bent = table;
      bent[i] = v;
      bent.pop_back(); // and no final double NUL
      GuardedTable t(bent);
      Walk(t.data(), t.size());
    }
  }
  Record r = Walk(nullptr, 0);
  EXPECT_EQ(r->SystemProductName, nullptr);
}

TEST_F(SmbiosTest, PrefixesOfATableGiveWhatTheyHold) {
  Bytes table = TableOf({SystemInfo("Sys"), Baseboard("Board")}, false);
  size_t system_size = TableOf({SystemInfo("Sys")}, false).size();
  for (size_t n = 0; n <= table.size(); ++n) {
    SCOPED_TRACE(n);
    GuardedTable t(Bytes(table.begin(), table.begin() + std::ptrdiff_t(n)));
    Record r = Walk(t.data(), t.size());
    // The system structure is handled once its formatted part is there.
    EXPECT_EQ(r->SystemManufacturer != nullptr, n >= 0x1B);
    // The board is handled once the system's string set is complete and its
    // own formatted part is there.
    EXPECT_EQ(r->BaseboardManufacturer != nullptr, n >= system_size + 0x0F);
  }
}

// ---------------------------------------------------------------------------
// GetSystemFirmwareTable as the source.

TEST_F(SmbiosTest, BogusFirmwareTableSizesLeaveTheTableUnwalked) {
  size_t raw_size = sim::smbios().raw_smbios_data().size();
  struct Case {
    const char *name;
    std::optional<uint32_t> reported, returned;
  };
  const Case cases[] = {
      {"reported size 0", 0, std::nullopt},
      {"reported size below the header", 7, std::nullopt},
      {"reported size larger than the table", uint32_t(raw_size + 16), std::nullopt},
      {"second call returns fewer bytes", std::nullopt, uint32_t(raw_size - 1)},
      {"second call returns only the header", std::nullopt, 8},
      {"second call returns more bytes", std::nullopt, uint32_t(raw_size + 1)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::smbios().reported_size = c.reported;
    sim::smbios().returned_size = c.returned;
    hal_smbios::LoadMachineInfo();
    const _MACHINE_INFO &r = Info();
    EXPECT_EQ(r.SmbiosMajorVersion, 0u);
    EXPECT_EQ(r.SystemProductName, nullptr);
    EXPECT_EQ(r.BiosVendor, nullptr);
    EXPECT_EQ(ProductName(), std::nullopt);
  }
  // The firmware table is there: WMI is not asked instead.
  EXPECT_EQ(sim::call_count("CoInitialize"), 0u);
}

TEST_F(SmbiosTest, HeaderLengthIsBoundedByTheBytesReceived) {
  Bytes table = TableOf({SystemInfo("Sys"), Baseboard("Board")});
  sim::smbios().table_length = uint32_t(table.size() + 4096);
  LoadTable(table);
  EXPECT_EQ(ProductName(), "Sys");
  // A header length shorter than the table hides what lies beyond it.
  sim::smbios().table_length = uint32_t(TableOf({SystemInfo("Sys")}, false).size());
  LoadTable(table);
  EXPECT_EQ(Text(Info().SystemProductName), "Sys");
  EXPECT_EQ(Info().BaseboardProduct, nullptr);
}

TEST_F(SmbiosTest, FailingFirmwareTableCallLeavesTheRecordEmpty) {
  sim::fail_call("GetSystemFirmwareTable", 0, ERROR_INVALID_FUNCTION, 2);
  hal_smbios::LoadMachineInfo();
  ASSERT_NE(hal_smbios::MachineInfo(), nullptr);
  EXPECT_EQ(Info().SystemProductName, nullptr);
  EXPECT_EQ(sim::call_count("GetSystemFirmwareTable"), 2u);
  EXPECT_TRUE(LedgerClean());
}

TEST_F(SmbiosTest, FirmwareTableSourceAsksKernel32) {
  sim::reset_calls();
  hal_smbios::LoadMachineInfo();
  EXPECT_EQ(sim::call_count("GetModuleHandleW"), 1u);
  EXPECT_EQ(sim::call_count("GetProcAddress"), 1u);
  EXPECT_EQ(sim::call_count("GetSystemFirmwareTable"), 2u);
  EXPECT_EQ(sim::call_count("LoadLibraryW"), 0u);
  EXPECT_EQ(ProductName(), "21BX0016US");
  EXPECT_TRUE(LedgerClean());
}

// ---------------------------------------------------------------------------
// WMI as the source.

TEST_F(SmbiosTest, WithoutTheFirmwareTableFunctionWmiServesTheTable) {
  sim::smbios().firmware_table_api = false;
  LoadTable(TypicalTable());
  const _MACHINE_INFO &r = Info();
  EXPECT_EQ(sim::call_count("GetSystemFirmwareTable"), 0u);
  // WMI's table has no header: no versions.
  EXPECT_EQ(r.SmbiosMajorVersion, 0u);
  EXPECT_EQ(r.SmbiosMinorVersion, 0u);
  EXPECT_EQ(r.DmiRevision, 0u);
  EXPECT_EQ(Text(r.BiosRelease), "1.05");
  EXPECT_EQ(Text(r.OemString[1]), "OEM 2");
  EXPECT_EQ(ProductName(), "Product X");
  // COM was initialised for the read and uninitialised after it.
  EXPECT_EQ(sim::call_count("CoInitialize"), 1u);
  EXPECT_EQ(sim::call_count("CoUninitialize"), 1u);
  EXPECT_EQ(sim::com::apartment().inits, 0u);
  EXPECT_TRUE(LedgerClean());
}

TEST_F(SmbiosTest, WmiFallbackAcceptsSecuritySetBefore) {
  sim::smbios().firmware_table_api = false;
  LoadTable(TypicalTable()); // sets process security
  ASSERT_TRUE(sim::com::security_initialized());
  hal_smbios::LoadMachineInfo(); // CoInitializeSecurity now says RPC_E_TOO_LATE
  EXPECT_EQ(ProductName(), "Product X");
  EXPECT_TRUE(LedgerClean());
}

// The fallback leaves the thread's COM as it found it: it balances its own
// CoInitialize (S_OK or S_FALSE) and, on a thread that is already in the
// multithreaded apartment (RPC_E_CHANGED_MODE), reads the table without
// uninitialising what it did not initialise.
TEST_F(SmbiosTest, WmiFallbackLeavesTheThreadsComAsItFoundIt) {
  struct Case {
    const char *name;
    std::optional<DWORD> apartment_before; // COINIT_* of the caller, if any
    unsigned uninits;                      // CoUninitialize calls of the fallback
  };
  const Case cases[] = {
      {"no apartment", std::nullopt, 1},
      {"single-threaded apartment", DWORD(COINIT_APARTMENTTHREADED), 1},
      {"multithreaded apartment", DWORD(COINIT_MULTITHREADED), 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::com::reset_process_state();
    sim::smbios().firmware_table_api = false;
    sim::smbios().table = TypicalTable();
    if (c.apartment_before) {
      ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, *c.apartment_before)));
    }
    unsigned inits_before = sim::com::apartment().inits;
    sim::reset_calls();
    std::vector<BYTE> read;
    EXPECT_TRUE(hal_smbios::ReadSmbiosViaWmi(read));
    EXPECT_EQ(read, sim::smbios().table);
    EXPECT_EQ(sim::call_count("CoUninitialize"), c.uninits);
    EXPECT_EQ(sim::com::apartment().inits, inits_before);
    if (c.apartment_before) CoUninitialize();
  }
}

TEST_F(SmbiosTest, GetMachineInfoFailsWhenTheNameCannotBeConverted) {
  LoadTable(TableOf({SystemInfo("Sys"), Baseboard("B")}));
  for (unsigned nth : {1u, 2u}) { // the size query, then the conversion
    SCOPED_TRACE(nth);
    sim::clear_faults();
    sim::fail_call("WideCharToMultiByte", 0, ERROR_INVALID_PARAMETER, nth);
    char buffer[16];
    std::memset(buffer, 0x5A, sizeof(buffer));
    EXPECT_EQ(Get_MachineInfo(buffer), 0);
    for (char b : buffer)
      EXPECT_EQ(b, 0x5A);
  }
}

// A string whose conversion fails while the record is built stays unset:
// the product name is either the table's or absent, never an empty stand-in.
TEST_F(SmbiosTest, AFieldWhoseConversionFailedAtLoadStaysUnset) {
  const Bytes table = TableOf({SystemInfo("Sys"), Baseboard("B")});
  bool name_refused = false;
  // Every conversion of the load fails in turn: the size query and the
  // conversion of each string.
  for (unsigned nth = 1; nth <= 40; ++nth) {
    SCOPED_TRACE(nth);
    sim::clear_faults();
    sim::fail_call("MultiByteToWideChar", 0, ERROR_INVALID_PARAMETER, nth);
    LoadTable(table);
    sim::clear_faults();
    std::optional<std::string> name = ProductName();
    if (name) {
      EXPECT_EQ(*name, "Sys");
    } else {
      name_refused = true;
    }
  }
  EXPECT_TRUE(name_refused);
}

TEST_F(SmbiosTest, FailingWmiCallsLeaveTheRecordEmptyAndReleaseEverything) {
  const char *calls[] = {"CoInitialize",
                         "CoInitializeSecurity",
                         "CoCreateInstance",
                         "IWbemLocator::ConnectServer",
                         "CoSetProxyBlanket",
                         "IWbemServices::CreateInstanceEnum",
                         "IEnumWbemClassObject::Next",
                         "IWbemClassObject::Get"};
  for (const char *call : calls) {
    SCOPED_TRACE(call);
    sim::reset_all();
    sim::com::reset_process_state();
    sim::smbios().firmware_table_api = false;
    sim::fail_call(call, E_FAIL);
    hal_smbios::LoadMachineInfo();
    EXPECT_EQ(sim::call_count(call), 1u);
    ASSERT_NE(hal_smbios::MachineInfo(), nullptr);
    EXPECT_EQ(Info().SystemProductName, nullptr);
    EXPECT_EQ(ProductName(), std::nullopt);
    EXPECT_EQ(sim::com::apartment().inits, 0u);
    EXPECT_TRUE(LedgerClean());
  }
}

TEST_F(SmbiosTest, NoWmiInstanceMeansNoTable) {
  sim::smbios().firmware_table_api = false;
  sim::smbios().wmi = false;
  hal_smbios::LoadMachineInfo();
  EXPECT_EQ(Info().SystemProductName, nullptr);
  std::vector<BYTE> table = {1, 2, 3};
  EXPECT_FALSE(hal_smbios::ReadSmbiosViaWmi(table));
  EXPECT_EQ(sim::com::apartment().inits, 0u);
  EXPECT_TRUE(LedgerClean());
}

TEST_F(SmbiosTest, ReadSmbiosViaWmiGivesTheStructureTable) {
  Bytes table = TypicalTable();
  sim::smbios().table = table;
  std::vector<BYTE> read;
  ASSERT_TRUE(hal_smbios::ReadSmbiosViaWmi(read));
  EXPECT_EQ(read, table);
  EXPECT_TRUE(LedgerClean());
}

// ---------------------------------------------------------------------------
// The library's own record, built when it loads.

// The library this program started with.
std::string LibraryPath() { return HALCORE_LIBRARY; }

// Loads a private copy of the library (its static initialisation builds its
// record from the current machine), reads the product name through its
// export and unloads it.
std::optional<std::string> LoadLibraryCopyAndAsk() {
  fs::path copy = fs::temp_directory_path() / ("halcore-copy-" + std::to_string(getpid()) + ".so");
  fs::copy_file(LibraryPath(), copy, fs::copy_options::overwrite_existing);
  void *lib = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
  fs::remove(copy);
  if (!lib) {
    ADD_FAILURE() << dlerror();
    return std::nullopt;
  }
  auto get = reinterpret_cast<INT (*)(LPSTR)>(dlsym(lib, "Get_MachineInfo"));
  std::optional<std::string> name = get ? ProductName(get) : std::nullopt;
  EXPECT_NE(get, nullptr);
  dlclose(lib);
  return name;
}

TEST_F(SmbiosTest, LibraryBuiltItsRecordWhenItLoaded) {
  // The library in this process loaded before main, before anything chose a
  // machine: its first platform call loaded the built-in one.
  void *lib = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(lib, nullptr);
  auto get = reinterpret_cast<INT (*)(LPSTR)>(dlsym(lib, "Get_MachineInfo"));
  ASSERT_NE(get, nullptr);
  EXPECT_EQ(ProductName(get), "21BX0016US");
  dlclose(lib);
}

TEST_F(SmbiosTest, LibraryLoadedOnAnotherMachineReadsThatMachine) {
  LoadTable(TableOf({SystemInfo("Loaded Here"), Baseboard("B")}));
  EXPECT_EQ(LoadLibraryCopyAndAsk(), "Loaded Here");
  sim::smbios().firmware_table_api = false;
  sim::smbios().table = TableOf({SystemInfo("Through WMI"), Baseboard("B")});
  EXPECT_EQ(LoadLibraryCopyAndAsk(), "Through WMI");
  EXPECT_TRUE(LedgerClean());
}

// ---------------------------------------------------------------------------
// Machines.

TEST_F(SmbiosTest, BuiltInMachineIsTheContosoLaptop) {
  hal_smbios::LoadMachineInfo();
  const _MACHINE_INFO &r = Info();
  EXPECT_EQ(r.SmbiosMajorVersion, 3u);
  EXPECT_EQ(r.SmbiosMinorVersion, 4u);
  EXPECT_EQ(Text(r.BiosVendor), "CONTOSO");
  EXPECT_EQ(Text(r.BiosVersion), "N3HET88W (1.60 )");
  EXPECT_EQ(Text(r.BiosReleaseDate), "11/07/2023");
  EXPECT_EQ(Text(r.BiosRelease), "1.60");
  EXPECT_EQ(Text(r.SystemManufacturer), "CONTOSO");
  EXPECT_EQ(Text(r.SystemProductName), "21BX0016US");
  EXPECT_EQ(Text(r.SystemVersion), "Aero 13s Gen 1");
  EXPECT_EQ(Text(r.SystemSerialNumber), "PF3XK2LM");
  EXPECT_EQ(Text(r.SystemSkuNumber), "CONTOSO_MT_21BX_BU_Aero_FM_Aero 13s Gen 1");
  EXPECT_EQ(Text(r.SystemFamily), "Aero 13s Gen 1");
  EXPECT_FALSE(AllZero(r.SystemUuid));
  EXPECT_EQ(Text(r.BaseboardManufacturer), "CONTOSO");
  EXPECT_EQ(Text(r.BaseboardProduct), "21BX0016US");
  EXPECT_EQ(Text(r.BaseboardVersion), "SDK0T76479 WIN");
  EXPECT_EQ(Text(r.BaseboardSerialNumber), "L1HF2AL00YZ");
  // The processor structure names the built-in processor.
  auto structures = sim::decode_structures(sim::smbios().table);
  ASSERT_TRUE(structures);
  bool processor = false;
  for (auto &s : *structures) {
    if (s.type != 4) continue;
    processor = true;
    EXPECT_EQ(s.strings.at(s.data.at(0x07 - 4) - 1), "Qualcomm Technologies Inc");
    EXPECT_EQ(s.strings.at(s.data.at(0x10 - 4) - 1), "Snapdragon(R) 8cx Gen 3 @ 3.0 GHz");
  }
  EXPECT_TRUE(processor);
}

TEST_F(SmbiosTest, ExampleMachinesReadTheirTables) {
  struct Case {
    const char *machine;
    const char *product;
    DWORD major, minor;
  };
  const Case cases[] = {
      {"amd-laptop", "Northwind Strata 845 14 inch G10 Notebook PC", 3, 4},
      {"intel-laptop", "Meridian 7440", 3, 5},
      {"wmi-smbios", "Slate 9 with 5G", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.machine);
    sim::load_profile_file((kProfiles / "examples" / c.machine).string());
    sim::com::reset_process_state();
    hal_smbios::LoadMachineInfo();
    EXPECT_EQ(ProductName(), c.product);
    EXPECT_EQ(Info().SmbiosMajorVersion, c.major);
    EXPECT_EQ(Info().SmbiosMinorVersion, c.minor);
    EXPECT_NE(Info().BiosVersion, nullptr);
    EXPECT_NE(Info().OemString[0], nullptr);
    EXPECT_TRUE(LedgerClean());
  }
}

// ---------------------------------------------------------------------------
// The stand-in: loader.

TEST_F(SmbiosTest, Kernel32ExportsTheFirmwareTableFunctionUnlessTakenAway) {
  HMODULE kernel32 = GetModuleHandleW(u"kernel32");
  ASSERT_NE(kernel32, nullptr);
  EXPECT_EQ(GetModuleHandleW(u"KERNEL32.DLL"), kernel32);
  EXPECT_EQ(GetModuleHandleW(u"C:\\Windows\\System32\\kernel32.dll"), kernel32);
  EXPECT_EQ(GetModuleHandleW(u"D:\\elsewhere\\kernel32.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  FARPROC proc = GetProcAddress(kernel32, "GetSystemFirmwareTable");
  EXPECT_EQ(proc, sim::as_farproc(&GetSystemFirmwareTable));
  EXPECT_EQ(GetProcAddress(kernel32, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_EQ(GetProcAddress(kernel32, reinterpret_cast<LPCSTR>(uintptr_t(1))), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  sim::smbios().firmware_table_api = false;
  EXPECT_EQ(GetProcAddress(kernel32, "GetSystemFirmwareTable"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(LedgerClean());
}

TEST_F(SmbiosTest, LoadLibraryReferencesAreCountedAndReleased) {
  sim::register_module("simtest.dll", {});
  EXPECT_EQ(GetModuleHandleW(u"simtest"), nullptr);
  HMODULE a = LoadLibraryW(u"simtest.dll");
  ASSERT_NE(a, nullptr);
  HMODULE b = LoadLibraryW(u"C:\\Windows\\system32\\SIMTEST.DLL");
  EXPECT_EQ(a, b);
  EXPECT_EQ(GetModuleHandleW(u"simtest"), a); // no reference added
  EXPECT_EQ(sim::ledger().live(sim::Resource::Module), 2);
  EXPECT_TRUE(FreeLibrary(a));
  EXPECT_TRUE(FreeLibrary(b));
  EXPECT_TRUE(LedgerClean());
  EXPECT_EQ(GetModuleHandleW(u"simtest"), nullptr);
  EXPECT_FALSE(FreeLibrary(a));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(sim::ledger().misuses(), 1);
  sim::ledger().reset();
  EXPECT_EQ(LoadLibraryW(u"nosuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(u""), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  bool present = false;
  sim::register_module("absent.dll", {"", false, [&] { return present; }});
  EXPECT_EQ(LoadLibraryW(u"absent.dll"), nullptr);
  present = true;
  HMODULE c = LoadLibraryW(u"absent.dll");
  EXPECT_NE(c, nullptr);
  EXPECT_TRUE(FreeLibrary(c));
  EXPECT_TRUE(LedgerClean());
}

TEST_F(SmbiosTest, DirectoryAndFileNameCallsFollowTheBufferRules) {
  WCHAR buffer[64];
  EXPECT_EQ(GetSystemDirectoryW(buffer, 64), 19u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\system32");
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  EXPECT_EQ(GetSystemDirectoryW(buffer, 19), 20u); // needs the terminator too
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), 20u);

  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 64), 53u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Program Files\\Hardware Manager\\HardwareManager.exe");
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(u"kernel32"), buffer, 64), 32u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Windows\\system32\\kernel32.dll");
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer, 8), 8u);
  EXPECT_EQ(std::u16string(buffer), u"C:\\Prog");
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

// ---------------------------------------------------------------------------
// The stand-in: the raw SMBIOS provider.

TEST_F(SmbiosTest, FirmwareTableCallFollowsItsReturnRules) {
  Bytes table = TableOf({SystemInfo("P")});
  sim::smbios().table = table;
  sim::smbios().major_version = 2;
  sim::smbios().minor_version = 8;
  UINT size = GetSystemFirmwareTable(sim::kRawSmbiosProvider, 0, nullptr, 0);
  ASSERT_EQ(size, table.size() + 8);
  Bytes buffer(size + 4, 0xAA);
  EXPECT_EQ(GetSystemFirmwareTable(sim::kRawSmbiosProvider, 0, buffer.data(), size - 1), size);
  EXPECT_EQ(buffer[0], 0xAA); // too small: nothing written
  EXPECT_EQ(GetSystemFirmwareTable(sim::kRawSmbiosProvider, 0, buffer.data(), size + 4), size);
  sim::RawSmbiosHeader header;
  std::memcpy(&header, buffer.data(), 8);
  EXPECT_EQ(header.major_version, 2);
  EXPECT_EQ(header.minor_version, 8);
  EXPECT_EQ(header.length, table.size());
  EXPECT_TRUE(std::equal(table.begin(), table.end(), buffer.begin() + 8));
  EXPECT_EQ(buffer[size], 0xAA);

  EXPECT_EQ(GetSystemFirmwareTable(0x41435049 /* ACPI */, 0x50434146, buffer.data(), size), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
  EXPECT_EQ(GetSystemFirmwareTable(0x12345678, 0, buffer.data(), size), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  sim::load_profile(sim::json::object()); // a machine without a table
  EXPECT_EQ(GetSystemFirmwareTable(sim::kRawSmbiosProvider, 0, nullptr, 0), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_FOUND));
}

// ---------------------------------------------------------------------------
// The stand-in: the profile section and table files.

class TempDir {
public:
  TempDir() : path_(fs::temp_directory_path() / ("smbios-test-" + std::to_string(getpid()))) {
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path Write(const std::string &name, const Bytes &bytes) const {
    std::ofstream(path_ / name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path_ / name;
  }
  fs::path Write(const std::string &name, const std::string &text) const {
    std::ofstream(path_ / name) << text;
    return path_ / name;
  }
  const fs::path &path() const { return path_; }

private:
  fs::path path_;
};

TEST_F(SmbiosTest, ProfileGivesTheTableAsStructuresHexOrFile) {
  Bytes table = TableOf({SystemInfo("From Profile"), Baseboard("B")});
  std::string hex;
  for (uint8_t b : table) {
    char text[4];
    std::snprintf(text, sizeof(text), "%02x ", b);
    hex += text;
  }
  sim::load_profile({{"smbios", {{"hex", hex}, {"version", {{"major", 2}, {"minor", 7}}}}}});
  EXPECT_EQ(sim::smbios().table, table);
  EXPECT_EQ(sim::smbios().major_version, 2);

  // Saving gives structures that load back to the same bytes.
  sim::json saved = sim::save_profile()["smbios"];
  ASSERT_TRUE(saved.contains("structures"));
  sim::load_profile({{"smbios", saved}});
  EXPECT_EQ(sim::smbios().table, table);
  EXPECT_EQ(sim::smbios().minor_version, 7);

  // A file, relative to the profile that names it.
  TempDir dir;
  dir.Write("machine.dmi", table);
  fs::path profile = dir.Write(
      "profile.json", std::string(R"({"smbios": {"file": "machine.dmi", "firmware_table_api": false,
                                                 "reported_size": 3}})"));
  sim::load_profile_file(profile.string());
  EXPECT_EQ(sim::smbios().table, table);
  EXPECT_FALSE(sim::smbios().firmware_table_api);
  EXPECT_EQ(sim::smbios().reported_size, 3u);

  // Malformed bytes are kept, saved as hex and loaded back: a cut-off
  // structure, and one whose string set starts with a lone NUL.
  for (const auto &[bytes, text] : {std::pair<Bytes, const char *>{{1, 2, 3}, "01 02 03"},
                                    {{1, 4, 0, 0, 0, 'A', 0, 0}, "01 04 00 00 00 41 00 00"}}) {
    SCOPED_TRACE(text);
    sim::smbios().table = bytes;
    saved = sim::save_profile()["smbios"];
    EXPECT_EQ(saved["hex"], text);
    sim::load_profile({{"smbios", saved}});
    EXPECT_EQ(sim::smbios().table, bytes);
  }

  for (const char *bad : {R"({"smbios": {"hexx": ""}})", R"({"smbios": {"hex": "0"}})",
                          R"({"smbios": {"structures": [{"type": 300}]}})",
                          R"({"smbios": {"structures": [{"type": 1, "strings": [""]}]}})",
                          R"({"smbios": {"file": "/no/such/table"}})"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(sim::load_profile(sim::json::parse(bad)), std::runtime_error);
  }
}

TEST_F(SmbiosTest, DumpBinFilesCarryTheirVersion) {
  Bytes table = TableOf({SystemInfo("Dumped"), Baseboard("B")});
  // A 64-bit entry point: version 3.2.1, table at 32.
  Bytes sm3 = {'_', 'S', 'M', '3', '_', 0, 0x18, 3, 2, 1, 1, 0};
  for (int i = 0; i < 4; ++i)
    sm3.push_back(uint8_t(table.size() >> (8 * i)));
  for (int i = 0; i < 8; ++i)
    sm3.push_back(i == 0 ? 32 : 0);
  sm3.resize(32, 0);
  sm3.insert(sm3.end(), table.begin(), table.end());
  auto f = sim::parse_smbios_table_file(sm3);
  EXPECT_EQ(f.table, table);
  EXPECT_EQ(f.major_version, 3);
  EXPECT_EQ(f.minor_version, 2);
  EXPECT_EQ(f.dmi_revision, 1);

  // A 32-bit entry point: version 2.8, "_DMI_" with length and address.
  // The 0x1F bytes of the entry point, padded to 32, then the table.
  Bytes sm(32 + table.size(), 0);
  std::memcpy(sm.data(), "_SM_", 4);
  sm[6] = 2;
  sm[7] = 8;
  std::memcpy(sm.data() + 0x10, "_DMI_", 5);
  sm[0x16] = uint8_t(table.size());
  sm[0x17] = uint8_t(table.size() >> 8);
  sm[0x18] = 32;
  std::copy(table.begin(), table.end(), sm.begin() + 32);
  f = sim::parse_smbios_table_file(sm);
  EXPECT_EQ(f.table, table);
  EXPECT_EQ(f.major_version, 2);
  EXPECT_EQ(f.minor_version, 8);

  // An entry point whose table lies outside the file is refused.
  sm.resize(40);
  EXPECT_THROW(sim::parse_smbios_table_file(sm), std::runtime_error);
  sm3.resize(20);
  EXPECT_THROW(sim::parse_smbios_table_file(sm3), std::runtime_error);

  // The shipped dump of a virtual machine.
  sim::load_smbios_table_file((kProfiles / "tables" / "qemu-q35.bin").string());
  EXPECT_EQ(sim::smbios().major_version, 2);
  EXPECT_EQ(sim::smbios().minor_version, 8);
  hal_smbios::LoadMachineInfo();
  EXPECT_EQ(Text(Info().SystemProductName), "Standard PC (Q35 + ICH9, 2009)");
  EXPECT_EQ(Info().BaseboardProduct, nullptr); // QEMU's table has no baseboard
  EXPECT_EQ(ProductName(), std::nullopt);
}

} // namespace
