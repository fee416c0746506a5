// Mainboard and BIOS module: the baseboard's product, maker, version and
// serial number and the BIOS version, vendor and release date.
//
// Windows records the firmware's SMBIOS strings under the BIOS key at start-up;
// each value is read there first and asked of WMI only when the registry has
// none (the serial number is WMI's alone). Nothing is kept between queries.
#include <windows.h>

#include <hal/hal_mainboard.h>
#include <hal/wmi.h>
#include <util/readreg.h>
#include <util/stringproc.h>

#include "export_guard.h"
#include "wmi_rows.h"

#include <cstring>
#include <string>

namespace {

using WString = std::basic_string<WCHAR>;

const WCHAR kBiosKey[] = TEXT("HARDWARE\\DESCRIPTION\\System\\BIOS");

// One class: its registry value (null: WMI only) and the WMI fallback.
struct BoardSource {
  const WCHAR *value_name;
  const WCHAR *query;
  const WCHAR *property;
};

const BoardSource kSources[] = {
    {TEXT("BaseBoardProduct"), TEXT("SELECT Product FROM Win32_BaseBoard"), TEXT("Product")},
    {TEXT("BaseBoardManufacturer"), TEXT("SELECT Manufacturer FROM Win32_BaseBoard"),
     TEXT("Manufacturer")},
    {TEXT("BaseBoardVersion"), TEXT("SELECT Version FROM Win32_BaseBoard"), TEXT("Version")},
    {nullptr, TEXT("SELECT SerialNumber FROM Win32_BaseBoard"), TEXT("SerialNumber")},
    {TEXT("BIOSVersion"), TEXT("SELECT SMBIOSBIOSVersion FROM Win32_BIOS"),
     TEXT("SMBIOSBIOSVersion")},
    {TEXT("BIOSVendor"), TEXT("SELECT Manufacturer FROM Win32_BIOS"), TEXT("Manufacturer")},
    {TEXT("BIOSReleaseDate"), TEXT("SELECT ReleaseDate FROM Win32_BIOS"), TEXT("ReleaseDate")},
};
static_assert(sizeof(kSources) / sizeof(kSources[0]) == MB_INFORMATION_CLASS_MAX + 1);

// The registry value, empty when it is missing or unreadable.
WString ReadRegistry(const BoardSource &source) {
  WString value;
  if (!source.value_name) return value;
  if (!CReadReg::ReadLocalMachineRegRZ(kBiosKey, source.value_name, value)) value.clear();
  return value;
}

WString ReadWmi(const BoardSource &source) {
  CWMI wmi(kCimv2);
  return wmi.SelectStr(source.query, source.property);
}

std::string ReadValue(const BoardSource &source) {
  WString value = ReadRegistry(source);
  if (value.empty()) value = ReadWmi(source);
  return StringProc::WStringToString(value);
}

// The registry keeps the date as mm/dd/yyyy; rearranged by position, the
// separators unchecked.
std::string RegistryDate(const WString &date) {
  const WString ordered = date.substr(6, 4) + date.substr(0, 2) + date.substr(3, 2);
  return StringProc::WStringToString(ordered);
}

// WMI's form is a date-time, yyyymmddHHMMSS.mmmmmmsUUU: the date is its first
// eight characters after any leading blanks, given that more follows.
std::string WmiDate(const std::string &datetime) {
  size_t start = datetime.find_first_not_of(' ');
  if (start == std::string::npos || datetime.size() - start < 9) return std::string();
  return datetime.substr(start, 8);
}

std::string ReadReleaseDate(const BoardSource &source) {
  WString date = ReadRegistry(source);
  if (date.size() == 10) return RegistryDate(date);
  return WmiDate(StringProc::WStringToString(ReadWmi(source)));
}

// The text without a terminator; the buffer must still have room for one.
INT CopyText(const std::string &text, PVOID buffer, ULONG length, PULONG returned) {
  size_t count = strnlen(text.c_str(), text.size());
  if (count == 0 || count >= length) return 0;
  std::memcpy(buffer, text.data(), count);
  *returned = static_cast<ULONG>(count);
  return 1;
}

} // namespace

HALEXPORT INT MbQueryInformation(ULONG InformationClass, PVOID Buffer, ULONG Length,
                                 PULONG Returned) {
  return GuardedExport([&] {
    // Every class writes the returned length when it answers.
    if (!Buffer || !Returned) return 0;
    if (InformationClass > MB_INFORMATION_CLASS_MAX) return 0;
    const BoardSource &source = kSources[InformationClass];
    std::string text =
        InformationClass == MB_BIOS_RELEASE_DATE ? ReadReleaseDate(source) : ReadValue(source);
    return CopyText(text, Buffer, Length, Returned);
  });
}
