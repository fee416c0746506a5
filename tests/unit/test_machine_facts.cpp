// Every shipped machine tells one story: a fact that the registry, WMI and
// the SMBIOS table each hold and that the library may read from more than
// one of them (the processor's name and maker, the BIOS, the system and the
// board) reads the same from each source that has it, so that a module
// falling back from one source to another answers for the same hardware.
#include "fixture.h"

#include <hal/wmi.h>
#include <sim/registry.h>
#include <sim/smbios.h>
#include <sim/text.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const char16_t kProcessorKey[] =
    u"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
const char16_t kBiosKey[] = u"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS";

constexpr int kNotInTable = -1;

// Where a fact is kept in each source.
struct Fact {
  const char *what;
  const char16_t *registry_key;
  const char16_t *registry_value;
  const WCHAR *wmi_class;
  const WCHAR *wmi_property;
  int smbios_type;      // kNotInTable: the table does not say it in these words
  size_t smbios_offset; // of the string number, in the bytes after the header
};

const Fact kFacts[] = {
    {"processor name", kProcessorKey, u"ProcessorNameString", TEXT("Win32_Processor"), TEXT("Name"),
     4, 0x0C},
    {"processor maker", kProcessorKey, u"VendorIdentifier", TEXT("Win32_Processor"),
     TEXT("Manufacturer"), kNotInTable, 0},
    {"BIOS vendor", kBiosKey, u"BIOSVendor", TEXT("Win32_BIOS"), TEXT("Manufacturer"), 0, 0x00},
    {"BIOS version", kBiosKey, u"BIOSVersion", TEXT("Win32_BIOS"), TEXT("SMBIOSBIOSVersion"), 0,
     0x01},
    {"system maker", kBiosKey, u"SystemManufacturer", TEXT("Win32_ComputerSystem"),
     TEXT("Manufacturer"), 1, 0x00},
    {"system product", kBiosKey, u"SystemProductName", TEXT("Win32_ComputerSystem"), TEXT("Model"),
     1, 0x01},
    {"board maker", kBiosKey, u"BaseBoardManufacturer", TEXT("Win32_BaseBoard"),
     TEXT("Manufacturer"), 2, 0x00},
    {"board product", kBiosKey, u"BaseBoardProduct", TEXT("Win32_BaseBoard"), TEXT("Product"), 2,
     0x01},
};

std::optional<std::string> FromRegistry(const Fact &f) {
  std::optional<sim::registry::Value> v =
      sim::registry::get_value(f.registry_key, f.registry_value);
  if (!v || v->data.size() < 2) return std::nullopt;
  std::u16string text(v->data.size() / 2, u'\0');
  std::memcpy(text.data(), v->data.data(), text.size() * 2);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  return sim::utf16_to_utf8(text);
}

std::optional<std::string> FromWmi(const Fact &f) {
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  WString text = wmi.SelectStr(
      TEXT("SELECT ") + WString(f.wmi_property) + TEXT(" FROM ") + f.wmi_class, f.wmi_property);
  if (text.empty()) return std::nullopt;
  return sim::utf16_to_utf8(std::u16string(text.begin(), text.end()));
}

std::optional<std::string> FromSmbios(const Fact &f) {
  if (f.smbios_type == kNotInTable || !sim::smbios().present) return std::nullopt;
  auto structures = sim::decode_structures(sim::smbios().table);
  if (!structures) return std::nullopt;
  for (const sim::SmbiosStructure &s : *structures) {
    if (s.type != f.smbios_type || f.smbios_offset >= s.data.size()) continue;
    uint8_t number = s.data[f.smbios_offset];
    if (number == 0 || number > s.strings.size()) return std::nullopt;
    return s.strings[number - 1];
  }
  return std::nullopt;
}

// The built-in machine and every example.
std::vector<fs::path> Machines() {
  std::vector<fs::path> machines = {ProfilesDirectory() / "default"};
  for (const auto &entry : fs::directory_iterator(ProfilesDirectory() / "examples"))
    if (entry.is_directory()) machines.push_back(entry.path());
  std::sort(machines.begin() + 1, machines.end());
  return machines;
}

class MachineFactsTest : public MachineTest {};

TEST_F(MachineFactsTest, RegistryWmiAndSmbiosAgreeOnEveryShippedMachine) {
  for (const fs::path &machine : Machines()) {
    SCOPED_TRACE(machine.filename().string());
    if (machine.filename() == "default")
      sim::load_default_machine();
    else
      sim::load_profile_file(machine.string());
    for (const Fact &f : kFacts) {
      std::map<std::string, std::optional<std::string>> said = {
          {"registry", FromRegistry(f)}, {"WMI", FromWmi(f)}, {"SMBIOS", FromSmbios(f)}};
      std::optional<std::string> first;
      std::string first_source;
      for (const auto &[source, value] : said) {
        if (!value) continue;
        if (!first) {
          first = value;
          first_source = source;
          continue;
        }
        EXPECT_EQ(*first, *value) << f.what << ": " << first_source << " and " << source;
      }
    }
  }
}

} // namespace
