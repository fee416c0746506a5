// The Intel graphics common-user-interface object of the simulated machine:
// a COM class with the CUIExternal8 interface, answered from the
// "intel_graphics" section.
#include <sim/com.h>
#include <sim/igfx.h>
#include <sim/machine.h>

#include <gfx/igfx.h>

#include <cstring>

template <> struct sim::com::InterfaceInfo<igfx::CUIExternal8> {
  static const IID &iid() { return igfx::kIidExternal8; }
  static constexpr const char *name = "CUIExternal8";
};

namespace sim {
namespace {

// Status words of the data-block and ramp methods.
constexpr ULONG kDone = 0;
constexpr ULONG kRefused = 2;

IntelGraphics g_intel;

const IntelDisplay *DisplayById(ULONG device_id) {
  for (const IntelDisplay &d : intel_graphics().displays)
    if (d.device_id == device_id && device_id != 0) return &d;
  return nullptr;
}

std::string NarrowName(BSTR name) {
  std::string text;
  for (const OLECHAR *c = name; c && *c; ++c)
    text.push_back(*c < 0x80 ? char(*c) : '?');
  return text;
}

#define IGFX_FAULT(method)                                                                         \
  if (auto f = fault("CUIExternal8::" method)) return HRESULT(f->result)
#define IGFX_RESERVED(n)                                                                           \
  HRESULT STDMETHODCALLTYPE Reserved##n() override { return E_NOTIMPL; }

class IntelObject : public com::Object<igfx::CUIExternal8> {
public:
  HRESULT STDMETHODCALLTYPE QueryDeviceIdByName(BSTR name, ULONG, ULONG *device_id,
                                                ULONG *second) override {
    IGFX_FAULT("QueryDeviceIdByName");
    if (!name || !device_id || !second) return E_POINTER;
    std::string wanted = NarrowName(name);
    for (const IntelDisplay &d : intel_graphics().displays) {
      if (d.name == wanted) {
        *device_id = d.device_id;
        *second = 0;
        return S_OK;
      }
    }
    return E_INVALIDARG;
  }

