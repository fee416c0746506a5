// The AMD display library of the simulated machine: "atiadlxx.dll" with its
// entry points, answered from the "adl" section.
#include <sim/adl.h>
#include <sim/faults.h>
#include <sim/ledger.h>
#include <sim/loader.h>
#include <sim/machine.h>

#include <gfx/adl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace sim {
namespace {

constexpr const char *kModule = "atiadlxx.dll";
constexpr int kInvalidParameter = -3;
constexpr int kInvalidAdapter = -5;
constexpr int kInvalidDisplay = -6;
constexpr int kInvalidCallback = -11;
constexpr int kNotSupported = -8;
constexpr int kNullPointer = -9;

AdlLibrary g_adl;

// One open context; the library's memory callback lives with it.
struct AdlContext {
  adl::MallocCallback allocate;
};

std::mutex g_context_lock;
std::set<AdlContext *> g_contexts;

AdlContext *OpenContext(adl::MallocCallback allocate) {
  auto *context = new AdlContext{allocate};
  std::lock_guard<std::mutex> g(g_context_lock);
  g_contexts.insert(context);
  ledger().acquire(Resource::AdlContext, context);
  return context;
}

AdlContext *LiveContext(adl::Context handle) {
  auto *context = static_cast<AdlContext *>(handle);
  std::lock_guard<std::mutex> g(g_context_lock);
  return g_contexts.count(context) ? context : nullptr;
}

AdlAdapter *FindAdapter(int index) {
  for (AdlAdapter &a : adl().adapters)
    if (a.index == index) return &a;
  return nullptr;
}

// The display `display` of adapter `adapter`, or the error code why not.
int FindDisplay(int adapter, int display, AdlDisplay **found) {
  AdlAdapter *a = FindAdapter(adapter);
  if (!a) return kInvalidAdapter;
  for (AdlDisplay &d : a->displays) {
    if (d.index == display) {
      *found = &d;
      return adl::kOk;
    }
  }
  return kInvalidDisplay;
}

void CopyText(char (&field)[adl::kMaxPath], const std::string &text) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), std::min(text.size(), sizeof(field) - 1));
}

void FillAdapter(const AdlAdapter &a, adl::AdapterInfo *record) {
  std::memset(record, 0, sizeof(*record));
  record->iSize = sizeof(*record);
  record->iAdapterIndex = a.index;
  record->iVendorID = a.vendor_id;
  record->iPresent = 1;
  record->iExist = 1;
  CopyText(record->strAdapterName, a.name);
  CopyText(record->strDisplayName, "\\\\.\\DISPLAY" + std::to_string(a.index + 1));
  CopyText(record->strUDID,
           "PCI_VEN_1002&DEV_0000&SUBSYS_00000000&REV_00_" + std::to_string(a.index));
}

void FillDisplay(const AdlAdapter &a, const AdlDisplay &d, adl::DisplayInfo *record) {
  std::memset(record, 0, sizeof(*record));
  record->displayID.iDisplayLogicalIndex = d.index;
  record->displayID.iDisplayPhysicalIndex = d.index;
  record->displayID.iDisplayLogicalAdapterIndex = d.adapter.value_or(a.index);
  record->displayID.iDisplayPhysicalAdapterIndex = a.index;
  CopyText(record->strDisplayName, d.name);
  CopyText(record->strDisplayManufacturerName, d.manufacturer);
  record->iDisplayInfoMask = 0x3;
  record->iDisplayInfoValue = d.info_value;
}

void WriteRange(const AdlRange &r, int *current, int *default_value, int *minimum, int *maximum,
                int *step) {
  *current = r.current;
  *default_value = r.default_value;
  *minimum = r.minimum;
  *maximum = r.maximum;
  *step = r.step;
}

std::optional<AdlRange> *ColorOf(AdlDisplay &d, int color_type) {
  if (color_type == adl::kColorBrightness) return &d.brightness;
  if (color_type == adl::kColorTemperature) return &d.temperature;
  return nullptr;
}

// --- entry points -------------------------------------------------------------

#define ADL_FAULT(name)                                                                            \
  if (auto f = fault(name)) return int(f->result)

int Open(adl::MallocCallback allocate, adl::Context *context, int threading) {
  if (!context) return kNullPointer;
  if (!allocate) return kInvalidCallback;
  if (threading != 0 && threading != adl::kThreadingLocked) return kInvalidParameter;
  *context = OpenContext(allocate);
  return adl::kOk;
}

