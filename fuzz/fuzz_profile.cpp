// libFuzzer target: arbitrary text as a machine profile (JSON, comments
// allowed, as profile files are read). A document that is not JSON is not a
// profile; one that the loader refuses must be refused with the loader's
// std::runtime_error, never a crash or another exception. A profile that
// loads is saved, loaded again and saved again: both saves must describe the
// same machine.
#include "fuzz_check.h"

#include <sim/machine.h>

#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::json profile = sim::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false,
                                       /*ignore_comments=*/true);
  if (profile.is_discarded()) return 0;
  try {
    sim::load_profile(profile);
  } catch (const std::runtime_error &) {
    return 0;
  }
  sim::json saved = sim::save_profile();
  try {
    sim::load_profile(saved);
  } catch (const std::runtime_error &e) {
    FuzzFailure("a saved machine does not load", e.what());
  }
  sim::json again = sim::save_profile();
  FuzzCheck(again == saved, "a saved machine loads as another machine",
            sim::json::diff(saved, again).dump());
  return 0;
}
