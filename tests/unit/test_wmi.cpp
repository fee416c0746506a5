// The stand-in WMI: connections, queries, class objects, method calls through
// providers, dynamic classes, the profile section, and faults, each checked
// to give back every object and string it handed out.
#include "wmi_client.h"

#include <sim/wmi.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using sim::json;

// Runs `f` when the scope ends, so registrations go even when a test fails.
template <class F> struct Finally {
  F f;
  ~Finally() { f(); }
};
template <class F> Finally(F) -> Finally<F>;

class WmiTest : public WmiClientTest {
protected:
  void SetUp() override {
    WmiClientTest::SetUp();
    if (HasFatalFailure()) return;
    sim::wmi::add_class("ROOT\\CIMV2", "Test_Device",
                        {{"DeviceID", "string"},
                         {"Caption", "string"},
                         {"Index", "uint32"},
                         {"Level", "uint16"},
                         {"Enabled", "boolean"},
                         {"Data", "uint8[]"}},
                        {"DeviceID"});
    sim::wmi::add_instance("ROOT\\CIMV2", "Test_Device",
                           {{"DeviceID", "PCI\\VEN_1\\\"A\""},
                            {"Caption", "first"},
                            {"Index", 0},
                            {"Level", 3},
                            {"Enabled", true},
                            {"Data", {1, 2, 3}}});
    sim::wmi::add_instance("ROOT\\CIMV2", "Test_Device",
                           {{"DeviceID", "USB\\2"}, {"Caption", "second"}, {"Index", 1}});
  }

  HRESULT query(IWbemServices *svc, const std::u16string &text, Ref<IEnumWbemClassObject> &e,
                long flags = WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY) {
    return exec_query(svc, text, e, flags);
  }

  // The first row of a query on `ns`.
  void first_row(const std::u16string &text, Ref<IWbemClassObject> &row,
                 const std::u16string &ns = u"ROOT\\CIMV2") {
    Ref<IWbemServices> svc;
    ASSERT_EQ(connect_wmi(ns, svc), S_OK);
    Ref<IEnumWbemClassObject> e;
    ASSERT_EQ(query(svc.get(), text, e), S_OK);
    ULONG n = 0;
    ASSERT_EQ(e->Next(WBEM_INFINITE, 1, row.out(), &n), WBEM_S_NO_ERROR);
    ASSERT_EQ(n, 1u);
  }

  // A new instance of the input parameters of cls.method.
  void method_inputs(IWbemServices *svc, const char16_t *cls, const char16_t *method,
                     Ref<IWbemClassObject> &params) {
    Bstr name(cls);
    Ref<IWbemClassObject> def, sig;
    ASSERT_EQ(svc->GetObject(name, 0, nullptr, def.out(), nullptr), S_OK);
    ASSERT_EQ(def->GetMethod(method, 0, sig.out(), nullptr), S_OK);
    ASSERT_TRUE(sig);
    ASSERT_EQ(sig->SpawnInstance(0, params.out()), S_OK);
  }
};

TEST_F(WmiTest, ConnectServerNamesNamespacesAsWmiDoes) {
  struct Case {
    std::u16string ns;
    HRESULT hr;
  } cases[] = {
      {u"ROOT\\CIMV2", S_OK},
      {u"root\\wmi", S_OK},
      {u"\\\\.\\root\\cimv2", S_OK},
      {u"//./ROOT/WMI", S_OK},
      {u"\\\\SIMPC\\ROOT\\CIMV2", S_OK},
      {u"ROOT\\NOSUCH", WBEM_E_INVALID_NAMESPACE},
      {u"", WBEM_E_INVALID_NAMESPACE},
      {u"\\\\otherhost\\root\\cimv2", HRESULT_FROM_WIN32(1722)},
  };
  for (const auto &c : cases) {
    Ref<IWbemServices> svc;
    EXPECT_EQ(connect_wmi(c.ns, svc), c.hr) << std::string(c.ns.begin(), c.ns.end());
    EXPECT_EQ(bool(svc), c.hr == S_OK);
  }

  {
    Ref<IWbemLocator> loc;
    ASSERT_EQ(create_locator(loc), S_OK);
    Bstr ns(u"ROOT\\CIMV2"), user(u"admin");
    Ref<IWbemServices> svc;
    EXPECT_EQ(loc->ConnectServer(ns, user, nullptr, nullptr, 0, nullptr, nullptr, svc.out()),
              WBEM_E_LOCAL_CREDENTIALS);
    EXPECT_EQ(loc->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, nullptr),
              WBEM_E_INVALID_PARAMETER);
    loc.reset();
  }
}