int Main_ControlX2_Create(adl::MallocCallback allocate, int, adl::Context *context, int threading) {
  ADL_FAULT("ADL2_Main_ControlX2_Create");
  return Open(allocate, context, threading);
}

int Main_Control_Create(adl::MallocCallback allocate, int, adl::Context *context) {
  ADL_FAULT("ADL2_Main_Control_Create");
  return Open(allocate, context, 0);
}

int Main_Control_Destroy(adl::Context handle) {
  ADL_FAULT("ADL2_Main_Control_Destroy");
  auto *context = static_cast<AdlContext *>(handle);
  {
    std::lock_guard<std::mutex> g(g_context_lock);
    if (!g_contexts.erase(context)) return kInvalidParameter;
  }
  ledger().release(Resource::AdlContext, context);
  delete context;
  return adl::kOk;
}

int Adapter_NumberOfAdapters_Get2(adl::Context handle, int *count) {
  ADL_FAULT("ADL2_Adapter_NumberOfAdapters_Get");
  if (!LiveContext(handle)) return kInvalidParameter;
  if (!count) return kNullPointer;
  *count = int(adl().adapters.size());
  return adl::kOk;
}

int Adapter_AdapterInfoX2_Get(adl::Context handle, adl::AdapterInfo **records) {
  ADL_FAULT("ADL2_Adapter_AdapterInfoX2_Get");
  AdlContext *context = LiveContext(handle);
  if (!context) return kInvalidParameter;
  if (!records) return kNullPointer;
  const std::vector<AdlAdapter> &adapters = adl().adapters;
  *records = nullptr;
  if (adapters.empty()) return adl::kOk;
  void *block = context->allocate(int(adapters.size() * sizeof(adl::AdapterInfo)));
  if (!block) return adl::kError;
  auto *out = static_cast<adl::AdapterInfo *>(block);
  for (size_t i = 0; i < adapters.size(); ++i)
    FillAdapter(adapters[i], &out[i]);
  *records = out;
  return adl::kOk;
}

int Display_DisplayInfo_Get2(adl::Context handle, int adapter, int *count,
                             adl::DisplayInfo **records, int) {
  ADL_FAULT("ADL2_Display_DisplayInfo_Get");
  AdlContext *context = LiveContext(handle);
  if (!context) return kInvalidParameter;
  if (!count || !records) return kNullPointer;
  const AdlAdapter *a = FindAdapter(adapter);
  if (!a) return kInvalidAdapter;
  *count = 0;
  *records = nullptr;
  if (a->displays.empty()) return adl::kOk;
  void *block = context->allocate(int(a->displays.size() * sizeof(adl::DisplayInfo)));
  if (!block) return adl::kError;
  auto *out = static_cast<adl::DisplayInfo *>(block);
  for (size_t i = 0; i < a->displays.size(); ++i)
    FillDisplay(*a, a->displays[i], &out[i]);
  *count = int(a->displays.size());
  *records = out;
  return adl::kOk;
}

// The colour caps of a display, for either form of the entry point.
int ReadColorCaps(int adapter, int display, int *caps, int *valid) {
  if (!caps || !valid) return kNullPointer;
  AdlDisplay *d = nullptr;
  if (int error = FindDisplay(adapter, display, &d)) return error;
  *caps = *valid = adl_color_caps(*d);
  return adl::kOk;
}

// A colour type's range, for either form of the entry point.
int ReadColor(int adapter, int display, int color_type, int *current, int *default_value,
              int *minimum, int *maximum, int *step) {
  if (!current || !default_value || !minimum || !maximum || !step) return kNullPointer;
  AdlDisplay *d = nullptr;
  if (int error = FindDisplay(adapter, display, &d)) return error;
  std::optional<AdlRange> *range = ColorOf(*d, color_type);
  if (!range || !*range) return kNotSupported;
  WriteRange(**range, current, default_value, minimum, maximum, step);
  return adl::kOk;
}

// The sharpness range of a display that has one.
int FindSharpness(int adapter, int display, AdlRange **range) {
  AdlDisplay *d = nullptr;
  if (int error = FindDisplay(adapter, display, &d)) return error;
  if (!d->sharpness) return kNotSupported;
  *range = &*d->sharpness;
  return adl::kOk;
}

int Display_ColorCaps_Get2(adl::Context handle, int adapter, int display, int *caps, int *valid) {
  ADL_FAULT("ADL2_Display_ColorCaps_Get");
  if (!LiveContext(handle)) return kInvalidParameter;
  return ReadColorCaps(adapter, display, caps, valid);
}

