// The simulated machine's plumbing: profiles, the ledger and fault injection.
#include "fixture.h"

#include <sim/display.h>
#include <sim/smbios.h>
#include <sim/wifi.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

using sim::json;

// Objects merge key by key, so "x" survives while "y" is replaced. Arrays are replaced whole: [9]
// over [1, 2] gives [9], not [9, 2] or [1, 2, 9].
TEST(Profiles, MergeLaysObjectsOverEachOther) {
  json base = {{"a", {{"x", 1}, {"y", 2}}}, {"list", {1, 2}}};
  json over = {{"a", {{"y", 3}}}, {"list", {9}}};
  json merged = sim::merge_profiles(base, over);
  EXPECT_EQ(merged["a"]["x"], 1);
  EXPECT_EQ(merged["a"]["y"], 3);
  EXPECT_EQ(merged["list"], json({9}));
}

// An unknown section, a base other than the built-in one and a top level that is no object are
// each errors. A key with a leading underscore is a comment and loads without complaint.
TEST(Profiles, UnknownKeyAndBadBaseAreRejected) {
  EXPECT_THROW(sim::load_profile(json{{"no_such_section", 1}}), std::runtime_error);
  EXPECT_THROW(sim::load_profile(json{{"base", "other"}}), std::runtime_error);
  EXPECT_THROW(sim::load_profile(json::array()), std::runtime_error);
  EXPECT_NO_THROW(sim::load_profile(json{{"_comment", "ignored"}}));
}

// A profile on the built-in machine reads the sections it leaves alone only
// when they are needed; what it gives is the machine its whole merge over the
// built-in one gives, for every shipped overlay, and a mistake in a section it
// gives is the load's own error.
TEST(Profiles, AnOverlayIsTheMachineOfItsWholeMerge) {
  // Counts the overlays actually compared, so that the loop cannot pass by finding none.
  int overlays = 0;
  for (auto &entry : std::filesystem::directory_iterator(ProfilesDirectory() / "examples")) {
    json doc = json::object();
    std::vector<std::filesystem::path> parts;
    for (auto &part : std::filesystem::directory_iterator(entry.path()))
      if (part.path().extension() == ".json") parts.push_back(part.path());
    // directory_iterator gives no fixed order, and in a merge the later part wins, so the parts
    // are sorted by path to make the result repeatable.
    std::sort(parts.begin(), parts.end());
    // The last argument lets the parser skip comments, which plain JSON does not allow.
    for (auto &part : parts)
      doc = sim::merge_profiles(doc, json::parse(std::ifstream(part), nullptr, true, true));
    // Without a base there is nothing to merge over, so such a profile is no subject for this
    // comparison.
    if (!doc.contains("base")) continue;
    ++overlays;
    SCOPED_TRACE(entry.path().filename().string());
    sim::load_profile_file(entry.path().string());
    // The first load's result must be saved now, because the second load replaces the one
    // simulated machine that both share.
    json lazily = sim::save_profile();
    json whole = doc;
    // The built-in machine is merged in by hand below, so "base" is removed to make the second
    // load take the document as complete.
    whole.erase("base");
    sim::load_profile(sim::merge_profiles(sim::default_profile(), whole), entry.path().string());
    EXPECT_EQ(sim::save_profile(), lazily);
  }
  EXPECT_GT(overlays, 0);
  // Reading a section late applies only to sections the overlay leaves alone. This one is given,
  // so its bad value must throw from the load itself and not at some later use.
  EXPECT_THROW(sim::load_profile(json::parse(
                   R"({"base": "default", "display": {"internal": {"brightness": "dim"}}})")),
               std::runtime_error);
  // This is a plain TEST with no fixture to tidy up, so it resets the simulated machine itself;
  // otherwise the last profile loaded would stay in place for the tests that follow.
  sim::reset_all();
}

