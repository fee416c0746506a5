// Device-driver module: the Plug and Play devices that Windows reports with
// a configuration-manager error, and for one of them, found by its caption,
// the Win32_PnPEntity values that tell what is wrong.
#include <windows.h>

#include <hal/hal_devicedriver.h>
#include <hal/wmi.h>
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

const WCHAR kListQuery[] =
    TEXT("SELECT Caption FROM Win32_PnPEntity WHERE ConfigManagerErrorCode !=0");
const WCHAR kCaption[] = TEXT("Caption");
constexpr DWORD kNoValue = 0xFFFFFFFF;

constexpr size_t kDriverHeaderBytes = offsetof(DEVICE_DRIVER_LIST, Entries);
static_assert(kDriverHeaderBytes == 8 && sizeof(DEVICE_DRIVER_INFO_ENTRY) == 520,
              "the device list keeps its layout");

// A per-device query: its text up to the quoted caption, and the property.
struct DeviceSource {
  ULONG info_class;
  const WCHAR *query_prefix;
  const WCHAR *property;
};

const DeviceSource kDeviceSources[] = {
    {DEVICEDRIVER_DEVICE_ID, TEXT("SELECT DeviceID FROM Win32_PnPEntity WHERE Caption='"),
     TEXT("DeviceID")},
    {DEVICEDRIVER_CLASS_GUID, TEXT("SELECT ClassGuid FROM Win32_PnPEntity WHERE Caption='"),
     TEXT("ClassGuid")},
    {DEVICEDRIVER_ERROR_CODE,
     TEXT("SELECT ConfigManagerErrorCode FROM Win32_PnPEntity WHERE Caption='"),
     TEXT("ConfigManagerErrorCode")},
    {DEVICEDRIVER_MANUFACTURER, TEXT("SELECT Manufacturer FROM Win32_PnPEntity WHERE Caption='"),
     TEXT("Manufacturer")},
    {DEVICEDRIVER_SERVICE, TEXT("SELECT Service FROM Win32_PnPEntity WHERE Caption='"),
     TEXT("Service")},
    {DEVICEDRIVER_STATUS, TEXT("SELECT Status FROM Win32_PnPEntity WHERE Caption='"),
     TEXT("Status")},
};

const DeviceSource *FindSource(ULONG info_class) {
  for (const DeviceSource &source : kDeviceSources)
    if (source.info_class == info_class) return &source;
  return nullptr;
}

WString DeviceQuery(const DeviceSource &source, const WString &caption) {
  return source.query_prefix + WqlLiteral(caption) + TEXT("'");
}

// The captions joined with ';' split again: the text before each ';' is one
// caption (two adjacent ';' give an empty one), the rest after the last ';'
// is the final one unless it is empty.
std::vector<WString> SplitCaptions(const WString &joined) {
  std::vector<WString> captions;
  size_t start = 0;
  for (size_t end; (end = joined.find(';', start)) != WString::npos; start = end + 1)
    captions.push_back(joined.substr(start, end - start));
  if (start < joined.size()) captions.push_back(joined.substr(start));
  return captions;
}

std::vector<WString> ProblemDeviceCaptions() {
  CWMI wmi(kCimv2);
  return SplitCaptions(wmi.SelectStrB(kListQuery, kCaption));
}

INT QueryErrorCode(const DeviceSource &source, const WString &caption, PVOID buffer, ULONG length) {
  if (!buffer || length < sizeof(DWORD)) return 0;
  CWMI wmi(kCimv2);
  DWORD code = wmi.SelectUInt(DeviceQuery(source, caption), source.property);
  if (code == kNoValue) return 0;
  return AnswerNumber(code, buffer, length);
}

INT QueryDevice(const WString &caption, ULONG info_class, PVOID buffer, ULONG length,
                PULONG returned) {
  if (info_class == DEVICEDRIVER_CAPTION)
    return AnswerText(StringProc::WStringToString(caption), buffer, length, returned);
  const DeviceSource *source = FindSource(info_class);
  if (!source) return 0; // classes above DEVICEDRIVER_STATUS
  if (info_class == DEVICEDRIVER_ERROR_CODE)
    return QueryErrorCode(*source, caption, buffer, length);
  if (!buffer || !returned) return 0;
  CWMI wmi(kCimv2);
  WString value = wmi.SelectStr(DeviceQuery(*source, caption), source->property);
  return AnswerText(StringProc::WStringToString(value), buffer, length, returned);
}

} // namespace

HALEXPORT INT DeviceDriverInit(PVOID *Context) {
  return GuardedExport([&]() -> INT {
    if (!Context) return 0;
    std::vector<WString> captions = ProblemDeviceCaptions();
    if (captions.empty()) return 0;
    size_t size = kDriverHeaderBytes + sizeof(DEVICE_DRIVER_INFO_ENTRY) * captions.size();
    auto *list = static_cast<PDEVICE_DRIVER_LIST>(std::calloc(1, size));
    *Context = list;
    if (!list) return 0;
    list->Size = static_cast<ULONG>(size);
    list->Count = static_cast<ULONG>(captions.size());
    auto *entries = reinterpret_cast<PDEVICE_DRIVER_INFO_ENTRY>(reinterpret_cast<BYTE *>(list) +
                                                                kDriverHeaderBytes);
    for (size_t i = 0; i < captions.size(); ++i) {
      size_t units = std::min(captions[i].size(), size_t(DEVICEDRIVER_CAPTION_LENGTH - 1));
      std::memcpy(entries[i].szCaption, captions[i].data(), units * sizeof(WCHAR));
    }
    return 1;
  });
}

HALEXPORT INT DeviceDriverQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer,
                                           ULONG Length, PULONG Returned) {
  return GuardedExport([&]() -> INT {
    auto *entry = static_cast<const DEVICE_DRIVER_INFO_ENTRY *>(Context);
    if (!entry) return 0;
    WString caption;
    if (!ReadEntryText(entry->szCaption, DEVICEDRIVER_CAPTION_LENGTH, caption) || caption.empty())
      return 0;
    return QueryDevice(caption, InformationClass, Buffer, Length, Returned);
  });
}
