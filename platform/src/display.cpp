// The internal display's brightness: the "display" section and the WMI
// monitor brightness classes of ROOT\WMI.
#include <sim/display.h>
#include <sim/machine.h>
#include <sim/wmi.h>

#include <wbemidl.h>

#include <algorithm>
#include <stdexcept>

namespace sim {
namespace {

constexpr uint32_t kMaxLevel = 100;

InternalDisplay g_display;

std::vector<uint8_t> AllLevels() {
  std::vector<uint8_t> levels;
  for (uint32_t i = 0; i <= kMaxLevel; ++i)
    levels.push_back(uint8_t(i));
  return levels;
}

// The level the panel takes for a request of `level` (at most 100).
uint8_t Nearest(const std::vector<uint8_t> &levels, uint32_t level) {
  uint8_t chosen = levels.front();
  for (uint8_t l : levels)
    if (l <= level) chosen = l;
  return chosen;
}

// --- the WMI monitor classes ----------------------------------------------------

constexpr const char *kBrightnessClass = "WmiMonitorBrightness";
constexpr const char *kMethodsClass = "WmiMonitorBrightnessMethods";
constexpr const char *kSetMethod = "WmiSetBrightness";

std::vector<json> BrightnessInstances() {
  const InternalDisplay &d = g_display;
  if (!d.present) return {};
  return {json{{"InstanceName", d.instance},
               {"Active", true},
               {"CurrentBrightness", d.brightness},
               {"Level", d.levels},
               {"Levels", d.levels.size()}}};
}

std::vector<json> MethodInstances() {
  const InternalDisplay &d = g_display;
  if (!d.present) return {};
  return {json{{"InstanceName", d.instance}, {"Active", true}}};
}

wmi::MethodResult SetBrightness(const wmi::MethodCall &call) {
  auto it = call.in.find("Brightness");
  std::optional<uint64_t> level = it == call.in.end() ? std::nullopt : it->second.as_uint();
  if (!level || *level > kMaxLevel || !display_set_brightness(uint32_t(*level)))
    return {WBEM_E_INVALID_PARAMETER};
  return {WBEM_S_NO_ERROR};
}

// Windows declares both classes whether or not a panel supports brightness;
// without one they have no instances.
void RegisterProvider() {
  wmi::register_dynamic_class({wmi::kWmiNamespace,
                               kBrightnessClass,
                               {{"InstanceName", "string"},
                                {"Active", "boolean"},
                                {"CurrentBrightness", "uint8"},
                                {"Level", "uint8[]"},
                                {"Levels", "uint32"}},
                               {"InstanceName"},
                               BrightnessInstances});
  wmi::register_dynamic_class({wmi::kWmiNamespace,
                               kMethodsClass,
                               {{"InstanceName", "string"}, {"Active", "boolean"}},
                               {"InstanceName"},
                               MethodInstances});
  wmi::register_method({wmi::kWmiNamespace,
                        kMethodsClass,
                        kSetMethod,
                        {{"Timeout", "uint32"}, {"Brightness", "uint8"}},
                        {},
                        false},
                       SetBrightness);
}

class DisplaySection : public Section {
public:
  const char *key() const override { return "display"; }
  void clear() override {
    g_display = InternalDisplay{};
    RegisterProvider();
  }

  void load(const json &v) override {
    ProfileObject section(v, key(), {"internal"});
    InternalDisplay d;
    if (!section.has("internal") || v["internal"].is_null()) {
      g_display = d;
      return;
    }
    ProfileObject p(v["internal"], section.path("internal"),
                    {"present", "instance", "brightness", "levels"});
    d.present = p.boolean("present", true);
    d.instance = p.text("instance", d.instance);
    if (p.has("levels")) {
      const json &levels = profile_array(p.at("levels"), p.path("levels"));
      for (size_t i = 0; i < levels.size(); ++i)
        d.levels.push_back(
            profile_integer<uint8_t>(levels[i], profile_path(p.path("levels"), i), 0, kMaxLevel));
      std::sort(d.levels.begin(), d.levels.end());
      d.levels.erase(std::unique(d.levels.begin(), d.levels.end()), d.levels.end());
      if (d.levels.empty()) throw ProfileError(p.path("levels"), "must not be empty");
    } else {
      d.levels = AllLevels();
    }
    uint8_t brightness = p.integer<uint8_t>("brightness", kMaxLevel, 0, kMaxLevel);
    d.brightness = Nearest(d.levels, brightness);
    g_display = std::move(d);
  }

  json save() const override {
    const InternalDisplay &d = g_display;
    // No panel at all (the profile gave none): saved as such, since an empty
    // level list does not load.
    if (!d.present && d.levels.empty()) return {{"internal", nullptr}};
    json internal = {
        {"present", d.present}, {"instance", d.instance}, {"brightness", d.brightness}};
    if (d.levels != AllLevels()) internal["levels"] = d.levels;
    return {{"internal", internal}};
  }
};

DisplaySection g_display_section;
[[maybe_unused]] const bool g_display_registered = (register_section(&g_display_section), true);

} // namespace

InternalDisplay &display() {
  ensure_loaded();
  return g_display;
}

bool display_set_brightness(uint32_t level) {
  InternalDisplay &d = display();
  if (!d.present || d.levels.empty() || level > kMaxLevel) return false;
  d.brightness = Nearest(d.levels, level);
  return true;
}

} // namespace sim
