// Graphics adapter module: the machine's display adapters and the screen.
//
// The adapters are the present devices of the display class whose hardware
// ID begins with "PCI" or "ACPI"; their dedicated memory comes from DXGI
// (dxgi.dll, loaded for the enumeration only), and their status, driver and
// kind from the Win32_VideoController row whose Caption is the adapter's
// description. The screen classes read the system metrics and the primary
// display's current mode; the monitor identifier comes from
// Win32_DesktopMonitor.
#include <windows.h>
#include <dxgi.h>
#include <shlwapi.h>

#include <atlbase.h>
#include <hal/hal_gpu.h>
#include <hal/wmi.h>
#include <util/deviceinfo.h>
#include <util/stringproc.h>

#include "answers.h"
#include "export_guard.h"
#include "owners.h"
#include "wmi_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

constexpr GUID kDisplayClass = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
// IID_IDXGIFactory, written here so that no GUID library is needed.
constexpr IID kDxgiFactoryInterface = {
    0x7b7166ec, 0x21c7, 0x44ae, {0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69}};
const WCHAR kDxgiFile[] = TEXT("\\dxgi.dll");
const WCHAR *const kBusPrefixes[] = {TEXT("PCI"), TEXT("ACPI")};
const WCHAR kIntegrated[] = TEXT("Integrated");

constexpr size_t kGpuHeaderBytes = offsetof(GPU_LIST, Entries);
static_assert(kGpuHeaderBytes == 8 && sizeof(GPU_INFO_ENTRY) == 552,
              "the adapter list keeps its layout");
static_assert(offsetof(GPU_INFO_ENTRY, uIndex) == 16 && offsetof(GPU_INFO_ENTRY, bActive) == 20 &&
                  offsetof(GPU_INFO_ENTRY, uDedicatedMemoryMB) == 24 &&
                  offsetof(GPU_INFO_ENTRY, szDescription) == 28,
              "the adapter entry keeps its layout");

// The description record as Windows lays it out, whoever declares it.
static_assert(offsetof(DXGI_ADAPTER_DESC, VendorId) == 256 &&
                  offsetof(DXGI_ADAPTER_DESC, DedicatedVideoMemory) == 272 &&
                  sizeof(DXGI_ADAPTER_DESC::DedicatedVideoMemory) == sizeof(SIZE_T),
              "DXGI_ADAPTER_DESC keeps its layout");

using CreateFactoryFunction = HRESULT(WINAPI *)(REFIID riid, void **factory);

// --- adapters from the device tree and DXGI -------------------------------------

// UTF-16 code-unit order. (A comparator of this file's own also keeps the
// map's code inside the library instead of exporting it as std's.)
struct CodeUnitLess {
  bool operator()(const WString &a, const WString &b) const { return a < b; }
};

// Descriptions to dedicated memory in MiB, ordered by UTF-16 code unit.
using MemoryMap = std::map<WString, ULONG, CodeUnitLess>;

struct AdapterRecord {
  WString description;
  ULONG memory_mb = 0;
};

bool HasBusPrefix(const WString &id) {
  for (const WCHAR *prefix : kBusPrefixes)
    if (id.starts_with(prefix)) return true;
  return false;
}

std::vector<WString> GetDisplayAdapterIDs() {
  CDeviceInformention devices;
  std::vector<WString> ids;
  for (WString &id : devices.GetDeviceHardwareID(kDisplayClass))
    if (HasBusPrefix(id)) ids.push_back(std::move(id));
  return ids;
}

CreateFactoryFunction FindFactoryFunction(HMODULE dxgi) {
  FARPROC proc = GetProcAddress(dxgi, "CreateDXGIFactory1");
  if (!proc) proc = GetProcAddress(dxgi, "CreateDXGIFactory");
  return reinterpret_cast<CreateFactoryFunction>(reinterpret_cast<void *>(proc));
}

// The units of a fixed-size description up to its terminator (all of them
// when it has none).
template <size_t N> WString FieldText(const WCHAR (&field)[N]) {
  const WCHAR *end = std::find(field, field + N, WCHAR(0));
  return WString(field, end);
}

