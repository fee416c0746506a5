// The shipped machines that the sweeps run on: the built-in one and every
// example machine of platform/profiles/examples, one test (and so one ctest
// entry) each.
#pragma once

#include "fixture.h"

#include <sim/machine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// "" is the built-in machine; the others are profile paths.
inline std::vector<std::string> ShippedMachines() {
  std::vector<std::string> machines = {""};
  for (const auto &entry : std::filesystem::directory_iterator(ProfilesDirectory() / "examples"))
    machines.push_back(entry.path().string());
  std::sort(machines.begin() + 1, machines.end());
  return machines;
}

// Fresh state on the machine, as sim::reset_all gives it on the built-in
// one: the machine loaded, no armed faults, call counts and the ledger reset.
// A machine is read from its files once; later loads take the whole machine
// as it was saved then (a profile that needs nothing but itself), which
// spares the sweeps, which load a machine for every run, the parsing.
inline void LoadShippedMachine(const std::string &machine) {
  static std::map<std::string, sim::json> saved;
  auto found = saved.find(machine);
  if (found == saved.end()) {
    if (machine.empty())
      sim::load_default_machine();
    else
      sim::load_profile_file(machine, false);
    found = saved.emplace(machine, sim::save_profile()).first;
  }
  sim::load_profile(found->second);
  sim::clear_faults();
  sim::reset_calls();
  sim::ledger().reset();
}

inline std::string ShippedMachineLabel(const std::string &machine) {
  return machine.empty() ? "built-in machine" : std::filesystem::path(machine).filename().string();
}

// The test name of a machine: "builtin" or the example's directory name.
inline std::string ShippedMachineName(const testing::TestParamInfo<std::string> &info) {
  if (info.param.empty()) return "builtin";
  std::string name;
  for (char c : std::filesystem::path(info.param).filename().string())
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return name;
}
