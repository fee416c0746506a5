// The memory module: its list, every class on the built-in machine, the
// capacity and speed conversions, the buffer and null-pointer rules, entries
// that no longer match a module, and locators that WQL must see as text.
#include "fixture.h"

#include <hal/hal.h>
#include <sim/wmi.h>

#include <wbemidl.h>
#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

using sim::json;

namespace {

constexpr char kCimv2[] = "ROOT\\CIMV2";

// A list entry that names module `index`.
MM_DEVICE_ENTRY Entry(ULONG index) {
  MM_DEVICE_ENTRY e = {};
  e.Index = index;
  return e;
}

struct Answer {
  INT result = 0;
  std::string bytes;
  ULONG returned = 0xDEADBEEF;
  bool untouched = true; // nothing past what the class wrote changed
};

// One query through HalQueryInformation into a marked buffer of `length`
// bytes (and eight more); `written` is what a success writes.
Answer Query(PVOID context, ULONG info_class, ULONG length, size_t written_if_number = 0) {
  std::vector<unsigned char> buffer(length + 8, 0xCC);
  Answer a;
  a.result = HalQueryInformation(HAL_DEVICE_MEMORY, context, info_class, buffer.data(), length,
                                 &a.returned);
  size_t written = 0;
  if (a.result) written = written_if_number ? written_if_number : a.returned;
  if (written <= length) a.bytes.assign(buffer.begin(), buffer.begin() + written);
  for (size_t i = written; i < buffer.size(); ++i)
    if (buffer[i] != 0xCC) a.untouched = false;
  return a;
}

std::optional<std::string> Text(ULONG index, ULONG info_class, ULONG length = 64) {
  MM_DEVICE_ENTRY e = Entry(index);
  Answer a = Query(&e, info_class, length);
  EXPECT_TRUE(a.untouched);
  if (!a.result) return std::nullopt;
  EXPECT_EQ(a.returned, a.bytes.size());
  return a.bytes;
}

template <typename T> std::optional<T> Number(PVOID context, ULONG info_class) {
  Answer a = Query(context, info_class, sizeof(T), sizeof(T));
  EXPECT_TRUE(a.untouched);
  EXPECT_EQ(a.returned, 0xDEADBEEFu) << "the number classes leave the returned length alone";
  if (!a.result) return std::nullopt;
  T value;
  std::memcpy(&value, a.bytes.data(), sizeof(T));
  return value;
}

class MemoryTest : public MachineTest {
protected:
  void TearDown() override { EXPECT_TRUE(LedgerClean()); }

  // A machine whose Win32_PhysicalMemory comes from WMI profile data, with
  // Capacity as text so that any text can be tried.
  static void UseModules(const std::vector<json> &modules) {
    sim::load_profile(json::object());
    sim::wmi::add_class(kCimv2, "Win32_PhysicalMemory",
                        {{"Tag", "string"},
                         {"DeviceLocator", "string"},
                         {"Manufacturer", "string"},
                         {"PartNumber", "string"},
                         {"Capacity", "string"},
                         {"Speed", "uint32"}},
                        {"Tag"});
    for (size_t i = 0; i < modules.size(); ++i) {
      json m = modules[i];
      m["Tag"] = "Physical Memory " + std::to_string(i);
      sim::wmi::add_instance(kCimv2, "Win32_PhysicalMemory", m);
    }
  }
};

TEST_F(MemoryTest, ListIsZeroFilledWithOneIndexPerModule) {
  PVOID context = nullptr;
  ASSERT_EQ(HalInit(HAL_DEVICE_MEMORY, &context), 1);
  const auto *bytes = static_cast<const unsigned char *>(context);
  const auto *list = static_cast<const HAL_DEVICE_LIST *>(context);
  EXPECT_EQ(list->Size, 40u);
  EXPECT_EQ(list->Count, 2u);
  for (ULONG i = 0; i < 2; ++i) {
    MM_DEVICE_ENTRY entry;
    std::memcpy(&entry, bytes + 8 + 16 * i, sizeof(entry));
    EXPECT_EQ(entry.Index, i);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(entry.Reserved), 8), std::string(8, '\0'));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(entry.Reserved2), 4),
              std::string(4, '\0'));
  }
  EXPECT_EQ(MmInit(nullptr), 0);
  std::free(context);
}