TEST_F(WmiTest, ValuesReachTheCallerInWmisVariantTypes) {
  sim::wmi::add_class("ROOT\\WMI", "Test_Types",
                      {{"K", "string"},
                       {"U64", "uint64"},
                       {"S64", "sint64"},
                       {"U32", "uint32"},
                       {"S32", "sint32"},
                       {"U16", "uint16"},
                       {"S16", "sint16"},
                       {"U8", "uint8"},
                       {"S8", "sint8"},
                       {"B", "boolean"},
                       {"D", "datetime"},
                       {"Bytes", "uint8[]"},
                       {"Names", "string[]"},
                       {"Empty", "uint32"}},
                      {"K"});
  sim::wmi::add_instance("ROOT\\WMI", "Test_Types",
                         {{"K", "x"},
                          {"U64", "18446744073709551615"},
                          {"S64", -5000000000LL},
                          {"U32", 4000000000u},
                          {"S32", -7},
                          {"U16", 65535},
                          {"S16", -2},
                          {"U8", 200},
                          {"S8", -100},
                          {"B", true},
                          {"D", "20240131000000.000000+000"},
                          {"Bytes", {0, 255, 7}},
                          {"Names", {"a", "b"}}});
  Ref<IWbemClassObject> row;
  ASSERT_NO_FATAL_FAILURE(first_row(u"SELECT * FROM Test_Types", row, u"ROOT\\WMI"));

  auto get = [&](const char16_t *name, VARTYPE vt, CIMTYPE cim, Var &v) {
    CIMTYPE type = -1;
    ASSERT_EQ(row->Get(name, 0, &v, &type, nullptr), WBEM_S_NO_ERROR);
    EXPECT_EQ(v.v.vt, vt) << std::string(name, name + std::char_traits<char16_t>::length(name));
    EXPECT_EQ(type, cim);
  };
  // Scalars: the text of a VT_BSTR, or the number in the VARIANT's field for
  // its type (a uint32 above 0x7FFFFFFF as the bits of a VT_I4).
  struct Scalar {
    const char16_t *name;
    VARTYPE vt;
    CIMTYPE cim;
    std::u16string text;
    int64_t number;
  } scalars[] = {
      {u"U64", VT_BSTR, CIM_UINT64, u"18446744073709551615", 0},
      {u"S64", VT_BSTR, CIM_SINT64, u"-5000000000", 0},
      {u"U32", VT_I4, CIM_UINT32, u"", 4000000000u},
      {u"S32", VT_I4, CIM_SINT32, u"", -7},
      {u"U16", VT_I4, CIM_UINT16, u"", 65535},
      {u"S16", VT_I2, CIM_SINT16, u"", -2},
      {u"U8", VT_UI1, CIM_UINT8, u"", 200},
      {u"S8", VT_I2, CIM_SINT8, u"", -100},
      {u"B", VT_BOOL, CIM_BOOLEAN, u"", VARIANT_TRUE},
      {u"D", VT_BSTR, CIM_DATETIME, u"20240131000000.000000+000", 0},
      {u"Empty", VT_NULL, CIM_UINT32, u"", 0},
  };
  for (const auto &c : scalars) {
    SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
    Var v;
    get(c.name, c.vt, c.cim, v);
    switch (c.vt) {
    case VT_BSTR: EXPECT_EQ(v.text(), c.text); break;
    case VT_I4: EXPECT_EQ(uint32_t(v.v.lVal), uint32_t(c.number)); break;
    case VT_I2: EXPECT_EQ(v.v.iVal, c.number); break;
    case VT_UI1:
      EXPECT_EQ(v.v.bVal, c.number);
      EXPECT_EQ(v.v.uintVal, uint64_t(c.number)); // the rest of the value field is zero
      break;
    case VT_BOOL: EXPECT_EQ(v.v.boolVal, c.number); break;
    default: break;
    }
  }
  {
    Var v;
    get(u"Bytes", VT_ARRAY | VT_UI1, CIM_UINT8 | CIM_FLAG_ARRAY, v);
    LONG lo = -1, hi = -1;
    ASSERT_EQ(SafeArrayGetLBound(v.v.parray, 1, &lo), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(v.v.parray, 1, &hi), S_OK);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 2);
    void *data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(v.v.parray, &data), S_OK);
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + 3),
              (std::vector<uint8_t>{0, 255, 7}));
    EXPECT_EQ(SafeArrayUnaccessData(v.v.parray), S_OK);
  }
  {
    Var v;
    get(u"Names", VT_ARRAY | VT_BSTR, CIM_STRING | CIM_FLAG_ARRAY, v);
    EXPECT_EQ(std::u16string(static_cast<BSTR *>(v.v.parray->pvData)[1]), u"b");
  }
  Var v;
  EXPECT_EQ(row->Get(u"NoSuchProperty", 0, &v, nullptr, nullptr), WBEM_E_NOT_FOUND);
  EXPECT_EQ(v.v.vt, VT_EMPTY);
}

