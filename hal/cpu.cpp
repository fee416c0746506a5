// Processor module: vendor, name, clock speeds, core counts, caches, a
// firmware reading and the processor's vendor class.
//
// The two strings come from the registry first and from Win32_Processor when
// the registry has none; the numbers come from WMI; the firmware reading goes
// through the firmware method channel.
#include <windows.h>

#include <hal/hal_cpu.h>
#include <hal/wmi.h>
#include <util/logtool.h>
#include <util/readreg.h>
#include <util/stringproc.h>

#include "answers.h"
#include "cpu.h"
#include "export_guard.h"
#include "wmi_rows.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <string>

namespace {

using WString = std::basic_string<WCHAR>;

// Written by every detection, read by the reserved classes and the enclave
// bridge. Concurrent detections store the same value: a relaxed atomic, so
// that they may meet without a lock and without a data race.
std::atomic<enmCPU_TYPE> g_processor_vendor{CPU_TYPE_UNKNOWN};

const WCHAR kProcessorKey[] = TEXT("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0");

// A processor string: its registry value and the WMI fallback.
struct StringSource {
  const WCHAR *value_name;
  const WCHAR *query;
  const WCHAR *property;
};

const StringSource kVendorSource = {TEXT("VendorIdentifier"),
                                    TEXT("SELECT Manufacturer FROM Win32_Processor"),
                                    TEXT("Manufacturer")};
const StringSource kNameSource = {TEXT("ProcessorNameString"),
                                  TEXT("SELECT Name FROM Win32_Processor"), TEXT("Name")};

// A number read from WMI.
struct NumberSource {
  ULONG info_class;
  const WCHAR *query;
  const WCHAR *property;
};

const NumberSource kNumberSources[] = {
    {CPU_CURRENT_CLOCK_SPEED, TEXT("SELECT CurrentClockSpeed FROM Win32_Processor"),
     TEXT("CurrentClockSpeed")},
    {CPU_EXT_CLOCK, TEXT("SELECT ExtClock FROM Win32_Processor"), TEXT("ExtClock")},
    {CPU_MAX_CLOCK_SPEED, TEXT("SELECT MaxClockSpeed FROM Win32_Processor"), TEXT("MaxClockSpeed")},
    {CPU_NUMBER_OF_CORES, TEXT("SELECT NumberOfCores FROM Win32_Processor"), TEXT("NumberOfCores")},
    {CPU_NUMBER_OF_LOGICAL_PROCESSORS,
     TEXT("SELECT NumberOfLogicalProcessors FROM Win32_Processor"),
     TEXT("NumberOfLogicalProcessors")},
    {CPU_L1_CACHE_SIZE, TEXT("SELECT InstalledSize FROM Win32_CacheMemory WHERE Level='3'"),
     TEXT("InstalledSize")},
    {CPU_L2_CACHE_SIZE, TEXT("SELECT InstalledSize FROM Win32_CacheMemory WHERE Level='4'"),
     TEXT("InstalledSize")},
    {CPU_L3_CACHE_SIZE, TEXT("SELECT InstalledSize FROM Win32_CacheMemory WHERE Level='5'"),
     TEXT("InstalledSize")},
    {CPU_LOAD_PERCENTAGE, TEXT("SELECT LoadPercentage FROM Win32_Processor"),
     TEXT("LoadPercentage")},
};

// Cache associativity, answered as text.
const NumberSource kAssociativitySources[] = {
    {CPU_L1_CACHE_ASSOCIATIVITY,
     TEXT("SELECT Associativity FROM Win32_CacheMemory WHERE Level='3'"), TEXT("Associativity")},
    {CPU_L2_CACHE_ASSOCIATIVITY,
     TEXT("SELECT Associativity FROM Win32_CacheMemory WHERE Level='4'"), TEXT("Associativity")},
    {CPU_L3_CACHE_ASSOCIATIVITY,
     TEXT("SELECT Associativity FROM Win32_CacheMemory WHERE Level='5'"), TEXT("Associativity")},
};

template <size_t N>
const NumberSource *FindSource(const NumberSource (&sources)[N], ULONG info_class) {
  for (const NumberSource &source : sources) {
    if (source.info_class == info_class) return &source;
  }
  return nullptr;
}

// Win32_CacheMemory.Associativity as text.
const char *AssociativityText(DWORD value) {
  switch (value) {
  case 3: return "Direct Mapped ";
  case 4: return "2-way";
  case 5: return "4-way";
  case 6: return "Fully Associative ";
  case 7: return "8-way";
  case 8: return "16-way";
  default: return "Unknown ";
  }
}

WString ReadProcessorString(const StringSource &source) {
  WString value;
  if (CReadReg::ReadLocalMachineRegRZ(kProcessorKey, source.value_name, value) && !value.empty())
    return value;
  CWMI wmi(kCimv2);
  return wmi.SelectStr(source.query, source.property);
}

// A WMI number; 0 and 0xFFFFFFFF are no answer.
bool ReadWmiNumber(const NumberSource &source, DWORD *value) {
  CWMI wmi(kCimv2);
  DWORD number = wmi.SelectUInt(source.query, source.property);
  if (number == 0 || number == 0xFFFFFFFF) return false;
  *value = number;
  return true;
}

// Letters A to Z become a to z; everything else stays as it is.
WCHAR LowerCase(WCHAR c) {
  if (c > 0x7F) return c;
  return static_cast<WCHAR>(std::tolower(static_cast<int>(c)));
}

enmCPU_TYPE VendorOfName(const WString &lower_name) {
  if (lower_name.starts_with(TEXT("intel"))) return CPU_TYPE_INTEL;
  if (lower_name.starts_with(TEXT("amd"))) return CPU_TYPE_AMD;
  if (lower_name.starts_with(TEXT("snapdragon"))) return CPU_TYPE_SNAPDRAGON;
  return CPU_TYPE_UNKNOWN;
}

// Classes 0 and 1: the text must leave room for a terminator, none is written.
INT QueryString(const StringSource &source, PVOID buffer, ULONG length, PULONG returned) {
  std::string text = StringProc::WStringToString(ReadProcessorString(source));
  size_t count = strnlen(text.c_str(), text.size());
  if (count == 0 || count >= length) return 0;
  std::memcpy(buffer, text.data(), count);
  *returned = static_cast<ULONG>(count);
  return 1;
}

INT QueryNumber(const NumberSource &source, PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(DWORD)) return 0;
  DWORD value = 0;
  if (!ReadWmiNumber(source, &value)) return 0;
  WriteNumber(value, buffer, returned);
  return 1;
}

