// The "memory" section: the machine's memory modules, from which
// Win32_PhysicalMemory (ROOT\CIMV2) answers. Without the section the class
// is whatever the "wmi" section declares, if anything.
#include <sim/machine.h>
#include <sim/wmi.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim {
namespace {

constexpr char kMemoryClass[] = "Win32_PhysicalMemory";

const std::vector<wmi::Param> kProperties = {{"Tag", "string"},
                                             {"Caption", "string"},
                                             {"Name", "string"},
                                             {"DeviceLocator", "string"},
                                             {"BankLabel", "string"},
                                             {"Manufacturer", "string"},
                                             {"SerialNumber", "string"},
                                             {"PartNumber", "string"},
                                             {"Capacity", "uint64"},
                                             {"Speed", "uint32"},
                                             {"ConfiguredClockSpeed", "uint32"},
                                             {"ConfiguredVoltage", "uint32"},
                                             {"FormFactor", "uint16"},
                                             {"MemoryType", "uint16"},
                                             {"SMBIOSMemoryType", "uint32"},
                                             {"DataWidth", "uint16"},
                                             {"TotalWidth", "uint16"}};

std::mutex g_memory_lock;
bool g_present = false;
std::vector<json> g_modules; // Win32_PhysicalMemory values, defaults filled in

json LoadModule(const json &v, size_t i) {
  std::string path = profile_path("memory.modules", i);
  if (!v.is_object()) throw ProfileError(path, "must be an object");
  json row = {{"Tag", "Physical Memory " + std::to_string(i)},
              {"Caption", "Physical Memory"},
              {"Name", "Physical Memory"}};
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.key().empty() && it.key()[0] == '_') continue;
    auto p = std::find_if(kProperties.begin(), kProperties.end(),
                          [&](const wmi::Param &q) { return wmi::same_name(q.name, it.key()); });
    if (p == kProperties.end()) throw ProfileError(profile_path(path, it.key()), "unknown field");
    try {
      wmi::Value::from_json(wmi::Type::parse(p->type), *it);
    } catch (const std::invalid_argument &e) {
      throw ProfileError(profile_path(path, it.key()), e.what());
    }
    row[p->name] = *it;
  }
  return row;
}

std::vector<json> ModuleInstances() {
  std::lock_guard<std::mutex> g(g_memory_lock);
  return g_modules;
}

void SyncClass() {
  if (!g_present) {
    wmi::unregister_dynamic_class(wmi::kCimv2Namespace, kMemoryClass);
    return;
  }
  // The modules change only with the section, which registers the class
  // again: one version serves until then.
  wmi::register_dynamic_class(
      {wmi::kCimv2Namespace, kMemoryClass, kProperties, {"Tag"}, ModuleInstances, nullptr, [] {
         return std::string("as loaded");
       }});
}

class MemorySection : public Section {
public:
  const char *key() const override { return "memory"; }
  void clear() override {
    {
      std::lock_guard<std::mutex> g(g_memory_lock);
      g_present = false;
      g_modules.clear();
    }
    SyncClass();
  }

  void load(const json &v) override {
    check_profile_fields(v, {"modules"}, "memory");
    std::vector<json> modules;
    const json &list =
        v.contains("modules") ? profile_array(v["modules"], "memory.modules") : json::array();
    for (size_t i = 0; i < list.size(); ++i)
      modules.push_back(LoadModule(list[i], i));
    {
      std::lock_guard<std::mutex> g(g_memory_lock);
      g_present = true;
      g_modules = std::move(modules);
    }
    SyncClass();
  }

  json save() const override {
    std::lock_guard<std::mutex> g(g_memory_lock);
    return {{"modules", g_modules}};
  }
};

MemorySection g_memory_section;
[[maybe_unused]] const bool g_memory_registered = (register_section(&g_memory_section), true);

} // namespace
} // namespace sim
