// EnclaveService.dll of the Windows test programs: the four entry points the
// enclave bridge resolves, sealing and opening the stand-in's records
// (enclave_envelope.h, no cryptography), and a fifth export that tells the
// tests what the last call was given. It is built beside the test programs,
// where the bridge looks for it: in the executable's directory.
#include <windows.h>

// The record format is the stand-in platform's; the header is plain C++.
#include "../../../platform/include/sim/enclave_envelope.h"
#include "enclave_service_calls.h"

#include <cstring>

namespace {

EnclaveServiceCalls g_calls;

void Record(const char *entry, ULONG *length, const void *input, ULONG input_length, void *output,
            ULONG capacity) {
  EnclaveServiceCall &call = g_calls.last;
  std::memset(&call, 0, sizeof(call));
  std::strncpy(call.entry, entry, sizeof(call.entry) - 1);
  call.length_pointer = length;
  call.length_on_entry = length ? *length : 0;
  call.input = input;
  call.input_length = input_length;
  call.output = output;
  call.output_capacity = capacity;
  ++g_calls.count;
}

const unsigned char *Bytes(const void *p) { return static_cast<const unsigned char *>(p); }
unsigned char *Bytes(void *p) { return static_cast<unsigned char *>(p); }

} // namespace

extern "C" __declspec(dllexport) INT
    ecall_GetEncryptDataLen_tcapi(ULONG *length, const void *input, ULONG input_length) {
  Record("ecall_GetEncryptDataLen_tcapi", length, input, input_length, nullptr, 0);
  if (length) *length = input ? sim::envelope::SealedLength(input_length) : 0;
  return 0;
}

extern "C" __declspec(dllexport) INT
    ecall_GetDecryptTxtLen_tcapi(ULONG *length, const void *input, ULONG input_length) {
  Record("ecall_GetDecryptTxtLen_tcapi", length, input, input_length, nullptr, 0);
  if (length) *length = sim::envelope::OpenedLength(Bytes(input), input_length);
  return 0;
}

extern "C" __declspec(dllexport) INT
    ecall_EncryptSgx_tcapi(ULONG *length, const void *input, ULONG input_length, void *output,
                           ULONG capacity) {
  Record("ecall_EncryptSgx_tcapi", length, input, input_length, output, capacity);
  if (length) *length = sim::envelope::Seal(Bytes(input), input_length, Bytes(output), capacity);
  return 0;
}

extern "C" __declspec(dllexport) INT
    ecall_DecryptSgx_tcapi(ULONG *length, const void *input, ULONG input_length, void *output,
                           ULONG capacity) {
  Record("ecall_DecryptSgx_tcapi", length, input, input_length, output, capacity);
  if (length) *length = sim::envelope::Open(Bytes(input), input_length, Bytes(output), capacity);
  return 0;
}

extern "C" __declspec(dllexport) const EnclaveServiceCalls *EnclaveServiceCallsSoFar(void) {
  return &g_calls;
}
