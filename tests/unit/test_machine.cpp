// The simulated machine's plumbing: profiles, the ledger and fault injection.
#include "fixture.h"

#include <windows.h>

#include <fstream>
#include <thread>

#include <unistd.h>

using sim::json;

TEST(Profiles, MergeLaysObjectsOverEachOther) {
  json base = {{"a", {{"x", 1}, {"y", 2}}}, {"list", {1, 2}}};
  json over = {{"a", {{"y", 3}}}, {"list", {9}}};
  json merged = sim::merge_profiles(base, over);
  EXPECT_EQ(merged["a"]["x"], 1);
  EXPECT_EQ(merged["a"]["y"], 3);
  EXPECT_EQ(merged["list"], json({9}));
}

TEST(Profiles, UnknownKeyAndBadBaseAreRejected) {
  EXPECT_THROW(sim::load_profile(json{{"no_such_section", 1}}), std::runtime_error);
  EXPECT_THROW(sim::load_profile(json{{"base", "other"}}), std::runtime_error);
  EXPECT_THROW(sim::load_profile(json::array()), std::runtime_error);
  EXPECT_NO_THROW(sim::load_profile(json{{"_comment", "ignored"}}));
}

// The message load_profile gives for `profile`, or "" when it loads.
std::string LoadError(const json &profile) {
  try {
    sim::load_profile(profile);
  } catch (const std::exception &e) {
    return e.what();
  }
  return "";
}

TEST(ProfileIntegers, EveryIntegerFieldIsCheckedAndNamedByItsPath) {
  struct Case {
    const char *profile;
    const char *error; // "" loads
  };
  const Case cases[] = {
      {R"({"display": {"internal": {"levels": [1e100]}}})",
       "display.internal.levels[0]: must be an integer from 0 to 100"},
      {R"({"display": {"internal": {"levels": [0, 50, 101]}}})",
       "display.internal.levels[2]: must be an integer from 0 to 100"},
      {R"({"display": {"internal": {"levels": [-1]}}})",
       "display.internal.levels[0]: must be an integer from 0 to 100"},
      {R"({"display": {"internal": {"brightness": "high"}}})",
       "display.internal.brightness: must be a number"},
      {R"({"display": {"internal": {"brightness": 1.5}}})",
       "display.internal.brightness: must be an integer from 0 to 100"},
      {R"({"display": {"internal": {"brightness": 5e1, "levels": [50.0, 1e2]}}})", ""},
      {R"({"display": {"internal": {"present": 1}}})",
       "display.internal.present: must be true or false"},
      {R"({"power": {"battery_life_time": 1e100}})",
       "power.battery_life_time: must be an integer from 0 to 4294967295"},
      {R"({"power": {"battery_life_time": -1}})",
       "power.battery_life_time: must be an integer from 0 to 4294967295"},
      {R"({"power": {"battery_life_percent": 256}})",
       "power.battery_life_percent: must be an integer from 0 to 255"},
      {R"({"power": {"ac_line_status": true}})", "power.ac_line_status: must be a number"},
      {R"({"firmware": {"reply_size": 0}})",
       "firmware.reply_size: must be an integer from 1 to 4096"},
      {R"({"firmware": {"reply_size": 1e300}})",
       "firmware.reply_size: must be an integer from 1 to 4096"},
      {R"({"firmware": {"pl1": {"max": 4294967296}}})",
       "firmware.pl1.max: must be an integer from 0 to 4294967295"},
      {R"({"firmware": {"pl1": {"hundredths": 100}}})",
       "firmware.pl1.hundredths: must be an integer from 0 to 99"},
      {R"({"firmware": {"odvp": [{"index": 5}, {"index": 2.5}]}})",
       "firmware.odvp[1].index: must be an integer from 0 to 255"},
      {R"({"firmware": {"odvp": [{"value": 1}]}})", "firmware.odvp[0].index: missing"},
      {R"({"firmware": {"readings": {"3": [1, 300]}}})",
       "firmware.readings.3[1]: must be an integer from 0 to 255"},
      {R"({"firmware": {"readings": {"3x": [1]}}})",
       "firmware.readings.3x: a selector must be a number from 0 to 255 (decimal or 0x hex)"},
      {R"({"firmware": {"fail": [{"group": 3, "function": 13, "status": -0.5}]}})",
       "firmware.fail[0].status: must be an integer from 0 to 255"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profile);
    std::string error = LoadError(json::parse(c.profile));
    if (*c.error)
      EXPECT_EQ(std::string("machine profile: ") + c.error, error);
    else
      EXPECT_EQ("", error);
  }
}

