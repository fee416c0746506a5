// Memory module: the installed memory modules and, for one of them, its slot
// name, manufacturer, serial and part numbers, capacity and speed, all from
// Win32_PhysicalMemory. A module is found by its DeviceLocator; every query
// enumerates the modules afresh and resolves the entry's index against them.
#include <windows.h>

#include <hal/hal_memory.h>
#include <hal/wmi.h>
#include <util/stringproc.h>

#include "answers.h"
#include "export_guard.h"
#include "wmi_rows.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

const WCHAR kLocatorQuery[] = TEXT("SELECT DeviceLocator FROM Win32_PhysicalMemory");
const WCHAR kLocator[] = TEXT("DeviceLocator");

// A value of one module, read with a query that ends in its locator.
struct ModuleProperty {
  ULONG info_class;
  const WCHAR *query; // followed by the quoted locator
  const WCHAR *property;
};

const ModuleProperty kTextProperties[] = {
    {MM_MANUFACTURER, TEXT("SELECT Manufacturer FROM Win32_PhysicalMemory WHERE DeviceLocator='"),
     TEXT("Manufacturer")},
    {MM_SERIAL_NUMBER, TEXT("SELECT SerialNumber FROM Win32_PhysicalMemory WHERE DeviceLocator='"),
     TEXT("SerialNumber")},
    {MM_PART_NUMBER, TEXT("SELECT PartNumber FROM Win32_PhysicalMemory WHERE DeviceLocator='"),
     TEXT("PartNumber")},
};
const ModuleProperty kCapacity = {
    MM_CAPACITY, TEXT("SELECT Capacity FROM Win32_PhysicalMemory WHERE DeviceLocator='"),
    TEXT("Capacity")};
const ModuleProperty kSpeed = {
    MM_SPEED, TEXT("SELECT Speed FROM Win32_PhysicalMemory WHERE DeviceLocator='"), TEXT("Speed")};

const ModuleProperty *FindTextProperty(ULONG info_class) {
  for (const ModuleProperty &p : kTextProperties)
    if (p.info_class == info_class) return &p;
  return nullptr;
}

// "a;b" gives two parts, "a;;b" three, "a;" one, ";a" two, ";" one empty.
std::vector<WString> SplitBySemicolon(const WString &text) {
  std::vector<WString> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    size_t semicolon = text.find(TEXT(';'), start);
    if (semicolon == WString::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, semicolon - start));
    if (semicolon + 1 == text.size()) return parts;
    start = semicolon + 1;
  }
}

std::vector<WString> GetDeviceLocators() {
  CWMI wmi(kCimv2);
  return SplitBySemicolon(wmi.SelectStrA(TEXT("Win32_PhysicalMemory"), kLocator));
}

// The locator as a WQL string literal's contents: backslash and quote
// escaped, so that a locator can only ever match itself.
WString EscapeWql(const WString &text) {
  WString out;
  for (WCHAR c : text) {
    if (c == TEXT('\\') || c == TEXT('\'')) out.push_back(TEXT('\\'));
    out.push_back(c);
  }
  return out;
}

WString QueryFor(const ModuleProperty &p, const WString &locator) {
  return p.query + EscapeWql(locator) + TEXT("'");
}

// The locator of the module that the entry names, read at its own place in
// Win32_PhysicalMemory's order; false without an entry, for an index past
// the modules present now, and for a module whose locator cannot be read or
// is empty: its entry answers nothing rather than another module's values.
bool LocatorOf(PVOID context, WString &locator) {
  if (!context) return false;
  ULONG index = 0;
  std::memcpy(&index, static_cast<const BYTE *>(context) + offsetof(MM_DEVICE_ENTRY, Index),
              sizeof(index));
  CWMI wmi(kCimv2);
  std::vector<std::optional<WString>> rows = CWMIRows::SelectStrRows(wmi, kLocatorQuery, kLocator);
  if (index >= rows.size() || !rows[index] || rows[index]->empty()) return false;
  locator = *rows[index];
  return true;
}

