// Battery module: presence, names, capacities, AC line, voltage, wear, charge
// and discharge rate, a firmware reading and the firmware's charge setting.
//
// Each value comes from the power API (GetSystemPowerStatus,
// CallNtPowerInformation), the battery class driver behind the first battery
// device interface, ROOT\WMI (BatteryStaticData, BatteryStatus) or the
// firmware method channel, often with a second source behind the first.
// Nothing is kept between calls.
#include <windows.h>
#include <batclass.h>
#include <setupapi.h>

#include <hal/hal_battery.h>
#include <hal/wmi.h>
#include <util/logtool.h>
#include <util/stringproc.h>

#include "answers.h"
#include "export_guard.h"
#include "owners.h"
#include "power_api.h"
#include "wmi_rows.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using WString = std::basic_string<WCHAR>;

// {72631E54-78A4-11D0-BCF7-00AA00B7B32A}
const GUID kBatteryInterface = {
    0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};

constexpr int kPowerStatusAttempts = 3;
constexpr int kBatteryStateAttempts = 4;
constexpr BYTE kNoSystemBattery = 128;
constexpr BYTE kUnknownBatteryStatus = 255;
constexpr DWORD kInvalidValue = 0xFFFFFFFF;
constexpr DWORD kUnknownRate = 0x80000000;
constexpr ULONG kBatterySystemBattery = 0x80000000;
// The name reads: 520 bytes, at most 260 UTF-16 units.
constexpr size_t kNameUnits = 260;
constexpr BYTE kMaxChargePercent = 100;

// A WMI fallback: the query and the property it reads.
struct BatteryWmiSource {
  const WCHAR *query;
  const WCHAR *property;
};

const BatteryWmiSource kWmiManufacturer = {TEXT("SELECT ManufactureName FROM BatteryStaticData"),
                                           TEXT("ManufactureName")};
const BatteryWmiSource kWmiDeviceName = {TEXT("SELECT DeviceName FROM BatteryStaticData"),
                                         TEXT("DeviceName")};
const BatteryWmiSource kWmiDesignedCapacity = {
    TEXT("SELECT DesignedCapacity FROM BatteryStaticData"), TEXT("DesignedCapacity")};
const BatteryWmiSource kWmiVoltage = {TEXT("SELECT Voltage FROM BatteryStatus"), TEXT("Voltage")};

// Firmware commands: input bytes 0 to 3 (the rest 0), and the reply size.
constexpr BYTE kReadReading[] = {0x02, 0x02, 0x01, 0x00};
constexpr BYTE kReadChargeSetting[] = {0x03, 0x11, 0x00, 0x00};
constexpr BYTE kWriteChargeSetting[] = {0x03, 0x10};
constexpr size_t kFirmwareInput = 64;
constexpr size_t kFirmwareOutput = 256;

// ---- the power API ---------------------------------------------------------

bool ReadPowerStatus(SYSTEM_POWER_STATUS &status) {
  for (int attempt = 0; attempt < kPowerStatusAttempts; ++attempt)
    if (GetSystemPowerStatus(&status)) return true;
  return false;
}

bool IsBatteryPresent() {
  SYSTEM_POWER_STATUS status = {};
  if (!ReadPowerStatus(status)) return false;
  return status.BatteryFlag != kNoSystemBattery && status.BatteryFlag != kUnknownBatteryStatus;
}

bool ReadBatteryState(SYSTEM_BATTERY_STATE &state) {
  for (int attempt = 0; attempt < kBatteryStateAttempts; ++attempt) {
    state = {};
    if (CallNtPowerInformation(SystemBatteryState, nullptr, 0, &state, sizeof(state)) == 0)
      return true;
  }
  return false;
}

bool IsValid(DWORD value) { return value != 0 && value != kInvalidValue; }

// ---- the battery class driver ------------------------------------------------

// The first battery interface's path; empty on any failure.
WString GetBatteryDevicePath() {
  UniqueDeviceInfoSet set(SetupDiGetClassDevsW(&kBatteryInterface, nullptr, nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set.valid()) return {};
  SP_DEVICE_INTERFACE_DATA data = {};
  data.cbSize = sizeof(data);
  if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kBatteryInterface, 0, &data)) return {};
  DWORD size = 0;
  if (SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &size, nullptr)) return {};
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  // The block must hold the record's fixed part, which is written below.
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
  UniqueLocalMemory block(LocalAlloc(LPTR, size));
  if (!block.valid()) return {};
  auto *detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(block.get());
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
  if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, size, nullptr, nullptr))
    return {};
  // Up to the first NUL, and no further than the block.
  size_t units = (size - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(WCHAR);
  const WCHAR *path = detail->DevicePath;
  size_t length = 0;
  while (length < units && path[length] != 0)
    ++length;
  return WString(path, length);
}

