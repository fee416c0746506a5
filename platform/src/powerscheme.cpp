// Power schemes: PowerGetActiveScheme, PowerSetActiveScheme and the AC and
// DC value reads and writes of the display brightness setting, answered from
// the "power_scheme" section. Making a scheme active sets the internal
// panel's brightness (the "display" section) to the scheme's value for the
// current power source.
#include <sim/display.h>
#include <sim/faults.h>
#include <sim/machine.h>
#include <sim/power.h>
#include <sim/powerscheme.h>
#include <sim/wifi.h>

#include <powrprof.h>

#include <cstring>

namespace sim {
namespace {

// {7516B95F-F776-4464-8C53-06167F40CC99}
constexpr GUID kVideoSubgroup = {
    0x7516B95F, 0xF776, 0x4464, {0x8C, 0x53, 0x06, 0x16, 0x7F, 0x40, 0xCC, 0x99}};
// {ADED5E82-B909-4619-9949-F5D71DAC0BCB}
constexpr GUID kVideoBrightness = {
    0xADED5E82, 0xB909, 0x4619, {0x99, 0x49, 0xF5, 0xD7, 0x1D, 0xAC, 0x0B, 0xCB}};
constexpr uint32_t kMaxPercent = 100;

PowerSchemes g_schemes;

GUID ReadGuid(const json &value, const std::string &path) {
  std::optional<GUID> guid = parse_guid(profile_string(value, path));
  if (!guid) throw ProfileError(path, "must be a GUID");
  return *guid;
}

class PowerSchemeSection : public Section {
public:
  const char *key() const override { return "power_scheme"; }
  void clear() override { g_schemes = PowerSchemes{}; }

  void load(const json &v) override {
    ProfileObject p(v, key(), {"active", "schemes"});
    PowerSchemes s;
    if (p.has("schemes")) {
      const json &schemes = profile_array(p.at("schemes"), p.path("schemes"));
      for (size_t i = 0; i < schemes.size(); ++i) {
        std::string path = profile_path(p.path("schemes"), i);
        ProfileObject e(schemes[i], path, {"guid", "name", "brightness_ac", "brightness_dc"});
        PowerScheme scheme;
        scheme.guid = ReadGuid(e.at("guid"), e.path("guid"));
        scheme.name = e.text("name", "");
        scheme.brightness_ac = e.integer<uint32_t>("brightness_ac", 100, 0, kMaxPercent);
        scheme.brightness_dc = e.integer<uint32_t>("brightness_dc", 100, 0, kMaxPercent);
        if (s.find(scheme.guid)) throw ProfileError(e.path("guid"), "names a scheme twice");
        s.schemes.push_back(scheme);
      }
    }
    if (p.has("active") && !p.at("active").is_null()) {
      GUID active = ReadGuid(p.at("active"), p.path("active"));
      if (!s.find(active)) throw ProfileError(p.path("active"), "must be one of the schemes");
      s.active = active;
    }
    g_schemes = std::move(s);
  }

  json save() const override {
    json schemes = json::array();
    for (const PowerScheme &s : g_schemes.schemes)
      schemes.push_back({{"guid", guid_text(s.guid)},
                         {"name", s.name},
                         {"brightness_ac", s.brightness_ac},
                         {"brightness_dc", s.brightness_dc}});
    return {{"active", g_schemes.active ? json(guid_text(*g_schemes.active)) : json(nullptr)},
            {"schemes", schemes}};
  }
};

PowerSchemeSection g_scheme_section;
[[maybe_unused]] const bool g_scheme_registered = (register_section(&g_scheme_section), true);

bool IsBrightness(const GUID *subgroup, const GUID *setting) {
  return *subgroup == kVideoSubgroup && *setting == kVideoBrightness;
}

// The brightness value of a scheme on AC or on battery, or the error code.
DWORD FindValue(HKEY root, const GUID *scheme, const GUID *subgroup, const GUID *setting, bool ac,
                uint32_t **value) {
  if (root || !scheme || !subgroup || !setting) return ERROR_INVALID_PARAMETER;
  PowerScheme *s = power_schemes().find(*scheme);
  if (!s || !IsBrightness(subgroup, setting)) return ERROR_FILE_NOT_FOUND;
  *value = ac ? &s->brightness_ac : &s->brightness_dc;
  return ERROR_SUCCESS;
}

DWORD ReadValue(const char *name, HKEY root, const GUID *scheme, const GUID *subgroup,
                const GUID *setting, bool ac, LPDWORD out) {
  if (auto f = fault(name)) return DWORD(f->result);
  if (!out) return ERROR_INVALID_PARAMETER;
  uint32_t *value = nullptr;
  if (DWORD error = FindValue(root, scheme, subgroup, setting, ac, &value)) return error;
  *out = *value;
  return ERROR_SUCCESS;
}

DWORD WriteValue(const char *name, HKEY root, const GUID *scheme, const GUID *subgroup,
                 const GUID *setting, bool ac, DWORD in) {
  if (auto f = fault(name)) return DWORD(f->result);
  uint32_t *value = nullptr;
  if (DWORD error = FindValue(root, scheme, subgroup, setting, ac, &value)) return error;
  if (in > kMaxPercent) return ERROR_INVALID_PARAMETER;
  *value = in;
  return ERROR_SUCCESS;
}

} // namespace

PowerScheme *PowerSchemes::find(const GUID &guid) {
  for (PowerScheme &s : schemes)
    if (s.guid == guid) return &s;
  return nullptr;
}

PowerSchemes &power_schemes() {
  ensure_loaded();
  return g_schemes;
}

} // namespace sim

