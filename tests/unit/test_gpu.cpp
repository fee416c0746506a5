// The graphics adapter module: the list GpInit builds from the device tree
// and DXGI, and every class of GpQueryInforamtion, through the exports and
// through the HAL, on small machines made for each rule.
#include "wmi_client.h"

#include <hal/hal.h>

#include <dxgi.h>
#include <shlwapi.h>
#include <sim/devices.h>
#include <sim/faults.h>
#include <sim/graphics.h>
#include <sim/loader.h>
#include <sim/text.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using sim::json;

namespace {

// Exercises the adapter list and its queries on machines described in JSON. A test builds a
// profile with Machine, loads it, and lets Init call GpInit, which returns a list that List
// releases with std::free. Query, and Text and Number on top of it, then ask that list for one
// class at a time and check which bytes were written. The screen classes and the driver version
// also depend on the simulator's current state, so some tests edit that state after the list is
// built.
struct FreeList {
  void operator()(void *p) const { std::free(p); }
};
using List = std::unique_ptr<GPU_LIST, FreeList>;

// A display adapter of the device tree and its Win32_VideoController extras.
struct Adapter {
  // The defaults describe a working PCI adapter with problem code 0 and no DAC type, so a test
  // that needs just a name can write {"Contoso Graphics"}.
  Adapter(std::string description, std::string hardware_id = "PCI\\VEN_8086&DEV_0001",
          std::string dac_type = "", uint32_t problem = 0,
          std::string driver_version = "31.0.101.1")
      : description(std::move(description)), hardware_id(std::move(hardware_id)),
        dac_type(std::move(dac_type)), problem(problem), driver_version(std::move(driver_version)) {
  }
  std::string description;
  std::string hardware_id;
  std::string dac_type;
  uint32_t problem;
  std::string driver_version;
};

// The instance ID made from the index is what ties the device to its controller and display
// entries in Machine, so all of them must use the same "PCI\\GPU\\" form.
json AdapterDevice(const Adapter &a, size_t i) {
  json properties = {{"DeviceDesc", a.description},
                     {"HardwareIds", {a.hardware_id}},
                     {"DriverVersion", a.driver_version},
                     {"ProblemCode", a.problem},
                     {"DriverDate", {{"type", "filetime"}, {"value", 133380000000000000}}}};
  // An empty version stands for a missing property: the key is removed, not stored as an empty
  // string.
  if (a.driver_version.empty()) properties.erase("DriverVersion");
  return {{"instance_id", "PCI\\GPU\\" + std::to_string(i)},
          {"class", "{4d36e968-e325-11ce-bfc1-08002be10318}"},
          {"properties", properties}};
}

// A machine with these adapters (the first one drives the primary display,
// 1920 by 1080 at 144 Hz, 30 bits) and these DXGI adapters (name, MiB).
json Machine(const std::vector<Adapter> &adapters,
             const std::vector<std::pair<std::string, uint64_t>> &dxgi) {
  json tree = json::array();
  json controllers = json::array();
  for (size_t i = 0; i < adapters.size(); ++i) {
    tree.push_back(AdapterDevice(adapters[i], i));
    controllers.push_back(
        {{"adapter", "PCI\\GPU\\" + std::to_string(i)}, {"dac_type", adapters[i].dac_type}});
  }
  // The monitor is pushed after the adapters and so is the last device of the tree; MonitorIdForms
  // relies on that when it edits devices.back().
  tree.push_back({{"instance_id", "DISPLAY\\CTS7A21\\1&2&0&UID1"},
                  {"class", "{4d36e96e-e325-11ce-bfc1-08002be10318}"},
                  {"properties", {{"DeviceDesc", "Generic PnP Monitor"}}}});
  json dxgi_adapters = json::array();
  // DXGI reports bytes while the list holds MiB, so 128 becomes 128 << 20 = 134217728 here and has
  // to come back as 128.
  for (auto &[name, mib] : dxgi)
    dxgi_adapters.push_back({{"description", name}, {"dedicated_video_memory", mib << 20}});
  json displays = json::array();
  // The display names the first adapter as its owner, so a machine without adapters gets no
  // display either.
  if (!adapters.empty())
    displays.push_back(
        {{"name", "\\\\.\\DISPLAY1"},
         {"adapter", "PCI\\GPU\\0"},
         {"primary", true},
         {"mode", {{"width", 1920}, {"height", 1080}, {"frequency", 144}, {"bits_per_pixel", 30}}},
         {"monitors", {"DISPLAY\\CTS7A21\\1&2&0&UID1"}}});
  return {{"devices", {{"tree", tree}}},
          {"graphics",
           {{"displays", displays},
            {"controllers", controllers},
            {"dxgi", {{"adapters", dxgi_adapters}}}}}};
}

class GpuTest : public ComStateTest {
protected:
  void Load(const json &machine) { sim::load_profile(machine); }

