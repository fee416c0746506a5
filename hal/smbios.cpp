// Machine information from SMBIOS: at load time the firmware's structure
// table is read once and the identification strings of the BIOS, the system,
// the baseboard and the OEM strings are kept in one process-wide record.
#include "smbios_internal.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <atlbase.h>

#include "export_guard.h"
#include "safearray_access.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace hal_smbios {
namespace {

// GetSystemFirmwareTable, looked up at run time.
using GetSystemFirmwareTableFn = UINT(WINAPI *)(DWORD, DWORD, PVOID, DWORD);

constexpr DWORD kRawSmbiosProvider = 0x52534D42; // 'RSMB'
// RawSMBIOSData: calling-method flag, major and minor version, DMI revision,
// the table's length as a u32, then the table.
constexpr size_t kRawHeaderSize = 8;
// Type, formatted length and handle open every structure.
constexpr BYTE kStructureHeaderSize = 4;
// Buffers the release strings are formatted into.
constexpr size_t kReleaseTextSize = 260;

_MACHINE_INFO *g_machine_info = nullptr;

// ---------------------------------------------------------------------------
// Resource owners for the WMI fallback.

// A BSTR that is freed on scope exit. Unlike CComBSTR it does not throw when
// the allocation fails: this code runs during the library's load, where an
// exception would end the process; a missing string fails the fallback.
class ScopedBstr {
public:
  explicit ScopedBstr(const OLECHAR *text) : bstr_(SysAllocString(text)) {}
  ScopedBstr(const ScopedBstr &) = delete;
  ScopedBstr &operator=(const ScopedBstr &) = delete;
  ~ScopedBstr() { SysFreeString(bstr_); }
  BSTR get() const { return bstr_; }

private:
  BSTR bstr_;
};

// COM on this thread for the fallback's duration, balanced when this
// initialisation is the one that succeeded.
class ScopedComInit {
public:
  ScopedComInit() : result_(CoInitialize(nullptr)) {}
  ScopedComInit(const ScopedComInit &) = delete;
  ScopedComInit &operator=(const ScopedComInit &) = delete;
  ~ScopedComInit() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  // COM is usable: initialised here, or already initialised on this thread
  // for the other apartment model.
  bool usable() const { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }

private:
  HRESULT result_;
};

// ---------------------------------------------------------------------------
// The record.

// Replaces a string field with `text` (ANSI code page) as UTF-16 in a new
// zero-filled block of the size the conversion reports. The field keeps its
// old value (null when never set) if the text cannot be converted or no
// block can be allocated: a field is never set to text it does not hold.
void StoreText(LPWSTR *field, const char *text) {
  int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (units <= 0) return;
  std::unique_ptr<WCHAR[]> block(new (std::nothrow) WCHAR[size_t(units)]());
  if (!block) return;
  if (MultiByteToWideChar(CP_ACP, 0, text, -1, block.get(), units) != units) return;
  delete[] * field;
  *field = block.release();
}

// ---------------------------------------------------------------------------
// One structure of the table. Every read is checked against the structure's
// formatted part or the table's end.

class Structure {
public:
  // `start` has at least two bytes before `table_end`, and the formatted part
  // fits in the table.
  Structure(const BYTE *start, const BYTE *table_end) : start_(start), table_end_(table_end) {}

  BYTE type() const { return start_[0]; }
  BYTE length() const { return start_[1]; }
  // The string set follows the formatted part.
  const BYTE *strings() const { return start_ + length(); }

  // Whether `count` bytes at `offset` lie inside the formatted part.
  bool Has(size_t offset, size_t count = 1) const { return offset + count <= length(); }
  // A byte of the formatted part; a field beyond it reads as 0 (for a
  // string field: no string).
  BYTE Byte(size_t offset) const { return Has(offset) ? start_[offset] : 0; }
  const BYTE *At(size_t offset) const { return start_ + offset; }