int Display_Color_Get2(adl::Context handle, int adapter, int display, int color_type, int *current,
                       int *default_value, int *minimum, int *maximum, int *step) {
  ADL_FAULT("ADL2_Display_Color_Get");
  if (!LiveContext(handle)) return kInvalidParameter;
  return ReadColor(adapter, display, color_type, current, default_value, minimum, maximum, step);
}

int Display_Color_Set2(adl::Context handle, int adapter, int display, int color_type, int value) {
  ADL_FAULT("ADL2_Display_Color_Set");
  if (!LiveContext(handle)) return kInvalidParameter;
  AdlDisplay *d = nullptr;
  if (int error = FindDisplay(adapter, display, &d)) return error;
  std::optional<AdlRange> *range = ColorOf(*d, color_type);
  if (!range || !*range) return kNotSupported;
  if (value < (*range)->minimum || value > (*range)->maximum) return kInvalidParameter;
  // A colour temperature of its own is taken only from a user-defined source.
  if (color_type == adl::kColorTemperature && d->temperature_source != adl::kTemperatureSourceUser)
    return kNotSupported;
  (*range)->current = value;
  return adl::kOk;
}

int Display_ColorTemperatureSource_Set2(adl::Context handle, int adapter, int display, int source) {
  ADL_FAULT("ADL2_Display_ColorTemperatureSource_Set");
  if (!LiveContext(handle)) return kInvalidParameter;
  AdlDisplay *d = nullptr;
  if (int error = FindDisplay(adapter, display, &d)) return error;
  if (!d->temperature) return kNotSupported;
  if (source != 1 && source != adl::kTemperatureSourceUser) return kInvalidParameter;
  d->temperature_source = source;
  return adl::kOk;
}

int Display_Sharpness_Caps(int adapter, int display, int *supported) {
  ADL_FAULT("ADL_Display_Sharpness_Caps");
  if (!supported) return kNullPointer;
  AdlDisplay *d = nullptr;
  if (int error = FindDisplay(adapter, display, &d)) return error;
  *supported = d->sharpness ? 1 : 0;
  return d->sharpness ? adl::kOk : kNotSupported;
}

int Display_Sharpness_Info_Get(int adapter, int display, int *current, int *default_value,
                               int *minimum, int *maximum, int *step) {
  ADL_FAULT("ADL_Display_Sharpness_Info_Get");
  if (!current || !default_value || !minimum || !maximum || !step) return kNullPointer;
  AdlRange *range = nullptr;
  if (int error = FindSharpness(adapter, display, &range)) return error;
  WriteRange(*range, current, default_value, minimum, maximum, step);
  return adl::kOk;
}

int Display_Sharpness_Get(int adapter, int display, int *current) {
  ADL_FAULT("ADL_Display_Sharpness_Get");
  if (!current) return kNullPointer;
  AdlRange *range = nullptr;
  if (int error = FindSharpness(adapter, display, &range)) return error;
  *current = range->current;
  return adl::kOk;
}

int Display_Sharpness_Set(int adapter, int display, int value) {
  ADL_FAULT("ADL_Display_Sharpness_Set");
  AdlRange *range = nullptr;
  if (int error = FindSharpness(adapter, display, &range)) return error;
  if (value < range->minimum || value > range->maximum) return kInvalidParameter;
  range->current = value;
  return adl::kOk;
}

// The older entry points without a context. This library never calls them;
// they answer like their ADL2_ forms.
int Adapter_NumberOfAdapters_Get(int *count) {
  ADL_FAULT("ADL_Adapter_NumberOfAdapters_Get");
  if (!count) return kNullPointer;
  *count = int(adl().adapters.size());
  return adl::kOk;
}

int Adapter_AdapterInfo_Get(adl::AdapterInfo *records, int size) {
  ADL_FAULT("ADL_Adapter_AdapterInfo_Get");
  const std::vector<AdlAdapter> &adapters = adl().adapters;
  if (!records) return kNullPointer;
  if (size < 0 || size_t(size) < adapters.size() * sizeof(adl::AdapterInfo))
    return kInvalidParameter;
  for (size_t i = 0; i < adapters.size(); ++i)
    FillAdapter(adapters[i], &records[i]);
  return adl::kOk;
}

int Display_DisplayInfo_Get(int, int *, adl::DisplayInfo **, int) {
  ADL_FAULT("ADL_Display_DisplayInfo_Get");
  return kNotSupported; // hands out memory only through a context's callback here
}

int Display_ColorCaps_Get(int adapter, int display, int *caps, int *valid) {
  ADL_FAULT("ADL_Display_ColorCaps_Get");
  return ReadColorCaps(adapter, display, caps, valid);
}

