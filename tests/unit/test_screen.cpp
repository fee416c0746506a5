// The screen of the stand-in platform: system metrics, display devices and
// their modes with Windows' record sizes, and the graphics WMI classes made
// from the "graphics" section and the device tree.
#include "fixture.h"

#include <sim/devices.h>
#include <sim/graphics.h>
#include <sim/wmi.h>

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>
#include <string>

using sim::json;

namespace {

const char kMachine[] = R"json({"devices": {"tree": [
  {"instance_id": "PCI\\VEN_8086&DEV_A7A0\\3&1&0&10", "class": "{4d36e968-e325-11ce-bfc1-08002be10318}",
   "properties": {"DeviceDesc": "Intel(R) Contoso Graphics", "HardwareIds": ["PCI\\VEN_8086&DEV_A7A0&REV_04", "PCI\\VEN_8086&DEV_A7A0"],
                  "Manufacturer": "Contoso", "DriverVersion": "31.0.101.4502",
                  "DriverDate": {"type": "filetime", "value": 133380000000000000}}},
  {"instance_id": "PCI\\VEN_10DE&DEV_28A0\\4&2&0&8", "class": "{4d36e968-e325-11ce-bfc1-08002be10318}",
   "properties": {"DeviceDesc": "Fabrikam RTX 4060 Laptop GPU", "HardwareIds": ["PCI\\VEN_10DE&DEV_28A0"],
                  "Manufacturer": "Fabrikam", "DriverVersion": "31.0.15.3713", "ProblemCode": 43}},
  {"instance_id": "DISPLAY\\CTS0A01\\5&1&0&UID1", "class": "{4d36e96e-e325-11ce-bfc1-08002be10318}",
   "properties": {"DeviceDesc": "Generic PnP Monitor", "HardwareIds": ["MONITOR\\CTS0A01"],
                  "Manufacturer": "(Standard monitor types)"}}
]},
"graphics": {
  "displays": [
    {"name": "\\\\.\\DISPLAY1", "adapter": "PCI\\VEN_8086&DEV_A7A0\\3&1&0&10", "primary": true,
     "mode": {"width": 2560, "height": 1600, "bits_per_pixel": 32, "frequency": 120},
     "modes": [{"width": 2560, "height": 1600, "frequency": 120}, {"width": 1920, "height": 1200}],
     "monitors": ["DISPLAY\\CTS0A01\\5&1&0&UID1"]},
    {"name": "\\\\.\\DISPLAY2", "adapter": "PCI\\VEN_10DE&DEV_28A0\\4&2&0&8",
     "mode": {"width": 1920, "height": 1080, "bits_per_pixel": 16, "frequency": 75, "x": 2560, "y": -200},
     "monitors": [""]},
    {"name": "\\\\.\\DISPLAY3", "adapter": "PCI\\VEN_10DE&DEV_28A0\\4&2&0&8"}
  ],
  "controllers": [{"adapter": "PCI\\VEN_8086&DEV_A7A0\\3&1&0&10", "dac_type": "Internal",
                   "display_driver_version": "31.0.101.4502 (Contoso)"}],
  "dxgi": {"adapters": [{"description": "Intel(R) Contoso Graphics", "dedicated_video_memory": 5368709120}]}
}})json";

class ScreenTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::load_profile(json::parse(kMachine));
  }
};

