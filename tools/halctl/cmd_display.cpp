// halctl display: the internal display's picture settings through the display
// type of the library, with the vendor back-end that serves them.
//   halctl display [status]
//   halctl display brightness [get|set VALUE]
//   halctl display sharpness [get|set VALUE]
//   halctl display temperature [get|set SLIDER [BLUE]]
//   halctl display gamma SLIDER [BLUE]
//   halctl display rgb RED GREEN BLUE [BLUE_LIGHT]
#include "command.h"
#include "display_session.h"

#include <hal/hal.h>

#include <cstdint>
#include <string>
#include <vector>

namespace halctl::display {
namespace {

struct DisplayArgs {
  CLI::App *status = nullptr;
  CLI::App *brightness = nullptr;
  CLI::App *sharpness = nullptr;
  CLI::App *temperature = nullptr;
  CLI::App *gamma = nullptr;
  CLI::App *rgb = nullptr;
  std::string action = "get";
  std::vector<std::string> values;
} g_args;

Facts RangeFacts(const DISPLAY_RANGE &r, Unit unit = Unit::kNone) {
  return Facts()
      .add("current", "current", r.Current, unit)
      .add("default", "default", r.Default, unit)
      .add("minimum", "minimum", r.Minimum, unit)
      .add("maximum", "maximum", r.Maximum, unit)
      .add("step", "step", r.Step, unit);
}

void AddRange(Facts &f, const char *key, const char *label, const std::optional<DISPLAY_RANGE> &r,
              Unit unit = Unit::kNone) {
  if (r)
    f.add(key, label, RangeFacts(*r, unit));
  else
    f.add(key, label, nullptr);
}

// A setting as this back-end reports it. This brightness is the graphics
// driver's (Intel: the power scheme's display brightness for the current
// power source; AMD: the display library's brightness adjustment), not the
// panel level of halctl monitor-brightness.
void AddBrightness(Facts &f, DisplaySession &s) {
  std::optional<DISPLAY_RANGE> r = s.Range(DISPLAY_BRIGHTNESS);
  if (s.backend() == Backend::kIntel) {
    f.add("brightness", "brightness (power scheme, current power source)",
          r ? json(r->Current) : json(nullptr), Unit::kPercent);
  } else {
    AddRange(f, "brightness", "brightness (display library adjustment)", r);
  }
}

// One shape on both back-ends: the Intel object gives the value alone, so
// its range fields are null.
void AddSharpness(Facts &f, DisplaySession &s) {
  if (s.backend() == Backend::kIntel) {
    std::optional<ULONG> v = s.Number(DISPLAY_SHARPNESS);
    if (!v) {
      f.add("sharpness", "sharpness", nullptr);
      return;
    }
    f.add("sharpness", "sharpness",
          Facts()
              .add("current", "current", *v)
              .add("default", "default", nullptr)
              .add("minimum", "minimum", nullptr)
              .add("maximum", "maximum", nullptr)
              .add("step", "step", nullptr));
    return;
  }
  AddRange(f, "sharpness", "sharpness", s.Range(DISPLAY_SHARPNESS));
}

void AddTemperature(Facts &f, DisplaySession &s) {
  if (s.backend() == Backend::kIntel) {
    std::optional<std::vector<float>> m = s.ColourMatrix();
    if (!m) {
      f.add("colour_matrix", "colour matrix", nullptr);
      return;
    }
    std::vector<json> values;
    for (float v : *m)
      values.push_back(number(double(v)));
    f.add_values("colour_matrix", "colour matrix", values);
    return;
  }
  AddRange(f, "colour_temperature", "colour temperature", s.Range(DISPLAY_COLOR_TEMPERATURE),
           Unit::kKelvin);
}

Facts StatusFacts(DisplaySession &s) {
  Facts f = s.BackendFacts();
  if (s.backend() == Backend::kNone) return f;
  AddBrightness(f, s);
  AddSharpness(f, s);
  AddTemperature(f, s);
  if (s.backend() == Backend::kAmd) {
    std::optional<ULONG> caps = s.Number(DISPLAY_COLOR_CAPS);
    std::vector<json> names;
    if (caps && (*caps & 1)) names.push_back("brightness");
    if (caps && (*caps & 16)) names.push_back("colour temperature");
    f.add_values("colour_types", "colour types", names);
  }
  return f;
}

// The value of a set, checked against what the back-end accepts before
// anything is changed: Intel brightness is a percentage; the AMD forms take
// their range.
INT ValueInRange(DisplaySession &s, ULONG info_class, const std::string &text, const char *what) {
  if (s.backend() == Backend::kIntel) {
    uint64_t max = info_class == DISPLAY_BRIGHTNESS ? 100 : 0xFFFFFFFF;
    return INT(ULONG(parse_unsigned(text, what, 0, max)));
  }
  std::optional<DISPLAY_RANGE> r = s.Range(info_class);
  if (!r) throw UsageError(std::string(what) + ": the display reports no range to set within");
  return INT(parse_signed(text, what, r->Minimum, r->Maximum));
}

// Why a read found nothing: a refused read is exit 1.
std::string NoSetting(DisplaySession &s, const std::string &what) {
  if (s.backend() == Backend::kNone)
    return "the display reports no " + what + " (no Intel or AMD display back-end)";
  return "the display reports no " + what;
}

int RunSetting(DisplaySession &s, ULONG info_class, const char *what,
               void (*add)(Facts &, DisplaySession &)) {
  if (g_args.action != "set") {
    Facts f = s.BackendFacts();
    add(f, s);
    if (!s.Current(info_class)) return report(f, kFailed, NoSetting(s, what));
    return report(f);
  }
  if (g_args.values.size() != 1)
    throw UsageError(std::string("display ") + what + " set: give one value");
  if (s.backend() != Backend::kIntel && !s.Range(info_class)) {
    // Nothing to set: the display said no (a value that is no number is
    // still bad usage).
    parse_signed(g_args.values[0], what, INT32_MIN, INT32_MAX);
    Facts f = s.BackendFacts();
    add(f, s);
    return report(f, kFailed, std::string("the display reports no ") + what + " to set");
  }
  INT wanted = ValueInRange(s, info_class, g_args.values[0], what);
  INT sent = wanted;
  bool accepted = s.Set(info_class, &sent, sizeof(sent));
  Facts f = s.BackendFacts();
  add(f, s);
  bool intel = s.backend() == Backend::kIntel;
  bool percent = intel && info_class == DISPLAY_BRIGHTNESS;
  // The Intel values are unsigned: the request is shown as it was given.
  f.add("requested", "requested", intel ? json(ULONG(wanted)) : json(wanted),
        percent ? Unit::kPercent : Unit::kNone);
  if (!accepted) return report(f, kFailed, std::string("the display refused the ") + what);
  std::optional<INT> now = s.Current(info_class);
  if (!now || *now != wanted)
    return report(f, kFailed, std::string("the ") + what + " read back is not the one asked for");
  return report(f);
}

ULONG Slider(const std::string &text, const char *what) {
  return ULONG(parse_unsigned(text, what, 0, 255));
}

// Class 2 (and 5): the slider and the blue-light reduction.
int RunTemperatureSet(DisplaySession &s, ULONG info_class, const std::vector<std::string> &v) {
  if (v.empty() || v.size() > 2)
    throw UsageError("give the colour-temperature slider (0 to 255, 128 neutral) and optionally "
                     "the blue-light reduction (0 to 255)");
  ULONG input[2] = {Slider(v[0], "colour-temperature slider"),
                    v.size() > 1 ? Slider(v[1], "blue-light reduction") : 0};
  ULONG buffer[2] = {input[0], input[1]};
  s.ForgetRamp();
  bool accepted = s.Set(info_class, buffer, sizeof(buffer));
  Facts f = s.BackendFacts();
  f.add("slider", "colour-temperature slider", input[0]);
  f.add("blue_light", "blue-light reduction", input[1]);
  if (s.backend() == Backend::kAmd) {
    f.add("sent", "colour temperature sent", INT(buffer[0]), Unit::kKelvin);
    AddTemperature(f, s);
    if (!accepted) return report(f, kFailed, "the display refused the colour temperature");
    std::optional<INT> now = s.Current(DISPLAY_COLOR_TEMPERATURE);
    if (!now || *now != INT(buffer[0]))
      return report(f, kFailed, "the colour temperature read back is not the one sent");
    return report(f);
  }
  s.AddRamp(f);
  if (!accepted) return report(f, kFailed, "the display did not load the gamma ramp");
  return report(f);
}

float Gain(const std::string &text, const char *what) { return parse_gain(text, what); }

int RunRgb(DisplaySession &s) {
  const std::vector<std::string> &v = g_args.values;
  if (v.size() < 3 || v.size() > 4)
    throw UsageError("display rgb: give the red, green and blue gains (0 to 4) and optionally "
                     "the blue-light reduction (0 to 255)");
  float input[4] = {Gain(v[0], "red gain"), Gain(v[1], "green gain"), Gain(v[2], "blue gain"),
                    v.size() > 3 ? float(Slider(v[3], "blue-light reduction")) : 0.0f};
  s.ForgetRamp();
  bool accepted = s.Set(DISPLAY_COLOR_TEMPERATURE_INTEL, input, sizeof(input));
  Facts f = s.BackendFacts();
  f.add("gains", "gains",
        Facts()
            .add("red", "red", number(input[0]))
            .add("green", "green", number(input[1]))
            .add("blue", "blue", number(input[2])));
  f.add("blue_light", "blue-light reduction", number(input[3]));
  s.AddRamp(f);
  if (!accepted) return report(f, kFailed, "the display did not load the gamma ramp");
  return report(f);
}

// A read takes no value; refused before the display is touched.
void NoValueToGet(CLI::App *setting, const char *what) {
  if (setting->parsed() && g_args.action != "set" && !g_args.values.empty())
    throw UsageError(std::string("display ") + what + " get takes no value");
}

int RunDisplay(const Options &) {
  NoValueToGet(g_args.brightness, "brightness");
  NoValueToGet(g_args.sharpness, "sharpness");
  NoValueToGet(g_args.temperature, "temperature");
  DisplaySession s;
  if (!s.ready()) return report(s.BackendFacts(), kFailed, s.failure());
  if (g_args.brightness->parsed())
    return RunSetting(s, DISPLAY_BRIGHTNESS, "brightness", AddBrightness);
  if (g_args.sharpness->parsed())
    return RunSetting(s, DISPLAY_SHARPNESS, "sharpness", AddSharpness);
  if (g_args.temperature->parsed()) {
    if (g_args.action != "set") {
      Facts f = s.BackendFacts();
      AddTemperature(f, s);
      bool read = s.backend() == Backend::kIntel ? s.ColourMatrix().has_value()
                                                 : s.Current(DISPLAY_COLOR_TEMPERATURE).has_value();
      if (!read) return report(f, kFailed, NoSetting(s, "colour temperature"));
      return report(f);
    }
    return RunTemperatureSet(s, DISPLAY_COLOR_TEMPERATURE, g_args.values);
  }
  if (g_args.gamma->parsed()) return RunTemperatureSet(s, DISPLAY_GAMMA, g_args.values);
  if (g_args.rgb->parsed()) return RunRgb(s);
  return report(StatusFacts(s));
}

void AddGetSet(CLI::App *sub, const char *value_help) {
  sub->add_option("action", g_args.action, "get (default) or set")
      ->check(CLI::IsMember({"get", "set"}));
  sub->add_option("value", g_args.values, value_help);
}

CLI::App *AttachDisplay(CLI::App &app) {
  CLI::App *sub = app.add_subcommand(
      "display", "the display's brightness, colour temperature, sharpness and gamma");
  sub->require_subcommand(0, 1);
  g_args.status = sub->add_subcommand("status", "every setting the back-end reports (default)");
  g_args.brightness = sub->add_subcommand(
      "brightness", "read or set the graphics driver's brightness (Intel: the power scheme's "
                    "value; AMD: the display library's adjustment; the panel level is "
                    "monitor-brightness)");
  AddGetSet(g_args.brightness, "set: percent on Intel, within the reported range on AMD");
  g_args.sharpness = sub->add_subcommand("sharpness", "read or set the sharpness");
  AddGetSet(g_args.sharpness, "set: the value (within the reported range on AMD)");
  g_args.temperature = sub->add_subcommand("temperature", "read or set the colour temperature");
  AddGetSet(g_args.temperature,
            "set: the slider 0 to 255 (128 neutral, higher cooler) and the blue-light "
            "reduction 0 to 255");
  g_args.gamma = sub->add_subcommand(
      "gamma", "load the gamma ramp of a colour-temperature slider and blue-light reduction");
  g_args.gamma->add_option("values", g_args.values, "SLIDER [BLUE_LIGHT], each 0 to 255")
      ->required();
  g_args.rgb = sub->add_subcommand("rgb", "load the gamma ramp of three channel gains");
  g_args.rgb->add_option("values", g_args.values, "RED GREEN BLUE [BLUE_LIGHT]")->required();
  return sub;
}

Registration reg(Command{"display", AttachDisplay, RunDisplay});

} // namespace
} // namespace halctl::display
