// The subcommands of `halctl machine` that live in files of their own
// (capture, anonymize, check): each adds itself to the machine subcommand
// and runs when it was the one parsed.
#pragma once

#include "command.h"

#include <functional>
#include <vector>

namespace halctl {

struct MachineSubcommand {
  std::function<CLI::App *(CLI::App &machine)> attach;
  std::function<int(const Options &)> run;
  CLI::App *app = nullptr; // set by attach
};

struct MachineRegistration {
  explicit MachineRegistration(MachineSubcommand subcommand);
};
std::vector<MachineSubcommand> &machine_subcommands();

} // namespace halctl
