// halctl info: the machine's inventory, one section per module.
#include "command.h"

#include <algorithm>

namespace halctl {
namespace {

int run_info(const Options &) {
  auto sections = info_sections();
  std::stable_sort(sections.begin(), sections.end(),
                   [](const InfoSection &a, const InfoSection &b) { return a.order < b.order; });
  Facts doc;
  for (auto &section : sections)
    doc.add(section.key, section.title, section.collect());
  return report(doc);
}

Registration reg(Command{"info",
                         [](CLI::App &app) {
                           return app.add_subcommand("info",
                                                     "print the machine's hardware inventory");
                         },
                         run_info});

} // namespace
} // namespace halctl
