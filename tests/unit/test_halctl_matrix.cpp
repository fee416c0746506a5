// halctl over everything it can be asked: every command that its --help
// lists at every depth, on every shipped machine (the built-in one and each
// example), in text and with --json, with bad values for every setter, and
// with standard output and the files it writes on a full file system. Each
// run must end by itself (no signal, no hang) with the exit code that
// docs/halctl.md gives: 0 or 1 for a read, 2 for bad usage before anything
// changes (the saved profile stays byte for byte), 1 for output that cannot
// be written. A command that the tables below do not know is still run in its
// bare form and on a full file system.
#include "fixture.h"
#include "halctl_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using halctl_test::Outcome;
using halctl_test::ReadFile;
using halctl_test::RunOptions;
using halctl_test::ScratchDir;
using Words = std::vector<std::string>;

const fs::path kHalctl = HALCTL_PATH;
const fs::path kExamples = ProfilesDirectory() / "examples";
const std::string kTable = (ProfilesDirectory() / "tables" / "qemu-q35.bin").string();
// A run that takes longer has hung.
constexpr int kSeconds = 20;
// Standard output on a file system with room for this many bytes.
constexpr off_t kStdoutRoom = 64;
// Files on a file system with room for this many bytes (less than any
// profile or plot halctl writes).
constexpr off_t kFileRoom = 4096;

bool Has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

std::string Shown(const Words &args) {
  std::string line = "halctl";
  for (const std::string &a : args)
    line += a.empty() || Has(a, " ") ? " '" + a + "'" : " " + a;
  return line;
}

