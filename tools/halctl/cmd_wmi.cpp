// halctl wmi QUERY PROPERTY [--ns NAMESPACE] [--all]: one property of a WQL
// query through the library's CWMI, of the first row or of every row.
//
// CWMI answers a string property, or an empty string for everything else. When
// it gives nothing, halctl runs the query once more itself to tell apart a
// query that failed, one that matched no row, a row without the property, a
// null value and a value that is no string (printed as it is).
#include "command.h"

#include <hal/wmi.h>
#include <util/stringproc.h>

#include <atlcomcli.h>
#include <wbemidl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace halctl::wmi {
namespace {

struct WmiArgs {
  std::string query;
  std::string property;
  std::string ns = "ROOT\\CIMV2";
  bool all = false;
} g_args;

// What a query of our own found.
struct Probe {
  std::string failure; // the query failed: why; empty when it ran
  size_t rows = 0;
  std::vector<json> values; // of the rows that have the property
  std::string type;         // the property's CIM type, of the first row that has it
  bool missing = false;     // a row had no such property
};

struct WbemError {
  HRESULT code;
  const char *meaning;
};

constexpr WbemError kWbemErrors[] = {
    {WBEM_E_NOT_FOUND, "not found"},
    {WBEM_E_ACCESS_DENIED, "access denied"},
    {WBEM_E_INVALID_NAMESPACE, "no such namespace"},
    {WBEM_E_INVALID_CLASS, "no such class"},
    {WBEM_E_INVALID_QUERY, "not a valid query"},
    {WBEM_E_INVALID_QUERY_TYPE, "not a WQL query"},
};

// "0x80041010, no such class"
std::string Hresult(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", unsigned(hr));
  for (const WbemError &e : kWbemErrors)
    if (e.code == hr) return std::string(text) + ", " + e.meaning;
  return text;
}

struct CimName {
  CIMTYPE type;
  const char *name;
};

constexpr CimName kCimNames[] = {
    {CIM_SINT8, "sint8"},       {CIM_UINT8, "uint8"},         {CIM_SINT16, "sint16"},
    {CIM_UINT16, "uint16"},     {CIM_SINT32, "sint32"},       {CIM_UINT32, "uint32"},
    {CIM_SINT64, "sint64"},     {CIM_UINT64, "uint64"},       {CIM_REAL32, "real32"},
    {CIM_REAL64, "real64"},     {CIM_BOOLEAN, "boolean"},     {CIM_STRING, "string"},
    {CIM_DATETIME, "datetime"}, {CIM_REFERENCE, "reference"}, {CIM_CHAR16, "char16"},
    {CIM_OBJECT, "object"},
};

std::string CimTypeName(CIMTYPE type) {
  CIMTYPE base = type & ~CIMTYPE(CIM_FLAG_ARRAY);
  std::string name = "type " + std::to_string(base);
  for (const CimName &c : kCimNames)
    if (c.type == base) name = c.name;
  return (type & CIM_FLAG_ARRAY) ? "array of " + name : name;
}

std::string BstrText(BSTR text) { return text ? wide_text(text, SysStringLen(text)) : ""; }

// One element of a scalar variant type (VT_BSTR, the integers, the reals,
// VT_BOOL) at `data`, as JSON; null for any other type.
json ScalarAt(VARTYPE type, const void *data) {
  switch (type) {
  case VT_BSTR: return BstrText(*static_cast<const BSTR *>(data));
  case VT_I1: return *static_cast<const signed char *>(data);
  case VT_UI1: return *static_cast<const unsigned char *>(data);
  case VT_I2: return *static_cast<const SHORT *>(data);
  case VT_UI2: return *static_cast<const USHORT *>(data);
  case VT_I4:
  case VT_INT: return *static_cast<const LONG *>(data);
  case VT_UI4:
  case VT_UINT: return *static_cast<const ULONG *>(data);
  case VT_I8: return *static_cast<const LONGLONG *>(data);
  case VT_UI8: return *static_cast<const ULONGLONG *>(data);
  case VT_R4: return number(double(*static_cast<const float *>(data)));
  case VT_R8: return number(*static_cast<const double *>(data));
  case VT_BOOL: return *static_cast<const VARIANT_BOOL *>(data) != VARIANT_FALSE;
  default: return nullptr;
  }
}

// A one-dimensional array of scalars, element by element.
json ArrayValue(SAFEARRAY *array) {
  VARTYPE type = VT_EMPTY;
  LONG low = 0, high = -1;
  if (!array || FAILED(SafeArrayGetVartype(array, &type)) ||
      FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high)))
    return nullptr;
  json list = json::array();
  for (LONG i = low; i <= high; ++i) {
    if (type == VT_BSTR) {
      ATL::CComBSTR element;
      if (FAILED(SafeArrayGetElement(array, &i, &element))) return nullptr;
      list.push_back(BstrText(element));
      continue;
    }
    unsigned char element[16] = {};
    if (type == VT_VARIANT || FAILED(SafeArrayGetElement(array, &i, element))) return nullptr;
    list.push_back(ScalarAt(type, element));
  }
  return list;
}

