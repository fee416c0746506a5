// CWMI's queries: COM initialisation, the query skeleton with its failure
// paths, the joins and conversions, copies, and out-of-memory exceptions.
#include "fixture.h"
#include "wmi_client.h"

#include <hal/wmi.h>
#include <sim/com.h>
#include <sim/devices.h>
#include <sim/text.h>
#include <sim/wmi.h>

#include <atlbase.h>
#include <comdef.h>
#include <devpkey.h>
#include <objbase.h>
#include <wbemidl.h>

#include <cstring>
#include <thread>
#include <vector>

using sim::json;

namespace {

constexpr const char *kNs = "ROOT\\CIMV2";
constexpr UINT kNoValue = 0xFFFFFFFF;

class WmiQueries : public ComStateTest {
protected:
  void SetUp() override {
    ComStateTest::SetUp();
    sim::wmi::add_class(kNs, "Test_Item",
                        {{"Id", "uint32"},
                         {"Name", "string"},
                         {"Value", "uint32"},
                         {"Small", "uint8"},
                         {"Flag", "boolean"},
                         {"Signed", "sint64"},
                         {"Data", "uint8[]"}},
                        {"Id"});
  }

  void Add(const json &values) { sim::wmi::add_instance(kNs, "Test_Item", values); }
};

TEST_F(WmiQueries, FirstRowConversions) {
  Add({{"Id", 1}, {"Name", "red"}, {"Value", 7}, {"Small", 200}, {"Flag", true}});
  Add({{"Id", 2}, {"Name", "green"}, {"Value", 8}, {"Small", 1}, {"Flag", false}});
  {
    CWMI wmi(TEXT("ROOT\\CIMV2"));
    EXPECT_EQ(wmi.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")), TEXT("red"));
    EXPECT_TRUE(OnlyNamesLive());
    EXPECT_EQ(wmi.SelectUInt(TEXT("SELECT Value FROM Test_Item WHERE Id = 2"), TEXT("Value")), 8u);
    // An 8-bit property is zero-extended.
    EXPECT_EQ(wmi.SelectUInt(TEXT("SELECT Small FROM Test_Item"), TEXT("Small")), 200u);
    EXPECT_TRUE(wmi.SelectBool(TEXT("SELECT Flag FROM Test_Item"), TEXT("Flag")));
    EXPECT_FALSE(wmi.SelectBool(TEXT("SELECT Flag FROM Test_Item WHERE Id = 2"), TEXT("Flag")));
    EXPECT_TRUE(OnlyNamesLive());
  }
  EXPECT_TRUE(LedgerClean());
}

TEST_F(WmiQueries, FailureValuesForNoRowsNullsAndBadQueries) {
  Add({{"Id", 1}}); // every other property NULL
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  struct Case {
    const char16_t *query;
    const char16_t *property;
  } cases[] = {
      {u"SELECT Value FROM Test_Item WHERE Id = 9", u"Value"}, // matches nothing
      {u"SELECT Name FROM Test_Item", u"Name"},                // NULL
      {u"SELECT Name FROM No_Such_Class", u"Name"},            // query fails
      {u"SELEKT Name FROM Test_Item", u"Name"},                // malformed
      {u"SELECT Name FROM Test_Item", u"NoSuchProperty"},      // Get fails
  };
  for (const Case &c : cases) {
    EXPECT_EQ(wmi.SelectStr(c.query, c.property), TEXT(""));
    EXPECT_EQ(wmi.SelectStrB(c.query, c.property), TEXT(""));
    EXPECT_EQ(wmi.SelectUInt(c.query, c.property), kNoValue);
    EXPECT_FALSE(wmi.SelectBool(c.query, c.property));
    BYTE out[4] = {9, 9, 9, 9};
    EXPECT_FALSE(wmi.Select(c.query, c.property, out, 4));
    EXPECT_EQ(out[0], 9);
    EXPECT_TRUE(OnlyNamesLive());
  }
  CWMI elsewhere(TEXT("ROOT\\NoSuchNamespace"));
  EXPECT_EQ(elsewhere.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")), TEXT(""));
}

TEST_F(WmiQueries, JoinsKeepEmptyValuesAsTheyFall) {
  struct Case {
    std::vector<json> names; // one row each, in Id order
    const char16_t *joined;
  } cases[] = {
      {{"red", "green", "blue"}, u"red;green;blue"},
      {{"", "green"}, u"green"},
      {{"red", ""}, u"red;"},
      {{"a;b", nullptr, "c"}, u"a;b;c"},
      {{}, u""},
  };
  for (const Case &c : cases) {
    sim::reset_all();
    SetUp();
    int id = 0;
    for (const json &name : c.names)
      Add({{"Id", ++id}, {"Name", name}});
    CWMI wmi(TEXT("ROOT\\CIMV2"));
    EXPECT_EQ(wmi.SelectStrA(TEXT("Test_Item"), TEXT("Name")), c.joined);
    EXPECT_EQ(wmi.SelectStrB(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")), c.joined);
    EXPECT_TRUE(OnlyNamesLive());
  }
}

TEST_F(WmiQueries, UIntArraySkipsZeroesAndKeepsSigns) {
  int id = 0;
  for (json v : {json(3), json(0), json(5), json(nullptr), json(-7), json(int64_t(1) << 40)})
    Add({{"Id", ++id},
         {"Signed", v},
         {"Value", v.is_number() ? json(v.get<int64_t>() & 0xFFFFFFFF) : v}});
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  // 64-bit integers arrive as decimal text.
  EXPECT_EQ(wmi.SelectUIntArray(TEXT("Test_Item"), TEXT("Signed")), TEXT("3;5;-7;1099511627776"));
  EXPECT_EQ(wmi.SelectUIntArray(TEXT("Test_Item"), TEXT("Value")), TEXT("3;5;4294967289"));
  EXPECT_EQ(wmi.SelectUIntArray(TEXT("Test_Item"), TEXT("Name")), TEXT("")); // all NULL
  EXPECT_EQ(wmi.SelectUIntArray(TEXT("No_Such_Class"), TEXT("Signed")), TEXT(""));
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(WmiQueries, SelectCopiesTheArrayAndZeroFillsTheRest) {
  Add({{"Id", 1}, {"Data", {1, 2, 3}}, {"Name", "text"}});
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  const char16_t *query = u"SELECT Data FROM Test_Item";
  struct Case {
    int length;
    std::vector<BYTE> expected; // then the guard byte 0xEE
  } cases[] = {{0, {}}, {2, {1, 2}}, {3, {1, 2, 3}}, {6, {1, 2, 3, 0, 0, 0}}, {-1, {}}};
  for (const Case &c : cases) {
    std::vector<BYTE> out(8, 0xEE);
    EXPECT_TRUE(wmi.Select(query, TEXT("Data"), out.data(), c.length)) << c.length;
    std::vector<BYTE> want = c.expected;
    want.resize(8, 0xEE);
    EXPECT_EQ(out, want) << c.length;
  }
  BYTE out[4] = {};
  EXPECT_FALSE(wmi.Select(TEXT("SELECT Name FROM Test_Item"), TEXT("Name"), out, 4)); // no array
  sim::fail_call("SafeArrayAccessData", E_UNEXPECTED);
  EXPECT_FALSE(wmi.Select(query, TEXT("Data"), out, 4));
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(WmiQueries, EveryFailureOfTheSkeletonGivesTheFailureValue) {
  Add({{"Id", 1}, {"Name", "red"}, {"Value", 7}, {"Data", {1}}});
  Add({{"Id", 2}, {"Name", "green"}, {"Value", 8}, {"Data", {2}}});
  const char *calls[] = {"CoCreateInstance",           "IWbemLocator::ConnectServer",
                         "CoSetProxyBlanket",          "IWbemServices::ExecQuery",
                         "IEnumWbemClassObject::Next", "IWbemClassObject::Get"};
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  for (const char *call : calls) {
    SCOPED_TRACE(call);
    sim::fail_always(call, WBEM_E_FAILED);
    BYTE out[1] = {};
    EXPECT_FALSE(wmi.Select(TEXT("SELECT Data FROM Test_Item"), TEXT("Data"), out, 1));
    EXPECT_EQ(wmi.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")), TEXT(""));
    EXPECT_EQ(wmi.SelectStrA(TEXT("Test_Item"), TEXT("Name")), TEXT(""));
    EXPECT_EQ(wmi.SelectStrB(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")), TEXT(""));
    EXPECT_EQ(wmi.SelectUInt(TEXT("SELECT Value FROM Test_Item"), TEXT("Value")), kNoValue);
    EXPECT_FALSE(wmi.SelectBool(TEXT("SELECT Flag FROM Test_Item"), TEXT("Flag")));
    EXPECT_EQ(wmi.SelectUIntArray(TEXT("Test_Item"), TEXT("Value")), TEXT(""));
    EXPECT_TRUE(OnlyNamesLive());
    sim::clear_faults();
  }
  // A later row that fails ends the join with what came before.
  sim::fail_call("IEnumWbemClassObject::Next", WBEM_E_FAILED, 0, 2);
  EXPECT_EQ(wmi.SelectStrA(TEXT("Test_Item"), TEXT("Name")), TEXT("red"));
  sim::fail_call("IWbemClassObject::Get", WBEM_E_FAILED, 0, 1);
  EXPECT_EQ(wmi.SelectStrA(TEXT("Test_Item"), TEXT("Name")), TEXT("green"));
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(WmiQueries, InitialisationAcceptsExistingStates) {
  Add({{"Id", 1}, {"Name", "red"}});
  // COM already initialised on the thread, security already set.
  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  ASSERT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
            S_OK);
  {
    CWMI wmi(TEXT("ROOT\\CIMV2"));
    EXPECT_EQ(wmi.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")), TEXT("red"));
  }
  struct Case {
    const char *call;
    HRESULT result;
    bool initialised;
  } cases[] = {
      {"CoInitializeEx", E_OUTOFMEMORY, false},
      {"CoInitializeEx", E_INVALIDARG, false},
      {"CoInitializeSecurity", RPC_E_TOO_LATE, true},
      {"CoInitializeSecurity", E_ACCESSDENIED, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.call << " " << std::hex << c.result);
    sim::fail_call(c.call, c.result);
    CWMI wmi(TEXT("ROOT\\CIMV2"));
    EXPECT_EQ(wmi.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")),
              c.initialised ? u"red" : u"");
    // A failed initialisation is retried.
    EXPECT_TRUE(wmi.Init());
    EXPECT_EQ(wmi.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")), TEXT("red"));
    sim::clear_faults();
  }
  EXPECT_TRUE(LedgerClean());
}

TEST_F(WmiQueries, SingleThreadedApartmentStillQueries) {
  Add({{"Id", 1}, {"Name", "red"}});
  std::u16string name;
  std::thread([&] {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CWMI wmi(TEXT("ROOT\\CIMV2"));
    name = wmi.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name"));
  }).join();
  EXPECT_EQ(name, u"red");
}

TEST_F(WmiQueries, CopiesOwnTheirNames) {
  Add({{"Id", 1}, {"Name", "red"}});
  {
    CWMI original(TEXT("ROOT\\CIMV2"));
    CWMI copy(original);
    CWMI assigned(TEXT("ROOT\\WMI"));
    assigned = original;
    CWMI &same = assigned;
    assigned = same; // assignment to itself keeps the names
    EXPECT_EQ(sim::ledger().live(sim::Resource::Bstr), 6);
    EXPECT_EQ(assigned.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")), TEXT("red"));
    EXPECT_EQ(copy.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name")), TEXT("red"));
  }
  EXPECT_TRUE(LedgerClean()); // each string freed exactly once
}

TEST_F(WmiQueries, OutOfMemoryForQueryStringsThrows) {
  Add({{"Id", 1}, {"Name", "red"}});
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  // The strings a query makes, in order: namespace, query, property (ATL),
  // then the query language ("WQL", compiler COM support).
  for (unsigned nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    sim::reset_calls();
    sim::fail_call("SysAllocString", 0, 0, nth);
    if (nth < 4) {
      try {
        wmi.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name"));
        ADD_FAILURE() << "no exception";
      } catch (const ATL::CAtlException &e) {
        EXPECT_EQ(HRESULT(e), E_OUTOFMEMORY);
      }
    } else {
      try {
        wmi.SelectStr(TEXT("SELECT Name FROM Test_Item"), TEXT("Name"));
        ADD_FAILURE() << "no exception";
      } catch (const _com_error &e) {
        EXPECT_EQ(e.Error(), E_OUTOFMEMORY);
      }
    }
    EXPECT_TRUE(OnlyNamesLive());
    sim::clear_faults();
  }
}

} // namespace

namespace {

// An equality is answered from the class's index, everything else by
// matching every row: the rows, and their order, are the same either way.
TEST_F(WmiQueries, IndexedEqualitiesFindWhatMatchingEveryRowFinds) {
  Add({{"Id", 1}, {"Name", "Red"}, {"Flag", true}, {"Signed", -7}});
  Add({{"Id", 2}, {"Name", "red"}, {"Flag", false}, {"Small", 3}});
  Add({{"Id", 3}, {"Name", "Green"}, {"Flag", true}, {"Signed", 7}});
  Add({{"Id", 4}}); // every other property NULL
  Add({{"Id", 5}, {"Name", "red "}, {"Small", 3}});
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  struct Case {
    const char16_t *where;
    const char16_t *names;
  } cases[] = {
      {u"Name = 'RED'", u"Red;red"},
      {u"'red' = Name", u"Red;red"},
      {u"Name = \"red\" AND Id = 2", u"red"},
      {u"Small = 3 AND Name = 'RED'", u"red"},
      {u"Id = '3'", u"Green"},
      {u"Signed = -7", u"Red"},
      {u"Flag = TRUE", u"Red;Green"},
      {u"Flag = 0", u"red"},
      {u"Name = 'red' OR Id = 3", u"Red;red;Green"},
      {u"NOT Name = 'red'", u"Green;red "},
      {u"Name != 'red'", u"Green;red "},
      {u"Small <> 3", u""},
      {u"Flag != FALSE AND Id != 3", u"Red"},
      {u"Id != 2 AND Name = 'red'", u"Red"},
      {u"Name = 'blue'", u""},
      {u"Value = 4294967296", u""},
  };
  for (const Case &c : cases) {
    std::u16string query = std::u16string(u"SELECT Name FROM Test_Item WHERE ") + c.where;
    EXPECT_EQ(wmi.SelectStrB(query.c_str(), TEXT("Name")), c.names) << sim::utf16_to_utf8(c.where);
  }
  EXPECT_EQ(
      wmi.SelectUInt(TEXT("SELECT Id FROM Test_Item WHERE Name IS NULL AND Id = 4"), TEXT("Id")),
      4u);
  // An instance added later is found through the index too.
  Add({{"Id", 6}, {"Name", "RED"}});
  EXPECT_EQ(wmi.SelectStrB(TEXT("SELECT Name FROM Test_Item WHERE Name = 'red'"), TEXT("Name")),
            TEXT("Red;red;RED"));
  EXPECT_TRUE(OnlyNamesLive());
}

// A dynamic class that names its version is asked for its instances once
// per version; a new version, or the class registered again, is asked again.
TEST_F(WmiQueries, AVersionedDynamicClassIsMadeOncePerVersion) {
  int made = 0;
  std::string version = "1";
  auto instances = [&] {
    ++made;
    return std::vector<json>{{{"Name", "made " + std::to_string(made)}}};
  };
  auto define = [&] {
    sim::wmi::register_dynamic_class(
        {kNs, "Test_Versioned", {{"Name", "string"}}, {"Name"}, instances, nullptr, [&] {
           return version;
         }});
  };
  define();
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  const WCHAR *query = TEXT("SELECT Name FROM Test_Versioned");
  EXPECT_EQ(wmi.SelectStr(query, TEXT("Name")), TEXT("made 1"));
  EXPECT_EQ(wmi.SelectStr(query, TEXT("Name")), TEXT("made 1"));
  EXPECT_EQ(made, 1);
  version = "2";
  EXPECT_EQ(wmi.SelectStr(query, TEXT("Name")), TEXT("made 2"));
  define();
  EXPECT_EQ(wmi.SelectStr(query, TEXT("Name")), TEXT("made 3"));
  sim::wmi::unregister_dynamic_class(kNs, "Test_Versioned");
  EXPECT_TRUE(OnlyNamesLive());
}

// The classes made from the device tree follow its changes.
TEST_F(WmiQueries, DeviceClassesFollowTheTree) {
  ASSERT_FALSE(sim::device_tree().devices.empty());
  std::u16string id = sim::device_tree().devices.front().instance_id;
  std::u16string escaped;
  for (char16_t c : id) {
    if (c == u'\\' || c == u'\'') escaped += u'\\';
    escaped += c;
  }
  std::u16string query =
      u"SELECT Description FROM Win32_PnPEntity WHERE DeviceID = '" + escaped + u"'";
  CWMI wmi(TEXT("ROOT\\CIMV2"));
  EXPECT_NE(wmi.SelectStr(query.c_str(), TEXT("Description")), TEXT("Changed Description"));
  sim::devices().find(id)->set(
      sim::DeviceProperty::string(DEVPKEY_Device_DeviceDesc, u"Changed Description"));
  EXPECT_EQ(wmi.SelectStr(query.c_str(), TEXT("Description")), TEXT("Changed Description"));
  sim::devices().devices.erase(sim::devices().devices.begin());
  EXPECT_EQ(wmi.SelectStr(query.c_str(), TEXT("Description")), TEXT(""));
  EXPECT_TRUE(OnlyNamesLive());
}

} // namespace
