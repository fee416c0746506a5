// CDeviceInformention: the device tree through SetupAPI. Every method makes
// a device information set of the present devices, walks it and destroys it
// before it returns.
#include <util/deviceinfo.h>

#include <windows.h>
#include <devpropdef.h>
#include <setupapi.h>

#include <cstring>

namespace {

using WString = CDeviceInformention::WString;

// Property reads go into a zero-filled buffer of 522 bytes and pass 520 as
// its size, so a terminator always follows what the read wrote.
constexpr DWORD kPropertyBytes = 520;
constexpr size_t kBufferBytes = 522;
constexpr size_t kBufferUnits = kBufferBytes / sizeof(WCHAR);
// The hardware-ID list of the classless devices is read with the whole
// buffer as its size, the class with 16 bytes.
constexpr DWORD kUnknownHardwareIdBytes = 522;
constexpr DWORD kClassBytes = 16;
// A list's strings are taken up to this character of the buffer.
constexpr size_t kListUnits = 260;

constexpr ULONG kNotFound = 0xFFFFFFFF;
constexpr ULONGLONG kUnixEpochFiletime = 116444736000000000ull;
constexpr ULONGLONG kFiletimeUnitsPerMillisecond = 10000;

constexpr DEVPROPGUID kDeviceKeys = {
    0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
constexpr DEVPROPGUID kDriverKeys = {
    0xa8b865dd, 0x2e3d, 0x4094, {0xad, 0x97, 0xe5, 0x93, 0xa7, 0x0c, 0x75, 0xd6}};
constexpr DEVPROPGUID kNodeKeys = {
    0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}};
constexpr DEVPROPGUID kStatusKeys = {
    0x4340a6c5, 0x93fa, 0x4706, {0x97, 0x2c, 0x7b, 0x64, 0x80, 0x08, 0xa5, 0xa7}};
constexpr DEVPROPGUID kInstallKeys = {
    0x83da6326, 0x97a6, 0x4088, {0x94, 0x53, 0xa1, 0x92, 0x3f, 0x57, 0x3b, 0x29}};
constexpr DEVPROPGUID kNameKeys = {
    0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}};

constexpr DEVPROPKEY kDeviceDesc = {kDeviceKeys, 2};
constexpr DEVPROPKEY kHardwareIds = {kDeviceKeys, 3};
constexpr DEVPROPKEY kClassName = {kDeviceKeys, 9};
constexpr DEVPROPKEY kProblemCodeKey = {kStatusKeys, 3};
constexpr DEVPROPKEY kFirstInstallDate = {kInstallKeys, 101};

// The key of each string property, by enmDEVICE_PROPERTY value (0 to 9).
constexpr DEVPROPKEY kStringProperties[] = {
    {kDeviceKeys, 2},  // DEVICE_PROPERTY_DEVICE_DESC
    {kDeviceKeys, 13}, // DEVICE_PROPERTY_MANUFACTURER
    {kDriverKeys, 3},  // DEVICE_PROPERTY_DRIVER_VERSION
    {kDeviceKeys, 3},  // DEVICE_PROPERTY_HARDWARE_ID
    {kDeviceKeys, 24}, // DEVICE_PROPERTY_ENUMERATOR_NAME
    {kNodeKeys, 90},   // DEVICE_PROPERTY_CATEGORY
    {kDeviceKeys, 14}, // DEVICE_PROPERTY_FRIENDLY_NAME
    {kNameKeys, 10},   // DEVICE_PROPERTY_NAME
    {kDriverKeys, 5},  // DEVICE_PROPERTY_DRIVER_INF_PATH
    {kNodeKeys, 256},  // DEVICE_PROPERTY_INSTANCE_ID
};

// One property read: the bytes, the type and the size SetupAPI gave.
struct PropertyValue {
  BYTE bytes[kBufferBytes] = {};
  DEVPROPTYPE type = DEVPROP_TYPE_EMPTY;
  DWORD size = 0;

  // The text up to its first NUL, at most `units` characters: the first
  // string of a list.
  WString FirstString(size_t units = kBufferUnits) const {
    WString text;
    for (size_t i = 0; i < units; ++i) {
      WCHAR c = Unit(i);
      if (c == 0) break;
      text.push_back(c);
    }
    return text;
  }

  // Every string of a list, until an empty one or character `units`.
  std::vector<WString> Strings(size_t units) const {
    std::vector<WString> list;
    size_t i = 0;
    while (i < units && Unit(i) != 0) {
      WString text;
      while (i < units && Unit(i) != 0)
        text.push_back(Unit(i++));
      list.push_back(text);
      ++i; // the terminator
    }
    return list;
  }