// Text classes: strictly shorter than the buffer, no terminator.
INT AnswerWideText(const WString &value, PVOID buffer, ULONG length, PULONG returned) {
  return AnswerText(StringProc::WStringToString(value), buffer, length, returned);
}

template <typename T> INT AnswerModuleNumber(T value, PVOID buffer, ULONG length) {
  if (length < sizeof(T)) return 0;
  std::memcpy(buffer, &value, sizeof(T));
  return 1;
}

INT QueryCount(PVOID buffer, ULONG length) {
  size_t count = GetDeviceLocators().size();
  if (count == 0) return 0;
  return AnswerModuleNumber(static_cast<ULONG>(count), buffer, length);
}

// The capacity text in bytes, read as atoll reads it, in MiB. A text that
// reads as 0 or less is no capacity.
INT QueryCapacity(const WString &locator, PVOID buffer, ULONG length) {
  if (length < sizeof(ULONGLONG)) return 0;
  CWMI wmi(kCimv2);
  std::string text =
      StringProc::WStringToString(wmi.SelectStr(QueryFor(kCapacity, locator), kCapacity.property));
  long long bytes = std::strtoll(text.c_str(), nullptr, 10);
  if (bytes <= 0) return 0;
  ULONGLONG mib = static_cast<ULONGLONG>(bytes) >> 20;
  if (mib == 0) return 0;
  return AnswerModuleNumber(mib, buffer, length);
}

INT QuerySpeed(const WString &locator, PVOID buffer, ULONG length) {
  if (length < sizeof(ULONG)) return 0;
  CWMI wmi(kCimv2);
  UINT speed = wmi.SelectUInt(QueryFor(kSpeed, locator), kSpeed.property);
  if (speed == 0 || speed == 0xFFFFFFFF) return 0;
  return AnswerModuleNumber(static_cast<ULONG>(speed), buffer, length);
}

INT QueryModule(PVOID context, ULONG info_class, PVOID buffer, ULONG length, PULONG returned) {
  bool text_class = info_class >= MM_DEVICE_LOCATOR && info_class <= MM_PART_NUMBER;
  if (text_class && !returned) return 0;
  WString locator;
  if (!LocatorOf(context, locator)) return 0;
  if (info_class == MM_DEVICE_LOCATOR) return AnswerWideText(locator, buffer, length, returned);
  if (const ModuleProperty *p = FindTextProperty(info_class)) {
    CWMI wmi(kCimv2);
    return AnswerWideText(wmi.SelectStr(QueryFor(*p, locator), p->property), buffer, length,
                          returned);
  }
  if (info_class == MM_CAPACITY) return QueryCapacity(locator, buffer, length);
  return QuerySpeed(locator, buffer, length);
}

INT InitList(PVOID *context) {
  std::vector<WString> locators = GetDeviceLocators();
  if (!context || locators.empty()) return 0;
  size_t count = locators.size();
  size_t size = sizeof(HAL_DEVICE_LIST) + count * sizeof(MM_DEVICE_ENTRY);
  auto *list = static_cast<HAL_DEVICE_LIST *>(std::calloc(1, size));
  *context = list;
  if (!list) return 0;
  list->Size = static_cast<ULONG>(size);
  list->Count = static_cast<ULONG>(count);
  auto *entries = reinterpret_cast<MM_DEVICE_ENTRY *>(list + 1);
  for (size_t i = 0; i < count; ++i)
    entries[i].Index = static_cast<ULONG>(i);
  return 1;
}

INT Query(PVOID context, ULONG info_class, PVOID buffer, ULONG length, PULONG returned) {
  if (!buffer || info_class > MM_INFORMATION_CLASS_MAX) return 0;
  if (info_class == MM_MODULE_COUNT) return QueryCount(buffer, length);
  return QueryModule(context, info_class, buffer, length, returned);
}

} // namespace

HALEXPORT INT MmInit(PVOID *Context) {
  return GuardedExport([&] { return InitList(Context); });
}

HALEXPORT INT MmQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length,
                                 PULONG Returned) {
  return GuardedExport([&] { return Query(Context, InformationClass, Buffer, Length, Returned); });
}
