// The mainboard and BIOS module: its classes on the built-in machine, the
// registry-then-WMI order, the release-date forms and the buffer rule.
#include "fixture.h"
#include "query_answer.h"

#include <hal/hal.h>
#include <sim/registry.h>
#include <sim/wmi.h>

#include <windows.h>
#include <wbemidl.h>

#include <filesystem>
#include <optional>
#include <string>

using sim::json;

namespace {

constexpr char16_t kBiosKey[] = u"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\BIOS";
constexpr char kCimv2[] = "ROOT\\CIMV2";

using Answer = QueryAnswer;

// The tests read four things from the result: the return value, the text bytes, the returned
// length, and whether the bytes outside the text kept their fill. A refused query is expected to
// leave the length at 0xDEADBEEF. The default length of 256 is ample for the texts used here, so
// only the buffer tests pass their own.
Answer Query(ULONG info_class, ULONG length = 256) {
  return QueryInto(MbQueryInformation, info_class, length);
}

// An empty optional stands for a query that gave no answer, which keeps it distinct from any text,
// even a single space.
std::optional<std::string> Text(ULONG info_class, ULONG length = 256) {
  return QueryText(MbQueryInformation, info_class, length);
}

void SetBaseBoard(const json &values) {
  // Tag is the key property, so it is filled in after the caller's values and is the same on each
  // call. Properties the caller leaves out are still declared by the class but get no value here.
  sim::wmi::add_class(kCimv2, "Win32_BaseBoard",
                      {{"Tag", "string"},
                       {"Product", "string"},
                       {"Manufacturer", "string"},
                       {"Version", "string"},
                       {"SerialNumber", "string"}},
                      {"Tag"});
  json instance = values;
  instance["Tag"] = "Base Board";
  sim::wmi::add_instance(kCimv2, "Win32_BaseBoard", instance);
}

void SetBios(const json &values) {
  // ReleaseDateForms calls this once per case without resetting the machine, so the new class and
  // instance have to take the place of the earlier ones. The fixed key "BIOS" keeps it to one BIOS
  // instance.
  sim::wmi::add_class(kCimv2, "Win32_BIOS",
                      {{"Name", "string"},
                       {"SMBIOSBIOSVersion", "string"},
                       {"Manufacturer", "string"},
                       {"ReleaseDate", "datetime"}},
                      {"Name"});
  json instance = values;
  instance["Name"] = "BIOS";
  sim::wmi::add_instance(kCimv2, "Win32_BIOS", instance);
}

// The release date as the BIOS key and Win32_BIOS hold it.
void SetDates(std::optional<std::u16string> registry, json wmi) {
  // No value and an empty value are separate cases: nullopt deletes the value from the key, while
  // u"" stores one of zero length.
  if (registry)
    sim::registry::set_string(kBiosKey, u"BIOSReleaseDate", *registry);
  else
    sim::registry::delete_value(kBiosKey, u"BIOSReleaseDate");
  SetBios({{"ReleaseDate", wmi}});
}

class Mainboard : public MachineTest {};

// The serial number comes from WMI alone and the other classes may come from the registry, so this
// one table goes through both sources. The returned length counts characters without a terminator,
// and the bytes after the text must stay as they were. Checking the ledger inside the loop ties a
// leak to the class that caused it.
TEST_F(Mainboard, BuiltInMachineAnswersEveryClass) {
  struct Case {
    ULONG info_class;
    const char *text;
  } cases[] = {
      {MB_BASEBOARD_PRODUCT, "21BX0016US"},     {MB_BASEBOARD_MANUFACTURER, "CONTOSO"},
      {MB_BASEBOARD_VERSION, "SDK0T76479 WIN"}, {MB_BASEBOARD_SERIAL_NUMBER, "L1HF2AL00YZ"},
      {MB_BIOS_VERSION, "N3HET88W (1.60 )"},    {MB_BIOS_VENDOR, "CONTOSO"},
      {MB_BIOS_RELEASE_DATE, "20231107"},
  };
  for (const Case &c : cases) {
    Answer a = Query(c.info_class);
    EXPECT_EQ(a.result, 1) << "class " << c.info_class;
    EXPECT_EQ(a.bytes, c.text) << "class " << c.info_class;
    EXPECT_EQ(a.returned, std::string(c.text).size()) << "class " << c.info_class;
    EXPECT_TRUE(a.buffer_untouched) << "class " << c.info_class;
    EXPECT_TRUE(LedgerClean()) << "class " << c.info_class;
  }
}

TEST_F(Mainboard, ClassesAboveSixAreRefused) {
  // 7 is the first number past the end. The two large ones are negative when read as signed, so
  // they would slip through a signed "greater than six" comparison.
  for (ULONG info_class : {7u, 8u, 0x80000000u, 0xFFFFFFFFu}) {
    Answer a = Query(info_class);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.returned, 0xDEADBEEFu);
    EXPECT_TRUE(a.buffer_untouched);
  }
  // The class is refused before any source is opened, so a bad number costs no registry or COM
  // call.
  EXPECT_EQ(sim::call_count("RegOpenKeyExW"), 0u);
  EXPECT_EQ(sim::call_count("CoCreateInstance"), 0u);
}