  WCHAR Unit(size_t i) const { return WCHAR(bytes[2 * i] | bytes[2 * i + 1] << 8); }
};

// A device information set of the present devices, destroyed with its owner.
class DeviceSet {
public:
  DeviceSet(const GUID *classGuid, DWORD flags)
      : set_(SetupDiGetClassDevsW(classGuid, nullptr, nullptr, flags)) {}
  DeviceSet(const DeviceSet &) = delete;
  DeviceSet &operator=(const DeviceSet &) = delete;
  ~DeviceSet() {
    if (valid()) SetupDiDestroyDeviceInfoList(set_);
  }

  bool valid() const { return set_ != INVALID_HANDLE_VALUE && set_ != nullptr; }

  // The index-th device; false at the first index SetupAPI does not return.
  bool Device(DWORD index, SP_DEVINFO_DATA &data) const {
    std::memset(&data, 0, sizeof(data));
    data.cbSize = sizeof(data);
    return SetupDiEnumDeviceInfo(set_, index, &data) != FALSE;
  }

  bool Read(SP_DEVINFO_DATA &data, const DEVPROPKEY &key, DWORD size, PropertyValue &value) const {
    return SetupDiGetDevicePropertyW(set_, &data, &key, &value.type, value.bytes, size, &value.size,
                                     0) != FALSE;
  }

  bool Remove(SP_DEVINFO_DATA &data) const { return SetupDiRemoveDevice(set_, &data) != FALSE; }

private:
  HDEVINFO set_;
};

// A set of the present devices of one class.
class ClassDevices : public DeviceSet {
public:
  explicit ClassDevices(const GUID &classGuid) : DeviceSet(&classGuid, DIGCF_PRESENT) {}
};

// The first string of one property of every device of the class; a failed
// read gives an empty string.
std::vector<WString> FirstStrings(const GUID &classGuid, const DEVPROPKEY &key) {
  std::vector<WString> list;
  ClassDevices devices(classGuid);
  if (!devices.valid()) return list;
  SP_DEVINFO_DATA data;
  for (DWORD i = 0; devices.Device(i, data); ++i) {
    PropertyValue value;
    devices.Read(data, key, kPropertyBytes, value);
    list.push_back(value.FirstString());
  }
  return list;
}

// Finds the first device whose key property's first string equals `match`
// and runs `found` on it; devices whose key cannot be read are passed over.
// False when no device matches.
template <typename Found>
bool FindDevice(const GUID &classGuid, const DEVPROPKEY &key, const WString &match, Found &&found) {
  ClassDevices devices(classGuid);
  if (!devices.valid()) return false;
  SP_DEVINFO_DATA data;
  for (DWORD i = 0; devices.Device(i, data); ++i) {
    PropertyValue value;
    if (!devices.Read(data, key, kPropertyBytes, value)) continue;
    if (value.FirstString() != match) continue;
    found(devices, data);
    return true;
  }
  return false;
}

WString ReadString(const DeviceSet &devices, SP_DEVINFO_DATA &data, enmDEVICE_PROPERTY property) {
  PropertyValue value;
  if (!devices.Read(data, kStringProperties[property], kPropertyBytes, value)) return WString();
  return value.FirstString();
}

// The problem code: a UINT32 of 1 to 4 bytes, else 0.
ULONG ReadProblemCode(const DeviceSet &devices, SP_DEVINFO_DATA &data) {
  PropertyValue value;
  if (!devices.Read(data, kProblemCodeKey, kPropertyBytes, value)) return 0;
  if (value.type != DEVPROP_TYPE_UINT32 || value.size == 0 || value.size > 4) return 0;
  ULONG code = 0;
  for (DWORD i = 0; i < value.size; ++i)
    code |= ULONG(value.bytes[i]) << (8 * i);
  return code;
}

bool IsStringProperty(enmDEVICE_PROPERTY property) {
  return property >= DEVICE_PROPERTY_DEVICE_DESC && property <= DEVICE_PROPERTY_INSTANCE_ID;
}

WString StringByKey(const DEVPROPKEY &key, const WString &match, const GUID &classGuid,
                    enmDEVICE_PROPERTY property) {
  if (!IsStringProperty(property)) return WString();
  WString result;
  FindDevice(classGuid, key, match, [&](const DeviceSet &devices, SP_DEVINFO_DATA &data) {
    result = ReadString(devices, data, property);
  });
  return result;
}