TEST_F(MemoryTest, ClassesOfTheBuiltInMachine) {
  EXPECT_EQ(Text(1, MM_DEVICE_LOCATOR), "Controller1-ChannelA-DIMM0");
  EXPECT_EQ(Text(0, MM_MANUFACTURER), "Contoso");
  EXPECT_EQ(Text(0, MM_SERIAL_NUMBER), "00000000");
  EXPECT_EQ(Text(0, MM_PART_NUMBER), "CTL8G4266X4   ") << "no trimming";
  MM_DEVICE_ENTRY e = Entry(1);
  EXPECT_EQ(Number<ULONGLONG>(&e, MM_CAPACITY), 8192u);
  EXPECT_EQ(Number<ULONG>(&e, MM_SPEED), 4266u);
  EXPECT_EQ(Number<ULONG>(nullptr, MM_MODULE_COUNT), 2u);
  EXPECT_EQ(Number<ULONG>(&e, MM_SPEED + 1), std::nullopt);
  // The same function under its own name.
  ULONG count = 0;
  EXPECT_EQ(MmQueryInformation(nullptr, MM_MODULE_COUNT, &count, 4, nullptr), 1);
  EXPECT_EQ(count, 2u);
}

TEST_F(MemoryTest, CapacityTextIsReadAsBytes) {
  struct Case {
    const char *text;
    std::optional<ULONGLONG> mib;
  } cases[] = {
      {"8589934592", 8192}, {"  +2147483648 bytes", 2048},           {"1048575", std::nullopt},
      {"1048576", 1},       {"-8589934592", std::nullopt},           {"abc", std::nullopt},
      {"", std::nullopt},   {"99999999999999999999", 8796093022207},
  };
  for (const Case &c : cases) {
    UseModules({{{"DeviceLocator", "DIMM 0"}, {"Capacity", c.text}}});
    MM_DEVICE_ENTRY e = Entry(0);
    EXPECT_EQ(Number<ULONGLONG>(&e, MM_CAPACITY), c.mib) << "\"" << c.text << "\"";
  }
}

TEST_F(MemoryTest, SpeedOfZeroOrAllOnesIsNoAnswer) {
  struct Case {
    uint32_t speed;
    std::optional<ULONG> answer;
  } cases[] = {{3200, 3200}, {0, std::nullopt}, {0xFFFFFFFF, std::nullopt}};
  for (const Case &c : cases) {
    UseModules({{{"DeviceLocator", "DIMM 0"}, {"Speed", c.speed}}});
    MM_DEVICE_ENTRY e = Entry(0);
    EXPECT_EQ(Number<ULONG>(&e, MM_SPEED), c.answer) << c.speed;
  }
}

TEST_F(MemoryTest, BuffersMustHoldWhatTheClassWrites) {
  MM_DEVICE_ENTRY e = Entry(0);
  const std::string locator = "Controller0-ChannelA-DIMM0";
  ULONG n = ULONG(locator.size());
  EXPECT_EQ(Text(0, MM_DEVICE_LOCATOR, n), std::nullopt) << "no room left for a terminator";
  EXPECT_EQ(Text(0, MM_DEVICE_LOCATOR, n + 1), locator);
  struct Case {
    ULONG info_class;
    ULONG size;
  } numbers[] = {{MM_MODULE_COUNT, 4}, {MM_CAPACITY, 8}, {MM_SPEED, 4}};
  for (const Case &c : numbers) {
    Answer shorter = Query(&e, c.info_class, c.size - 1, c.size);
    EXPECT_EQ(shorter.result, 0) << c.info_class;
    EXPECT_TRUE(shorter.untouched) << c.info_class;
    // A null returned-length pointer is fine where none is written.
    unsigned char buffer[8];
    EXPECT_EQ(HalQueryInformation(HAL_DEVICE_MEMORY, &e, c.info_class, buffer, 8, nullptr), 1);
    EXPECT_EQ(HalQueryInformation(HAL_DEVICE_MEMORY, &e, c.info_class, nullptr, 8, nullptr), 0);
  }
  for (ULONG c = MM_DEVICE_LOCATOR; c <= MM_PART_NUMBER; ++c) {
    char buffer[64];
    ULONG returned = 0;
    EXPECT_EQ(HalQueryInformation(HAL_DEVICE_MEMORY, &e, c, buffer, 64, nullptr), 0) << c;
    EXPECT_EQ(HalQueryInformation(HAL_DEVICE_MEMORY, &e, c, nullptr, 64, &returned), 0) << c;
  }
}

