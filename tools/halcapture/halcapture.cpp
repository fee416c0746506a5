// halcapture: records the Windows machine it runs on as one machine profile
// (docs/machine-profile.md) that the stand-in platform loads, by asking the
// machine the questions the library asks: the registry values its modules
// read, the WMI classes they query, the SMBIOS table, the device tree, the
// power status and battery, the screen and DXGI, the audio endpoints, the
// WLAN interfaces, the disks and volumes, the power scheme's brightness, and
// whether the graphics vendors' back-ends and the enclave service library
// are there (presence only: it never calls them).
//
//   halcapture.exe [--anonymize] FILE
//
// Without --anonymize it notes which kinds of values that identify the
// machine (serial numbers, UUIDs, MAC addresses, volume names) the file
// holds; with it, they are replaced by made-up values of the same form, the
// same way `halctl machine anonymize` does.
//
// It only reads: nothing on the machine is changed, no disk content is read.
// A question the machine does not answer leaves its value out of the
// profile (the stand-in then fails it as the machine did) and is listed
// under the profile's "_capture" comment with the error it gave.
#include <windows.h>

#include <batclass.h>
#include <devpropdef.h>
#include <dxgi.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <powrprof.h>
#include <setupapi.h>
#include <wbemidl.h>
#include <winioctl.h>
#include <wlanapi.h>

#include <atlbase.h>
#include <gfx/igfx.h>
#include <hal/owners.h>

#include "profile_anonymize.h"
#include "profile_writer.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;
using capture::json;

// ---- owners -------------------------------------------------------------------

struct RegKey {
  HKEY k = nullptr;
  RegKey() = default;
  RegKey(const RegKey &) = delete;
  RegKey &operator=(const RegKey &) = delete;
  ~RegKey() {
    if (k) RegCloseKey(k);
  }
};

// A WLAN client handle from WlanOpenHandle.
struct WlanClientTraits {
  using Type = HANDLE;
  static bool Valid(HANDLE client) { return client != nullptr; }
  static void Release(HANDLE client) { WlanCloseHandle(client, nullptr); }
};

// A block that the WLAN service hands out (WlanEnumInterfaces,
// WlanQueryInterface).
struct WlanMemoryTraits {
  using Type = PVOID;
  static bool Valid(PVOID block) { return block != nullptr; }
  static void Release(PVOID block) { WlanFreeMemory(block); }
};

// An array that a COM call hands out (IWbemClassObject::GetNames).
struct SafeArrayTraits {
  using Type = SAFEARRAY *;
  static bool Valid(SAFEARRAY *array) { return array != nullptr; }
  static void Release(SAFEARRAY *array) { SafeArrayDestroy(array); }
};

using UniqueWlanClient = UniqueResource<WlanClientTraits>;
using UniqueWlanMemory = UniqueResource<WlanMemoryTraits>;
using UniqueSafeArray = UniqueResource<SafeArrayTraits>;

// A record whose cbSize is its size, the rest zero.
template <class T> T Sized() {
  T record;
  std::memset(&record, 0, sizeof(record));
  record.cbSize = sizeof(record);
  return record;
}

// Room for a device instance ID and its terminator.
constexpr DWORD kInstanceIdLength = 201;

// ---- text ---------------------------------------------------------------------

std::string Utf8(const wchar_t *text) {
  return capture::Utf8(reinterpret_cast<const char16_t *>(text));
}

std::string Utf8(const wchar_t *text, size_t length) {
  return capture::Utf8(reinterpret_cast<const char16_t *>(text), length);
}

std::string Code(long value) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08lx", static_cast<unsigned long>(value));
  return text;
}

// What the machine did not answer, by question.
json g_unanswered = json::object();

void Unanswered(const std::string &question, long error) { g_unanswered[question] = Code(error); }

// ---- registry -----------------------------------------------------------------

// The keys under HKEY_LOCAL_MACHINE whose values the modules read.
const wchar_t *const kRegistryKeys[] = {
    L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
    L"HARDWARE\\DESCRIPTION\\System\\BIOS",
};

json RegistryKeyValues(HKEY key) {
  json values = json::object();
  for (DWORD i = 0;; ++i) {
    wchar_t name[16384];
    DWORD name_length = ARRAYSIZE(name);
    DWORD type = 0, size = 0;
    LONG r = RegEnumValueW(key, i, name, &name_length, nullptr, &type, nullptr, &size);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    std::vector<BYTE> data(size + 1);
    name_length = ARRAYSIZE(name);
    r = RegEnumValueW(key, i, name, &name_length, nullptr, &type, data.data(), &size);
    if (r != ERROR_SUCCESS) continue;
    values[Utf8(name, name_length)] = capture::RegistryValue(type, data.data(), size);
  }
  return values;
}

json CaptureRegistry() {
  json machine = json::object();
  for (const wchar_t *path : kRegistryKeys) {
    RegKey key;
    LONG r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key.k);
    if (r != ERROR_SUCCESS) {
      Unanswered("registry HKEY_LOCAL_MACHINE\\" + Utf8(path), r);
      continue;
    }
    machine[Utf8(path)] = RegistryKeyValues(key.k);
  }
  return {{"HKEY_LOCAL_MACHINE", machine}};
}

// ---- WMI ------------------------------------------------------------------------

struct WmiClass {
  const wchar_t *ns;
  const wchar_t *name;
};

const wchar_t *const kWmiNamespaces[] = {L"ROOT\\CIMV2", L"ROOT\\WMI"};