Words Join(Words a, const Words &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<std::string> Names(const fs::path &dir) {
  std::vector<std::string> names;
  for (auto &entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------------------
// The commands, from halctl's own --help at every depth

struct Command {
  Words path;       // {"power", "pl1"}
  std::string help; // its --help text
  // Its bare form is bad usage: a value or a command of its own is required.
  bool needs_more = false;
  bool takes_words = false; // it has positionals
  bool has_subcommands = false;
};

// The runs of this process, for its summary.
int g_runs = 0;

Outcome Halctl(const Words &args, RunOptions options = {}) {
  options.seconds = kSeconds;
  ++g_runs;
  return halctl_test::Run(kHalctl, args, options);
}

// The names under "Subcommands:" in a help text.
Words SubcommandsIn(const std::string &help) {
  Words names;
  std::istringstream lines(help);
  std::string line;
  bool on = false;
  while (std::getline(lines, line)) {
    if (line == "Subcommands:") {
      on = true;
    } else if (line.empty() || line[0] != ' ') {
      on = false;
    } else if (on && line.size() > 2 && line[2] != ' ') {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
  }
  return names;
}

// Whether the usage line names a value or a command that must be given
// (CLI11 writes what is optional in brackets), or an option is required.
bool NeedsMore(const std::string &help) {
  if (Has(help, " REQUIRED")) return true;
  std::istringstream lines(help);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("Usage:", 0) != 0) continue;
    size_t after = line.find("[OPTIONS]");
    if (after == std::string::npos) return false;
    std::istringstream words(line.substr(after + 9));
    std::string word;
    while (words >> word)
      if (word[0] != '[') return true;
    return false;
  }
  return false;
}

// The command at `path`, from its --help text.
Command CommandOf(const Words &path, const std::string &help) {
  return {path, help, NeedsMore(help), Has(help, "\nPositionals:\n"), !SubcommandsIn(help).empty()};
}

// The --help text of the command at `path`.
std::string HelpOf(const Words &path) {
  Outcome run = Halctl(Join(path, {"--help"}));
  EXPECT_EQ(0, run.status) << Shown(path) << " --help: " << run.err;
  return run.out;
}

void Walk(const Words &path, const std::string &help, std::vector<Command> &out) {
  for (const std::string &name : SubcommandsIn(help)) {
    if (path.empty() && name == "help") continue; // prints help, no facts
    Words sub = Join(path, {name});
    std::string text = HelpOf(sub);
    out.push_back(CommandOf(sub, text));
    Walk(sub, text, out);
  }
}

// The walk is the same in every test process of this halctl build: the first
// one keeps what it found in a file beside the tests, which the others read.
// The file names the halctl build it is for (its size, time and file number);
// a file for another build, or one that does not parse, is walked again.
const fs::path kCommandsFile = HALCTL_COMMANDS_FILE;

std::string HalctlBuild() {
  struct stat st {};
  if (stat(kHalctl.c_str(), &st) != 0) return "";
  return std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_ino);
}

std::optional<std::vector<Command>> KeptCommands(const std::string &build) {
  json kept = json::parse(ReadFile(kCommandsFile), nullptr, /*allow_exceptions=*/false);
  if (!kept.is_object() || kept.value("halctl", "") != build || !kept["commands"].is_array())
    return std::nullopt;
  std::vector<Command> list;
  for (const json &c : kept["commands"]) {
    if (!c.is_object() || !c.contains("path") || !c.contains("help") || !c["path"].is_array() ||
        !c["help"].is_string())
      return std::nullopt;
    std::string text = c["help"];
    Words path;
    for (const json &word : c["path"]) {
      if (!word.is_string()) return std::nullopt;
      path.push_back(word);
    }
    list.push_back(CommandOf(path, text));
  }
  if (list.empty()) return std::nullopt;
  return list;
}

// Written to a file of its own first and renamed, so that a reader sees the
// whole of one file or none.
void KeepCommands(const std::string &build, const std::vector<Command> &list) {
  json kept = {{"halctl", build}, {"commands", json::array()}};
  for (const Command &c : list)
    kept["commands"].push_back({{"path", c.path}, {"help", c.help}});
  fs::path part = kCommandsFile;
  part += "." + std::to_string(getpid());
  std::ofstream(part, std::ios::binary) << kept.dump();
  std::error_code ec;
  fs::rename(part, kCommandsFile, ec);
  if (ec) fs::remove(part, ec);
}

const std::vector<Command> &Commands() {
  static const std::vector<Command> list = [] {
    std::string build = HalctlBuild();
    if (std::optional<std::vector<Command>> kept = KeptCommands(build)) return *kept;
    std::vector<Command> found;
    Walk({}, HelpOf({}), found);
    if (!found.empty() && !::testing::Test::HasFailure()) KeepCommands(build, found);
    return found;
  }();
  return list;
}

const Command *FindCommand(const Words &path) {
  for (const Command &c : Commands())
    if (c.path == path) return &c;
  return nullptr;
}

// ---------------------------------------------------------------------------
// The machines

struct Machine {
  std::string name;
  fs::path dir; // empty: the built-in machine
  // Every bad value is tried here; on the others, one of each kind (a
  // command that skips its check on some machine skips it for every value).
  bool every_bad_value = false;
};

// One machine of each display back-end: none, Intel, AMD.
bool TriesEveryBadValue(const std::string &name) {
  return name == "built_in" || name == "intel_laptop" || name == "amd_laptop";
}

std::vector<Machine> ShippedMachines() {
  std::vector<Machine> list = {{"built_in", {}, true}};
  std::vector<fs::path> dirs;
  for (auto &entry : fs::directory_iterator(kExamples))
    if (entry.is_directory()) dirs.push_back(entry.path());
  std::sort(dirs.begin(), dirs.end());
  for (const fs::path &dir : dirs) {
    std::string name = dir.filename().string();
    std::replace(name.begin(), name.end(), '-', '_');
    list.push_back({name, dir, TriesEveryBadValue(name)});
  }
  return list;
}

// gtest names a machine by its name.
void PrintTo(const Machine &machine, std::ostream *os) { *os << machine.name; }

// The arguments that put a command on `machine` with --machine.
Words On(const Machine &machine, const Words &args) {
  if (machine.dir.empty()) return args;
  return Join({"--machine", machine.dir.string()}, args);
}

// halctl on `machine` as WINSIM_MACHINE names it.
Outcome OnMachine(const Machine &machine, const Words &args, RunOptions options = {}) {
  if (!machine.dir.empty()) options.env.push_back({"WINSIM_MACHINE", machine.dir.string()});
  return Halctl(args, options);
}

// ---------------------------------------------------------------------------
// The conventions every run keeps

// It ended by itself, and not through the last-resort handler.
void ExpectEnded(const Outcome &run) {
  EXPECT_NE(-1, run.status) << "ended by a signal or ran longer than " << kSeconds << " s";
  EXPECT_FALSE(Has(run.err, "internal error")) << run.err;
}

// Text: a failure says why on stderr, in halctl's own line.
void ExpectTextConventions(const Outcome &run) {
  ExpectEnded(run);
  if (run.status > 0) {
    EXPECT_TRUE(run.err.rfind("halctl: ", 0) == 0 || Has(run.err, "\nhalctl: ")) << run.err;
  }
  if (run.status == 2) {
    EXPECT_EQ("", run.out) << "bad usage printed facts";
  }
}

// --json: exactly one JSON object on stdout (for a stream, one a line), with
// the error and its exit code when it failed.
void ExpectJsonConventions(const Outcome &run, bool stream = false) {
  ExpectEnded(run);
  std::vector<std::string> documents;
  if (stream) {
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
      documents.push_back(line);
  } else {
    documents.push_back(run.out);
  }
  // A stream that failed before it began is the one error object.
  if (stream && run.status != 0 && run.out.rfind("{\n", 0) == 0) documents = {run.out};
  for (const std::string &text : documents) {
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false);
    ASSERT_TRUE(doc.is_object()) << "not one JSON object: " << text.substr(0, 400);
    if (run.status != 0 && (!stream || &text == &documents.back())) {
      EXPECT_EQ(json(run.status), doc["exit_code"]) << text.substr(0, 400);
      EXPECT_TRUE(doc["error"].is_string()) << text.substr(0, 400);
    } else {
      EXPECT_FALSE(doc.contains("exit_code")) << text.substr(0, 400);
    }
  }
  if (run.status > 0) {
    EXPECT_TRUE(Has(run.err, "halctl: ")) << run.err;
  }
}

