// libFuzzer target: arbitrary text (UTF-8) as a WQL query, run through the
// stand-in's IWbemServices::ExecQuery in ROOT\CIMV2 and ROOT\WMI of the
// built-in machine, the way the library queries. Every row a query yields is
// fetched and every property of it read; afterwards the ledger holds what it
// held before the input.
#include "fuzz_check.h"

#include <sim/machine.h>

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

#include <cstdint>
#include <string>

namespace {

constexpr long kQueryFlags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY;

template <class T> void Release(T *&p) {
  if (p) p->Release();
  p = nullptr;
}

// Reads every property of one row, system properties included.
void ReadRow(IWbemClassObject *row) {
  if (FAILED(row->BeginEnumeration(0))) return;
  for (;;) {
    BSTR name = nullptr;
    VARIANT value;
    VariantInit(&value);
    CIMTYPE type = 0;
    long flavor = 0;
    HRESULT hr = row->Next(0, &name, &value, &type, &flavor);
    SysFreeString(name);
    VariantClear(&value);
    if (hr != WBEM_S_NO_ERROR) break;
  }
  row->EndEnumeration();
}

void RunQuery(const WCHAR *ns, BSTR language, BSTR query) {
  IWbemLocator *locator = nullptr;
  if (FAILED(CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                              reinterpret_cast<void **>(&locator))))
    FuzzFailure("no WMI locator");
  BSTR name = SysAllocString(ns);
  IWbemServices *services = nullptr;
  HRESULT hr =
      locator->ConnectServer(name, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &services);
  SysFreeString(name);
  Release(locator);
  if (FAILED(hr)) FuzzFailure("cannot connect to the namespace");

  IEnumWbemClassObject *rows = nullptr;
  if (SUCCEEDED(services->ExecQuery(language, query, kQueryFlags, nullptr, &rows)) && rows) {
    // Up to three rows at a time, so that short and full batches both occur.
    for (;;) {
      IWbemClassObject *batch[3] = {};
      ULONG returned = 0;
      hr = rows->Next(LONG(WBEM_INFINITE), 3, batch, &returned);
      FuzzCheck(returned <= 3, "Next returned more rows than asked for");
      for (ULONG i = 0; i < returned; ++i) {
        FuzzCheck(batch[i] != nullptr, "Next counted a row it did not give");
        ReadRow(batch[i]);
        Release(batch[i]);
      }
      if (hr != WBEM_S_NO_ERROR) break;
    }
  }
  Release(rows);
  Release(services);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sim::load_default_machine();
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) FuzzFailure("no COM apartment");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  LedgerMark ledger;
  // Bytes that are not UTF-8 become U+FFFD, as Windows converts them.
  int units =
      MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char *>(data), int(size), nullptr, 0);
  std::basic_string<WCHAR> text(size_t(units > 0 ? units : 0), 0);
  if (units > 0)
    MultiByteToWideChar(CP_UTF8, 0, reinterpret_cast<const char *>(data), int(size), text.data(),
                        units);
  BSTR language = SysAllocString(TEXT("WQL"));
  BSTR query = SysAllocStringLen(text.data(), UINT(text.size()));
  RunQuery(TEXT("ROOT\\CIMV2"), language, query);
  RunQuery(TEXT("ROOT\\WMI"), language, query);
  SysFreeString(query);
  SysFreeString(language);
  ledger.Check("a query kept a resource");
  return 0;
}
