// The graphics family of halcore.dll against what Wine itself reports on the
// same machine: the adapter list against Wine's SetupAPI and DXGI, and the
// screen classes against its system metrics and display settings. A
// headless prefix may have no DXGI adapter or no PCI display device; then
// the fallbacks (the smallest DXGI description, no list at all) are what is
// checked.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <devpropdef.h>
#include <dxgi.h>
#include <setupapi.h>

#include "device_properties.h"
#include "win_test.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace
