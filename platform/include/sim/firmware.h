// The simulated machine firmware behind the ACPI WMI method
// OemWMIMethod.OemWMIfun on the instance "ACPI\PNP0C14\KWMI_0": its state (the
// "firmware" section of the machine profile) and the command interpreter that
// answers 64-byte inputs with a status byte and reply bytes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// Which input parameter the firmware's method declares.
enum class FirmwareInput {
  U64, // u64Input: the command word, input bytes 0 to 7
  U8,  // u8Input: all 64 input bytes
};

// Reply statuses (reply byte 0).
constexpr uint8_t kFirmwareDone = 0x00;
constexpr uint8_t kFirmwareBadArgument = 0x01;
constexpr uint8_t kFirmwareUnknownCommand = 0x02;

constexpr size_t kFirmwareInputSize = 64;
using FirmwareCommand = std::array<uint8_t, kFirmwareInputSize>;

// One ODVP variable: set with command 0x03 0x0F <index> <value>; value 0
// restores the default.
struct OdvpVariable {
  uint8_t index = 0;
  uint8_t value = 0;
  uint8_t default_value = 0;
};

// A command that the firmware refuses: group and function (and the first
// argument byte when given) match; it is answered with `status` and changes
// nothing.
struct FirmwareFailure {
  uint8_t group = 0;
  uint8_t function = 0;
  std::optional<uint8_t> argument;
  uint8_t status = kFirmwareBadArgument;
};

// ODVP index that holds the power-saving mode.
constexpr uint8_t kPowerSavingOdvp = 0x05;

struct FirmwareState {
  bool present = false; // the class OemWMIMethod exists in ROOT\WMI
  FirmwareInput input = FirmwareInput::U64;
  std::string instance = "ACPI\\PNP0C14\\KWMI_0";
  uint32_t reply_size = 256; // elements of the u8Output array

  uint8_t processor_code = 0; // 0x03 0x0C 0x00
  uint8_t pl1_units = 0;      // 0x03 0x0C 0x01 byte 1, set by 0x03 0x0D
  uint8_t pl1_hundredths = 0; // 0x03 0x0C 0x01 byte 2
  uint32_t pl1_min = 1;       // range that 0x03 0x0D accepts
  uint32_t pl1_max = 255;
  uint8_t power_saving_mode = 0; // ODVP 5: 0 off, else the mode
  std::vector<OdvpVariable> odvp;
  std::array<uint8_t, 2> charge_setting{0, 100}; // 0x03 0x10 / 0x03 0x11, each 0 to 100
  uint8_t mic_light = 0;                         // 0x04 0x0B: 1 lit (muted)
  // 0x02 0x02 <selector>: the reply bytes from byte 1 on.
  std::map<uint8_t, std::vector<uint8_t>> readings;
  std::vector<FirmwareFailure> failures;

  // The last kFirmwareLogLength inputs that reached the firmware, oldest
  // first, and how many reached it in all (neither is part of the profile).
  // With the u64Input form bytes 8 to 63 are 0.
  std::deque<FirmwareCommand> received;
  uint64_t commands = 0;
};

// How many of the latest inputs the firmware keeps in `received`.
constexpr size_t kFirmwareLogLength = 64;

// The firmware's state (loads the built-in machine on first use).
FirmwareState &firmware();

// Runs one command and returns the reply (reply_size bytes, at least 1):
// byte 0 the status, the rest the command's reply data, zeros elsewhere.
// Commands from several threads at once run one after the other, in the
// order they take the firmware.
std::vector<uint8_t> firmware_call(const FirmwareCommand &input);

} // namespace sim
