// libFuzzer target: arbitrary text as a machine profile (JSON, comments
// allowed, as profile files are read). A document that is not JSON is not a
// profile; one that the loader refuses must be refused with the loader's
// std::runtime_error, never a crash or another exception. A profile that
// loads is saved as a profile file is written, loaded again and saved again:
// both files must describe the same machine, byte for byte.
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
  std::string saved = sim::save_profile().dump(2);
  try {
    sim::load_profile(sim::json::parse(saved));
  } catch (const std::exception &e) {
    FuzzFailure("a saved machine does not load", e.what());
  }
  std::string again = sim::save_profile().dump(2);
  if (again != saved)
    FuzzFailure("a saved machine loads as another machine",
                sim::json::diff(sim::json::parse(saved), sim::json::parse(again)).dump());
  return 0;
}
