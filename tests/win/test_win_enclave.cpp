// The enclave bridge on Windows: HalInit for HAL_DEVICE_SGX in halcore.dll
// answers by the processor Wine reports and loads nothing (the processor
// module never reports the enclave capability); a bridge of the test's own
// whose processor query reports it finds the test build's EnclaveService.dll
// beside this program through Windows' own GetModuleFileNameW and
// PathRemoveFileSpecW, and forwards buffers and lengths to it exactly.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include "../../hal/enclave.h"
#include "../../platform/include/sim/enclave_envelope.h"
#include "service/enclave_service_calls.h"
#include "module_path_cases.h"
#include "win_test.h"

#include <shlwapi.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// The vendor the processor module reads, as Wine's registry holds it.
std::string ProcessorVendor() {
  std::basic_string<WCHAR> wide = wintest::RegistryText(
      L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"VendorIdentifier");
  return std::string(wide.begin(), wide.end());
}

// What HalInit for the type answers for a vendor.
INT ExpectedInit(const std::string &vendor) {
  if (vendor.empty() || vendor.size() >= 16) return 0;     // the vendor query fails
  if (vendor.find("Intel") != std::string::npos) return 0; // no capability
  return vendor.find("AMD") != std::string::npos ? 1 : 0;
}

TEST(EnclaveHal, InitAnswersForTheProcessorAndLoadsNothing) {
  std::string vendor = ProcessorVendor();
  SCOPED_TRACE(vendor);
  EXPECT_EQ(HalInit(HAL_DEVICE_SGX, nullptr), ExpectedInit(vendor));
  EXPECT_EQ(GetModuleHandleW(L"EnclaveService.dll"), nullptr);

  unsigned char data[4] = {'d', 'a', 't', 'a'};
  wintest::Guarded output(32);
  ULONG returned = wintest::kUntouchedLength;
  EXPECT_EQ(HalQueryInformation(HAL_DEVICE_SGX, nullptr, ENCLAVE_ENCRYPT_LENGTH, data, sizeof(data),
                                &returned),
            0);
  EXPECT_EQ(HalControl(HAL_DEVICE_SGX, nullptr, ENCLAVE_ENCRYPT, data, sizeof(data), output.data(),
                       output.size(), &returned),
            0);
  EXPECT_EQ(returned, wintest::kUntouchedLength);
  EXPECT_TRUE(output.untouched());
}

// Wine's loader fills a short buffer without a terminator, as Windows XP did;
// the bridge treats any cut path as a failure.
TEST(EnclavePaths, WindowsAnswersTheWayTheStandInDoes) {
  module_path_cases::ExpectRemoveFileSpecCases();
  module_path_cases::ExpectModuleFileNameRules(module_path_cases::CutPath::TerminatedOrFull);
}

// An Intel processor that reports the enclave capability.
INT CapableIntel(ULONG info_class, PVOID buffer, ULONG length, PULONG returned) {
  const char kVendor[] = "GenuineIntel";
  if (info_class == CPU_VENDOR && length > std::strlen(kVendor)) {
    std::memcpy(buffer, kVendor, std::strlen(kVendor));
    *returned = ULONG(std::strlen(kVendor));
    return 1;
  }
  if (info_class == kEnclaveCapabilityClass && length >= 1) {
    *static_cast<BYTE *>(buffer) = 1;
    *returned = 1;
    return 1;
  }
  return 0;
}

const EnclaveServiceCalls &ServiceCalls() {
  HMODULE library = GetModuleHandleW(L"EnclaveService.dll");
  auto calls = reinterpret_cast<EnclaveServiceCallsFunction>(
      reinterpret_cast<void (*)(void)>(GetProcAddress(library, kEnclaveServiceCallsName)));
  return *calls();
}