// Each class's registry value and WMI property, with a distinct value in each
// source, so that the answer shows which one was used.
struct Source {
  ULONG info_class;
  const char16_t *value_name; // null: WMI only
  const char *wmi_class;
  const char *property;
};

// The release date is left out because its text is rearranged and so could not come back as a
// plain marker string. It has its own table further down.
const Source kSources[] = {
    {MB_BASEBOARD_PRODUCT, u"BaseBoardProduct", "Win32_BaseBoard", "Product"},
    {MB_BASEBOARD_MANUFACTURER, u"BaseBoardManufacturer", "Win32_BaseBoard", "Manufacturer"},
    {MB_BASEBOARD_VERSION, u"BaseBoardVersion", "Win32_BaseBoard", "Version"},
    {MB_BASEBOARD_SERIAL_NUMBER, nullptr, "Win32_BaseBoard", "SerialNumber"},
    {MB_BIOS_VERSION, u"BIOSVersion", "Win32_BIOS", "SMBIOSBIOSVersion"},
    {MB_BIOS_VENDOR, u"BIOSVendor", "Win32_BIOS", "Manufacturer"},
};

// Only the property under test gets a value, so an answer cannot have come from a neighbouring
// property. Any class name other than Win32_BaseBoard is taken to be the BIOS one.
void SetWmi(const Source &s, const json &value) {
  if (std::string(s.wmi_class) == "Win32_BaseBoard")
    SetBaseBoard({{s.property, value}});
  else
    SetBios({{s.property, value}});
}

TEST_F(Mainboard, RegistryComesBeforeWmi) {
  for (const Source &s : kSources) {
    // Each source starts from a reset machine, so a value stored for the previous one cannot
    // supply the answer.
    sim::reset_all();
    SetWmi(s, "from WMI");
    if (s.value_name) sim::registry::set_string(kBiosKey, s.value_name, u"from registry");
    EXPECT_EQ(Text(s.info_class), s.value_name ? "from registry" : "from WMI")
        << "class " << s.info_class;
    EXPECT_TRUE(LedgerClean()) << "class " << s.info_class;
  }
}

TEST_F(Mainboard, SerialNumberNeverConsultsTheRegistry) {
  // A decoy: the value is there to be found, so reading the registry for the serial number would
  // show in the answer as well as in the call count.
  sim::registry::set_string(kBiosKey, u"BaseBoardSerialNumber", u"from registry");
  SetBaseBoard({{"SerialNumber", "from WMI"}});
  EXPECT_EQ(Text(MB_BASEBOARD_SERIAL_NUMBER), "from WMI");
  EXPECT_EQ(sim::call_count("RegOpenKeyExW"), 0u);
}