// The battery's device, opened by its path; invalid when there is none.
HANDLE OpenBatteryDevice() {
  WString path = GetBatteryDevicePath();
  if (path.empty()) return INVALID_HANDLE_VALUE;
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The battery opened by its device path, with its tag.
class BatteryDevice {
public:
  BatteryDevice() : file_(OpenBatteryDevice()) {
    if (!file_.valid()) return;
    ULONG wait = 0;
    DWORD bytes = 0;
    if (!DeviceIoControl(file_.get(), IOCTL_BATTERY_QUERY_TAG, &wait, sizeof(wait), &tag_,
                         sizeof(tag_), &bytes, nullptr))
      tag_ = 0;
  }
  BatteryDevice(const BatteryDevice &) = delete;
  BatteryDevice &operator=(const BatteryDevice &) = delete;

  // Opened, and a battery answered with a tag.
  bool ready() const { return file_.valid() && tag_ != 0; }

  bool QueryInformation(BATTERY_QUERY_INFORMATION_LEVEL level, void *out, DWORD size) const {
    BATTERY_QUERY_INFORMATION query = {};
    query.BatteryTag = tag_;
    query.InformationLevel = level;
    DWORD bytes = 0;
    return DeviceIoControl(file_.get(), IOCTL_BATTERY_QUERY_INFORMATION, &query, sizeof(query), out,
                           size, &bytes, nullptr) != FALSE;
  }

  bool QueryStatus(BATTERY_STATUS &status) const {
    BATTERY_WAIT_STATUS wait = {};
    wait.BatteryTag = tag_;
    DWORD bytes = 0;
    return DeviceIoControl(file_.get(), IOCTL_BATTERY_QUERY_STATUS, &wait, sizeof(wait), &status,
                           sizeof(status), &bytes, nullptr) != FALSE;
  }

private:
  UniqueFileHandle file_;
  ULONG tag_ = 0;
};

bool QueryBatteryDevice(BATTERY_STATUS &status, BATTERY_INFORMATION &information) {
  BatteryDevice device;
  if (!device.ready()) return false;
  if (!device.QueryInformation(BatteryInformation, &information, sizeof(information))) return false;
  if (!(information.Capabilities & kBatterySystemBattery)) return false;
  return device.QueryStatus(status);
}

// A name read into a 520-byte buffer: the text up to its first NUL, or all
// 260 units when the name fills the buffer.
bool QueryName(const BatteryDevice &device, BATTERY_QUERY_INFORMATION_LEVEL level, WString &name) {
  WCHAR buffer[kNameUnits] = {};
  if (!device.QueryInformation(level, buffer, sizeof(buffer))) return false;
  size_t length = 0;
  while (length < kNameUnits && buffer[length] != 0)
    ++length;
  name.assign(buffer, length);
  return true;
}

bool QueryBatteryStrings(WString &device_name, WString &manufacturer) {
  BatteryDevice device;
  if (!device.ready()) return false;
  if (!QueryName(device, BatteryDeviceName, device_name)) return false;
  return QueryName(device, BatteryManufactureName, manufacturer);
}

// ---- WMI -------------------------------------------------------------------

WString SelectWmiString(const BatteryWmiSource &source) {
  CWMI wmi(kWmiRoot);
  return wmi.SelectStr(source.query, source.property);
}

DWORD SelectWmiNumber(const BatteryWmiSource &source) {
  CWMI wmi(kWmiRoot);
  return wmi.SelectUInt(source.query, source.property);
}

// ---- the readers -------------------------------------------------------------

// The designed capacity, from the device and else from WMI, unfiltered;
// 0 when no source answered.
DWORD ReadDesignedCapacity() {
  BATTERY_STATUS status = {};
  BATTERY_INFORMATION information = {};
  if (QueryBatteryDevice(status, information)) return information.DesignedCapacity;
  return SelectWmiNumber(kWmiDesignedCapacity);
}

DWORD ReadVoltage() {
  BATTERY_STATUS status = {};
  BATTERY_INFORMATION information = {};
  if (QueryBatteryDevice(status, information)) return status.Voltage;
  return SelectWmiNumber(kWmiVoltage);
}

// The full-charged capacity, unfiltered; 0 when the state could not be read.
DWORD ReadFullChargedCapacity() {
  SYSTEM_BATTERY_STATE state = {};
  if (!ReadBatteryState(state)) return 0;
  return state.MaxCapacity;
}

// ---- the answers -------------------------------------------------------------

INT AnswerValue(DWORD value, PVOID buffer, PULONG returned) {
  WriteNumber(value, buffer, returned);
  return 1;
}

// Text strictly shorter than the buffer, copied without a terminator.
INT AnswerName(const WString &wide, PVOID buffer, ULONG length, PULONG returned) {
  return AnswerText(StringProc::WStringToString(wide), buffer, length, returned);
}

INT QueryPresent(PVOID buffer, PULONG returned) {
  DWORD present = IsBatteryPresent() ? 1 : 0;
  WriteNumber(present, buffer, returned);
  return static_cast<INT>(present);
}

INT QueryManufacturer(PVOID buffer, ULONG length, PULONG returned) {
  WString device_name, manufacturer;
  if (!QueryBatteryStrings(device_name, manufacturer))
    manufacturer = SelectWmiString(kWmiManufacturer);
  return AnswerName(manufacturer, buffer, length, returned);
}

INT QueryDeviceName(PVOID buffer, ULONG length, PULONG returned) {
  WString device_name, manufacturer;
  if (!QueryBatteryStrings(device_name, manufacturer) || device_name.empty())
    device_name = SelectWmiString(kWmiDeviceName);
  return AnswerName(device_name, buffer, length, returned);
}

// Classes 3 and 4: a capacity from the system battery state.
INT QueryStateCapacity(ULONG info_class, PVOID buffer, PULONG returned) {
  if (!IsBatteryPresent()) return 0;
  SYSTEM_BATTERY_STATE state = {};
  if (!ReadBatteryState(state)) return 0;
  DWORD value = info_class == BT_REMAINING_CAPACITY ? state.RemainingCapacity : state.MaxCapacity;
  if (!IsValid(value)) return 0;
  return AnswerValue(value, buffer, returned);
}

// Classes 5 and 7: from the device, else from WMI.
INT QueryDeviceValue(DWORD (*reader)(), PVOID buffer, PULONG returned) {
  if (!IsBatteryPresent()) return 0;
  DWORD value = reader();
  if (!IsValid(value)) return 0;
  return AnswerValue(value, buffer, returned);
}

INT QueryAcLine(PVOID buffer, PULONG returned) {
  SYSTEM_POWER_STATUS status = {};
  if (!ReadPowerStatus(status)) return 0;
  return AnswerValue(status.ACLineStatus, buffer, returned);
}

// A designed or full-charged capacity that no source could read fails the
// class rather than passing for a battery with all its capacity lost.
INT QueryCapacityLoss(PVOID buffer, PULONG returned) {
  if (!IsBatteryPresent()) return 0;
  DWORD designed = ReadDesignedCapacity();
  DWORD full = ReadFullChargedCapacity();
  if (!IsValid(designed) || !IsValid(full)) return 0;
  if (designed <= full) return 0;
  uint64_t loss = (uint64_t(designed) - full) * 10000 / designed;
  return AnswerValue(static_cast<DWORD>(loss), buffer, returned);
}

// Classes 9 and 10. Windows' unknown rate (0x80000000) is no value; the
// magnitude of a negative rate is taken in unsigned arithmetic.
INT QueryRate(bool charging, PVOID buffer, PULONG returned) {
  SYSTEM_BATTERY_STATE state = {};
  if (!ReadBatteryState(state)) return 0;
  DWORD raw = state.Rate;
  if (raw == kUnknownRate) return 0;
  bool negative = (raw & 0x80000000) != 0;
  if (charging) {
    if (state.AcOnLine != 1 || negative || raw == 0) return 0;
    return AnswerValue(raw, buffer, returned);
  }
  if (state.AcOnLine != 0 || !negative) return 0;
  return AnswerValue(0u - raw, buffer, returned);
}

// One firmware exchange; true when it ran and the firmware's status is 0.
bool RunFirmware(CWMI &wmi, const BYTE *command, size_t command_size,
                 BYTE (&output)[kFirmwareOutput]) {
  BYTE input[kFirmwareInput] = {};
  std::memcpy(input, command, command_size);
  if (!wmi.GetOutPutUIntEx(input, sizeof(input), output, sizeof(output))) return false;
  return output[0] == 0;
}

// The length is checked before the connection is made: a call that fails
// anyway leaves COM alone on the caller's thread.
INT QueryBatteryReading(PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(float)) return 0;
  CWMI wmi(kWmiRoot);
  BYTE output[kFirmwareOutput] = {};
  if (!RunFirmware(wmi, kReadReading, sizeof(kReadReading), output)) return 0;
  BYTE sign = output[1], whole = output[2], tenths = output[3];
  double value = tenths < 10 ? whole + tenths * 0.1 : whole;
  if (sign == 1) value = -value;
  float reading = static_cast<float>(value);
  std::memcpy(buffer, &reading, sizeof(reading));
  *returned = sizeof(reading);
  return 1;
}