json VariantValue(const VARIANT &value) {
  VARTYPE type = V_VT(&value);
  if (type & VT_ARRAY) return ArrayValue(V_ARRAY(&value));
  if (type == VT_BSTR) return BstrText(V_BSTR(&value));
  return ScalarAt(type, &V_UI1(&value));
}

// The query run as CWMI runs it, the property read from the first row or
// from every row.
Probe RunQuery(const WString &ns, const WString &query, const WString &property, bool all_rows) {
  Probe probe;
  ATL::CComPtr<IWbemLocator> locator;
  HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                reinterpret_cast<LPVOID *>(&locator));
  if (FAILED(hr) || !locator) {
    probe.failure = "WMI cannot be reached (" + Hresult(hr) + ")";
    return probe;
  }
  ATL::CComPtr<IWbemServices> services;
  hr = locator->ConnectServer(ATL::CComBSTR(ns.c_str()), nullptr, nullptr, nullptr, 0, nullptr,
                              nullptr, &services);
  if (FAILED(hr) || !services) {
    probe.failure = "cannot connect to the namespace " + g_args.ns + " (" + Hresult(hr) + ")";
    return probe;
  }
  ATL::CComPtr<IEnumWbemClassObject> rows;
  hr = services->ExecQuery(ATL::CComBSTR(u"WQL"), ATL::CComBSTR(query.c_str()),
                           WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, &rows);
  if (FAILED(hr) || !rows) {
    probe.failure = "the query failed (" + Hresult(hr) + ")";
    return probe;
  }
  ATL::CComBSTR name(property.c_str());
  for (;;) {
    ATL::CComPtr<IWbemClassObject> row;
    ULONG returned = 0;
    hr = rows->Next(WBEM_INFINITE, 1, &row, &returned);
    if (FAILED(hr)) {
      probe.failure = "the query failed (" + Hresult(hr) + ")";
      return probe;
    }
    if (hr != WBEM_S_NO_ERROR || returned == 0 || !row) return probe;
    ++probe.rows;
    ATL::CComVariant value;
    CIMTYPE type = CIM_EMPTY;
    if (FAILED(row->Get(name, 0, &value, &type, nullptr))) {
      probe.missing = true;
    } else {
      if (probe.type.empty()) probe.type = CimTypeName(type);
      probe.values.push_back(VariantValue(value));
    }
    if (!all_rows) return probe;
  }
}

Facts Described(const json &value) {
  Facts f;
  f.add("namespace", "namespace", g_args.ns)
      .add("query", "query", g_args.query)
      .add("property", "property", g_args.property)
      .add("value", "value", value);
  return f;
}

// The value text of --all: every row's value joined with ';', as CWMI joins
// strings.
json Joined(const std::vector<json> &values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i)
    text +=
        (i ? ";" : "") + (values[i].is_string() ? values[i].get<std::string>() : values[i].dump());
  return text;
}

int run_wmi(const Options &) {
  if (g_args.query.empty() || g_args.property.empty() || g_args.ns.empty())
    throw UsageError("wmi: give a query, a property and a namespace, none empty");
  WString ns = StringProc::StringToWStringByUTF8(g_args.ns);
  CWMI wmi(ns);
  WString query = StringProc::StringToWStringByUTF8(g_args.query);
  WString property = StringProc::StringToWStringByUTF8(g_args.property);
  WString value = g_args.all ? wmi.SelectStrB(query, property) : wmi.SelectStr(query, property);
  if (!value.empty()) return report(Described(wide_text(value.data(), value.size())));

  Probe probe = RunQuery(ns, query, property, g_args.all);
  if (!probe.failure.empty()) return report(Described(nullptr), kFailed, probe.failure);
  if (probe.rows == 0) return report(Described(nullptr), kFailed, "the query matched no row");
  if (probe.values.empty())
    return report(Described(nullptr), kFailed, "the rows have no property " + g_args.property);
  json shown = g_args.all ? Joined(probe.values) : probe.values.front();
  Facts f = Described(shown);
  f.add("type", "type", probe.type);
  if (!g_args.all && shown.is_null())
    return report(f, kFailed, "the property " + g_args.property + " is null in the first row");
  return report(f);
}

CLI::App *attach_wmi(CLI::App &app) {
  CLI::App *sub = app.add_subcommand("wmi", "run a WQL query and print one property");
  sub->add_option("query", g_args.query, "the WQL query, e.g. \"SELECT Name FROM Win32_Processor\"")
      ->required();
  sub->add_option("property", g_args.property, "the property to print, e.g. Name")->required();
  sub->add_option("--ns", g_args.ns, "the WMI namespace (default ROOT\\CIMV2)");
  sub->add_flag("--all", g_args.all, "every row's value, joined with ';' (default: the first row)");
  return sub;
}

Registration reg(Command{"wmi", attach_wmi, run_wmi});

} // namespace
} // namespace halctl::wmi