TEST_F(WmiTest, PathsAndSystemPropertiesOfRows) {
  {
    Ref<IWbemClassObject> row;
    first_row(u"SELECT * FROM Test_Device WHERE Index = 0", row);
    Var path, rel, cls, genus;
    ASSERT_EQ(row->Get(u"__PATH", 0, &path, nullptr, nullptr), S_OK);
    // Backslashes and quotes in key values are escaped in the path.
    EXPECT_EQ(path.text(),
              u"\\\\SIMPC\\ROOT\\CIMV2:Test_Device.DeviceID=\"PCI\\\\VEN_1\\\\\\\"A\\\"\"");
    ASSERT_EQ(row->Get(u"__RELPATH", 0, &rel, nullptr, nullptr), S_OK);
    EXPECT_EQ(rel.text(), u"Test_Device.DeviceID=\"PCI\\\\VEN_1\\\\\\\"A\\\"\"");
    ASSERT_EQ(row->Get(u"__CLASS", 0, &cls, nullptr, nullptr), S_OK);
    EXPECT_EQ(cls.text(), u"Test_Device");
    ASSERT_EQ(row->Get(u"__GENUS", 0, &genus, nullptr, nullptr), S_OK);
    EXPECT_EQ(genus.v.lVal, WBEM_GENUS_INSTANCE);
  }
  {
    // A property list gives reduced rows: other properties do not exist, and
    // without the key there is no path.
    Ref<IWbemClassObject> row;
    first_row(u"SELECT Caption FROM Test_Device", row);
    Var caption, index, path;
    ASSERT_EQ(row->Get(u"caption", 0, &caption, nullptr, nullptr), S_OK);
    EXPECT_EQ(caption.text(), u"first");
    EXPECT_EQ(row->Get(u"Index", 0, &index, nullptr, nullptr), WBEM_E_NOT_FOUND);
    ASSERT_EQ(row->Get(u"__PATH", 0, &path, nullptr, nullptr), S_OK);
    EXPECT_EQ(path.v.vt, VT_NULL);
  }
  {
    Ref<IWbemClassObject> row;
    first_row(u"SELECT Caption, DeviceID FROM Test_Device", row);
    Var path;
    ASSERT_EQ(row->Get(u"__PATH", 0, &path, nullptr, nullptr), S_OK);
    EXPECT_EQ(path.v.vt, VT_BSTR);
  }
}

TEST_F(WmiTest, NextHandsOutRowsByCount) {
  Ref<IWbemServices> svc;
  ASSERT_EQ(connect_wmi(u"ROOT\\CIMV2", svc), S_OK);
  Ref<IEnumWbemClassObject> e;
  ASSERT_EQ(query(svc.get(), u"SELECT * FROM Test_Device", e), S_OK);
  IWbemClassObject *rows[3] = {};
  ULONG n = 99;
  EXPECT_EQ(e->Next(WBEM_INFINITE, 3, rows, &n), WBEM_S_FALSE);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(sim::ledger().live(sim::Resource::ComObject), 4); // services, enum, two rows
  rows[0]->Release();
  rows[1]->Release();
  EXPECT_EQ(e->Next(WBEM_INFINITE, 1, rows, &n), WBEM_S_FALSE);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(e->Next(WBEM_INFINITE, 1, nullptr, &n), WBEM_E_INVALID_PARAMETER);
  EXPECT_EQ(e->Reset(), WBEM_E_INVALID_OPERATION); // forward-only

  ASSERT_EQ(query(svc.get(), u"SELECT * FROM Test_Device", e, 0), S_OK);
  EXPECT_EQ(e->Skip(WBEM_INFINITE, 1), WBEM_S_NO_ERROR);
  EXPECT_EQ(e->Next(0, 1, rows, &n), WBEM_S_NO_ERROR);
  rows[0]->Release();
  EXPECT_EQ(e->Reset(), WBEM_S_NO_ERROR);
  EXPECT_EQ(e->Next(WBEM_INFINITE, 2, rows, &n), WBEM_S_NO_ERROR);
  EXPECT_EQ(n, 2u);
  rows[0]->Release();
  rows[1]->Release();
  e.reset();
  svc.reset();
}