TEST_F(Mainboard, WmiAnswersWhenTheRegistryHasNothing) {
  struct Case {
    const char *what;
    // The lambdas capture nothing and so convert to plain function pointers. All take the value
    // name, though those that act on the whole key or on a call ignore it.
    void (*prepare)(const char16_t *value_name);
  } cases[] = {
      {"empty value", [](const char16_t *v) { sim::registry::set_string(kBiosKey, v, u""); }},
      {"missing value", [](const char16_t *v) { sim::registry::delete_value(kBiosKey, v); }},
      {"missing key", [](const char16_t *) { sim::registry::delete_key(kBiosKey); }},
      {"value too long for the 260-unit read",
       [](const char16_t *v) {
         // 260 characters leave no room for the terminator in a 260-unit read. The value then
         // counts as absent and WMI is asked, rather than a shortened text being returned.
         sim::registry::set_string(kBiosKey, v, std::u16string(260, u'x'));
       }},
      {"key that cannot be opened",
       [](const char16_t *) { sim::fail_always("RegOpenKeyExW", ERROR_ACCESS_DENIED); }},
      {"value that cannot be read",
       [](const char16_t *) { sim::fail_always("RegQueryValueExW", ERROR_ACCESS_DENIED); }},
  };
  for (const Case &c : cases) {
    for (const Source &s : kSources) {
      if (!s.value_name) continue;
      sim::reset_all();
      SetWmi(s, "from WMI");
      // Runs after the reset and the WMI set-up, so the registry trouble is the last change before
      // the query.
      c.prepare(s.value_name);
      EXPECT_EQ(Text(s.info_class), "from WMI") << c.what << ", class " << s.info_class;
      EXPECT_TRUE(LedgerClean()) << c.what << ", class " << s.info_class;
    }
  }
}

TEST_F(Mainboard, SingleSpaceInTheRegistryIsUsedAsItStands) {
  // Only an empty value sends the query on to WMI. A blank one is an answer, and it is returned
  // without trimming.
  sim::registry::set_string(kBiosKey, u"BaseBoardProduct", u" ");
  EXPECT_EQ(Text(MB_BASEBOARD_PRODUCT), " ");
}

TEST_F(Mainboard, ValueThatNeitherSourceHasIsNoAnswer) {
  for (const Source &s : kSources) {
    sim::reset_all();
    if (s.value_name) sim::registry::delete_value(kBiosKey, s.value_name);
    // A NULL property and an empty string are treated alike: both mean no answer, not an answer of
    // length zero.
    for (json wmi : {json(nullptr), json("")}) {
      SetWmi(s, wmi);
      Answer a = Query(s.info_class);
      EXPECT_EQ(a.result, 0) << "class " << s.info_class;
      EXPECT_TRUE(a.buffer_untouched);
      EXPECT_EQ(a.returned, 0xDEADBEEFu);
    }
    EXPECT_TRUE(LedgerClean());
  }
}

TEST_F(Mainboard, WmiFailureIsNoAnswerAndLeavesNothingOpen) {
  // With the key gone, the BIOS vendor has to go to WMI too, so both queries below reach the
  // failing call.
  sim::registry::delete_key(kBiosKey);
  // These are the steps of a WMI query in the order they happen. Failing each in turn stops the
  // query with a different set of objects already held, and the ledger check shows that they are
  // released from every point.
  for (const char *call :
       {"CoCreateInstance", "IWbemLocator::ConnectServer", "IWbemServices::ExecQuery",
        "IEnumWbemClassObject::Next", "IWbemClassObject::Get"}) {
    // Clears the previous step's fault; otherwise the query would keep stopping at the earlier
    // step and never reach the one under test.
    sim::clear_faults();
    sim::fail_always(call, WBEM_E_FAILED);
    EXPECT_FALSE(Text(MB_BIOS_VENDOR)) << call;
    EXPECT_FALSE(Text(MB_BASEBOARD_SERIAL_NUMBER)) << call;
    EXPECT_TRUE(LedgerClean()) << call;
  }
}

// ---------------------------------------------------------------------------
// Release date

