// Secure-enclave bridge: loads the enclave service library from the
// executable's directory on an Intel processor that reports the enclave
// capability, and forwards buffers and lengths to its four entry points. The
// bridge does no cryptography and logs nothing; every failure is a 0.
#include <windows.h>

#include <shlwapi.h>

#include <hal/hal_cpu.h>

#include "enclave.h"
#include "owners.h"

#include <cstring>
#include <string_view>

namespace {

// The process-wide bridge of the HAL rows. Written only by HalInit, which the
// caller runs before any query or control and never alongside them.
EnclaveBridge g_enclave(CpuQueryInformation);

constexpr const char *kEntryNames[EnclaveBridge::kEntryCount] = {
    ENCLAVE_ENTRY_ENCRYPT, ENCLAVE_ENTRY_DECRYPT, ENCLAVE_ENTRY_ENCRYPTED_LENGTH,
    ENCLAVE_ENTRY_DECRYPTED_LENGTH};

const WCHAR kServiceFileName[] = TEXT("\\") TEXT(ENCLAVE_SERVICE_LIBRARY);

// Which entry point serves a query class or a control operation.
struct Route {
  ULONG number;
  EnclaveBridge::Entry entry;
};

constexpr Route kQueryRoutes[] = {{ENCLAVE_ENCRYPT_LENGTH, EnclaveBridge::kEncryptedLength},
                                  {ENCLAVE_DECRYPT_LENGTH, EnclaveBridge::kDecryptedLength}};
constexpr Route kControlRoutes[] = {{ENCLAVE_ENCRYPT, EnclaveBridge::kEncrypt},
                                    {ENCLAVE_DECRYPT, EnclaveBridge::kDecrypt}};

template <size_t N> const Route *FindRoute(const Route (&routes)[N], ULONG number) {
  for (const Route &route : routes)
    if (route.number == number) return &route;
  return nullptr;
}

template <typename Fn> Fn EntryAs(FARPROC proc) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)(void)>(proc));
}

// Appends `tail` to the NUL-terminated text in `buffer` when the whole result
// with its terminator fits; otherwise leaves `buffer` as it is.
template <size_t N> bool AppendBounded(WCHAR (&buffer)[N], std::basic_string_view<WCHAR> tail) {
  size_t used = 0;
  while (used < N && buffer[used] != 0)
    ++used;
  if (used == N || tail.size() >= N - used) return false;
  std::memcpy(buffer + used, tail.data(), tail.size() * sizeof(WCHAR));
  buffer[used + tail.size()] = 0;
  return true;
}

bool Contains(const char (&text)[16], std::string_view word) {
  return std::string_view(text, strnlen(text, sizeof(text))).find(word) != std::string_view::npos;
}

} // namespace

bool EnclaveServicePath(WCHAR (&path)[MAX_PATH]) {
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // MAX_PATH itself means the path was cut short, and on some systems
  // (Windows XP, Wine) left without a terminator.
  if (length == 0 || length >= MAX_PATH) return false;
  if (!PathRemoveFileSpecW(path)) return false;
  return AppendBounded(path, kServiceFileName);
}

INT EnclaveBridge::Init() {
  if (ready_) return 1;
  char vendor[16] = {};
  ULONG written = 0;
  if (!processor_(CPU_VENDOR, vendor, sizeof(vendor), &written)) return 0;
  if (Contains(vendor, "Intel")) return LoadService();
  return Contains(vendor, "AMD") ? 1 : 0;
}

INT EnclaveBridge::LoadService() {
  BYTE capable = 0;
  ULONG written = 0;
  if (!processor_(kEnclaveCapabilityClass, &capable, sizeof(capable), &written)) return 0;
  if (capable == 0) return 0;
  WCHAR path[MAX_PATH] = {};
  if (!EnclaveServicePath(path)) return 0;
  UniqueModule library(LoadLibraryW(path));
  if (!library.valid()) return 0;
  FARPROC entries[kEntryCount] = {};
  for (int i = 0; i < kEntryCount; ++i) {
    entries[i] = GetProcAddress(library.get(), kEntryNames[i]);
    if (!entries[i]) return 0;
  }
  std::memcpy(entries_, entries, sizeof(entries_));
  library_ = library.release();
  ready_ = true;
  return 1;
}

INT EnclaveBridge::Query(ULONG information_class, PVOID buffer, ULONG length,
                         PULONG returned) const {
  if (!ready_ || !buffer || length == 0 || !returned) return 0;
  const Route *route = FindRoute(kQueryRoutes, information_class);
  if (!route) return 0;
  *returned = 0;
  EntryAs<ENCLAVE_LENGTH_ENTRY>(entries_[route->entry])(returned, buffer, length);
  return *returned > 0 ? 1 : 0;
}

INT EnclaveBridge::Control(ULONG operation, PVOID input, ULONG input_length, PVOID output,
                           ULONG output_length, PULONG returned) const {
  if (!ready_ || !input || input_length == 0 || !output || output_length == 0 || !returned)
    return 0;
  const Route *route = FindRoute(kControlRoutes, operation);
  if (!route) return 0;
  *returned = 0;
  EntryAs<ENCLAVE_TRANSFORM_ENTRY>(entries_[route->entry])(returned, input, input_length, output,
                                                           output_length);
  return *returned > 0 ? 1 : 0;
}

INT EnclaveInit(PVOID *) { return g_enclave.Init(); }

INT EnclaveQueryInformation(PVOID, ULONG InformationClass, PVOID Buffer, ULONG Length,
                            PULONG Returned) {
  return g_enclave.Query(InformationClass, Buffer, Length, Returned);
}

INT EnclaveControl(ULONG Operation, PVOID Input, ULONG InputLength, PVOID Output,
                   ULONG OutputLength, PULONG Returned) {
  return g_enclave.Control(Operation, Input, InputLength, Output, OutputLength, Returned);
}
