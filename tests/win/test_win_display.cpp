// The display type of halcore.dll under Wine: DpInit chooses its back-end
// from the adapters the graphics family lists, and Wine has neither vendor's
// back-end (no atiadlxx.dll, no Intel graphics object). So DpInit succeeds
// without a back-end when no adapter names AMD or Intel, fails when one does,
// and every display class fails either way. The display device and mode the
// Intel path would ask for are checked against Wine's own answers. In
// with-env.sh's screen (HALCORE_ENV_SCREEN=WxHxD) Wine has an adapter, a
// display device and a mode of that size; its adapter names neither vendor.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

enum class Backend { kNone, kAmd, kIntel };

// The back-end the adapter list asks for: the first description that names
// AMD or Intel, AMD looked for first.
Backend BackendOfAdapters() {
  PVOID context = nullptr;
  if (!HalInit(HAL_DEVICE_GPU, &context) || !context) return Backend::kNone;
  const GPU_LIST *list = static_cast<const GPU_LIST *>(context);
  Backend backend = Backend::kNone;
  for (ULONG i = 0; i < list->Count && backend == Backend::kNone; ++i) {
    std::basic_string_view<WCHAR> text(list->Entries[i].szDescription);
    if (text.find(L"AMD") != text.npos)
      backend = Backend::kAmd;
    else if (text.find(L"Intel") != text.npos)
      backend = Backend::kIntel;
  }
  std::free(context);
  return backend;
}

TEST(WinDisplay, InitFollowsTheAdaptersAndFindsNoVendorBackend) {
  Backend wanted = BackendOfAdapters();
  PVOID marker = reinterpret_cast<PVOID>(uintptr_t(0x5A5A5A5A));
  PVOID context = marker;
  INT result = HalInit(HAL_DEVICE_DISPLAY, &context);
  EXPECT_EQ(wanted == Backend::kNone ? 1 : 0, result);
  EXPECT_EQ(marker, context);
  EXPECT_EQ(0, HalInit(HAL_DEVICE_DISPLAY, nullptr));
}

TEST(WinDisplay, EveryClassFailsWithoutABackend) {
  PVOID context = nullptr;
  HalInit(HAL_DEVICE_DISPLAY, &context);
  DISPLAY_INFO_ENTRY entry = {0, 0};
  for (PVOID c : {static_cast<PVOID>(nullptr), static_cast<PVOID>(&entry)}) {
    for (ULONG info_class = 0; info_class <= DISPLAY_INFORMATION_CLASS_MAX + 1; ++info_class) {
      SCOPED_TRACE(info_class);
      BYTE buffer[64];
      std::memset(buffer, 0xCC, sizeof(buffer));
      ULONG returned = 0xA5A5A5A5u;
      EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_DISPLAY, c, info_class, buffer, sizeof(buffer),
                                       &returned));
      EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_DISPLAY, c, info_class, buffer, sizeof(buffer),
                                     &returned));
      EXPECT_EQ(0xA5A5A5A5u, returned);
      for (BYTE b : buffer)
        ASSERT_EQ(0xCC, b);
    }
  }
}

// The display device the Intel path names: device 0 of the desktop, whose
// current mode reads into a narrow DEVMODEA of its own size without Wine
// writing past it; and the screen the graphics family reports is that mode.
TEST(WinDisplay, ActiveDisplayAndItsModeAsWineReportsThem) {
  DISPLAY_DEVICEA device = {};
  device.cb = sizeof(device);
  if (!EnumDisplayDevicesA(nullptr, 0, &device, 0)) GTEST_SKIP() << "no display device";
  struct {
    DEVMODEA mode;
    BYTE guard[64];
  } record;
  std::memset(&record, 0, sizeof(record));
  std::memset(record.guard, 0xAB, sizeof(record.guard));
  record.mode.dmSize = sizeof(DEVMODEA);
  ASSERT_TRUE(EnumDisplaySettingsA(device.DeviceName, ENUM_CURRENT_SETTINGS, &record.mode));
  for (BYTE b : record.guard)
    ASSERT_EQ(0xAB, b);

  if (const char *size = std::getenv("HALCORE_ENV_SCREEN")) {
    unsigned long width = 0, height = 0;
    ASSERT_EQ(2, std::sscanf(size, "%lux%lu", &width, &height));
    EXPECT_TRUE(device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE);
    EXPECT_EQ(width, record.mode.dmPelsWidth);
    EXPECT_EQ(height, record.mode.dmPelsHeight);
  }

  PVOID list = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_GPU, &list));
  ULONG width = 0, returned = 0;
  bool primary = (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0;
  if (primary && HalQueryInformation(HAL_DEVICE_GPU, list, GP_SCREEN_WIDTH, &width, 4, &returned)) {
    EXPECT_EQ(record.mode.dmPelsWidth, width);
  }
  std::free(list);
}

// The brightness key reaches the display module: without a back-end the
// brightness query fails, and so does the key, writing nothing.
TEST(WinDisplay, BrightnessKeyFailsWithoutABackend) {
  if (BackendOfAdapters() != Backend::kNone) GTEST_SKIP() << "an adapter names a vendor";
  for (INT key : {OSD_KEY_BRIGHTNESS_UP, OSD_KEY_VOLUME_DOWN}) {
    INT level = 0x5A5A5A5A;
    EXPECT_EQ(0, Set_Screen(&level, key));
    EXPECT_EQ(0x5A5A5A5A, level);
  }
}

} // namespace
