// halctl machine capture FILE [ROOT]: a machine profile of the Linux machine
// halctl runs on (or of the file system tree at ROOT), read only;
// halctl machine anonymize IN OUT: a profile (a Linux capture, one written
// on Windows) with its identifying values replaced;
// halctl machine check FILE: every problem of a profile, with its key path.
#include "file_output.h"
#include "linux_capture.h"
#include "machine_command.h"
#include "profile_anonymize.h"
#include "profile_check.h"

#include <sim/machine.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace halctl::machine_capture {
namespace {

namespace fs = std::filesystem;
using capture::anonymize_profile;
using capture::identifying_kinds;

struct CaptureArgs {
  std::string file;
  std::string root = "/";
  bool anonymize = false;
  std::string in, out; // anonymize
  std::string check;   // check
} g_args;

std::string joined(const std::vector<std::string> &items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i)
    out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
  return out;
}

// The profile as a file (written whole or not at all, file_output.h).
void write_profile(const json &profile, const std::string &file) {
  write_file(file, profile.dump(2) + "\n");
}

// A profile written is read back: it must load as a machine.
std::string loads_back(const std::string &file) {
  try {
    sim::load_profile_file(file, /*keep_form=*/false);
    return {};
  } catch (const std::exception &e) {
    return e.what();
  }
}

std::vector<json> as_values(const std::vector<std::string> &items) {
  return {items.begin(), items.end()};
}

// The profile is read back, so it must be a file of its own, named.
void refuse_directory(const std::string &file, const char *command) {
  if (file.empty())
    throw UsageError(std::string("machine ") + command +
                     ": the file name is an empty word; give a file name");
  if (is_stream(file))
    throw UsageError(std::string("machine ") + command + ": " + file +
                     " is no file to read back; give a file name");
  if (fs::is_directory(file))
    throw UsageError(std::string("machine ") + command + ": " + file +
                     " is a directory; give a file name");
}

int run_capture(const Options &) {
  refuse_directory(g_args.file, "capture");
  if (g_args.root.empty())
    return usage_error("machine capture: ROOT is an empty word; give a directory");
  if (!fs::is_directory(g_args.root))
    return usage_error("machine capture: " + g_args.root + " is not a directory");
  bool terminal = isatty(STDERR_FILENO);
  json profile = capture_linux(g_args.root, [&](const std::string &section) {
    if (terminal) std::fprintf(stderr, "capturing %s...\n", section.c_str());
  });
  std::vector<std::string> kinds = identifying_kinds(profile);
  if (g_args.anonymize) profile = anonymize_profile(profile);
  try {
    write_profile(profile, g_args.file);
  } catch (const std::exception &e) {
    return error(kFailed, std::string("machine capture: ") + e.what());
  }
  std::vector<std::string> sections;
  for (auto &[key, value] : profile.items())
    if (!key.starts_with("_")) sections.push_back(key);
  Facts f;
  f.add("file", "machine written to", fs::absolute(g_args.file).string())
      .add_values("sections", "sections", as_values(sections))
      .add("anonymized", "identifying values made up", g_args.anonymize)
      .add_values("identifying", "identifying values of the machine", as_values(kinds));
  std::string problem = loads_back(g_args.file);
  if (!problem.empty())
    return report(f, kFailed, "machine capture: the profile does not load back: " + problem);
  if (!kinds.empty() && !g_args.anonymize)
    std::fprintf(stderr, "halctl: %s holds %s of this machine (--anonymize replaces them)\n",
                 g_args.file.c_str(), joined(kinds).c_str());
  return report(f);
}

// The profile as written; a directory profile or one that keeps its SMBIOS
// table in a file is taken whole from the machine it makes, so that the
// result needs nothing beside it.
json read_for_anonymizing(const std::string &file) {
  if (!fs::is_directory(file)) {
    std::ifstream in(file);
    json doc = json::parse(in, nullptr, true, /*ignore_comments=*/true);
    if (!(doc.contains("smbios") && doc["smbios"].is_object() && doc["smbios"].contains("file")))
      return doc;
  }
  return json(sim::save_profile());
}

int run_anonymize(const Options &) {
  refuse_directory(g_args.out, "anonymize");
  std::string problem = loads_back(g_args.in);
  if (!problem.empty()) return usage_error("machine anonymize: " + problem);
  std::vector<std::string> kinds;
  try {
    json original = read_for_anonymizing(g_args.in);
    kinds = identifying_kinds(original);
    write_profile(anonymize_profile(original), g_args.out);
  } catch (const std::exception &e) {
    return error(kFailed, std::string("machine anonymize: ") + e.what());
  }
  Facts f;
  f.add("file", "machine written to", fs::absolute(g_args.out).string())
      .add_values("replaced", "identifying values replaced", as_values(kinds));
  problem = loads_back(g_args.out);
  if (!problem.empty())
    return report(f, kFailed, "machine anonymize: the result does not load: " + problem);
  return report(f);
}

int run_check(const Options &) {
  if (!fs::exists(g_args.check)) return usage_error("machine check: no such file: " + g_args.check);
  std::vector<std::string> problems = check_profile(g_args.check);
  Facts f;
  f.add("file", "profile", fs::absolute(g_args.check).string())
      .add("valid", "loads as a machine", problems.empty())
      .add_values("problems", "problems", as_values(problems), 1);
  if (problems.empty()) return report(f);
  return report(f, kFailed,
                "machine check: " + g_args.check + " has " + std::to_string(problems.size()) +
                    (problems.size() == 1 ? " problem" : " problems"));
}

MachineRegistration
    capture_reg({[](CLI::App &machine) {
                   CLI::App *sub = machine.add_subcommand(
                       "capture", "write a profile of this Linux machine to FILE "
                                  "(read only)");
                   sub->add_option("FILE", g_args.file, "the profile to write")->required();
                   sub->add_option("ROOT", g_args.root,
                                   "the directory that stands for the file "
                                   "system root (default /)");
                   sub->add_flag("--anonymize", g_args.anonymize,
                                 "replace serial numbers, UUIDs, MAC addresses "
                                 "and volume names with made-up values");
                   return sub;
                 },
                 run_capture});

MachineRegistration
    anonymize_reg({[](CLI::App &machine) {
                     CLI::App *sub = machine.add_subcommand(
                         "anonymize",
                         "write profile IN to OUT with its identifying values made up");
                     sub->add_option("IN", g_args.in, "the profile to read")->required();
                     sub->add_option("OUT", g_args.out, "the profile to write")->required();
                     return sub;
                   },
                   run_anonymize});

MachineRegistration check_reg(
    {[](CLI::App &machine) {
       CLI::App *sub =
           machine.add_subcommand("check", "list every problem of profile FILE with its key path");
       sub->add_option("FILE", g_args.check, "the profile (a file or a directory)")->required();
       return sub;
     },
     run_check});

} // namespace
} // namespace halctl::machine_capture