int Display_Color_Get(int adapter, int display, int color_type, int *current, int *default_value,
                      int *minimum, int *maximum, int *step) {
  ADL_FAULT("ADL_Display_Color_Get");
  return ReadColor(adapter, display, color_type, current, default_value, minimum, maximum, step);
}

int Display_Modes_Get2(adl::Context handle, int, int, int *count, adl::Mode **modes) {
  ADL_FAULT("ADL2_Display_Modes_Get");
  if (!LiveContext(handle)) return kInvalidParameter;
  if (!count || !modes) return kNullPointer;
  *count = 0;
  *modes = nullptr;
  return adl::kOk;
}

int Adapter_Active_Get2(adl::Context handle, int adapter, int *active) {
  ADL_FAULT("ADL2_Adapter_Active_Get");
  if (!LiveContext(handle)) return kInvalidParameter;
  if (!active) return kNullPointer;
  const AdlAdapter *a = FindAdapter(adapter);
  if (!a) return kInvalidAdapter;
  *active = a->displays.empty() ? 0 : 1;
  return adl::kOk;
}

#undef ADL_FAULT

struct EntryPoint {
  const char *name;
  FARPROC proc;
};

const EntryPoint kEntryPoints[] = {
    {"ADL2_Main_Control_Create", as_farproc(&Main_Control_Create)},
    {"ADL2_Main_Control_Destroy", as_farproc(&Main_Control_Destroy)},
    {"ADL2_Display_Modes_Get", as_farproc(&Display_Modes_Get2)},
    {"ADL2_Adapter_Active_Get", as_farproc(&Adapter_Active_Get2)},
    {"ADL2_Display_ColorCaps_Get", as_farproc(&Display_ColorCaps_Get2)},
    {"ADL_Adapter_NumberOfAdapters_Get", as_farproc(&Adapter_NumberOfAdapters_Get)},
    {"ADL_Adapter_AdapterInfo_Get", as_farproc(&Adapter_AdapterInfo_Get)},
    {"ADL_Display_DisplayInfo_Get", as_farproc(&Display_DisplayInfo_Get)},
    {"ADL_Display_ColorCaps_Get", as_farproc(&Display_ColorCaps_Get)},
    {"ADL_Display_Color_Get", as_farproc(&Display_Color_Get)},
    {"ADL2_Main_ControlX2_Create", as_farproc(&Main_ControlX2_Create)},
    {"ADL2_Display_DisplayInfo_Get", as_farproc(&Display_DisplayInfo_Get2)},
    {"ADL2_Display_Color_Get", as_farproc(&Display_Color_Get2)},
    {"ADL2_Adapter_AdapterInfoX2_Get", as_farproc(&Adapter_AdapterInfoX2_Get)},
    {"ADL2_Adapter_NumberOfAdapters_Get", as_farproc(&Adapter_NumberOfAdapters_Get2)},
    {"ADL_Display_Sharpness_Info_Get", as_farproc(&Display_Sharpness_Info_Get)},
    {"ADL_Display_Sharpness_Get", as_farproc(&Display_Sharpness_Get)},
    {"ADL_Display_Sharpness_Set", as_farproc(&Display_Sharpness_Set)},
    {"ADL_Display_Sharpness_Caps", as_farproc(&Display_Sharpness_Caps)},
    {"ADL2_Display_ColorTemperatureSource_Set", as_farproc(&Display_ColorTemperatureSource_Set2)},
    {"ADL2_Display_Color_Set", as_farproc(&Display_Color_Set2)},
};

bool AdlExports(const std::string &name) {
  const std::vector<std::string> &missing = adl().missing;
  return std::find(missing.begin(), missing.end(), name) == missing.end();
}

[[maybe_unused]] const bool g_adl_module_registered = [] {
  ModuleOptions options;
  options.present = [] { return adl().present; };
  register_module(kModule, options);
  for (const EntryPoint &e : kEntryPoints) {
    std::string name = e.name;
    register_export(kModule, name, e.proc, [name] { return AdlExports(name); });
  }
  return true;
}();

// --- the "adl" section -----------------------------------------------------------

std::optional<AdlRange> ReadRange(const ProfileObject &parent, const char *field) {
  if (!parent.has(field) || parent.at(field).is_null()) return std::nullopt;
  ProfileObject p(parent.at(field), parent.path(field),
                  {"current", "default", "min", "max", "step"});
  AdlRange r;
  r.minimum = p.integer<int>("min", 0);
  r.maximum = p.integer<int>("max", 100);
  if (r.maximum < r.minimum) throw ProfileError(p.path("max"), "must not be below min");
  r.current = p.integer<int>("current", r.minimum, r.minimum, r.maximum);
  r.default_value = p.integer<int>("default", r.current, r.minimum, r.maximum);
  r.step = p.integer<int>("step", 1);
  return r;
}

