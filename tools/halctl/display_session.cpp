// The display commands' view of the library's display type (display_session.h).
#include "display_session.h"

#include <hal/hal.h>
#include <sim/igfx.h>

#include <cmath>
#include <cstdlib>
#include <string_view>

namespace halctl {
namespace display_session {
namespace {

// The back-end the library takes for these adapters: the first description
// that names AMD or Intel (in that order, with case) decides.
Backend BackendOfAdapters() {
  HalList<GPU_LIST> list =
      InitList<GPU_LIST>([](PVOID *context) { return HalInit(HAL_DEVICE_GPU, context); });
  if (!list) return Backend::kNone;
  for (ULONG i = 0; i < list->Count; ++i) {
    const GPU_INFO_ENTRY &entry = list->Entries[i];
    std::basic_string_view<WCHAR> text(entry.szDescription);
    if (text.find(TEXT("AMD")) != text.npos) return Backend::kAmd;
    if (text.find(TEXT("Intel")) != text.npos) return Backend::kIntel;
  }
  return Backend::kNone;
}

const char *BackendName(Backend backend) {
  switch (backend) {
  case Backend::kIntel: return "intel";
  case Backend::kAmd: return "amd";
  case Backend::kNone: break;
  }
  return "none";
}

} // namespace
} // namespace display_session

DisplaySession::DisplaySession() {
  PVOID context = nullptr;
  ready_ = HalInit(HAL_DEVICE_DISPLAY, &context) != 0;
  block_.reset(static_cast<DISPLAY_DEVICE_LIST *>(ready_ ? context : nullptr));
  backend_ = block_ ? Backend::kAmd : display_session::BackendOfAdapters();
  if (ready_) return;
  switch (backend_) {
  case Backend::kAmd:
    failure_ = "the AMD display library is missing or reports no display mapped to an adapter";
    break;
  case Backend::kIntel: failure_ = "the Intel graphics object cannot be created"; break;
  case Backend::kNone: failure_ = "the graphics adapters cannot be listed"; break;
  }
}

Facts DisplaySession::BackendFacts() const {
  return Facts().add("backend", "back-end", display_session::BackendName(backend_));
}

PVOID DisplaySession::Entry() const { return block_ ? &block_->Entry : nullptr; }

std::optional<DISPLAY_RANGE> DisplaySession::Range(ULONG info_class) {
  DISPLAY_RANGE range = {};
  ULONG returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_DISPLAY, Entry(), info_class, &range, sizeof(range),
                           &returned) ||
      returned != sizeof(range))
    return std::nullopt;
  return range;
}

std::optional<ULONG> DisplaySession::Number(ULONG info_class) {
  ULONG value = 0, returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_DISPLAY, Entry(), info_class, &value, sizeof(value),
                           &returned) ||
      returned != sizeof(value))
    return std::nullopt;
  return value;
}

std::optional<std::vector<float>> DisplaySession::ColourMatrix() {
  float floats[9] = {};
  ULONG returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_DISPLAY, Entry(), DISPLAY_COLOR_TEMPERATURE, floats,
                           sizeof(floats), &returned) ||
      returned != sizeof(floats))
    return std::nullopt;
  return std::vector<float>(floats, floats + 9);
}

std::optional<INT> DisplaySession::Current(ULONG info_class) {
  if (backend_ == Backend::kIntel && info_class == DISPLAY_SHARPNESS) {
    std::optional<ULONG> v = Number(info_class);
    if (!v) return std::nullopt;
    return INT(*v);
  }
  std::optional<DISPLAY_RANGE> r = Range(info_class);
  if (!r) return std::nullopt;
  return r->Current;
}

bool DisplaySession::Set(ULONG info_class, void *buffer, ULONG length) {
  return HalSetInformation(HAL_DEVICE_DISPLAY, Entry(), info_class, buffer, length, nullptr) != 0;
}

void DisplaySession::ForgetRamp() { sim::intel_graphics().last_ramp.reset(); }

std::optional<std::vector<uint16_t>> DisplaySession::LoadedRamp() {
  const auto &ramp = sim::intel_graphics().last_ramp;
  if (!ramp || ramp->levels.size() != 768) return std::nullopt;
  return ramp->levels;
}

void DisplaySession::AddRamp(Facts &facts) {
  std::optional<std::vector<uint16_t>> ramp = LoadedRamp();
  if (!ramp) {
    facts.add("ramp", "gamma ramp", nullptr);
    return;
  }
  Facts channels;
  const char *names[] = {"red", "green", "blue"};
  for (size_t c = 0; c < 3; ++c) {
    std::vector<json> levels;
    for (size_t input : {0, 64, 128, 192, 255})
      levels.push_back((*ramp)[c * 256 + input]);
    channels.add_values(names[c], std::string(names[c]) + " at 0, 64, 128, 192, 255", levels);
  }
  facts.add("ramp", "gamma ramp", channels);
}

float parse_gain(const std::string &text, const char *what) {
  try {
    return float(parse_decimal(text, what, 0, 4));
  } catch (const UsageError &e) {
    throw UsageError(std::string(e.what()) + " (1 leaves the channel as it is)");
  }
}

} // namespace halctl