// Every class the library's WQL texts and object lookups name.
const WmiClass kWmiClasses[] = {
    {L"ROOT\\CIMV2", L"Win32_Processor"},
    {L"ROOT\\CIMV2", L"Win32_CacheMemory"},
    {L"ROOT\\CIMV2", L"Win32_BaseBoard"},
    {L"ROOT\\CIMV2", L"Win32_BIOS"},
    {L"ROOT\\CIMV2", L"Win32_PhysicalMemory"},
    {L"ROOT\\CIMV2", L"Win32_DiskDrive"},
    {L"ROOT\\CIMV2", L"Win32_NetworkAdapter"},
    {L"ROOT\\CIMV2", L"Win32_PnPEntity"},
    {L"ROOT\\CIMV2", L"Win32_VideoController"},
    {L"ROOT\\CIMV2", L"Win32_DisplayConfiguration"},
    {L"ROOT\\CIMV2", L"Win32_DesktopMonitor"},
    {L"ROOT\\WMI", L"BatteryStaticData"},
    {L"ROOT\\WMI", L"BatteryStatus"},
    {L"ROOT\\WMI", L"BatteryFullChargedCapacity"},
    {L"ROOT\\WMI", L"WmiMonitorBrightness"},
    {L"ROOT\\WMI", L"WmiMonitorBrightnessMethods"},
    {L"ROOT\\WMI", L"MSSMBios_RawSMBiosTables"},
    {L"ROOT\\WMI", L"OemWMIMethod"},
};

json ScalarJson(CIMTYPE type, const VARIANT &v) {
  switch (v.vt) {
  case VT_NULL:
  case VT_EMPTY: return nullptr;
  case VT_BSTR: return Utf8(v.bstrVal ? v.bstrVal : L"");
  case VT_BOOL: return v.boolVal != VARIANT_FALSE;
  case VT_R4: return double(v.fltVal);
  case VT_R8: return v.dblVal;
  default: break;
  }
  CComVariant wide;
  if (FAILED(VariantChangeType(&wide, const_cast<VARIANT *>(&v), 0, VT_I8))) return nullptr;
  return capture::CimInteger(uint32_t(type), wide.llVal);
}

json ArrayJson(CIMTYPE type, const VARIANT &v) {
  json list = json::array();
  SAFEARRAY *array = v.parray;
  LONG low = 0, high = -1;
  if (!array || FAILED(SafeArrayGetLBound(array, 1, &low)) ||
      FAILED(SafeArrayGetUBound(array, 1, &high)))
    return list;
  const VARTYPE element = VARTYPE(v.vt & ~VT_ARRAY);
  for (LONG i = low; i <= high; ++i) {
    CComVariant item;
    if (element == VT_VARIANT) {
      if (FAILED(SafeArrayGetElement(array, &i, &item))) continue;
    } else if (element == VT_BSTR) {
      BSTR b = nullptr;
      if (FAILED(SafeArrayGetElement(array, &i, &b))) continue;
      item.vt = VT_BSTR;
      item.bstrVal = b;
    } else {
      item.vt = element;
      if (FAILED(SafeArrayGetElement(array, &i, &item.llVal))) continue;
    }
    list.push_back(ScalarJson(CIMTYPE(type & ~CIM_FLAG_ARRAY), item));
  }
  return list;
}

json ValueJson(CIMTYPE type, const VARIANT &v) {
  if (v.vt & VT_ARRAY) return ArrayJson(type, v);
  return ScalarJson(type, v);
}

// The properties (name -> CIM type) and the values of one object.
void ReadObject(IWbemClassObject *object, json &properties, json *values) {
  if (FAILED(object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY))) return;
  for (;;) {
    CComBSTR name;
    CComVariant value;
    CIMTYPE type = 0;
    if (object->Next(0, &name, &value, &type, nullptr) != WBEM_S_NO_ERROR) break;
    std::string n = Utf8(name);
    std::string type_name = capture::CimTypeName(uint32_t(type));
    if (type_name.empty()) continue; // an embedded object: not profile data
    properties[n] = type_name;
    if (!values) continue;
    json j = ValueJson(type, value);
    if (!j.is_null()) (*values)[n] = j;
  }
  object->EndEnumeration();
}

json KeyNames(IWbemClassObject *object) {
  json key = json::array();
  SAFEARRAY *names = nullptr;
  if (FAILED(object->GetNames(nullptr, WBEM_FLAG_KEYS_ONLY, nullptr, &names)) || !names) return key;
  UniqueSafeArray owner(names);
  LONG low = 0, high = -1;
  SafeArrayGetLBound(names, 1, &low);
  SafeArrayGetUBound(names, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    CComBSTR b;
    if (SUCCEEDED(SafeArrayGetElement(names, &i, &b))) key.push_back(Utf8(b));
  }
  return key;
}

// One class as the machine answers `SELECT * FROM class`: its properties and
// types, its keys and its rows. Null when the machine did not answer.
json CaptureWmiClass(IWbemServices *services, const WmiClass &c) {
  std::wstring wql = std::wstring(L"SELECT * FROM ") + c.name;
  CComBSTR language(L"WQL"), query(wql.c_str());
  CComPtr<IEnumWbemClassObject> rows;
  HRESULT hr = services->ExecQuery(
      language, query, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
  json properties = json::object(), instances = json::array(), key = json::array();
  bool keys_read = false;
  while (SUCCEEDED(hr)) {
    CComPtr<IWbemClassObject> row;
    ULONG got = 0;
    hr = rows->Next(WBEM_INFINITE, 1, &row, &got);
    if (hr != WBEM_S_NO_ERROR || got == 0) break;
    json values = json::object();
    ReadObject(row, properties, &values);
    if (!keys_read) key = KeyNames(row), keys_read = true;
    instances.push_back(values);
  }
  if (FAILED(hr)) {
    Unanswered("wmi " + Utf8(c.ns) + " " + Utf8(wql.c_str()), hr);
    return nullptr;
  }
  if (!keys_read) {
    // No rows: the class object gives the properties and keys, and a class
    // the machine does not have is not recorded (the stand-in then fails it
    // as unknown, as Windows does).
    CComBSTR name(c.name);
    CComPtr<IWbemClassObject> cls;
    hr = services->GetObject(name, 0, nullptr, &cls, nullptr);
    if (FAILED(hr) || !cls) {
      Unanswered("wmi " + Utf8(c.ns) + " class " + Utf8(c.name), FAILED(hr) ? hr : E_POINTER);
      return nullptr;
    }
    ReadObject(cls, properties, nullptr);
    key = KeyNames(cls);
  }
  json out = {{"recorded", true}, {"properties", properties}};
  // Only keys among the recorded properties (an embedded object is none).
  json kept = json::array();
  for (const json &name : key)
    if (properties.contains(name.get<std::string>())) kept.push_back(name);
  if (!kept.empty()) out["key"] = kept;
  out["instances"] = instances;
  return out;
}

json CaptureWmi() {
  json wmi = json::object();
  CComPtr<IWbemLocator> locator;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<void **>(&locator));
  if (FAILED(hr)) {
    Unanswered("wmi locator", hr);
    return wmi;
  }
  for (const wchar_t *ns : kWmiNamespaces) {
    CComBSTR name(ns);
    CComPtr<IWbemServices> services;
    hr = locator->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
    if (SUCCEEDED(hr))
      hr = CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                             RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                             EOAC_NONE);
    if (FAILED(hr)) {
      Unanswered("wmi namespace " + Utf8(ns), hr);
      continue;
    }
    for (const WmiClass &c : kWmiClasses) {
      if (wcscmp(c.ns, ns) != 0) continue;
      json cls = CaptureWmiClass(services, c);
      if (!cls.is_null()) wmi[Utf8(ns)][Utf8(c.name)] = cls;
    }
  }
  return wmi;
}

