// The graphics family of halcore.dll against what Wine itself reports on the
// same machine: the adapter list against Wine's SetupAPI and DXGI, and the
// screen classes against its system metrics and display settings, the
// adapter classes against its Win32_VideoController rows. A headless prefix
// has no DXGI adapter; then the paths without a list are what is checked.
// In with-env.sh's screen (HALCORE_ENV_SCREEN=WxHxD) Wine has one DXGI
// adapter and a screen of that size. Wine limit: its display device "Wine
// Adapter" carries its PCI hardware ID and description only as registry
// properties, not as the device properties that SetupDiGetDevicePropertyW
// reads (Windows gives the same values both ways), so the library finds no
// PCI adapter there and lists the DXGI adapter in its place.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <devpropdef.h>
#include <dxgi.h>
#include <setupapi.h>

#include "device_properties.h"
#include "hal_answers.h"
#include "win_test.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

constexpr GUID kDisplay = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr IID kFactoryInterface = {
    0x7b7166ec, 0x21c7, 0x44ae, {0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69}};

using wintest::FirstString;
using wintest::kDeviceDesc;
using wintest::kHardwareIds;

static_assert(sizeof(GPU_INFO_ENTRY) == 552);

// The descriptions of Wine's present display devices on the PCI or ACPI bus.
std::vector<WString> TreeAdapters() {
  std::vector<WString> out;
  HDEVINFO set = SetupDiGetClassDevsW(&kDisplay, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return out;
  SP_DEVINFO_DATA data = {};
  data.cbSize = sizeof(data);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
    WString id = FirstString(set, data, kHardwareIds);
    if (id.rfind(L"PCI", 0) == 0 || id.rfind(L"ACPI", 0) == 0)
      out.push_back(FirstString(set, data, kDeviceDesc));
  }
  SetupDiDestroyDeviceInfoList(set);
  return out;
}

// Wine's DXGI adapters: description to dedicated memory in MiB, the first of
// a description kept.
std::map<WString, ULONG> DxgiAdapters() {
  std::map<WString, ULONG> out;
  HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
  if (!dxgi) return out;
  using Create = HRESULT(WINAPI *)(REFIID, void **);
  auto create = reinterpret_cast<Create>(
      reinterpret_cast<void *>(GetProcAddress(dxgi, "CreateDXGIFactory1")));
  IDXGIFactory *factory = nullptr;
  if (create && SUCCEEDED(create(kFactoryInterface, reinterpret_cast<void **>(&factory)))) {
    IDXGIAdapter *adapter = nullptr;
    for (UINT i = 0; SUCCEEDED(factory->EnumAdapters(i, &adapter)); ++i) {
      DXGI_ADAPTER_DESC desc = {};
      if (SUCCEEDED(adapter->GetDesc(&desc)))
        out.emplace(desc.Description, ULONG(ULONGLONG(desc.DedicatedVideoMemory) >> 20));
      adapter->Release();
    }
    factory->Release();
  }
  FreeLibrary(dxgi);
  return out;
}

std::optional<ULONG> Number(PVOID list, ULONG info_class) {
  ULONG value = 0, returned = 0;
  if (!GpQueryInforamtion(list, info_class, &value, sizeof(value), &returned)) return std::nullopt;
  EXPECT_EQ(4u, returned);
  return value;
}

std::optional<WString> Text(PVOID list, ULONG info_class) {
  WCHAR buffer[300] = {};
  ULONG returned = 0;
  if (!GpQueryInforamtion(list, info_class, buffer, sizeof(buffer), &returned)) return std::nullopt;
  return WString(buffer, returned / sizeof(WCHAR));
}

// What Wine says of the screen, as the library reports it: 0 and 0xFFFFFFFF
// are no answer.
std::optional<ULONG> Answer(DWORD value) {
  if (value == 0 || value == 0xFFFFFFFF) return std::nullopt;
  return value;
}

class WinGpu : public ::testing::Test {
protected:
  void SetUp() override {
    PVOID context = wintest::kUntouched;
    ASSERT_EQ(1, HalInit(HAL_DEVICE_GPU, &context));
    if (context != wintest::kUntouched) list_ = static_cast<PGPU_LIST>(context);
  }
  void TearDown() override { std::free(list_); }