json SaveRange(const std::optional<AdlRange> &r) {
  if (!r) return nullptr;
  return {{"current", r->current},
          {"default", r->default_value},
          {"min", r->minimum},
          {"max", r->maximum},
          {"step", r->step}};
}

AdlDisplay ReadDisplay(const json &v, const std::string &path) {
  ProfileObject p(v, path,
                  {"index", "adapter", "info_value", "name", "manufacturer", "brightness",
                   "temperature", "temperature_source", "sharpness"});
  AdlDisplay d;
  d.index = p.integer<int>("index", 0);
  if (p.has("adapter")) d.adapter = p.integer<int>("adapter", 0);
  d.info_value = p.integer<int>("info_value", d.info_value);
  d.name = p.text("name", d.name);
  d.manufacturer = p.text("manufacturer", d.manufacturer);
  d.brightness = ReadRange(p, "brightness");
  d.temperature = ReadRange(p, "temperature");
  d.temperature_source = p.integer<int>("temperature_source", d.temperature_source);
  d.sharpness = ReadRange(p, "sharpness");
  return d;
}

AdlAdapter ReadAdapter(const json &v, const std::string &path) {
  ProfileObject p(v, path, {"index", "name", "vendor_id", "displays"});
  AdlAdapter a;
  a.index = p.integer<int>("index", 0);
  a.name = p.text("name", a.name);
  a.vendor_id = p.integer<int>("vendor_id", a.vendor_id);
  if (p.has("displays")) {
    const json &displays = profile_array(p.at("displays"), p.path("displays"));
    for (size_t i = 0; i < displays.size(); ++i)
      a.displays.push_back(ReadDisplay(displays[i], profile_path(p.path("displays"), i)));
  }
  return a;
}

class AdlSection : public Section {
public:
  const char *key() const override { return "adl"; }
  void clear() override { g_adl = AdlLibrary{}; }

  void load(const json &v) override {
    ProfileObject p(v, key(), {"present", "missing", "adapters"});
    AdlLibrary lib;
    lib.present = p.boolean("present", true);
    if (p.has("missing")) {
      const json &missing = profile_array(p.at("missing"), p.path("missing"));
      for (size_t i = 0; i < missing.size(); ++i)
        lib.missing.push_back(profile_string(missing[i], profile_path(p.path("missing"), i)));
    }
    if (p.has("adapters")) {
      const json &adapters = profile_array(p.at("adapters"), p.path("adapters"));
      for (size_t i = 0; i < adapters.size(); ++i)
        lib.adapters.push_back(ReadAdapter(adapters[i], profile_path(p.path("adapters"), i)));
    }
    g_adl = std::move(lib);
  }

  json save() const override {
    json adapters = json::array();
    for (const AdlAdapter &a : g_adl.adapters) {
      json displays = json::array();
      for (const AdlDisplay &d : a.displays) {
        json display = {{"index", d.index},
                        {"info_value", d.info_value},
                        {"name", d.name},
                        {"manufacturer", d.manufacturer},
                        {"brightness", SaveRange(d.brightness)},
                        {"temperature", SaveRange(d.temperature)},
                        {"temperature_source", d.temperature_source},
                        {"sharpness", SaveRange(d.sharpness)}};
        if (d.adapter) display["adapter"] = *d.adapter;
        displays.push_back(display);
      }
      adapters.push_back({{"index", a.index},
                          {"name", a.name},
                          {"vendor_id", a.vendor_id},
                          {"displays", displays}});
    }
    return {{"present", g_adl.present}, {"missing", g_adl.missing}, {"adapters", adapters}};
  }
};

AdlSection g_adl_section;
[[maybe_unused]] const bool g_adl_registered = (register_section(&g_adl_section), true);

} // namespace

AdlLibrary &adl() {
  ensure_loaded();
  return g_adl;
}

int adl_color_caps(const AdlDisplay &display) {
  int caps = 0;
  if (display.brightness) caps |= adl::kColorBrightness;
  if (display.temperature) caps |= adl::kColorTemperature;
  return caps;
}

unsigned adl_open_contexts() {
  std::lock_guard<std::mutex> g(g_context_lock);
  return unsigned(g_contexts.size());
}

} // namespace sim
