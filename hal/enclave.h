// Secure-enclave bridge, library-internal part: the bridge as a type, so that
// its tests can build one with a processor query of their own (the processor
// module never reports the enclave capability), and the functions that the
// HAL entry points reach for HAL_DEVICE_SGX.
#pragma once

#include <hal/hal_enclave.h>

// The processor query the bridge asks for the vendor and the capability:
// CpuQueryInformation's signature.
using ProcessorQuery = INT (*)(ULONG InformationClass, PVOID Buffer, ULONG Length, PULONG Returned);

// The processor information class that reports the enclave capability flag.
inline constexpr ULONG kEnclaveCapabilityClass = 17;

class EnclaveBridge {
public:
  constexpr explicit EnclaveBridge(ProcessorQuery processor) : processor_(processor) {}
  EnclaveBridge(const EnclaveBridge &) = delete;
  EnclaveBridge &operator=(const EnclaveBridge &) = delete;

  // HalInit for the type: 1 when the library is (already) loaded or the
  // processor is an AMD one, else 0. Once loaded, the library stays loaded.
  INT Init();
  // HalQueryInformation for the type.
  INT Query(ULONG information_class, PVOID buffer, ULONG length, PULONG returned) const;
  // HalControl for the type.
  INT Control(ULONG operation, PVOID input, ULONG input_length, PVOID output, ULONG output_length,
              PULONG returned) const;
  bool ready() const { return ready_; }

  enum Entry { kEncrypt, kDecrypt, kEncryptedLength, kDecryptedLength, kEntryCount };

private:
  INT LoadService();

  ProcessorQuery processor_;
  bool ready_ = false;
  HMODULE library_ = nullptr;
  FARPROC entries_[kEntryCount] = {};
};

// Builds "<directory of the executable>\EnclaveService.dll" into `path`;
// false when the executable's path cannot be had in full or the result does
// not fit.
bool EnclaveServicePath(WCHAR (&path)[MAX_PATH]);

// The HAL rows of HAL_DEVICE_SGX, on the process-wide bridge.
INT EnclaveInit(PVOID *Context);
INT EnclaveQueryInformation(PVOID Context, ULONG InformationClass, PVOID Buffer, ULONG Length,
                            PULONG Returned);
INT EnclaveControl(ULONG Operation, PVOID Input, ULONG InputLength, PVOID Output,
                   ULONG OutputLength, PULONG Returned);
