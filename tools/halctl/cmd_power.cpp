// halctl power: the processor's power limit and power-saving mode through the
// firmware operations of CWMI.
//   halctl power pl1 [get|set WATTS]
//   halctl power supersaver start|stop
//   halctl power odvp-reset
#include "command.h"

#include <hal/wmi.h>

#include <string>

namespace halctl {
namespace {

// The firmware reads the limit back as one byte of whole watts.
constexpr uint64_t kMinWatts = 1;
constexpr uint64_t kMaxWatts = 255;
// The firmware command that reads the power limit (it changes nothing):
// used to tell whether the firmware method can be called at all.
constexpr const char *kReadLimitCommand = "0x10C03";

struct PowerArgs {
  CLI::App *pl1 = nullptr;
  CLI::App *supersaver = nullptr;
  CLI::App *odvp_reset = nullptr;
  std::string pl1_action = "get";
  std::string pl1_value;
  std::string saver_action;
} g_args;

json Limit(CWMI &wmi) {
  float watts = 0;
  return wmi.GetPL1(watts) ? number(double(watts)) : json(nullptr);
}

Facts LimitFacts(const json &watts) {
  return Facts().add("power_limit", "processor power limit", watts, Unit::kWatts);
}

int RunLimit(CWMI &wmi) {
  if (g_args.pl1_action != "set") {
    if (g_args.pl1->count("value") != 0) throw UsageError("power pl1 get takes no value");
    json watts = Limit(wmi);
    if (watts.is_null())
      return report(LimitFacts(watts), kFailed, "the firmware gave no processor power limit");
    return report(LimitFacts(watts));
  }
  if (g_args.pl1->count("value") == 0)
    throw UsageError("power pl1 set: give the limit in whole watts, from " +
                     std::to_string(kMinWatts) + " to " + std::to_string(kMaxWatts));
  UINT wanted =
      UINT(parse_unsigned(g_args.pl1_value, "processor power limit (watts)", kMinWatts, kMaxWatts));
  bool accepted = wmi.SetPL1(wanted);
  UINT now = 0;
  bool read = wmi.GetPL1(now);
  Facts f = LimitFacts(read ? Limit(wmi) : json(nullptr));
  f.add("requested", "requested", wanted, Unit::kWatts);
  if (!accepted) return report(f, kFailed, "the firmware refused the processor power limit");
  if (!read) return report(f, kFailed, "the firmware gave no processor power limit back");
  if (now != wanted)
    return report(f, kFailed, "the processor power limit is still " + std::to_string(now) + " W");
  return report(f);
}

// The firmware keeps no readable power-saving mode: what is true afterwards
// is whether the firmware accepted the command.
int RunSaver(CWMI &wmi) {
  bool start = g_args.saver_action == "start";
  bool accepted = start ? wmi.StartSuperSaver() : wmi.StopSuperSaver();
  Facts f;
  f.add("power_saving_mode", "processor power-saving mode",
        accepted ? (start ? "started" : "stopped") : "unchanged");
  if (!accepted)
    return report(f, kFailed,
                  std::string("the firmware refused to ") + (start ? "start" : "stop") +
                      " the power-saving mode");
  return report(f);
}

// The library's reset answers true only when the firmware refused both of
// its commands (the reverse of its other operations), and false when it did
// the reset or could not be reached at all; halctl tells the two apart by
// first checking that the firmware method answers.
int RunOdvpReset(CWMI &wmi) {
  BYTE reply[256] = {};
  bool reachable = wmi.GetOutPutUIntByString(kReadLimitCommand, reply, sizeof(reply));
  Facts f;
  if (!reachable) {
    f.add("odvp_settings", "ODVP settings", "unchanged");
    return report(f, kFailed, "the firmware method cannot be called on this machine");
  }
  bool refused = wmi.SetOdvp0ToDefault();
  f.add("odvp_settings", "ODVP settings", refused ? "unchanged" : "reset to default");
  if (refused) return report(f, kFailed, "the firmware refused to reset the ODVP settings");
  return report(f);
}

int RunPower(const Options &) {
  CWMI wmi(TEXT("ROOT\\WMI"));
  if (g_args.pl1->parsed()) return RunLimit(wmi);
  if (g_args.supersaver->parsed()) return RunSaver(wmi);
  if (g_args.odvp_reset->parsed()) return RunOdvpReset(wmi);
  throw UsageError("power needs pl1, supersaver or odvp-reset");
}

CLI::App *AttachPower(CLI::App &app) {
  CLI::App *sub = app.add_subcommand("power", "processor power limit and power-saving mode");
  sub->require_subcommand(1);
  g_args.pl1 = sub->add_subcommand("pl1", "read or set the processor power limit");
  g_args.pl1->add_option("action", g_args.pl1_action, "get (default) or set")
      ->check(CLI::IsMember({"get", "set"}));
  g_args.pl1->add_option("value", g_args.pl1_value, "set: the new limit in whole watts, 1 to 255");
  g_args.supersaver = sub->add_subcommand("supersaver", "start or stop the power-saving mode");
  g_args.supersaver->add_option("action", g_args.saver_action, "start or stop")
      ->required()
      ->check(CLI::IsMember({"start", "stop"}));
  g_args.odvp_reset = sub->add_subcommand("odvp-reset", "reset the ODVP settings to default");
  return sub;
}

Registration reg(Command{"power", AttachPower, RunPower});

InfoRegistration info(InfoSection{"power", "power and brightness", 80, [] {
                                    CWMI wmi(TEXT("ROOT\\WMI"));
                                    UINT level = wmi.GetMonitorBrightness();
                                    Facts f = LimitFacts(Limit(wmi));
                                    f.add("display_brightness", "display brightness",
                                          level == 0xFFFFFFFF ? json(nullptr) : json(level),
                                          Unit::kPercent);
                                    return f;
                                  }});

} // namespace
} // namespace halctl