// The message load_profile gives for `profile`, or "" when it loads.
std::string LoadError(const json &profile) {
  try {
    sim::load_profile(profile);
  } catch (const std::exception &e) {
    // The text is returned with its "machine profile: " prefix, which the callers add to their
    // expected strings.
    return e.what();
  }
  return "";
}

// Each row holds one bad value and the message it must give, mostly just past a limit: 101 for a
// level, 256 for a byte, 4294967296 for 32 bits. A wrong kind of value and a number out of range
// get different messages.
TEST(ProfileIntegers, EveryIntegerFieldIsCheckedAndNamedByItsPath) {
  struct Case {
    const char *profile;
    const char *error; // "" loads
  };
  // What counts is the value, not how it is written: 5e1, 50.0 and 1e2 load as 50, 50 and 100,
  // while 1.5 and -0.5 are refused. Huge values such as 1e100 must be caught before any
  // conversion, since casting a double that does not fit an integer type is undefined in C++.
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
    // An empty expected string means the profile must load, so the prefix is added only for the
    // rows that expect an error.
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
  // The doubled backslashes mean the same in both columns for different reasons: in the raw
  // strings they are JSON's escape, in the expected messages C++'s. Either way the key path holds
  // one backslash. Good entries placed before the bad one, as in the second smbios structure or
  // wmi instance, show that the index in the path is the failing entry's own.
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
      {R"({"devices": {"tree": [{"instance_id": "X", "bogus": 1}]}})",
       "devices.tree[0].bogus: unknown field"},
      {R"({"no_such_section": 1})", "no_such_section: unknown section"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profile);
    EXPECT_EQ(std::string("machine profile: ") + c.error, LoadError(json::parse(c.profile)));
  }
}

TEST(ProfileErrors, AnEmptyProfileDirectoryIsNoMachine) {
  // The process id keeps test runs going on at the same time out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("empty-profile-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // load. With no .json part in it the directory must be refused, not taken as an empty profile.
  std::ofstream(dir / "notes.txt") << "not a part\n";
  EXPECT_THROW(sim::load_profile_file(dir.string()), std::runtime_error);
  std::filesystem::remove_all(dir);
}

TEST(ProfileIntegers, TheReaderKeepsToTheTypeItReturns) {
  // The 64-bit limits must be read as integers. Through a double, UINT64_MAX would round up to
  // 2^64 and no longer fit its own type.
  EXPECT_EQ(INT64_MIN, sim::profile_integer<int64_t>(json(INT64_MIN), "x"));
  EXPECT_EQ(UINT64_MAX, sim::profile_integer<uint64_t>(json(UINT64_MAX), "x"));
  EXPECT_EQ(-3, sim::profile_integer<int8_t>(json(-3.0), "x"));
  // Negative zero equals zero, so it is accepted even for an unsigned type.
  EXPECT_EQ(0u, sim::profile_integer<unsigned>(json(-0.0), "x"));
  // 128 and -129 lie one past the limits of int8_t, and 1e19 is beyond int64_t as well, so
  // narrowing in steps would not be enough. NaN is false in every ordered comparison and so slips
  // through a check written only as "below minimum or above maximum".
  for (json bad : {json(128), json(-129), json(1e19), json(-1e19), json(0.25),
                   json(std::numeric_limits<double>::infinity()),
                   json(std::numeric_limits<double>::quiet_NaN())}) {
    // JSON has no form for infinity or NaN, so dump() prints both as null in the trace.
    SCOPED_TRACE(bad.dump());
    try {
      sim::profile_integer<int8_t>(bad, "a.b[1]");
      ADD_FAILURE() << "accepted";
    } catch (const sim::ProfileError &e) {
      // The limits must be printed as numbers; int8_t is a character type to a stream and would
      // come out as raw characters.
      EXPECT_STREQ("a.b[1]: must be an integer from -128 to 127", e.what());
    }
  }
  // A conversion without a check would turn -1 into UINT64_MAX.
  EXPECT_THROW(sim::profile_integer<uint64_t>(json(-1), "x"), sim::ProfileError);
  EXPECT_THROW(sim::profile_integer<int>(json(nullptr), "x"), sim::ProfileError);
}