// ---- SMBIOS -----------------------------------------------------------------------

json CaptureSmbios() {
  const DWORD provider = DWORD('R') << 24 | DWORD('S') << 16 | DWORD('M') << 8 | DWORD('B');
  UINT size = GetSystemFirmwareTable(provider, 0, nullptr, 0);
  if (size == 0) {
    Unanswered("GetSystemFirmwareTable RSMB", long(GetLastError()));
    return nullptr;
  }
  std::vector<BYTE> block(size);
  UINT got = GetSystemFirmwareTable(provider, 0, block.data(), size);
  if (got < 8 || got > size) {
    Unanswered("GetSystemFirmwareTable RSMB", long(GetLastError()));
    return nullptr;
  }
  DWORD length = 0;
  std::memcpy(&length, block.data() + 4, sizeof(length));
  if (length > got - 8) length = got - 8;
  json smbios = {
      {"calling_method", block[0]},
      {"version", {{"major", block[1]}, {"minor", block[2]}, {"dmi_revision", block[3]}}},
      {"hex", capture::Hex(block.data() + 8, length)}};
  if (length != got - 8) smbios["returned_size"] = got;
  return smbios;
}

// ---- power and battery -----------------------------------------------------------

json Seconds(DWORD value) { return value == 0xFFFFFFFF ? json(nullptr) : json(value); }

json CapturePower() {
  SYSTEM_POWER_STATUS s{};
  if (!GetSystemPowerStatus(&s)) {
    Unanswered("GetSystemPowerStatus", long(GetLastError()));
    return nullptr;
  }
  return {{"ac_line_status", s.ACLineStatus},
          {"battery_flag", s.BatteryFlag},
          {"battery_life_percent", s.BatteryLifePercent},
          {"battery_saver", reinterpret_cast<const BYTE *>(&s)[3] != 0}, // SystemStatusFlag
          {"battery_life_time", Seconds(s.BatteryLifeTime)},
          {"battery_full_life_time", Seconds(s.BatteryFullLifeTime)}};
}

const GUID kBatteryInterface = {
    0x72631e54, 0x78a4, 0x11d0, {0xbc, 0xf7, 0x00, 0xaa, 0x00, 0xb7, 0xb3, 0x2a}};

json Measure(DWORD value) { return value == 0xFFFFFFFF ? json(nullptr) : json(value); }

json Rate(DWORD value) {
  return value == 0x80000000u ? json(nullptr) : json(static_cast<int32_t>(value));
}