// Adds the adapter's description and memory; false when GetDesc fails.
bool ReadAdapter(IDXGIAdapter *adapter, MemoryMap &memory) {
  DXGI_ADAPTER_DESC desc = {};
  if (FAILED(adapter->GetDesc(&desc))) return false;
  WString description = FieldText(desc.Description);
  ULONG mib = static_cast<ULONG>(static_cast<ULONGLONG>(desc.DedicatedVideoMemory) >> 20);
  memory.emplace(std::move(description), mib); // the first of a description keeps its value
  return true;
}

// The DXGI memory map; false when no adapter description was read.
bool EnumDxgiAdapters(MemoryMap &memory) {
  UniqueModule dxgi(LoadSystemModule(kDxgiFile));
  if (!dxgi.valid()) return false;
  CreateFactoryFunction create = FindFactoryFunction(dxgi.get());
  if (!create) return false;
  ATL::CComPtr<IDXGIFactory> factory;
  if (FAILED(create(kDxgiFactoryInterface, reinterpret_cast<void **>(&factory))) || !factory)
    return false;
  bool any = false;
  for (UINT index = 0;; ++index) {
    ATL::CComPtr<IDXGIAdapter> adapter;
    if (FAILED(factory->EnumAdapters(index, &adapter)) || !adapter) break;
    any = ReadAdapter(adapter, memory) || any;
  }
  return any;
}

std::vector<AdapterRecord> CollectAdapters() {
  std::vector<AdapterRecord> records;
  CDeviceInformention devices;
  for (const WString &id : GetDisplayAdapterIDs())
    records.push_back(
        {devices.GetDeviceStrInfoByHardwareID(id, kDisplayClass, DEVICE_PROPERTY_DEVICE_DESC)});
  MemoryMap memory;
  if (!EnumDxgiAdapters(memory)) return records;
  for (AdapterRecord &record : records) {
    auto it = memory.find(record.description);
    if (it == memory.end()) continue;
    record.memory_mb = it->second;
    memory.erase(it); // a second record of the same description keeps 0
  }
  if (records.empty() && !memory.empty())
    records.push_back({memory.begin()->first, memory.begin()->second});
  return records;
}

// --- WMI lookups by adapter name -------------------------------------------------

WString ControllerQuery(const WCHAR *property, const WCHAR *cls, const WString &name) {
  return WString(TEXT("SELECT ")) + property + TEXT(" FROM ") + cls + TEXT(" WHERE Caption = '") +
         WqlLiteral(name) + TEXT("'");
}

WString ControllerText(CWMI &wmi, const WCHAR *property, const WString &name) {
  return wmi.SelectStr(ControllerQuery(property, TEXT("Win32_VideoController"), name), property);
}

ULONG IsDiscreteAdapter(const WString &name) {
  CWMI wmi(kCimv2);
  WString dac = ControllerText(wmi, TEXT("AdapterDACType"), name);
  return StrStrIW(dac.c_str(), kIntegrated) ? 0 : 1;
}

BYTE IsAdapterActive(const WString &name) {
  CWMI wmi(kCimv2);
  const WCHAR property[] = TEXT("CurrentRefreshRate");
  UINT rate =
      wmi.SelectUInt(ControllerQuery(property, TEXT("Win32_VideoController"), name), property);
  return rate != 0 && rate != 0xFFFFFFFF ? 1 : 0;
}

WString GetAdapterDriverVersion(CWMI &wmi, const WString &name) {
  const WCHAR property[] = TEXT("DriverVersion");
  WString version = ControllerText(wmi, property, name);
  if (!version.empty()) return version;
  return wmi.SelectStr(ControllerQuery(property, TEXT("Win32_DisplayConfiguration"), name),
                       property);
}

// The monitor code of the first Win32_DesktopMonitor with a PNP device ID
// ("DISPLAY\<code>\<instance>"), or the caption of the first monitor when
// none has one.
std::string GetMonitorID(CWMI &wmi) {
  std::string id = StringProc::WStringToString(wmi.SelectStr(
      TEXT("SELECT PNPDeviceID FROM Win32_DesktopMonitor WHERE PNPDeviceID IS NOT NULL"),
      TEXT("PNPDeviceID")));
  if (id.empty())
    return StringProc::WStringToString(
        wmi.SelectStr(TEXT("SELECT Caption  FROM Win32_DesktopMonitor"), TEXT("Caption")));
  size_t first = id.find('\\');
  if (first == std::string::npos) return std::string();
  size_t second = id.find('\\', first + 1);
  if (second == std::string::npos) return std::string();
  return id.substr(first + 1, second - first - 1);
}