TEST_F(MemoryTest, EntryMustNameAModulePresentNow) {
  EXPECT_EQ(Text(2, MM_DEVICE_LOCATOR), std::nullopt) << "index equal to the count";
  char buffer[64];
  ULONG returned = 0;
  EXPECT_EQ(
      HalQueryInformation(HAL_DEVICE_MEMORY, nullptr, MM_DEVICE_LOCATOR, buffer, 64, &returned), 0);
  EXPECT_EQ(Number<ULONG>(nullptr, MM_SPEED), std::nullopt);
  EXPECT_EQ(Number<ULONG>(nullptr, MM_MODULE_COUNT), 2u);
  // The module list is read afresh: after a module goes, its entry fails.
  UseModules({{{"DeviceLocator", "DIMM 0"}, {"Manufacturer", "Fabrikam"}}});
  EXPECT_EQ(Text(1, MM_MANUFACTURER), std::nullopt);
  EXPECT_EQ(Text(0, MM_MANUFACTURER), "Fabrikam");
}

TEST_F(MemoryTest, MachineWithoutModules) {
  sim::load_profile(json::object());
  PVOID context = reinterpret_cast<PVOID>(0x1234);
  EXPECT_EQ(HalInit(HAL_DEVICE_MEMORY, &context), 0);
  EXPECT_EQ(context, reinterpret_cast<PVOID>(0x1234));
  EXPECT_EQ(Number<ULONG>(nullptr, MM_MODULE_COUNT), std::nullopt);
}

TEST_F(MemoryTest, LocatorIsQuotedSoThatItFindsOnlyItsOwnRow) {
  UseModules({{{"DeviceLocator", "DIMM 0"}, {"Manufacturer", "Contoso"}},
              {{"DeviceLocator", "DIMM 'A'"}, {"Manufacturer", "Fabrikam"}},
              {{"DeviceLocator", "x' OR DeviceLocator='DIMM 0"}, {"Manufacturer", "Litware"}},
              {{"DeviceLocator", "SLOT\\1"}, {"Manufacturer", "Northwind"}},
              {{"DeviceLocator", "SLOT\\"}, {"Manufacturer", "Adatum"}}});
  EXPECT_EQ(Text(1, MM_MANUFACTURER), "Fabrikam");
  EXPECT_EQ(Text(2, MM_MANUFACTURER), "Litware");
  EXPECT_EQ(Text(3, MM_MANUFACTURER), "Northwind");
  EXPECT_EQ(Text(4, MM_MANUFACTURER), "Adatum");
  EXPECT_EQ(Text(1, MM_DEVICE_LOCATOR), "DIMM 'A'");
}

// A module whose locator cannot be read keeps its place: its entry answers
// nothing, and the entries after it still answer their own modules.
TEST_F(MemoryTest, AModuleWithoutALocatorNeverAnswersForAnother) {
  sim::load_profile_file((ProfilesDirectory() / "examples" / "amd-laptop").string());
  MM_DEVICE_ENTRY first = Entry(0), second = Entry(1);
  // The first IWbemClassObject::Get of a query is the first module's locator.
  for (ULONG info_class : {MM_DEVICE_LOCATOR, MM_MANUFACTURER, MM_SERIAL_NUMBER, MM_PART_NUMBER}) {
    SCOPED_TRACE(testing::Message() << "class " << info_class);
    sim::fail_call("IWbemClassObject::Get", WBEM_E_FAILED);
    EXPECT_EQ(Text(0, info_class), std::nullopt);
    sim::fail_call("IWbemClassObject::Get", WBEM_E_FAILED);
    EXPECT_NE(Text(1, info_class), std::nullopt);
  }
  sim::fail_call("IWbemClassObject::Get", WBEM_E_FAILED);
  EXPECT_EQ(Number<ULONGLONG>(&first, MM_CAPACITY), std::nullopt);
  sim::fail_call("IWbemClassObject::Get", WBEM_E_FAILED);
  EXPECT_EQ(Number<ULONG>(&first, MM_SPEED), std::nullopt);
  sim::fail_call("IWbemClassObject::Get", WBEM_E_FAILED);
  EXPECT_EQ(Text(1, MM_SERIAL_NUMBER), "E5F60718");
  sim::fail_call("IWbemClassObject::Get", WBEM_E_FAILED);
  EXPECT_EQ(Number<ULONG>(&second, MM_SPEED), 5600u);
  sim::clear_faults();
  EXPECT_EQ(Text(0, MM_SERIAL_NUMBER), "1A2B3C4D");

  // A first module without a locator, and one with an empty locator.
  for (json missing : {json::object(), json{{"DeviceLocator", ""}}}) {
    missing["Manufacturer"] = "Contoso";
    UseModules({missing, {{"DeviceLocator", "DIMM 1"}, {"Manufacturer", "Fabrikam"}}});
    EXPECT_EQ(Text(0, MM_MANUFACTURER), std::nullopt);
    EXPECT_EQ(Text(1, MM_MANUFACTURER), "Fabrikam");
  }
}

} // namespace