// The first battery of the battery interface, as its class driver answers.
bool BatteryFromDriver(json &battery) {
  UniqueDeviceInfoSet set(SetupDiGetClassDevsW(&kBatteryInterface, nullptr, nullptr,
                                               DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set.valid()) return false;
  auto intf = Sized<SP_DEVICE_INTERFACE_DATA>();
  if (!SetupDiEnumDeviceInterfaces(set.get(), nullptr, &kBatteryInterface, 0, &intf)) return false;
  DWORD need = 0;
  SetupDiGetDeviceInterfaceDetailW(set.get(), &intf, nullptr, 0, &need, nullptr);
  if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
  std::vector<BYTE> buffer(need);
  auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
  detail->cbSize = sizeof(*detail);
  auto device = Sized<SP_DEVINFO_DATA>();
  if (!SetupDiGetDeviceInterfaceDetailW(set.get(), &intf, detail, need, nullptr, &device))
    return false;
  wchar_t instance[kInstanceIdLength] = {};
  SetupDiGetDeviceInstanceIdW(set.get(), &device, instance, ARRAYSIZE(instance), nullptr);
  UniqueFileHandle h(CreateFileW(detail->DevicePath, GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return false;
  DWORD wait = 0, tag = 0, got = 0;
  if (!DeviceIoControl(h.get(), IOCTL_BATTERY_QUERY_TAG, &wait, sizeof(wait), &tag, sizeof(tag),
                       &got, nullptr) ||
      tag == BATTERY_TAG_INVALID)
    return false;
  BATTERY_QUERY_INFORMATION q{};
  q.BatteryTag = tag;
  q.InformationLevel = BatteryInformation;
  BATTERY_INFORMATION info{};
  if (!DeviceIoControl(h.get(), IOCTL_BATTERY_QUERY_INFORMATION, &q, sizeof(q), &info, sizeof(info),
                       &got, nullptr))
    return false;
  battery = {{"device", Utf8(instance)},
             {"tag", tag},
             {"chemistry", std::string(reinterpret_cast<const char *>(info.Chemistry), 4)},
             {"technology", info.Technology},
             {"capabilities", info.Capabilities},
             {"designed_capacity", Measure(info.DesignedCapacity)},
             {"full_charged_capacity", Measure(info.FullChargedCapacity)},
             {"default_alert1", info.DefaultAlert1},
             {"default_alert2", info.DefaultAlert2},
             {"critical_bias", info.CriticalBias},
             {"cycle_count", info.CycleCount}};
  for (auto [level, field] : {std::pair{BatteryDeviceName, "device_name"},
                              std::pair{BatteryManufactureName, "manufacturer"}}) {
    wchar_t text[256] = {};
    q.InformationLevel = level;
    if (DeviceIoControl(h.get(), IOCTL_BATTERY_QUERY_INFORMATION, &q, sizeof(q), text,
                        sizeof(text) - sizeof(wchar_t), &got, nullptr))
      battery[field] = Utf8(text, got / sizeof(wchar_t));
    else
      battery[field] = nullptr;
  }
  BATTERY_WAIT_STATUS ws{};
  ws.BatteryTag = tag;
  BATTERY_STATUS status{};
  if (DeviceIoControl(h.get(), IOCTL_BATTERY_QUERY_STATUS, &ws, sizeof(ws), &status, sizeof(status),
                      &got, nullptr)) {
    battery["remaining_capacity"] = Measure(status.Capacity);
    battery["voltage"] = Measure(status.Voltage);
    battery["rate"] = Rate(DWORD(status.Rate));
  }
  return true;
}

// The battery as the power manager sums it up, where no driver answers.
json CaptureBattery() {
  json battery;
  if (BatteryFromDriver(battery)) return battery;
  SYSTEM_BATTERY_STATE s{};
  LONG status = CallNtPowerInformation(SystemBatteryState, nullptr, 0, &s, sizeof(s));
  if (status != 0) {
    Unanswered("CallNtPowerInformation SystemBatteryState", status);
    return nullptr;
  }
  if (!s.BatteryPresent) return nullptr;
  return {{"device", nullptr},
          {"full_charged_capacity", Measure(s.MaxCapacity)},
          {"remaining_capacity", Measure(s.RemainingCapacity)},
          {"rate", Rate(s.Rate)},
          {"default_alert1", s.DefaultAlert1},
          {"default_alert2", s.DefaultAlert2}};
}

// ---- the device tree --------------------------------------------------------------

// The property sets of the keys below.
const DEVPROPGUID kDeviceKeys = {
    0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}};
const DEVPROPGUID kDriverKeys = {
    0xa8b865dd, 0x2e3d, 0x4094, {0xad, 0x97, 0xe5, 0x93, 0xa7, 0x0c, 0x75, 0xd6}};
const DEVPROPGUID kNodeKeys = {
    0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}};
const DEVPROPGUID kStatusKeys = {
    0x4340a6c5, 0x93fa, 0x4706, {0x97, 0x2c, 0x7b, 0x64, 0x80, 0x08, 0xa5, 0xa7}};
const DEVPROPGUID kInstallKeys = {
    0x83da6326, 0x97a6, 0x4088, {0x94, 0x53, 0xa1, 0x92, 0x3f, 0x57, 0x3b, 0x29}};
const DEVPROPGUID kNameKeys = {
    0xb725f130, 0x47ef, 0x101a, {0xa5, 0xf1, 0x02, 0x60, 0x8c, 0x9e, 0xeb, 0xac}};

// Every device property the library reads, and those the stand-in's WMI
// classes of the tree show.
const DEVPROPKEY kDeviceProperties[] = {
    {kDeviceKeys, 2},    // DeviceDesc
    {kDeviceKeys, 3},    // HardwareIds
    {kDeviceKeys, 4},    // CompatibleIds
    {kDeviceKeys, 6},    // Service
    {kDeviceKeys, 9},    // Class
    {kDeviceKeys, 10},   // ClassGuid
    {kDeviceKeys, 13},   // Manufacturer
    {kDeviceKeys, 14},   // FriendlyName
    {kDeviceKeys, 24},   // EnumeratorName
    {kDriverKeys, 2},    // DriverDate
    {kDriverKeys, 3},    // DriverVersion
    {kDriverKeys, 5},    // DriverInfPath
    {kNodeKeys, 90},     // Category
    {kNodeKeys, 256},    // InstanceId
    {kNameKeys, 10},     // Name
    {kStatusKeys, 3},    // ProblemCode
    {kInstallKeys, 100}, // InstallDate
    {kInstallKeys, 101}, // FirstInstallDate
};

// The properties as SetupAPI gives them: type and bytes, or null for one the
// device lacks.
json DeviceProperties(HDEVINFO set, SP_DEVINFO_DATA &device) {
  json properties = json::object();
  for (const DEVPROPKEY &key : kDeviceProperties) {
    const std::string name = capture::GuidText(&key.fmtid) + " " + std::to_string(key.pid);
    DEVPROPTYPE type = 0;
    DWORD size = 0;
    SetupDiGetDevicePropertyW(set, &device, &key, &type, nullptr, 0, &size, 0);
    std::vector<BYTE> value(size ? size : 1);
    if (!SetupDiGetDevicePropertyW(set, &device, &key, &type, value.data(), size, &size, 0)) {
      properties[name] = nullptr;
      continue;
    }
    properties[name] = capture::DeviceProperty(type, value.data(), size);
  }
  return properties;
}

// The interfaces of the classes the library opens devices by.
json DeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA &device) {
  json list = json::array();
  for (DWORD i = 0;; ++i) {
    auto intf = Sized<SP_DEVICE_INTERFACE_DATA>();
    if (!SetupDiEnumDeviceInterfaces(set, &device, &kBatteryInterface, i, &intf)) break;
    DWORD need = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &intf, nullptr, 0, &need, nullptr);
    if (need < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    std::vector<BYTE> buffer(need);
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
    detail->cbSize = sizeof(*detail);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &intf, detail, need, nullptr, nullptr)) continue;
    list.push_back({{"class", capture::GuidText(&intf.InterfaceClassGuid)},
                    {"path", Utf8(detail->DevicePath)}});
  }
  return list;
}

