// The simulated machine's plumbing: profiles, the ledger and fault injection.
#include "fixture.h"

#include <windows.h>

#include <thread>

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