// `logged` is cleared on the one exit that writes no debug record.
INT QueryChargeSetting(PVOID buffer, ULONG length, PULONG returned, bool &logged) {
  CWMI wmi(kWmiRoot);
  if (length < 2) {
    logged = false;
    return 0;
  }
  BYTE output[kFirmwareOutput] = {};
  if (!RunFirmware(wmi, kReadChargeSetting, sizeof(kReadChargeSetting), output)) return 0;
  BYTE setting[2] = {output[1], output[2]};
  std::memcpy(buffer, setting, sizeof(setting));
  *returned = sizeof(setting);
  return 1;
}

bool IsNumberClass(ULONG info_class) {
  return info_class != BT_MANUFACTURE_NAME && info_class != BT_DEVICE_NAME &&
         info_class != BT_CHARGE_SETTING;
}

INT QueryClass(ULONG info_class, PVOID buffer, ULONG length, PULONG returned, bool &logged) {
  if (info_class > BT_INFORMATION_CLASS_MAX) return 0;
  if (IsNumberClass(info_class) && length < sizeof(DWORD)) return 0;
  switch (info_class) {
  case BT_PRESENT: return QueryPresent(buffer, returned);
  case BT_MANUFACTURE_NAME: return QueryManufacturer(buffer, length, returned);
  case BT_DEVICE_NAME: return QueryDeviceName(buffer, length, returned);
  case BT_REMAINING_CAPACITY:
  case BT_FULL_CHARGED_CAPACITY: return QueryStateCapacity(info_class, buffer, returned);
  case BT_DESIGNED_CAPACITY: return QueryDeviceValue(ReadDesignedCapacity, buffer, returned);
  case BT_AC_LINE_STATUS: return QueryAcLine(buffer, returned);
  case BT_VOLTAGE: return QueryDeviceValue(ReadVoltage, buffer, returned);
  case BT_CAPACITY_LOSS: return QueryCapacityLoss(buffer, returned);
  case BT_DISCHARGE_RATE: return QueryRate(false, buffer, returned);
  case BT_CHARGE_RATE: return QueryRate(true, buffer, returned);
  case BT_FIRMWARE_READING: return QueryBatteryReading(buffer, length, returned);
  default: return QueryChargeSetting(buffer, length, returned, logged);
  }
}