extern "C" DWORD WINAPI PowerGetActiveScheme(HKEY UserRootPowerKey, GUID **ActivePolicyGuid) {
  if (auto f = sim::fault("PowerGetActiveScheme")) return DWORD(f->result);
  if (UserRootPowerKey || !ActivePolicyGuid) return ERROR_INVALID_PARAMETER;
  const sim::PowerSchemes &s = sim::power_schemes();
  if (!s.active) return ERROR_FILE_NOT_FOUND;
  auto *guid = static_cast<GUID *>(LocalAlloc(LMEM_FIXED, sizeof(GUID)));
  if (!guid) return ERROR_NOT_ENOUGH_MEMORY;
  *guid = *s.active;
  *ActivePolicyGuid = guid;
  return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI PowerSetActiveScheme(HKEY UserRootPowerKey, const GUID *SchemeGuid) {
  if (auto f = sim::fault("PowerSetActiveScheme")) return DWORD(f->result);
  if (UserRootPowerKey || !SchemeGuid) return ERROR_INVALID_PARAMETER;
  sim::PowerSchemes &s = sim::power_schemes();
  const sim::PowerScheme *scheme = s.find(*SchemeGuid);
  if (!scheme) return ERROR_FILE_NOT_FOUND;
  s.active = scheme->guid;
  bool on_battery = sim::power().ac_line_status == AC_LINE_OFFLINE;
  sim::display_set_brightness(on_battery ? scheme->brightness_dc : scheme->brightness_ac);
  return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI PowerReadACValueIndex(HKEY RootPowerKey, const GUID *SchemeGuid,
                                              const GUID *SubGroupOfPowerSettingsGuid,
                                              const GUID *PowerSettingGuid, LPDWORD AcValueIndex) {
  return sim::ReadValue("PowerReadACValueIndex", RootPowerKey, SchemeGuid,
                        SubGroupOfPowerSettingsGuid, PowerSettingGuid, true, AcValueIndex);
}

extern "C" DWORD WINAPI PowerReadDCValueIndex(HKEY RootPowerKey, const GUID *SchemeGuid,
                                              const GUID *SubGroupOfPowerSettingsGuid,
                                              const GUID *PowerSettingGuid, LPDWORD DcValueIndex) {
  return sim::ReadValue("PowerReadDCValueIndex", RootPowerKey, SchemeGuid,
                        SubGroupOfPowerSettingsGuid, PowerSettingGuid, false, DcValueIndex);
}

extern "C" DWORD WINAPI PowerWriteACValueIndex(HKEY RootPowerKey, const GUID *SchemeGuid,
                                               const GUID *SubGroupOfPowerSettingsGuid,
                                               const GUID *PowerSettingGuid, DWORD AcValueIndex) {
  return sim::WriteValue("PowerWriteACValueIndex", RootPowerKey, SchemeGuid,
                         SubGroupOfPowerSettingsGuid, PowerSettingGuid, true, AcValueIndex);
}

extern "C" DWORD WINAPI PowerWriteDCValueIndex(HKEY RootPowerKey, const GUID *SchemeGuid,
                                               const GUID *SubGroupOfPowerSettingsGuid,
                                               const GUID *PowerSettingGuid, DWORD DcValueIndex) {
  return sim::WriteValue("PowerWriteDCValueIndex", RootPowerKey, SchemeGuid,
                         SubGroupOfPowerSettingsGuid, PowerSettingGuid, false, DcValueIndex);
}
