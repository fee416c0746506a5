// halctl monitor-brightness [get|set PERCENT]: the internal display's
// brightness through the WMI monitor classes (CWMI on ROOT\WMI).
#include "command.h"

#include <hal/wmi.h>
#include <windows.h>

#include <string>

namespace halctl::monitor {
namespace {

constexpr UINT kNoBrightness = 0xFFFFFFFF;
constexpr uint64_t kMaxLevel = 100;

struct MonitorArgs {
  CLI::App *sub = nullptr;
  std::string action = "get";
  std::string level;
} g_args;

json Level(UINT level) { return level == kNoBrightness ? json(nullptr) : json(level); }

Facts BrightnessFacts(UINT level) {
  return Facts().add("brightness", "panel brightness (WMI monitor level)", Level(level),
                     Unit::kPercent);
}

// The level the library asks the panel for: while battery saver is on it
// raises the level by 10/7 (rounded up) to make up for the dimming.
UINT LevelSent(UINT wanted, bool &battery_saver) {
  SYSTEM_POWER_STATUS status = {};
  battery_saver = GetSystemPowerStatus(&status) && status.SystemStatusFlag == 1;
  if (!battery_saver) return wanted;
  return wanted % 7 == 0 ? wanted * 10 / 7 : wanted * 10 / 7 + 1;
}

int RunSet(CWMI &wmi) {
  if (g_args.sub->count("level") == 0)
    throw UsageError("monitor-brightness set: give the level in percent, from 0 to 100");
  UINT wanted = UINT(parse_unsigned(g_args.level, "brightness (percent)", 0, kMaxLevel));
  bool battery_saver = false;
  UINT sent = LevelSent(wanted, battery_saver);
  bool accepted = wmi.SetMonitorBrightness(wanted);
  UINT now = wmi.GetMonitorBrightness();
  Facts f = BrightnessFacts(now);
  f.add("requested", "requested", wanted, Unit::kPercent);
  if (battery_saver)
    f.add("battery_saver_level", "asked of the panel (battery saver)", sent, Unit::kPercent);
  if (!accepted) return report(f, kFailed, "the display refused the brightness");
  if (now == kNoBrightness) return report(f, kFailed, "the display gave no brightness back");
  // A read-back other than the request is exit 1, also when battery saver
  // made the library ask the panel for more.
  if (now != wanted) {
    std::string message = "the panel brightness reads back as " + std::to_string(now) +
                          "%, not the " + std::to_string(wanted) + "% asked for";
    if (battery_saver)
      message +=
          " (battery saver made the library ask the panel for " + std::to_string(sent) + "%)";
    return report(f, kFailed, message);
  }
  return report(f);
}

int RunMonitor(const Options &) {
  if (g_args.action != "set" && g_args.sub->count("level") != 0)
    throw UsageError("monitor-brightness get takes no value");
  CWMI wmi(TEXT("ROOT\\WMI"));
  if (g_args.action == "set") return RunSet(wmi);
  UINT level = wmi.GetMonitorBrightness();
  if (level == kNoBrightness)
    return report(BrightnessFacts(level), kFailed, "no brightness-capable display");
  return report(BrightnessFacts(level));
}

CLI::App *AttachMonitor(CLI::App &app) {
  g_args.sub = app.add_subcommand(
      "monitor-brightness", "read or set the internal panel's brightness level (the WMI monitor "
                            "classes; the graphics driver's setting is display brightness)");
  g_args.sub->add_option("action", g_args.action, "get (default) or set")
      ->check(CLI::IsMember({"get", "set"}));
  g_args.sub->add_option("level", g_args.level, "set: the new level in percent, 0 to 100");
  return g_args.sub;
}

Registration reg(Command{"monitor-brightness", AttachMonitor, RunMonitor});

} // namespace
} // namespace halctl::monitor