  // String `number` (from 1) of the string set in the ANSI code page, or
  // null: number 0, no strings at all, fewer strings than the number, or a
  // string that runs into the end of the table without its NUL.
  const char *String(BYTE number) const {
    if (number == 0) return nullptr;
    const BYTE *p = strings();
    for (BYTE i = 1;; ++i) {
      if (p >= table_end_ || *p == 0) return nullptr; // the set ends here
      const void *nul = std::memchr(p, 0, size_t(table_end_ - p));
      if (!nul) return nullptr;
      if (i == number) return reinterpret_cast<const char *>(p);
      p = static_cast<const BYTE *>(nul) + 1;
    }
  }

  // Stores the string whose number is at `offset`; a missing string stores
  // the empty string.
  void StoreString(LPWSTR *field, size_t offset) const {
    const char *text = String(Byte(offset));
    StoreText(field, text ? text : "");
  }

private:
  const BYTE *start_;
  const BYTE *table_end_;
};

// ---------------------------------------------------------------------------
// Structure handlers.

void FormatRelease(LPWSTR *field, const char *format, BYTE major, BYTE minor) {
  char text[kReleaseTextSize] = {};
  std::snprintf(text, sizeof(text), format, int(major), int(minor));
  StoreText(field, text);
}

// BIOS Information (type 0).
void FillBios(_MACHINE_INFO *info, const Structure &s) {
  s.StoreString(&info->BiosVendor, 0x04);
  s.StoreString(&info->BiosVersion, 0x05);
  s.StoreString(&info->BiosReleaseDate, 0x08);
  if (s.length() < 0x15) return;
  // Each release is formed only from bytes inside the formatted part.
  if (s.Has(0x14, 2)) FormatRelease(&info->BiosRelease, "%d.%02d", s.Byte(0x14), s.Byte(0x15));
  if (s.Has(0x16, 2))
    FormatRelease(&info->EmbeddedControllerRelease, "%d.%d", s.Byte(0x16), s.Byte(0x17));
}

// System Information (type 1).
void FillSystem(_MACHINE_INFO *info, const Structure &s) {
  s.StoreString(&info->SystemManufacturer, 0x04);
  s.StoreString(&info->SystemProductName, 0x05);
  s.StoreString(&info->SystemVersion, 0x06);
  s.StoreString(&info->SystemSerialNumber, 0x07);
  if (s.length() > 8 && s.Has(0x08, sizeof(info->SystemUuid)))
    std::memcpy(info->SystemUuid, s.At(0x08), sizeof(info->SystemUuid));
  if (s.length() >= 0x1A) {
    s.StoreString(&info->SystemSkuNumber, 0x19);
    s.StoreString(&info->SystemFamily, 0x1A);
  }
}

// Baseboard Information (type 2).
void FillBaseboard(_MACHINE_INFO *info, const Structure &s) {
  s.StoreString(&info->BaseboardManufacturer, 0x04);
  s.StoreString(&info->BaseboardProduct, 0x05);
  s.StoreString(&info->BaseboardVersion, 0x06);
  s.StoreString(&info->BaseboardSerialNumber, 0x07);
  s.StoreString(&info->BaseboardAssetTag, 0x08);
  if (s.length() > 8) s.StoreString(&info->BaseboardLocationInChassis, 0x0A);
}

// OEM Strings (type 11): strings 1 to count, if there are at most four.
void FillOemStrings(_MACHINE_INFO *info, const Structure &s) {
  BYTE count = s.Byte(0x04);
  if (count == 0 || count > std::size(info->OemString)) return;
  for (BYTE i = 0; i < count; ++i) {
    const char *text = s.String(BYTE(i + 1));
    StoreText(&info->OemString[i], text ? text : "");
  }
}

struct Handler {
  BYTE type;
  void (*fill)(_MACHINE_INFO *, const Structure &);
};

constexpr Handler kHandlers[] = {
    {0, FillBios},
    {1, FillSystem},
    {2, FillBaseboard},
    {11, FillOemStrings},
};

void Dispatch(_MACHINE_INFO *info, const Structure &s) {
  for (const Handler &h : kHandlers) {
    if (h.type != s.type()) continue;
    h.fill(info, s);
    return;
  }
}

// The byte after the double NUL that ends the string set starting at `p`, or
// null when the table ends first.
const BYTE *SkipStringSet(const BYTE *p, const BYTE *end) {
  for (; end - p >= 2; ++p)
    if (p[0] == 0 && p[1] == 0) return p + 2;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Table sources.

GetSystemFirmwareTableFn FindGetSystemFirmwareTable() {
  HMODULE kernel32 = GetModuleHandleW(TEXT("kernel32"));
  if (!kernel32) return nullptr;
  FARPROC proc = GetProcAddress(kernel32, "GetSystemFirmwareTable");
  return reinterpret_cast<GetSystemFirmwareTableFn>(reinterpret_cast<void (*)(void)>(proc));
}

// The table through GetSystemFirmwareTable. A size below the header, or a
// second call that does not fill exactly the size the first reported, leaves
// the record as it is.
void ParseFirmwareTable(_MACHINE_INFO *info, GetSystemFirmwareTableFn getTable) {
  UINT size = getTable(kRawSmbiosProvider, 0, nullptr, 0);
  if (size < kRawHeaderSize) return;
  std::unique_ptr<BYTE[]> raw(new (std::nothrow) BYTE[size]());
  if (!raw) return;
  if (getTable(kRawSmbiosProvider, 0, raw.get(), size) != size) return;

  info->SmbiosMajorVersion = raw[1];
  info->SmbiosMinorVersion = raw[2];
  info->DmiRevision = raw[3];
  DWORD length = DWORD(raw[4]) | DWORD(raw[5]) << 8 | DWORD(raw[6]) << 16 | DWORD(raw[7]) << 24;
  // The walk covers the bytes the buffer holds, whatever the header claims.
  size_t available = size - kRawHeaderSize;
  WalkSmbiosTable(info, raw.get() + kRawHeaderSize, std::min<size_t>(length, available));
}

// Replaces `table` with the instance's SMBiosData bytes; false when the
// property is missing or not a one-dimensional byte array.
bool ReadSmbiosData(IWbemClassObject *object, std::vector<BYTE> &table) {
  ATL::CComVariant value;
  if (FAILED(object->Get(TEXT("SMBiosData"), 0, &value, nullptr, nullptr))) return false;
  if (V_VT(&value) != (VT_ARRAY | VT_UI1) || !V_ARRAY(&value)) return false;
  SAFEARRAY *array = V_ARRAY(&value);
  if (SafeArrayGetDim(array) != 1) return false;
  LONG lower = 0;
  LONG upper = 0;
  if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
    return false;
  size_t count = upper >= lower ? size_t(int64_t(upper) - int64_t(lower) + 1) : 0;
  if (count == 0) {
    table.clear();
    return true;
  }
  SafeArrayAccess access(array);
  if (!access.locked() || !access.data()) return false;
  table.assign(access.data(), access.data() + count);
  return true;
}

} // namespace

// ---------------------------------------------------------------------------

_MACHINE_INFO *CreateMachineInfo() { return new (std::nothrow) _MACHINE_INFO(); }

void FreeMachineInfo(_MACHINE_INFO *info) {
  if (!info) return;
  for (auto field : kStringFields)
    delete[](info->*field);
  for (LPWSTR text : info->OemString)
    delete[] text;
  delete info;
}

void WalkSmbiosTable(_MACHINE_INFO *info, const BYTE *table, size_t length) {
  if (!info || !table) return;
  const BYTE *end = table + length;
  const BYTE *p = table;
  // A structure starts before the table's last byte: its type and length
  // can be read.
  while (end - p >= 2) {
    BYTE formatted = p[1];
    // A formatted part shorter than the header, or one that would extend
    // past the table, ends the walk.
    if (formatted < kStructureHeaderSize || formatted > end - p) return;
    Dispatch(info, Structure(p, end));
    p = SkipStringSet(p + formatted, end);
    if (!p) return;
  }
}

bool ReadSmbiosViaWmi(std::vector<BYTE> &table) {
  ScopedComInit com;
  if (!com.usable()) return false;
  HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // Security set before (by the host or an earlier call) is security set.
  if (FAILED(hr) && hr != RPC_E_TOO_LATE) return false;

  ATL::CComPtr<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void **>(&locator))))
    return false;
  ScopedBstr ns(OLESTR("ROOT\\WMI"));
  if (!ns.get()) return false;
  ATL::CComPtr<IWbemServices> services;
  if (FAILED(locator->ConnectServer(ns.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                    &services)))
    return false;
  if (FAILED(CoSetProxyBlanket(services, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                               RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                               EOAC_NONE)))
    return false;

  ScopedBstr className(OLESTR("MSSMBios_RawSMBiosTables"));
  if (!className.get()) return false;
  ATL::CComPtr<IEnumWbemClassObject> instances;
  if (FAILED(services->CreateInstanceEnum(className.get(), 0, nullptr, &instances))) return false;

  bool found = false;
  HRESULT next = S_OK;
  for (;;) {
    ATL::CComPtr<IWbemClassObject> object;
    ULONG returned = 0;
    next = instances->Next(LONG(WBEM_INFINITE), 1, &object, &returned);
    if (FAILED(next) || returned == 0 || !object) break;
    std::vector<BYTE> data;
    if (!ReadSmbiosData(object, data)) continue;
    table = std::move(data);
    found = true;
  }
  return found && SUCCEEDED(next);
}

