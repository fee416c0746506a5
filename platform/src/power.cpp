// Power status: GetSystemPowerStatus, answered from the "power" section.
#include <sim/faults.h>
#include <sim/machine.h>
#include <sim/power.h>

#include <windows.h>

#include <stdexcept>

namespace sim {
namespace {

PowerState g_power;

// Seconds, or null for unknown.
uint32_t Seconds(const ProfileObject &p, const char *field) {
  if (!p.has(field) || p.at(field).is_null()) return 0xFFFFFFFF;
  return profile_integer<uint32_t>(p.at(field), p.path(field));
}
json SecondsJson(uint32_t s) { return s == 0xFFFFFFFF ? json(nullptr) : json(s); }

class PowerSection : public Section {
public:
  const char *key() const override { return "power"; }
  void clear() override { g_power = PowerState{}; }

  void load(const json &v) override {
    ProfileObject p(v, key(),
                    {"ac_line_status", "battery_flag", "battery_life_percent", "battery_saver",
                     "battery_life_time", "battery_full_life_time"});
    PowerState s;
    s.ac_line_status = p.integer<uint8_t>("ac_line_status", s.ac_line_status);
    s.battery_flag = p.integer<uint8_t>("battery_flag", s.battery_flag);
    s.battery_life_percent = p.integer<uint8_t>("battery_life_percent", s.battery_life_percent);
    s.battery_saver = p.boolean("battery_saver", false);
    s.battery_life_time = Seconds(p, "battery_life_time");
    s.battery_full_life_time = Seconds(p, "battery_full_life_time");
    g_power = s;
  }

  json save() const override {
    return {{"ac_line_status", g_power.ac_line_status},
            {"battery_flag", g_power.battery_flag},
            {"battery_life_percent", g_power.battery_life_percent},
            {"battery_saver", g_power.battery_saver},
            {"battery_life_time", SecondsJson(g_power.battery_life_time)},
            {"battery_full_life_time", SecondsJson(g_power.battery_full_life_time)}};
  }
};

PowerSection g_power_section;
[[maybe_unused]] const bool g_power_registered = (register_section(&g_power_section), true);

} // namespace

PowerState &power() {
  ensure_loaded();
  return g_power;
}

} // namespace sim

extern "C" BOOL WINAPI GetSystemPowerStatus(LPSYSTEM_POWER_STATUS lpSystemPowerStatus) {
  if (auto f = sim::fault("GetSystemPowerStatus")) return BOOL(f->result);
  if (!lpSystemPowerStatus) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const sim::PowerState &p = sim::power();
  lpSystemPowerStatus->ACLineStatus = p.ac_line_status;
  lpSystemPowerStatus->BatteryFlag = p.battery_flag;
  lpSystemPowerStatus->BatteryLifePercent = p.battery_life_percent;
  lpSystemPowerStatus->SystemStatusFlag = p.battery_saver ? 1 : 0;
  lpSystemPowerStatus->BatteryLifeTime = p.battery_life_time;
  lpSystemPowerStatus->BatteryFullLifeTime = p.battery_full_life_time;
  return TRUE;
}