// What a full file system makes of a run whose output on a disk with room
// was `normal`: output that did not fit is exit 1 (a run that failed anyway
// keeps its own code), with the reason.
void ExpectFullStdout(const Outcome &normal, const Outcome &full, bool fits, const char *reason) {
  ExpectEnded(full);
  int expected = normal.status == 0 && !fits ? 1 : normal.status;
  EXPECT_EQ(expected, full.status) << full.err;
  if (!fits && normal.status == 0) {
    EXPECT_TRUE(Has(full.err, reason)) << full.err;
  }
}

// The machine as one file that --save can write, and what it holds.
struct SavedMachine {
  ScratchDir dir;
  fs::path file;
  std::string text;
};

// The machine as a profile --save can write: for the built-in machine a
// user's overlay over it (with a comment and number forms that a rewrite
// would lose), for an example, or with `whole`, the whole machine as machine
// export writes it (bigger than a file system with kFileRoom takes).
void Export(const Machine &machine, SavedMachine &saved, bool whole = false) {
  saved.file = saved.dir.path() / "machine.json";
  if (machine.dir.empty() && !whole) {
    saved.text = "{\n  // the built-in machine\n  \"base\": \"default\",\n  \"_gain\": 0.40e0\n}\n";
    std::ofstream(saved.file, std::ios::binary) << saved.text;
    return;
  }
  Outcome run = OnMachine(machine, {"machine", "export", saved.file.string()});
  ASSERT_EQ(0, run.status) << run.err;
  saved.text = ReadFile(saved.file);
}

// Where two texts part, with some of what follows in each.
std::string FirstDifference(const std::string &a, const std::string &b) {
  size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  size_t from = at > 80 ? at - 80 : 0;
  return "at byte " + std::to_string(at) + ":\n--- was\n" + a.substr(from, 240) + "\n--- now\n" +
         b.substr(from, 240);
}

void Restore(const SavedMachine &saved) {
  std::ofstream(saved.file, std::ios::binary | std::ios::trunc) << saved.text;
}

// A read form: exits 0 or 1 (2 where it needs more), the same in text and
// with --json; with --save it leaves the profile byte for byte; on a full
// file system output that cannot be written is exit 1.
void CheckRead(const Machine &machine, const SavedMachine *saved, const Words &form,
               bool needs_more, bool stream) {
  // The --save and the filling file system's runs where the machine tries
  // everything (a write that fails takes the same way on every machine).
  if (!machine.every_bad_value) saved = nullptr;
  const Words &args = form;
  SCOPED_TRACE(Shown(args));
  Outcome text = OnMachine(machine, args);
  ExpectTextConventions(text);
  if (needs_more) {
    EXPECT_EQ(2, text.status) << "needs a value or a command: " << text.err;
  } else {
    EXPECT_TRUE(text.status == 0 || text.status == 1) << text.status << ": " << text.err;
  }
  if (text.status == 0) {
    EXPECT_EQ("", text.err);
  }

  Words json_args = Join({"--json"}, args);
  Outcome js = OnMachine(machine, json_args);
  {
    SCOPED_TRACE("--json");
    ExpectJsonConventions(js, stream);
    EXPECT_EQ(text.status, js.status) << js.err;
  }
  {
    SCOPED_TRACE("stdout on /dev/full");
    Outcome full = OnMachine(machine, json_args, RunOptions::StdoutTo("/dev/full"));
    ExpectFullStdout(js, full, js.out.empty(), "No space left on device");
  }
  if (saved) {
    SCOPED_TRACE("--save");
    Outcome kept = Halctl(Join({"--machine", saved->file.string(), "--save"}, args));
    ExpectTextConventions(kept);
    // (--save is bad usage where a command changes nothing by its nature.)
    if (kept.status != 2) {
      EXPECT_EQ(text.status, kept.status) << kept.err;
    }
    std::string now = ReadFile(saved->file);
    EXPECT_TRUE(now == saved->text)
        << "a read changed the profile: " << FirstDifference(saved->text, now);
    if (now != saved->text) Restore(*saved);
    EXPECT_EQ(Words{"machine.json"}, Names(saved->dir.path()));
  }
  // (Output that fits would only repeat the first run.)
  if (machine.every_bad_value && text.out.size() > size_t(kStdoutRoom)) {
    SCOPED_TRACE("stdout on a file system with room for " + std::to_string(kStdoutRoom) + " bytes");
    Outcome full = OnMachine(machine, args, RunOptions::FileSizeLimit(kStdoutRoom));
    ExpectFullStdout(text, full, false, "File too large");
  }
}

// The commands whose bare form is a read (others, such as power odvp-reset,
// act); with --save they must leave the profile as it was.
const Words kBareReads[] = {
    {"audio"},
    {"mic-light"},
    {"battery"},
    {"battery", "charge-setting"},
    {"devices"},
    {"disk"},
    {"display"},
    {"display", "status"},
    {"display", "brightness"},
    {"display", "sharpness"},
    {"display", "temperature"},
    {"gamma"},
    {"gpu"},
    {"info"},
    {"monitor-brightness"},
    {"power", "pl1"},
    {"smbios"},
    {"wifi"},
};

bool IsBareRead(const Words &path) {
  return std::find(std::begin(kBareReads), std::end(kBareReads), path) != std::end(kBareReads);
}

// ---------------------------------------------------------------------------
// Read forms beyond the bare command: the command's other reads, and a
// value for a command that needs one.

struct ReadForm {
  Words path;          // the command, as --help lists it
  Words args;          // what follows it
  bool stream = false; // --json prints one object a line
};

const ReadForm kReadForms[] = {
    {{"audio"}, {"status"}},
    {{"audio"}, {"volume"}},
    {{"audio"}, {"volume", "get"}},
    {{"audio"}, {"mute", "speaker"}},
    {{"audio"}, {"mute", "microphone", "get"}},
    {{"audio"}, {"watch", "--count", "1", "--timeout", "0.05"}, true},
    {{"mic-light"}, {"get"}},
    {{"battery", "charge-setting"}, {"get"}},
    {{"call"}, {"query", "--type", "cpu", "--length", "64"}},
    {{"call"}, {"query", "--type", "battery", "--class", "1", "--length", "64"}},
    {{"devices"}, {"--problems"}},
    {{"devices"}, {"--class", "Net"}},
    {{"display", "brightness"}, {"get"}},
    {{"display", "sharpness"}, {"get"}},
    {{"display", "temperature"}, {"get"}},
    {{"firmware"}, {"0x10C03"}},
    {{"gamma"}, {"--temperature", "200", "--blue-light", "100"}},
    {{"gamma"}, {"--gains", "1.2,1,0.8"}},
    {{"info"}, {"processor", "battery"}},
    {{"machine", "export"}, {"-"}},
    {{"monitor-brightness"}, {"get"}},
    {{"power", "pl1"}, {"get"}},
    {{"wifi"}, {"status"}},
    {{"wmi"}, {"SELECT Name FROM Win32_Processor", "Name"}},
    {{"wmi"}, {"SELECT * FROM Win32_Processor", "NumberOfCores", "--all"}},
};

// ---------------------------------------------------------------------------
// Setters and their values: for each, a form that is good on every machine
// (it may still fail there, exit 1) and the slots of its values, each of which
// gets every bad value of its kind in turn.

struct Range {
  int64_t min = 0;
  int64_t max = 0;
};

enum class Kind {
  kWhole,   // decimal digits only
  kDecimal, // a decimal number, fractions allowed
  kWord,    // one of a set of words
  kHex,     // hex digits
  kText,    // free text, not empty
};

struct Slot {
  size_t index; // in Setter::args
  Kind kind;
  std::optional<Range> range = {}; // kWhole, kDecimal
  std::string format = "{}";       // the argument, the value at {}
  Words also_bad = {};             // bad values of this slot alone
  // The range on this machine, read from it (nothing: no range to set in,
  // where only values no range can hold are bad usage).
  std::function<std::optional<Range>(const Machine &)> machine_range = {};
};