  HRESULT STDMETHODCALLTYPE SetGammaRamp(ULONG device_id, ULONG size, USHORT *ramp,
                                         ULONG *status) override {
    IGFX_FAULT("SetGammaRamp");
    if (!ramp || !status) return E_POINTER;
    if (size != igfx::kRampBytes || !DisplayById(device_id)) {
      *status = kRefused;
      return S_OK;
    }
    IntelGammaRamp loaded{device_id, std::vector<uint16_t>(ramp, ramp + size / sizeof(USHORT))};
    intel_graphics().last_ramp = std::move(loaded);
    *status = kDone;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE ReadDataBlock(const GUID *block, ULONG size, void *data,
                                          ULONG *status) override {
    IGFX_FAULT("ReadDataBlock");
    if (!block || !data || !status) return E_POINTER;
    *status = Exchange(*block, size, static_cast<ULONG *>(data), false);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE WriteDataBlock(const GUID *block, ULONG size, void *data,
                                           ULONG *status) override {
    IGFX_FAULT("WriteDataBlock");
    if (!block || !data || !status) return E_POINTER;
    *status = Exchange(*block, size, static_cast<ULONG *>(data), true);
    return S_OK;
  }

  IGFX_RESERVED(4)
  IGFX_RESERVED(5)
  IGFX_RESERVED(6)
  IGFX_RESERVED(7)
  IGFX_RESERVED(8)
  IGFX_RESERVED(9)
  IGFX_RESERVED(10)
  IGFX_RESERVED(11)
  IGFX_RESERVED(12)
  IGFX_RESERVED(13)
  IGFX_RESERVED(14)
  IGFX_RESERVED(15)
  IGFX_RESERVED(16)
  IGFX_RESERVED(17)
  IGFX_RESERVED(18)
  IGFX_RESERVED(19)
  IGFX_RESERVED(20)
  IGFX_RESERVED(21)
  IGFX_RESERVED(22)
  IGFX_RESERVED(23)
  IGFX_RESERVED(24)
  IGFX_RESERVED(25)
  IGFX_RESERVED(27)
  IGFX_RESERVED(28)
  IGFX_RESERVED(29)
  IGFX_RESERVED(30)
  IGFX_RESERVED(31)
  IGFX_RESERVED(32)
  IGFX_RESERVED(33)
  IGFX_RESERVED(34)
  IGFX_RESERVED(35)
  IGFX_RESERVED(36)
  IGFX_RESERVED(37)
  IGFX_RESERVED(38)
  IGFX_RESERVED(39)
  IGFX_RESERVED(40)
  IGFX_RESERVED(41)
  IGFX_RESERVED(42)

protected:
  void *query_more(REFIID riid) override {
    if (riid == igfx::kIidExternalBase) return static_cast<igfx::CUIExternalBase *>(this);
    if (riid == igfx::kIidExternalGamma) return static_cast<igfx::CUIExternalGamma *>(this);
    return nullptr;
  }

private:
  // The block's answer or new value; the status word to report.
  static ULONG Exchange(const GUID &block, ULONG size, ULONG *fields, bool write) {
    if (block == igfx::kSharpnessBlock) return Sharpness(size, fields, write);
    if (block == igfx::kColorBlock && !write) return ReadColor(size, fields);
    return kRefused;
  }

  // [0] 2 on input; [4] and [5] 1 on an answer and on a write; [7] the value.
  static ULONG Sharpness(ULONG size, ULONG *fields, bool write) {
    if (size != igfx::kSharpnessBlockFields * sizeof(ULONG) || fields[0] != 2) return kRefused;
    IntelGraphics &intel = intel_graphics();
    if (write) {
      if (fields[4] != 1 || fields[5] != 1 || fields[7] > intel.sharpness_max) return kRefused;
      intel.sharpness = fields[7];
      return kDone;
    }
    fields[4] = 1;
    fields[5] = 1;
    fields[7] = intel.sharpness;
    return kDone;
  }

  // [0] 1, [1] the device ID and [22] 2 on input; the floats at [11] to [19].
  static ULONG ReadColor(ULONG size, ULONG *fields) {
    if (size != igfx::kColorBlockFields * sizeof(ULONG)) return kRefused;
    if (fields[0] != 1 || fields[22] != 2 || !DisplayById(fields[1])) return kRefused;
    std::memcpy(fields + igfx::kColorFirstFloat, intel_graphics().color.data(),
                igfx::kColorFloats * sizeof(float));
    return kDone;
  }
};

#undef IGFX_RESERVED
#undef IGFX_FAULT

HRESULT CreateIntelObject(REFIID riid, void **ppv) {
  if (!intel_graphics().present) return REGDB_E_CLASSNOTREG;
  return com::hand_out(new IntelObject, riid, ppv);
}

[[maybe_unused]] const bool g_class_registered =
    (com::register_class(igfx::kClsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                         CreateIntelObject),
     true);

// --- the "intel_graphics" section ---------------------------------------------------

class IntelSection : public Section {
public:
  const char *key() const override { return "intel_graphics"; }
  void clear() override { g_intel = IntelGraphics{}; }

  void load(const json &v) override {
    ProfileObject p(v, key(), {"present", "displays", "sharpness", "sharpness_max", "color"});
    IntelGraphics intel;
    intel.present = p.boolean("present", true);
    if (p.has("displays")) {
      const json &displays = profile_array(p.at("displays"), p.path("displays"));
      for (size_t i = 0; i < displays.size(); ++i) {
        ProfileObject d(displays[i], profile_path(p.path("displays"), i), {"name", "device_id"});
        IntelDisplay display;
        display.name = d.text("name", display.name);
        display.device_id =
            profile_integer<uint32_t>(d.at("device_id"), d.path("device_id"), 1, 0xFFFFFFFF);
        intel.displays.push_back(display);
      }
    }
    intel.sharpness_max = p.integer<uint32_t>("sharpness_max", intel.sharpness_max);
    intel.sharpness = p.integer<uint32_t>("sharpness", intel.sharpness, 0, intel.sharpness_max);
    if (p.has("color")) {
      const json &color = profile_array(p.at("color"), p.path("color"));
      if (color.size() != intel.color.size())
        throw ProfileError(p.path("color"), "must hold 9 numbers");
      for (size_t i = 0; i < color.size(); ++i) {
        if (!color[i].is_number())
          throw ProfileError(profile_path(p.path("color"), i), "must be a number");
        intel.color[i] = color[i].get<float>();
      }
    }
    g_intel = std::move(intel);
  }

  json save() const override {
    json displays = json::array();
    for (const IntelDisplay &d : g_intel.displays)
      displays.push_back({{"name", d.name}, {"device_id", d.device_id}});
    return {{"present", g_intel.present},
            {"displays", displays},
            {"sharpness", g_intel.sharpness},
            {"sharpness_max", g_intel.sharpness_max},
            {"color", g_intel.color}};
  }
};

IntelSection g_intel_section;
[[maybe_unused]] const bool g_intel_registered = (register_section(&g_intel_section), true);

} // namespace

IntelGraphics &intel_graphics() {
  ensure_loaded();
  return g_intel;
}

} // namespace sim