TEST_F(WmiTest, SemisynchronousQueriesReportFailuresAtNext) {
  Ref<IWbemServices> svc;
  ASSERT_EQ(connect_wmi(u"ROOT\\CIMV2", svc), S_OK);
  struct Case {
    std::u16string text;
    HRESULT hr;
  } cases[] = {
      {u"SELECT * FROM No_Such_Class", WBEM_E_INVALID_CLASS},
      {u"SELECT * FROM", WBEM_E_INVALID_QUERY},
      {u"SELECT Nothing FROM Test_Device", WBEM_E_INVALID_QUERY},
  };
  for (const auto &c : cases) {
    Ref<IEnumWbemClassObject> e;
    // Synchronous: the call fails.
    EXPECT_EQ(query(svc.get(), c.text, e, 0), c.hr);
    EXPECT_FALSE(e);
    // Semisynchronous: the call succeeds and the first Next fails.
    ASSERT_EQ(query(svc.get(), c.text, e), S_OK);
    IWbemClassObject *row = nullptr;
    ULONG n = 7;
    EXPECT_EQ(e->Next(WBEM_INFINITE, 1, &row, &n), c.hr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(row, nullptr);
  }
  {
    Bstr lang(u"SQL"), q(u"SELECT * FROM Test_Device");
    Ref<IEnumWbemClassObject> e;
    EXPECT_EQ(svc->ExecQuery(lang, q, 0, nullptr, e.out()), WBEM_E_INVALID_QUERY_TYPE);
  }
  svc.reset();
}

TEST_F(WmiTest, GetObjectAndCreateInstanceEnum) {
  Ref<IWbemServices> svc;
  ASSERT_EQ(connect_wmi(u"ROOT\\CIMV2", svc), S_OK);
  struct Case {
    std::u16string path;
    HRESULT hr;
    std::u16string caption; // of the instance found
  } cases[] = {
      {u"Test_Device.DeviceID=\"USB\\\\2\"", S_OK, u"second"},
      {u"test_device.deviceid='usb\\2'", S_OK, u"second"}, // case-insensitive, bare backslash
      {u"\\\\.\\root\\cimv2:Test_Device.DeviceID=\"USB\\\\2\"", S_OK, u"second"},
      {u"Test_Device=\"USB\\\\2\"", S_OK, u"second"}, // the single key unnamed
      {u"Test_Device.DeviceID=\"USB\\\\3\"", WBEM_E_NOT_FOUND, u""},
      {u"Test_Device.Caption=\"second\"", WBEM_E_INVALID_OBJECT_PATH, u""},
      {u"Test_Device.DeviceID=\"USB", WBEM_E_INVALID_OBJECT_PATH, u""},
      {u"No_Such_Class", WBEM_E_NOT_FOUND, u""},
      {u"Test Device", WBEM_E_INVALID_OBJECT_PATH, u""},
  };
  for (const auto &c : cases) {
    Bstr path(c.path);
    Ref<IWbemClassObject> obj;
    EXPECT_EQ(svc->GetObject(path, 0, nullptr, obj.out(), nullptr), c.hr)
        << std::string(c.path.begin(), c.path.end());
    if (c.hr != S_OK) continue;
    Var caption;
    ASSERT_EQ(obj->Get(u"Caption", 0, &caption, nullptr, nullptr), S_OK);
    EXPECT_EQ(caption.text(), c.caption);
  }
  Bstr cls(u"Test_Device");
  Ref<IWbemClassObject> def;
  ASSERT_EQ(svc->GetObject(cls, 0, nullptr, def.out(), nullptr), S_OK);
  Var genus, value;
  ASSERT_EQ(def->Get(u"__GENUS", 0, &genus, nullptr, nullptr), S_OK);
  EXPECT_EQ(genus.v.lVal, WBEM_GENUS_CLASS);
  ASSERT_EQ(def->Get(u"Caption", 0, &value, nullptr, nullptr), S_OK);
  EXPECT_EQ(value.v.vt, VT_NULL);

  Ref<IEnumWbemClassObject> e;
  ASSERT_EQ(svc->CreateInstanceEnum(cls, 0, nullptr, e.out()), S_OK);
  IWbemClassObject *rows[2] = {};
  ULONG n = 0;
  EXPECT_EQ(e->Next(WBEM_INFINITE, 2, rows, &n), WBEM_S_NO_ERROR);
  ASSERT_EQ(n, 2u);
  rows[0]->Release();
  rows[1]->Release();
  Bstr none(u"No_Such_Class");
  EXPECT_EQ(svc->CreateInstanceEnum(none, 0, nullptr, e.out()), WBEM_E_INVALID_CLASS);
  def.reset();
  e.reset();
  svc.reset();
}

// A firmware-like method class: one instance, one method taking a uint64 or
// a byte array and answering a byte array.
class MethodTest : public WmiTest {
protected:
  void SetUp() override {
    WmiTest::SetUp();
    sim::wmi::add_class("ROOT\\WMI", "Test_Method",
                        {{"InstanceName", "string"}, {"Active", "boolean"}}, {"InstanceName"});
    sim::wmi::add_instance("ROOT\\WMI", "Test_Method",
                           {{"InstanceName", "ACPI\\PNP0C14\\KWMI_0"}, {"Active", true}});
    sim::wmi::register_method(
        {"ROOT\\WMI", "Test_Method", "Call", {{"u64Input", "uint64"}}, {{"u8Output", "uint8[]"}}},
        [this](const sim::wmi::MethodCall &call) {
          calls.push_back(call);
          sim::wmi::MethodResult r;
          if (reply_hr != S_OK) r.hr = reply_hr;
          auto arg = call.in.find("u64Input"); // absent where the profile declares u8Input
          uint64_t in = arg == call.in.end() ? 0 : arg->second.as_uint().value_or(0);
          r.out["u8Output"] = {uint8_t(in), uint8_t(in >> 8), 0x5A};
          return r;
        });
  }
  void TearDown() override {
    sim::wmi::unregister_method("ROOT\\WMI", "Test_Method", "Call");
    WmiTest::TearDown();
  }

  // Makes the input parameters of Test_Method.Call.
  void inputs(IWbemServices *svc, Ref<IWbemClassObject> &params) {
    method_inputs(svc, u"Test_Method", u"Call", params);
  }

  std::vector<sim::wmi::MethodCall> calls;
  HRESULT reply_hr = S_OK;
};

TEST_F(MethodTest, PutChecksTheParameterAndItsType) {
  Ref<IWbemServices> svc;
  ASSERT_EQ(connect_wmi(u"ROOT\\WMI", svc), S_OK);
  Ref<IWbemClassObject> params;
  ASSERT_NO_FATAL_FAILURE(inputs(svc.get(), params));
  struct Case {
    const char16_t *name;
    VARTYPE vt;
    const char16_t *text; // for VT_BSTR
    LONG number;          // otherwise
    CIMTYPE type;
    HRESULT hr;
  } cases[] = {
      {u"u64Input", VT_BSTR, u"66563", 0, CIM_UINT64, S_OK},
      {u"u64Input", VT_BSTR, u"66563", 0, 0, S_OK},
      {u"U64INPUT", VT_I4, nullptr, 12, 0, S_OK},
      {u"u64Input", VT_BSTR, u"66563", 0, CIM_UINT8, WBEM_E_TYPE_MISMATCH},
      {u"u64Input", VT_BSTR, u"-1", 0, CIM_UINT64, WBEM_E_TYPE_MISMATCH},
      {u"u64Input", VT_BSTR, u"12x", 0, CIM_UINT64, WBEM_E_TYPE_MISMATCH},
      {u"u8Input", VT_BSTR, u"1", 0, 0, WBEM_E_NOT_FOUND},
      {u"__CLASS", VT_BSTR, u"x", 0, 0, WBEM_E_READ_ONLY},
  };
  for (const auto &c : cases) {
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    if (c.vt == VT_BSTR)
      v.bstrVal = SysAllocString(c.text);
    else
      v.lVal = c.number;
    EXPECT_EQ(params->Put(c.name, 0, &v, c.type), c.hr)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    VariantClear(&v);
  }
  Var back;
  ASSERT_EQ(params->Get(u"u64Input", 0, &back, nullptr, nullptr), S_OK);
  EXPECT_EQ(back.text(), u"12"); // the last successful Put
  params.reset();
  svc.reset();
}

TEST_F(MethodTest, ExecMethodCallsTheProviderOnTheNamedInstance) {
  Ref<IWbemServices> svc;
  ASSERT_EQ(connect_wmi(u"ROOT\\WMI", svc), S_OK);
  Ref<IWbemClassObject> params;
  ASSERT_NO_FATAL_FAILURE(inputs(svc.get(), params));
  ASSERT_EQ(put_text(params.get(), u"u64Input", u"68611", CIM_UINT64), S_OK); // 0x10C03

  Bstr path(u"Test_Method.InstanceName='ACPI\\PNP0C14\\KWMI_0'"), method(u"Call");
  Ref<IWbemClassObject> out;
  ASSERT_EQ(svc->ExecMethod(path, method, 0, nullptr, params.get(), out.out(), nullptr), S_OK);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].cls, "Test_Method");
  EXPECT_EQ(calls[0].target.at("InstanceName").as_text(), u"ACPI\\PNP0C14\\KWMI_0");
  EXPECT_EQ(calls[0].in.at("u64Input").as_uint(), 0x10C03u);
  Var reply;
  ASSERT_EQ(out->Get(u"u8Output", 0, &reply, nullptr, nullptr), S_OK);
  ASSERT_EQ(reply.v.vt, VT_ARRAY | VT_UI1);
  auto *bytes = static_cast<uint8_t *>(reply.v.parray->pvData);
  EXPECT_EQ(bytes[0], 0x03);
  EXPECT_EQ(bytes[1], 0x0C);
  EXPECT_EQ(bytes[2], 0x5A);

  struct Case {
    std::u16string path, method;
    HRESULT hr;
  } cases[] = {
      {u"Test_Method.InstanceName='ACPI\\PNP0C14\\KWMI_1'", u"Call", WBEM_E_NOT_FOUND},
      {u"Test_Method.InstanceName='ACPI", u"Call", WBEM_E_INVALID_OBJECT_PATH},
      {u"Test_Method.Active=TRUE", u"Call", WBEM_E_INVALID_OBJECT_PATH},
      {u"Test_Method.InstanceName='ACPI\\PNP0C14\\KWMI_0'", u"Other", WBEM_E_INVALID_METHOD},
      {u"Test_Method", u"Call", WBEM_E_INVALID_METHOD_PARAMETERS}, // not a static method
      {u"No_Class.InstanceName='x'", u"Call", WBEM_E_INVALID_CLASS},
  };
  for (const auto &c : cases) {
    Bstr p(c.path), m(c.method);
    EXPECT_EQ(svc->ExecMethod(p, m, 0, nullptr, params.get(), out.out(), nullptr), c.hr)
        << std::string(c.path.begin(), c.path.end());
    EXPECT_FALSE(out);
  }
  EXPECT_EQ(calls.size(), 1u);

  // The provider's failure is the call's, and no output object is made.
  reply_hr = WBEM_E_PROVIDER_FAILURE;
  EXPECT_EQ(svc->ExecMethod(path, method, 0, nullptr, params.get(), out.out(), nullptr),
            WBEM_E_PROVIDER_FAILURE);
  EXPECT_FALSE(out);
  params.reset();
  svc.reset();
}

