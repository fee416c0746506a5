// halctl wmi QUERY PROPERTY [--ns NAMESPACE] [--all]: one property of a WQL
// query through the library's CWMI, of the first row or of every row.
#include "command.h"

#include <hal/wmi.h>
#include <util/stringproc.h>

namespace halctl {
namespace {

struct WmiArgs {
  std::string query;
  std::string property;
  std::string ns = "ROOT\\CIMV2";
  bool all = false;
} g_args;

int run_wmi(const Options &) {
  if (g_args.query.empty() || g_args.property.empty() || g_args.ns.empty())
    throw UsageError("wmi: the query, the property and --ns may not be empty");
  CWMI wmi(StringProc::StringToWStringByUTF8(g_args.ns));
  WString query = StringProc::StringToWStringByUTF8(g_args.query);
  WString property = StringProc::StringToWStringByUTF8(g_args.property);
  WString value = g_args.all ? wmi.SelectStrB(query, property) : wmi.SelectStr(query, property);
  Facts f;
  f.add("namespace", "namespace", g_args.ns)
      .add("query", "query", g_args.query)
      .add("property", "property", g_args.property)
      .add("value", "value",
           value.empty() ? json(nullptr) : json(wide_text(value.data(), value.size())));
  if (value.empty())
    return report(f, kFailed,
                  "no value (the query failed, matched nothing or the property is empty)");
  return report(f);
}

CLI::App *attach_wmi(CLI::App &app) {
  CLI::App *sub = app.add_subcommand("wmi", "run a WQL query and print one string property");
  sub->add_option("query", g_args.query, "the WQL query, e.g. \"SELECT Name FROM Win32_Processor\"")
      ->required();
  sub->add_option("property", g_args.property, "the property to print, e.g. Name")->required();
  sub->add_option("--ns", g_args.ns, "the WMI namespace (default ROOT\\CIMV2)");
  sub->add_flag("--all", g_args.all, "every row's value, joined with ';' (default: the first row)");
  return sub;
}

Registration reg(Command{"wmi", attach_wmi, run_wmi});

} // namespace
} // namespace halctl