struct Setter {
  Words path;
  Words args; // the good form's values
  std::vector<Slot> slots;
  // The good form changes the machine where it succeeds, and --save keeps it.
  bool saves = false;
  bool stream = false; // --json prints one object a line
};

json ReadJson(const Machine &machine, const Words &args) {
  Outcome run = OnMachine(machine, Join({"--json"}, args));
  return json::parse(run.out, nullptr, false);
}

// The display setting's range on this machine: a percentage with the Intel
// back-end (or the Intel object's unsigned value), the range the AMD display
// library reports.
std::optional<Range> DisplayRange(const Machine &machine, const char *key, Range intel) {
  json status = ReadJson(machine, {"display"});
  if (status.value("backend", "") == "intel") return intel;
  const json range = status.value(key, json());
  if (status.value("backend", "") != "amd" || !range.is_object()) return std::nullopt;
  return Range{range["minimum"].get<int64_t>(), range["maximum"].get<int64_t>()};
}

Slot Whole(size_t index, int64_t min, int64_t max) {
  return {index, Kind::kWhole, Range{min, max}};
}
Slot Decimal(size_t index, int64_t min, int64_t max, std::string format = "{}",
             Words also_bad = {}) {
  return {index, Kind::kDecimal, Range{min, max}, std::move(format), std::move(also_bad)};
}
// A decimal number with no range to go past: only its own bad values.
Slot Decimal(size_t index, Words also_bad) {
  return {index, Kind::kDecimal, std::nullopt, "{}", std::move(also_bad)};
}
Slot Word(size_t index, Words also_bad) {
  return {index, Kind::kWord, std::nullopt, "{}", std::move(also_bad)};
}
Slot Hex(size_t index, Words also_bad) {
  return {index, Kind::kHex, std::nullopt, "{}", std::move(also_bad)};
}
Slot Text(size_t index, Words also_bad = {}) {
  return {index, Kind::kText, std::nullopt, "{}", std::move(also_bad)};
}
Slot MachineWhole(size_t index, std::function<std::optional<Range>(const Machine &)> range) {
  return {index, Kind::kWhole, std::nullopt, "{}", {}, std::move(range)};
}

const Setter kSetters[] = {
    {{"monitor-brightness"}, {"set", "37"}, {Whole(1, 0, 100)}, true},
    {{"power", "pl1"}, {"set", "20"}, {Whole(1, 1, 255)}},
    {{"power", "supersaver"}, {"start"}, {Word(0, {"begin", "START"})}},
    {{"battery", "charge-setting"},
     {"set", "40", "80"},
     {Whole(1, 0, 100), Whole(2, 0, 100)},
     true},
    {{"display", "brightness"},
     {"set", "0"},
     {MachineWhole(1,
                   [](const Machine &m) {
                     return DisplayRange(m, "brightness", {0, 100});
                   })}},
    {{"display", "sharpness"},
     {"set", "0"},
     {MachineWhole(1,
                   [](const Machine &m) {
                     return DisplayRange(m, "sharpness", {0, 0xFFFFFFFF});
                   })}},
    {{"display", "temperature"}, {"set", "128", "0"}, {Whole(1, 0, 255), Whole(2, 0, 255)}},
    {{"display", "gamma"}, {"128", "0"}, {Whole(0, 0, 255), Whole(1, 0, 255)}},
    {{"display", "rgb"},
     {"1", "1", "1", "0"},
     {Decimal(0, 0, 4), Decimal(1, 0, 4), Decimal(2, 0, 4), Whole(3, 0, 255)}},
    {{"gamma"},
     {"--temperature", "100", "--blue-light", "0"},
     {Whole(1, 0, 255), Whole(3, 0, 255)}},
    {{"gamma"},
     {"--gains", "1,1,1"},
     {Decimal(1, 0, 4, "{},1,1", {",1,1,1", "1,1", "1,1,1,1", "1;1;1"}),
      Decimal(1, 0, 4, "1,1,{}")}},
    {{"gamma"}, {"--plot", "ramp.svg"}, {Text(1, {"ramp.jpg", "ramp", "ramp.svg/"})}},
    {{"audio"}, {"volume", "set", "30"}, {Whole(2, 0, 100)}, true},
    {{"audio"}, {"volume", "up", "5"}, {Whole(2, 1, 100)}, true},
    {{"audio"}, {"volume", "down", "5"}, {Whole(2, 1, 100)}, true},
    {{"audio"},
     {"mute", "speaker", "toggle"},
     {Word(1, {"speakers", "headphones"}), Word(2, {"yes", "ON"})},
     true},
    {{"audio"},
     {"watch", "--count", "1", "--timeout", "0.05"},
     {Whole(2, 1, 1000000), Decimal(4, {"0", "-0.5", "1e9", "86401"})},
     false,
     true},
    {{"mic-light"}, {"set", "on"}, {Word(1, {"1", "true"})}},
    {{"wifi"}, {"toggle"}, {Word(0, {"1", "flip"})}, true},
    {{"key"}, {"volume-up"}, {Word(0, {"volume_up", "VOLUME-UP", "f1"})}, true},
    {{"firmware"},
     {"0x10C03", "--bytes", "16"},
     {Hex(0, {"0X10C03", "10C0G", "-1", "0x"}), Whole(2, 0, 255)}},
    {{"call"},
     {"query", "--type", "cpu", "--class", "0", "--length", "8"},
     {Word(0, {}), Word(2, {"cpus", "0x1", "+1", " 1", "4294967296"}), Whole(4, 0, 0xFFFFFFFF),
      Whole(6, 0, 1048576)}},
    {{"devices"}, {"--class", "Net"}, {Word(1, {"Printers?", "net work"})}},
    {{"info"}, {"processor"}, {Word(0, {"Processor"})}},
    {{"wmi"},
     {"SELECT Name FROM Win32_Processor", "Name", "--ns", "ROOT\\CIMV2"},
     {Text(0), Text(1), Text(3)}},
    {{"smbios"}, {"--file", kTable}, {Text(1, {"/dev/zero"})}},
    {{"machine", "export"}, {"-"}, {Text(0)}},
};