  // The result is null when the machine yields no adapter, since GpInit still answers 1 then and
  // leaves the context as it was. Tests that read entries should assert the list first.
  List Init() {
    PVOID context = nullptr;
    EXPECT_EQ(1, GpInit(&context));
    return List(static_cast<PGPU_LIST>(context));
  }

  // Entries follow an 8-byte header directly. The index is not checked, so it must be below Count.
  static const GPU_INFO_ENTRY &Entry(const List &list, size_t i) {
    return reinterpret_cast<const GPU_INFO_ENTRY *>(reinterpret_cast<const BYTE *>(list.get()) +
                                                    8)[i];
  }

  // One query into a marked buffer; nothing when it failed, and then the
  // buffer and the returned length must be as they were.
  static std::optional<std::string> Query(PVOID list, ULONG info_class, ULONG length) {
    // Eight marked bytes beyond the stated length catch a write past the end without the test
    // itself overrunning memory.
    std::vector<char> buffer(length + 8, char(0xCC));
    ULONG returned = 0xA5A5A5A5;
    if (!GpQueryInforamtion(list, info_class, buffer.data(), length, &returned)) {
      EXPECT_EQ(0xA5A5A5A5u, returned) << "class " << info_class;
      for (char c : buffer)
        EXPECT_EQ(char(0xCC), c) << "class " << info_class;
      return std::nullopt;
    }
    EXPECT_LE(returned, length);
    // Bytes after the returned length must keep the marker, so a terminator written but not
    // counted would fail here.
    for (size_t i = returned; i < buffer.size(); ++i)
      EXPECT_EQ(char(0xCC), buffer[i]) << "class " << info_class << " byte " << i;
    return std::string(buffer.data(), returned);
  }

  // Converts the returned bytes to UTF-16 units without trimming. Comparing with u"OK" therefore
  // also proves that the returned length is 4 bytes and counts no terminator.
  static std::optional<std::u16string> Text(PVOID list, ULONG info_class, ULONG length = 512) {
    auto bytes = Query(list, info_class, length);
    if (!bytes) return std::nullopt;
    EXPECT_EQ(0u, bytes->size() % 2);
    std::u16string text(bytes->size() / 2, u'\0');
    std::memcpy(text.data(), bytes->data(), bytes->size());
    return text;
  }