  const GPU_INFO_ENTRY &Entry(ULONG i) const {
    return reinterpret_cast<const GPU_INFO_ENTRY *>(reinterpret_cast<const BYTE *>(list_) + 8)[i];
  }

  PGPU_LIST list_ = nullptr;
};

TEST_F(WinGpu, AdapterListFollowsSetupApiAndDxgi) {
  std::vector<WString> tree = TreeAdapters();
  std::map<WString, ULONG> dxgi = DxgiAdapters();
  std::printf("Wine: %zu display adapters on PCI or ACPI, %zu DXGI descriptions\n", tree.size(),
              dxgi.size());
  if (tree.empty() && dxgi.empty()) {
    EXPECT_EQ(nullptr, list_) << "no adapter anywhere, yet a list";
    return;
  }
  ASSERT_NE(nullptr, list_);
  if (tree.empty()) {
    // The smallest DXGI description stands in for the missing devices.
    ASSERT_EQ(1u, list_->Count);
    EXPECT_EQ(dxgi.begin()->first, WString(Entry(0).szDescription));
    EXPECT_EQ(dxgi.begin()->second, Entry(0).uDedicatedMemoryMB);
    return;
  }
  ASSERT_EQ(tree.size(), list_->Count);
  EXPECT_EQ(8 + 552 * tree.size(), list_->Size);
  std::map<WString, ULONG> unclaimed = dxgi;
  for (ULONG i = 0; i < list_->Count; ++i) {
    EXPECT_EQ(i, Entry(i).uIndex);
    EXPECT_EQ(tree[i], WString(Entry(i).szDescription));
    ULONG memory = 0;
    if (auto it = unclaimed.find(tree[i]); it != unclaimed.end()) {
      memory = it->second;
      unclaimed.erase(it);
    }
    EXPECT_EQ(memory, Entry(i).uDedicatedMemoryMB) << i;
  }
  EXPECT_EQ(list_->Count, Number(list_, GP_ADAPTER_COUNT));
}

TEST_F(WinGpu, ScreenClassesFollowWinesMetricsAndSettings) {
  // Without a list every class fails, the screen ones included; a list of
  // no adapters (what a caller may build) is enough for the screen classes.
  for (ULONG info_class : {GP_RESOLUTION, GP_SCREEN_WIDTH, GP_REFRESH_RATE, GP_COLOR_DEPTH})
    EXPECT_EQ(std::nullopt, Number(nullptr, info_class));
  GPU_LIST empty = {8, 0, {}};
  PVOID list = list_ ? static_cast<PVOID>(list_) : &empty;

  int width = GetSystemMetrics(SM_CXSCREEN);
  int height = GetSystemMetrics(SM_CYSCREEN);
  std::printf("Wine: screen %d x %d\n", width, height);
  EXPECT_EQ(Answer(DWORD(width)), Number(list, GP_SCREEN_WIDTH));
  EXPECT_EQ(Answer(DWORD(height)), Number(list, GP_SCREEN_HEIGHT));
  if (width && height) {
    std::wstring text = std::to_wstring(width) + L" x " + std::to_wstring(height);
    EXPECT_EQ(WString(text.begin(), text.end()), Text(list, GP_RESOLUTION));
  } else {
    EXPECT_EQ(std::nullopt, Text(list, GP_RESOLUTION));
  }

  DEVMODEW mode = {};
  mode.dmSize = sizeof(mode);
  // Wine limit: its mode has a refresh rate of 0 Hz under X (Windows gives
  // the monitor's), so the refresh class fails there as it does for 0.
  if (EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) {
    std::printf("Wine: %lu Hz, %lu bits per pixel\n", mode.dmDisplayFrequency, mode.dmBitsPerPel);
    EXPECT_EQ(Answer(mode.dmDisplayFrequency), Number(list, GP_REFRESH_RATE));
    EXPECT_EQ(Answer(mode.dmBitsPerPel), Number(list, GP_COLOR_DEPTH));
  } else {
    EXPECT_EQ(std::nullopt, Number(list, GP_REFRESH_RATE));
    EXPECT_EQ(std::nullopt, Number(list, GP_COLOR_DEPTH));
  }

  // The monitor identifier, when there is one, is a code or a caption
  // without the ID's separators, in a buffer it does not fill.
  char id[64];
  std::memset(id, 0x5A, sizeof(id));
  ULONG returned = 0;
  if (GpQueryInforamtion(list, GP_MONITOR_ID, id, sizeof(id), &returned)) {
    ASSERT_GT(returned, 0u);
    ASSERT_LT(returned, sizeof(id));
    EXPECT_EQ(std::string::npos, std::string(id, returned).find('\\'));
    EXPECT_EQ(0x5A, static_cast<unsigned char>(id[returned]));
  }
}