TEST_F(MethodTest, TheProfileCanDeclareAnotherSignature) {
  // Firmware that takes only the byte array: the profile's declaration wins
  // over the provider's, so a Put of u64Input fails.
  sim::wmi::add_method("ROOT\\WMI", "Test_Method", "Call", {{"u8Input", "uint8[]"}},
                       {{"u8Output", "uint8[]"}});
  Ref<IWbemServices> svc;
  ASSERT_EQ(connect_wmi(u"ROOT\\WMI", svc), S_OK);
  Ref<IWbemClassObject> params;
  ASSERT_NO_FATAL_FAILURE(inputs(svc.get(), params));
  EXPECT_EQ(put_text(params.get(), u"u64Input", u"1", CIM_UINT64), WBEM_E_NOT_FOUND);
  Var bytes;
  SAFEARRAY *sa = SafeArrayCreateVector(VT_UI1, 0, 64);
  static_cast<uint8_t *>(sa->pvData)[0] = 0x03;
  bytes.v.vt = VT_ARRAY | VT_UI1;
  bytes.v.parray = sa;
  EXPECT_EQ(params->Put(u"u8Input", 0, &bytes, 0), S_OK);

  Bstr path(u"Test_Method.InstanceName=\"ACPI\\\\PNP0C14\\\\KWMI_0\""), method(u"Call");
  EXPECT_EQ(svc->ExecMethod(path, method, 0, nullptr, params.get(), nullptr, nullptr), S_OK);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].in.at("u8Input").as_bytes()->size(), 64u);
  EXPECT_EQ(calls[0].in.at("u8Input").as_bytes()->at(0), 0x03);
  params.reset();
  svc.reset();
}