TEST(ProfileErrors, NameTheFullKeyPathInEverySection) {
  struct Case {
    const char *profile;
    const char *error;
  };
  const Case cases[] = {
      {R"({"display": []})", "display: must be an object"},
      {R"({"display": {"internal": {"colour": 1}}})", "display.internal.colour: unknown field"},
      {R"({"display": {"internal": {"levels": []}}})",
       "display.internal.levels: must not be empty"},
      {R"({"power": {"battery_saver": "yes"}})", "power.battery_saver: must be true or false"},
      {R"({"firmware": {"input": "u16Input"}})",
       "firmware.input: must be \"u64Input\" or \"u8Input\""},
      {R"({"firmware": {"instance": 5}})", "firmware.instance: must be text"},
      {R"({"wifi": {"interfaces": [{"description": "x"}]}})", "wifi.interfaces[0].guid: missing"},
      {R"({"wifi": {"interfaces": [{"guid": "{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}",
            "description": "x", "phys": [{"software": "dim"}]}]}})",
       "wifi.interfaces[0].phys[0].software: unknown radio state \"dim\""},
      {R"({"wifi": {"interfaces": [{"guid": "{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}",
            "description": "x", "refuse_set": 1.5}]}})",
       "wifi.interfaces[0].refuse_set: must be an integer from 0 to 4294967295"},
      {R"({"registry": {"HKEY_LOCAL_MACHINE": {"A\\B": {"v": {"type": "REG_DWORD", "data": 1e10}}}}})",
       "registry.HKEY_LOCAL_MACHINE.A\\B.v.data: must be an integer from 0 to 4294967295"},
      {R"({"registry": {"HKEY_LOCAL_MACHINE": {"A": {"v": {"type": "REG_SZ", "data": "x", "extra": 1}}}}})",
       "registry.HKEY_LOCAL_MACHINE.A.v.extra: unknown field"},
      {R"({"registry": {"HKEY_NOWHERE": {}}})", "registry.HKEY_NOWHERE: unknown root key"},
      {R"({"smbios": {"structures": [{"type": 1}, {"type": 2, "handle": 70000}]}})",
       "smbios.structures[1].handle: must be an integer from 0 to 65535"},
      {R"({"smbios": {"structures": [{"type": 1, "strings": ["a", 2]}]}})",
       "smbios.structures[0].strings[1]: must be text"},
      {R"({"smbios": {"version": {"major": 3.5}}})",
       "smbios.version.major: must be an integer from 0 to 255"},
      {R"({"smbios": {"hex": "00 1"}})", "smbios.hex: odd number of hex digits"},
      {R"({"smbios": {"wmi": null}})", "smbios.wmi: must be true or false"},
      {R"({"wmi": {"ROOT\\CIMV2": {"C": {"properties": {"P": "uint8"},
            "instances": [{"P": 1}, {"P": 256}]}}}})",
       "wmi.ROOT\\CIMV2.C.instances[1].P: 256 is out of range for a uint8 value"},
      {R"({"wmi": {"ROOT\\CIMV2": {"C": {"propertys": {}}}}})",
       "wmi.ROOT\\CIMV2.C.propertys: unknown field"},
      {R"({"wmi": {"ROOT\\CIMV2": {"C": {"properties": {"P": "int"}}}}})",
       "wmi.ROOT\\CIMV2.C.properties.P: \"int\" is not a CIM type"},
      {R"({"no_such_section": 1})", "no_such_section: unknown section"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profile);
    EXPECT_EQ(std::string("machine profile: ") + c.error, LoadError(json::parse(c.profile)));
  }
}

TEST(ProfileErrors, AnEmptyProfileDirectoryIsNoMachine) {
  auto dir = std::filesystem::temp_directory_path() / ("empty-profile-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "notes.txt") << "not a part\n";
  EXPECT_THROW(sim::load_profile_file(dir.string()), std::runtime_error);
  std::filesystem::remove_all(dir);
}

TEST(ProfileIntegers, TheReaderKeepsToTheTypeItReturns) {
  EXPECT_EQ(INT64_MIN, sim::profile_integer<int64_t>(json(INT64_MIN), "x"));
  EXPECT_EQ(UINT64_MAX, sim::profile_integer<uint64_t>(json(UINT64_MAX), "x"));
  EXPECT_EQ(-3, sim::profile_integer<int8_t>(json(-3.0), "x"));
  EXPECT_EQ(0u, sim::profile_integer<unsigned>(json(-0.0), "x"));
  for (json bad : {json(128), json(-129), json(1e19), json(-1e19), json(0.25),
                   json(std::numeric_limits<double>::infinity()),
                   json(std::numeric_limits<double>::quiet_NaN())}) {
    SCOPED_TRACE(bad.dump());
    try {
      sim::profile_integer<int8_t>(bad, "a.b[1]");
      ADD_FAILURE() << "accepted";
    } catch (const sim::ProfileError &e) {
      EXPECT_STREQ("a.b[1]: must be an integer from -128 to 127", e.what());
    }
  }
  EXPECT_THROW(sim::profile_integer<uint64_t>(json(-1), "x"), sim::ProfileError);
  EXPECT_THROW(sim::profile_integer<int>(json(nullptr), "x"), sim::ProfileError);
}

TEST(Ledger, CountsAndCatchesDoubleRelease) {
  sim::ledger().reset();
  int a = 0, b = 0;
  sim::ledger().acquire(sim::Resource::Bstr, &a);
  sim::ledger().acquire(sim::Resource::RegKey, &b);
  EXPECT_EQ(sim::ledger().total_live(), 2);
  EXPECT_TRUE(sim::ledger().release(sim::Resource::Bstr, &a));
  EXPECT_FALSE(sim::ledger().release(sim::Resource::Bstr, &a));
  EXPECT_FALSE(sim::ledger().release(sim::Resource::Bstr, &b)); // wrong kind
  EXPECT_EQ(sim::ledger().misuses(), 2);
  EXPECT_EQ(sim::ledger().live(sim::Resource::RegKey), 1);
  sim::ledger().reset();
}

TEST(Faults, NthUseFailsForTheGivenTimes) {
  sim::clear_faults();
  sim::reset_calls();
  sim::fail_call("Probe", 7, ERROR_ACCESS_DENIED, 2, 2);
  SetLastError(0);
  EXPECT_FALSE(sim::fault("Probe"));
  auto f = sim::fault("Probe");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->result, 7);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(sim::fault("Probe"));
  EXPECT_FALSE(sim::fault("Probe"));
  EXPECT_EQ(sim::call_count("Probe"), 4u);
  sim::fail_always("Other", 1);
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(sim::fault("Other"));
  sim::clear_faults();
  EXPECT_FALSE(sim::fault("Other"));
}

TEST(LastError, IsPerThread) {
  SetLastError(42);
  DWORD seen = 1;
  std::thread([&] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), 42u);
}