ULONG NumberByKey(const DEVPROPKEY &key, const WString &match, const GUID &classGuid,
                  enmDEVICE_PROPERTY property) {
  if (property != DEVICE_PROPERTY_PROBLEM_CODE) return 0;
  ULONG result = 0;
  FindDevice(classGuid, key, match, [&](const DeviceSet &devices, SP_DEVINFO_DATA &data) {
    result = ReadProblemCode(devices, data);
  });
  return result;
}

// A device has no class only when reading its class name finds nothing; a
// read that succeeds, or fails for another reason, is a device with a class.
bool HasNoClass(const DeviceSet &devices, SP_DEVINFO_DATA &data) {
  PropertyValue value;
  if (devices.Read(data, kClassName, kClassBytes, value)) return false;
  return GetLastError() == ERROR_NOT_FOUND;
}

} // namespace

CDeviceInformention::CDeviceInformention() = default;
CDeviceInformention::~CDeviceInformention() = default;

std::vector<WString> CDeviceInformention::GetDeviceHardwareID(GUID classGuid) {
  return FirstStrings(classGuid, kHardwareIds);
}

std::vector<WString> CDeviceInformention::GetDeviceDesc(GUID classGuid) {
  return FirstStrings(classGuid, kDeviceDesc);
}

WString CDeviceInformention::GetDeviceStrInfoByHardwareID(WString hardwareId, GUID classGuid,
                                                          enmDEVICE_PROPERTY property) {
  if (property == DEVICE_PROPERTY_HARDWARE_ID) return hardwareId;
  return StringByKey(kHardwareIds, hardwareId, classGuid, property);
}

WString CDeviceInformention::GetDeviceStrInfoByDesc(WString description, GUID classGuid,
                                                    enmDEVICE_PROPERTY property) {
  if (property == DEVICE_PROPERTY_DEVICE_DESC) return description;
  return StringByKey(kDeviceDesc, description, classGuid, property);
}

ULONG CDeviceInformention::GetDeviceULONGInfoByHardwareID(WString hardwareId, GUID classGuid,
                                                          enmDEVICE_PROPERTY property) {
  return NumberByKey(kHardwareIds, hardwareId, classGuid, property);
}

ULONG CDeviceInformention::GetDeviceULONGInfoByDesc(WString description, GUID classGuid,
                                                    enmDEVICE_PROPERTY property) {
  return NumberByKey(kDeviceDesc, description, classGuid, property);
}

ULONG CDeviceInformention::UnstallDeviceByHardwareID(WString hardwareId, GUID classGuid) {
  ULONG result = kNotFound;
  FindDevice(classGuid, kHardwareIds, hardwareId,
             [&](const DeviceSet &devices, SP_DEVINFO_DATA &data) {
               result = devices.Remove(data) ? 0 : GetLastError();
             });
  return result;
}

std::vector<WString> CDeviceInformention::GetUnknownDeviceHardID() {
  std::vector<WString> list;
  DeviceSet devices(nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (!devices.valid()) return list;
  SP_DEVINFO_DATA data;
  for (DWORD i = 0; devices.Device(i, data); ++i) {
    if (!HasNoClass(devices, data)) continue;
    PropertyValue value;
    devices.Read(data, kHardwareIds, kUnknownHardwareIdBytes, value);
    list.push_back(value.FirstString());
  }
  return list;
}

std::vector<WString> CDeviceInformention::GetDeviceHardwareIDList(GUID classGuid,
                                                                  WString hardwareId) {
  ClassDevices devices(classGuid);
  if (!devices.valid()) return {};
  SP_DEVINFO_DATA data;
  for (DWORD i = 0; devices.Device(i, data); ++i) {
    PropertyValue value;
    devices.Read(data, kHardwareIds, kPropertyBytes, value);
    if (value.FirstString() == hardwareId) return value.Strings(kListUnits);
  }
  return {};
}

ULONGLONG CDeviceInformention::GetLastIntallTime(WString hardwareId, GUID classGuid) {
  ULONGLONG result = 0;
  FindDevice(classGuid, kHardwareIds, hardwareId,
             [&](const DeviceSet &devices, SP_DEVINFO_DATA &data) {
               PropertyValue value;
               if (!devices.Read(data, kFirstInstallDate, kPropertyBytes, value)) return;
               if (value.size < 8) return;
               ULONGLONG filetime = 0;
               for (int b = 7; b >= 0; --b)
                 filetime = filetime << 8 | value.bytes[b];
               if (filetime < kUnixEpochFiletime) return;
               result = (filetime - kUnixEpochFiletime) / kFiletimeUnitsPerMillisecond;
             });
  return result;
}
