// halctl as a host: the library in a halctl process loads on the machine that
// halctl was told to run on (--machine, WINSIM_MACHINE, smbios --file), as
// the machine record it builds at load time shows. Every test runs halctl in
// a child process.
#include "fixture.h"

#include <sim/machine.h>
#include <sim/smbios.h>
#include <sim/wifi.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const fs::path kHalctl = HALCTL_PATH;
const fs::path kProfiles = ProfilesDirectory();
const fs::path kExamples = kProfiles / "examples";
const fs::path kTables = kProfiles / "tables";

// A directory of its own for one test, removed afterwards.
class ScratchDir {
public:
  ScratchDir() {
    std::string name = (fs::temp_directory_path() / "test-halctl-XXXXXX").string();
    if (mkdtemp(name.data())) path_ = name;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path &path() const { return path_; }
  bool empty() const { return fs::is_empty(path_); }

private:
  fs::path path_;
};

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Outcome {
  int status = -1; // exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
  json Json() const { return json::parse(out, nullptr, /*allow_exceptions=*/false); }
};

// Variables a test sets for the child; every other one comes from this
// process, apart from the machine choices a developer may have set.
struct Env {
  std::string name;
  std::string value;
};

Outcome Halctl(const std::vector<std::string> &args, const std::vector<Env> &env = {}) {
  ScratchDir io;
  fs::path out = io.path() / "out";
  fs::path err = io.path() / "err";

  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("WINSIM_MACHINE=", 0) == 0 || entry.rfind("HALCTL_", 0) == 0) continue;
    envs.push_back(entry);
  }
  for (auto &v : env)
    envs.push_back(v.name + "=" + v.value);
  std::vector<std::string> argv_text = {kHalctl.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  auto pointers = [](std::vector<std::string> &list) {
    std::vector<char *> p;
    for (auto &s : list)
      p.push_back(s.data());
    p.push_back(nullptr);
    return p;
  };
  std::vector<char *> argv = pointers(argv_text);
  std::vector<char *> envp = pointers(envs);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Outcome run;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << kHalctl;
    return run;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

std::string Example(const char *name) { return (kExamples / name).string(); }

std::vector<fs::path> ExampleMachines() {
  std::vector<fs::path> list;
  for (auto &entry : fs::directory_iterator(kExamples))
    if (entry.is_directory()) list.push_back(entry.path());
  std::sort(list.begin(), list.end());
  return list;
}

// The system product name in the current machine's table (type 1, string
// number at offset 0x05), as the firmware holds it.
std::optional<std::string> TableProductName() {
  auto structures = sim::decode_structures(sim::smbios().table);
  if (!structures) return std::nullopt;
  for (auto &s : *structures) {
    if (s.type != 1 || s.data.size() < 2) continue;
    uint8_t number = s.data[0x05 - 4];
    if (number == 0 || number > s.strings.size()) return std::nullopt;
    return s.strings[number - 1];
  }
  return std::nullopt;
}

// The value at `path` in a document, null when any step is missing (a
// document that did not parse included).
json At(const json &doc, std::initializer_list<const char *> path) {
  const json *v = &doc;
  for (const char *key : path) {
    if (!v->is_object() || !v->contains(key)) return nullptr;
    v = &(*v)[key];
  }
  return *v;
}

json LibraryProductName(const json &record) { return At(record, {"library", "Get_MachineInfo"}); }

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

TEST(HalctlMachine, MachineOptionOverridesWinsimMachine) {
  Outcome run = Halctl({"--machine", Example("intel-laptop"), "--json", "smbios"},
                       {{"WINSIM_MACHINE", Example("amd-laptop")}});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(LibraryProductName(run.Json()), "Meridian 7440");
}

// Each example, as `halctl info` shows it: every section answers, and the
// machine record is the one the library built from this machine's table.
TEST(HalctlMachine, InfoShowsEachExampleMachine) {
  std::vector<fs::path> machines = ExampleMachines();
  ASSERT_FALSE(machines.empty());
  for (const fs::path &machine : machines) {
    SCOPED_TRACE(machine.filename().string());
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
    for (auto it = info.begin(); it != info.end(); ++it)
      EXPECT_TRUE(it->is_object()) << it.key() << ": " << it->dump();

    ASSERT_TRUE(product);
    EXPECT_EQ(LibraryProductName(info["machine record"]), *product);
    EXPECT_EQ(At(info, {"machine record", "firmware_table", "system", "product_name"}), *product);
    std::vector<std::string> shown;
    for (auto &i : info["WiFi"]["interfaces"])
      shown.push_back(i["guid"].get<std::string>());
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
    sim::save_profile_file(saved.string());
    Outcome original = Halctl({"--machine", machine.string(), "--json", "info"});
    Outcome again = Halctl({"--json", "info"}, {{"WINSIM_MACHINE", saved.string()}});
    EXPECT_EQ(original.status, 0);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, original.out);
  }
  sim::reset_all();
}