TEST_F(ScreenTest, MetricsFollowThePrimaryDisplayAndTheDesktop) {
  EXPECT_EQ(2560, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(1600, GetSystemMetrics(SM_CYSCREEN));
  EXPECT_EQ(0, GetSystemMetrics(SM_XVIRTUALSCREEN));
  EXPECT_EQ(-200, GetSystemMetrics(SM_YVIRTUALSCREEN));
  EXPECT_EQ(4480, GetSystemMetrics(SM_CXVIRTUALSCREEN));
  EXPECT_EQ(1800, GetSystemMetrics(SM_CYVIRTUALSCREEN));
  EXPECT_EQ(2, GetSystemMetrics(SM_CMONITORS));
  EXPECT_EQ(0, GetSystemMetrics(SM_SAMEDISPLAYFORMAT));
  EXPECT_EQ(0, GetSystemMetrics(12345));

  // Without a primary display the screen has no size.
  sim::graphics().displays[0].primary = false;
  EXPECT_EQ(0, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(0, GetSystemMetrics(SM_CYSCREEN));
}

TEST_F(ScreenTest, DisplayDevicesOfTheDesktop) {
  struct Case {
    DWORD index;
    const char *name;
    const char *string;
    DWORD flags;
    const char *id;
  } cases[] = {
      {0, "\\\\.\\DISPLAY1", "Intel(R) Contoso Graphics",
       DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE,
       "PCI\\VEN_8086&DEV_A7A0&REV_04"},
      {1, "\\\\.\\DISPLAY2", "Fabrikam RTX 4060 Laptop GPU", DISPLAY_DEVICE_ATTACHED_TO_DESKTOP,
       "PCI\\VEN_10DE&DEV_28A0"},
      {2, "\\\\.\\DISPLAY3", "Fabrikam RTX 4060 Laptop GPU", 0, "PCI\\VEN_10DE&DEV_28A0"},
  };
  for (const Case &c : cases) {
    DISPLAY_DEVICEA device{};
    device.cb = sizeof(device);
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, c.index, &device, 0)) << c.index;
    EXPECT_STREQ(c.name, device.DeviceName);
    EXPECT_STREQ(c.string, device.DeviceString);
    EXPECT_EQ(c.flags, device.StateFlags);
    EXPECT_STREQ(c.id, device.DeviceID);
    EXPECT_EQ(0, std::strncmp(device.DeviceKey, "\\Registry\\Machine\\", 18)) << device.DeviceKey;
  }
  DISPLAY_DEVICEA device{};
  device.cb = sizeof(device);
  EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 3, &device, 0));
  EXPECT_FALSE(EnumDisplayDevicesA(nullptr, 0, nullptr, 0));

  DISPLAY_DEVICEW wide{};
  wide.cb = sizeof(wide);
  ASSERT_TRUE(EnumDisplayDevicesW(nullptr, 1, &wide, 0));
  EXPECT_EQ(u"Fabrikam RTX 4060 Laptop GPU", std::u16string(wide.DeviceString));
}

// cb below the record's first part fails; a shorter record gets only the
// fields that fit, and nothing past cb changes.
TEST_F(ScreenTest, DisplayDeviceRecordSize) {
  struct Case {
    DWORD cb;
    bool ok;
    bool id;
    bool key;
  } cases[] = {
      {0, false, false, false},
      {offsetof(DISPLAY_DEVICEA, DeviceID) - 1, false, false, false},
      {offsetof(DISPLAY_DEVICEA, DeviceID), true, false, false},
      {offsetof(DISPLAY_DEVICEA, DeviceKey), true, true, false},
      {sizeof(DISPLAY_DEVICEA), true, true, true},
  };
  for (const Case &c : cases) {
    DISPLAY_DEVICEA device;
    std::memset(&device, 0x5A, sizeof(device));
    device.cb = c.cb;
    EXPECT_EQ(c.ok, bool(EnumDisplayDevicesA(nullptr, 0, &device, 0))) << c.cb;
    EXPECT_EQ(c.ok, device.DeviceName[0] == '\\') << c.cb;
    EXPECT_EQ(c.id, device.DeviceID[0] == 'P') << c.cb;
    EXPECT_EQ(c.key, device.DeviceKey[0] == '\\') << c.cb;
    if (!c.id) {
      EXPECT_EQ(0x5A, static_cast<unsigned char>(device.DeviceID[0]));
    }
  }
}

TEST_F(ScreenTest, MonitorsOfADisplayDevice) {
  DISPLAY_DEVICEA monitor{};
  monitor.cb = sizeof(monitor);
  ASSERT_TRUE(EnumDisplayDevicesA("\\\\.\\display1", 0, &monitor, 0));
  EXPECT_STREQ("\\\\.\\DISPLAY1\\Monitor0", monitor.DeviceName);
  EXPECT_STREQ("Generic PnP Monitor", monitor.DeviceString);
  EXPECT_EQ(DWORD(DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED), monitor.StateFlags);
  EXPECT_STREQ("MONITOR\\CTS0A01\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0000", monitor.DeviceID);

  ASSERT_TRUE(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 0, &monitor, EDD_GET_DEVICE_INTERFACE_NAME));
  EXPECT_STREQ("\\\\?\\DISPLAY#CTS0A01#5&1&0&UID1#{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}",
               monitor.DeviceID);

  EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY1", 1, &monitor, 0));
  EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY9", 0, &monitor, 0));
  ASSERT_TRUE(EnumDisplayDevicesA("\\\\.\\DISPLAY2", 0, &monitor, 0));
  EXPECT_STREQ("Default Monitor", monitor.DeviceString);
}