  // A numeric class must return exactly 4 bytes, however long the buffer is.
  static std::optional<uint32_t> Number(PVOID list, ULONG info_class, ULONG length = 4) {
    auto bytes = Query(list, info_class, length);
    if (!bytes) return std::nullopt;
    EXPECT_EQ(4u, bytes->size());
    uint32_t value = 0;
    std::memcpy(&value, bytes->data(), 4);
    return value;
  }
};

TEST_F(GpuTest, ListAndEveryClassOfAnIntegratedAndADiscreteAdapter) {
  Load(Machine(
      {{"Intel(R) Contoso Graphics", "PCI\\VEN_8086&DEV_A7A0", "Internal"},
       {"Fabrikam GeForce's RTX 4060", "PCI\\VEN_10DE&DEV_28A0", "Integrated RAMDAC", 43, ""},
       {"Litware Radeon RX 7600S", "PCI\\VEN_1002&DEV_7480", "", 0, "31.0.21.1"}},
      {{"Intel(R) Contoso Graphics", 128}, {"Litware Radeon RX 7600S", 8176}}));
  List list = Init();
  ASSERT_TRUE(list);
  ASSERT_EQ(3u, list->Count);
  // The size covers the header and the entries: 8 + 3 * 552 = 1664 bytes.
  EXPECT_EQ(8u + 3 * 552, list->Size);
  // The first adapter counts as discrete because its DAC type is "Internal", whatever its name
  // suggests; the second is integrated through "Integrated RAMDAC". The second has no DXGI entry
  // of its name, hence memory 0.
  struct Expected {
    ULONG discrete;
    BYTE active;
    ULONG memory;
    const char16_t *name;
  } expected[] = {{1, 1, 128, u"Intel(R) Contoso Graphics"},
                  {0, 0, 0, u"Fabrikam GeForce's RTX 4060"},
                  {1, 0, 8176, u"Litware Radeon RX 7600S"}};
  for (size_t i = 0; i < 3; ++i) {
    const GPU_INFO_ENTRY &e = Entry(list, i);
    EXPECT_EQ(expected[i].discrete, e.uDiscrete) << i;
    EXPECT_EQ(i, e.uIndex);
    EXPECT_EQ(expected[i].active, e.bActive) << i;
    EXPECT_EQ(expected[i].memory, e.uDedicatedMemoryMB) << i;
    EXPECT_EQ(std::u16string(expected[i].name), e.szDescription);
    EXPECT_EQ(0u, e.Reserved2);
  }

  PVOID l = list.get();
  EXPECT_EQ(3u, Number(l, GP_ADAPTER_COUNT));
  // The discrete adapter is the last non-integrated entry.
  EXPECT_EQ(u"Litware Radeon RX 7600S", Text(l, GP_DISCRETE_NAME));
  EXPECT_EQ(u"OK", Text(l, GP_DISCRETE_STATUS));
  EXPECT_EQ(u"31.0.21.1", Text(l, GP_DISCRETE_DRIVER_VERSION));
  // The profile's file time counts 100 ns steps from 1601: 133380000000000000 is 13338000000
  // seconds, which is midnight UTC on 1 September 2023.
  EXPECT_EQ(u"20230901000000.000000-000", Text(l, GP_DISCRETE_DRIVER_DATE));
  EXPECT_EQ(8176u, Number(l, GP_DISCRETE_MEMORY));
  EXPECT_EQ(0u, Number(l, GP_DISCRETE_PROBLEM_CODE));
  // The integrated one: its name has an apostrophe, its driver has a problem
  // and no version in Win32_VideoController, so class 9 falls back to
  // Win32_DisplayConfiguration, which also has none here.
  EXPECT_EQ(u"Fabrikam GeForce's RTX 4060", Text(l, GP_INTEGRATED_NAME));
  EXPECT_EQ(u"Error", Text(l, GP_INTEGRATED_STATUS));
  EXPECT_EQ(std::nullopt, Text(l, GP_INTEGRATED_DRIVER_VERSION));
  EXPECT_EQ(0u, Number(l, GP_INTEGRATED_MEMORY));
  EXPECT_EQ(43u, Number(l, GP_INTEGRATED_PROBLEM_CODE));
  // The list is not rebuilt after this edit, yet the next query sees the new version, so this
  // class is looked up at the time of the call.
  sim::graphics().controllers[1].display_driver_version = u"27.21.14.6589";
  EXPECT_EQ(u"27.21.14.6589", Text(l, GP_INTEGRATED_DRIVER_VERSION));

  EXPECT_EQ(u"1920 x 1080", Text(l, GP_RESOLUTION));
  EXPECT_EQ(1920u, Number(l, GP_SCREEN_WIDTH));
  EXPECT_EQ(1080u, Number(l, GP_SCREEN_HEIGHT));
  EXPECT_EQ(144u, Number(l, GP_REFRESH_RATE));
  EXPECT_EQ(30u, Number(l, GP_COLOR_DEPTH));
  // The ID is the part between the first and second backslash of the monitor's instance ID
  // "DISPLAY\\CTS7A21\\1&2&0&UID1".
  EXPECT_EQ("CTS7A21", Query(l, GP_MONITOR_ID, 8));

  // These numbers have no class behind them, and must fail even with a valid list and enough room.
  for (ULONG info_class : {13u, 17u, 22u, 29u, 0xFFFFFFFFu})
    EXPECT_EQ(std::nullopt, Query(l, info_class, 64)) << info_class;
}

TEST_F(GpuTest, BufferLengthsAtTheirEdges) {
  Load(Machine({{"Contoso Graphics", "ACPI\\VEN_CTSO&DEV_0C8C", "Internal"}}, {}));
  List list = Init();
  PVOID l = list.get();
  // Text classes need just their characters: "Contoso Graphics" is 16 units, so 32 bytes pass and
  // 31 fail. The monitor ID is stricter, needing 8 bytes for 7 characters, although the eighth is
  // neither written nor counted.
  struct Case {
    ULONG info_class;
    ULONG length;
    bool ok;
  } cases[] = {
      {GP_DISCRETE_NAME, 32, true},   {GP_DISCRETE_NAME, 31, false}, // 16 units
      {GP_RESOLUTION, 22, true},      {GP_RESOLUTION, 21, false},    // "1920 x 1080"
      {GP_MONITOR_ID, 8, true},       {GP_MONITOR_ID, 7, false},     // "CTS7A21", 7 bytes
      {GP_ADAPTER_COUNT, 4, true},    {GP_ADAPTER_COUNT, 3, false},
      {GP_DISCRETE_MEMORY, 3, false}, {GP_DISCRETE_PROBLEM_CODE, 3, false},
      {GP_SCREEN_WIDTH, 3, false},    {GP_REFRESH_RATE, 3, false},
      {GP_COLOR_DEPTH, 3, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.ok, Query(l, c.info_class, c.length).has_value())
        << "class " << c.info_class << " length " << c.length;
  // No integrated adapter: its classes fail whatever the buffer.
  for (ULONG info_class = GP_INTEGRATED_NAME; info_class <= GP_INTEGRATED_PROBLEM_CODE;
       ++info_class)
    EXPECT_EQ(std::nullopt, Query(l, info_class, 512)) << info_class;

  // Null buffer or returned-length pointer: nothing is written.
  ULONG returned = 7;
  char buffer[64] = {};
  EXPECT_EQ(0, GpQueryInforamtion(l, GP_DISCRETE_NAME, nullptr, 64, &returned));
  EXPECT_EQ(0, GpQueryInforamtion(l, GP_DISCRETE_NAME, buffer, 64, nullptr));
  EXPECT_EQ(7u, returned);
  EXPECT_EQ(0, buffer[0]);
}

TEST_F(GpuTest, IntegratedInAnyLetterCase) {
  // The word may stand anywhere in the DAC type and in any case; "Internal integrated" has it at
  // the end.
  for (const char *dac : {"Integrated RAMDAC", "INTEGRATED", "Internal integrated"}) {
    Load(Machine({{"Contoso Graphics", "PCI\\VEN_8086&DEV_0001", dac}}, {}));
    List list = Init();
    ASSERT_TRUE(list);
    EXPECT_EQ(0u, Entry(list, 0).uDiscrete) << dac;
    // The only adapter is integrated, so the discrete classes have no entry to answer from.
    EXPECT_EQ(std::nullopt, Text(list.get(), GP_DISCRETE_NAME)) << dac;
    EXPECT_EQ(u"Contoso Graphics", Text(list.get(), GP_INTEGRATED_NAME)) << dac;
  }
}

// The search the adapter kind is told with, as the stand-in answers it.
TEST(StrStrIW, FindsWithoutRegardToCase) {
  // The offset says where the match starts: "Internal " is 9 units long, so the second case
  // expects 9. The accented case shows that folding goes beyond ASCII, and an empty search string
  // finds nothing.
  struct Case {
    const char16_t *text;
    const char16_t *search;
    int at; // -1: not found
  } cases[] = {
      {u"Integrated RAMDAC", u"Integrated", 0},
      {u"Internal INTEGRATED", u"integrated", 9},
      {u"Internal DAC(400MHz)", u"Integrated", -1},
      {u"Integ", u"Integrated", -1},
      {u"\u00C9cran int\u00C9gr\u00E9", u"\u00E9GR\u00C9", 9},
      {u"abc", u"", -1},
  };
  for (const Case &c : cases) {
    PWSTR found = StrStrIW(c.text, c.search);
    // Pointers are compared, not text, so the result must point into the string that was passed
    // in.
    EXPECT_EQ(c.at < 0 ? nullptr : c.text + c.at, found) << sim::utf16_to_utf8(c.text);
  }
  EXPECT_EQ(nullptr, StrStrIW(nullptr, u"a"));
  EXPECT_EQ(nullptr, StrStrIW(u"a", nullptr));
}

TEST_F(GpuTest, DxgiMemoryGoesToTheFirstRecordOfADescription) {
  Load(Machine({{"Contoso Graphics"}, {"Contoso Graphics"}},
               {{"Contoso Graphics", 2048}, {"Contoso Graphics", 4096}}));
  List list = Init();
  ASSERT_EQ(2u, list->Count);
  // The first DXGI adapter of the name fills the first record; the 4096 of the second one is
  // neither added to it nor given to the other record.
  EXPECT_EQ(2048u, Entry(list, 0).uDedicatedMemoryMB);
  EXPECT_EQ(0u, Entry(list, 1).uDedicatedMemoryMB);
}

// Hardware IDs other than PCI and ACPI (and a lower-case "pci") do not make
// records; then the smallest DXGI description is the one entry.
TEST_F(GpuTest, WithoutTreeAdaptersTheSmallestDxgiDescription) {
  Load(Machine({{"Tailspin USB Display", "USB\\VID_0001"}, {"Tailspin Other", "pci\\ven_0001"}},
               {{"Northwind Render", 64}, {"Adatum Render", 32}, {"Northwind Accel", 16}}));
  List list = Init();
  ASSERT_TRUE(list);
  ASSERT_EQ(1u, list->Count);
  // Smallest means first in text order: "Adatum Render" wins although it is listed second and
  // "Northwind Accel" has less memory.
  EXPECT_EQ(std::u16string(u"Adatum Render"), Entry(list, 0).szDescription);
  EXPECT_EQ(32u, Entry(list, 0).uDedicatedMemoryMB);
  // WMI knows no controller of that name: discrete, inactive.
  EXPECT_EQ(1u, Entry(list, 0).uDiscrete);
  EXPECT_EQ(0, Entry(list, 0).bActive);
}

TEST_F(GpuTest, NoAdaptersLeavesThePointerAndEveryClassFails) {
  Load(Machine({}, {}));
  // The address of a local serves as a context that is neither null nor a list, so any store by
  // GpInit or HalInit would show.
  int marker = 0;
  PVOID context = &marker;
  EXPECT_EQ(1, GpInit(&context));
  EXPECT_EQ(&marker, context);
  EXPECT_EQ(1, HalInit(HAL_DEVICE_GPU, &context));
  EXPECT_EQ(&marker, context);
  EXPECT_EQ(0, GpInit(nullptr));

  // A null list fails every class, the screen classes included, while the
  // screen itself would answer.
  Load(Machine({{"Contoso Graphics"}}, {}));
  // The machine now has an adapter and a display, so a failure here can come only from the null
  // list.
  for (ULONG info_class = 0; info_class <= GP_INFORMATION_CLASS_MAX; ++info_class)
    EXPECT_EQ(std::nullopt, Query(nullptr, info_class, 512)) << info_class;
}

// What the memory is when DXGI cannot be used, one way after another; the
// machine's adapters are listed all the same.
TEST_F(GpuTest, DxgiFailuresLeaveMemoryZero) {
  // Each arrange step spoils one stage of the DXGI lookup. A missing CreateDXGIFactory1 alone
  // costs nothing, as the older export takes over. When the second description is refused, the 512
  // already read from the first adapter stays.
  struct Case {
    const char *what;
    std::function<void()> arrange;
    ULONG memory;
  } cases[] = {
      {"all well", [] {}, 512},
      {"no module", [] { sim::graphics().dxgi.present = false; }, 0},
      {"only CreateDXGIFactory", [] { sim::graphics().dxgi.factory1 = false; }, 512},
      {"neither export",
       [] {
         sim::graphics().dxgi.factory1 = false;
         sim::graphics().dxgi.factory = false;
       },
       0},
      {"factory refused", [] { sim::fail_call("CreateDXGIFactory1", E_FAIL); }, 0},
      {"first adapter not found",
       [] { sim::fail_call("IDXGIFactory::EnumAdapters", DXGI_ERROR_NOT_FOUND); }, 0},
      {"description refused", [] { sim::fail_call("IDXGIAdapter::GetDesc", E_FAIL); }, 0},
      {"second description refused", [] { sim::fail_call("IDXGIAdapter::GetDesc", E_FAIL, 0, 2); },
       512},
  };
  for (const Case &c : cases) {
    Load(Machine({{"Contoso Graphics"}}, {{"Contoso Graphics", 512}, {"Contoso Other", 1}}));
    // Must follow Load, because the steps edit the machine that has just been loaded.
    c.arrange();
    List list = Init();
    ASSERT_TRUE(list) << c.what;
    EXPECT_EQ(c.memory, Entry(list, 0).uDedicatedMemoryMB) << c.what;
    // The module has to be released on every path, including those that stop halfway through.
    EXPECT_EQ(0u, sim::module_references("dxgi.dll")) << c.what;
    EXPECT_TRUE(LedgerClean()) << c.what;
    // Keeps a fault that was not used up from reaching the next case.
    sim::clear_faults();
  }
}

TEST_F(GpuTest, ScreenClassesFailOnNoAnswer) {
  Load(Machine({{"Contoso Graphics"}}, {}));
  List list = Init();
  PVOID l = list.get();
  // A metric of 0 counts as no answer, so width and resolution fail instead of reporting 0.
  sim::fail_always("GetSystemMetrics", 0);
  EXPECT_EQ(std::nullopt, Text(l, GP_RESOLUTION));
  EXPECT_EQ(std::nullopt, Number(l, GP_SCREEN_WIDTH));
  sim::clear_faults();
  sim::fail_always("EnumDisplaySettingsW", FALSE);
  EXPECT_EQ(std::nullopt, Number(l, GP_REFRESH_RATE));
  EXPECT_EQ(std::nullopt, Number(l, GP_COLOR_DEPTH));
  sim::clear_faults();
  // A frequency with all bits set is refused, while the colour depth from the same display mode is
  // still reported.
  sim::graphics().displays[0].current->frequency = 0xFFFFFFFF;
  EXPECT_EQ(std::nullopt, Number(l, GP_REFRESH_RATE));
  EXPECT_EQ(30u, Number(l, GP_COLOR_DEPTH));
}

TEST_F(GpuTest, MonitorIdForms) {
  Load(Machine({{"Contoso Graphics"}}, {}));
  List list = Init();
  PVOID l = list.get();
  // A monitor Windows could not identify: its caption.
  sim::graphics().displays[0].monitors = {u""};
  EXPECT_EQ("Default Monitor", Query(l, GP_MONITOR_ID, 64));
  // An ID without a second backslash gives nothing.
  sim::devices().devices.back().instance_id = u"DISPLAY\\CTS7A21";
  sim::graphics().displays[0].monitors = {u"DISPLAY\\CTS7A21"};
  EXPECT_EQ(std::nullopt, Query(l, GP_MONITOR_ID, 64));
}

TEST_F(GpuTest, ThroughTheHal) {
  Load(Machine({{"Contoso Graphics", "PCI\\VEN_8086&DEV_0001", "Integrated"}},
               {{"Contoso Graphics", 256}}));
  PVOID context = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_GPU, &context));
  // HalInit hands over the same kind of allocation as GpInit, so the list takes ownership here and
  // frees it even if a later check fails.
  List list(static_cast<PGPU_LIST>(context));
  ULONG memory = 0, returned = 0;
  EXPECT_EQ(1, HalQueryInformation(HAL_DEVICE_GPU, context, GP_INTEGRATED_MEMORY, &memory,
                                   sizeof(memory), &returned));
  EXPECT_EQ(256u, memory);
  EXPECT_EQ(4u, returned);
  // The class can be read but not set, so the same arguments that just succeeded in the query must
  // now fail.
  EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_GPU, context, GP_INTEGRATED_MEMORY, &memory,
                                 sizeof(memory), &returned));
  EXPECT_EQ(0, GpSetInformation());
}