TEST_F(WmiTest, DynamicClassesAnswerAtQueryTimeAndSurviveReloads) {
  int level = 40;
  sim::wmi::register_dynamic_class(
      {"ROOT\\WMI",
       "Test_Brightness",
       {{"InstanceName", "string"}, {"CurrentBrightness", "uint8"}},
       {"InstanceName"},
       [&level] {
         return std::vector<json>{
             {{"InstanceName", "DISPLAY\\BOE0900\\4&1_0"}, {"CurrentBrightness", level}}};
       }});
  sim::wmi::register_method(
      {"ROOT\\WMI", "Test_Brightness", "Set", {{"Timeout", "uint32"}, {"Brightness", "uint8"}}, {}},
      [&level](const sim::wmi::MethodCall &call) {
        level = int(*call.in.at("Brightness").as_uint());
        return sim::wmi::MethodResult{};
      });
  Finally cleanup{[] {
    sim::wmi::unregister_method("ROOT\\WMI", "Test_Brightness", "Set");
    sim::wmi::unregister_dynamic_class("ROOT\\WMI", "Test_Brightness");
  }};
  sim::load_default_machine(); // registrations are not profile data

  Ref<IWbemServices> svc;
  ASSERT_EQ(connect_wmi(u"ROOT\\WMI", svc), S_OK);
  Ref<IEnumWbemClassObject> e;
  ASSERT_EQ(query(svc.get(), u"SELECT * FROM Test_Brightness", e), S_OK);
  Ref<IWbemClassObject> row;
  ULONG n = 0;
  ASSERT_EQ(e->Next(WBEM_INFINITE, 1, row.out(), &n), S_OK);
  Var path;
  ASSERT_EQ(row->Get(u"__PATH", 0, &path, nullptr, nullptr), S_OK);

  Ref<IWbemClassObject> params;
  ASSERT_NO_FATAL_FAILURE(method_inputs(svc.get(), u"Test_Brightness", u"Set", params));
  EXPECT_EQ(put_text(params.get(), u"Timeout", u"0", CIM_UINT32), S_OK);
  EXPECT_EQ(put_text(params.get(), u"Brightness", u"72", CIM_UINT8), S_OK);
  Bstr method(u"Set");
  // The full path from __PATH names the instance.
  EXPECT_EQ(svc->ExecMethod(path.v.bstrVal, method, 0, nullptr, params.get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(level, 72);

  ASSERT_EQ(query(svc.get(), u"SELECT CurrentBrightness FROM Test_Brightness", e), S_OK);
  ASSERT_EQ(e->Next(WBEM_INFINITE, 1, row.out(), &n), S_OK);
  Var current;
  ASSERT_EQ(row->Get(u"CurrentBrightness", 0, &current, nullptr, nullptr), S_OK);
  EXPECT_EQ(current.v.vt, VT_UI1);
  EXPECT_EQ(current.v.bVal, 72);

  sim::wmi::unregister_method("ROOT\\WMI", "Test_Brightness", "Set");
  sim::wmi::unregister_dynamic_class("ROOT\\WMI", "Test_Brightness");
  ASSERT_EQ(query(svc.get(), u"SELECT * FROM Test_Brightness", e, 0), WBEM_E_INVALID_CLASS);
  row.reset();
  params.reset();
  svc.reset();
}

// A class that hands out its instances one by one: queries match them as they
// come, and one that does not fit the class fails the whole query.
TEST_F(WmiTest, DynamicClassesMayHandOutInstancesOneByOne) {
  std::vector<json> made;
  sim::wmi::register_dynamic_class({"ROOT\\CIMV2",
                                    "Test_Many",
                                    {{"Name", "string"}, {"Code", "uint32"}},
                                    {"Name"},
                                    [] { return std::vector<json>{}; }, // not asked
                                    [&made](const std::function<void(json &&)> &emit) {
                                      for (json j : made)
                                        emit(std::move(j));
                                    }});
  Finally cleanup{[] { sim::wmi::unregister_dynamic_class("ROOT\\CIMV2", "Test_Many"); }};
  for (int i = 0; i < 6; ++i)
    made.push_back({{"Name", "dev" + std::to_string(i)}, {"Code", i % 3 == 0 ? 28 : 0}});

  Ref<IWbemServices> svc;
  ASSERT_EQ(connect_wmi(u"ROOT\\CIMV2", svc), S_OK);
  Ref<IEnumWbemClassObject> e;
  ASSERT_EQ(query(svc.get(), u"SELECT Name FROM Test_Many WHERE Code != 0", e, 0), S_OK);
  std::vector<std::u16string> names;
  for (;;) {
    Ref<IWbemClassObject> row;
    ULONG n = 0;
    if (e->Next(WBEM_INFINITE, 1, row.out(), &n) != WBEM_S_NO_ERROR || n != 1) break;
    Var name, code;
    ASSERT_EQ(row->Get(u"Name", 0, &name, nullptr, nullptr), S_OK);
    names.emplace_back(reinterpret_cast<const char16_t *>(name.v.bstrVal));
    EXPECT_EQ(row->Get(u"Code", 0, &code, nullptr, nullptr), WBEM_E_NOT_FOUND); // not selected
  }
  EXPECT_EQ(names, (std::vector<std::u16string>{u"dev0", u"dev3"}));
  EXPECT_EQ(sim::wmi::instances("ROOT\\CIMV2", "Test_Many").size(), 6u);

  made.insert(made.begin() + 4, json{{"Name", "bad"}, {"Code", "not a number"}});
  EXPECT_EQ(query(svc.get(), u"SELECT Name FROM Test_Many WHERE Code != 0", e, 0),
            WBEM_E_PROVIDER_FAILURE);
  EXPECT_TRUE(sim::wmi::instances("ROOT\\CIMV2", "Test_Many").empty());
  e.reset();
  svc.reset();
}

// A class recorded from a machine answers with its recorded rows even where
// a platform area makes the class (here the device tree's Win32_PnPEntity);
// without "recorded" the area's class wins, and saving keeps the mark.
TEST_F(WmiTest, RecordedClassesAnswerBeforeTheAreasOwn) {
  auto pnp_class = [](bool recorded) {
    json cls = {{"properties", {{"DeviceID", "string"}, {"Caption", "string"}}},
                {"key", "DeviceID"},
                {"instances", {{{"DeviceID", "ROOT\\RECORDED\\0"}, {"Caption", "recorded"}}}}};
    if (recorded) cls["recorded"] = true;
    return json{{"base", "default"}, {"wmi", {{"ROOT\\CIMV2", {{"Win32_PnPEntity", cls}}}}}};
  };
  auto captions = [this] {
    std::vector<std::u16string> out;
    Ref<IWbemServices> svc;
    EXPECT_EQ(connect_wmi(u"ROOT\\CIMV2", svc), S_OK);
    Ref<IEnumWbemClassObject> e;
    EXPECT_EQ(query(svc.get(), u"SELECT Caption FROM Win32_PnPEntity", e), S_OK);
    for (;;) {
      Ref<IWbemClassObject> row;
      ULONG n = 0;
      if (!e || e->Next(WBEM_INFINITE, 1, row.out(), &n) != WBEM_S_NO_ERROR) break;
      Var caption;
      EXPECT_EQ(row->Get(u"Caption", 0, &caption, nullptr, nullptr), S_OK);
      if (caption.v.vt == VT_BSTR) out.emplace_back(caption.v.bstrVal);
    }
    return out;
  };

  sim::load_profile(pnp_class(true));
  EXPECT_EQ(captions(), std::vector<std::u16string>{u"recorded"});
  json saved = sim::save_profile();
  EXPECT_EQ(saved["wmi"]["ROOT\\CIMV2"]["Win32_PnPEntity"]["recorded"], true);
  sim::load_profile(saved);
  EXPECT_EQ(captions(), std::vector<std::u16string>{u"recorded"});

  sim::load_profile(pnp_class(false));
  std::vector<std::u16string> from_tree = captions();
  EXPECT_GT(from_tree.size(), 1u);
  EXPECT_EQ(std::count(from_tree.begin(), from_tree.end(), u"recorded"), 0);

  json bad = pnp_class(true);
  bad["wmi"]["ROOT\\CIMV2"]["Win32_PnPEntity"]["recorded"] = "yes";
  EXPECT_THROW(sim::load_profile(bad), std::runtime_error);
}

TEST_F(WmiTest, ProfileSectionLoadsMergesAndRejects) {
  json extra = {{"base", "default"},
                {"wmi",
                 {{"ROOT\\CIMV2",
                   {{"Test_Board",
                     {{"properties", {{"Tag", "string"}, {"Product", "string"}}},
                      {"key", {"Tag"}},
                      {"instances", {{{"Tag", "Base Board"}, {"Product", "X1"}}}}}}}},
                  {"ROOT\\Custom", json::object()}}}};
  sim::load_profile(extra);
  auto rows = sim::wmi::instances("root\\cimv2", "test_board");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at("product").as_text(), u"X1");
  Ref<IWbemServices> svc;
  EXPECT_EQ(connect_wmi(u"ROOT\\Custom", svc), S_OK);
  svc.reset();
  json saved = sim::save_profile();
  EXPECT_EQ(saved["wmi"]["ROOT\\CIMV2"]["Test_Board"]["instances"][0]["Product"], "X1");

  json bad[] = {
      {{"wmi", {{"ROOT\\CIMV2", {{"C", {{"properties", {{"P", "int"}}}}}}}}}},
      {{"wmi",
        {{"ROOT\\CIMV2",
          {{"C", {{"properties", {{"P", "uint8"}}}, {"instances", {{{"P", 256}}}}}}}}}}},
      {{"wmi",
        {{"ROOT\\CIMV2",
          {{"C", {{"properties", {{"P", "uint8"}}}, {"instances", {{{"Q", 1}}}}}}}}}}},
      {{"wmi", {{"ROOT\\CIMV2", {{"C", {{"properties", {{"P", "uint8"}}}, {"key", {"K"}}}}}}}}},
      {{"wmi", {{"ROOT\\CIMV2", {{"C", {{"propertys", json::object()}}}}}}}},
  };
  for (const auto &profile : bad)
    EXPECT_THROW(sim::load_profile(profile), std::runtime_error);
}

TEST_F(MethodTest, EveryCallCanBeMadeToFail) {
  const char *calls_to_fail[] = {
      "CoCreateInstance",
      "IWbemLocator::ConnectServer",
      "IWbemServices::GetObject",
      "IWbemClassObject::GetMethod",
      "IWbemClassObject::SpawnInstance",
      "IWbemClassObject::Put",
      "IWbemServices::ExecMethod",
      "IWbemClassObject::Get",
      "IWbemServices::ExecQuery",
      "IEnumWbemClassObject::Next",
  };
  const HRESULT injected = HRESULT(0x8004DEAD);
  for (const char *name : calls_to_fail) {
    sim::fail_always(name, injected);
    HRESULT first_failure = S_OK;
    auto note = [&](HRESULT hr) {
      if (FAILED(hr) && first_failure == S_OK) first_failure = hr;
      return SUCCEEDED(hr);
    };
    [&] {
      Ref<IWbemLocator> loc;
      if (!note(create_locator(loc))) return;
      Bstr ns(u"ROOT\\WMI"), cls(u"Test_Method"), m(u"Call");
      Ref<IWbemServices> svc;
      if (!note(loc->ConnectServer(ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr, svc.out())))
        return;
      Ref<IWbemClassObject> def, sig, params, out;
      if (!note(svc->GetObject(cls, 0, nullptr, def.out(), nullptr))) return;
      if (!note(def->GetMethod(m, 0, sig.out(), nullptr))) return;
      if (!note(sig->SpawnInstance(0, params.out()))) return;
      if (!note(put_text(params.get(), u"u64Input", u"1", CIM_UINT64))) return;
      Bstr path(u"Test_Method.InstanceName='ACPI\\PNP0C14\\KWMI_0'");
      if (!note(svc->ExecMethod(path, m, 0, nullptr, params.get(), out.out(), nullptr))) return;
      Var reply;
      if (!note(out->Get(u"u8Output", 0, &reply, nullptr, nullptr))) return;
      Ref<IEnumWbemClassObject> e;
      if (!note(query(svc.get(), u"SELECT * FROM Test_Method", e))) return;
      Ref<IWbemClassObject> row;
      ULONG n = 0;
      note(e->Next(WBEM_INFINITE, 1, row.out(), &n));
    }();
    EXPECT_EQ(first_failure, injected) << name;
    EXPECT_TRUE(LedgerClean()) << name;
    sim::clear_faults();
  }
}

} // namespace
