// halctl info [SECTION...]: the machine's inventory, one section per module;
// named sections only, in the inventory's order, when any are given.
#include "command.h"

#include <algorithm>
#include <string>
#include <vector>

namespace halctl::info {
namespace {

std::vector<std::string> g_wanted;

std::vector<InfoSection> SortedSections() {
  auto sections = info_sections();
  std::stable_sort(sections.begin(), sections.end(),
                   [](const InfoSection &a, const InfoSection &b) { return a.order < b.order; });
  return sections;
}

std::string SectionNames(const std::vector<InfoSection> &sections) {
  std::string names;
  for (const InfoSection &section : sections)
    names += (names.empty() ? "" : ", ") + section.key;
  return names;
}

bool Wanted(const InfoSection &section) {
  return g_wanted.empty() ||
         std::find(g_wanted.begin(), g_wanted.end(), section.key) != g_wanted.end();
}

int run_info(const Options &) {
  std::vector<InfoSection> sections = SortedSections();
  for (const std::string &name : g_wanted) {
    bool known = std::any_of(sections.begin(), sections.end(),
                             [&](const InfoSection &s) { return s.key == name; });
    if (!known)
      throw UsageError("info: unknown section '" + name + "'; the sections are " +
                       SectionNames(sections));
  }
  Facts doc;
  for (auto &section : sections)
    if (Wanted(section)) doc.add(section.key, section.title, section.collect());
  return report(doc);
}

CLI::App *attach_info(CLI::App &app) {
  CLI::App *sub = app.add_subcommand("info", "print the machine's hardware inventory");
  sub->add_option("sections", g_wanted,
                  "show only these sections: " + SectionNames(SortedSections()));
  return sub;
}

Registration reg(Command{"info", attach_info, run_info});

} // namespace
} // namespace halctl::info
