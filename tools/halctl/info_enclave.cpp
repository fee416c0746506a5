// halctl info: the "secure enclave" section, what HalInit for HAL_DEVICE_SGX
// answers and whether it left the enclave service library loaded. No data is
// sent to the library.
#include "command.h"

#include <hal/hal.h>

namespace halctl::info_enclave {
namespace {

Facts CollectEnclave() {
  bool init = HalInit(HAL_DEVICE_SGX, nullptr) != 0;
  bool loaded = GetModuleHandleW(TEXT(ENCLAVE_SERVICE_LIBRARY)) != nullptr;
  Facts f;
  f.add("init_succeeded", "initialisation succeeded", init)
      .add("service_library_loaded", "service library loaded", loaded);
  return f;
}

InfoRegistration info({"enclave", "secure enclave", 95, CollectEnclave});

} // namespace
} // namespace halctl::info_enclave