json CaptureDevices() {
  json tree = json::array();
  UniqueDeviceInfoSet set(
      SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT));
  if (!set.valid()) {
    Unanswered("SetupDiGetClassDevsW", long(GetLastError()));
    return {{"tree", tree}};
  }
  UniqueDeviceInfoSet interfaces(SetupDiGetClassDevsW(&kBatteryInterface, nullptr, nullptr,
                                                      DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  for (DWORD i = 0;; ++i) {
    auto device = Sized<SP_DEVINFO_DATA>();
    if (!SetupDiEnumDeviceInfo(set.get(), i, &device)) break;
    wchar_t instance[kInstanceIdLength] = {};
    if (!SetupDiGetDeviceInstanceIdW(set.get(), &device, instance, ARRAYSIZE(instance), nullptr))
      continue;
    json entry = {{"instance_id", Utf8(instance)}};
    const GUID none{};
    entry["class"] = memcmp(&device.ClassGuid, &none, sizeof(GUID)) == 0
                         ? json(nullptr)
                         : json(capture::GuidText(&device.ClassGuid));
    entry["properties"] = DeviceProperties(set.get(), device);
    if (interfaces.valid()) {
      auto same = Sized<SP_DEVINFO_DATA>();
      if (SetupDiOpenDeviceInfoW(interfaces.get(), instance, nullptr, 0, &same)) {
        json list = DeviceInterfaces(interfaces.get(), same);
        if (!list.empty()) entry["interfaces"] = list;
      }
    }
    tree.push_back(entry);
  }
  return {{"tree", tree}};
}

// ---- the screen and DXGI ------------------------------------------------------------

json Mode(const DEVMODEW &m) {
  return {{"width", m.dmPelsWidth},
          {"height", m.dmPelsHeight},
          {"bits_per_pixel", m.dmBitsPerPel},
          {"frequency", m.dmDisplayFrequency},
          {"x", m.dmPosition.x},
          {"y", m.dmPosition.y},
          {"orientation", m.dmDisplayOrientation},
          {"flags", m.dmDisplayFlags}};
}

constexpr DWORD kMostModes = 512;

json CaptureDisplays() {
  json displays = json::array();
  for (DWORD i = 0;; ++i) {
    DISPLAY_DEVICEW d{};
    d.cb = sizeof(d);
    if (!EnumDisplayDevicesW(nullptr, i, &d, 0)) break;
    json display = {{"name", Utf8(d.DeviceName)},
                    {"string", Utf8(d.DeviceString)},
                    {"device_id", Utf8(d.DeviceID)},
                    {"flags", d.StateFlags},
                    {"primary", (d.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) != 0}};
    DEVMODEW current{};
    current.dmSize = sizeof(current);
    if (EnumDisplaySettingsW(d.DeviceName, ENUM_CURRENT_SETTINGS, &current))
      display["mode"] = Mode(current);
    json modes = json::array();
    for (DWORD n = 0; n < kMostModes; ++n) {
      DEVMODEW m{};
      m.dmSize = sizeof(m);
      if (!EnumDisplaySettingsW(d.DeviceName, n, &m)) break;
      modes.push_back(Mode(m));
    }
    if (!modes.empty()) display["modes"] = modes;
    displays.push_back(display);
  }
  return displays;
}

using CreateFactory = HRESULT(WINAPI *)(REFIID, void **);

json CaptureDxgi() {
  UniqueModule dxgi(LoadSystemModule(L"\\dxgi.dll"));
  if (!dxgi.valid()) return nullptr;
  json exports = json::array();
  CreateFactory create = nullptr;
  for (const char *name : {"CreateDXGIFactory1", "CreateDXGIFactory"}) {
    auto proc = reinterpret_cast<CreateFactory>(
        reinterpret_cast<void (*)()>(GetProcAddress(dxgi.get(), name)));
    if (!proc) continue;
    exports.push_back(name);
    if (!create) create = proc;
  }
  json adapters = json::array();
  CComPtr<IDXGIFactory> factory;
  if (create && SUCCEEDED(create(IID_IDXGIFactory, reinterpret_cast<void **>(&factory)))) {
    for (UINT i = 0;; ++i) {
      CComPtr<IDXGIAdapter> adapter;
      if (factory->EnumAdapters(i, &adapter) != S_OK) break;
      DXGI_ADAPTER_DESC desc{};
      if (FAILED(adapter->GetDesc(&desc))) continue;
      const uint64_t luid =
          uint64_t(uint32_t(desc.AdapterLuid.HighPart)) << 32 | desc.AdapterLuid.LowPart;
      adapters.push_back({{"description", Utf8(desc.Description)},
                          {"vendor_id", desc.VendorId},
                          {"device_id", desc.DeviceId},
                          {"subsys_id", desc.SubSysId},
                          {"revision", desc.Revision},
                          {"dedicated_video_memory", uint64_t(desc.DedicatedVideoMemory)},
                          {"dedicated_system_memory", uint64_t(desc.DedicatedSystemMemory)},
                          {"shared_system_memory", uint64_t(desc.SharedSystemMemory)},
                          {"luid", luid}});
    }
  }
  return {{"present", true}, {"exports", exports}, {"adapters", adapters}};
}

json CaptureGraphics() { return {{"displays", CaptureDisplays()}, {"dxgi", CaptureDxgi()}}; }

// ---- audio ---------------------------------------------------------------------------

// Core Audio's ids, written here so that no GUID library is needed.
const CLSID kDeviceEnumeratorClass = {
    0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
const IID kDeviceEnumeratorInterface = {
    0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
const IID kEndpointVolumeInterface = {
    0x5cdf2c82, 0x841e, 0x4546, {0x97, 0x22, 0x0c, 0xf7, 0x40, 0x78, 0x22, 0x9a}};
const PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

json Endpoint(IMMDeviceEnumerator *devices, EDataFlow flow, const char *question) {
  CComPtr<IMMDevice> device;
  HRESULT hr = devices->GetDefaultAudioEndpoint(flow, eConsole, &device);
  if (FAILED(hr)) {
    Unanswered(question, hr);
    return nullptr;
  }
  json endpoint = json::object();
  LPWSTR id = nullptr;
  if (SUCCEEDED(device->GetId(&id)) && id) endpoint["id"] = Utf8(id);
  CoTaskMemFree(id);
  CComPtr<IPropertyStore> store;
  if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, &store))) {
    PROPVARIANT name;
    PropVariantInit(&name);
    if (SUCCEEDED(store->GetValue(kFriendlyName, &name)) && name.vt == VT_LPWSTR)
      endpoint["name"] = Utf8(name.pwszVal);
    PropVariantClear(&name);
  }
  CComPtr<IAudioEndpointVolume> volume;
  if (SUCCEEDED(device->Activate(kEndpointVolumeInterface, CLSCTX_INPROC_SERVER, nullptr,
                                 reinterpret_cast<void **>(&volume)))) {
    float level = 0;
    BOOL mute = FALSE;
    UINT channels = 0;
    if (SUCCEEDED(volume->GetMasterVolumeLevelScalar(&level))) endpoint["volume"] = level;
    if (SUCCEEDED(volume->GetMute(&mute))) endpoint["mute"] = mute != FALSE;
    if (SUCCEEDED(volume->GetChannelCount(&channels)) && channels >= 1 && channels <= 32)
      endpoint["channels"] = channels;
  }
  return endpoint;
}

