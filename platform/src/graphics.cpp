// The screen and the graphics WMI classes: the "graphics" section, the system
// metrics of the screen, the display devices and their modes, and
// Win32_VideoController, Win32_DisplayConfiguration and Win32_DesktopMonitor
// made from the section and the device tree.
#include <sim/devices.h>
#include <sim/faults.h>
#include <sim/graphics.h>
#include <sim/machine.h>
#include <sim/text.h>
#include <sim/wifi.h> // guid_text
#include <sim/wmi.h>

#include <windows.h>
#include <devpkey.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace sim {
namespace {

Graphics g_graphics;
// Counts the changes the section may have had: with the device tree's, the
// version of the WMI classes made from it.
std::atomic<uint64_t> g_changes{0};

constexpr GUID kDisplayClass = {
    0x4d36e968, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kMonitorClass = {
    0x4d36e96e, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr char kMonitorInterface[] = "{e6f07b5f-ee97-4a90-b076-33f57bf4eaa7}";
constexpr char kClassKey[] = "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Class\\";

bool same_ascii(std::string_view a, std::string_view b) { return wmi::same_name(a, b); }

// --- the section -------------------------------------------------------------

DisplayMode parse_mode(const json &v, const std::string &path) {
  ProfileObject p(
      v, path,
      {"width", "height", "bits_per_pixel", "frequency", "x", "y", "orientation", "flags"});
  DisplayMode m;
  m.width = profile_integer<uint32_t>(p.at("width"), p.path("width"));
  m.height = profile_integer<uint32_t>(p.at("height"), p.path("height"));
  m.bits_per_pixel = p.integer<uint32_t>("bits_per_pixel", m.bits_per_pixel);
  m.frequency = p.integer<uint32_t>("frequency", m.frequency);
  m.x = p.integer<int32_t>("x", 0);
  m.y = p.integer<int32_t>("y", 0);
  m.orientation = p.integer<uint32_t>("orientation", 0, 0, 3);
  m.flags = p.integer<uint32_t>("flags", 0);
  return m;
}

json save_mode(const DisplayMode &m) {
  return {{"width", m.width},
          {"height", m.height},
          {"bits_per_pixel", m.bits_per_pixel},
          {"frequency", m.frequency},
          {"x", m.x},
          {"y", m.y},
          {"orientation", m.orientation},
          {"flags", m.flags}};
}

std::u16string text16(const ProfileObject &p, const char *field) {
  return utf8_to_utf16(p.text(field, ""));
}

DisplayDevice parse_display(const json &v, const std::string &path) {
  ProfileObject p(
      v, path,
      {"name", "adapter", "string", "device_id", "primary", "mode", "modes", "monitors", "flags"});
  DisplayDevice d;
  d.name = profile_string(p.at("name"), p.path("name"));
  if (d.name.empty() || d.name.size() >= 32)
    throw ProfileError(p.path("name"), "must be 1 to 31 characters");
  d.adapter = text16(p, "adapter");
  if (p.has("string")) d.string = text16(p, "string");
  if (p.has("device_id")) d.device_id = text16(p, "device_id");
  d.primary = p.boolean("primary", false);
  if (p.has("mode") && !p.at("mode").is_null())
    d.current = parse_mode(p.at("mode"), p.path("mode"));
  if (p.has("modes")) {
    const json &modes = profile_array(p.at("modes"), p.path("modes"));
    for (size_t i = 0; i < modes.size(); ++i)
      d.modes.push_back(parse_mode(modes[i], profile_path(p.path("modes"), i)));
  } else if (d.current) {
    d.modes.push_back(*d.current);
  }
  if (p.has("monitors")) {
    const json &monitors = profile_array(p.at("monitors"), p.path("monitors"));
    for (size_t i = 0; i < monitors.size(); ++i)
      d.monitors.push_back(
          utf8_to_utf16(profile_string(monitors[i], profile_path(p.path("monitors"), i))));
  }
  if (p.has("flags")) d.flags = profile_integer<uint32_t>(p.at("flags"), p.path("flags"));
  return d;
}

json save_display(const DisplayDevice &d) {
  json out = {{"name", d.name},
              {"adapter", utf16_to_utf8(d.adapter)},
              {"primary", d.primary},
              {"mode", d.current ? save_mode(*d.current) : json(nullptr)}};
  if (d.string) out["string"] = utf16_to_utf8(*d.string);
  if (d.device_id) out["device_id"] = utf16_to_utf8(*d.device_id);
  json modes = json::array();
  for (const DisplayMode &m : d.modes)
    modes.push_back(save_mode(m));
  out["modes"] = modes;
  json monitors = json::array();
  for (const std::u16string &m : d.monitors)
    monitors.push_back(utf16_to_utf8(m));
  out["monitors"] = monitors;
  if (d.flags) out["flags"] = *d.flags;
  return out;
}

DxgiAdapter parse_dxgi_adapter(const json &v, const std::string &path) {
  ProfileObject p(v, path,
                  {"description", "vendor_id", "device_id", "subsys_id", "revision",
                   "dedicated_video_memory", "dedicated_system_memory", "shared_system_memory",
                   "luid"});
  DxgiAdapter a;
  a.description = utf8_to_utf16(profile_string(p.at("description"), p.path("description")));
  if (a.description.size() >= 128)
    throw ProfileError(p.path("description"), "must be shorter than 128 UTF-16 units");
  a.vendor_id = p.integer<uint32_t>("vendor_id", 0);
  a.device_id = p.integer<uint32_t>("device_id", 0);
  a.subsys_id = p.integer<uint32_t>("subsys_id", 0);
  a.revision = p.integer<uint32_t>("revision", 0);
  a.dedicated_video_memory = p.integer<uint64_t>("dedicated_video_memory", 0);
  a.dedicated_system_memory = p.integer<uint64_t>("dedicated_system_memory", 0);
  a.shared_system_memory = p.integer<uint64_t>("shared_system_memory", 0);
  a.luid = p.integer<uint64_t>("luid", 0);
  return a;
}

json save_dxgi_adapter(const DxgiAdapter &a) {
  return {{"description", utf16_to_utf8(a.description)},
          {"vendor_id", a.vendor_id},
          {"device_id", a.device_id},
          {"subsys_id", a.subsys_id},
          {"revision", a.revision},
          {"dedicated_video_memory", a.dedicated_video_memory},
          {"dedicated_system_memory", a.dedicated_system_memory},
          {"shared_system_memory", a.shared_system_memory},
          {"luid", a.luid}};
}

Dxgi parse_dxgi(const json &v, const std::string &path) {
  ProfileObject p(v, path, {"present", "exports", "adapters"});
  Dxgi x;
  x.present = p.boolean("present", true);
  if (p.has("exports")) {
    const json &names = profile_array(p.at("exports"), p.path("exports"));
    x.factory1 = x.factory = false;
    for (size_t i = 0; i < names.size(); ++i) {
      std::string item = profile_path(p.path("exports"), i);
      std::string name = profile_string(names[i], item);
      if (name == "CreateDXGIFactory1")
        x.factory1 = true;
      else if (name == "CreateDXGIFactory")
        x.factory = true;
      else
        throw ProfileError(item, "must be CreateDXGIFactory1 or CreateDXGIFactory");
    }
  }
  if (p.has("adapters")) {
    const json &list = profile_array(p.at("adapters"), p.path("adapters"));
    for (size_t i = 0; i < list.size(); ++i)
      x.adapters.push_back(parse_dxgi_adapter(list[i], profile_path(p.path("adapters"), i)));
  }
  return x;
}

json save_dxgi(const Dxgi &x) {
  json exports = json::array();
  if (x.factory1) exports.push_back("CreateDXGIFactory1");
  if (x.factory) exports.push_back("CreateDXGIFactory");
  json adapters = json::array();
  for (const DxgiAdapter &a : x.adapters)
    adapters.push_back(save_dxgi_adapter(a));
  return {{"present", x.present}, {"exports", exports}, {"adapters", adapters}};
}

VideoControllerInfo parse_controller(const json &v, const std::string &path) {
  ProfileObject p(v, path, {"adapter", "dac_type", "video_processor", "display_driver_version"});
  VideoControllerInfo c;
  c.adapter = utf8_to_utf16(profile_string(p.at("adapter"), p.path("adapter")));
  c.dac_type = text16(p, "dac_type");
  c.video_processor = text16(p, "video_processor");
  if (p.has("display_driver_version"))
    c.display_driver_version = text16(p, "display_driver_version");
  return c;
}

json save_controller(const VideoControllerInfo &c) {
  json out = {{"adapter", utf16_to_utf8(c.adapter)},
              {"dac_type", utf16_to_utf8(c.dac_type)},
              {"video_processor", utf16_to_utf8(c.video_processor)}};
  if (c.display_driver_version)
    out["display_driver_version"] = utf16_to_utf8(*c.display_driver_version);
  return out;
}

template <typename T, typename Parse>
std::vector<T> parse_list(const ProfileObject &p, const char *field, Parse parse) {
  std::vector<T> out;
  if (!p.has(field)) return out;
  const json &list = profile_array(p.at(field), p.path(field));
  for (size_t i = 0; i < list.size(); ++i)
    out.push_back(parse(list[i], profile_path(p.path(field), i)));
  return out;
}

template <typename T, typename Save> json save_list(const std::vector<T> &items, Save save) {
  json out = json::array();
  for (const T &item : items)
    out.push_back(save(item));
  return out;
}

void register_wmi_classes();

class GraphicsSection : public Section {
public:
  const char *key() const override { return "graphics"; }
  void clear() override {
    g_graphics = Graphics{};
    ++g_changes;
    // A machine without the section has no DXGI either.
    g_graphics.dxgi.present = false;
    register_wmi_classes();
  }

  void load(const json &v) override {
    ProfileObject section(v, key(), {"displays", "dxgi", "controllers"});
    Graphics g;
    g.displays = parse_list<DisplayDevice>(section, "displays", parse_display);
    for (size_t i = 0; i < g.displays.size(); ++i)
      for (size_t j = 0; j < i; ++j)
        if (same_ascii(g.displays[i].name, g.displays[j].name))
          throw ProfileError(profile_path(section.path("displays"), i),
                             "two display devices named " + g.displays[i].name);
    if (section.has("dxgi") && !section.at("dxgi").is_null())
      g.dxgi = parse_dxgi(section.at("dxgi"), section.path("dxgi"));
    else
      g.dxgi.present = false;
    g.controllers = parse_list<VideoControllerInfo>(section, "controllers", parse_controller);
    g_graphics = std::move(g);
    ++g_changes;
  }

  json save() const override {
    const Graphics &g = g_graphics;
    return {{"displays", save_list(g.displays, save_display)},
            {"dxgi", save_dxgi(g.dxgi)},
            {"controllers", save_list(g.controllers, save_controller)}};
  }
};

GraphicsSection g_graphics_section;
[[maybe_unused]] const bool g_graphics_registered = (register_section(&g_graphics_section), true);

// --- derived facts -------------------------------------------------------------

const Device *find_device(const std::u16string &instance_id) {
  if (instance_id.empty()) return nullptr;
  return device_tree().find(instance_id);
}

std::u16string first_hardware_id(const Device &d) {
  auto ids = d.property(DEVPKEY_Device_HardwareIds);
  if (!ids) return {};
  auto list = ids->as_string_list();
  return list && !list->empty() ? list->front() : std::u16string();
}

// The devices of a setup class in tree order, as Windows numbers them.
std::vector<const Device *> devices_of_class(const GUID &setup_class) {
  std::vector<const Device *> out;
  for (const Device &d : device_tree().devices)
    if (d.present && d.setup_class == setup_class) out.push_back(&d);
  return out;
}

std::string four_digits(size_t n) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04u", unsigned(n % 10000));
  return text;
}

// The position of a device among the present devices of its class.
size_t class_position(const Device &d) {
  std::vector<const Device *> list = devices_of_class(*d.setup_class);
  return size_t(std::find(list.begin(), list.end(), &d) - list.begin());
}

std::u16string class_key(const Device *d, const GUID &setup_class) {
  std::string key =
      kClassKey + guid_text(setup_class) + "\\" + four_digits(d ? class_position(*d) : 0);
  return utf8_to_utf16(key);
}

const VideoControllerInfo *controller_info(const std::u16string &adapter) {
  for (const VideoControllerInfo &c : g_graphics.controllers)
    if (same_ascii(utf16_to_utf8(c.adapter), utf16_to_utf8(adapter))) return &c;
  return nullptr;
}

// The first display device attached to the desktop that runs on an adapter.
const DisplayDevice *display_of_adapter(const std::u16string &adapter) {
  for (const DisplayDevice &d : g_graphics.displays)
    if (d.current && same_ascii(utf16_to_utf8(d.adapter), utf16_to_utf8(adapter))) return &d;
  return nullptr;
}

// --- the screen calls ------------------------------------------------------------

// The text of a wide or narrow record field, cut to leave a terminator.
void put_text(const std::u16string &text, WCHAR *field, size_t units) {
  size_t n = std::min(text.size(), units - 1);
  std::memcpy(field, text.data(), n * sizeof(WCHAR));
  field[n] = 0;
}

void put_text(const std::u16string &text, CHAR *field, size_t units) {
  std::string narrow = utf16_to_ansi(text);
  size_t n = std::min(narrow.size(), units - 1);
  std::memcpy(field, narrow.data(), n);
  field[n] = 0;
}

void put_text(const std::u16string &text, BYTE *field, size_t units) {
  put_text(text, reinterpret_cast<CHAR *>(field), units);
}

// What one line of EnumDisplayDevices reports.
struct DeviceLine {
  std::u16string name;
  std::u16string string;
  uint32_t flags = 0;
  std::u16string id;
  std::u16string key;
};

std::optional<DeviceLine> adapter_line(DWORD index) {
  if (index >= g_graphics.displays.size()) return std::nullopt;
  const DisplayDevice &d = g_graphics.displays[index];
  return DeviceLine{utf8_to_utf16(d.name), display_string(d), display_state_flags(d),
                    display_device_id(d), class_key(find_device(d.adapter), kDisplayClass)};
}

// "\\?\DISPLAY#SDC4171#4&2b1e9f3&0&UID8388688#{e6f07b5f-...}" for a
// monitor's instance ID.
std::u16string interface_path(const std::u16string &instance) {
  std::u16string path = u"\\\\?\\";
  for (char16_t c : instance)
    path.push_back(c == u'\\' ? u'#' : c);
  return path + u"#" + utf8_to_utf16(kMonitorInterface);
}

std::optional<DeviceLine> monitor_line(const DisplayDevice &display, DWORD index, DWORD flags) {
  if (index >= display.monitors.size()) return std::nullopt;
  const std::u16string &instance = display.monitors[index];
  const Device *monitor = find_device(instance);
  DeviceLine line;
  line.name = utf8_to_utf16(display.name + "\\Monitor" + std::to_string(index));
  line.string = monitor ? monitor->text(DEVPKEY_Device_DeviceDesc) : u"Default Monitor";
  line.flags = display.current ? DISPLAY_DEVICE_ACTIVE | DISPLAY_DEVICE_ATTACHED : 0;
  if (flags & EDD_GET_DEVICE_INTERFACE_NAME)
    line.id = monitor ? interface_path(instance) : u"";
  else
    line.id = (monitor ? first_hardware_id(*monitor) : u"MONITOR\\Default_Monitor") + u"\\" +
              utf8_to_utf16(guid_text(kMonitorClass)) + u"\\" +
              utf8_to_utf16(four_digits(monitor ? class_position(*monitor) : 0));
  line.key = class_key(monitor, kMonitorClass);
  return line;
}

// Writes the fields of `line` that lie within the caller's cb.
template <typename Record> BOOL fill_device(const DeviceLine &line, Record *out) {
  const size_t cb = out->cb;
  if (cb < offsetof(Record, DeviceID)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  put_text(line.name, out->DeviceName, std::size(out->DeviceName));
  put_text(line.string, out->DeviceString, std::size(out->DeviceString));
  out->StateFlags = line.flags;
  if (cb >= offsetof(Record, DeviceKey)) put_text(line.id, out->DeviceID, std::size(out->DeviceID));
  if (cb >= sizeof(Record)) put_text(line.key, out->DeviceKey, std::size(out->DeviceKey));
  return TRUE;
}

template <typename Record>
BOOL enum_devices(const std::optional<std::string> &device, DWORD index, Record *out, DWORD flags) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<DeviceLine> line;
  if (!device) {
    line = adapter_line(index);
  } else if (const DisplayDevice *display = find_display(*device)) {
    line = monitor_line(*display, index, flags);
  }
  if (!line) return FALSE;
  return fill_device(*line, out);
}

// The fields EnumDisplaySettings needs to find in dmSize: everything up to
// dmDisplayFrequency.
template <typename Record>
constexpr size_t kOldestModeSize = offsetof(Record, dmDisplayFrequency) + sizeof(DWORD);

template <typename Record>
BOOL enum_settings(const std::optional<std::string> &device, DWORD mode_number, Record *out) {
  if (!out) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size_t size = out->dmSize;
  if (size < kOldestModeSize<Record>) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DisplayDevice *display = device ? find_display(*device) : primary_display();
  if (!display) return FALSE;
  const DisplayMode *mode = nullptr;
  if (mode_number == ENUM_CURRENT_SETTINGS || mode_number == ENUM_REGISTRY_SETTINGS)
    mode = display->current ? &*display->current : nullptr;
  else if (mode_number < display->modes.size())
    mode = &display->modes[mode_number];
  if (!mode) return FALSE;

  // Built whole, then copied no further than the caller's dmSize: the fields
  // beyond it belong to an older record and are not the caller's.
  Record record{};
  put_text(display_string(*display), record.dmDeviceName, std::size(record.dmDeviceName));
  record.dmSpecVersion = DM_SPECVERSION;
  record.dmSize = WORD(size); // the caller's, as given
  record.dmDriverExtra = 0;   // no private driver data follows
  record.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT | DM_DISPLAYFLAGS |
                    DM_DISPLAYFREQUENCY | DM_POSITION | DM_DISPLAYORIENTATION;
  record.dmPosition = {mode->x, mode->y};
  record.dmDisplayOrientation = mode->orientation;
  record.dmBitsPerPel = mode->bits_per_pixel;
  record.dmPelsWidth = mode->width;
  record.dmPelsHeight = mode->height;
  record.dmDisplayFlags = mode->flags;
  record.dmDisplayFrequency = mode->frequency;
  std::memcpy(out, &record, std::min(size, sizeof(Record)));
  return TRUE;
}

std::optional<std::string> narrow_device(LPCSTR name) {
  if (!name) return std::nullopt;
  return std::string(name);
}

std::optional<std::string> wide_device(LPCWSTR name) {
  if (!name) return std::nullopt;
  return utf16_to_utf8(name);
}

// The rectangle that holds every attached display device.
struct Bounds {
  int64_t left = 0, top = 0, right = 0, bottom = 0;
};

Bounds virtual_screen() {
  Bounds b;
  bool first = true;
  for (const DisplayDevice &d : g_graphics.displays) {
    if (!d.current) continue;
    const DisplayMode &m = *d.current;
    Bounds r{m.x, m.y, int64_t(m.x) + m.width, int64_t(m.y) + m.height};
    if (first) {
      b = r;
      first = false;
      continue;
    }
    b.left = std::min(b.left, r.left);
    b.top = std::min(b.top, r.top);
    b.right = std::max(b.right, r.right);
    b.bottom = std::max(b.bottom, r.bottom);
  }
  return b;
}

int metric(int index) {
  const DisplayDevice *primary = primary_display();
  switch (index) {
  case SM_CXSCREEN: return primary ? int(primary->current->width) : 0;
  case SM_CYSCREEN: return primary ? int(primary->current->height) : 0;
  case SM_XVIRTUALSCREEN: return int(virtual_screen().left);
  case SM_YVIRTUALSCREEN: return int(virtual_screen().top);
  case SM_CXVIRTUALSCREEN: return int(virtual_screen().right - virtual_screen().left);
  case SM_CYVIRTUALSCREEN: return int(virtual_screen().bottom - virtual_screen().top);
  case SM_CMONITORS:
    return int(std::count_if(g_graphics.displays.begin(), g_graphics.displays.end(),
                             [](const DisplayDevice &d) { return d.current.has_value(); }));
  case SM_SAMEDISPLAYFORMAT: {
    std::optional<uint32_t> bits;
    for (const DisplayDevice &d : g_graphics.displays) {
      if (!d.current) continue;
      if (bits && *bits != d.current->bits_per_pixel) return 0;
      bits = d.current->bits_per_pixel;
    }
    return 1;
  }
  default: return 0;
  }
}

// --- the WMI classes ----------------------------------------------------------------

json optional_text(const std::u16string &text) {
  return text.empty() ? json(nullptr) : json(utf16_to_utf8(text));
}

// A FILETIME (100 ns since 1601) as WMI's datetime text, in UTC.
std::string cim_datetime(uint64_t filetime) {
  int64_t seconds = int64_t(filetime / 10000000) - 11644473600LL; // to the Unix epoch
  int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  int64_t rest = seconds - days * 86400;
  // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
  int64_t z = days + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int64_t day = doy - (153 * mp + 2) / 5 + 1;
  int64_t month = mp < 10 ? mp + 3 : mp - 9;
  int64_t year = yoe + era * 400 + (month <= 2);
  char text[96];
  std::snprintf(text, sizeof(text), "%04lld%02lld%02lld%02lld%02lld%02lld.%06llu-000",
                (long long)year, (long long)month, (long long)day, (long long)(rest / 3600),
                (long long)(rest / 60 % 60), (long long)(rest % 60),
                (unsigned long long)(filetime % 10000000 / 10));
  return text;
}

json driver_date(const Device &d) {
  auto p = d.property(DEVPKEY_Device_DriverDate);
  if (!p || p->type != DEVPROP_TYPE_FILETIME || p->data.size() != 8) return nullptr;
  uint64_t value = 0;
  std::memcpy(&value, p->data.data(), 8);
  return cim_datetime(value);
}

// Win32_VideoController.AdapterRAM: the DXGI adapter of the same description,
// in bytes, held in 32 bits as WMI holds it.
json adapter_ram(const std::u16string &description) {
  for (const DxgiAdapter &a : g_graphics.dxgi.adapters)
    if (a.description == description)
      return std::min<uint64_t>(a.dedicated_video_memory, 0xFFFFFFFF);
  return nullptr;
}

void put_mode(json &row, const DisplayDevice *display, const char *width, const char *height,
              const char *bits, const char *frequency) {
  if (!display) return;
  const DisplayMode &m = *display->current;
  row[width] = m.width;
  row[height] = m.height;
  row[bits] = m.bits_per_pixel;
  row[frequency] = m.frequency;
}

std::vector<json> video_controllers() {
  std::vector<json> rows;
  for (const Device *d : devices_of_class(kDisplayClass)) {
    std::u16string desc = d->text(DEVPKEY_Device_DeviceDesc);
    const VideoControllerInfo *info = controller_info(d->instance_id);
    uint32_t problem = d->problem_code();
    json row = {{"DeviceID", "VideoController" + std::to_string(rows.size() + 1)},
                {"Caption", optional_text(desc)},
                {"Name", optional_text(desc)},
                {"Description", optional_text(desc)},
                {"PNPDeviceID", utf16_to_utf8(d->instance_id)},
                {"AdapterCompatibility", optional_text(d->text(DEVPKEY_Device_Manufacturer))},
                {"AdapterDACType", info ? optional_text(info->dac_type) : json(nullptr)},
                {"VideoProcessor", info ? optional_text(info->video_processor) : json(nullptr)},
                {"AdapterRAM", adapter_ram(desc)},
                {"DriverVersion", optional_text(d->text(DEVPKEY_Device_DriverVersion))},
                {"DriverDate", driver_date(*d)},
                {"ConfigManagerErrorCode", problem},
                {"Status", problem == 0 ? "OK" : "Error"},
                {"Availability", problem == 0 ? 3 : 8}};
    put_mode(row, display_of_adapter(d->instance_id), "CurrentHorizontalResolution",
             "CurrentVerticalResolution", "CurrentBitsPerPixel", "CurrentRefreshRate");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<json> display_configurations() {
  std::vector<json> rows;
  for (const Device *d : devices_of_class(kDisplayClass)) {
    std::u16string desc = d->text(DEVPKEY_Device_DeviceDesc);
    const VideoControllerInfo *info = controller_info(d->instance_id);
    std::u16string version = info && info->display_driver_version
                                 ? *info->display_driver_version
                                 : d->text(DEVPKEY_Device_DriverVersion);
    json row = {{"SettingID", optional_text(desc)},
                {"Caption", optional_text(desc)},
                {"Description", optional_text(desc)},
                {"DeviceName", optional_text(desc)},
                {"DriverVersion", optional_text(version)}};
    put_mode(row, display_of_adapter(d->instance_id), "PelsWidth", "PelsHeight", "BitsPerPel",
             "DisplayFrequency");
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<json> desktop_monitors() {
  std::vector<json> rows;
  for (const DisplayDevice &display : g_graphics.displays) {
    if (!display.current) continue;
    for (const std::u16string &instance : display.monitors) {
      const Device *monitor = find_device(instance);
      std::u16string desc = monitor ? monitor->text(DEVPKEY_Device_DeviceDesc) : u"Default Monitor";
      uint32_t problem = monitor ? monitor->problem_code() : 0;
      json row = {{"DeviceID", "DesktopMonitor" + std::to_string(rows.size() + 1)},
                  {"Caption", optional_text(desc)},
                  {"Name", optional_text(desc)},
                  {"Description", optional_text(desc)},
                  {"MonitorType", optional_text(desc)},
                  {"MonitorManufacturer",
                   monitor ? optional_text(monitor->text(DEVPKEY_Device_Manufacturer)) : json()},
                  {"PNPDeviceID", monitor ? json(utf16_to_utf8(instance)) : json(nullptr)},
                  {"ScreenWidth", display.current->width},
                  {"ScreenHeight", display.current->height},
                  {"Status", problem == 0 ? "OK" : "Error"},
                  {"Availability", 3}};
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::string graphics_version() {
  return std::to_string(g_changes.load()) + "|" + std::to_string(device_tree_changes());
}

void register_wmi_classes() {
  wmi::register_dynamic_class({wmi::kCimv2Namespace,
                               "Win32_VideoController",
                               {{"AdapterCompatibility", "string"},
                                {"AdapterDACType", "string"},
                                {"AdapterRAM", "uint32"},
                                {"Availability", "uint16"},
                                {"Caption", "string"},
                                {"ConfigManagerErrorCode", "uint32"},
                                {"CurrentBitsPerPixel", "uint32"},
                                {"CurrentHorizontalResolution", "uint32"},
                                {"CurrentRefreshRate", "uint32"},
                                {"CurrentVerticalResolution", "uint32"},
                                {"Description", "string"},
                                {"DeviceID", "string"},
                                {"DriverDate", "datetime"},
                                {"DriverVersion", "string"},
                                {"Name", "string"},
                                {"PNPDeviceID", "string"},
                                {"Status", "string"},
                                {"VideoProcessor", "string"}},
                               {"DeviceID"},
                               video_controllers,
                               nullptr,
                               graphics_version});
  wmi::register_dynamic_class({wmi::kCimv2Namespace,
                               "Win32_DisplayConfiguration",
                               {{"BitsPerPel", "uint32"},
                                {"Caption", "string"},
                                {"Description", "string"},
                                {"DeviceName", "string"},
                                {"DisplayFrequency", "uint32"},
                                {"DriverVersion", "string"},
                                {"PelsHeight", "uint32"},
                                {"PelsWidth", "uint32"},
                                {"SettingID", "string"}},
                               {"SettingID"},
                               display_configurations,
                               nullptr,
                               graphics_version});
  wmi::register_dynamic_class({wmi::kCimv2Namespace,
                               "Win32_DesktopMonitor",
                               {{"Availability", "uint16"},
                                {"Caption", "string"},
                                {"Description", "string"},
                                {"DeviceID", "string"},
                                {"MonitorManufacturer", "string"},
                                {"MonitorType", "string"},
                                {"Name", "string"},
                                {"PNPDeviceID", "string"},
                                {"ScreenHeight", "uint32"},
                                {"ScreenWidth", "uint32"},
                                {"Status", "string"}},
                               {"DeviceID"},
                               desktop_monitors,
                               nullptr,
                               graphics_version});
}

} // namespace

Graphics &graphics() {
  ensure_loaded();
  ++g_changes;
  return g_graphics;
}

const Graphics &graphics_state() {
  ensure_loaded();
  return g_graphics;
}

const DisplayDevice *primary_display() {
  for (const DisplayDevice &d : graphics_state().displays)
    if (d.primary && d.current) return &d;
  return nullptr;
}

const DisplayDevice *find_display(std::string_view name) {
  for (const DisplayDevice &d : graphics_state().displays)
    if (same_ascii(d.name, name)) return &d;
  return nullptr;
}

std::u16string display_string(const DisplayDevice &device) {
  if (device.string) return *device.string;
  const Device *adapter = find_device(device.adapter);
  return adapter ? adapter->text(DEVPKEY_Device_DeviceDesc) : std::u16string();
}

std::u16string display_device_id(const DisplayDevice &device) {
  if (device.device_id) return *device.device_id;
  const Device *adapter = find_device(device.adapter);
  return adapter ? first_hardware_id(*adapter) : std::u16string();
}

uint32_t display_state_flags(const DisplayDevice &device) {
  if (device.flags) return *device.flags;
  uint32_t flags = 0;
  if (device.current) flags |= DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
  if (device.primary && device.current) flags |= DISPLAY_DEVICE_PRIMARY_DEVICE;
  return flags;
}

} // namespace sim

extern "C" int WINAPI GetSystemMetrics(int nIndex) {
  if (auto f = sim::fault("GetSystemMetrics")) return int(f->result);
  sim::ensure_loaded();
  return sim::metric(nIndex);
}

extern "C" BOOL WINAPI EnumDisplayDevicesA(LPCSTR lpDevice, DWORD iDevNum,
                                           PDISPLAY_DEVICEA lpDisplayDevice, DWORD dwFlags) {
  if (auto f = sim::fault("EnumDisplayDevicesA")) return BOOL(f->result);
  sim::ensure_loaded();
  return sim::enum_devices(sim::narrow_device(lpDevice), iDevNum, lpDisplayDevice, dwFlags);
}

extern "C" BOOL WINAPI EnumDisplayDevicesW(LPCWSTR lpDevice, DWORD iDevNum,
                                           PDISPLAY_DEVICEW lpDisplayDevice, DWORD dwFlags) {
  if (auto f = sim::fault("EnumDisplayDevicesW")) return BOOL(f->result);
  sim::ensure_loaded();
  return sim::enum_devices(sim::wide_device(lpDevice), iDevNum, lpDisplayDevice, dwFlags);
}

extern "C" BOOL WINAPI EnumDisplaySettingsA(LPCSTR lpszDeviceName, DWORD iModeNum,
                                            DEVMODEA *lpDevMode) {
  if (auto f = sim::fault("EnumDisplaySettingsA")) return BOOL(f->result);
  sim::ensure_loaded();
  return sim::enum_settings(sim::narrow_device(lpszDeviceName), iModeNum, lpDevMode);
}

extern "C" BOOL WINAPI EnumDisplaySettingsW(LPCWSTR lpszDeviceName, DWORD iModeNum,
                                            DEVMODEW *lpDevMode) {
  if (auto f = sim::fault("EnumDisplaySettingsW")) return BOOL(f->result);
  sim::ensure_loaded();
  return sim::enum_settings(sim::wide_device(lpszDeviceName), iModeNum, lpDevMode);
}