TEST(Ledger, CountsAndCatchesDoubleRelease) {
  // The ledger is shared by the whole process, so it is reset first to make the counts below
  // exact, and last so that the resource left live on purpose and the two misuses do not reach
  // other tests.
  sim::ledger().reset();
  int a = 0, b = 0;
  sim::ledger().acquire(sim::Resource::Bstr, &a);
  sim::ledger().acquire(sim::Resource::RegKey, &b);
  EXPECT_EQ(sim::ledger().total_live(), 2);
  EXPECT_TRUE(sim::ledger().release(sim::Resource::Bstr, &a));
  // A refused release counts as a misuse and changes nothing else. Both the second release of &a
  // and the release of &b under the wrong kind are refused, which gives two misuses and leaves the
  // registry key live.
  EXPECT_FALSE(sim::ledger().release(sim::Resource::Bstr, &a));
  EXPECT_FALSE(sim::ledger().release(sim::Resource::Bstr, &b)); // wrong kind
  EXPECT_EQ(sim::ledger().misuses(), 2);
  EXPECT_EQ(sim::ledger().live(sim::Resource::RegKey), 1);
  sim::ledger().reset();
}

TEST(Faults, NthUseFailsForTheGivenTimes) {
  sim::clear_faults();
  sim::reset_calls();
  // The arguments after the name are the result, the last error, the first use to fail and how
  // many fail. With 2 and 2, uses one and four go through and uses two and three fail.
  sim::fail_call("Probe", 7, ERROR_ACCESS_DENIED, 2, 2);
  // Cleared first, so that the access error read below can only have come from the fault.
  SetLastError(0);
  EXPECT_FALSE(sim::fault("Probe"));
  auto f = sim::fault("Probe");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->result, 7);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(sim::fault("Probe"));
  EXPECT_FALSE(sim::fault("Probe"));
  // Uses that pass are counted as well as those that fail, hence 4.
  EXPECT_EQ(sim::call_count("Probe"), 4u);
  sim::fail_always("Other", 1);
  for (int i = 0; i < 5; ++i)
    EXPECT_TRUE(sim::fault("Other"));
  // A fault set with fail_always does not run out by itself, so it has to be cleared or it would
  // go on failing in later tests.
  sim::clear_faults();
  EXPECT_FALSE(sim::fault("Other"));
}

TEST(LastError, IsPerThread) {
  SetLastError(42);
  // Starts at 1 so that a 0 afterwards proves the thread wrote it. The join comes before the read,
  // so there is no race on the variable.
  DWORD seen = 1;
  std::thread([&] { seen = GetLastError(); }).join();
  EXPECT_EQ(seen, 0u);
  EXPECT_EQ(GetLastError(), 42u);
}

// ---------------------------------------------------------------------------
// Saving a machine back to its file

class ProfileFile : public MachineTest {
protected:
  // The base fixture is set up first. mkdtemp then replaces the six X's in the string itself with
  // a unique ending and creates the directory, so the name is usable only after the call; if it
  // fails, the assertion keeps the test body from running.
  void SetUp() override {
    MachineTest::SetUp();
    std::string name = (std::filesystem::temp_directory_path() / "profile-save-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(name.data()));
    dir_ = name;
  }
  // The error_code form of remove_all does not throw for a file it cannot delete. The reset drops
  // the changes the test made to the shared machine.
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    sim::reset_all();
  }
  // The stream is a temporary and closes at the semicolon, so the file is complete before its path
  // is returned.
  std::filesystem::path Write(const char *name, const json &doc) {
    std::ofstream(dir_ / name) << doc.dump(2);
    return dir_ / name;
  }
  // This parser is strict: a file that contains comments makes it throw, so tests with commented
  // text compare the bytes instead.
  static json Read(const std::filesystem::path &path) {
    std::ifstream in(path);
    return json::parse(in);
  }
  // A change a command makes: brightness and the first WiFi radio.
  static void ChangeTheMachine() {
    ASSERT_TRUE(sim::display_set_brightness(70));
    sim::wifi().interfaces.at(0).phys.at(0).software = dot11_radio_state_off;
  }
  std::filesystem::path dir_;
};