void ExpectLastCall(const char *entry, const void *length_pointer, const void *input,
                    ULONG input_length, const void *output, ULONG capacity) {
  const EnclaveServiceCall &call = ServiceCalls().last;
  EXPECT_STREQ(call.entry, entry);
  EXPECT_EQ(call.length_pointer, length_pointer);
  EXPECT_EQ(call.length_on_entry, 0u);
  EXPECT_EQ(call.input, input);
  EXPECT_EQ(call.input_length, input_length);
  EXPECT_EQ(call.output, output);
  EXPECT_EQ(call.output_capacity, capacity);
}

TEST(EnclaveBridgeOnWindows, LoadsTheLibraryBesideTheProgramAndForwardsExactly) {
  EnclaveBridge bridge(CapableIntel);
  ASSERT_EQ(bridge.Init(), 1);
  HMODULE library = GetModuleHandleW(L"EnclaveService.dll");
  ASSERT_NE(library, nullptr);
  // The library the bridge loaded is the one beside this program.
  WCHAR expected[MAX_PATH] = {};
  ASSERT_TRUE(EnclaveServicePath(expected));
  WCHAR loaded[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(library, loaded, MAX_PATH), 0u);
  EXPECT_EQ(lstrcmpiW(loaded, expected), 0);
  // Ready: another init loads nothing more.
  EXPECT_EQ(bridge.Init(), 1);

  Bytes data = {'o', 'n', ' ', 'w', 'i', 'n', 'e'};
  ULONG returned = wintest::kUntouchedLength;
  ASSERT_EQ(bridge.Query(ENCLAVE_ENCRYPT_LENGTH, data.data(), ULONG(data.size()), &returned), 1);
  EXPECT_EQ(returned, data.size() + sim::envelope::kHeaderSize);
  ExpectLastCall("ecall_GetEncryptDataLen_tcapi", &returned, data.data(), ULONG(data.size()),
                 nullptr, 0);

  wintest::Guarded sealed(returned);
  ULONG sealed_length = wintest::kUntouchedLength;
  ASSERT_EQ(bridge.Control(ENCLAVE_ENCRYPT, data.data(), ULONG(data.size()), sealed.data(),
                           sealed.size(), &sealed_length),
            1);
  EXPECT_EQ(sealed_length, sealed.size());
  EXPECT_TRUE(sealed.guard_intact());
  ExpectLastCall("ecall_EncryptSgx_tcapi", &sealed_length, data.data(), ULONG(data.size()),
                 sealed.data(), sealed.size());

  returned = wintest::kUntouchedLength;
  ASSERT_EQ(bridge.Query(ENCLAVE_DECRYPT_LENGTH, sealed.data(), sealed_length, &returned), 1);
  EXPECT_EQ(returned, data.size());
  ExpectLastCall("ecall_GetDecryptTxtLen_tcapi", &returned, sealed.data(), sealed_length, nullptr,
                 0);

  Bytes opened(data.size(), 0);
  ASSERT_EQ(bridge.Control(ENCLAVE_DECRYPT, sealed.data(), sealed_length, opened.data(),
                           ULONG(opened.size()), &returned),
            1);
  EXPECT_EQ(opened, data);
  ExpectLastCall("ecall_DecryptSgx_tcapi", &returned, sealed.data(), sealed_length, opened.data(),
                 ULONG(opened.size()));

  // Refused before the library: an unknown operation, an output length of 0.
  ULONG calls = ServiceCalls().count;
  EXPECT_EQ(bridge.Control(2, data.data(), ULONG(data.size()), opened.data(), 8, &returned), 0);
  EXPECT_EQ(
      bridge.Control(ENCLAVE_DECRYPT, sealed.data(), sealed_length, opened.data(), 0, &returned),
      0);
  EXPECT_EQ(ServiceCalls().count, calls);
  // A record that is not one: the library reports 0 bytes, the bridge fails.
  returned = 7;
  EXPECT_EQ(bridge.Control(ENCLAVE_DECRYPT, data.data(), ULONG(data.size()), opened.data(),
                           ULONG(opened.size()), &returned),
            0);
  EXPECT_EQ(returned, 0u);
}

} // namespace
