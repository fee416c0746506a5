// Helpers of the Windows test programs.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace wintest {

// The WMI locator's class and interface, {4590F811-1D3A-11D0-891F-00AA004B2E24}
// and {DC12A687-737F-11CF-884D-00AA004B2E24}.
inline const CLSID kWbemLocator = {
    0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
inline const IID kIWbemLocator = {
    0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// RegGetValueW's flag for the 64-bit view of the registry
// (RRF_SUBKEY_WOW6464KEY), which the mingw-w64 headers of some toolchains
// (zig's) do not name yet.
constexpr DWORD kRegistry64BitView = 0x00010000;

// A registry string of HKEY_LOCAL_MACHINE in the 64-bit view, read into a
// buffer of `units` characters (terminator included); empty when the value
// is missing or does not fit.
inline std::basic_string<WCHAR> RegistryText(const WCHAR *key, const WCHAR *name,
                                             size_t units = 512) {
  std::vector<WCHAR> buffer(units, 0);
  DWORD size = DWORD(units * sizeof(WCHAR));
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ | kRegistry64BitView, nullptr,
                   buffer.data(), &size) != ERROR_SUCCESS)
    return {};
  return buffer.data();
}

// A pointer value that no call of the library may store.
inline PVOID const kUntouched = reinterpret_cast<PVOID>(uintptr_t(0x5A5A5A5A5A5A5A5Aull));
// A length value that no call of the library may store.
constexpr ULONG kUntouchedLength = 0xA5A5A5A5u;

// A caller buffer filled with a pattern and followed by guard bytes: shows
// whether a call wrote into it, and whether it wrote past its length.
class Guarded {
public:
  static constexpr unsigned char kFill = 0xCC;
  static constexpr size_t kGuard = 64;

  explicit Guarded(size_t size) : size_(size), bytes_(size + kGuard, kFill) {}

  unsigned char *data() { return bytes_.data(); }
  ULONG size() const { return ULONG(size_); }

  // Nothing was written, inside or past the buffer.
  bool untouched() const { return untouched_from(0); }
  // Nothing was written past the buffer.
  bool guard_intact() const { return untouched_from(size_); }
  // Bytes written from the start, counted up to the last changed one.
  size_t written() const {
    for (size_t i = bytes_.size(); i > 0; --i)
      if (bytes_[i - 1] != kFill) return i;
    return 0;
  }

private:
  bool untouched_from(size_t from) const {
    for (size_t i = from; i < bytes_.size(); ++i)
      if (bytes_[i] != kFill) return false;
    return true;
  }

  size_t size_;
  std::vector<unsigned char> bytes_;
};

// Reads a value of type T at a byte offset of a block the library handed out.
template <class T> T read_at(const void *block, size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const unsigned char *>(block) + offset, sizeof(T));
  return value;
}

// Wide text in the ANSI code page, as the library's narrow answers give it.
inline std::string Ansi(const std::wstring &text) {
  if (text.empty()) return std::string();
  int n =
      WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

} // namespace wintest

#include <oleauto.h>
#include <wbemidl.h>

#include <optional>

namespace wintest {

// Wine's own WMI, asked directly with a WQL text: every row's value of one
// property, as text (strings as they are, numbers in decimal); a row whose
// value is NULL or cannot be read as text gives nothing.
class WineWmi {
public:
  explicit WineWmi(const wchar_t *ns = L"ROOT\\CIMV2") {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
    IWbemLocator *locator = nullptr;
    if (FAILED(CoCreateInstance(kWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIWbemLocator,
                                reinterpret_cast<void **>(&locator))))
      return;
    BSTR name = SysAllocString(ns);
    if (FAILED(locator->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      &services_)))
      services_ = nullptr;
    SysFreeString(name);
    locator->Release();
  }
  ~WineWmi() {
    if (services_) services_->Release();
  }
  WineWmi(const WineWmi &) = delete;
  WineWmi &operator=(const WineWmi &) = delete;

  bool connected() const { return services_ != nullptr; }

  std::vector<std::optional<std::wstring>> Rows(const std::wstring &query,
                                                const std::wstring &property) {
    std::vector<std::optional<std::wstring>> values;
    if (!services_) return values;
    BSTR language = SysAllocString(L"WQL");
    BSTR text = SysAllocString(query.c_str());
    IEnumWbemClassObject *rows = nullptr;
    HRESULT hr = services_->ExecQuery(
        language, text, WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
    SysFreeString(language);
    SysFreeString(text);
    if (FAILED(hr) || !rows) return values;
    IWbemClassObject *row = nullptr;
    ULONG count = 0;
    while (rows->Next(WBEM_INFINITE, 1, &row, &count) == WBEM_S_NO_ERROR && count == 1) {
      values.push_back(TextOf(row, property));
      row->Release();
    }
    rows->Release();
    return values;
  }

  // The first row's value; empty without one.
  std::wstring First(const std::wstring &query, const std::wstring &property) {
    std::vector<std::optional<std::wstring>> rows = Rows(query, property);
    return rows.empty() || !rows[0] ? std::wstring() : *rows[0];
  }

private:
  static std::optional<std::wstring> TextOf(IWbemClassObject *row, const std::wstring &property) {
    VARIANT value, text;
    VariantInit(&value);
    VariantInit(&text);
    std::optional<std::wstring> result;
    if (row->Get(property.c_str(), 0, &value, nullptr, nullptr) == WBEM_S_NO_ERROR &&
        V_VT(&value) != VT_NULL && SUCCEEDED(VariantChangeType(&text, &value, 0, VT_BSTR)))
      result = std::wstring(V_BSTR(&text), SysStringLen(V_BSTR(&text)));
    VariantClear(&text);
    VariantClear(&value);
    return result;
  }

  IWbemServices *services_ = nullptr;
};

} // namespace wintest
