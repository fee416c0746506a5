// halctl as a host: the library in a halctl process loads on the machine that
// halctl was told to run on (--machine, WINSIM_MACHINE, smbios --file), as
// the machine record it builds at load time shows. Every test runs halctl in
// a child process.
#include "fixture.h"
#include "halctl_run.h"

#include <sim/firmware.h>
#include <sim/machine.h>
#include <sim/smbios.h>
#include <sim/wifi.h>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The child is started with posix_spawn, which does not search PATH, so this has to be a path to
// the executable and not a bare command name.
const fs::path kHalctl = HALCTL_PATH;
// Namespace-scope objects in one source file are initialized in the order they are written, so
// this must stay above the two paths built from it.
const fs::path kProfiles = ProfilesDirectory();
const fs::path kExamples = kProfiles / "examples";
const fs::path kTables = kProfiles / "tables";

using halctl_test::Env;
using halctl_test::Outcome;
using halctl_test::ReadFile;
using halctl_test::ScratchDir;

Outcome Halctl(const std::vector<std::string> &args, const std::vector<Env> &env = {}) {
  return halctl_test::Run(kHalctl, args, halctl_test::RunOptions::WithEnv(env));
}

std::string Example(const char *name) { return (kExamples / name).string(); }

std::vector<fs::path> ExampleMachines() {
  std::vector<fs::path> list;
  for (auto &entry : fs::directory_iterator(kExamples))
    if (entry.is_directory()) list.push_back(entry.path());
  // Directory iteration has no defined order; sorting makes the tests visit the machines in the
  // same sequence on each run.
  std::sort(list.begin(), list.end());
  return list;
}

// The system product name in the current machine's table (type 1, string
// number at offset 0x05), as the firmware holds it.
std::optional<std::string> TableProductName() {
  auto structures = sim::decode_structures(sim::smbios().table);
  if (!structures) return std::nullopt;
  for (auto &s : *structures) {
    // `data` leaves out the four-byte structure header, so offset 0x05 is index 1 and at least two
    // bytes are needed to read it.
    if (s.type != 1 || s.data.size() < 2) continue;
    uint8_t number = s.data[0x05 - 4];
    // SMBIOS string numbers start at 1, and 0 means that the field has no string. Number 2
    // therefore reads strings[1]. A zero or out-of-range number in the first usable type 1
    // structure ends the search with no name; later structures are not tried.
    if (number == 0 || number > s.strings.size()) return std::nullopt;
    return s.strings[number - 1];
  }
  return std::nullopt;
}

// The value at `path` in a document, null when any step is missing (a
// document that did not parse included).
json At(const json &doc, std::initializer_list<const char *> path) {
  // Walks by pointer so that the subtrees on the way are not copied; the value found is copied out
  // on return. A key that is present with the value null gives the same result as a missing key,
  // so a test that must tell them apart cannot use this function.
  const json *v = &doc;
  for (const char *key : path) {
    // The const operator[] requires the key to exist, so contains() has to come first, and
    // is_object() guards against a path that runs through a string or a number.
    if (!v->is_object() || !v->contains(key)) return nullptr;
    v = &(*v)[key];
  }
  return *v;
}

json LibraryProductName(const json &record) { return At(record, {"library", "product_name"}); }

// ---------------------------------------------------------------------------
// --machine

