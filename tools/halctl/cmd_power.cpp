// halctl power: the processor's power limit and power-saving mode through the
// firmware operations of CWMI.
//   halctl power pl1 [get|set WATTS]
//   halctl power supersaver start|stop
//   halctl power odvp-reset
#include "command.h"

#include <hal/wmi.h>

#include <algorithm>
#include <string>

namespace halctl::power {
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

std::string Watts(const json &watts) { return watts.dump() + " W"; }

// The limit to set, in whole watts: the firmware takes whole watts only, so
// a fractional value (a limit it reports with hundredths, such as 15.5 W) is
// refused with what can be set instead.
UINT WantedWatts(const std::string &text) {
  const char *what = "processor power limit (watts)";
  const char *kDigits = "0123456789";
  size_t point = text.find('.');
  bool fraction = point != std::string::npos && point > 0 && point + 1 < text.size() &&
                  text.find_first_not_of(kDigits) == point &&
                  text.find_first_not_of(kDigits, point + 1) == std::string::npos;
  uint64_t below = fraction ? parse_unsigned(text.substr(0, point), what, 0, UINT64_MAX) : 0;
  if (fraction && below <= kMaxWatts) {
    uint64_t lower = std::max<uint64_t>(below, kMinWatts);
    uint64_t upper = std::min<uint64_t>(below + 1, kMaxWatts);
    std::string choice = std::to_string(lower);
    if (upper != lower) choice += " or " + std::to_string(upper);
    throw UsageError(std::string(what) + ": " + text +
                     " cannot be set; the firmware takes whole watts (give " + choice +
                     "; a reading with hundredths is the firmware's own)");
  }
  return UINT(parse_unsigned(text, what, kMinWatts, kMaxWatts));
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
  UINT wanted = WantedWatts(g_args.pl1_value);
  json before = Limit(wmi);
  bool accepted = wmi.SetPL1(wanted);
  json now = Limit(wmi);
  Facts f = LimitFacts(now);
  f.add("requested", "requested", wanted, Unit::kWatts);
  // The firmware reports no range of its own: a refusal says what it kept.
  if (!accepted)
    return report(f, kFailed,
                  "the firmware refused " + std::to_string(wanted) + " W" +
                      (before.is_null() ? std::string() : " and kept " + Watts(before)) +
                      "; it does not report the range it accepts (halctl sends " +
                      std::to_string(kMinWatts) + " to " + std::to_string(kMaxWatts) + " W)");
  if (now.is_null()) return report(f, kFailed, "the firmware gave no processor power limit back");
  if (now != json(wanted))
    return report(f, kFailed,
                  "the processor power limit reads back as " + Watts(now) + ", not " +
                      std::to_string(wanted) + " W");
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
  g_args.pl1->add_option("value", g_args.pl1_value,
                         "set: the new limit in whole watts, 1 to 255 (the firmware may take "
                         "less; it does not report its range)");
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
                                    f.add("display_brightness",
                                          "panel brightness (WMI monitor level)",
                                          level == 0xFFFFFFFF ? json(nullptr) : json(level),
                                          Unit::kPercent);
                                    return f;
                                  }});

} // namespace
} // namespace halctl::power