// --- answers ------------------------------------------------------------------------

// UTF-16 text without a terminator, when it is not empty and fits.
INT AnswerWide(const WString &text, PVOID buffer, ULONG length, PULONG returned) {
  size_t bytes = text.size() * sizeof(WCHAR);
  if (text.empty() || bytes > length) return 0;
  std::memcpy(buffer, text.data(), bytes);
  *returned = static_cast<ULONG>(bytes);
  return 1;
}

INT AnswerU32(DWORD value, PVOID buffer, ULONG length, PULONG returned) {
  if (!AnswerNumber(value, buffer, length)) return 0;
  *returned = sizeof(value);
  return 1;
}

// A screen value that 0 and 0xFFFFFFFF leave unanswered.
INT AnswerScreenValue(DWORD value, PVOID buffer, PULONG returned) {
  if (value == 0 || value == 0xFFFFFFFF) return 0;
  std::memcpy(buffer, &value, sizeof(value));
  *returned = sizeof(value);
  return 1;
}

// Classes 26 and 28: a field of the primary display's current mode.
INT QueryCurrentMode(DWORD DEVMODEW::*field, PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(DWORD)) return 0;
  DEVMODEW mode = {};
  mode.dmSize = sizeof(DEVMODEW);
  if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return 0;
  return AnswerScreenValue(mode.*field, buffer, returned);
}

INT QueryMetric(int index, PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(DWORD)) return 0;
  return AnswerScreenValue(static_cast<DWORD>(GetSystemMetrics(index)), buffer, returned);
}

INT QueryResolution(PVOID buffer, ULONG length, PULONG returned) {
  int width = GetSystemMetrics(SM_CXSCREEN);
  int height = GetSystemMetrics(SM_CYSCREEN);
  if (width == 0 || height == 0) return 0;
  char text[32];
  int count = std::snprintf(text, sizeof(text), "%d x %d", width, height);
  if (count <= 0 || size_t(count) >= sizeof(text)) return 0;
  return AnswerWide(WString(text, text + count), buffer, length, returned);
}

INT QueryMonitorId(CWMI &wmi, PVOID buffer, ULONG length, PULONG returned) {
  return AnswerText(GetMonitorID(wmi), buffer, length, returned);
}

// The classes of one adapter, numbered from 1 (the discrete adapter's
// numbers; the integrated adapter's are 6 higher).
enum AdapterClass : ULONG {
  kName = 1,
  kStatus = 2,
  kDriverVersion = 3,
  kDriverDate = 4,
  kMemory = 5,
  kProblemCode = 6,
};

INT QueryAdapter(CWMI &wmi, const GPU_INFO_ENTRY &entry, ULONG adapter_class, bool integrated,
                 PVOID buffer, ULONG length, PULONG returned) {
  WString name;
  if (!ReadEntryText(entry.szDescription, GP_DESCRIPTION_LENGTH, name)) return 0;
  switch (adapter_class) {
  case kName: return AnswerWide(name, buffer, length, returned);
  case kStatus:
    return AnswerWide(ControllerText(wmi, TEXT("Status"), name), buffer, length, returned);
  case kDriverVersion: {
    WString version = integrated ? GetAdapterDriverVersion(wmi, name)
                                 : ControllerText(wmi, TEXT("DriverVersion"), name);
    return AnswerWide(version, buffer, length, returned);
  }
  case kDriverDate:
    return AnswerWide(ControllerText(wmi, TEXT("DriverDate"), name), buffer, length, returned);
  case kMemory: return AnswerU32(entry.uDedicatedMemoryMB, buffer, length, returned);
  case kProblemCode: {
    if (length < sizeof(DWORD)) return 0;
    CDeviceInformention devices;
    ULONG code =
        devices.GetDeviceULONGInfoByDesc(name, kDisplayClass, DEVICE_PROPERTY_PROBLEM_CODE);
    return AnswerU32(code, buffer, length, returned);
  }
  default: return 0;
  }
}

struct ChosenAdapters {
  const GPU_INFO_ENTRY *discrete = nullptr;
  const GPU_INFO_ENTRY *integrated = nullptr;
};

// The entries of a list: header, then Count of them.
const GPU_INFO_ENTRY *EntriesOf(const GPU_LIST &list) {
  return reinterpret_cast<const GPU_INFO_ENTRY *>(reinterpret_cast<const BYTE *>(&list) +
                                                  kGpuHeaderBytes);
}