TEST(HalctlMachine, LibraryLoadsOnTheChosenMachine) {
  struct Case {
    std::vector<std::string> args;
    const char *product;
    const char *version;
  };
  const Case cases[] = {
      {{"smbios", "--json"}, "21BX0016US", "3.4"},
      {{"--machine", Example("intel-laptop"), "smbios", "--json"}, "Meridian 7440", "3.5"},
      {{"--json", "--machine", Example("amd-laptop"), "smbios"},
       "Northwind Strata 845 14 inch G10 Notebook PC",
       "3.4"},
      // Here the library has to read its table from WMI.
      {{"--machine", Example("wmi-smbios"), "smbios", "--json"}, "Slate 9 with 5G", "3.3"},
      // An example by its name, where halctl's installation keeps the
      // examples (the build tree links them there), with the table it names.
      {{"--machine", "intel-laptop", "smbios", "--json"}, "Meridian 7440", "3.5"},
      {{"--machine=amd-laptop", "--json", "smbios"},
       "Northwind Strata 845 14 inch G10 Notebook PC",
       "3.4"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.product);
    Outcome run = Halctl(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    json record = run.Json();
    EXPECT_EQ(LibraryProductName(record), c.product) << run.out;
    EXPECT_EQ(At(record, {"firmware_table", "system", "product_name"}), c.product);
    EXPECT_EQ(At(record, {"firmware_table", "smbios_version"}), c.version);
  }
}

// A bare name that is neither here nor an example is a bad machine file.
TEST(HalctlMachine, UnknownExampleNameIsBadUsage) {
  Outcome run = Halctl({"--machine", "no-such-example", "info"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("no-such-example"), std::string::npos) << run.err;
}

// --machine wins over WINSIM_MACHINE, also over one that cannot be loaded.
TEST(HalctlMachine, MachineOptionOverridesWinsimMachine) {
  for (const std::string &variable : {Example("amd-laptop"), std::string("/no/such/machine")}) {
    SCOPED_TRACE(variable);
    for (const std::string &machine : {Example("intel-laptop"), std::string("intel-laptop")}) {
      Outcome run =
          Halctl({"--machine", machine, "--json", "smbios"}, {{"WINSIM_MACHINE", variable}});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(LibraryProductName(run.Json()), "Meridian 7440");
    }
  }
}

// Help needs no machine: it works whatever WINSIM_MACHINE holds, and states
// the exit codes.
TEST(HalctlMachine, HelpWorksWhateverWinsimMachineHolds) {
  ScratchDir dir;
  fs::path broken = dir.path() / "broken.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the child opens it. The text stops after the key, so it is not complete JSON.
  std::ofstream(broken) << R"({"smbios": )";
  for (const std::string &variable : {broken.string(), std::string("/no/such/machine")}) {
    SCOPED_TRACE(variable);
    Outcome run = Halctl({"--help"}, {{"WINSIM_MACHINE", variable}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Exit status:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2  bad usage or a bad machine file"), std::string::npos);
  }
}

// Each example, as `halctl info` shows it: every section answers, and the
// machine record is the one the library built from this machine's table.
TEST(HalctlMachine, InfoShowsEachExampleMachine) {
  std::vector<fs::path> machines = ExampleMachines();
  ASSERT_FALSE(machines.empty());
  for (const fs::path &machine : machines) {
    SCOPED_TRACE(machine.filename().string());
    // Loads the same machine into the test process, so the expected product name and interface
    // GUIDs come from the simulator and need no table of literals. A new example directory is
    // covered without a change here.
    sim::load_profile_file(machine.string());
    std::optional<std::string> product = TableProductName();
    std::vector<std::string> guids;
    for (auto &i : sim::wifi().interfaces)
      guids.push_back(sim::guid_text(i.guid));

    Outcome run = Halctl({"--machine", machine.string(), "info", "--json"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    json info = run.Json();
    ASSERT_TRUE(info.is_object()) << run.out;
    // Each top-level entry has to be an object; a section that gave null or a bare value fails
    // here under its own key.
    for (auto it = info.begin(); it != info.end(); ++it)
      EXPECT_TRUE(it->is_object()) << it.key() << ": " << it->dump();

    // The optional is dereferenced just below, so a machine whose table yields no product name has
    // to stop the test here.
    ASSERT_TRUE(product);
    EXPECT_EQ(LibraryProductName(info["machine_record"]), *product);
    EXPECT_EQ(At(info, {"machine_record", "firmware_table", "system", "product_name"}), *product);
    std::vector<std::string> shown;
    for (auto &i : info["wifi"]["interfaces"])
      shown.push_back(i["guid"].get<std::string>());
    // Compares whole vectors, so the number of interfaces and their order must match as well as
    // the GUIDs.
    EXPECT_EQ(shown, guids);
  }
  sim::reset_all();
}

// `smbios --file` writes the current machine to a profile: a machine must run
// the same from what it saves.
TEST(HalctlMachine, SavedMachineRunsTheSame) {
  ScratchDir dir;
  for (const fs::path &machine : ExampleMachines()) {
    SCOPED_TRACE(machine.filename().string());
    sim::load_profile_file(machine.string());
    fs::path saved = dir.path() / (machine.filename().string() + ".json");
    // Saves what the loader made of the machine, not a copy of its source files, so a field lost
    // in loading or saving appears as a difference between the two outputs below.
    sim::save_profile_file(saved.string());
    Outcome original = Halctl({"--machine", machine.string(), "--json", "info"});
    Outcome again = Halctl({"--json", "info"}, {{"WINSIM_MACHINE", saved.string()}});
    EXPECT_EQ(original.status, 0);
    EXPECT_EQ(again.status, 0);
    // The two runs reach their machine by different routes, --machine and WINSIM_MACHINE, and must
    // still print identical bytes. That also means `info` may not print the path it was loaded
    // from.
    EXPECT_EQ(again.out, original.out);
  }
  sim::reset_all();
}

TEST(HalctlMachine, SaveWritesTheStateBack) {
  ScratchDir dir;
  fs::path profile = dir.path() / "machine.json";
  // Earlier tests may have changed the shared state; resetting first makes the saved profile
  // describe the built-in machine.
  sim::reset_all();
  sim::save_profile_file(profile.string());
  Outcome run = Halctl({"--machine", profile.string(), "--save", "wifi", "off"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Replaces the state in this process with what the child wrote. Without it the check below would
  // look at the test's own radio, which the child cannot touch.
  sim::load_profile_file(profile.string());
  ASSERT_FALSE(sim::wifi().interfaces.empty());
  EXPECT_EQ(sim::wifi().interfaces[0].phys.at(0).software, dot11_radio_state_off);
  sim::reset_all();
}

// --save replaces only a single file it may write, and refuses before the
// command runs; an overlay stays an overlay.
TEST(HalctlMachine, SaveRefusesWhatItCannotReplace) {
  ScratchDir dir;
  fs::path read_only = dir.path() / "read-only.json";
  std::ofstream(read_only) << R"({"base": "default"})";
  fs::permissions(read_only, fs::perms(0444));
  // Three different obstacles to replacing a profile: a file without write permission, an example
  // machine that is not a single file, and a path where nothing exists.
  const std::string cases[] = {read_only.string(), Example("amd-laptop"),
                               (dir.path() / "missing.json").string()};
  for (const std::string &profile : cases) {
    SCOPED_TRACE(profile);
    Outcome run = Halctl({"--machine", profile, "--save", "wifi", "off"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--save"), std::string::npos) << run.err;
    // The command prints its result when it runs, so empty stdout shows that the refusal came
    // first and the radio was not switched.
    EXPECT_EQ(run.out, "") << "the command ran";
  }
  EXPECT_EQ(ReadFile(read_only), R"({"base": "default"})");
}

TEST(HalctlMachine, SaveKeepsAnOverlayAnOverlay) {
  ScratchDir dir;
  fs::path profile = dir.path() / "machine.json";
  std::ofstream(profile) << R"({"_note": "bench laptop", "base": "default"})";
  Outcome run = Halctl({"--machine", profile.string(), "--save", "wifi", "off"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Parsed with exceptions on: if the child left invalid JSON, the test fails here at once.
  json saved = json::parse(ReadFile(profile));
  EXPECT_EQ(saved["_note"], "bench laptop");
  EXPECT_EQ(saved["base"], "default");
  // A save that wrote the full machine would include sections such as this one. Its absence shows
  // that the file still holds a base plus differences, while the radio entry below shows that the
  // change itself was written.
  EXPECT_FALSE(saved.contains("registry"));
  EXPECT_EQ(saved["wifi"]["interfaces"][0]["phys"][0]["software"], "off");
}

// An exported machine needs nothing beside it: these examples name their
// tables relative to themselves, and the copy in a scratch directory still
// runs as the original does.
TEST(HalctlMachine, ExportedMachineRunsTheSameAnywhere) {
  ScratchDir dir;
  for (const char *name : {"amd-laptop", "intel-laptop", "wmi-smbios"}) {
    SCOPED_TRACE(name);
    const fs::path machine = Example(name);
    fs::path copy = dir.path() / (std::string(name) + ".json");
    Outcome exported = Halctl({"--machine", machine.string(), "machine", "export", copy.string()});
    EXPECT_EQ(exported.status, 0) << exported.err;
    // The examples point to their tables with a "file" key. Its absence from the copy means that
    // the data itself was written in, so the copy no longer depends on the example directory.
    EXPECT_EQ(ReadFile(copy).find("\"file\""), std::string::npos);
    Outcome original = Halctl({"--machine", machine.string(), "--json", "info"});
    Outcome again = Halctl({"--machine", copy.string(), "--json", "info"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, original.out);
  }
  // The target here is an existing directory, which cannot be written as a file; that counts as
  // bad usage.
  EXPECT_EQ(Halctl({"machine", "export", dir.path().string()}).status, 2);
}

// A copy of halctl that counts the processes it runs as: every exec of the
// program opens its file and reads its header, and only the test's own runs
// use this copy. The reads are watched too: inotify merges an event with the
// one before it when they are alike and unread, and a read stands between
// two opens.
class CountedHalctl {
public:
  explicit CountedHalctl(const fs::path &dir) : path_(dir / "halctl") {
    fs::copy_file(kHalctl, path_);
    watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, path_.c_str(), IN_OPEN | IN_ACCESS) < 0) {
      close(watch_);
      watch_ = -1;
    }
  }
  CountedHalctl(const CountedHalctl &) = delete;
  CountedHalctl &operator=(const CountedHalctl &) = delete;
  ~CountedHalctl() {
    if (watch_ >= 0) close(watch_);
  }
  bool watching() const { return watch_ >= 0; }
  const fs::path &path() const { return path_; }
  // The processes halctl ran as since the last call.
  int Processes() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(watch_, buffer, sizeof(buffer))) > 0)
      for (char *at = buffer; at < buffer + n;) {
        auto *event = reinterpret_cast<inotify_event *>(at);
        opens += (event->mask & IN_OPEN) != 0;
        at += sizeof(inotify_event) + event->len;
      }
    return opens;
  }

private:
  fs::path path_;
  int watch_ = -1;
};

// `--machine FILE` runs in one process: the library loads on FILE (the SMBIOS
// record shows it), with --save too, whatever WINSIM_MACHINE names, and a bad
// FILE is the same usage error as ever. A command line that the early look
// at it misreads (here the --machine word is the value of --ns) runs again
// and goes on the machine the parse gives, once.
TEST(HalctlMachine, MachineOptionRunsInOneProcess) {
  ScratchDir dir;
  CountedHalctl halctl(dir.path());
  ASSERT_TRUE(halctl.watching()) << std::strerror(errno);
  const std::string profile = (dir.path() / "machine.json").string();
  const std::string broken = (dir.path() / "broken.json").string();
  std::ofstream(broken) << R"({"smbios": )";
  Outcome exported = Halctl({"--machine", Example("intel-laptop"), "machine", "export", profile});
  ASSERT_EQ(exported.status, 0) << exported.err;

  struct Case {
    std::vector<std::string> args;
    std::string winsim_machine;
    int processes;
    int status;
    json product; // the library's, when the command reports it
  };
  const Case cases[] = {
      {{"--json", "--machine", profile, "smbios"}, "", 1, 0, "Meridian 7440"},
      {{"--json", "--machine", profile, "--save", "smbios"}, "", 1, 0, "Meridian 7440"},
      {{"--json", "--machine", profile, "--save", "smbios"}, profile, 1, 0, "Meridian 7440"},
      {{"--json", "--machine", profile, "smbios"}, Example("amd-laptop"), 1, 0, "Meridian 7440"},
      {{"--json", "--machine", profile, "--save", "power", "pl1", "set", "abc"}, "", 1, 2, nullptr},
      {{"--machine", profile, "--save", "machine", "export", (dir.path() / "out.json").string()},
       "",
       1,
       0,
       nullptr},
      {{"--json", "--machine", broken, "--save", "info"}, "", 1, 2, nullptr},
      {{"--json", "wmi", "--ns", "--machine", profile, "Name"}, "", 2, 1, nullptr},
      // Misread, and the parse names another machine: it runs again on that
      // one once (it ran again without end, each run misreading the line).
      {{"--json", "--machine", Example("amd-laptop"), "wmi", "--ns", "--machine", profile, "Name"},
       "",
       3,
       1,
       nullptr},
  };
  for (const Case &c : cases) {
    std::string line;
    for (auto &word : c.args)
      line += " " + word;
    SCOPED_TRACE(line + " WINSIM_MACHINE=" + c.winsim_machine);
    std::vector<Env> env;
    if (!c.winsim_machine.empty()) env.push_back({"WINSIM_MACHINE", c.winsim_machine});
    halctl.Processes();
    Outcome run = halctl_test::Run(halctl.path(), c.args, halctl_test::RunOptions::WithEnv(env));
    EXPECT_EQ(halctl.Processes(), c.processes);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (!c.product.is_null()) {
      EXPECT_EQ(LibraryProductName(run.Json()), c.product) << run.out;
    }
  }
  // The bad profile's report is the one the run again gave.
  Outcome bad = halctl_test::Run(halctl.path(), {"--json", "--machine", broken, "info"});
  EXPECT_EQ(At(bad.Json(), {"error"}),
            broken + ": line 1, column 12: not valid JSON: unexpected end of input; expected "
                     "'[', '{', or a literal");
  // The misread line went on the built-in machine, with --ns given "--machine".
  Outcome misread =
      halctl_test::Run(halctl.path(), {"--json", "wmi", "--ns", "--machine", profile, "Name"});
  EXPECT_EQ(At(misread.Json(), {"namespace"}), "--machine") << misread.out;
}

ino_t InodeOf(const fs::path &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Whether a process comes to wait for a lock on the file `inode` (a "->"
// line of /proc/locks), within a minute.
bool WaitsForLock(ino_t inode) {
  const std::string tail = ":" + std::to_string(inode) + " ";
  for (int tries = 0; tries < 6000; ++tries) {
    std::istringstream locks(ReadFile("/proc/locks"));
    for (std::string line; std::getline(locks, line);)
      if (line.find("->") != std::string::npos && line.find(tail) != std::string::npos) return true;
    usleep(10 * 1000);
  }
  return false;
}

// A --save run reads the profile only once it holds the lock: what another
// holder of the lock wrote meanwhile is kept, and the run's change is added.
TEST(HalctlMachine, SaveReadsTheProfileOnlyUnderTheLock) {
  ScratchDir dir;
  fs::path profile = dir.path() / "machine.json";
  std::ofstream(profile) << R"({"base": "default"})";
  int lock = open(profile.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  halctl_test::Child run(kHalctl, {"--machine", profile.string(), "--save", "wifi", "off"});
  // Written in place once the run waits for the lock.
  bool waits = WaitsForLock(InodeOf(profile));
  if (waits)
    std::ofstream(profile, std::ios::trunc)
        << R"({"base": "default", "display": {"internal": {"brightness": 70}}})";
  close(lock);
  ASSERT_TRUE(waits) << "the run never waited for the lock";
  Outcome done = run.Wait();
  EXPECT_EQ(done.status, 0) << done.err;
  json saved = json::parse(ReadFile(profile), nullptr, false, true);
  EXPECT_EQ(saved["display"]["internal"]["brightness"], 70) << saved.dump();
  EXPECT_EQ(saved["wifi"]["interfaces"][0]["phys"][0]["software"], "off") << saved.dump();
}

// ---------------------------------------------------------------------------
// WINSIM_MACHINE

TEST(HalctlMachine, WinsimMachineChoosesTheMachineTheLibraryLoadsOn) {
  // The middle path goes through a parent-directory step and must lead to the same machine as the
  // plain path. For the last case the variable is present in the child with an empty value, which
  // is not the same as being unset.
  struct Case {
    std::string value;
    const char *product;
  };
  const Case cases[] = {
      {Example("amd-laptop"), "Northwind Strata 845 14 inch G10 Notebook PC"},
      {(kExamples / "intel-laptop" / ".." / "intel-laptop").string(), "Meridian 7440"},
      {"", "21BX0016US"}, // empty: the built-in machine
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.value);
    Outcome run = Halctl({"smbios", "--json"}, {{"WINSIM_MACHINE", c.value}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(LibraryProductName(run.Json()), c.product);
  }
}

// A machine that cannot be loaded ends the process before main, with status
// 2 and the reason, rather than running on the built-in machine.
TEST(HalctlMachine, BadMachineIsReportedNotReplaced) {
  ScratchDir dir;
  fs::path unknown_key = dir.path() / "unknown-key.json";
  std::ofstream(unknown_key) << R"({"base": "default", "no_such_area": {}})";
  fs::path broken = dir.path() / "broken.json";
  std::ofstream(broken) << R"({"smbios": )";
  fs::path missing = dir.path() / "missing.json";

  struct Case {
    std::vector<std::string> args;
    std::string winsim_machine;
    std::vector<std::string> reasons; // in the message on stderr
  };
  const Case cases[] = {
      {{"info"}, missing.string(), {"halctl: ", "WINSIM_MACHINE", missing.string()}},
      {{"smbios"}, unknown_key.string(), {"halctl: ", "no_such_area"}},
      {{"info"}, broken.string(), {"halctl: ", broken.string(), "line 1, column 12"}},
      {{"--machine", missing.string(), "info"}, "", {"halctl:", missing.string()}},
      {{"--machine", unknown_key.string(), "info"}, "", {"halctl:", "no_such_area"}},
      {{"smbios", "--file", missing.string()}, "", {"halctl:", missing.string()}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.winsim_machine);
    std::vector<Env> env;
    if (!c.winsim_machine.empty()) env.push_back({"WINSIM_MACHINE", c.winsim_machine});
    Outcome run = Halctl(c.args, env);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    for (auto &reason : c.reasons)
      EXPECT_NE(run.err.find(reason), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("winsim:"), std::string::npos) << "halctl's own words: " << run.err;
  }
}

// With --json the bad machine is also the error object on stdout.
TEST(HalctlMachine, BadMachineWithJsonIsAnErrorObject) {
  ScratchDir dir;
  fs::path broken = dir.path() / "broken.json";
  std::ofstream(broken) << R"({"smbios": )";
  fs::path missing = dir.path() / "missing.json";
  const std::vector<std::string> commands[] = {
      {"--json", "info"},
      {"smbios", "--json"},
      {"--json", "smbios", "--file", (kTables / "qemu-q35.bin").string()}};
  for (const fs::path &machine : {broken, missing}) {
    for (const auto &args : commands) {
      SCOPED_TRACE(machine.string() + " " + args[1]);
      Outcome run = Halctl(args, {{"WINSIM_MACHINE", machine.string()}});
      EXPECT_EQ(run.status, 2);
      json doc = run.Json();
      EXPECT_EQ(At(doc, {"exit_code"}), 2) << run.out;
      std::string error =
          At(doc, {"error"}).is_string() ? At(doc, {"error"}).get<std::string>() : "";
      EXPECT_NE(error.find(machine.string()), std::string::npos) << run.out;
      EXPECT_NE(run.err.find("halctl: " + error), std::string::npos) << run.err;
    }
  }
}

// A process that starts on the built-in machine reads it section by section
// as it needs them; the machine it ends up with is the built-in one whole.
TEST(HalctlMachine, BuiltInMachineReadOnDemandIsTheWholeMachine) {
  ScratchDir dir;
  fs::path exported = dir.path() / "exported.json";
  Outcome run = Halctl({"machine", "export", exported.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The profile compared below is taken from the state of this process, so changes left by earlier
  // tests must be cleared first.
  sim::reset_all();
  EXPECT_EQ(json::parse(ReadFile(exported)), sim::save_profile());
  // And what a command reads from it is what the built-in machine gives.
  fs::path saved = dir.path() / "saved.json";
  sim::save_profile_file(saved.string());
  // The first run starts on the built-in machine and reads sections as needed; the second gets the
  // same machine as a complete file. Equal output means that reading in pieces loses nothing.
  Outcome lazily = Halctl({"--json", "info"});
  Outcome whole = Halctl({"--json", "info"}, {{"WINSIM_MACHINE", saved.string()}});
  EXPECT_EQ(lazily.status, 0) << lazily.err;
  EXPECT_EQ(lazily.out, whole.out);
}

// ---------------------------------------------------------------------------
// smbios --file

TEST(HalctlMachine, SmbiosFileRunsTheLibraryOnThatTable) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Held as JSON so that one field can expect either a string or null, the latter for a table
    // that gives the library no name.
    json product;
    const char *version;
  };
  const Case cases[] = {
      // A dmidecode dump carries its version.
      {{"smbios", "--file", (kTables / "fabrikam-meridian-7440.bin").string(), "--json"},
       0,
       "Meridian 7440",
       "3.5"},
      // A bare table keeps the machine's version; the rest of the machine is
      // the --machine one (here its table comes from WMI).
      {{"--machine", Example("wmi-smbios"), "smbios", "--file",
        (kTables / "northwind-strata-845-g10.dmi").string(), "--json"},
       0,
       "Northwind Strata 845 14 inch G10 Notebook PC",
       "3.3"},
      // No baseboard structure: the library gives no product name.
      {{"--json", "smbios", "--file", (kTables / "qemu-q35.bin").string()}, 1, nullptr, "2.8"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args[c.args.size() - 2]);
    ScratchDir tmp;
    Outcome run = Halctl(c.args, {{"TMPDIR", tmp.path().string()}});
    EXPECT_EQ(run.status, c.status) << run.err;
    // A record without a product name is the library saying no.
    EXPECT_EQ(run.err.empty(), c.status == 0) << run.err;
    json record = run.Json();
    EXPECT_EQ(LibraryProductName(record), c.product) << run.out;
    EXPECT_EQ(At(record, {"firmware_table", "smbios_version"}), c.version);
    // The temporary machine is gone once halctl is done.
    EXPECT_TRUE(tmp.empty());
  }
}

// A command line that halctl recognises before the libraries load runs in one
// process on the table; any other spelling runs again on a temporary profile.
// Both give the same.
TEST(HalctlMachine, SmbiosFileGivesTheSameEitherWay) {
  const std::vector<std::string> cases[] = {
      {"smbios", "--file", (kTables / "fabrikam-meridian-7440.bin").string()},
      {"--machine", Example("wmi-smbios"), "smbios", "--file",
       (kTables / "northwind-strata-845-g10.dmi").string()},
      {"smbios", "--file", (kTables / "qemu-q35.bin").string()},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args.back());
    std::vector<std::string> direct = args, again = args;
    direct.push_back("--json");
    again.push_back("--json=true"); // not recognised early
    Outcome one = Halctl(direct);
    Outcome two = Halctl(again);
    EXPECT_EQ(one.status, two.status) << one.err << two.err;
    // Equal messages also rule out that the path of the temporary profile, which exists in just
    // one of the two runs, leaks into an error.
    EXPECT_EQ(one.err, two.err);
    EXPECT_EQ(one.out, two.out);
    EXPECT_TRUE(one.Json().is_object()) << one.out;
  }
}

// --file looks at a table; it never changes a saved profile.
TEST(HalctlMachine, SmbiosFileNeverChangesTheSavedProfile) {
  ScratchDir dir;
  fs::path profile = dir.path() / "machine.json";
  sim::reset_all();
  sim::save_profile_file(profile.string());
  const std::string before = ReadFile(profile);
  // Combining --save with --file is refused as bad usage. Were it accepted, the table from the
  // file would end up in the saved machine.
  Outcome run = Halctl({"--machine", profile.string(), "--save", "smbios", "--file",
                        (kTables / "fabrikam-meridian-7440.bin").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--save"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(profile), before);
  sim::reset_all();
}

// ---------------------------------------------------------------------------
// Conventions: strict input, errors as JSON, text and JSON alike.

// A machine laid over the built-in one, in a file of its own.
fs::path Overlay(const ScratchDir &dir, const std::string &name, const json &sections) {
  // Works on a copy, so a caller can reuse its sections. An empty object gives a profile with
  // nothing but its base, which is the built-in machine in a file that --save can write to. Two
  // calls with the same directory and name overwrite one another.
  json doc = sections;
  doc["base"] = "default";
  fs::path path = dir.path() / (name + ".json");
  std::ofstream(path) << doc.dump(2);
  return path;
}

// Returns void because the ASSERT macros need that. A failed ASSERT leaves this helper alone, so
// the caller carries on with its own checks.
void ExpectErrorObject(const Outcome &run, int status) {
  EXPECT_EQ(run.status, status) << run.out << run.err;
  json doc = run.Json();
  ASSERT_TRUE(doc.is_object()) << run.out;
  ASSERT_TRUE(doc.contains("error") && doc["error"].is_string()) << run.out;
  EXPECT_EQ(doc["exit_code"], status);
  // rfind with position 0 can match at the very start and nowhere else, which makes this a prefix
  // test.
  EXPECT_EQ(run.err.rfind("halctl: ", 0), 0u) << run.err;
}

// A bad value is bad usage before the library is called: exit 2, the
// accepted range or form in the message, the error object with --json.
TEST(HalctlInput, BadValuesAreRefusedBeforeAnyCall) {
  struct Case {
    std::vector<std::string> args;
    const char *form; // in the message
  };
  const std::string digits129(129, '1');
  const Case cases[] = {
      {{"monitor-brightness", "set", ""}, "0 to 100"},
      {{"monitor-brightness", "set", "bright"}, "0 to 100"},
      {{"monitor-brightness", "set", "150"}, "0 to 100"},
      {{"monitor-brightness", "set", "-5"}, "0 to 100"},
      {{"monitor-brightness", "set", "50%"}, "0 to 100"},
      {{"monitor-brightness", "set"}, "0 to 100"},
      {{"power", "pl1", "set", ""}, "1 to 255"},
      {{"power", "pl1", "set", "0"}, "1 to 255"},
      {{"power", "pl1", "set", "256"}, "1 to 255"},
      {{"power", "pl1", "set", "20.5"}, "whole watts (give 20 or 21"},
      {{"power", "pl1", "set", "0x14"}, "1 to 255"},
      // One reader for every value: decimal digits only.
      {{"monitor-brightness", "set", "0x32"}, "0 to 100"},
      {{"battery", "charge-setting", "set", "0x28", "80"}, "0 to 100"},
      {{"audio", "volume", "set", "0x10"}, "0 to 100"},
      {{"gamma", "--blue-light", "0x10"}, "0 to 255"},
      {{"call", "query", "--type", "cpu", "--class", "0x1"}, "--class"},
      {{"gamma", "--plot", "ramp.jpg"}, ".svg or .png"},
      {{"gamma", "--plot", "ramp"}, ".svg or .png"},
      {{"info", "frob"}, "unknown section 'frob'"},
      {{"wmi", "SELECT * FROM Win32_Processor", ""}, "none empty"},
      {{"power", "pl1", "set"}, "1 to 255"},
      {{"power", "supersaver"}, "action"},
      {{"firmware", ""}, "hexadecimal"},
      {{"firmware", "0X10C03"}, "hexadecimal"},
      {{"firmware", "10C0G"}, "hexadecimal"},
      {{"firmware", digits129}, "hexadecimal"},
      {{"call", "query", "--type", "wifi", "--length", "1048577"}, "0 to 1048576"},
      {{"call", "query", "--type", "wifi", "--length", ""}, "0 to 1048576"},
      {{"call", "query", "--type", "cpu", "--length", "8", "--class", "1.5"}, "--class"},
      {{"call", "set", "--type", "wifi", "--hex", "010"}, "hex"},
      {{"devices", "--class", ""}, "--class"},
      {{"devices", "--class", "Printers?"}, "--class"},
      {{"audio", "volume", "set", "150"}, "0 to 100"},
      {{"audio", "volume", "set", "-1"}, "0 to 100"},
      {{"audio", "volume", "set"}, "0 to 100"},
      {{"audio", "volume", "up", "0"}, "1 to 100"},
      {{"audio", "volume", "louder"}, "set PERCENT"},
      {{"audio", "mute"}, "speaker or microphone"},
      {{"audio", "mute", "speaker", "loud"}, "on, off or toggle"},
      {{"audio", "mute", "speaker", "on", "now"}, "unexpected"},
      {{"audio", "play"}, "status, volume, mute or watch"},
      // An empty word is no default, and the watch's options are the watch's.
      {{"audio", ""}, "status, volume, mute or watch"},
      {{"audio", "volume", ""}, "set PERCENT"},
      {{"audio", "volume", "up", ""}, "1 to 100"},
      {{"audio", "mute", "speaker", ""}, "on, off or toggle"},
      {{"audio", "volume", "set", "30", "--count", "1"}, "audio watch"},
      {{"audio", "--timeout", "1"}, "audio watch"},
      {{"mic-light", "set"}, "on or off"},
      {{"--machine", Example("amd-laptop"), "display", "brightness", "get", "5"}, "no value"},
      {{"--machine", Example("intel-laptop"), "display", "temperature", "get", "1"}, "no value"},
      {{"gamma", "--gains", ""}, "three gains"},
      {{"gamma", "--plot", ""}, "--plot"},
      {{"battery", "charge-setting", "set", "101", "50"}, "0 to 100"},
      {{"battery", "charge-setting", "set", "50", "-1"}, "0 to 100"},
      {{"battery", "charge-setting", "set", "50.5", "60"}, "0 to 100"},
      {{"battery", "charge-setting", "set", "50"}, "0 to 100"},
      {{"battery", "charge-setting", "get", "50", "60"}, "no values"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome run = Halctl(args);
    ExpectErrorObject(run, 2);
    EXPECT_NE(run.err.find(c.form), std::string::npos) << run.err;
  }
}

// What the command-line parser itself refuses (an extra word, a value not in
// the list, an option out of its range) is the same error line as every other
// bad usage, in text as with --json.
TEST(HalctlInput, ParserRefusalsAreErrorLines) {
  // These run without --json, so the message goes to stderr and stdout must stay empty. The lone
  // "key" covers a required word that is missing, and the last case has one percentage too many.
  const std::vector<std::string> cases[] = {
      {"gpu", "extra"},
      {"key", "bogus"},
      {"key"},
      {"audio", "watch", "--count", "0"},
      {"battery", "charge-setting", "set", "40", "80", "90"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome run = Halctl(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("halctl: ", 0), 0u) << run.err;
  }
}

// A word that names no command says so, with the commands there are; a
// command that needs one of its own, which ones.
TEST(HalctlInput, UnknownCommandsAreNamed) {
  struct Case {
    std::vector<std::string> args;
    const char *message;
  };
  const Case cases[] = {
      {{"frob"}, "unknown command 'frob'; the commands are: audio, "},
      {{"--json", "frob"}, "unknown command 'frob'; the commands are: audio, "},
      {{"machine", "frob"}, "unknown command 'frob'; the commands of halctl machine are: export"},
      {{"power", "frob"}, "unknown command 'frob'; the commands of halctl power are: pl1, "},
      {{"help", "frob"}, "unknown command 'frob'; the commands are: audio, "},
      {{"help", "power", "frob"},
       "unknown command 'frob'; the commands of halctl power are: pl1, supersaver"},
      {{"power"}, "halctl power needs a command; the commands of halctl power are: pl1"},
      {{}, "a command is needed; the commands are: audio, "},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Outcome run = Halctl(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(std::string("halctl: ") + c.message, 0), 0u) << run.err;
  }
}

// halctl help [COMMAND...] is --help of that command; -V the version; both
// work whatever WINSIM_MACHINE holds.
TEST(HalctlInput, HelpAndVersion) {
  const std::vector<Env> bad = {{"WINSIM_MACHINE", "/no/such/machine"}};
  Outcome help = Halctl({"help"}, bad);
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("Subcommands:"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("monitor-brightness"), std::string::npos) << help.out;
  Outcome pl1 = Halctl({"help", "power", "pl1"}, bad);
  EXPECT_EQ(pl1.status, 0) << pl1.err;
  EXPECT_NE(pl1.out.find("power pl1 [OPTIONS] [action] [value]"), std::string::npos) << pl1.out;
  EXPECT_EQ(pl1.out, Halctl({"power", "pl1", "--help"}).out);
  EXPECT_EQ(help.out, Halctl({"--help"}).out);
  Outcome version = Halctl({"-V"}, bad);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, Halctl({"--version"}).out);
  EXPECT_EQ(version.out.rfind("halctl ", 0), 0u) << version.out;
}

// halctl wmi tells apart what made a property give no string, and prints a
// value that is no string.
TEST(HalctlWmi, NoRowNoPropertyFailedQueryAndOtherTypes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    json value;
    json type;         // null: no type key
    const char *error; // in the message, or null
  };
  const Case cases[] = {
      {{"SELECT Name FROM Win32_Processor", "Name"},
       0,
       "Snapdragon(R) 8cx Gen 3 @ 3.0 GHz",
       nullptr,
       nullptr},
      {{"SELECT * FROM Win32_Processor", "NumberOfCores"}, 0, 8, "uint32", nullptr},
      {{"SELECT * FROM Win32_PnPEntity", "HardwareID"},
       0,
       json::array({"acpiapic", "*PNP0C08"}),
       "array of string",
       nullptr},
      {{"SELECT * FROM Win32_Processor WHERE Name = 'none'", "Name"},
       1,
       nullptr,
       nullptr,
       "matched no row"},
      {{"SELECT * FROM Win32_Processor", "Frob"}, 1, nullptr, nullptr, "no property Frob"},
      {{"SELEC Name", "Name"}, 1, nullptr, nullptr, "the query failed (0x80041017"},
      {{"SELECT * FROM Win32_Frob", "Name"}, 1, nullptr, nullptr, "no such class"},
      {{"SELECT * FROM Win32_Processor", "Name", "--ns", "ROOT\\FROB"},
       1,
       nullptr,
       nullptr,
       "no such namespace"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = {"wmi", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome run = Halctl(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    json doc = run.Json();
    EXPECT_EQ(doc["value"], c.value) << run.out;
    EXPECT_EQ(doc.contains("type") ? doc["type"] : json(), c.type) << run.out;
    if (c.error) {
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    }
  }
}

// Keys of every object in `doc`, and its leaf values as the text shows them.
void Walk(const json &doc, std::vector<std::string> &keys, std::vector<std::string> &leaves) {
  // Appends to both lists and does not clear them, so the recursion can share them. Nulls are left
  // out, because a missing value has no fixed spelling in the text. Strings go in without quotes,
  // booleans as yes or no, and numbers as JSON prints them.
  if (doc.is_object()) {
    for (auto it = doc.begin(); it != doc.end(); ++it) {
      keys.push_back(it.key());
      Walk(*it, keys, leaves);
    }
  } else if (doc.is_array()) {
    for (auto &item : doc)
      Walk(item, keys, leaves);
  } else if (doc.is_string()) {
    leaves.push_back(doc.get<std::string>());
  } else if (doc.is_boolean()) {
    leaves.push_back(doc.get<bool>() ? "yes" : "no");
  } else if (!doc.is_null()) {
    leaves.push_back(doc.dump());
  }
}

// Text and JSON carry the same facts: every value of the JSON is in the text,
// formatted the same; every key is snake_case.
TEST(HalctlOutput, TextAndJsonCarryTheSameFacts) {
  const std::vector<std::vector<std::string>> commands = {
      {"info"},
      {"--machine", Example("intel-laptop"), "info"},
      {"smbios"},
      {"wifi"},
      {"power", "pl1"},
      {"monitor-brightness"},
      {"firmware", "0x10C03"},
      {"wmi", "SELECT Name FROM Win32_Processor", "Name"},
      {"call", "query", "--type", "cpu", "--class", "1", "--length", "64"},
      {"monitor-brightness", "set", "40"},
      {"disk"},
      {"--machine", Example("amd-laptop"), "disk"},
      {"audio"},
      {"--machine", Example("intel-laptop"), "audio"},
      {"key", "volume-up"},
      {"gpu"},
      {"--machine", Example("hybrid-laptop"), "gpu"},
      {"battery"},
      {"--machine", Example("battery-charging"), "battery"},
      {"--machine", Example("desktop"), "battery"},
      {"battery", "charge-setting", "set", "40", "80"},
      {"--machine", Example("intel-laptop"), "display"},
      {"--machine", Example("amd-laptop"), "display"},
      {"--machine", Example("amd-laptop"), "display", "temperature", "set", "100", "1"},
      {"gamma", "--temperature", "64"},
  };
  // Each command runs twice in separate processes. None of them uses --save, so a set or a key
  // press in the first run leaves nothing behind, and the second starts from the same machine.
  for (const auto &args : commands) {
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome text = Halctl(args);
    std::vector<std::string> json_args = args;
    json_args.push_back("--json");
    Outcome doc = Halctl(json_args);
    // The statuses are compared with each other and not with 0, since the subject is agreement
    // between the two forms and not success.
    EXPECT_EQ(text.status, doc.status);
    json parsed = doc.Json();
    ASSERT_TRUE(parsed.is_object()) << doc.out;
    std::vector<std::string> keys, leaves;
    Walk(parsed, keys, leaves);
    // The first character must be a letter, and the rest lower-case letters, digits or
    // underscores. The length is tested before key[0] is read.
    for (auto &key : keys)
      EXPECT_TRUE(std::all_of(key.begin(), key.end(),
                              [](char c) {
                                return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                              }) &&
                  !key.empty() && key[0] >= 'a' && key[0] <= 'z')
          << key;
    // Looks for the value anywhere in the text, so layout, labels and order may change freely as
    // long as the value is printed in the same form, for example 15.5 in both.
    for (auto &leaf : leaves)
      EXPECT_NE(text.out.find(leaf), std::string::npos) << leaf << " not in\n" << text.out;
  }
}

// halctl display names the back-end each machine's adapters choose, refuses
// values outside what that back-end takes before changing anything, and
// prints what a set left true.
TEST(HalctlDisplay, BackendsAndSets) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> path; // into the JSON answer
    json value;
  };
  // Status 2 means that the value was rejected as usage, as with brightness 101 or sharpness 11;
  // status 1 means that the request was valid but the display did not carry it out. The sharpness
  // value 4294967295 is the largest unsigned 32-bit number and belongs to the second kind, so it
  // must come back unchanged in "requested" and not as -1.
  const Case cases[] = {
      {{"display"}, 0, {"backend"}, "none"},
      {{"--machine", Example("hybrid-laptop"), "display"}, 0, {"backend"}, "intel"},
      {{"--machine", Example("amd-laptop"), "display"},
       0,
       {"colour_temperature", "current_k"},
       6500},
      {{"--machine", Example("intel-laptop"), "display", "brightness", "set", "55"},
       0,
       {"brightness_percent"},
       55},
      {{"--machine", Example("intel-laptop"), "display", "brightness", "set", "101"},
       2,
       {"exit_code"},
       2},
      {{"--machine", Example("amd-laptop"), "display", "sharpness", "set", "-7"},
       0,
       {"sharpness", "current"},
       -7},
      {{"--machine", Example("amd-laptop"), "display", "sharpness", "set", "11"},
       2,
       {"exit_code"},
       2},
      {{"--machine", Example("amd-laptop"), "display", "temperature", "set", "255"},
       0,
       {"sent_k"},
       8000},
      {{"--machine", Example("amd-laptop"), "display", "rgb", "1", "1", "1"}, 1, {"ramp"}, nullptr},
      {{"--machine", Example("intel-laptop"), "display", "gamma", "255"},
       0,
       {"ramp", "red"},
       json::array({0, 15469, 30938, 46406, 61634})},
      {{"display", "rgb", "1", "nan", "1"}, 2, {"exit_code"}, 2},
      // Without a back-end there is nothing to set: the display said no.
      {{"display", "brightness", "set", "50"}, 1, {"brightness"}, nullptr},
      // Refused, and the request shown as it was given.
      {{"--machine", Example("intel-laptop"), "display", "sharpness", "set", "4294967295"},
       1,
       {"requested"},
       4294967295u},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    Outcome run = Halctl(args);
    EXPECT_EQ(c.status, run.status) << run.err;
    json value = run.Json();
    // Unlike At(), this turns a missing key into a marker string, so a case that expects null
    // passes only if the key is there with the value null. The conditional yields a copy, so
    // assigning a child of `value` to `value` itself does not read from an object being
    // overwritten.
    for (const std::string &key : c.path)
      value = value.is_object() && value.contains(key) ? value[key] : json("(missing)");
    EXPECT_EQ(c.value, value) << run.out;
  }
}

// halctl gamma gives the library's ramp, all 768 levels, and draws it.
TEST(HalctlDisplay, GammaRampAndPlot) {
  ScratchDir dir;
  std::string plot = (dir.path() / "ramp.svg").string();
  Outcome run = Halctl({"gamma", "--gains", "1.2,1,1", "--plot", plot, "--json"});
  ASSERT_EQ(0, run.status) << run.err;
  json doc = run.Json();
  ASSERT_EQ(256u, doc["red"].size());
  EXPECT_EQ(65381, doc["red"][212]);
  EXPECT_EQ(65535, doc["red"][213]);
  EXPECT_EQ(257 * 100, doc["blue"][100]);
  std::string svg = ReadFile(plot);
  for (const char *channel : {">red</text>", ">green</text>", ">blue</text>"})
    EXPECT_NE(std::string::npos, svg.find(channel)) << channel;
  EXPECT_NE(std::string::npos, svg.find("input level"));
  EXPECT_EQ(2, Halctl({"gamma", "--gains", "1,1"}).status);
  EXPECT_EQ(2, Halctl({"gamma", "--temperature", "256"}).status);

  // A .png name (in any case) gets a PNG of the same picture; the JSON names
  // the slider as what it is.
  std::string png_path = (dir.path() / "ramp.PNG").string();
  Outcome png_run = Halctl({"gamma", "--temperature", "60", "--plot", png_path, "--json"});
  ASSERT_EQ(0, png_run.status) << png_run.err;
  EXPECT_EQ(png_run.Json()["slider"], 60);
  EXPECT_FALSE(png_run.Json().contains("temperature"));
  std::string png = ReadFile(png_path);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Width and height, big-endian: 640 x 440.
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\x80\0\0\x01\xb8", 8));
  // Any other name is refused before anything is written.
  std::string jpg = (dir.path() / "ramp.jpg").string();
  EXPECT_EQ(2, Halctl({"gamma", "--plot", jpg}).status);
  EXPECT_FALSE(fs::exists(jpg));
}

// One unit for a quantity, one spelling and one shape for a key, the unit
// after the value in text, and lists numbered as the machine numbers them.
TEST(HalctlOutput, UnitsKeysAndShapesAgree) {
  json info = Halctl({"info", "--json"}).Json();
  json disk = At(info, {"disks"})["disks"][0];
  EXPECT_EQ(disk["size_mib"], 488382) << disk;
  EXPECT_EQ(disk["free_space_mib"], 179200) << disk;
  EXPECT_FALSE(disk.contains("size_mb")) << disk;
  json screen = At(info, {"monitor"});
  EXPECT_EQ(screen["colour_depth_bits"], 32) << screen;
  EXPECT_EQ(screen["width_px"], 1920) << screen;
  EXPECT_EQ(screen["refresh_rate_hz"], 60) << screen;
  // Both firmware readings are numbers; the processor's bytes stay beside it.
  EXPECT_EQ(At(info, {"processor", "firmware_reading"}), 52);
  EXPECT_EQ(At(info, {"processor", "firmware_reading_bytes"}), "34 00 00 00");
  EXPECT_EQ(At(info, {"battery", "firmware_reading"}), 31.5);
  EXPECT_TRUE(At(info, {"memory", "modules"})[0].contains("capacity_mib"));
  EXPECT_TRUE(At(info, {"graphics", "adapters"})[0].contains("dedicated_memory_mib"));

  Outcome text = Halctl({"info", "disks", "monitor", "memory"});
  for (const char *line :
       {"  free space: 179200 MiB\n", "  size: 488382 MiB\n", "  refresh rate: 60 Hz\n",
        "  width: 1920 px\n", "  colour depth (per pixel): 32 bits\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
  EXPECT_EQ(text.out.find("(MiB)"), std::string::npos) << text.out;
  Outcome disks = Halctl({"disk", "--json"});
  json first = disks.Json()["disks"][0];
  for (const char *key : {"size_mib", "size_mb", "size_gb", "free_space_mib", "free_space_alt_mib"})
    EXPECT_TRUE(first.contains(key)) << key << " in " << first;

  // OEM strings as SMBIOS and dmidecode number them.
  Outcome smbios = Halctl({"smbios"});
  EXPECT_NE(smbios.out.find("      [1] CONTOSO_MT_21BX\n      [2] CONTOSO_BU_Aero\n"),
            std::string::npos)
      << smbios.out;

  // Sharpness has one shape on both back-ends.
  auto keys = [](const json &object) {
    std::vector<std::string> list;
    for (auto it = object.begin(); it != object.end(); ++it)
      list.push_back(it.key());
    return list;
  };
  json intel =
      Halctl({"--machine", Example("intel-laptop"), "display", "sharpness", "--json"}).Json();
  json amd = Halctl({"--machine", Example("amd-laptop"), "display", "sharpness", "--json"}).Json();
  ASSERT_TRUE(intel["sharpness"].is_object()) << intel;
  ASSERT_TRUE(amd["sharpness"].is_object()) << amd;
  EXPECT_EQ(keys(intel["sharpness"]), keys(amd["sharpness"]));
  EXPECT_EQ(intel["sharpness"]["current"], 50);
}

// halctl info SECTION... shows those sections only, in the inventory's order.
TEST(HalctlOutput, InfoShowsTheSectionsNamed) {
  Outcome run = Halctl({"info", "disks", "processor", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  json doc = run.Json();
  // In the order printed.
  nlohmann::ordered_json printed = nlohmann::ordered_json::parse(run.out, nullptr, false);
  std::vector<std::string> keys;
  for (auto it = printed.begin(); it != printed.end(); ++it)
    keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"processor", "disks"}));
  Outcome all = Halctl({"info", "--json"});
  EXPECT_EQ(all.Json()["processor"], doc["processor"]);
  EXPECT_GT(all.Json().size(), 10u);
}

// halctl gpu shows each kind on the adapter the library resolves it to, and
// a machine without adapters is exit 1 with the error as JSON.
TEST(HalctlGpu, AdaptersKindsAndScreen) {
  Outcome run = Halctl({"--machine", Example("hybrid-laptop"), "gpu", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  json gpu = run.Json();
  ASSERT_TRUE(gpu.is_object()) << run.out;
  EXPECT_EQ(gpu["count"], 2);
  EXPECT_EQ(At(gpu, {"discrete", "name"}), "AMD Radeon(TM) RX 7600S");
  EXPECT_EQ(At(gpu, {"discrete", "memory_mib"}), 8176);
  EXPECT_EQ(At(gpu, {"integrated", "driver_date"}), "2023-08-15");
  EXPECT_EQ(gpu["adapters"][1]["active"], false);
  EXPECT_EQ(At(gpu, {"screen", "resolution"}), "2560 x 1600");
  EXPECT_EQ(At(gpu, {"screen", "monitor_id"}), "LGD07A2");

  ScratchDir dir;
  fs::path none = dir.path() / "no-graphics.json";
  std::ofstream(none)
      << R"({"base": "default", "devices": {"tree": []}, "graphics": {"dxgi": null}})";
  run = Halctl({"--machine", none.string(), "gpu", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.Json()["exit_code"], 1) << run.out;
  EXPECT_NE(run.err.find("no graphics adapter"), std::string::npos) << run.err;
}

// ---------------------------------------------------------------------------
// smbios --file on tables of every shape.

fs::path WriteTable(const ScratchDir &dir, const std::string &name,
                    const std::vector<uint8_t> &bytes) {
  fs::path path = dir.path() / name;
  // Binary mode keeps the bytes as they are, and the temporary stream closes the file at the end
  // of the statement, before halctl opens it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::vector<uint8_t> Formatted(size_t length,
                               std::initializer_list<std::pair<size_t, uint8_t>> set) {
  // `length` is the full length of the structure, including the four-byte header that the table
  // builder's data leaves out. Formatted(0x1B, ...) therefore gives 27 - 4 = 23 bytes, zero unless
  // set. A length below 4 would wrap around to a huge size.
  std::vector<uint8_t> data(length - 4, 0);
  // Offsets count from the start of the structure, so {0x05, 2} sets index 1. They must be at
  // least 4 and below `length`; nothing here checks that.
  for (auto &[offset, value] : set)
    data[offset - 4] = value;
  return data;
}

// Windows-1252 text in the table is printed as UTF-8, in text and JSON alike.
TEST(HalctlSmbios, HighBytesAreConvertedToUtf8) {
  ScratchDir dir;
  sim::SmbiosTableBuilder table;
  // The small numbers in the structure are string numbers, so offset 0x08 with value 3 makes the
  // third string the release date. In the literals, a hex escape swallows any hex digits that
  // follow it, so the character after each one must not be such a digit.
  table.add(0, Formatted(0x18, {{0x04, 1}, {0x05, 2}, {0x08, 3}}),
            {"M\xFCller Firmware", "1.0", "03/15/2023"});
  table.add(1, Formatted(0x1B, {{0x04, 1}, {0x05, 2}}), {"Caf\xE9 Syst\xE8mes", "Laptop \x80"});
  // A baseboard structure has to be present: without it the library gives no product name, and the
  // check on "Laptop" below would fail for that reason.
  table.add(2, Formatted(0x0F, {{0x04, 1}, {0x05, 2}}), {"Caf\xE9", "Board"});
  table.end_of_table();
  fs::path file = WriteTable(dir, "high.dmi", table.bytes());

  Outcome doc = Halctl({"smbios", "--file", file.string(), "--json"});
  EXPECT_EQ(doc.status, 0) << doc.err;
  json parsed = doc.Json();
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so this check
  // tells the two encodings apart, which the accented letters alone would not.
  EXPECT_EQ(LibraryProductName(parsed), "Laptop \u20AC");
  EXPECT_EQ(At(parsed, {"firmware_table", "system", "manufacturer"}), "Caf\u00E9 Syst\u00E8mes");
  EXPECT_EQ(At(parsed, {"firmware_table", "bios", "vendor"}), "M\u00FCller Firmware");
  // The table holds the date as month/day/year, 03/15/2023, and the output turns it round to
  // year-month-day.
  EXPECT_EQ(At(parsed, {"firmware_table", "bios", "release_date"}), "2023-03-15");
  Outcome text = Halctl({"smbios", "--file", file.string()});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("manufacturer: Caf\u00E9 Syst\u00E8mes"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("release date: 2023-03-15"), std::string::npos);
}

TEST(HalctlSmbios, FileThatIsNotATableIsBadUsage) {
  ScratchDir dir;
  const std::string text = "model name: Contoso Laptop 14\nvendor: Contoso\n";
  struct Case {
    const char *name;
    std::vector<uint8_t> bytes;
  };
  // The second byte of a structure is its length, and each file breaks that in its own way. In the
  // text file it is the letter o, 0x6F, so 111 bytes are claimed in a file of 46. The short header
  // claims 2 bytes, less than the four-byte header itself. The last one claims 0x40, or 64, in a
  // file of 6. The empty file has no structure at all.
  const Case cases[] = {
      {"empty.dmi", {}},
      {"notes.txt", std::vector<uint8_t>(text.begin(), text.end())},
      {"short-header.dmi", {0x01, 0x02, 0x00, 0x00, 0x00, 0x00}},
      {"past-the-end.dmi", {0x01, 0x40, 0x00, 0x00, 0x00, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path file = WriteTable(dir, c.name, c.bytes);
    Outcome run = Halctl({"smbios", "--file", file.string(), "--json"});
    ExpectErrorObject(run, 2);
    EXPECT_NE(run.err.find("is not an SMBIOS table"), std::string::npos) << run.err;
  }
}

// Why the library's record has no product name, and which occurrence of a
// repeated structure the fields come from.
TEST(HalctlSmbios, RecordAndFieldsFollowTheLibrary) {
  ScratchDir dir;
  auto system = [](sim::SmbiosTableBuilder &t) {
    t.add(1, Formatted(0x1B, {{0x04, 1}, {0x05, 2}}), {"Contoso", "Laptop 14"});
  };
  // `product` is the string number for the product field. Passing 0 leaves the field without a
  // string even though `name` is still stored in the structure, which is how the empty-board table
  // is made.
  auto board = [](sim::SmbiosTableBuilder &t, uint8_t product, const char *name) {
    t.add(2, Formatted(0x0F, {{0x04, 1}, {0x05, product}}), {"Contoso", name});
  };
  sim::SmbiosTableBuilder no_board, no_system, empty_board, two_boards;
  system(no_board);
  board(no_system, 2, "Board A");
  system(empty_board);
  board(empty_board, 0, "unused");
  system(two_boards);
  board(two_boards, 2, "Board A");
  board(two_boards, 2, "Board B");
  struct Case {
    const char *name;
    // A pointer to non-const, because the loop still has to call end_of_table() on the builder
    // although the cases themselves are const.
    sim::SmbiosTableBuilder *table;
    json product;
    const char *why;
  };
  const Case cases[] = {
      {"no-board", &no_board, nullptr, "no baseboard structure"},
      {"no-system", &no_system, nullptr, "no system information structure"},
      {"empty-board", &empty_board, nullptr, "baseboard product (type 2) is empty"},
      {"two-boards", &two_boards, "Laptop 14", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.table->end_of_table();
    fs::path file = WriteTable(dir, std::string(c.name) + ".dmi", c.table->bytes());
    Outcome run = Halctl({"smbios", "--file", file.string(), "--json"});
    json doc = run.Json();
    EXPECT_EQ(LibraryProductName(doc), c.product) << run.out;
    if (c.why) {
      EXPECT_EQ(run.status, 1);
      json why = At(doc, {"library", "product_name_absent"});
      ASSERT_TRUE(why.is_string()) << run.out;
      EXPECT_NE(why.get<std::string>().find(c.why), std::string::npos) << why;
    } else {
      EXPECT_EQ(run.status, 0) << run.err;
      // With two baseboards the fields come from the last one, while the count reports both. The
      // product name is still "Laptop 14", which comes from the system structure: the baseboard
      // has to be there but does not supply the name.
      EXPECT_EQ(At(doc, {"firmware_table", "baseboard", "product"}), "Board B");
      EXPECT_EQ(At(doc, {"firmware_table", "baseboard", "occurrences"}), 2);
    }
  }
}

// ---------------------------------------------------------------------------
// After a set: what is now true, and exit 1 when it is not what was asked.

struct SetCase {
  const char *name;
  json machine; // sections laid over the built-in machine
  std::vector<std::string> args;
  int status;
  // Each entry is a path of keys and the value expected there. An empty list checks nothing but
  // the status and the error.
  std::vector<std::pair<std::vector<const char *>, json>> now; // values read back
  const char *error;                                           // in the message, or null
};

void RunSetCases(const std::vector<SetCase> &cases) {
  // One directory serves the whole table, with each case writing a profile under its own name. No
  // --save is passed unless a case does so itself, so one case cannot influence the next.
  ScratchDir dir;
  for (const SetCase &c : cases) {
    SCOPED_TRACE(c.name);
    fs::path machine = Overlay(dir, c.name, c.machine);
    std::vector<std::string> args = {"--machine", machine.string(), "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome run = Halctl(args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    json doc = run.Json();
    for (auto &[path, value] : c.now) {
      // A missing key reads as null here, so an expected null is met by an absent value as well as
      // by an explicit one. A key path through something that is not an object also ends in null.
      json found = doc;
      for (const char *key : path)
        found = found.is_object() && found.contains(key) ? found[key] : json();
      EXPECT_EQ(found, value) << testing::PrintToString(path) << " in " << run.out;
    }
    if (c.error) {
      // A failed ASSERT returns from this function, so the remaining cases of the table are not
      // run. It has to stop here, as the next line reads the error as a string.
      ASSERT_TRUE(doc.contains("error")) << run.out;
      EXPECT_NE(doc["error"].get<std::string>().find(c.error), std::string::npos) << doc["error"];
      EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    } else {
      // Success must not carry an error entry; this also catches a command that reports a problem
      // but exits with the expected status.
      EXPECT_FALSE(doc.contains("error")) << run.out;
    }
  }
}

json Radio(const char *software, const char *hardware, DWORD refuse = 0) {
  // The JSON library makes an object of a brace list when all its elements are pairs that start
  // with a string, and an array otherwise. The extra pair of braces around the interface and
  // around the phys entry is what makes each an array of one object.
  return {{"wifi",
           {{"interfaces",
             {{{"guid", "{5c8e3f7a-2b41-4d9e-a6f0-1e7b9c2d4a83}"},
               {"description", "Contoso Wireless 7"},
               {"state", "connected"},
               {"phys", {{{"index", 0}, {"software", software}, {"hardware", hardware}}}},
               {"refuse_set", refuse}}}}}}};
}

// The radio counts as on when both switches are on, so software on with hardware off gives state
// off. A toggle reports in "requested" the state it aimed for, and that stays visible when the
// driver refuses: from off, the request is on and the software switch remains off. Turning on
// against the hardware switch exits 1 with a message of its own, separate from a refusal.
TEST(HalctlSet, WifiRadioShowsSoftwareAndHardwareApart) {
  RunSetCases({
      {"status",
       Radio("on", "off"),
       {"wifi"},
       0,
       {{{"radio", "state"}, "off"}, {{"radio", "software"}, "on"}, {{"radio", "hardware"}, "off"}},
       nullptr},
      {"off",
       Radio("on", "on"),
       {"wifi", "off"},
       0,
       {{{"radio", "state"}, "off"}, {{"radio", "software"}, "off"}},
       nullptr},
      {"on", Radio("off", "on"), {"wifi", "on"}, 0, {{{"radio", "state"}, "on"}}, nullptr},
      {"refused",
       Radio("on", "on", 5),
       {"wifi", "off"},
       1,
       {{{"radio", "state"}, "on"}, {{"radio", "software"}, "on"}},
       "refused"},
      {"hardware-off",
       Radio("off", "off"),
       {"wifi", "on"},
       1,
       {{{"radio", "state"}, "off"}, {{"radio", "hardware"}, "off"}},
       "hardware switch"},
      {"toggle",
       Radio("on", "on"),
       {"wifi", "toggle"},
       0,
       {{{"requested"}, "off"}, {{"radio", "state"}, "off"}},
       nullptr},
      {"toggle-refused",
       Radio("off", "on", 5),
       {"wifi", "toggle"},
       1,
       {{{"requested"}, "on"}, {{"radio", "software"}, "off"}},
       "refused"},
  });
}

// The panel starts at 60, which is not one of the coarse steps used below, so a reading of 50
// shows that the set took effect and is not the starting value.
json Panel(std::vector<int> levels, bool battery_saver = false) {
  return {{"display", {{"internal", {{"present", true}, {"brightness", 60}, {"levels", levels}}}}},
          {"power", {{"battery_saver", battery_saver}}}};
}

TEST(HalctlSet, BrightnessShowsTheLevelThePanelTook) {
  const std::vector<int> steps = {0, 25, 50, 75, 100};
  std::vector<int> every(101);
  for (int i = 0; i <= 100; ++i)
    every[size_t(i)] = i;
  RunSetCases({
      {"taken",
       Panel(steps),
       {"monitor-brightness", "set", "50"},
       0,
       {{{"brightness_percent"}, 50}, {{"requested_percent"}, 50}},
       nullptr},
      {"nearest",
       Panel(steps),
       {"monitor-brightness", "set", "60"},
       1,
       {{{"brightness_percent"}, 50}},
       "reads back as 50%, not the 60% asked for"},
      // Battery saver: the library asks the panel for 50 * 10 / 7, rounded
      // up; the read-back is not the request, and both are told.
      {"battery-saver",
       Panel(every, true),
       {"monitor-brightness", "set", "30"},
       1,
       {{{"brightness_percent"}, 43},
        {{"requested_percent"}, 30},
        {{"battery_saver_level_percent"}, 43}},
       "reads back as 43%, not the 30% asked for (battery saver made the library ask the panel "
       "for 43%)"},
      // A read that finds nothing is exit 1, whichever brightness it is.
      {"no-panel",
       {{"display", {{"internal", {{"present", false}}}}}},
       {"monitor-brightness"},
       1,
       {{{"brightness_percent"}, nullptr}},
       "no brightness-capable display"},
      {"no-display-backend",
       json::object(),
       {"display", "brightness"},
       1,
       {{{"backend"}, "none"}, {{"brightness"}, nullptr}},
       "reports no brightness"},
      {"no-display-sharpness",
       json::object(),
       {"display", "sharpness", "get"},
       1,
       {{{"backend"}, "none"}, {{"sharpness"}, nullptr}},
       "reports no sharpness"},
  });
  // Each names what it controls.
  Outcome panel = Halctl({"monitor-brightness"});
  EXPECT_EQ(panel.out, "panel brightness (WMI monitor level): 60%\n");
  Outcome driver = Halctl({"--machine", Example("intel-laptop"), "display", "brightness"});
  EXPECT_NE(driver.out.find("brightness (power scheme, current power source): "), std::string::npos)
      << driver.out;
}

json Firmware(json odvp) {
  // The power limit is stored in two parts: 15 units and 50 hundredths make the 15.5 W that the
  // tests read back. The bounds of 5 and 30 belong to the simulated firmware and are narrower than
  // the 1 to 255 that the command line accepts.
  return {{"firmware",
           {{"present", true},
            {"instance", "ACPI\\PNP0C14\\KWMI_0"},
            {"processor_code", 12},
            {"pl1", {{"units", 15}, {"hundredths", 50}, {"min", 5}, {"max", 30}}},
            {"odvp", odvp}}}};
}

TEST(HalctlSet, PowerOperationsTellWhatIsTrue) {
  const json odvp = json::array(
      {{{"index", 0}, {"value", 2}, {"default", 0}}, {{"index", 3}, {"value", 1}, {"default", 0}}});
  RunSetCases({
      {"limit",
       Firmware(odvp),
       {"power", "pl1", "set", "20"},
       0,
       {{{"power_limit_w"}, 20}, {{"requested_w"}, 20}},
       nullptr},
      {"limit-refused",
       Firmware(odvp),
       {"power", "pl1", "set", "40"},
       1,
       {{{"power_limit_w"}, 15.5}},
       "refused 40 W and kept 15.5 W; it does not report the range it accepts"},
      // A set of 15 reads back 15 W; a limit with hundredths left is not it.
      {"limit-whole",
       Firmware(odvp),
       {"power", "pl1", "set", "15"},
       0,
       {{{"power_limit_w"}, 15}},
       nullptr},
      // A firmware that answers done and keeps its limit.
      {"limit-kept",
       [&] {
         json fw = Firmware(odvp);
         fw["firmware"]["fail"] = {{{"group", 3}, {"function", 13}, {"status", 0}}};
         return fw;
       }(),
       {"power", "pl1", "set", "20"},
       1,
       {{{"power_limit_w"}, 15.5}, {{"requested_w"}, 20}},
       "reads back as 15.5 W, not 20 W"},
      {"limit-read", Firmware(odvp), {"power", "pl1"}, 0, {{{"power_limit_w"}, 15.5}}, nullptr},
      // The library's reset answers false when the firmware did it.
      {"odvp-done",
       Firmware(odvp),
       {"power", "odvp-reset"},
       0,
       {{{"odvp_settings"}, "reset to default"}},
       nullptr},
      {"odvp-refused",
       Firmware(json::array()),
       {"power", "odvp-reset"},
       1,
       {{{"odvp_settings"}, "unchanged"}},
       "refused"},
      {"odvp-no-firmware",
       {{"firmware", {{"present", false}}}},
       {"power", "odvp-reset"},
       1,
       {{{"odvp_settings"}, "unchanged"}},
       "cannot be called"},
      {"saver",
       Firmware(odvp),
       {"power", "supersaver", "start"},
       0,
       {{{"power_saving_mode"}, "started"}},
       nullptr},
  });
  Outcome text = Halctl({"power", "pl1"});
  EXPECT_EQ(text.out, "processor power limit: 15.5 W\n");
}

TEST(HalctlSet, BatteryChargeSettingReadsBackWhatIsTrue) {
  // Lists one firmware call, picked by group and function, that is to fail with the given status;
  // the refused case then has to find the old setting of 0 still in place.
  const json refusing = {
      {"firmware", {{"fail", {{{"group", 3}, {"function", 16}, {"status", 1}}}}}}};
  // An empty object means the plain built-in machine, so those cases expect its values: a charge
  // setting of 0 and 100, and a battery that is discharging. While it discharges, there is a
  // discharge rate and the charge rate is null. The desktop case removes the battery and must
  // report that as an answer with exit 0, not as an error.
  RunSetCases({
      {"get",
       json::object(),
       {"battery", "charge-setting"},
       0,
       {{{"charge_setting", "first_percent"}, 0}, {{"charge_setting", "second_percent"}, 100}},
       nullptr},
      {"set",
       json::object(),
       {"battery", "charge-setting", "set", "40", "80"},
       0,
       {{{"charge_setting", "first_percent"}, 40},
        {{"charge_setting", "second_percent"}, 80},
        {{"requested", "second_percent"}, 80}},
       nullptr},
      {"refused",
       refusing,
       {"battery", "charge-setting", "set", "40", "80"},
       1,
       {{{"charge_setting", "first_percent"}, 0}},
       "refused"},
      {"no-firmware",
       {{"firmware", {{"present", false}}}},
       {"battery", "charge-setting"},
       1,
       {{{"charge_setting", "first_percent"}, nullptr}},
       "no charge setting"},
      {"status",
       json::object(),
       {"battery"},
       0,
       {{{"present"}, true},
        {{"charge_percent"}, 85},
        {{"wear_percent"}, 5},
        {{"ac_line"}, "offline"},
        {{"flow"}, "discharging"},
        {{"discharge_rate_mw"}, 7800},
        {{"charge_rate_mw"}, nullptr},
        {{"firmware_reading"}, 31.5}},
       nullptr},
      {"desktop",
       {{"power", {{"ac_line_status", 1}, {"battery_flag", 128}}}, {"battery", nullptr}},
       {"battery"},
       0,
       {{{"present"}, false}, {{"ac_line"}, "online"}, {{"remaining_capacity_mwh"}, nullptr}},
       nullptr},
  });
}

// The charge setting a set leaves is what --save writes back.
TEST(HalctlSet, BatteryChargeSettingIsSaved) {
  ScratchDir dir;
  fs::path profile = Overlay(dir, "machine", json::object());
  Outcome run = Halctl(
      {"--machine", profile.string(), "--save", "battery", "charge-setting", "set", "55", "90"});
  EXPECT_EQ(run.status, 0) << run.err;
  sim::load_profile_file(profile.string());
  // The extra parentheses keep the commas in the type and the initializer from being read as
  // separate macro arguments.
  EXPECT_EQ(sim::firmware().charge_setting, (std::array<uint8_t, 2>{55, 90}));
  // The saved file is checked a second time through a new halctl process, which shows that the
  // program itself reads back what it wrote.
  Outcome again = Halctl({"--machine", profile.string(), "--json", "battery", "charge-setting"});
  EXPECT_EQ(again.Json()["charge_setting"]["second_percent"], 90) << again.out;
  sim::reset_all();
}

// Inputs that made halctl abort end in one line and a code, never a signal.
TEST(HalctlInput, CallLengthAboveOneMebibyteIsBadUsage) {
  // 4294967295 is the largest unsigned 32-bit value, so a limit applied after an addition or a
  // narrowing conversion could miss it. The second call uses exactly 1048576, the largest length
  // allowed, and has to succeed.
  Outcome run =
      Halctl({"call", "query", "--type", "cpu", "--class", "1", "--length", "4294967295"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("1048576"), std::string::npos) << run.err;
  Outcome biggest =
      Halctl({"call", "query", "--type", "cpu", "--class", "1", "--length", "1048576"});
  EXPECT_EQ(biggest.status, 0) << biggest.err;
}

// ---------------------------------------------------------------------------
// audio, key, mic-light

json Speaker(double volume, bool mute) {
  // Sets the speaker side alone, with the volume as a fraction of 1; the microphone keeps what the
  // built-in machine gives it.
  return {{"audio", {{"render", {{"volume", volume}, {"mute", mute}}}}}};
}

// The volume is a fraction in the machine and a rounded percentage in the output: 0.555 shows as
// 56. Steps stop at the ends, so up from 99 asks for 100 and down by 5 from 3 lands on 0. The
// volume-up key moves 50 to 52 and also clears the mute.
TEST(HalctlSet, AudioChangesShowWhatIsNowTrue) {
  // Two different absences with two different messages: here the speaker endpoint alone is
  // missing, while no_device empties the device tree so that no audio device is found at all.
  json no_speaker = {{"audio", {{"render", nullptr}}}};
  json no_device = {{"devices", {{"tree", json::array()}}}};
  json muted_mic = {{"audio", {{"capture", {{"mute", true}}}}}};
  json dark = {{"firmware", {{"fail", {{{"group", 4}, {"function", 11}, {"status", 1}}}}}}};
  RunSetCases({
      {"status",
       Speaker(0.555, true),
       {"audio"},
       0,
       {{{"speaker", "volume_percent"}, 56},
        {{"speaker", "muted"}, true},
        {{"microphone", "muted"}, false}},
       nullptr},
      {"set",
       Speaker(0.4, false),
       {"audio", "volume", "set", "30"},
       0,
       {{{"speaker", "volume_percent"}, 30}},
       nullptr},
      {"up at 99",
       Speaker(0.99, false),
       {"audio", "volume", "up"},
       0,
       {{{"requested_volume_percent"}, 100}, {{"speaker", "volume_percent"}, 100}},
       nullptr},
      {"down past 0",
       Speaker(0.03, false),
       {"audio", "volume", "down", "5"},
       0,
       {{{"speaker", "volume_percent"}, 0}},
       nullptr},
      {"mute",
       Speaker(0.4, false),
       {"audio", "mute", "speaker", "on"},
       0,
       {{{"speaker", "muted"}, true}},
       nullptr},
      {"toggle",
       muted_mic,
       {"audio", "mute", "microphone", "toggle"},
       0,
       {{{"microphone", "muted"}, false}},
       nullptr},
      {"no speaker", no_speaker, {"audio", "volume", "set", "30"}, 1, {}, "could not read"},
      {"no device", no_device, {"audio"}, 1, {}, "no audio device"},
      {"key up while muted",
       Speaker(0.5, true),
       {"key", "volume-up"},
       0,
       {{{"reported", "speaker_on"}, true},
        {{"now", "speaker", "muted"}, false},
        {{"now", "speaker", "volume_percent"}, 52}},
       nullptr},
      {"key mute",
       Speaker(0.5, false),
       {"key", "mute"},
       0,
       {{{"reported", "speaker_on"}, false}, {{"now", "speaker", "muted"}, true}},
       nullptr},
      {"key mic",
       muted_mic,
       {"key", "mic"},
       0,
       {{{"reported", "microphone_muted"}, false}, {{"now", "microphone", "muted"}, false}},
       nullptr},
      {"key without speaker", no_speaker, {"key", "volume-down"}, 1, {}, "could not run"},
      {"light",
       json::object(),
       {"mic-light", "set", "on"},
       0,
       {{{"firmware_confirmed"}, true}},
       nullptr},
      {"light refused",
       dark,
       {"mic-light", "set", "off"},
       1,
       {{{"firmware_confirmed"}, false}},
       "did not confirm"},
      {"light sync",
       muted_mic,
       {"mic-light", "sync"},
       0,
       {{{"microphone_muted"}, true}, {{"light"}, "on"}},
       nullptr},
  });
}

// The watch prints the changes another program makes (the machine's mixer
// changes, on the platform's thread) as they come, and ends at its count or
// its time limit.
TEST(HalctlAudio, WatchPrintsEachNotificationAsItArrives) {
  ScratchDir dir;
  json mixer = {
      {"audio",
       {{"render",
         {{"mixer_changes",
           {{{"after_ms", 50}, {"volume", 0.25}}, {{"after_ms", 120}, {"mute", true}}}}}}}}};
  fs::path machine = Overlay(dir, "mixer", mixer);
  // The changes come 50 and 120 ms after their timer starts, so the count of 2 should end the
  // watch long before the 10 seconds. The time limit is there so that a lost notification fails
  // the test and does not hang it.
  Outcome run = Halctl({"--machine", machine.string(), "--json", "audio", "watch", "--count", "2",
                        "--timeout", "10"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<json> notices;
  // The watch prints one JSON object per line and not one document, so Outcome::Json() would not
  // parse the output as a whole.
  for (std::string line; std::getline(lines, line);)
    notices.push_back(json::parse(line, nullptr, false));
  ASSERT_EQ(notices.size(), 2u) << run.out;
  EXPECT_EQ(notices[0]["endpoint"], "speaker");
  EXPECT_EQ(notices[0]["volume_percent"], 25);
  // The first notification carries the full state, so it says not muted although just the volume
  // changed; the mute arrives with the second one.
  EXPECT_EQ(notices[0]["muted"], false);
  EXPECT_EQ(notices[1]["muted"], true);
  EXPECT_EQ(notices[1]["event_context"], "{00000000-0000-0000-0000-000000000000}");

  // Nothing changes: the time limit ends it, with nothing printed.
  Outcome quiet = Halctl({"audio", "watch", "--timeout", "0.3"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
}

// The level is a step index and the brightness is the panel's own value. On the AMD panel 0 is
// step (0 + 100) / 20 = 5, so up gives level 6 at 20 and down gives level 4 at -20. On the Intel
// laptop 70% goes up to 80%, which is level 8.
TEST(HalctlKey, BrightnessKeysReportTheLevelAndTheBrightnessAfter) {
  struct Case {
    const char *machine; // an example, or null for the built-in machine
    const char *key;
    int status;
    json level;
    json brightness;
  } cases[] = {
      // The AMD panel's range is -100..100 (steps of 20 from -100), at 0.
      {"amd-laptop", "brightness-up", 0, 6, 20},
      {"amd-laptop", "brightness-down", 0, 4, -20},
      // The Intel laptop's active scheme gives 70% on AC.
      {"intel-laptop", "brightness-up", 0, 8, 80},
      // The built-in machine has no display back-end for brightness.
      {nullptr, "brightness-up", 1, nullptr, nullptr},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args;
    if (c.machine) args = {"--machine", Example(c.machine)};
    // Appended after the optional --machine pair, so the built-in case runs the same command with
    // that pair left out.
    args.insert(args.end(), {"--json", "key", c.key});
    SCOPED_TRACE(testing::PrintToString(args));
    Outcome run = Halctl(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    json doc = run.Json();
    // At() gives null for a missing key too, so the case without a back-end passes whether the
    // fields are null or left out.
    EXPECT_EQ(At(doc, {"reported", "level"}), c.level) << run.out;
    EXPECT_EQ(At(doc, {"now", "brightness"}), c.brightness) << run.out;
  }
}

} // namespace