json CaptureAudio() {
  CComPtr<IMMDeviceEnumerator> devices;
  HRESULT hr = CoCreateInstance(kDeviceEnumeratorClass, nullptr, CLSCTX_INPROC_SERVER,
                                kDeviceEnumeratorInterface, reinterpret_cast<void **>(&devices));
  if (FAILED(hr)) {
    Unanswered("audio device enumerator", hr);
    return nullptr;
  }
  return {{"render", Endpoint(devices, eRender, "audio render endpoint")},
          {"capture", Endpoint(devices, eCapture, "audio capture endpoint")}};
}

// ---- WLAN ----------------------------------------------------------------------------

const char *const kInterfaceStates[] = {"not_ready",     "connected",     "ad_hoc_network_formed",
                                        "disconnecting", "disconnected",  "associating",
                                        "discovering",   "authenticating"};

const char *RadioState(DOT11_RADIO_STATE s) {
  return s == dot11_radio_state_on ? "on" : s == dot11_radio_state_off ? "off" : "unknown";
}

json CaptureWifi() {
  json interfaces = json::array();
  HANDLE client = nullptr;
  DWORD version = 0;
  DWORD r = WlanOpenHandle(2, nullptr, &version, &client);
  if (r != ERROR_SUCCESS) {
    Unanswered("WlanOpenHandle", long(r));
    return nullptr;
  }
  UniqueWlanClient client_owner(client);
  PWLAN_INTERFACE_INFO_LIST list = nullptr;
  r = WlanEnumInterfaces(client, nullptr, &list);
  UniqueWlanMemory list_owner(list);
  if (r != ERROR_SUCCESS) Unanswered("WlanEnumInterfaces", long(r));
  for (DWORD i = 0; list && i < list->dwNumberOfItems; ++i) {
    const WLAN_INTERFACE_INFO &info = list->InterfaceInfo[i];
    json intf = {{"guid", capture::GuidText(&info.InterfaceGuid)},
                 {"description", Utf8(info.strInterfaceDescription)}};
    if (unsigned(info.isState) < ARRAYSIZE(kInterfaceStates))
      intf["state"] = kInterfaceStates[info.isState];
    DWORD size = 0;
    PVOID data = nullptr;
    if (WlanQueryInterface(client, &info.InterfaceGuid, wlan_intf_opcode_radio_state, nullptr,
                           &size, &data, nullptr) == ERROR_SUCCESS &&
        data) {
      UniqueWlanMemory data_owner(data);
      const auto *radio = static_cast<const WLAN_RADIO_STATE *>(data);
      json phys = json::array();
      for (DWORD p = 0; p < radio->dwNumberOfPhys && p < WLAN_MAX_PHY_INDEX; ++p)
        phys.push_back({{"index", radio->PhyRadioState[p].dwPhyIndex},
                        {"software", RadioState(radio->PhyRadioState[p].dot11SoftwareRadioState)},
                        {"hardware", RadioState(radio->PhyRadioState[p].dot11HardwareRadioState)}});
      intf["phys"] = phys;
    }
    interfaces.push_back(intf);
  }
  return {{"interfaces", interfaces}};
}

// ---- disks ----------------------------------------------------------------------------

constexpr DWORD kMostDisks = 16;

// Opens a disk or volume for queries only: no read or write access.
HANDLE OpenForQueries(const wchar_t *path) {
  return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                     nullptr);
}

json Volumes(DWORD disk) {
  json volumes = json::array();
  DWORD drives = GetLogicalDrives();
  for (int letter = 0; letter < 26; ++letter) {
    if (!(drives & (1u << letter))) continue;
    wchar_t path[] = L"\\\\.\\A:";
    path[4] = wchar_t(L'A' + letter);
    UniqueFileHandle volume(OpenForQueries(path));
    if (!volume.valid()) continue;
    STORAGE_DEVICE_NUMBER number{};
    DWORD got = 0;
    if (!DeviceIoControl(volume.get(), IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                         sizeof(number), &got, nullptr) ||
        number.DeviceNumber != disk)
      continue;
    char root[] = "A:\\";
    root[0] = char('A' + letter);
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExA(root, &available, &total, &free)) continue;
    volumes.push_back({{"letter", std::string(1, root[0])},
                       {"partition", number.PartitionNumber},
                       {"size", total.QuadPart},
                       {"free", free.QuadPart},
                       {"available", available.QuadPart}});
  }
  return volumes;
}