TEST_F(ProfileFile, AnOverlayStaysAnOverlayWithItsCommentsAndWhatChanged) {
  auto path = Write("machine.json", json::parse(R"({
    "base": "default",
    "_note": "a laptop on the bench",
    "display": {"_why": "dim panel", "internal": {"brightness": 40}},
    "power": {"battery_life_percent": 80}
  })"));
  sim::load_profile_file(path.string());
  ChangeTheMachine();
  // Taken before the save, as the reference for the reload at the end: the short file plus its
  // base must give this same machine again.
  json machine = sim::save_profile();
  sim::save_profile_file(path.string());

  json saved = Read(path);
  EXPECT_EQ(saved["base"], "default");
  EXPECT_EQ(saved["_note"], "a laptop on the bench");
  // Brightness goes from 40 to 70 in place, and the comment key beside it stays.
  EXPECT_EQ(saved["display"],
            json::parse(R"({"_why": "dim panel", "internal": {"brightness": 70}})"));
  EXPECT_EQ(saved["power"], json::parse(R"({"battery_life_percent": 80})"));
  // This must stop the test if it fails: on a json that is not const, operator[] would create the
  // absent key instead of reporting it.
  ASSERT_TRUE(saved.contains("wifi"));
  EXPECT_EQ(saved["wifi"]["interfaces"][0]["phys"][0]["software"], "off");
  // These sections come from the base and did not change, so writing them out would turn the
  // overlay into a full copy.
  for (const char *untouched : {"registry", "wmi", "smbios", "firmware"})
    EXPECT_FALSE(saved.contains(untouched)) << untouched;

  sim::load_profile_file(path.string());
  EXPECT_EQ(machine, sim::save_profile());
}

TEST_F(ProfileFile, AFileReferenceStaysAReference) {
  // The table is copied next to the profile because the profile names it by a relative path.
  std::filesystem::copy_file(ProfilesDirectory() / "tables" / "qemu-q35.bin", dir_ / "table.bin");
  auto path = Write("machine.json", json::parse(R"({
    "base": "default", "smbios": {"file": "table.bin", "wmi": false}
  })"));
  sim::load_profile_file(path.string());
  ChangeTheMachine();
  json machine = sim::save_profile();
  sim::save_profile_file(path.string());
  // Only the display and wifi sections changed, so this one must keep its file name and not be
  // replaced by the structures read from the table.
  EXPECT_EQ(Read(path)["smbios"], json::parse(R"({"file": "table.bin", "wmi": false})"));
  sim::load_profile_file(path.string());
  EXPECT_EQ(machine, sim::save_profile());
}

TEST_F(ProfileFile, AnotherMachineIsSavedWhole) {
  auto path = Write("machine.json", json{{"base", "default"}});
  sim::load_profile_file(path.string());
  // From here on the machine does not come from the file, so the save cannot write a base with
  // changes. It must write the whole machine, even though the path is the one loaded before.
  sim::load_default_machine(); // no longer the file's machine
  ChangeTheMachine();
  sim::save_profile_file(path.string());
  EXPECT_EQ(sim::save_profile(), Read(path));
}

TEST_F(ProfileFile, AFailedWriteLeavesTheProfileWhole) {
  auto path = Write("machine.json", json{{"base", "default"}, {"_note", "keep me"}});
  sim::load_profile_file(path.string());
  ChangeTheMachine();
  json before = Read(path);
  // Makes the write fail with -1 in the middle of the save. The old content must then still be
  // there in full, which rules out truncating the file and writing over it in place.
  sim::fail_call("write", -1);
  EXPECT_THROW(sim::save_profile_file(path.string()), std::runtime_error);
  EXPECT_EQ(before, Read(path));
  size_t files = 0;
  for ([[maybe_unused]] auto &entry : std::filesystem::directory_iterator(dir_))
    ++files;
  // Only machine.json may remain. The text after the check is shown when it fails, that is, when a
  // second file was left in the directory.
  EXPECT_EQ(1u, files) << "the half-written file is left behind";
  // A directory cannot be saved to as a file, and that too must be reported by throwing.
  EXPECT_THROW(sim::save_profile_file(dir_.string()), std::runtime_error);
}

