// Network adapter module: the PCI network adapters of the machine and, for
// one of them, what the device tree and Win32_NetworkAdapter tell of it.
//
// The adapters are the present devices of the network class whose first
// hardware ID begins with "PCI". Device properties come from
// CDeviceInformention; the GUID, MAC address and adapter type come from the
// Win32_NetworkAdapter row whose Description is the adapter's description.
#include <windows.h>

#include <hal/hal_netadapter.h>
#include <hal/wmi.h>
#include <util/deviceinfo.h>
#include <util/stringproc.h>

#include "answers.h"
#include "export_guard.h"
#include "wmi_rows.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

constexpr GUID kNetworkClass = {
    0x4d36e972, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
const WCHAR kBusPrefix[] = TEXT("PCI");

constexpr size_t kAdapterHeaderBytes = offsetof(NETADAPTER_LIST, Entries);
static_assert(kAdapterHeaderBytes == 8 && sizeof(NETADAPTER_INFO_ENTRY) == 524,
              "the adapter list keeps its layout");

// Classes answered from a device property of the adapter.
struct PropertySource {
  ULONG info_class;
  enmDEVICE_PROPERTY property;
};

constexpr PropertySource kPropertySources[] = {
    {NETADAPTER_DESCRIPTION, DEVICE_PROPERTY_DEVICE_DESC},
    {NETADAPTER_MANUFACTURER, DEVICE_PROPERTY_MANUFACTURER},
    {NETADAPTER_DRIVER_VERSION, DEVICE_PROPERTY_DRIVER_VERSION},
    {NETADAPTER_NAME, DEVICE_PROPERTY_NAME},
};

// Classes answered from the adapter's Win32_NetworkAdapter row: the query up
// to the quoted description, and the property read.
struct WmiSource {
  ULONG info_class;
  const WCHAR *query_prefix;
  const WCHAR *property;
};

const WmiSource kWmiSources[] = {
    {NETADAPTER_GUID, TEXT("SELECT GUID FROM Win32_NetworkAdapter WHERE Description='"),
     TEXT("GUID")},
    {NETADAPTER_MAC_ADDRESS,
     TEXT("SELECT MACAddress FROM Win32_NetworkAdapter WHERE MACAddress IS NOT NULL and "
          "Description='"),
     TEXT("MACAddress")},
    {NETADAPTER_ADAPTER_TYPE,
     TEXT("SELECT AdapterType FROM Win32_NetworkAdapter WHERE Description='"), TEXT("AdapterType")},
};

template <typename Source, size_t N>
const Source *FindSource(const Source (&sources)[N], ULONG info_class) {
  for (const Source &source : sources)
    if (source.info_class == info_class) return &source;
  return nullptr;
}

// The first hardware IDs of the present network devices on the PCI bus.
std::vector<WString> AdapterHardwareIds() {
  CDeviceInformention devices;
  std::vector<WString> adapters;
  for (WString &id : devices.GetDeviceHardwareID(kNetworkClass))
    if (id.starts_with(kBusPrefix)) adapters.push_back(std::move(id));
  return adapters;
}

WString AdapterProperty(const WString &hardware_id, enmDEVICE_PROPERTY property) {
  CDeviceInformention devices;
  return devices.GetDeviceStrInfoByHardwareID(hardware_id, kNetworkClass, property);
}

// The WMI value of the adapter; empty when it has no description.
WString AdapterWmiValue(const WString &hardware_id, const WmiSource &source) {
  WString description = AdapterProperty(hardware_id, DEVICE_PROPERTY_DEVICE_DESC);
  if (description.empty()) return WString();
  WString query = source.query_prefix + WqlLiteral(description) + TEXT("'");
  CWMI wmi(kCimv2);
  return wmi.SelectStr(query, source.property);
}

INT QueryProblemCode(const WString &hardware_id, PVOID buffer, ULONG length) {
  if (!buffer || length < sizeof(DWORD)) return 0;
  CDeviceInformention devices;
  DWORD code = devices.GetDeviceULONGInfoByHardwareID(hardware_id, kNetworkClass,
                                                      DEVICE_PROPERTY_PROBLEM_CODE);
  return AnswerNumber(code, buffer, length);
}

INT QueryAdapter(const WString &hardware_id, ULONG info_class, PVOID buffer, ULONG length,
                 PULONG returned) {
  if (info_class == NETADAPTER_PROBLEM_CODE) return QueryProblemCode(hardware_id, buffer, length);
  if (!buffer || !returned) return 0;
  WString value;
  if (const PropertySource *source = FindSource(kPropertySources, info_class))
    value = AdapterProperty(hardware_id, source->property);
  else if (const WmiSource *source = FindSource(kWmiSources, info_class))
    value = AdapterWmiValue(hardware_id, *source);
  else
    return 0; // class 0 and above NETADAPTER_NAME
  return AnswerText(StringProc::WStringToString(value), buffer, length, returned);
}

} // namespace

HALEXPORT INT NetAdapterInit(PVOID *Context) {
  return GuardedExport([&]() -> INT {
    if (!Context) return 0;
    std::vector<WString> adapters = AdapterHardwareIds();
    if (adapters.empty()) return 0;
    size_t size = kAdapterHeaderBytes + sizeof(NETADAPTER_INFO_ENTRY) * adapters.size();
    auto *list = static_cast<PNETADAPTER_LIST>(std::calloc(1, size));
    *Context = list;
    if (!list) return 0;
    list->Size = static_cast<ULONG>(size);
    list->Count = static_cast<ULONG>(adapters.size());
    auto *entries = reinterpret_cast<PNETADAPTER_INFO_ENTRY>(reinterpret_cast<BYTE *>(list) +
                                                             kAdapterHeaderBytes);
    for (size_t i = 0; i < adapters.size(); ++i) {
      NETADAPTER_INFO_ENTRY &entry = entries[i];
      entry.uIndex = static_cast<ULONG>(i);
      size_t units = std::min(adapters[i].size(), size_t(NETADAPTER_HARDWARE_ID_LENGTH - 1));
      std::memcpy(entry.szHardwareID, adapters[i].data(), units * sizeof(WCHAR));
    }
    return 1;
  });
}

HALEXPORT INT NetAdapterQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer,
                                         ULONG Length, PULONG Returned) {
  return GuardedExport([&]() -> INT {
    auto *entry = static_cast<const NETADAPTER_INFO_ENTRY *>(Context);
    if (!entry) return 0;
    WString hardware_id;
    if (!ReadEntryText(entry->szHardwareID, NETADAPTER_HARDWARE_ID_LENGTH, hardware_id) ||
        hardware_id.empty())
      return 0;
    return QueryAdapter(hardware_id, InformationClass, Buffer, Length, Returned);
  });
}