// The bad values of a slot on `machine`. Where the machine tries every bad
// value: an empty word, the values just outside the range, one that is not of
// the slot's kind and the rest; elsewhere one that is not of its kind (a
// command that skips its check on some machine skips it for every value),
// and the values outside a range that the machine itself gives.
Words BadValues(const Slot &slot, const Machine &machine) {
  std::optional<Range> range = slot.range;
  if (slot.machine_range) range = slot.machine_range(machine);
  const bool number = slot.kind == Kind::kWhole || slot.kind == Kind::kDecimal;
  Words bad;
  if (number && range && (machine.every_bad_value || slot.machine_range)) {
    bad.push_back(std::to_string(range->max + 1));
    bad.push_back(std::to_string(range->min - 1));
  } else if (number && slot.machine_range) {
    // Beyond any range the setting can carry.
    bad.push_back("4294967296");
    bad.push_back("-4294967296");
  }
  if (!machine.every_bad_value) {
    bad.push_back(number                     ? "abc"
                  : slot.kind == Kind::kHex  ? "zz"
                  : slot.kind == Kind::kWord ? "frob"
                                             : "");
    return bad;
  }
  bad.push_back("");
  if (number) {
    for (const char *v : {"abc", "0x10", "nan", "inf", "+1", " 1", "1 ", "1,5"})
      bad.push_back(v);
    // A whole number has no fraction and no exponent; a decimal one may have
    // both, but not past what a double holds.
    if (slot.kind == Kind::kWhole)
      bad.insert(bad.end(), {"1.5", "1e2"});
    else
      bad.insert(bad.end(), {"1e999", "1.5.5"});
    if (slot.kind == Kind::kDecimal && range) bad.push_back(std::to_string(range->max) + ".5");
  } else if (slot.kind == Kind::kWord) {
    bad.push_back("frob");
  } else if (slot.kind == Kind::kHex) {
    bad.push_back("zz");
    bad.push_back("1.5");
  }
  // "1,5" and "1 " stand for other things in a list of gains.
  if (slot.format != "{}")
    bad.erase(std::remove_if(bad.begin(), bad.end(),
                             [](const std::string &v) { return Has(v, ",") || Has(v, " "); }),
              bad.end());
  bad.insert(bad.end(), slot.also_bad.begin(), slot.also_bad.end());
  return bad;
}

std::string Fill(const std::string &format, const std::string &value) {
  std::string out = format;
  out.replace(out.find("{}"), 2, value);
  return out;
}

