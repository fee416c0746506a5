// halctl where input and output go wrong: profiles nested too deep or not
// JSON, table files that are not tables, empty and extra words, output that
// cannot be written (a full device, a file system that fills up), files that
// are not regular files, and --save runs that overlap or are killed. Every
// test runs halctl in a child process.
#include "fixture.h"
#include "halctl_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using halctl_test::Outcome;
using halctl_test::ReadFile;
using halctl_test::RunOptions;
using halctl_test::ScratchDir;

const fs::path kHalctl = HALCTL_PATH;
const fs::path kTables = ProfilesDirectory() / "tables";

Outcome Halctl(const std::vector<std::string> &args, const RunOptions &options = {}) {
  return halctl_test::Run(kHalctl, args, options);
}

void WriteText(const fs::path &path, const std::string &text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in `dir`.
std::vector<std::string> Names(const fs::path &dir) {
  std::vector<std::string> names;
  for (auto &entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool Has(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// A whole machine in one file, as `machine export` writes it: big enough
// that its writing takes a while.
fs::path ExportedMachine(const fs::path &dir) {
  fs::path file = dir / "machine.json";
  Outcome run = Halctl({"machine", "export", file.string()});
  EXPECT_EQ(0, run.status) << run.err;
  return file;
}

// ---------------------------------------------------------------------------
// Input

// A profile nested 100,000 levels deep is refused with the key path, both
// through --machine and through WINSIM_MACHINE (read while the library
// starts), never a crash; so is one of 50,000.
TEST(HalctlFaults, DeeplyNestedProfileIsRefusedWithItsPath) {
  ScratchDir dir;
  auto nested = [](size_t levels, const std::string &open, const std::string &close) {
    std::string text;
    for (size_t i = 0; i < levels; ++i)
      text += open;
    text += "1";
    for (size_t i = 0; i < levels; ++i)
      text += close;
    return text;
  };
  fs::path deep = dir.path() / "deep.json";
  WriteText(deep, R"({"base": "default", "display": )" + nested(100000, R"({"a": )", "}") + "}");
  fs::path lists = dir.path() / "lists.json";
  WriteText(lists, nested(50000, "[", "]"));
  struct Case {
    std::vector<std::string> args;
    fs::path machine; // through WINSIM_MACHINE
    std::string path; // in the message
  };
  const Case cases[] = {
      {{"--machine", deep.string(), "info"}, {}, "display.a.a"},
      {{"info"}, deep, "display.a.a"},
      {{"--json", "smbios"}, deep, "display.a.a"},
      {{"--machine", lists.string(), "info"}, {}, "[0][0]"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.back() + " " + c.machine.string());
    RunOptions options;
    if (!c.machine.empty()) options.env.push_back({"WINSIM_MACHINE", c.machine.string()});
    Outcome run = Halctl(c.args, options);
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_TRUE(Has(run.err, "halctl: ")) << run.err;
    EXPECT_TRUE(Has(run.err, c.path)) << run.err;
    EXPECT_TRUE(Has(run.err, "nested more than")) << run.err;
  }
}

// A JSON syntax error says where (line and column) and what is wrong, not
// the parser's own text.
TEST(HalctlFaults, ProfileSyntaxErrorSaysWhere) {
  ScratchDir dir;
  fs::path broken = dir.path() / "broken.json";
  WriteText(broken, "{\n  \"base\": \"default\",\n  \"display\": {\"internal\" {}}\n}\n");
  Outcome run = Halctl({"--machine", broken.string(), "info"});
  EXPECT_EQ(2, run.status);
  EXPECT_TRUE(Has(run.err, broken.string() + ": line 3, column 26: not valid JSON")) << run.err;
  EXPECT_TRUE(Has(run.err, "expected ':'")) << run.err;
  EXPECT_FALSE(Has(run.err, "json.exception")) << run.err;
  EXPECT_FALSE(Has(run.err, "last read")) << run.err;
}

// A table file is a regular file no bigger than the largest table SMBIOS
// allows: a device that never ends, a directory or a file beyond that size is
// refused at once with the reason.
TEST(HalctlFaults, SmbiosFileThatIsNoTableFileIsRefused) {
  ScratchDir dir;
  fs::path huge = dir.path() / "huge.bin";
  { std::ofstream(huge) << ""; }
  fs::resize_file(huge, 5ull << 30); // sparse: 5 GiB that take no room
  struct Case {
    std::string file, reason;
  };
  const Case cases[] = {
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {dir.path().string(), "not a regular file"},
      {huge.string(), "more than the largest table"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Outcome run = Halctl({"smbios", "--file", c.file});
    EXPECT_EQ(2, run.status) << run.err;
    EXPECT_TRUE(Has(run.err, c.reason)) << run.err;
  }
}

// Empty words are bad usage, never the default; a value after a get is bad
// usage; a timeout that is not a number is refused with what is wrong and the
// range; none of these ends in the last-resort handler.
TEST(HalctlFaults, EmptyAndExtraWordsAreBadUsage) {
  std::string long_name(256, 'a');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--machine", "", "info"}, 2, "--machine"},
      {{"smbios", "--file", ""}, 2, "--file"},
      {{"wmi", "", ""}, 2, "empty"},
      {{"wmi", "SELECT Name FROM Win32_Processor", ""}, 2, "empty"},
      {{"monitor-brightness", "get", "30"}, 2, "get takes no value"},
      {{"power", "pl1", "get", "20"}, 2, "get takes no value"},
      {{"audio", "watch", "--timeout", "nan"}, 2, "\"nan\" is not a number from 0.001 to 86400"},
      {{"audio", "watch", "--timeout", "inf"}, 2, "0.001 to 86400"},
      {{"audio", "watch", "--timeout", "abc"}, 2, "\"abc\" is not a number from 0.001 to 86400"},
      {{"audio", "watch", "--timeout", "1e9"}, 2, "out of range"},
      {{"display", "rgb", "5", "1", "1"}, 2, "5 is out of range; give a number from 0 to 4"},
      {{"display", "rgb", "red", "1", "1"}, 2, "\"red\" is not a number from 0 to 4"},
      {{"machine", "export", long_name}, 1, "File name too long"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    ScratchDir cwd;
    std::error_code ec;
    fs::path was = fs::current_path();
    fs::current_path(cwd.path());
    Outcome run = Halctl(c.args);
    fs::current_path(was, ec);
    EXPECT_EQ(c.status, run.status) << run.err;
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
    EXPECT_FALSE(Has(run.err, "internal error")) << run.err;
    EXPECT_TRUE(cwd.empty());
  }
}

// ---------------------------------------------------------------------------
// Output

// Output that cannot be written is exit 1 with the reason: on a full device,
// and into a file system that fills up, where no partial file is left and a
// file that was there stays as it was.
TEST(HalctlFaults, WriteFailuresAreExitOneAndLeaveNoPartialFile) {
  Outcome full = Halctl({"--json", "info"}, RunOptions::StdoutTo("/dev/full"));
  EXPECT_EQ(1, full.status) << full.err;
  EXPECT_TRUE(Has(full.err, "No space left on device")) << full.err;
  full = Halctl({"info"}, RunOptions::FileSizeLimit(100)); // stdout fills its disk
  EXPECT_EQ(1, full.status) << full.err;
  EXPECT_TRUE(Has(full.err, "cannot write to standard output: File too large")) << full.err;

  ScratchDir dir;
  const RunOptions filling = RunOptions::FileSizeLimit(4096);
  fs::path exported = dir.path() / "machine.json";
  Outcome run = Halctl({"machine", "export", exported.string()}, filling);
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_TRUE(Has(run.err, "File too large")) << run.err;
  EXPECT_TRUE(dir.empty()) << "a partial file is left";

  WriteText(exported, "{\"base\": \"default\"}\n");
  run = Halctl({"machine", "export", exported.string()}, filling);
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_EQ("{\"base\": \"default\"}\n", ReadFile(exported));
  EXPECT_EQ(std::vector<std::string>{"machine.json"}, Names(dir.path()));

  fs::path plot = dir.path() / "ramp.svg";
  run = Halctl({"gamma", "--gains", "1.2,1,1", "--plot", plot.string()}, filling);
  EXPECT_EQ(1, run.status) << run.err;
  EXPECT_TRUE(Has(run.err, "ramp.svg")) << run.err;
  EXPECT_EQ(std::vector<std::string>{"machine.json"}, Names(dir.path()));
}

// machine export writes through what is not a regular file (standard output,
// a device, a pipe) and never puts a file in its place.
TEST(HalctlFaults, ExportWritesThroughWhatIsNotARegularFile) {
  Outcome out = Halctl({"machine", "export", "-"});
  EXPECT_EQ(0, out.status) << out.err;
  json profile = json::parse(out.out, nullptr, false);
  EXPECT_TRUE(profile.is_object() && profile.contains("smbios")) << out.out.substr(0, 200);

  ScratchDir dir;
  fs::path node = dir.path() / "null";
  if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    Outcome run = Halctl({"machine", "export", node.string()});
    EXPECT_EQ(0, run.status) << run.err;
    EXPECT_TRUE(fs::is_character_file(node)) << "the device was replaced";
  }

  // The test holds the pipe's reading end from the start, so that neither
  // side waits for the other to open it.
  fs::path pipe = dir.path() / "pipe";
  ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
  int end = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(end, 0);
  std::atomic<bool> finished = false;
  std::string read_text;
  std::thread reader([&] {
    char buffer[65536];
    for (;;) {
      bool last = finished; // read before the pipe: what follows is all there is
      ssize_t n = read(end, buffer, sizeof buffer);
      if (n > 0) {
        read_text.append(buffer, size_t(n));
      } else if (last && (n == 0 || errno == EAGAIN)) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  });
  Outcome run = Halctl({"machine", "export", pipe.string()});
  finished = true;
  reader.join();
  close(end);
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_TRUE(fs::is_fifo(pipe)) << "the pipe was replaced";
  EXPECT_EQ(profile, json::parse(read_text, nullptr, false));
}

// ---------------------------------------------------------------------------
// --save

// A command that changes nothing leaves the profile byte for byte; a change
// rewrites only the value that changed (comments, layout and the number forms
// of the rest stay).
TEST(HalctlFaults, SaveKeepsTheTextOfWhatDidNotChange) {
  ScratchDir dir;
  fs::path profile = dir.path() / "ov.json";
  const std::string text = "{\n"
                           "  // a laptop on the bench\n"
                           "  \"base\": \"default\",\n"
                           "  \"display\": {\"internal\": {\"brightness\": 40}},   /* dim */\n"
                           "  \"power\": {\"battery_life_percent\": 6e1},\n"
                           "  \"_note\": \"0.40 stays 0.40\", \"_gain\": 0.40\n"
                           "}\n";
  WriteText(profile, text);
  Outcome run = Halctl({"--machine", profile.string(), "--save", "info"});
  EXPECT_EQ(0, run.status) << run.err;
  EXPECT_EQ(text, ReadFile(profile));

  run = Halctl({"--machine", profile.string(), "--save", "monitor-brightness", "set", "70"});
  EXPECT_EQ(0, run.status) << run.err;
  std::string changed = text;
  changed.replace(changed.find("40}}"), 2, "70");
  EXPECT_EQ(changed, ReadFile(profile));
  EXPECT_EQ(std::vector<std::string>{"ov.json"}, Names(dir.path()));
}

// With --json a failed save is the error of the command's one object.
TEST(HalctlFaults, FailedSaveIsTheErrorOfTheOneJsonObject) {
  ScratchDir dir;
  fs::path profile = ExportedMachine(dir.path());
  std::string before = ReadFile(profile);
  Outcome run =
      Halctl({"--json", "--machine", profile.string(), "--save", "monitor-brightness", "set", "30"},
             RunOptions::FileSizeLimit(4096));
  EXPECT_EQ(1, run.status) << run.err;
  json doc = run.Json();
  ASSERT_TRUE(doc.is_object()) << "not one JSON document: " << run.out;
  EXPECT_EQ(30, doc["requested_percent"]) << run.out;
  EXPECT_EQ(1, doc["exit_code"]) << run.out;
  EXPECT_TRUE(doc["error"].is_string() && Has(doc["error"].get<std::string>(), "File too large"))
      << run.out;
  EXPECT_EQ(before, ReadFile(profile));
  EXPECT_EQ(std::vector<std::string>{"machine.json"}, Names(dir.path()));
}

// Two --save runs on one profile at once: the second applies its change to
// the first one's result, so that both changes are in the profile.
TEST(HalctlFaults, OverlappingSavesKeepBothChanges) {
  ScratchDir dir;
  fs::path profile = dir.path() / "p.json";
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    WriteText(profile, "{\"base\": \"default\"}\n");
    halctl_test::Child brightness(
        kHalctl, {"--machine", profile.string(), "--save", "monitor-brightness", "set", "70"});
    halctl_test::Child wifi(kHalctl, {"--machine", profile.string(), "--save", "wifi", "off"});
    EXPECT_EQ(0, brightness.Wait().status);
    EXPECT_EQ(0, wifi.Wait().status);
    json saved = json::parse(ReadFile(profile), nullptr, false, true);
    EXPECT_EQ(70, saved["display"]["internal"]["brightness"]) << saved.dump();
    EXPECT_EQ("off", saved["wifi"]["interfaces"][0]["phys"][0]["software"]) << saved.dump();
  }
  EXPECT_EQ(std::vector<std::string>{"p.json"}, Names(dir.path()));
}

// A --save killed at any moment leaves the profile whole, and after the next
// save nothing but the profile is left beside it.
TEST(HalctlFaults, KilledSaveLeavesTheProfileWholeAndNothingBeside) {
  ScratchDir dir;
  fs::path profile = ExportedMachine(dir.path());
  std::mt19937 random(7);
  std::uniform_int_distribution<int> delay_us(0, 40000);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    halctl_test::Child run(
        kHalctl, {"--machine", profile.string(), "--save", "wifi", round % 2 ? "on" : "off"});
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(run.pid(), SIGKILL);
    run.Wait();
    EXPECT_TRUE(json::parse(ReadFile(profile), nullptr, false).is_object()) << "not whole";
  }
  Outcome last = Halctl({"--machine", profile.string(), "--save", "wifi", "off"});
  EXPECT_EQ(0, last.status) << last.err;
  EXPECT_EQ(std::vector<std::string>{"machine.json"}, Names(dir.path()));
}

} // namespace