// Every example machine with graphics and the built-in one: the list, the
// adapter each kind resolves to, the screen, and nothing left in the ledger.
TEST_F(GpuTest, ExampleMachines) {
  // A null machine selects the built-in one, and a null name means that the machine has no adapter
  // of that kind. In the hybrid case the first entry's 128 MiB belongs to the integrated adapter.
  struct Case {
    const char *machine;
    ULONG count;
    const char16_t *discrete;
    const char16_t *integrated;
    ULONG first_memory;
    ULONG width;
  } cases[] = {
      {nullptr, 1, nullptr, u"Snapdragon(R) Adreno(TM) 690 GPU", 512, 1920},
      {"intel-laptop", 1, nullptr, u"Intel(R) Iris(R) Xe Graphics", 128, 1920},
      {"amd-laptop", 1, u"AMD Radeon(TM) 780M", nullptr, 512, 2880},
      {"hybrid-laptop", 2, u"AMD Radeon(TM) RX 7600S", u"Intel(R) Iris(R) Xe Graphics", 128, 2560},
      {"snapdragon-laptop", 1, nullptr, u"Snapdragon(R) Adreno(TM) 690 GPU", 512, 1920},
      {"no-dxgi", 1, nullptr, u"Snapdragon(R) Adreno(TM) 690 GPU", 0, 1920},
  };
  for (const Case &c : cases) {
    std::string name = c.machine ? c.machine : "built-in";
    if (c.machine)
      sim::load_profile_file((ProfilesDirectory() / "examples" / c.machine).string());
    else
      sim::load_default_machine();
    List list = Init();
    ASSERT_TRUE(list) << name;
    EXPECT_EQ(c.count, list->Count) << name;
    EXPECT_EQ(c.first_memory, Entry(list, 0).uDedicatedMemoryMB) << name;
    auto discrete = Text(list.get(), GP_DISCRETE_NAME);
    auto integrated = Text(list.get(), GP_INTEGRATED_NAME);
    // The null test comes first because a std::u16string must not be built from a null pointer.
    EXPECT_EQ(c.discrete ? std::optional<std::u16string>(c.discrete) : std::nullopt, discrete)
        << name;
    EXPECT_EQ(c.integrated ? std::optional<std::u16string>(c.integrated) : std::nullopt, integrated)
        << name;
    EXPECT_EQ(c.width, Number(list.get(), GP_SCREEN_WIDTH)) << name;
    EXPECT_TRUE(Query(list.get(), GP_MONITOR_ID, 64)) << name;
    EXPECT_TRUE(LedgerClean()) << name;
  }
}

} // namespace