void ParseSmbiosTable(_MACHINE_INFO *info) {
  if (!info) return;
  if (GetSystemFirmwareTableFn getTable = FindGetSystemFirmwareTable()) {
    ParseFirmwareTable(info, getTable);
    return;
  }
  std::vector<BYTE> table;
  if (!ReadSmbiosViaWmi(table)) return;
  WalkSmbiosTable(info, table.data(), table.size());
}

const _MACHINE_INFO *MachineInfo() { return g_machine_info; }

void LoadMachineInfo() {
  UnloadMachineInfo();
  _MACHINE_INFO *info = CreateMachineInfo();
  ParseSmbiosTable(info);
  g_machine_info = info;
}

void UnloadMachineInfo() {
  FreeMachineInfo(g_machine_info);
  g_machine_info = nullptr;
}

namespace {

// The record lives from the library's static initialisation to its
// clean-up at unload.
struct MachineInfoLifetime {
  MachineInfoLifetime() { LoadMachineInfo(); }
  ~MachineInfoLifetime() { UnloadMachineInfo(); }
  MachineInfoLifetime(const MachineInfoLifetime &) = delete;
  MachineInfoLifetime &operator=(const MachineInfoLifetime &) = delete;
};

MachineInfoLifetime g_lifetime;

} // namespace
} // namespace hal_smbios

HALEXPORT INT Get_MachineInfo(LPSTR ProductName) {
  return GuardedExport([&] {
    const _MACHINE_INFO *info = hal_smbios::MachineInfo();
    if (!info || !info->BaseboardProduct || !info->SystemProductName) return 0;
    // The baseboard product is only tested; the system product name is given.
    if (info->BaseboardProduct[0] == 0) return 0;
    if (!ProductName) return 0;

    int size =
        WideCharToMultiByte(CP_ACP, 0, info->SystemProductName, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return 0;
    std::unique_ptr<char[]> text(new (std::nothrow) char[size_t(size) + 1]());
    if (!text) return 0;
    if (WideCharToMultiByte(CP_ACP, 0, info->SystemProductName, -1, text.get(), size, nullptr,
                            nullptr) == 0)
      return 0;
    std::memcpy(ProductName, text.get(), std::strlen(text.get()) + 1);
    return 1;
  });
}
