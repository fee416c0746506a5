// CWMI: WMI connection and queries, the firmware method channel and the power
// and brightness operations built on it.
#include <hal/wmi.h>
#include "wmi_rows.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <atlbase.h>
#include <comdef.h>
#include "safearray_access.h"

#include <util/logtool.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

using ATL::CComBSTR;
using ATL::CComPtr;
using ATL::CComVariant;

namespace {

constexpr long kQueryFlags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY;
constexpr UINT kFailedUInt = 0xFFFFFFFF;

constexpr HRESULT kChangedMode = RPC_E_CHANGED_MODE; // another apartment model
constexpr HRESULT kTooLate = RPC_E_TOO_LATE;         // security already set

// Firmware method channel.
constexpr UINT kCommandLength = 64;
constexpr UINT kReplyLength = 256;
constexpr const WCHAR *kFirmwareInstance = TEXT("ACPI\\PNP0C14\\KWMI_0");
constexpr size_t kMaxCommandDigits = 2 * kCommandLength;

// Brightness method of the monitor classes.
constexpr const WCHAR *kBrightnessClass = TEXT("WmiMonitorBrightnessMethods");
constexpr const WCHAR *kBrightnessMethod = TEXT("WmiSetBrightness");
constexpr const WCHAR *kBrightnessQuery = TEXT("SELECT * FROM WmiMonitorBrightnessMethods");
constexpr UINT kMaxBrightness = 100;

// Battery saver in SYSTEM_POWER_STATUS.SystemStatusFlag.
constexpr BYTE kBatterySaverOn = 1;

// The battery-saver byte of SYSTEM_POWER_STATUS; SDKs before Windows 10 name
// it Reserved1.
template <typename Status> BYTE SystemStatusFlag(const Status &status) {
  if constexpr (requires { status.SystemStatusFlag; })
    return status.SystemStatusFlag;
  else
    return status.Reserved1;
}

// Decimal text without leading zeros, with a "-" for negative numbers.
WString UnsignedDecimal(UINT64 value, bool negative = false) {
  WCHAR digits[24];
  WCHAR *p = digits + std::size(digits);
  do {
    *--p = WCHAR(TEXT('0') + value % 10);
    value /= 10;
  } while (value);
  if (negative) *--p = TEXT('-');
  return WString(p, digits + std::size(digits));
}

WString SignedDecimal(LONGLONG value) {
  return value < 0 ? UnsignedDecimal(0 - ULONGLONG(value), true)
                   : UnsignedDecimal(ULONGLONG(value));
}

// A decimal integer (WMI's text form of 64-bit integers): an optional "-",
// then digits only.
bool ParseInteger(const WCHAR *text, LONGLONG &value) {
  if (!text) return false;
  bool negative = *text == TEXT('-');
  if (negative) ++text;
  if (!*text) return false;
  ULONGLONG magnitude = 0;
  for (; *text; ++text) {
    if (*text < TEXT('0') || *text > TEXT('9')) return false;
    magnitude = magnitude * 10 + ULONGLONG(*text - TEXT('0'));
  }
  value = negative ? LONGLONG(0 - magnitude) : LONGLONG(magnitude);
  return true;
}

// The integer a value holds. WMI delivers integers of up to 32 bits in
// VT_UI1, VT_I2 and VT_I4 (uint32 too), zero-extended here as the 64-bit
// value field of a cleared variant reads, and 64-bit integers as decimal
// text, which is parsed. Other types give their 64-bit value field.
bool IntegerOf(const VARIANT &value, LONGLONG &number) {
  switch (V_VT(&value)) {
  case VT_UI1: number = V_UI1(&value); return true;
  case VT_I2: number = USHORT(V_I2(&value)); return true;
  case VT_I4: number = ULONG(V_I4(&value)); return true;
  case VT_UI4: number = V_UI4(&value); return true;
  case VT_BSTR: return ParseInteger(V_BSTR(&value), number);
  default: number = V_I8(&value); return true;
  }
}

// A copy of a BSTR that may be null; null also when it cannot be allocated.
BSTR CopyBstr(BSTR source) {
  return source ? SysAllocStringLen(source, SysStringLen(source)) : nullptr;
}

// Stores a copy of `text` in an empty variant as VT_BSTR.
void SetText(CComVariant &value, const WCHAR *text) {
  BSTR copy = CComBSTR(text).Detach();
  V_VT(&value) = VT_BSTR;
  V_BSTR(&value) = copy;
}

// Bytes held by an array's data block.
size_t ArrayBytes(const SAFEARRAY *array) {
  if (array->cDims == 0) return 0;
  const SAFEARRAYBOUND *bounds = array->rgsabound;
  size_t elements = 1;
  for (USHORT d = 0; d < array->cDims; ++d)
    elements *= bounds[d].cElements;
  return elements * array->cbElements;
}

// Copies a variant's array into `out`: what the array holds, up to `length`
// bytes, with the rest of `length` zero-filled. False when the variant holds
// no array or the array cannot be locked.
bool CopyArray(const VARIANT &value, BYTE *out, size_t length) {
  if (!(V_VT(&value) & VT_ARRAY) || !V_ARRAY(&value)) return false;
  SAFEARRAY *array = V_ARRAY(&value);
  SafeArrayAccess access(array);
  if (!access.locked()) return false;
  size_t copied = access.data() ? std::min(ArrayBytes(array), length) : 0;
  if (copied) memcpy(out, access.data(), copied);
  if (length > copied) memset(out + copied, 0, length - copied);
  return true;
}

// Appends `value` to a ";"-separated list.
void Join(WString &list, const WString &value) {
  if (list.empty()) {
    list = value;
    return;
  }
  list.push_back(TEXT(';'));
  list.append(value);
}

// The query skeleton shared by every query function: opens a connection with
// `connect`, runs the WQL query and hands the property's value of each row to
// `on_row`: the value when it was read and is not NULL, else null, so that
// every row keeps its place. Only the first row unless `all_rows`. Releases
// everything before it returns.
template <typename Connect, typename OnRow>
void ForEachRow(Connect &&connect, const WString &query, const WString &property, bool all_rows,
                OnRow &&on_row) {
  CComPtr<IWbemServices> services;
  CComPtr<IWbemLocator> locator;
  CComPtr<IWbemClassObject> row;
  CComPtr<IEnumWbemClassObject> rows;
  if (!connect(locator.p, services.p)) return;

  CComBSTR bstr_query(query.c_str());
  CComBSTR bstr_property(property.c_str());
  HRESULT hr = services->ExecQuery(_bstr_t(TEXT("WQL")), bstr_query, kQueryFlags, nullptr, &rows);
  if (hr != WBEM_S_NO_ERROR || !rows) return;

  do {
    row.Release();
    ULONG returned = 0;
    hr = rows->Next(WBEM_INFINITE, 1, &row, &returned);
    if (hr != WBEM_S_NO_ERROR || returned == 0 || !row) return;
    CComVariant value;
    hr = row->Get(bstr_property, 0, &value, nullptr, nullptr);
    bool read = hr == WBEM_S_NO_ERROR && V_VT(&value) != VT_NULL;
    on_row(read ? static_cast<const VARIANT *>(&value) : nullptr);
  } while (all_rows);
}

// ForEachRow for the values that were read only.
template <typename Connect, typename OnValue>
void ForEachValue(Connect &&connect, const WString &query, const WString &property, bool all_rows,
                  OnValue &&on_value) {
  ForEachRow(connect, query, property, all_rows, [&](const VARIANT *value) {
    if (value) on_value(*value);
  });
}

// The string of a value, up to its first NUL; false when it holds none.
bool StringOf(const VARIANT &value, WString &text) {
  if (V_VT(&value) != VT_BSTR || !V_BSTR(&value)) return false;
  text = V_BSTR(&value);
  return true;
}

// Parses the hexadecimal command text into the 64-byte input: the text is a
// number whose little-endian bytes make up the input.
bool ParseCommand(std::string_view text, BYTE (&input)[kCommandLength]) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  if (text.size() > kMaxCommandDigits) return false;
  size_t count = text.size();
  for (size_t i = 0; i < count; ++i) {
    char c = text[count - 1 - i];
    BYTE digit;
    if (c >= '0' && c <= '9')
      digit = BYTE(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = BYTE(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = BYTE(c - 'A' + 10);
    else
      return false;
    input[i / 2] |= BYTE(i % 2 ? digit << 4 : digit);
  }
  return true;
}

// One firmware exchange of a power operation: the command word in input
// bytes 0 to 7, the rest 0, and a 256-byte reply.
struct FirmwareReply {
  bool sent = false;
  BYTE bytes[kReplyLength] = {};
  // The method ran and the firmware reported the command done.
  bool Done() const { return sent && bytes[0] == 0; }
};

FirmwareReply SendCommand(CWMI &wmi, UINT64 command) {
  BYTE input[kCommandLength] = {};
  for (int i = 0; i < 8; ++i)
    input[i] = BYTE(command >> (8 * i));
  FirmwareReply reply;
  reply.sent = wmi.GetOutPutUIntEx(input, kCommandLength, reply.bytes, kReplyLength);
  return reply;
}

// Command words of the power operations.
constexpr UINT64 kCmdGetCpuType = 0xC03;
constexpr UINT64 kCmdGetPL1 = 0x10C03;
constexpr UINT64 kCmdSetPL1 = 0xD03;
constexpr UINT64 kCmdSetOdvp = 0xF03;
constexpr UINT64 kCmdStopSuperSaver = 0x50F03;
constexpr UINT64 kCmdSuperSaverHigh = 0x21050F03;
constexpr UINT64 kCmdSuperSaverLow = 0x7050F03;
constexpr UINT64 kCmdNone = 0;
constexpr UINT kOdvpFirstIndex = 3;
constexpr UINT kOdvpSecondIndex = 0;

} // namespace

// ---------------------------------------------------------------------------
// Object and COM initialisation

CWMI::CWMI(WString strNamespace)
    : m_bstrClassName(nullptr), m_bstrMethodName(nullptr), m_bInitialized(false),
      m_strNamespace(std::move(strNamespace)), m_bOwnCom(false) {
  m_bstrClassName = SysAllocString(TEXT("OemWMIMethod"));
  m_bstrMethodName = SysAllocString(TEXT("OemWMIfun"));
  m_bInitialized = Init();
}

CWMI::CWMI(const CWMI &other)
    : m_bstrClassName(CopyBstr(other.m_bstrClassName)),
      m_bstrMethodName(CopyBstr(other.m_bstrMethodName)), m_bInitialized(other.m_bInitialized),
      m_strNamespace(other.m_strNamespace), m_bOwnCom(other.m_bOwnCom) {}

CWMI &CWMI::operator=(const CWMI &other) {
  if (this == &other) return *this;
  SysFreeString(m_bstrClassName);
  SysFreeString(m_bstrMethodName);
  m_bstrClassName = CopyBstr(other.m_bstrClassName);
  m_bstrMethodName = CopyBstr(other.m_bstrMethodName);
  m_bInitialized = other.m_bInitialized;
  m_strNamespace = other.m_strNamespace;
  m_bOwnCom = other.m_bOwnCom;
  return *this;
}

// COM stays initialised on the thread: other objects on it rely on that.
CWMI::~CWMI() {
  if (m_bstrClassName) SysFreeString(m_bstrClassName);
  if (m_bstrMethodName) SysFreeString(m_bstrMethodName);
}

bool CWMI::Init() {
  if (m_bInitialized) return true;
  if (!InitCom()) return m_bInitialized;
  if (!InitSecurity()) return false;
  m_bInitialized = true;
  return true;
}

bool CWMI::InitCom() {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  m_bOwnCom = hr == S_OK;
  return hr == S_OK || hr == S_FALSE || hr == kChangedMode;
}

bool CWMI::InitSecurity() {
  HRESULT hr = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                    RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  return SUCCEEDED(hr) || hr == kTooLate;
}

bool CWMI::InitInstance(IWbemLocator *&pLocator, IWbemServices *&pServices) {
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<LPVOID *>(&pLocator));
  if (FAILED(hr) || !pLocator) return false;
  CComBSTR bstr_namespace(m_strNamespace.c_str());
  hr = pLocator->ConnectServer(bstr_namespace, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                               &pServices);
  if (FAILED(hr) || !pServices) return false;
  hr = CoSetProxyBlanket(pServices, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                         RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  return SUCCEEDED(hr);
}

// ---------------------------------------------------------------------------
// Queries

bool CWMI::Select(const WString &strQuery, const WString &strProperty, BYTE *pOut, int nOutLength) {
  if (!m_bInitialized) return false;
  bool result = false;
  auto connect = [this](IWbemLocator *&l, IWbemServices *&s) { return InitInstance(l, s); };
  ForEachValue(connect, strQuery, strProperty, false, [&](const VARIANT &value) {
    result = CopyArray(value, pOut, nOutLength > 0 ? size_t(nOutLength) : 0);
  });
  return result;
}

WString CWMI::SelectStr(const WString &strQuery, const WString &strProperty) {
  WString result;
  if (!m_bInitialized) return result;
  auto connect = [this](IWbemLocator *&l, IWbemServices *&s) { return InitInstance(l, s); };
  ForEachValue(connect, strQuery, strProperty, false,
               [&](const VARIANT &value) { StringOf(value, result); });
  return result;
}

WString CWMI::SelectStrA(const WString &strClassName, const WString &strProperty) {
  return SelectStrB(TEXT("SELECT ") + strProperty + TEXT(" FROM ") + strClassName, strProperty);
}

WString CWMI::SelectStrB(const WString &strQuery, const WString &strProperty) {
  WString result;
  if (!m_bInitialized) return result;
  auto connect = [this](IWbemLocator *&l, IWbemServices *&s) { return InitInstance(l, s); };
  ForEachValue(connect, strQuery, strProperty, true, [&](const VARIANT &value) {
    WString text;
    if (StringOf(value, text)) Join(result, text);
  });
  return result;
}

std::vector<std::optional<WString>> CWMIRows::SelectStrRows(CWMI &wmi, const WString &strQuery,
                                                            const WString &strProperty) {
  std::vector<std::optional<WString>> rows;
  if (!wmi.m_bInitialized) return rows;
  auto connect = [&wmi](IWbemLocator *&l, IWbemServices *&s) { return wmi.InitInstance(l, s); };
  ForEachRow(connect, strQuery, strProperty, true, [&](const VARIANT *value) {
    WString text;
    if (value && StringOf(*value, text))
      rows.emplace_back(std::move(text));
    else
      rows.emplace_back();
  });
  return rows;
}

UINT CWMI::SelectUInt(const WString &strQuery, const WString &strProperty) {
  UINT result = kFailedUInt;
  if (!m_bInitialized) return result;
  auto connect = [this](IWbemLocator *&l, IWbemServices *&s) { return InitInstance(l, s); };
  ForEachValue(connect, strQuery, strProperty, false, [&](const VARIANT &value) {
    result = V_VT(&value) == VT_UI1 ? UINT(V_UI1(&value)) : UINT(V_UI4(&value));
  });
  return result;
}

bool CWMI::SelectBool(const WString &strQuery, const WString &strProperty) {
  bool result = false;
  if (!m_bInitialized) return result;
  auto connect = [this](IWbemLocator *&l, IWbemServices *&s) { return InitInstance(l, s); };
  ForEachValue(connect, strQuery, strProperty, false,
               [&](const VARIANT &value) { result = V_BOOL(&value) != 0; });
  return result;
}

WString CWMI::SelectUIntArray(const WString &strClassName, const WString &strProperty) {
  WString result;
  if (!m_bInitialized) return result;
  auto connect = [this](IWbemLocator *&l, IWbemServices *&s) { return InitInstance(l, s); };
  WString query = TEXT("SELECT ") + strProperty + TEXT(" FROM ") + strClassName;
  ForEachValue(connect, query, strProperty, true, [&](const VARIANT &value) {
    LONGLONG number = 0;
    if (IntegerOf(value, number) && number != 0) Join(result, SignedDecimal(number));
  });
  return result;
}

// ---------------------------------------------------------------------------
// Firmware method channel

bool CWMI::GetOutPutUIntEx(BYTE *pInput, UINT nInputLength, BYTE *pOutput, UINT nOutputLength) {
  (void)nInputLength; // the input is always 64 bytes
  if (!pInput || !pOutput) return false;

  bool result = false;
  if (m_bInitialized) {
    CComPtr<IWbemServices> services;
    CComPtr<IWbemLocator> locator;
    CComPtr<IWbemClassObject> out_params;
    CComPtr<IWbemClassObject> in_signature;
    CComPtr<IWbemClassObject> in_params;
    CComPtr<IWbemClassObject> method_class;
    result = [&] {
      if (!InitInstance(locator.p, services.p)) return false;
      if (FAILED(services->GetObject(m_bstrClassName, 0, nullptr, &method_class, nullptr)))
        return false;
      // A method without input parameters has no input signature.
      if (FAILED(method_class->GetMethod(m_bstrMethodName, 0, &in_signature, nullptr)) ||
          !in_signature)
        return false;
      if (FAILED(in_signature->SpawnInstance(0, &in_params))) return false;

      // The firmware takes either the command word or all 64 bytes.
      UINT64 word = 0;
      for (int i = 7; i >= 0; --i)
        word = (word << 8) | pInput[i];
      CComVariant value;
      SetText(value, UnsignedDecimal(word).c_str());
      HRESULT hr = in_params->Put(TEXT("u64Input"), 0, &value, CIM_UINT64);
      value.Clear();
      if (hr != WBEM_S_NO_ERROR) {
        SAFEARRAYBOUND bound = {kCommandLength, 0};
        SAFEARRAY *array = SafeArrayCreate(VT_UI1, 1, &bound);
        if (!array) return false;
        V_VT(&value) = VT_ARRAY | VT_UI1;
        V_ARRAY(&value) = array;
        {
          SafeArrayAccess access(array);
          if (!access.locked()) return false;
          memcpy(access.data(), pInput, kCommandLength);
        }
        hr = in_params->Put(TEXT("u8Input"), 0, &value, 0);
        value.Clear();
        if (FAILED(hr)) return false;
      }

      CComBSTR path(GetObjectPath(m_bstrClassName).c_str());
      if (FAILED(services->ExecMethod(path, m_bstrMethodName, 0, nullptr, in_params, &out_params,
                                      nullptr)))
        return false;
      if (!out_params) return false;

      CComVariant reply;
      if (FAILED(out_params->Get(_bstr_t(TEXT("u8Output")), 0, &reply, nullptr, nullptr)))
        return false;
      return CopyArray(reply, pOutput, nOutputLength);
    }();
  }

  LOGTOOL_STREAM(debug,
                 "bool __cdecl CWMI::GetOutPutUIntEx(unsigned char *,unsigned int,unsigned char "
                 "*,unsigned int)",
                 "CWMI::GetOutPutUIntEx", "bRet=" << int(result) << ", err=" << GetLastError());
  return result;
}

bool CWMI::GetOutPutUInt(UINT64 u64Command, BYTE *pOutput, UINT nOutputLength) {
  BYTE input[kCommandLength] = {};
  for (int i = 0; i < 8; ++i)
    input[i] = BYTE(u64Command >> (8 * i));
  return GetOutPutUIntEx(input, kCommandLength, pOutput, nOutputLength);
}

bool CWMI::GetOutPutUIntByString(std::string strCommand, BYTE *pOutput, UINT nOutputLength) {
  BYTE input[kCommandLength] = {};
  if (!ParseCommand(strCommand, input)) return false;
  return GetOutPutUIntEx(input, kCommandLength, pOutput, nOutputLength);
}

WString CWMI::GetObjectPath(const WCHAR *pszClassName) {
  WString path = pszClassName ? pszClassName : TEXT("");
  path += TEXT(".InstanceName='");
  path += kFirmwareInstance;
  path += TEXT("'");
  return path;
}

// ---------------------------------------------------------------------------
// Power operations

CPUType CWMI::GetCpuType() {
  FirmwareReply reply = SendCommand(*this, kCmdGetCpuType);
  if (!reply.Done()) return CPUTYPE_NONE;
  BYTE code = reply.bytes[1];
  if (code >= 11) return CPUTYPE_CODE_HIGH;
  if (code >= 1) return CPUTYPE_CODE_LOW;
  return CPUTYPE_NONE;
}

bool CWMI::StartSuperSaver() {
  UINT64 command = kCmdNone;
  switch (GetCpuType()) {
  case CPUTYPE_CODE_HIGH: command = kCmdSuperSaverHigh; break;
  case CPUTYPE_CODE_LOW: command = kCmdSuperSaverLow; break;
  case CPUTYPE_NONE: break;
  }
  return SendCommand(*this, command).Done();
}

bool CWMI::StopSuperSaver() { return SendCommand(*this, kCmdStopSuperSaver).Done(); }

bool CWMI::GetPL1(UINT &nPL1) {
  FirmwareReply reply = SendCommand(*this, kCmdGetPL1);
  if (!reply.Done()) return false;
  nPL1 = reply.bytes[1];
  return true;
}

bool CWMI::GetPL1(float &fPL1) {
  FirmwareReply reply = SendCommand(*this, kCmdGetPL1);
  if (!reply.Done()) return false;
  fPL1 = float(reply.bytes[2]) / 100.0f + float(reply.bytes[1]);
  return true;
}

bool CWMI::SetPL1(UINT nPL1) {
  return SendCommand(*this, kCmdSetPL1 | (UINT64(nPL1) << 16)).Done();
}

bool CWMI::SetOdvpXToDefault(UINT nIndex) {
  return SendCommand(*this, kCmdSetOdvp | (UINT64(nIndex) << 16)).Done();
}

// The firmware reports these resets with a non-zero status.
bool CWMI::SetOdvp0ToDefault() {
  FirmwareReply first = SendCommand(*this, kCmdSetOdvp | (UINT64(kOdvpFirstIndex) << 16));
  FirmwareReply second = SendCommand(*this, kCmdSetOdvp | (UINT64(kOdvpSecondIndex) << 16));
  return first.sent && first.bytes[0] != 0 && second.sent && second.bytes[0] != 0;
}

// ---------------------------------------------------------------------------
// Brightness

bool CWMI::SetMonitorBrightness(UINT nLevel) {
  SYSTEM_POWER_STATUS status = {};
  if (!GetSystemPowerStatus(&status)) return false;
  if (SystemStatusFlag(status) == kBatterySaverOn) {
    // Battery saver dims the panel by 30 %: ask for level / 0.7, rounded up.
    UINT64 raised = (UINT64(nLevel) * 10 + 6) / 7;
    nLevel = UINT(std::min<UINT64>(raised, kMaxBrightness));
  }
  if (!m_bInitialized) return false;
  return SetMonitorBrightness(UnsignedDecimal(nLevel));
}

bool CWMI::SetMonitorBrightness(const WString &strLevel) {
  // Declared so that the strings are freed first, then the class object, the
  // parameters, the signature, the enumerator, the connection and the monitor.
  CComPtr<IWbemClassObject> monitor;
  CComPtr<IWbemServices> services;
  CComPtr<IWbemLocator> locator;
  CComPtr<IEnumWbemClassObject> monitors;
  CComPtr<IWbemClassObject> in_signature;
  CComPtr<IWbemClassObject> in_params;
  CComPtr<IWbemClassObject> method_class;
  CComBSTR class_name(kBrightnessClass);
  CComBSTR method_name(kBrightnessMethod);
  CComBSTR query(kBrightnessQuery);
  if (!m_bInitialized) return false;
  if (!InitInstance(locator.p, services.p)) return false;

  if (FAILED(services->ExecQuery(_bstr_t(TEXT("WQL")), query, kQueryFlags, nullptr, &monitors)) ||
      !monitors)
    return false;
  ULONG returned = 0;
  if (FAILED(monitors->Next(WBEM_INFINITE, 1, &monitor, &returned)) || returned == 0 || !monitor)
    return false;

  if (FAILED(services->GetObject(class_name, 0, nullptr, &method_class, nullptr))) return false;
  if (FAILED(method_class->GetMethod(method_name, 0, &in_signature, nullptr)) || !in_signature)
    return false;
  if (FAILED(in_signature->SpawnInstance(0, &in_params))) return false;

  CComVariant value;
  SetText(value, TEXT("0"));
  HRESULT hr = in_params->Put(TEXT("Timeout"), 0, &value, CIM_UINT32);
  value.Clear();
  if (FAILED(hr)) return false;
  SetText(value, strLevel.c_str());
  hr = in_params->Put(TEXT("Brightness"), 0, &value, CIM_UINT8);
  value.Clear();
  if (FAILED(hr)) return false;

  CComVariant path;
  if (FAILED(monitor->Get(TEXT("__PATH"), 0, &path, nullptr, nullptr))) return false;
  if (V_VT(&path) != VT_BSTR || !V_BSTR(&path)) return false;
  hr = services->ExecMethod(V_BSTR(&path), method_name, 0, nullptr, in_params, nullptr, nullptr);
  return SUCCEEDED(hr);
}

UINT CWMI::GetMonitorBrightness() {
  return SelectUInt(TEXT("SELECT CurrentBrightness FROM WmiMonitorBrightness"),
                    TEXT("CurrentBrightness"));
}