// A bad value is exit 2 before anything changes: with --json the one error
// object, and with --save the profile stays byte for byte and nothing is left
// beside it; in text (on the machines that try every bad value: the text is
// made by the same code on all) nothing on stdout and the error line.
void CheckBad(const SavedMachine &saved, const Machine &machine, const Words &form) {
  SCOPED_TRACE(Shown(form));
  if (machine.every_bad_value) {
    Outcome text = OnMachine(machine, form);
    ExpectTextConventions(text);
    EXPECT_EQ(2, text.status) << text.err;
  }
  Outcome js = Halctl(Join({"--json", "--machine", saved.file.string(), "--save"}, form));
  SCOPED_TRACE("--json --save");
  ExpectJsonConventions(js);
  EXPECT_EQ(2, js.status) << js.err;
  EXPECT_TRUE(ReadFile(saved.file) == saved.text) << "the profile changed";
  EXPECT_EQ(Words{"machine.json"}, Names(saved.dir.path()));
}

// ---------------------------------------------------------------------------

class HalctlMatrix : public ::testing::TestWithParam<Machine> {
protected:
  void SetUp() override {
    // Whatever a command writes where it runs stays in this test's own
    // directory.
    was_ = fs::current_path();
    fs::current_path(cwd_.path());
  }
  void TearDown() override {
    std::error_code ec;
    fs::current_path(was_, ec);
  }
  const Machine &machine() const { return GetParam(); }
  static void TearDownTestSuite() { std::cout << "halctl ran " << g_runs << " times\n"; }

private:
  ScratchDir cwd_;
  fs::path was_;
};

// Every command in its bare form and every read form, with a word too many
// and an empty word where the command takes no words.
TEST_P(HalctlMatrix, EveryCommandReads) {
  ASSERT_FALSE(Commands().empty());
  SavedMachine saved;
  ASSERT_NO_FATAL_FAILURE(Export(machine(), saved));
  for (const Command &c : Commands()) {
    // A bare form that needs more is bad usage, which changes nothing either.
    bool changes_nothing = c.needs_more || IsBareRead(c.path);
    CheckRead(machine(), changes_nothing ? &saved : nullptr, c.path, c.needs_more, false);
    if (c.takes_words) continue;
    {
      Words form = Join(c.path, {"1"});
      SCOPED_TRACE(Shown(form));
      Outcome run = OnMachine(machine(), form);
      ExpectTextConventions(run);
      EXPECT_EQ(2, run.status) << run.err;
    }
    {
      Words form = Join({"--json"}, Join(c.path, {""}));
      SCOPED_TRACE(Shown(form));
      Outcome js = OnMachine(machine(), form);
      ExpectJsonConventions(js);
      EXPECT_EQ(2, js.status) << js.err;
    }
  }
  for (const ReadForm &r : kReadForms)
    CheckRead(machine(), &saved, Join(r.path, r.args), false, r.stream);
}

// Every bad value of every setter is exit 2 before anything changes; the
// good form is not (so that each bad one is refused for its own fault).
TEST_P(HalctlMatrix, BadValuesAreRefusedBeforeAnythingChanges) {
  SavedMachine saved;
  ASSERT_NO_FATAL_FAILURE(Export(machine(), saved));
  for (const Setter &s : kSetters) {
    Words good = s.args;
    for (const Slot &slot : s.slots) {
      if (!slot.machine_range) continue;
      if (std::optional<Range> r = slot.machine_range(machine()))
        good[slot.index] = std::to_string(r->min);
    }
    CheckRead(machine(), nullptr, Join(s.path, good), false, s.stream);
    CheckBad(saved, machine(), Join(Join(s.path, good), {"1"})); // a word too many
    for (const Slot &slot : s.slots) {
      for (const std::string &value : BadValues(slot, machine())) {
        Words args = good;
        args[slot.index] = Fill(slot.format, value);
        CheckBad(saved, machine(), Join(s.path, args));
      }
    }
  }
}