json CaptureDisks() {
  json disks = json::array();
  for (DWORD n = 0; n < kMostDisks; ++n) {
    std::wstring path = L"\\\\.\\PHYSICALDRIVE" + std::to_wstring(n);
    UniqueFileHandle disk(OpenForQueries(path.c_str()));
    if (!disk.valid()) continue;
    DISK_GEOMETRY g{};
    DWORD got = 0;
    if (!DeviceIoControl(disk.get(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof(g), &got,
                         nullptr)) {
      Unanswered("IOCTL_DISK_GET_DRIVE_GEOMETRY " + Utf8(path.c_str()), long(GetLastError()));
      continue;
    }
    json entry = {{"number", n},
                  {"geometry",
                   {{"cylinders", uint64_t(g.Cylinders.QuadPart)},
                    {"tracks_per_cylinder", g.TracksPerCylinder},
                    {"sectors_per_track", g.SectorsPerTrack},
                    {"bytes_per_sector", g.BytesPerSector},
                    {"removable", g.MediaType == RemovableMedia}}}};
    STORAGE_PROPERTY_QUERY q{};
    q.PropertyId = StorageDeviceTrimProperty;
    q.QueryType = PropertyStandardQuery;
    DEVICE_TRIM_DESCRIPTOR trim{};
    if (DeviceIoControl(disk.get(), IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), &trim,
                        sizeof(trim), &got, nullptr))
      entry["trim"] = trim.TrimEnabled != FALSE;
    entry["volumes"] = Volumes(n);
    disks.push_back(entry);
  }
  return disks;
}

// ---- the power scheme -------------------------------------------------------------------

const GUID kVideoSubgroup = {
    0x7516b95f, 0xf776, 0x4464, {0x8c, 0x53, 0x06, 0x16, 0x7f, 0x40, 0xcc, 0x99}};
const GUID kVideoBrightness = {
    0xaded5e82, 0xb909, 0x4619, {0x99, 0x49, 0xf5, 0xd7, 0x1d, 0xac, 0x0b, 0xcb}};

json CapturePowerScheme() {
  GUID *active = nullptr;
  DWORD r = PowerGetActiveScheme(nullptr, &active);
  if (r != ERROR_SUCCESS || !active) {
    Unanswered("PowerGetActiveScheme", long(r));
    return nullptr;
  }
  UniqueLocalMemory owner(active);
  json scheme = {{"guid", capture::GuidText(active)}};
  DWORD ac = 0, dc = 0;
  r = PowerReadACValueIndex(nullptr, active, &kVideoSubgroup, &kVideoBrightness, &ac);
  if (r == ERROR_SUCCESS && ac <= 100)
    scheme["brightness_ac"] = ac;
  else
    Unanswered("PowerReadACValueIndex brightness", long(r));
  r = PowerReadDCValueIndex(nullptr, active, &kVideoSubgroup, &kVideoBrightness, &dc);
  if (r == ERROR_SUCCESS && dc <= 100)
    scheme["brightness_dc"] = dc;
  else
    Unanswered("PowerReadDCValueIndex brightness", long(r));
  return {{"active", scheme["guid"]}, {"schemes", json::array({scheme})}};
}

// ---- presence of the back-ends -------------------------------------------------------------

bool SystemFileExists(const wchar_t *name) {
  wchar_t path[MAX_PATH];
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n + wcslen(name) + 2 > MAX_PATH) return false;
  wcscat(path, L"\\");
  wcscat(path, name);
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// Whether a COM class is registered (HKEY_CLASSES_ROOT\CLSID\{...}); it is not
// created.
bool ClassRegistered(const CLSID &clsid) {
  std::string path = "CLSID\\" + capture::GuidText(&clsid);
  RegKey key;
  return RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key.k) == ERROR_SUCCESS;
}

bool BesideExecutable(const wchar_t *name) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  wchar_t *slash = wcsrchr(path, L'\\');
  if (!slash || (slash - path) + wcslen(name) + 2 > MAX_PATH) return false;
  wcscpy(slash + 1, name);
  return GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
}

// ---- the profile ------------------------------------------------------------------------------

// ---- what the sections take from the recorded classes --------------------------

const char kCimv2[] = "ROOT\\CIMV2";
const char kDisplayClass[] = "{4d36e968-e325-11ce-bfc1-08002be10318}";
const char kHardwareIdsKey[] = "{a45c254e-df1c-4efd-8020-67d146a850e0} 3";

// The recorded rows of a class (none when it was not answered).
json Rows(const json &profile, const char *cls) {
  const json *ns = nullptr;
  if (profile.contains("wmi") && profile["wmi"].contains(kCimv2)) ns = &profile["wmi"][kCimv2];
  if (!ns || !ns->contains(cls)) return json::array();
  return (*ns)[cls].value("instances", json::array());
}

// The Win32_DiskDrive values that the disks section keeps, by disk number.
const char *const kDriveValues[] = {
    "Caption",       "Model",        "MediaType",   "SerialNumber", "FirmwareRevision",
    "InterfaceType", "Manufacturer", "PNPDeviceID", "Status"};

void DrivesFromWmi(json &profile) {
  json rows = Rows(profile, "Win32_DiskDrive");
  for (json &disk : profile["disks"]) {
    for (const json &row : rows) {
      if (!row.contains("Index") || row["Index"] != disk["number"]) continue;
      json drive = json::object();
      for (const char *name : kDriveValues)
        if (row.contains(name) && row[name].is_string()) drive[name] = row[name];
      if (!drive.empty()) disk["drive"] = drive;
    }
  }
}

// A battery whose ROOT\\WMI classes the machine did not answer with rows has
// none on the stand-in either.
void BatteryWmiFromRecorded(json &profile) {
  if (!profile["battery"].is_object()) return;
  const json &wmi = profile["wmi"];
  const bool rows = wmi.contains("ROOT\\WMI") && wmi["ROOT\\WMI"].contains("BatteryStatus") &&
                    !wmi["ROOT\\WMI"]["BatteryStatus"]["instances"].empty();
  if (!rows) profile["battery"]["wmi"] = false;
}

