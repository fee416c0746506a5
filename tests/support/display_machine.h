// Machines for the display tests: the built-in machine with its graphics
// adapters renamed (the display module picks its back-end from their
// descriptions) and with the vendor back-ends it needs.
#pragma once

#include <gtest/gtest.h>
#include <sim/devices.h>
#include <sim/ledger.h>
#include <sim/machine.h>

#include <devpkey.h>

#include <string>
#include <vector>

// The built-in machine's one display adapter, which drives \\.\DISPLAY1.
inline constexpr char16_t kBuiltInAdapter[] = u"ACPI\\CTSO0C8C\\0";

// Gives the machine display adapters with these descriptions, in this order:
// the built-in adapter takes the first, copies of it the others. An empty list
// leaves the machine without a display adapter.
inline void SetGraphicsAdapters(const std::vector<std::u16string> &descriptions) {
  std::vector<sim::Device> &devices = sim::devices().devices;
  sim::Device *adapter = sim::devices().find(kBuiltInAdapter);
  if (!adapter) return;
  sim::Device model = *adapter;
  size_t at = size_t(adapter - devices.data());
  devices.erase(devices.begin() + std::ptrdiff_t(at));
  for (size_t i = 0; i < descriptions.size(); ++i) {
    sim::Device device = model;
    if (i > 0) {
      std::u16string id = u"PCI\\VEN_C057&DEV_9" + std::u16string(1, char16_t(u'0' + i)) + u"00";
      device.instance_id = id + u"\\4&1f00&0&000" + std::u16string(1, char16_t(u'0' + i));
      device.devinst = 0;
      device.set(sim::DeviceProperty::string_list(DEVPKEY_Device_HardwareIds, {id}));
    }
    device.set(sim::DeviceProperty::string(DEVPKEY_Device_DeviceDesc, descriptions[i]));
    devices.insert(devices.begin() + std::ptrdiff_t(at + i), device);
  }
}

// The Intel object knows \\.\DISPLAY1 as device 4100.
inline const sim::json kIntelGraphics = {
    {"displays", {{{"name", "\\\\.\\DISPLAY1"}, {"device_id", 4100}}}},
    {"sharpness", 50},
    {"color", {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0}}};

// One power scheme, active, brightness 80 % on AC and 40 % on battery.
inline const sim::json kPowerScheme = {{"active", "{381b4222-f694-41f0-9685-ff5bb260df2e}"},
                                       {"schemes",
                                        {{{"guid", "{381b4222-f694-41f0-9685-ff5bb260df2e}"},
                                          {"name", "Balanced"},
                                          {"brightness_ac", 80},
                                          {"brightness_dc", 40}}}}};

// ADL: adapter 0 without a mapped display, adapter 3 with display 1 mapped.
inline const sim::json kAdlLibrary = sim::json::parse(R"({
  "adapters": [
    {"index": 0, "displays": [{"index": 0, "info_value": 1}]},
    {"index": 3, "displays": [{
      "index": 1, "info_value": 2,
      "brightness": {"current": 20, "default": 0, "min": -50, "max": 50, "step": 1},
      "temperature": {"current": 6500, "default": 6500, "min": 4000, "max": 10000, "step": 100},
      "sharpness": {"current": 0, "min": -10, "max": 10}}]}
  ]
})");

// The built-in machine with the given sections laid over it.
inline void LoadDisplayMachine(const sim::json &sections) {
  sim::json profile = sections;
  profile["base"] = "default";
  sim::load_profile(profile);
}

// The ledger as a display back-end left it once ready: what the back-end
// holds for the process (the Intel object, the ADL module) stays live, and
// nothing else may be.
class HeldByBackend {
public:
  HeldByBackend() : live_(sim::ledger().total_live()) {}
  testing::AssertionResult NothingElseLive() const {
    if (sim::ledger().total_live() == live_ && sim::ledger().misuses() == 0)
      return testing::AssertionSuccess();
    return testing::AssertionFailure() << sim::ledger().describe();
  }

private:
  long live_;
};