// Classes 13 to 15: the text may fill the buffer exactly.
INT QueryAssociativity(const NumberSource &source, PVOID buffer, ULONG length, PULONG returned) {
  DWORD value = 0;
  if (!ReadWmiNumber(source, &value)) return 0;
  const char *text = AssociativityText(value);
  size_t count = std::strlen(text);
  if (count > length) return 0;
  std::memcpy(buffer, text, count);
  *returned = static_cast<ULONG>(count);
  return 1;
}

// Class 16: firmware command 0x02 0x02; reply bytes 2 to 5 pass through.
INT QueryCpuReading(PVOID buffer, ULONG length, PULONG returned) {
  CWMI wmi(kWmiRoot);
  if (length < 4) return 0;
  unsigned char input[64] = {0x02, 0x02};
  unsigned char output[260] = {};
  if (!wmi.GetOutPutUIntEx(input, sizeof(input), output, sizeof(output))) return 0;
  if (output[0] != 0) return 0;
  std::memcpy(buffer, output + 2, 4);
  *returned = 4;
  return 1;
}

INT QueryType(PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(DWORD)) return 0;
  WriteNumber(static_cast<DWORD>(GetCPUType()), buffer, returned);
  return 1;
}

// Classes 2 and 4 never answer; on an Intel or AMD processor they clear the
// returned length on the way out.
INT QueryReserved(ULONG info_class, ULONG length, PULONG returned) {
  enmCPU_TYPE vendor = ProcessorVendor();
  bool x86_vendor = vendor == CPU_TYPE_INTEL || vendor == CPU_TYPE_AMD;
  bool room = info_class != 4 || length >= 4;
  if (x86_vendor && returned && room) *returned = 0;
  return 0;
}

// Classes 2 and 4 only ever clear the returned length and may be given none;
// every other class writes it when it answers.
bool WritesReturnedLength(ULONG info_class) { return info_class != 2 && info_class != 4; }

INT QueryClass(ULONG info_class, PVOID buffer, ULONG length, PULONG returned) {
  switch (info_class) {
  case CPU_VENDOR: return QueryString(kVendorSource, buffer, length, returned);
  case CPU_NAME: return QueryString(kNameSource, buffer, length, returned);
  case 2:
  case 4: return QueryReserved(info_class, length, returned);
  case CPU_FIRMWARE_READING: return QueryCpuReading(buffer, length, returned);
  case CPU_TYPE: return QueryType(buffer, length, returned);
  default: break;
  }
  if (const NumberSource *source = FindSource(kNumberSources, info_class))
    return QueryNumber(*source, buffer, length, returned);
  if (const NumberSource *source = FindSource(kAssociativitySources, info_class))
    return QueryAssociativity(*source, buffer, length, returned);
  return 0; // 3, 17 and everything above 19
}

} // namespace

enmCPU_TYPE GetCPUType(void) {
  WString name = ReadProcessorString(kNameSource);
  for (WCHAR &c : name)
    c = LowerCase(c);
  enmCPU_TYPE type = VendorOfName(name);
  g_processor_vendor.store(type, std::memory_order_relaxed);
  LOGTOOL_WSTREAM(debug, "enum enmCPU_TYPE __cdecl GetCPUType(void)", "GetCPUType",
                  TEXT("Type") << static_cast<int>(type) << TEXT(",CpuName=") << name);
  return type;
}

enmCPU_TYPE ProcessorVendor(void) { return g_processor_vendor.load(std::memory_order_relaxed); }

HALEXPORT INT CpuInit(void) {
  return GuardedExport([] {
    GetCPUType();
    return 1;
  });
}

HALEXPORT INT CpuQueryInformation(ULONG InformationClass, PVOID Buffer, ULONG Length,
                                  PULONG Returned) {
  return GuardedExport([&] {
    if (!Buffer) return 0;
    if (!Returned && WritesReturnedLength(InformationClass)) return 0;
    return QueryClass(InformationClass, Buffer, Length, Returned);
  });
}
