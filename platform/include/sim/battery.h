// The machine's battery: the "battery" section of the machine profile. It is
// what the battery class driver reports through the battery's device
// interface (IOCTL_BATTERY_*), what CallNtPowerInformation(SystemBatteryState)
// sums up, and what ROOT\WMI BatteryStaticData, BatteryStatus and
// BatteryFullChargedCapacity show. The AC line and GetSystemPowerStatus'
// summary stay in the "power" section (sim/power.h); the firmware's battery
// reading and charge setting in the "firmware" section (sim/firmware.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace sim {

inline constexpr uint32_t kBatteryUnknown = 0xFFFFFFFF;   // capacity or voltage
inline constexpr int32_t kBatteryUnknownRate = INT32_MIN; // 0x80000000

struct BatteryState {
  bool present = false; // a battery is fitted
  // Instance ID of the device in the tree whose battery interface opens this
  // battery; empty: none does (only the power API and WMI report it).
  std::u16string device;
  uint32_t tag = 1; // IOCTL_BATTERY_QUERY_TAG; 0: the slot reads as empty
  // Names the driver reports; nullopt: the driver does not supply one.
  std::optional<std::u16string> device_name;
  std::optional<std::u16string> manufacturer;
  std::array<uint8_t, 4> chemistry{'L', 'I', 'O', 'N'};
  uint8_t technology = 1;                           // 0 primary, 1 rechargeable
  uint32_t capabilities = 0x80000000;               // BATTERY_SYSTEM_BATTERY and others
  uint32_t designed_capacity = kBatteryUnknown;     // mWh
  uint32_t full_charged_capacity = kBatteryUnknown; // mWh
  uint32_t remaining_capacity = kBatteryUnknown;    // mWh
  uint32_t voltage = kBatteryUnknown;               // mV
  int32_t rate = kBatteryUnknownRate;               // mW, negative while discharging
  uint32_t default_alert1 = 0;
  uint32_t default_alert2 = 0;
  uint32_t critical_bias = 0;
  uint32_t cycle_count = 0;
  bool wmi = true; // the ROOT\WMI battery classes have an instance for it
};

// The battery (loads the built-in machine on first use). The empty state is
// a machine without one.
BatteryState &battery();

} // namespace sim
