// The graphics side of the simulated machine: the display devices of the
// desktop with their modes (GetSystemMetrics, EnumDisplayDevices,
// EnumDisplaySettings), DXGI's adapters (dxgi.dll), and what the WMI classes
// Win32_VideoController, Win32_DisplayConfiguration and Win32_DesktopMonitor
// add to the device tree's display adapters and monitors: the "graphics"
// section of the machine profile.
//
// The display adapters and monitors themselves are devices of the device
// tree (sim/devices.h); this section refers to them by instance ID, so that
// SetupAPI, WMI and the display calls all name the same hardware.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// One display mode, as DEVMODE's display fields carry it.
struct DisplayMode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits_per_pixel = 32;
  uint32_t frequency = 60; // Hz
  int32_t x = 0;           // position on the desktop
  int32_t y = 0;
  uint32_t orientation = 0; // DMDO_DEFAULT, DMDO_90, ...
  uint32_t flags = 0;       // dmDisplayFlags
};

// One display device of the desktop (an output of a display adapter,
// "\\.\DISPLAY1"), as EnumDisplayDevices with no device name lists it.
struct DisplayDevice {
  std::string name;
  // Instance ID of the display adapter in the device tree. DeviceString is
  // its description and DeviceID its first hardware ID unless `string` or
  // `device_id` is given.
  std::u16string adapter;
  std::optional<std::u16string> string;
  std::optional<std::u16string> device_id;
  bool primary = false;
  // The mode in use; none: the device is not attached to the desktop.
  std::optional<DisplayMode> current;
  // What EnumDisplaySettings lists by mode number (the current mode alone
  // when the profile names none).
  std::vector<DisplayMode> modes;
  // Instance IDs of the monitors on this output (device-tree devices of the
  // monitor class); an empty ID is a monitor Windows could not identify.
  std::vector<std::u16string> monitors;
  // StateFlags given by the profile; unset: derived (attached, primary).
  std::optional<uint32_t> flags;
};

// A DXGI adapter, as IDXGIAdapter::GetDesc describes it.
struct DxgiAdapter {
  std::u16string description;
  uint32_t vendor_id = 0;
  uint32_t device_id = 0;
  uint32_t subsys_id = 0;
  uint32_t revision = 0;
  uint64_t dedicated_video_memory = 0; // bytes
  uint64_t dedicated_system_memory = 0;
  uint64_t shared_system_memory = 0;
  uint64_t luid = 0;
};

struct Dxgi {
  bool present = true;  // dxgi.dll is in the system directory
  bool factory1 = true; // it exports CreateDXGIFactory1
  bool factory = true;  // it exports CreateDXGIFactory
  std::vector<DxgiAdapter> adapters;
};

// What Win32_VideoController and Win32_DisplayConfiguration tell of a display
// adapter beyond its device-tree properties.
struct VideoControllerInfo {
  std::u16string adapter;  // instance ID in the device tree
  std::u16string dac_type; // AdapterDACType; empty: NULL
  std::u16string video_processor;
  // Win32_DisplayConfiguration.DriverVersion; unset: the tree's DriverVersion.
  std::optional<std::u16string> display_driver_version;
};

struct Graphics {
  std::vector<DisplayDevice> displays;
  Dxgi dxgi;
  std::vector<VideoControllerInfo> controllers;
};

// The graphics section (loads the built-in machine on first use), to change:
// the WMI classes made from it are made afresh after each call.
Graphics &graphics();
// The same, to read.
const Graphics &graphics_state();

// The primary display device attached to the desktop, or null.
const DisplayDevice *primary_display();
// The display device of that name (compared without regard to ASCII case).
const DisplayDevice *find_display(std::string_view name);
// DeviceString, DeviceID and StateFlags of a display device as the display
// calls report them.
std::u16string display_string(const DisplayDevice &device);
std::u16string display_device_id(const DisplayDevice &device);
uint32_t display_state_flags(const DisplayDevice &device);

} // namespace sim