INT SetChargeSetting(PVOID buffer, ULONG length, PULONG returned) {
  CWMI wmi(kWmiRoot);
  if (length < 2) return 0;
  const BYTE *setting = static_cast<const BYTE *>(buffer);
  if (setting[0] > kMaxChargePercent || setting[1] > kMaxChargePercent) return 0;
  BYTE command[4] = {kWriteChargeSetting[0], kWriteChargeSetting[1], setting[0], setting[1]};
  BYTE output[kFirmwareOutput] = {};
  if (!RunFirmware(wmi, command, sizeof(command), output)) return 0;
  *returned = 2;
  return 1;
}

} // namespace

HALEXPORT INT BtQueryInformation(BATTERY_QUERY_INFORMATION_EX InformationClass, PVOID Buffer,
                                 ULONG Length, PULONG Returned) {
  return GuardedExport([&] {
    ULONG info_class = static_cast<ULONG>(InformationClass);
    bool logged = true;
    INT result = 0;
    // Every class writes the returned length when it answers.
    if (Buffer && Returned) result = QueryClass(info_class, Buffer, Length, Returned, logged);
    if (logged)
      LOGTOOL_STREAM(debug,
                     "int __cdecl BtQueryInformation(enum _BATTERY_QUERY_INFORMATION_EX,void "
                     "*,unsigned long,unsigned long *)",
                     "BtQueryInformation", "Function=" << info_class << ", Ret=" << result);
    return result;
  });
}

HALEXPORT INT BtSetInformation(ULONG InformationClass, PVOID Buffer, ULONG Length,
                               PULONG Returned) {
  return GuardedExport([&] {
    if (InformationClass != BT_CHARGE_SETTING) return 0;
    if (!Buffer || !Returned) return 0;
    return SetChargeSetting(Buffer, Length, Returned);
  });
}