TEST_F(ProfileFile, SavingFollowsALinkAndKeepsThePermissions) {
  auto path = Write("machine.json", json{{"base", "default"}});
  // Set to a mode a newly created file would not usually get, so that a save which puts a new file
  // in place without copying the mode is noticed.
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  std::filesystem::create_symlink(path, dir_ / "link.json");
  sim::load_profile_file((dir_ / "link.json").string());
  ChangeTheMachine();
  // The save is given the link. Putting a new file at that path would replace the link and leave
  // the real file old, so the checks look at the link, at the target's mode and at the target's
  // content.
  sim::save_profile_file((dir_ / "link.json").string());
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "link.json"));
  EXPECT_EQ(std::filesystem::perms(0640),
            std::filesystem::status(path).permissions() & std::filesystem::perms::mask);
  EXPECT_EQ("off", Read(path)["wifi"]["interfaces"][0]["phys"][0]["software"]);
}

// A save writes anew only the values that changed: the rest of the text
// (comments, layout, number forms) stays byte for byte, a section the
// profile gains follows its last one, and nothing changed is nothing written.
TEST_F(ProfileFile, ASaveRewritesOnlyWhatChanged) {
  const std::string text = "{\n"
                           "  // on the bench\n"
                           "  \"base\": \"default\",\n"
                           "  \"display\": {\"internal\": {\"brightness\": 4e1}}, /* dim */\n"
                           "  \"power\": {\"battery_life_percent\": 80.0}\n"
                           "}\n";
  auto path = dir_ / "machine.json";
  std::ofstream(path) << text;
  // Each call saves and then returns the file's raw bytes. Comparing parsed JSON would hide
  // changed spacing, lost comments and 4e1 rewritten as 40.
  auto saved = [&] {
    sim::save_profile_file(path.string());
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  sim::load_profile_file(path.string());
  EXPECT_EQ(text, saved());

  ASSERT_TRUE(sim::display_set_brightness(70));
  std::string changed = text;
  // Only the three characters "4e1" give way to "70". The comment after them and the 80.0 on the
  // next line must come out untouched.
  changed.replace(changed.find("4e1"), 3, "70");
  EXPECT_EQ(changed, saved());

  sim::load_profile_file(path.string());
  sim::wifi().interfaces.at(0).phys.at(0).software = dot11_radio_state_off;
  json machine = sim::save_profile();
  std::string gained = saved();
  // The five characters of "80.0}" take this just past the brace that closes the power section.
  // Everything before it must be unchanged, and the new section must start there with a comma and
  // the file's own indent of two spaces.
  size_t last = changed.find("80.0}") + 5;
  EXPECT_EQ(changed.substr(0, last), gained.substr(0, last));
  const std::string added = ",\n  \"wifi\": {";
  EXPECT_EQ(added, gained.substr(last, added.size()));
  // The text of the new section is not compared further; loading it back to the same machine shows
  // that its content is right.
  sim::load_profile_file(path.string());
  EXPECT_EQ(machine, sim::save_profile());
}

// A document nested deeper than any machine needs is refused with its key
// path, before anything recursive walks it; a syntax error says where.
TEST_F(ProfileFile, DeepOrBrokenTextIsRefusedWithWhere) {
  // The brackets are never closed, so the text is also bad syntax. The depth error must come
  // first, when the limit is passed, and the path in it is cut after seven indexes instead of
  // growing with the depth.
  std::string deep = "{\"display\": ";
  for (int i = 0; i < 100000; ++i)
    deep += "[";
  std::ofstream(dir_ / "deep.json") << deep;
  // The comma is the 15th character of the third line: two spaces, nine for the quoted key, a
  // colon, a space and the brace come before it. Lines and columns both count from 1.
  std::ofstream(dir_ / "broken.json") << "{\n\n  \"display\": {,}\n}";
  struct Case {
    const char *file, *message;
  };
  const Case cases[] = {
      {"deep.json", "deep.json: display[0][0][0][0][0][0][0]...: nested more than 256 levels deep"},
      {"broken.json", "broken.json: line 3, column 15: not valid JSON: unexpected ','; expected "
                      "string literal"},
  };
  for (const Case &c : cases) {
    try {
      sim::load_profile_file((dir_ / c.file).string());
      ADD_FAILURE() << c.file << " loaded";
    } catch (const std::runtime_error &e) {
      // Searched for, not compared whole, because the message also carries text around it that
      // depends on the temporary directory.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// A file is read in its own key order, one repeated key keeping its first
// place and its last value, as a look-up of each key gives; every kind of
// value and nesting comes through as written.
TEST_F(ProfileFile, AFileIsReadInItsOwnOrderWithRepeatedKeysMerged) {
  // Repeated keys occur at two depths. In the list, "y" keeps its first place with the value 3.
  // The second Zeta key replaces the first one's whole value, so only "C" is left there and
  // nothing of "A" or "B" remains.
  const std::string text = R"({
    "_note": {"z": [1, -2, 3.5, "four", null, true, {"b": 2, "a": [[], {}, {"y": 1, "x": 2, "y": 3}]}],
              "a": null, "z": false, "m": {"k": {"k": {"k": "deep"}}}},
    "base": "default",
    "registry": {"HKEY_LOCAL_MACHINE": {
      "SOFTWARE\\Zeta": {"B": "1", "A": "2", "B": "3"},
      "SOFTWARE\\Alpha": {"Name": "alpha"},
      "SOFTWARE\\Zeta": {"C": "4"}
    }}
  })";
  auto path = dir_ / "machine.json";
  std::ofstream(path) << text;
  sim::load_profile_file(path.string());
  // Comparing the dumped text makes key order count. The expected side is parsed into ordered_json
  // because plain json sorts its keys and would lose the order under test.
  EXPECT_EQ(sim::ordered_json::parse(text).dump(),
            sim::save_profile_keeping_form(path.string()).dump());
  json machine = sim::save_profile();
  // Loading the same text through the ordinary parser must give the same machine, so the file
  // reader's handling of repeated keys agrees with the library's.
  sim::load_profile(json::parse(text));
  EXPECT_EQ(sim::save_profile(), machine);
  EXPECT_EQ(json::parse(R"({"C": "4"})"),
            machine["registry"]["HKEY_LOCAL_MACHINE"]["SOFTWARE\\Zeta"]);
}

// Real tables hold strings in their maker's code page: a whole save must
// still be JSON that loads back to the same table.
TEST_F(ProfileFile, TableStringsThatAreNotUtf8AreSavedAsBytes) {
  sim::load_profile(json::parse(R"({"smbios": {"structures": [{"type": 1, "data": "01",
                                   "strings": ["Fabrikam"]}]}})"));
  // The byte 0xFC never occurs in valid UTF-8, so the string can no longer go into JSON as it is.
  sim::smbios().table[6] = 0xFC; // "Fa\xFCrikam", Windows-1252
  // A copy, because the load below replaces the machine's table.
  std::vector<uint8_t> table = sim::smbios().table;
  json saved = sim::save_profile();
  std::string text;
  // dump() throws on a string that is not valid UTF-8, so this fails if the save passed the raw
  // string through. The byte comparison at the end shows that the other form lost nothing.
  ASSERT_NO_THROW(text = saved.dump());
  sim::load_profile(json::parse(text));
  EXPECT_EQ(table, sim::smbios().table);
}
