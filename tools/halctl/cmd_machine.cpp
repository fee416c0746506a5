// halctl machine export FILE: the simulated machine as it is now, written to
// one self-contained profile (every section in full, the SMBIOS table inline
// rather than a file it names), to copy or edit; `--machine FILE` runs on the
// same machine again.
#include "command.h"
#include "file_output.h"
#include "machine_command.h"

#include <sim/machine.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace halctl {
namespace machine {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct MachineArgs {
  CLI::App *exporter = nullptr;
  std::string file;
} g_args;

// The read-back loads the exported file in place of the running machine.
// Afterwards the machine is loaded again from where this process started
// (the profile WINSIM_MACHINE names, else the built-in machine), in that
// profile's own form: an export changes nothing, and a --save of the profile
// must find it as it was (an overlay stays an overlay, byte for byte).
// `machine` is the machine as it was; throws when it cannot be had again.
void RestoreStartMachine(const json &machine) {
  const char *named = std::getenv(sim::kMachineVariable);
  if (named && *named)
    sim::load_profile_file(named);
  else
    sim::load_default_machine();
  if (sim::save_profile() != machine)
    throw std::runtime_error("the machine it ran on could not be loaded again after the read-back");
}

int run_export(const Options &) {
  if (g_args.file.empty()) return usage_error("machine export needs a FILE");
  std::error_code ec;
  if (fs::is_directory(g_args.file, ec))
    return usage_error("machine export: " + g_args.file + " is a directory; give a file name");
  json machine = sim::save_profile();
  std::string text = machine.dump(2) + "\n";
  bool stream = is_stream(g_args.file);
  bool same = false;
  try {
    write_file(g_args.file, text);
    // Read back: the file must give this very machine (what went into a
    // device or a pipe cannot be read back: the text written is checked).
    if (stream)
      sim::load_profile(json::parse(text));
    else
      sim::load_profile_file(g_args.file, /*keep_form=*/false);
    same = sim::save_profile() == machine;
    RestoreStartMachine(machine);
  } catch (const std::exception &e) {
    return error(kFailed, std::string("machine export: ") + e.what());
  }
  if (g_args.file == "-") return kOk; // the profile is the output
  fs::path shown = fs::absolute(g_args.file, ec);
  Facts f;
  f.add("file", "machine written to", ec ? g_args.file : shown.string())
      .add("same_machine", "loads back to the same machine", same);
  if (!same)
    return report(f, kFailed,
                  "machine export: " + g_args.file + " does not load back to the same machine");
  return report(f);
}

CLI::App *attach_machine(CLI::App &app) {
  CLI::App *machine = app.add_subcommand("machine", "the simulated machine itself");
  machine->require_subcommand(1);
  g_args.exporter = machine->add_subcommand(
      "export", "write the whole current machine to FILE as one self-contained profile");
  g_args.exporter->add_option("FILE", g_args.file, "the profile to write (- for standard output)")
      ->required();
  for (MachineSubcommand &sub : machine_subcommands())
    sub.app = sub.attach(*machine);
  return machine;
}

int run_machine(const Options &options) {
  if (g_args.exporter->parsed()) return run_export(options);
  for (MachineSubcommand &sub : machine_subcommands())
    if (sub.app && sub.app->parsed()) return sub.run(options);
  return usage_error("machine needs a subcommand: export, capture, anonymize or check");
}

Registration reg(Command{"machine", attach_machine, run_machine});

} // namespace
} // namespace machine

std::vector<MachineSubcommand> &machine_subcommands() {
  static std::vector<MachineSubcommand> subcommands;
  return subcommands;
}

MachineRegistration::MachineRegistration(MachineSubcommand subcommand) {
  machine_subcommands().push_back(std::move(subcommand));
}
} // namespace halctl
