// The enclave service library (EnclaveService.dll) of the simulated machine:
// the "enclave" section of the machine profile says whether the machine has
// it beside the application's executable and which of its four entry points
// it exports. Its entry points seal and open the records of
// sim/enclave_envelope.h and record every call they get, so that a test sees
// exactly which pointers and lengths reached them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

inline constexpr const char *kEnclaveServiceFileName = "EnclaveService.dll";

// The four entry points, in the order the section lists them.
inline constexpr const char *kEnclaveEntryNames[] = {
    "ecall_EncryptSgx_tcapi", "ecall_DecryptSgx_tcapi", "ecall_GetEncryptDataLen_tcapi",
    "ecall_GetDecryptTxtLen_tcapi"};

// One call into the library, as it arrived.
struct EnclaveCall {
  std::string entry;          // the entry point's name
  const void *length_pointer; // the first argument
  uint32_t length_on_entry;   // what it pointed to when the call began
  const void *input;
  uint32_t input_length;
  std::vector<unsigned char> input_bytes; // the input as it was (input_length bytes)
  void *output;                           // null for the two length entry points
  uint32_t output_capacity;
};

struct EnclaveService {
  bool present = false;             // the library is installed beside the executable
  std::vector<std::string> exports; // the entry points it exports, of kEnclaveEntryNames
  // Test controls: with `reports_length` false every entry point leaves the
  // length it was given as it is and writes nothing; with `reported_length`
  // set it reports that length instead of its own result and writes nothing.
  bool reports_length = true;
  std::optional<uint32_t> reported_length;
  std::vector<EnclaveCall> calls; // every call since the machine was loaded
};

// The enclave service library (loads the built-in machine on first use).
EnclaveService &enclave_service();

} // namespace sim