TEST_F(Mainboard, ReleaseDateForms) {
  // A registry date is used only when it is exactly ten units long, and is cut by position: units
  // 6-9, then 0-1, then 3-4. "03/15/2019" gives "2019" "03" "15", while "2019-03-15" gives "3-15"
  // "20" "9-". A WMI date has its leading blanks skipped, must then be longer than eight
  // characters, and yields the first eight: "201903051" gives "20190305", but "  20190305" has
  // only eight left and gives nothing.
  struct Case {
    const char *what;
    std::optional<std::u16string> registry;
    json wmi;
    std::optional<std::string> date;
  } cases[] = {
      {"registry mm/dd/yyyy", u"03/15/2019", "20000101000000.000000+000", "20190315"},
      {"registry in another order, same positions", u"2019-03-15", nullptr, "3-15209-"},
      {"registry separators unchecked", u"12x31y1999", nullptr, "19991231"},
      {"short registry date falls back", u"3/5/2019", "20190305000000.000000+000", "20190305"},
      {"long registry date falls back", u"03/15/2019 ", "20190316000000.000000+000", "20190316"},
      {"empty registry date falls back", u"", "20190317000000.000000+000", "20190317"},
      {"no registry date", std::nullopt, "20231107000000.000000+000", "20231107"},
      {"WMI date of eight characters", std::nullopt, "20190305", std::nullopt},
      {"WMI date of nine characters", std::nullopt, "201903051", "20190305"},
      {"WMI date after blanks", std::nullopt, "   201903051", "20190305"},
      {"WMI blanks and eight characters", std::nullopt, "  20190305", std::nullopt},
      {"WMI blanks only", std::nullopt, "            ", std::nullopt},
      {"WMI NULL", std::nullopt, nullptr, std::nullopt},
      {"neither", u"", "", std::nullopt},
  };
  for (const Case &c : cases) {
    SetDates(c.registry, c.wmi);
    Answer a = Query(MB_BIOS_RELEASE_DATE);
    if (c.date) {
      EXPECT_EQ(a.result, 1) << c.what;
      EXPECT_EQ(a.bytes, *c.date) << c.what;
      EXPECT_EQ(a.returned, 8u) << c.what;
    } else {
      EXPECT_EQ(a.result, 0) << c.what;
      EXPECT_EQ(a.returned, 0xDEADBEEFu) << c.what;
    }
    EXPECT_TRUE(a.buffer_untouched) << c.what;
    EXPECT_TRUE(LedgerClean()) << c.what;
  }
}

TEST_F(Mainboard, RegistryDateOfTenUnitsNeverAsksWmi) {
  // The two sources hold different dates, so the answer itself shows which was used; the call
  // count adds that WMI was not even started.
  SetDates(u"11/07/2023", "19990101000000.000000+000");
  sim::reset_calls();
  EXPECT_EQ(Text(MB_BIOS_RELEASE_DATE), "20231107");
  EXPECT_EQ(sim::call_count("CoCreateInstance"), 0u);
}

// ---------------------------------------------------------------------------
// Buffer rule

TEST_F(Mainboard, TextMustBeStrictlyShorterThanTheBuffer) {
  sim::registry::set_string(kBiosKey, u"BIOSVersion", u"ABCDEFGHIJKL"); // 12 characters
  Answer exact = Query(MB_BIOS_VERSION, 12);
  EXPECT_EQ(exact.result, 0);
  EXPECT_EQ(exact.returned, 0xDEADBEEFu);
  EXPECT_TRUE(exact.buffer_untouched);

  // One byte more than the text is required, yet no terminator is written into it, so callers have
  // to rely on the returned length.
  Answer roomy = Query(MB_BIOS_VERSION, 13);
  EXPECT_EQ(roomy.result, 1);
  EXPECT_EQ(roomy.returned, 12u);
  EXPECT_EQ(roomy.bytes, "ABCDEFGHIJKL");
  EXPECT_TRUE(roomy.buffer_untouched); // the thirteenth byte stays as it was

  // The date is always eight characters, so a length of 8 fails and 9 succeeds. A length of 0 can
  // hold no text at all and is refused.
  EXPECT_EQ(Query(MB_BIOS_RELEASE_DATE, 8).result, 0);
  EXPECT_EQ(Query(MB_BIOS_RELEASE_DATE, 9).result, 1);
  EXPECT_EQ(Query(MB_BIOS_VENDOR, 0).result, 0);
  EXPECT_TRUE(LedgerClean());
}

