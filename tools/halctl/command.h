// halctl's plumbing: each subcommand lives in a source file of its own and
// registers itself here; `halctl info` is assembled from registered sections.
#pragma once

#include "output.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace halctl {

struct Options {
  bool json = false; // structured output where there is structure
  bool verbose = false;
  bool save = false; // --save: the machine's state is written back afterwards
};

// A subcommand: `attach` adds it to the app and returns the subcommand; `run`
// executes it after parsing and returns the exit code.
struct Command {
  std::string name;
  std::function<CLI::App *(CLI::App &app)> attach;
  std::function<int(const Options &)> run;
};

// Registers a command from a static initialiser:
//   static halctl::Registration reg(make_wifi_command());
struct Registration {
  explicit Registration(Command command);
};
std::vector<Command> &commands();

// One section of `halctl info`: its JSON key, its text title, an order key
// and a function that returns the section's facts (a value the library could
// not get is null).
struct InfoSection {
  std::string key;
  std::string title;
  int order;
  std::function<Facts()> collect;
};
struct InfoRegistration {
  explicit InfoRegistration(InfoSection section);
};
std::vector<InfoSection> &info_sections();

// The simulated machine is chosen before the library loads: the platform
// starts on the profile --machine names (main.cpp's early hook names it to
// the platform) or else on the one WINSIM_MACHINE names. A command that needs
// a machine built from the current one (`smbios --file`) hands it to
// rerun_on_machine: it runs this command line again in a child process whose
// platform starts on `profile` (kept in a temporary file until the child has
// exited) and returns the child's exit code; --save is then the child's
// business.
int rerun_on_machine(const nlohmann::json &profile);
// True in a process that rerun_on_machine started: the platform already runs
// on the machine this command line asks for, options included.
bool machine_prepared();

} // namespace halctl
