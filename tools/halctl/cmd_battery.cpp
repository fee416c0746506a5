// halctl battery: the battery and the AC line as the library's battery
// exports report them, and the firmware's charge setting.
//   halctl battery                              every fact
//   halctl battery charge-setting [get]
//   halctl battery charge-setting set FIRST SECOND   (each 0 to 100)
#include "command.h"

#include <hal/hal.h>

#include <optional>
#include <string>

namespace halctl::battery {
namespace {

// Bounds both values that RunChargeSetting accepts. It also makes the later narrowing to BYTE
// lossless, since 100 fits in one byte.
constexpr uint64_t kMaxChargePercent = 100;

// The command-line parser writes into these fields through the bindings made in AttachBattery, so
// the object has to live for the whole run. The two percentages stay text until the set path
// parses them.
struct BatteryArgs {
  CLI::App *charge_setting = nullptr;
  std::string action = "get";
  std::string first;
  std::string second;
} g_args;

BATTERY_QUERY_INFORMATION_EX Class(ULONG info_class) {
  return static_cast<BATTERY_QUERY_INFORMATION_EX>(info_class);
}

// An empty result means the query returned 0, which callers must keep apart from a successful
// answer whose value is 0.
std::optional<DWORD> Number(ULONG info_class) {
  DWORD value = 0;
  ULONG returned = 0;
  if (!BtQueryInformation(Class(info_class), &value, sizeof(value), &returned)) return std::nullopt;
  return value;
}

json NumberOrNull(ULONG info_class) {
  std::optional<DWORD> value = Number(info_class);
  return value ? json(*value) : json(nullptr);
}

// The text length comes from the returned count, not from a terminator. A count of 511 is
// accepted; 512 or more gives null, so the view can't reach past the buffer.
json Text(ULONG info_class) {
  char buffer[512] = {};
  ULONG returned = 0;
  if (!BtQueryInformation(Class(info_class), buffer, sizeof(buffer), &returned) ||
      returned >= sizeof(buffer))
    return nullptr;
  return machine_text(std::string_view(buffer, returned));
}

// This class is read into a float, so Number, which reads a DWORD, can't serve it.
json Reading() {
  float value = 0;
  ULONG returned = 0;
  if (!BtQueryInformation(BT_FIRMWARE_READING, &value, sizeof(value), &returned)) return nullptr;
  return number(double(value));
}

struct ChargeSetting {
  BYTE first = 0;
  BYTE second = 0;
};

// Byte 0 is the first percentage and byte 1 the second. RunChargeSetting writes the pair in the
// same order, and its comparison after a set depends on that.
std::optional<ChargeSetting> ReadChargeSetting() {
  BYTE setting[2] = {};
  ULONG returned = 0;
  if (!BtQueryInformation(BT_CHARGE_SETTING, setting, sizeof(setting), &returned))
    return std::nullopt;
  return ChargeSetting{setting[0], setting[1]};
}

// The firmware's two charge percentages, in its order. Neither the library
// nor the firmware's interface says what each one means (a start and a stop
// threshold, as tlp has, is one reading): they are shown and set as they
// stand, and only a value above 100 is refused.
Facts SettingFacts(const std::optional<ChargeSetting> &setting) {
  Facts f;
  f.add("first", "first percentage (firmware byte 1)",
        setting ? json(setting->first) : json(nullptr), Unit::kPercent)
      .add("second", "second percentage (firmware byte 2)",
           setting ? json(setting->second) : json(nullptr), Unit::kPercent);
  return f;
}

// A null pointer means the query failed, while "unknown" is a real answer of 255. CollectBattery
// must test the pointer before building a json string from it.
const char *AcLine(std::optional<DWORD> status) {
  if (!status) return nullptr;
  switch (*status) {
  case 0: return "offline";
  case 1: return "online";
  case 255: return "unknown";
  default: return "other";
  }
}

// Remaining over full-charged capacity, when both are known.
json ChargePercent(std::optional<DWORD> remaining, std::optional<DWORD> full) {
  // A full capacity of 0 would make the division yield infinity or NaN, so it counts as not known.
  if (!remaining || !full || *full == 0) return nullptr;
  // 30000 of 40000 gives 75. Converting before multiplying matters: from 42949673 upwards, the
  // product with 100 no longer fits a DWORD. The result is not capped at 100.
  return number(double(*remaining) * 100.0 / double(*full));
}

// Each query stands alone, so one that fails costs only its own fact and the rest are still
// reported.
Facts CollectBattery() {
  std::optional<DWORD> present = Number(BT_PRESENT);
  std::optional<DWORD> remaining = Number(BT_REMAINING_CAPACITY);
  std::optional<DWORD> full = Number(BT_FULL_CHARGED_CAPACITY);
  // Counted in hundredths of a percent: 1250 is shown as a wear of 12.5.
  std::optional<DWORD> loss = Number(BT_CAPACITY_LOSS);
  std::optional<DWORD> ac_line = Number(BT_AC_LINE_STATUS);
  std::optional<DWORD> charging = Number(BT_CHARGE_RATE);
  std::optional<DWORD> discharging = Number(BT_DISCHARGE_RATE);
  const char *line = AcLine(ac_line);
  // Decided by which rate query succeeded, not by the rate itself: a charge rate of 0 still reads
  // "charging", and charging wins if both answer.
  const char *flow = charging ? "charging" : discharging ? "discharging" : "neither";
  Facts f;
  // A failed query shows as false here, not as null, and so does a value other than 1.
  f.add("present", "present", present.value_or(0) == 1)
      .add("manufacturer", "manufacturer", Text(BT_MANUFACTURE_NAME))
      .add("device_name", "device name", Text(BT_DEVICE_NAME))
      .add("charge", "charge", ChargePercent(remaining, full), Unit::kPercent)
      .add("remaining_capacity", "remaining capacity", remaining ? json(*remaining) : json(nullptr),
           Unit::kMwh)
      .add("full_charged_capacity", "full-charged capacity", full ? json(*full) : json(nullptr),
           Unit::kMwh)
      .add("designed_capacity", "designed capacity", NumberOrNull(BT_DESIGNED_CAPACITY), Unit::kMwh)
      .add("wear", "wear (capacity lost)", loss ? number(*loss / 100.0) : json(nullptr),
           Unit::kPercent)
      .add("ac_line", "AC line", line ? json(line) : json(nullptr))
      .add("flow", "battery is", flow)
      .add("charge_rate", "charging at", charging ? json(*charging) : json(nullptr), Unit::kMw)
      .add("discharge_rate", "discharging at", discharging ? json(*discharging) : json(nullptr),
           Unit::kMw)
      .add("voltage", "voltage", NumberOrNull(BT_VOLTAGE), Unit::kMv)
      .add("firmware_reading", "firmware reading", Reading())
      .add("charge_setting", "charge setting", SettingFacts(ReadChargeSetting()));
  return f;
}

std::string Percent(BYTE value) { return std::to_string(value) + "%"; }

int RunChargeSetting() {
  // Counts come from the parser, so an argument given as an empty string still counts as given.
  bool values = g_args.charge_setting->count("first") || g_args.charge_setting->count("second");
  if (g_args.action != "set" && values)
    throw UsageError("battery charge-setting get takes no values");
  if (g_args.action != "set") {
    std::optional<ChargeSetting> now = ReadChargeSetting();
    Facts f;
    f.add("charge_setting", "charge setting", SettingFacts(now));
    if (!now) return report(f, kFailed, "the firmware gave no charge setting");
    return report(f);
  }
  if (g_args.charge_setting->count("first") == 0 || g_args.charge_setting->count("second") == 0)
    throw UsageError("battery charge-setting set: give two percentages, each from 0 to 100");
  // Both values are parsed before the firmware is called, so a bad second percentage leaves the
  // setting untouched.
  ChargeSetting wanted{
      BYTE(parse_unsigned(g_args.first, "first charge percentage", 0, kMaxChargePercent)),
      BYTE(parse_unsigned(g_args.second, "second charge percentage", 0, kMaxChargePercent))};
  BYTE in[2] = {wanted.first, wanted.second};
  ULONG returned = 0;
  bool accepted = BtSetInformation(BT_CHARGE_SETTING, in, sizeof(in), &returned) != 0;
  // Read back even after a refusal, so the report shows the setting in force beside the requested
  // one.
  std::optional<ChargeSetting> now = ReadChargeSetting();
  Facts f;
  f.add("charge_setting", "charge setting", SettingFacts(now))
      .add("requested", "requested", SettingFacts(wanted));
  if (!accepted) return report(f, kFailed, "the firmware refused the charge setting");
  if (!now) return report(f, kFailed, "the firmware gave no charge setting back");
  // Acceptance alone is not success. If 60 and 80 were requested and 60 and 100 come back, the
  // command fails and names the latter pair.
  if (now->first != wanted.first || now->second != wanted.second)
    return report(f, kFailed,
                  "the charge setting is still " + Percent(now->first) + " and " +
                      Percent(now->second));
  return report(f);
}

int RunBattery(const Options &) {
  if (g_args.charge_setting->parsed()) return RunChargeSetting();
  return report(CollectBattery());
}

CLI::App *AttachBattery(CLI::App &app) {
  CLI::App *sub = app.add_subcommand("battery", "the battery, the AC line and the charge setting");
  g_args.charge_setting = sub->add_subcommand(
      "charge-setting",
      "read or set the firmware's two charge percentages, in the firmware's order; what each "
      "means (e.g. a start and a stop threshold) is the firmware's own, so both are passed as "
      "given");
  g_args.charge_setting->add_option("action", g_args.action, "get (default) or set")
      ->check(CLI::IsMember({"get", "set"}));
  g_args.charge_setting->add_option("first", g_args.first,
                                    "set: the firmware's first percentage, 0 to 100");
  g_args.charge_setting->add_option("second", g_args.second,
                                    "set: the firmware's second percentage, 0 to 100");
  return sub;
}

Registration reg(Command{"battery", AttachBattery, RunBattery});

InfoRegistration info({"battery", "battery and AC", 70, CollectBattery});

} // namespace
} // namespace halctl::battery