TEST_F(Mainboard, TextIsHandedOutInTheAnsiCodePage) {
  // Each character becomes one byte: U+00FC turns into 0xFC and the euro sign U+20AC into 0x80.
  // UTF-8 output would need two and three bytes for them.
  sim::registry::set_string(kBiosKey, u"BaseBoardManufacturer", u"M\u00fcller \u20ac");
  EXPECT_EQ(Text(MB_BASEBOARD_MANUFACTURER), "M\xfcller \x80"); // Windows-1252
}

// ---------------------------------------------------------------------------
// Through the HAL entry points

TEST_F(Mainboard, HalEntryPointsReachTheModule) {
  char buffer[64] = {};
  ULONG returned = 0;
  // The address of an unrelated int serves as the context. The query works with it, and the one
  // below passes null, because this module keeps no state behind the pointer.
  int not_a_context = 0;
  ASSERT_EQ(HalQueryInformation(HAL_DEVICE_MAINBOARD, &not_a_context, MB_BIOS_VERSION, buffer,
                                sizeof(buffer), &returned),
            1);
  // The string is built from the returned length because the module does not terminate its text.
  EXPECT_EQ(std::string(buffer, returned), "N3HET88W (1.60 )");
  EXPECT_EQ(
      HalQueryInformation(HAL_DEVICE_MAINBOARD, nullptr, 7, buffer, sizeof(buffer), &returned), 0);
  PVOID context = &not_a_context;
  EXPECT_EQ(HalInit(HAL_DEVICE_MAINBOARD, &context), 1);
  EXPECT_EQ(context, &not_a_context); // nothing stored
  EXPECT_EQ(MbInit(), 1);
  // The module has nothing that can be set, so this reports failure at once.
  EXPECT_EQ(MbSetInformation(), 0);
  EXPECT_TRUE(LedgerClean());
}

// ---------------------------------------------------------------------------
// Example machines

TEST_F(Mainboard, ExampleMachines) {
  const std::filesystem::path examples = ProfilesDirectory() / "examples";
  struct Case {
    const char *machine;
    // Indexed by information class from 0 to 6, so the strings must stay in class order: product,
    // manufacturer, board version, serial number, BIOS version, vendor, release date. nullopt
    // marks a class that the machine cannot answer.
    std::optional<std::string> values[MB_INFORMATION_CLASS_MAX + 1];
  } cases[] = {
      {"amd-laptop",
       {"8B6E", "Northwind", "KBC Version 31.1B.00", "PXXKQ034JH1234", "V82 Ver. 01.03.01",
        "Northwind", "20231005"}},
      {"intel-laptop",
       {"0XKXRM", "Fabrikam, Inc.", "A00", "/7QZXB34/CNCMK0039R00J8/", "1.12.1", "Fabrikam, Inc.",
        "20240110"}},
      // No board or BIOS strings in the registry: WMI answers, and the board
      // has no version at all.
      {"wmi-smbios",
       {"Slate 9 with 5G", "Litware, Inc.", std::nullopt, "A0B1C2D3E4F5G6", "13.101.140",
        "Litware, Inc.", "20230720"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.machine);
    sim::load_profile_file((examples / c.machine).string());
    for (ULONG info_class = 0; info_class <= MB_INFORMATION_CLASS_MAX; ++info_class)
      EXPECT_EQ(Text(info_class), c.values[info_class]) << "class " << info_class;
    EXPECT_TRUE(LedgerClean());
  }
  // The last machine in the table is still loaded here. These checks confirm that its registry
  // lacks the values, so its answers above came from WMI; a machine added after it would break
  // them.
  EXPECT_FALSE(sim::registry::get_value(kBiosKey, u"BIOSReleaseDate"));
  EXPECT_FALSE(sim::registry::get_value(kBiosKey, u"BaseBoardProduct"));
}

} // namespace