// The hardware IDs of each display-class device of the tree, by instance ID.
std::vector<std::pair<std::string, std::vector<std::string>>> DisplayAdapters(const json &profile) {
  std::vector<std::pair<std::string, std::vector<std::string>>> adapters;
  for (const json &device : profile["devices"]["tree"]) {
    if (device["class"] != kDisplayClass) continue;
    std::vector<std::string> ids;
    const json &p = device["properties"];
    if (p.contains(kHardwareIdsKey) && p[kHardwareIdsKey].is_object())
      ids = capture::StringList(capture::FromHex(p[kHardwareIdsKey].value("bytes", "")));
    adapters.emplace_back(device["instance_id"].get<std::string>(), ids);
  }
  return adapters;
}

bool SameText(const std::string &a, const std::string &b) {
  return a.size() == b.size() && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(),
                                                int(a.size()), b.data(), int(b.size())) == 2;
}

// Each display device's adapter: the display-class device whose hardware IDs
// hold the DeviceID that EnumDisplayDevices gave; each Win32_VideoController
// row of an adapter of the tree: what the graphics section adds to it.
void AdaptersFromTree(json &profile) {
  auto adapters = DisplayAdapters(profile);
  for (json &display : profile["graphics"]["displays"]) {
    const std::string id = display.value("device_id", "");
    for (const auto &[instance, ids] : adapters)
      for (const std::string &hardware_id : ids)
        if (!id.empty() && SameText(hardware_id, id) && !display.contains("adapter"))
          display["adapter"] = instance;
  }
  json controllers = json::array();
  for (const json &row : Rows(profile, "Win32_VideoController")) {
    const std::string pnp = row.value("PNPDeviceID", "");
    for (const auto &[instance, ids] : adapters) {
      if (!SameText(instance, pnp)) continue;
      json c = {{"adapter", instance}};
      if (row.contains("AdapterDACType")) c["dac_type"] = row["AdapterDACType"];
      if (row.contains("VideoProcessor")) c["video_processor"] = row["VideoProcessor"];
      controllers.push_back(c);
    }
  }
  if (!controllers.empty()) profile["graphics"]["controllers"] = controllers;
}

// One section of the profile: its key, and the question that fills it (null:
// the machine has nothing to say there, and the key stays out).
struct SectionCapture {
  const char *key;
  json (*capture)();
};

json CaptureAdl() { return SystemFileExists(L"atiadlxx.dll") ? json{{"present", true}} : json(); }

json CaptureIntelGraphics() {
  return ClassRegistered(igfx::kClsid) ? json{{"present", true}} : json();
}

json CaptureEnclave() {
  return BesideExecutable(L"EnclaveService.dll") ? json{{"service_library", true}} : json();
}

// A null battery is kept: it says the machine has none.
const SectionCapture kSections[] = {
    {"registry", CaptureRegistry},
    {"wmi", CaptureWmi},
    {"smbios", CaptureSmbios},
    {"power", CapturePower},
    {"battery", CaptureBattery},
    {"devices", CaptureDevices},
    {"graphics", CaptureGraphics},
    {"audio", CaptureAudio},
    {"wifi", CaptureWifi},
    {"disks", CaptureDisks},
    {"power_scheme", CapturePowerScheme},
    {"adl", CaptureAdl},
    {"intel_graphics", CaptureIntelGraphics},
    {"enclave", CaptureEnclave},
};

json CaptureMachine() {
  json profile = json::object();
  profile["_capture"] = "recorded by halcapture.exe";
  for (const SectionCapture &section : kSections) {
    std::fprintf(stderr, "halcapture: %s\n", section.key);
    json value = section.capture();
    if (!value.is_null() || std::strcmp(section.key, "battery") == 0) profile[section.key] = value;
  }
  DrivesFromWmi(profile);
  BatteryWmiFromRecorded(profile);
  AdaptersFromTree(profile);
  profile["_unanswered"] = g_unanswered;
  return profile;
}

// ---- what identifies the machine ------------------------------------------------

// The kinds of identifying values, as the note after a capture names them.
std::string Listed(const std::vector<std::string> &kinds) {
  std::string text;
  for (size_t i = 0; i < kinds.size(); ++i)
    text += (i == 0 ? "" : i + 1 == kinds.size() ? " and " : ", ") + kinds[i];
  return text;
}

bool Write(const char *path, const std::string &text) {
  FILE *out = std::fopen(path, "wb");
  if (!out) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return std::fclose(out) == 0 && ok;
}

} // namespace

int main(int argc, char **argv) {
  bool anonymize = argc == 3 && std::strcmp(argv[1], "--anonymize") == 0;
  if (argc != 2 + int(anonymize) || argv[argc - 1][0] == '-') {
    std::fprintf(stderr, "usage: halcapture.exe [--anonymize] FILE\n");
    return 2;
  }
  const char *file = argv[argc - 1];
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(hr)) {
    std::fprintf(stderr, "halcapture: COM did not start (%s)\n", Code(hr).c_str());
    return 1;
  }
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  int status = 0;
  try {
    json profile = CaptureMachine();
    std::vector<std::string> kinds = capture::identifying_kinds(profile);
    if (anonymize) profile = capture::anonymize_profile(profile);
    if (!Write(file, profile.dump(2) + "\n")) {
      std::fprintf(stderr, "halcapture: cannot write %s\n", file);
      status = 1;
    } else if (!kinds.empty() && !anonymize) {
      std::fprintf(stderr, "halcapture: %s holds %s of this machine (--anonymize replaces them)\n",
                   file, Listed(kinds).c_str());
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "halcapture: %s\n", e.what());
    status = 1;
  } catch (const ATL::CAtlException &e) {
    // A COM string that could not be made (out of memory).
    std::fprintf(stderr, "halcapture: %s\n", Code(HRESULT(e)).c_str());
    status = 1;
  }
  CoUninitialize();
  return status;
}