// The screen that with-env.sh made, when the program runs in one.
struct Screen {
  DWORD width = 0, height = 0;
};

std::optional<Screen> ScreenEnvironment() {
  const char *size = std::getenv("HALCORE_ENV_SCREEN");
  Screen screen;
  if (!size || std::sscanf(size, "%lux%lu", &screen.width, &screen.height) != 2)
    return std::nullopt;
  return screen;
}

TEST_F(WinGpu, InTheScreenEnvironmentWineHasThatScreenAndAnAdapter) {
  std::optional<Screen> screen = ScreenEnvironment();
  if (!screen) GTEST_SKIP() << "not in a screen environment";
  EXPECT_EQ(int(screen->width), GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(int(screen->height), GetSystemMetrics(SM_CYSCREEN));
  ASSERT_FALSE(DxgiAdapters().empty());
  ASSERT_NE(nullptr, list_);
  EXPECT_EQ(Number(list_, GP_SCREEN_WIDTH), screen->width);
  EXPECT_EQ(Number(list_, GP_SCREEN_HEIGHT), screen->height);
  std::wstring text = std::to_wstring(screen->width) + L" x " + std::to_wstring(screen->height);
  EXPECT_EQ(Text(list_, GP_RESOLUTION), WString(text.begin(), text.end()));
}

// The problem code of the present display device of that description, read
// as the library does; 0 without one.
DWORD TreeProblemCode(const WString &description) {
  DWORD code = 0;
  bool found = false;
  wintest::ForEachDevice(&kDisplay, DIGCF_PRESENT, [&](HDEVINFO set, SP_DEVINFO_DATA &data) {
    if (found || FirstString(set, data, kDeviceDesc) != description) return;
    found = true;
    code = wintest::ProblemCode(set, data);
  });
  return code;
}

// Every listed adapter's kind and activity, and the classes of the discrete
// and the integrated adapter, against Wine's Win32_VideoController row of its
// description (read with the library's own WQL texts) and Wine's device tree.
// Wine's one adapter has an AdapterDACType naming "Integrated" and a refresh
// rate of 0: it is the integrated adapter, not active, and the discrete
// classes fail.
TEST_F(WinGpu, AdapterClassesFollowWinesWmi) {
  if (!list_) {
    for (ULONG info_class = GP_DISCRETE_NAME; info_class <= GP_INTEGRATED_PROBLEM_CODE;
         ++info_class)
      EXPECT_EQ(std::nullopt, Text(nullptr, info_class)) << info_class;
    return;
  }
  wintest::WineWmi wmi;
  ASSERT_TRUE(wmi.connected());
  auto row = [&](const WString &name, const std::wstring &property,
                 const std::wstring &cls = L"Win32_VideoController") {
    std::wstring wide(name.begin(), name.end());
    return wmi.First(L"SELECT " + property + L" FROM " + cls + L" WHERE Caption = '" +
                         wintest::Escaped(wide) + L"'",
                     property);
  };
  auto answer = [](const std::wstring &text) -> std::optional<WString> {
    if (text.empty()) return std::nullopt;
    return WString(text.begin(), text.end());
  };
  std::optional<ULONG> discrete, integrated;
  for (ULONG i = 0; i < list_->Count; ++i) {
    WString name(Entry(i).szDescription);
    std::wstring dac = row(name, L"AdapterDACType");
    std::wstring rate = row(name, L"CurrentRefreshRate");
    std::printf("Wine: adapter \"%ls\": AdapterDACType \"%ls\", CurrentRefreshRate \"%ls\"\n",
                name.c_str(), dac.c_str(), rate.c_str());
    std::wstring lower = dac;
    for (wchar_t &c : lower)
      c = wchar_t(std::towlower(c));
    bool is_integrated = lower.find(L"integrated") != std::wstring::npos;
    EXPECT_EQ(is_integrated ? 0u : 1u, Entry(i).uDiscrete) << i;
    ULONG hz = rate.empty() ? 0 : ULONG(std::wcstoul(rate.c_str(), nullptr, 10));
    EXPECT_EQ(hz != 0 && hz != 0xFFFFFFFF ? 1 : 0, Entry(i).bActive) << i;
    (is_integrated ? integrated : discrete) = i;
  }
  struct Kind {
    std::optional<ULONG> entry;
    ULONG first; // the kind's name class; status, version, date, memory, problem follow
  } kinds[] = {{discrete, GP_DISCRETE_NAME}, {integrated, GP_INTEGRATED_NAME}};
  for (const Kind &kind : kinds) {
    SCOPED_TRACE(kind.first);
    if (!kind.entry) {
      for (ULONG info_class = kind.first; info_class < kind.first + 6; ++info_class)
        EXPECT_EQ(std::nullopt, Text(list_, info_class)) << info_class;
      continue;
    }
    const GPU_INFO_ENTRY &entry = Entry(*kind.entry);
    WString name(entry.szDescription);
    EXPECT_EQ(answer(std::wstring(name.begin(), name.end())), Text(list_, kind.first));
    EXPECT_EQ(answer(row(name, L"Status")), Text(list_, kind.first + 1));
    std::wstring version = row(name, L"DriverVersion");
    // Only the integrated adapter's version falls back to the display
    // configuration.
    if (version.empty() && kind.first == GP_INTEGRATED_NAME)
      version = row(name, L"DriverVersion", L"Win32_DisplayConfiguration");
    EXPECT_EQ(answer(version), Text(list_, kind.first + 2));
    EXPECT_EQ(answer(row(name, L"DriverDate")), Text(list_, kind.first + 3));
    EXPECT_EQ(entry.uDedicatedMemoryMB, Number(list_, kind.first + 4));
    EXPECT_EQ(TreeProblemCode(name), Number(list_, kind.first + 5));
  }
}

// The DXGI adapter's own identity, as the list carries it: its description
// and its dedicated memory, with the memory that the library reads from the
// first DXGI adapter of that description.
TEST_F(WinGpu, ListedDxgiAdapterIsWinesWithItsVendorAndMemory) {
  if (!ScreenEnvironment()) GTEST_SKIP() << "not in a screen environment";
  ASSERT_NE(nullptr, list_);
  HMODULE dxgi = LoadLibraryW(L"dxgi.dll");
  ASSERT_NE(nullptr, dxgi);
  using Create = HRESULT(WINAPI *)(REFIID, void **);
  auto create = reinterpret_cast<Create>(
      reinterpret_cast<void *>(GetProcAddress(dxgi, "CreateDXGIFactory1")));
  IDXGIFactory *factory = nullptr;
  ASSERT_TRUE(create && SUCCEEDED(create(kFactoryInterface, reinterpret_cast<void **>(&factory))));
  IDXGIAdapter *adapter = nullptr;
  ASSERT_TRUE(SUCCEEDED(factory->EnumAdapters(0, &adapter)));
  DXGI_ADAPTER_DESC desc = {};
  ASSERT_TRUE(SUCCEEDED(adapter->GetDesc(&desc)));
  adapter->Release();
  factory->Release();
  FreeLibrary(dxgi);
  std::printf("Wine: DXGI adapter \"%ls\", vendor 0x%04x, device 0x%04x, %llu bytes\n",
              desc.Description, desc.VendorId, desc.DeviceId,
              static_cast<unsigned long long>(desc.DedicatedVideoMemory));
  EXPECT_NE(0u, desc.VendorId);
  bool listed = false;
  for (ULONG i = 0; i < list_->Count; ++i) {
    if (WString(Entry(i).szDescription) != WString(desc.Description)) continue;
    listed = true;
    EXPECT_EQ(ULONG(ULONGLONG(desc.DedicatedVideoMemory) >> 20), Entry(i).uDedicatedMemoryMB);
  }
  EXPECT_TRUE(listed) << "Wine's first DXGI adapter is not in the list";
}

} // namespace