// Files on a full file system: exit 1 with the reason, no partial file, a
// file that was there stays as it was; --save that cannot write the profile
// is the error of the command's one JSON object and leaves it as it was.
TEST_P(HalctlMatrix, FilesOnAFullFileSystem) {
  const RunOptions filling = RunOptions::FileSizeLimit(kFileRoom);
  ScratchDir dir;
  auto expect_full = [&](const Outcome &run, const char *reason) {
    ExpectEnded(run);
    EXPECT_EQ(1, run.status) << run.err;
    EXPECT_TRUE(Has(run.err, reason)) << run.err;
  };
  fs::path exported = dir.path() / "machine.json";
  {
    SCOPED_TRACE("machine export into a file system that fills up");
    expect_full(Halctl(On(machine(), {"machine", "export", exported.string()}), filling),
                "File too large");
    EXPECT_TRUE(dir.empty()) << "a partial file is left";
    std::ofstream(exported) << "{\"base\": \"default\"}\n";
    Outcome js = Halctl(On(machine(), {"--json", "machine", "export", exported.string()}), filling);
    expect_full(js, "File too large");
    ExpectJsonConventions(js);
    EXPECT_EQ("{\"base\": \"default\"}\n", ReadFile(exported));
    EXPECT_EQ(Words{"machine.json"}, Names(dir.path()));
  }
  {
    SCOPED_TRACE("machine export /dev/full");
    Outcome run = Halctl(On(machine(), {"--json", "machine", "export", "/dev/full"}));
    expect_full(run, "No space left on device");
    ExpectJsonConventions(run);
  }
  for (const char *name : {"ramp.svg", "ramp.png"}) {
    SCOPED_TRACE(std::string("gamma --plot ") + name);
    fs::path plot = dir.path() / name;
    Outcome run = Halctl(On(machine(), {"--json", "gamma", "--plot", plot.string()}), filling);
    expect_full(run, "File too large");
    ExpectJsonConventions(run);
    EXPECT_FALSE(fs::exists(plot)) << "a partial file is left";
  }
  {
    SCOPED_TRACE("gamma --plot through a link to /dev/full");
    fs::path link = dir.path() / "full.svg";
    fs::create_symlink("/dev/full", link);
    expect_full(Halctl(On(machine(), {"gamma", "--plot", link.string()})),
                "No space left on device");
    EXPECT_TRUE(fs::is_symlink(link));
    fs::remove(link);
  }
  // --save of each setter that keeps its change: on a file system with room,
  // then on one that fills up, which must leave the profile as it was.
  SavedMachine saved;
  ASSERT_NO_FATAL_FAILURE(Export(machine(), saved, /*whole=*/true));
  ASSERT_GT(saved.text.size(), size_t(kFileRoom));
  for (const Setter &s : kSetters) {
    if (!s.saves) continue;
    Words form = Join({"--json", "--machine", saved.file.string(), "--save"}, Join(s.path, s.args));
    SCOPED_TRACE(Shown(form));
    Outcome run = Halctl(form, filling);
    ExpectJsonConventions(run);
    EXPECT_TRUE(ReadFile(saved.file) == saved.text) << "the profile changed";
    EXPECT_EQ(Words{"machine.json"}, Names(saved.dir.path()));
    // The same with room: where it changes the profile, the full one must
    // have been exit 1.
    Outcome roomy = Halctl(form);
    ExpectJsonConventions(roomy);
    std::string now = ReadFile(saved.file);
    if (now != saved.text) {
      EXPECT_EQ(1, run.status) << "a save that could not be written: " << run.out;
      EXPECT_TRUE(Has(run.err, "File too large")) << run.err;
      std::ofstream(saved.file, std::ios::binary | std::ios::trunc) << saved.text;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Machines, HalctlMatrix, ::testing::ValuesIn(ShippedMachines()),
                         [](const ::testing::TestParamInfo<Machine> &info) {
                           return info.param.name;
                         });

// --help at every depth and `halctl help` of each command print the same
// text, exit 0; on a full standard output exit 1.
TEST(HalctlMatrixHelp, EveryDepth) {
  ASSERT_FALSE(Commands().empty());
  // The tables name only commands that halctl has (a command they do not
  // know gets the reads and the full file system alone).
  for (const Setter &s : kSetters)
    EXPECT_TRUE(FindCommand(s.path))
        << Shown(s.path) << " is in the table but halctl does not list it";
  for (const ReadForm &r : kReadForms)
    EXPECT_TRUE(FindCommand(r.path))
        << Shown(r.path) << " is in the table but halctl does not list it";
  std::vector<Words> paths = {{}};
  for (const Command &c : Commands())
    paths.push_back(c.path);
  for (const Words &path : paths) {
    SCOPED_TRACE(Shown(path));
    Outcome help = Halctl(Join(path, {"--help"}));
    ExpectEnded(help);
    EXPECT_EQ(0, help.status);
    EXPECT_TRUE(Has(help.out, "Usage:")) << help.out;
    Outcome word = Halctl(Join({"help"}, path));
    EXPECT_EQ(0, word.status) << word.err;
    EXPECT_EQ(help.out, word.out);
    Outcome full = Halctl(Join(path, {"--help"}), RunOptions::StdoutTo("/dev/full"));
    ExpectFullStdout(help, full, false, "No space left on device");
    full = Halctl(Join({"help"}, path), RunOptions::FileSizeLimit(kStdoutRoom));
    ExpectFullStdout(word, full, false, "File too large");
  }
}

} // namespace