TEST(HalctlMachine, SaveWritesTheStateBack) {
  ScratchDir dir;
  fs::path profile = dir.path() / "machine.json";
  sim::reset_all();
  sim::save_profile_file(profile.string());
  Outcome run = Halctl({"--machine", profile.string(), "--save", "wifi", "off"});
  EXPECT_EQ(run.status, 0) << run.err;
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
  const std::string cases[] = {read_only.string(), Example("amd-laptop"),
                               (dir.path() / "missing.json").string()};
  for (const std::string &profile : cases) {
    SCOPED_TRACE(profile);
    Outcome run = Halctl({"--machine", profile, "--save", "wifi", "off"});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("--save"), std::string::npos) << run.err;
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
  json saved = json::parse(ReadFile(profile));
  EXPECT_EQ(saved["_note"], "bench laptop");
  EXPECT_EQ(saved["base"], "default");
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
    EXPECT_EQ(ReadFile(copy).find("\"file\""), std::string::npos);
    Outcome original = Halctl({"--machine", machine.string(), "--json", "info"});
    Outcome again = Halctl({"--machine", copy.string(), "--json", "info"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, original.out);
  }
  EXPECT_EQ(Halctl({"machine", "export", dir.path().string()}).status, 2);
}

// ---------------------------------------------------------------------------
// WINSIM_MACHINE

TEST(HalctlMachine, WinsimMachineChoosesTheMachineTheLibraryLoadsOn) {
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
      {{"info"}, missing.string(), {"winsim:", "WINSIM_MACHINE", missing.string()}},
      {{"smbios"}, unknown_key.string(), {"winsim:", "no_such_area"}},
      {{"info"}, broken.string(), {"winsim:", broken.string()}},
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
  }
}

// ---------------------------------------------------------------------------
// smbios --file

TEST(HalctlMachine, SmbiosFileRunsTheLibraryOnThatTable) {
  struct Case {
    std::vector<std::string> args;
    int status;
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
    EXPECT_EQ(run.err, "");
    json record = run.Json();
    EXPECT_EQ(LibraryProductName(record), c.product) << run.out;
    EXPECT_EQ(At(record, {"firmware_table", "smbios_version"}), c.version);
    // The temporary machine is gone once halctl is done.
    EXPECT_TRUE(tmp.empty());
  }
}

TEST(HalctlMachine, SmbiosFileWithSaveKeepsTheTable) {
  ScratchDir dir;
  fs::path profile = dir.path() / "machine.json";
  sim::reset_all();
  sim::save_profile_file(profile.string());
  Outcome run = Halctl({"--machine", profile.string(), "--save", "smbios", "--file",
                        (kTables / "fabrikam-meridian-7440.bin").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  sim::load_profile_file(profile.string());
  EXPECT_EQ(TableProductName(), "Meridian 7440");
  Outcome again = Halctl({"--machine", profile.string(), "--json", "smbios"});
  EXPECT_EQ(LibraryProductName(again.Json()), "Meridian 7440");
  sim::reset_all();
}

} // namespace