ChosenAdapters ChooseAdapters(const GPU_LIST &list) {
  ChosenAdapters chosen;
  const GPU_INFO_ENTRY *entries = EntriesOf(list);
  for (ULONG i = 0; i < list.Count; ++i) {
    const GPU_INFO_ENTRY &entry = entries[i];
    (entry.uDiscrete ? chosen.discrete : chosen.integrated) = &entry;
  }
  return chosen;
}

INT QueryClass(CWMI &wmi, const GPU_LIST &list, ULONG info_class, PVOID buffer, ULONG length,
               PULONG returned) {
  switch (info_class) {
  case GP_ADAPTER_COUNT: return AnswerU32(list.Count, buffer, length, returned);
  case GP_RESOLUTION: return QueryResolution(buffer, length, returned);
  case GP_SCREEN_WIDTH: return QueryMetric(SM_CXSCREEN, buffer, length, returned);
  case GP_SCREEN_HEIGHT: return QueryMetric(SM_CYSCREEN, buffer, length, returned);
  case GP_REFRESH_RATE:
    return QueryCurrentMode(&DEVMODEW::dmDisplayFrequency, buffer, length, returned);
  case GP_MONITOR_ID: return QueryMonitorId(wmi, buffer, length, returned);
  case GP_COLOR_DEPTH: return QueryCurrentMode(&DEVMODEW::dmBitsPerPel, buffer, length, returned);
  default: break;
  }
  if (info_class < GP_DISCRETE_NAME || info_class > GP_INTEGRATED_PROBLEM_CODE) return 0;
  ChosenAdapters chosen = ChooseAdapters(list);
  bool integrated = info_class >= GP_INTEGRATED_NAME;
  const GPU_INFO_ENTRY *entry = integrated ? chosen.integrated : chosen.discrete;
  if (!entry) return 0;
  ULONG adapter_class =
      integrated ? info_class - (GP_INTEGRATED_NAME - GP_DISCRETE_NAME) : info_class;
  return QueryAdapter(wmi, *entry, adapter_class, integrated, buffer, length, returned);
}

void FillEntry(GPU_INFO_ENTRY &entry, ULONG index, const AdapterRecord &record) {
  entry.Reserved2 = 0;
  entry.uIndex = index;
  entry.uDedicatedMemoryMB = record.memory_mb;
  // A description too long for the field is cut, leaving it terminated.
  size_t units = std::min(record.description.size(), size_t(GP_DESCRIPTION_LENGTH - 1));
  std::memcpy(entry.szDescription, record.description.data(), units * sizeof(WCHAR));
  entry.szDescription[units] = 0;
  entry.bActive = IsAdapterActive(record.description);
  entry.uDiscrete = IsDiscreteAdapter(record.description);
}

} // namespace

HALEXPORT INT GpInit(PVOID *Context) {
  return GuardedExport([&]() -> INT {
    if (!Context) return 0;
    std::vector<AdapterRecord> records = CollectAdapters();
    if (records.empty()) return 1;
    size_t size = kGpuHeaderBytes + sizeof(GPU_INFO_ENTRY) * records.size();
    // The caller gets the list only once it is whole: a failure on the way
    // (an exception out of a WMI lookup) frees it.
    HeapBlock<GPU_LIST> list(static_cast<PGPU_LIST>(std::calloc(1, size)));
    if (!list) return 0;
    list->Size = static_cast<ULONG>(size);
    list->Count = static_cast<ULONG>(records.size());
    auto *entries =
        reinterpret_cast<PGPU_INFO_ENTRY>(reinterpret_cast<BYTE *>(list.get()) + kGpuHeaderBytes);
    for (size_t i = 0; i < records.size(); ++i)
      FillEntry(entries[i], static_cast<ULONG>(i), records[i]);
    *Context = list.release();
    return 1;
  });
}

HALEXPORT INT GpQueryInforamtion(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length,
                                 PULONG Returned) {
  return GuardedExport([&]() -> INT {
    CWMI wmi(kCimv2);
    auto *list = static_cast<const GPU_LIST *>(Context);
    if (!list || !Buffer || !Returned) return 0;
    return QueryClass(wmi, *list, InformationClass, Buffer, Length, Returned);
  });
}