TEST_F(ScreenTest, CurrentSettingsAndModes) {
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  ASSERT_TRUE(EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode));
  EXPECT_EQ(2560u, mode.dmPelsWidth);
  EXPECT_EQ(1600u, mode.dmPelsHeight);
  EXPECT_EQ(32u, mode.dmBitsPerPel);
  EXPECT_EQ(120u, mode.dmDisplayFrequency);
  EXPECT_EQ(sizeof(mode), mode.dmSize);
  EXPECT_EQ(0, mode.dmDriverExtra);
  EXPECT_TRUE(mode.dmFields & DM_DISPLAYFREQUENCY);

  DEVMODEA narrow{};
  narrow.dmSize = sizeof(narrow);
  ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &narrow));
  EXPECT_EQ(1920u, narrow.dmPelsWidth);
  EXPECT_EQ(16u, narrow.dmBitsPerPel);
  EXPECT_EQ(2560, narrow.dmPosition.x);
  EXPECT_EQ(-200, narrow.dmPosition.y);

  // The mode list by number, then its end.
  ASSERT_TRUE(EnumDisplaySettingsA(nullptr, 1, &narrow));
  EXPECT_EQ(1920u, narrow.dmPelsWidth);
  EXPECT_EQ(1200u, narrow.dmPelsHeight);
  EXPECT_EQ(60u, narrow.dmDisplayFrequency);
  EXPECT_FALSE(EnumDisplaySettingsA(nullptr, 2, &narrow));

  // A detached device has modes but no current one; an unknown name has none.
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY3", ENUM_CURRENT_SETTINGS, &narrow));
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY9", 0, &narrow));
}

// dmSize must reach dmDisplayFrequency; nothing past dmSize is written, even
// when the caller claims the wide size for a narrow record's buffer.
TEST_F(ScreenTest, SettingsRecordSize) {
  constexpr size_t kOldest = offsetof(DEVMODEA, dmDisplayFrequency) + 4;
  struct Case {
    WORD size;
    bool ok;
  } cases[] = {{0, false},
               {WORD(kOldest - 1), false},
               {WORD(kOldest), true},
               {WORD(sizeof(DEVMODEA)), true}};
  for (const Case &c : cases) {
    unsigned char buffer[sizeof(DEVMODEA) + 16];
    std::memset(buffer, 0x5A, sizeof(buffer));
    auto *mode = reinterpret_cast<DEVMODEA *>(buffer);
    mode->dmSize = c.size;
    mode->dmDriverExtra = 0;
    EXPECT_EQ(c.ok, bool(EnumDisplaySettingsA(nullptr, ENUM_CURRENT_SETTINGS, mode))) << c.size;
    if (!c.ok) continue;
    EXPECT_EQ(120u, mode->dmDisplayFrequency);
    EXPECT_EQ(c.size, mode->dmSize);
    for (size_t i = c.size; i < sizeof(buffer); ++i)
      ASSERT_EQ(0x5A, buffer[i]) << "byte " << i << " with dmSize " << c.size;
  }
}

std::optional<sim::wmi::Properties> Row(const char *cls, const char *key, const char16_t *value) {
  for (auto &row : sim::wmi::instances("ROOT\\CIMV2", cls)) {
    auto it = row.find(key);
    if (it != row.end() && it->second.as_text() == std::u16string(value)) return row;
  }
  return std::nullopt;
}

TEST_F(ScreenTest, WmiClassesAgreeWithTheTreeAndTheScreen) {
  auto intel = Row("Win32_VideoController", "Caption", u"Intel(R) Contoso Graphics");
  ASSERT_TRUE(intel);
  EXPECT_EQ(u"Internal", (*intel)["AdapterDACType"].as_text());
  EXPECT_EQ(u"31.0.101.4502", (*intel)["DriverVersion"].as_text());
  EXPECT_EQ(u"20230901000000.000000-000", (*intel)["DriverDate"].as_text());
  EXPECT_EQ(120u, (*intel)["CurrentRefreshRate"].as_uint());
  EXPECT_EQ(2560u, (*intel)["CurrentHorizontalResolution"].as_uint());
  EXPECT_EQ(0xFFFFFFFFu, (*intel)["AdapterRAM"].as_uint());
  EXPECT_EQ(u"OK", (*intel)["Status"].as_text());

  auto discrete = Row("Win32_VideoController", "Caption", u"Fabrikam RTX 4060 Laptop GPU");
  ASSERT_TRUE(discrete);
  EXPECT_TRUE((*discrete)["AdapterDACType"].is_null());
  EXPECT_EQ(u"Error", (*discrete)["Status"].as_text());
  EXPECT_EQ(75u, (*discrete)["CurrentRefreshRate"].as_uint());

  // The detached display leaves an adapter without one inactive.
  sim::graphics().displays[1].current.reset();
  discrete = Row("Win32_VideoController", "Caption", u"Fabrikam RTX 4060 Laptop GPU");
  EXPECT_TRUE((*discrete)["CurrentRefreshRate"].is_null());

  auto config = Row("Win32_DisplayConfiguration", "Caption", u"Intel(R) Contoso Graphics");
  ASSERT_TRUE(config);
  EXPECT_EQ(u"31.0.101.4502 (Contoso)", (*config)["DriverVersion"].as_text());
  EXPECT_EQ(1600u, (*config)["PelsHeight"].as_uint());

  auto monitors = sim::wmi::instances("ROOT\\CIMV2", "Win32_DesktopMonitor");
  ASSERT_EQ(1u, monitors.size()); // the second display is detached now
  EXPECT_EQ(u"DISPLAY\\CTS0A01\\5&1&0&UID1", monitors[0]["PNPDeviceID"].as_text());
  EXPECT_EQ(2560u, monitors[0]["ScreenWidth"].as_uint());
}

TEST_F(ScreenTest, ProfileRoundTripsAndRefusesBadValues) {
  json saved = sim::save_profile();
  sim::load_profile(saved);
  EXPECT_EQ(saved, sim::save_profile());

  struct Case {
    const char *graphics;
    const char *message;
  } cases[] = {
      {R"({"displays": [{"name": ""}]})", "graphics.displays[0].name"},
      {R"({"displays": [{"name": "A", "mode": {"width": 1.5, "height": 1}}]})",
       "graphics.displays[0].mode.width"},
      {R"({"displays": [{"name": "A"}, {"name": "a"}]})", "graphics.displays[1]"},
      {R"({"dxgi": {"exports": ["CreateDXGIFactory2"]}})", "graphics.dxgi.exports[0]"},
      {R"({"dxgi": {"adapters": [{"vendor_id": 1}]}})", "graphics.dxgi.adapters[0].description"},
      {R"({"colour": 1})", "graphics.colour"},
  };
  for (const Case &c : cases) {
    json profile = {{"graphics", json::parse(c.graphics)}};
    try {
      sim::load_profile(profile);
      ADD_FAILURE() << c.graphics << " loaded";
    } catch (const std::exception &e) {
      EXPECT_NE(std::string::npos, std::string(e.what()).find(c.message)) << e.what();
    }
  }
}

// On the built-in machine and every example with a screen of its own, the
// panel whose brightness the WMI monitor classes report is a monitor of the
// desktop, and each display device runs on an adapter of the device tree.
TEST(ExampleScreens, PanelIsADesktopMonitor) {
  std::vector<std::string> machines = {""};
  for (auto &entry : std::filesystem::directory_iterator(ProfilesDirectory() / "examples"))
    if (std::filesystem::exists(entry.path() / "graphics.json"))
      machines.push_back(entry.path().string());
  for (const std::string &machine : machines) {
    SCOPED_TRACE(machine.empty() ? "built-in" : machine);
    sim::reset_all();
    if (!machine.empty()) sim::load_profile_file(machine);
    for (const sim::DisplayDevice &d : sim::graphics().displays)
      EXPECT_NE(nullptr, sim::devices().find(d.adapter)) << d.name;
    auto brightness = sim::wmi::instances("ROOT\\WMI", "WmiMonitorBrightness");
    if (brightness.empty()) continue;
    std::vector<std::u16string> monitors;
    for (auto &row : sim::wmi::instances("ROOT\\CIMV2", "Win32_DesktopMonitor"))
      if (auto id = row["PNPDeviceID"].as_text()) monitors.push_back(*id + u"_0");
    EXPECT_NE(monitors.end(),
              std::find(monitors.begin(), monitors.end(), brightness[0]["InstanceName"].as_text()));
  }
  sim::reset_all();
}

} // namespace
