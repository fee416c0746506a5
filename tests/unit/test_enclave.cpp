// The secure-enclave bridge: what HalInit, HalQueryInformation and HalControl
// answer for HAL_DEVICE_SGX with the real processor module (which never
// reports the enclave capability), and, on bridges of the test's own whose
// processor query reports it, the library's loading from the executable's
// directory and the forwarding of buffers and lengths to the stand-in's
// enclave service library.
#include "fixture.h"

#include "enclave.h"

#include <hal/hal.h>
#include <sim/enclave.h>
#include <sim/enclave_envelope.h>
#include <sim/loader.h>
#include <sim/registry.h>

#include <windows.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr char16_t kProcessorKey[] =
    u"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr ULONG kUntouched = 0xA5A5A5A5u;

void SetVendor(const std::u16string &vendor) {
  sim::registry::set_string(kProcessorKey, u"VendorIdentifier", vendor);
}

unsigned ServiceReferences() { return sim::module_references(sim::kEnclaveServiceFileName); }

using Bytes = std::vector<unsigned char>;

Bytes BytesOf(const std::string &text) { return Bytes(text.begin(), text.end()); }

// What HalInit for the type answers on the real processor module, by vendor.
TEST_F(MachineTest, HalInitAnswersByVendorAndLoadsNothing) {
  struct Case {
    std::u16string vendor;
    INT init;
  } cases[] = {
      {u"GenuineIntel", 0},              // Intel: the capability class fails
      {u"AuthenticAMD", 1},              // AMD: nothing to load
      {u"Contoso AMD Intel", 0},         // "Intel" is looked for first
      {u"amd-or-intel", 0},              // the words are case-sensitive
      {u"GenuineIntel 2026", 0},         // 16 characters: the vendor query fails
      {u"Qualcomm Technologies Inc", 0}, // the built-in machine's, too long
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.vendor.begin(), c.vendor.end()));
    SetVendor(c.vendor);
    sim::reset_calls();
    EXPECT_EQ(HalInit(HAL_DEVICE_SGX, nullptr), c.init);
    EXPECT_EQ(sim::call_count("LoadLibraryW"), 0u);

    char data[8] = "data";
    char output[64] = {};
    ULONG returned = kUntouched;
    EXPECT_EQ(
        HalQueryInformation(HAL_DEVICE_SGX, nullptr, ENCLAVE_ENCRYPT_LENGTH, data, 4, &returned),
        0);
    EXPECT_EQ(HalControl(HAL_DEVICE_SGX, nullptr, ENCLAVE_ENCRYPT, data, 4, output, sizeof(output),
                         &returned),
              0);
    EXPECT_EQ(returned, kUntouched);
    EXPECT_TRUE(sim::enclave_service().calls.empty());
    EXPECT_TRUE(LedgerClean());
  }
}

// A processor query that is the real module's, but reports the enclave
// capability flag as the test sets it.
struct Capability {
  bool answers = true;
  BYTE flag = 1;
  unsigned asked = 0;
};
Capability g_capability;

INT CapableProcessor(ULONG info_class, PVOID buffer, ULONG length, PULONG returned) {
  if (info_class != kEnclaveCapabilityClass)
    return CpuQueryInformation(info_class, buffer, length, returned);
  ++g_capability.asked;
  if (!g_capability.answers || length < 1) return 0;
  *static_cast<BYTE *>(buffer) = g_capability.flag;
  *returned = 1;
  return 1;
}

class EnclaveBridgeTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    g_capability = Capability{};
    SetVendor(u"GenuineIntel");
  }
  // The bridge keeps the library it loaded for the life of the process; the
  // test's bridge gives it back so that every test starts with none loaded.
  void TearDown() override {
    while (ServiceReferences() > 0)
      FreeLibrary(GetModuleHandleW(TEXT("EnclaveService.dll")));
  }

  // A bridge that is ready, and whose service calls so far are forgotten.
  void Ready() {
    ASSERT_EQ(bridge_.Init(), 1);
    ASSERT_TRUE(bridge_.ready());
    sim::enclave_service().calls.clear();
  }

  INT Query(ULONG info_class, const Bytes &input, ULONG *returned) {
    return bridge_.Query(info_class, const_cast<unsigned char *>(input.data()), ULONG(input.size()),
                         returned);
  }

  EnclaveBridge bridge_{CapableProcessor};
};

TEST_F(EnclaveBridgeTest, LoadsTheLibraryBesideTheExecutableAndKeepsIt) {
  EXPECT_EQ(bridge_.Init(), 1);
  EXPECT_TRUE(bridge_.ready());
  EXPECT_EQ(g_capability.asked, 1u);
  EXPECT_EQ(ServiceReferences(), 1u);
  EXPECT_EQ(sim::call_count("GetProcAddress"), 4u);
  // What the bridge holds is the library, and nothing else.
  EXPECT_EQ(sim::ledger().live(sim::Resource::Module), 1);
  EXPECT_EQ(sim::ledger().total_live(), 1);

  // Already ready: 1 without asking the processor or loading again.
  sim::reset_calls();
  EXPECT_EQ(bridge_.Init(), 1);
  EXPECT_EQ(g_capability.asked, 1u);
  EXPECT_EQ(sim::call_count("LoadLibraryW"), 0u);
  EXPECT_EQ(ServiceReferences(), 1u);
}

TEST_F(EnclaveBridgeTest, AnAmdProcessorLoadsNothing) {
  SetVendor(u"AuthenticAMD");
  EXPECT_EQ(bridge_.Init(), 1);
  EXPECT_FALSE(bridge_.ready());
  EXPECT_EQ(g_capability.asked, 0u);
  EXPECT_EQ(sim::call_count("LoadLibraryW"), 0u);
}

TEST_F(EnclaveBridgeTest, EveryFailedStepLeavesNothingLoaded) {
  struct Case {
    const char *what;
    void (*arrange)();
  } cases[] = {
      {"capability query fails", [] { g_capability.answers = false; }},
      {"capability flag 0", [] { g_capability.flag = 0; }},
      {"no service library", [] { sim::enclave_service().present = false; }},
      {"GetModuleFileNameW fails", [] { sim::fail_call("GetModuleFileNameW", 0); }},
      {"PathRemoveFileSpecW fails", [] { sim::fail_call("PathRemoveFileSpecW", FALSE); }},
      {"LoadLibraryW fails", [] { sim::fail_call("LoadLibraryW", 0, ERROR_MOD_NOT_FOUND); }},
      {"GetProcAddress fails",
       [] { sim::fail_call("GetProcAddress", 0, ERROR_PROC_NOT_FOUND, 3); }},
      {"no encrypt",
       [] { sim::enclave_service().exports.erase(sim::enclave_service().exports.begin()); }},
      {"no decrypted length", [] { sim::enclave_service().exports.pop_back(); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::reset_all();
    SetVendor(u"GenuineIntel");
    g_capability = Capability{};
    c.arrange();
    EnclaveBridge bridge(CapableProcessor);
    EXPECT_EQ(bridge.Init(), 0);
    EXPECT_FALSE(bridge.ready());
    EXPECT_EQ(ServiceReferences(), 0u);
    EXPECT_TRUE(LedgerClean());
    sim::clear_faults();
    Bytes data = BytesOf("data");
    ULONG returned = kUntouched;
    EXPECT_EQ(bridge.Query(ENCLAVE_ENCRYPT_LENGTH, data.data(), 4, &returned), 0);
    EXPECT_EQ(returned, kUntouched);
  }
}

// The executable's path, for one test: the application and its service
// library are moved there and back again.
class ApplicationPath {
public:
  ApplicationPath(const std::string &directory, const std::string &file_name) {
    Move(directory, file_name);
  }
  ~ApplicationPath() { Move(sim::kApplicationDirectory, sim::kApplicationFileName); }

private:
  static void Move(const std::string &directory, const std::string &file_name) {
    sim::set_executable(directory, file_name);
    sim::ModuleOptions service;
    service.directory = directory;
    service.present = [] { return sim::enclave_service().present; };
    sim::register_module(sim::kEnclaveServiceFileName, service);
  }
};

TEST_F(EnclaveBridgeTest, TheLibraryPathMustFitInMaxPath) {
  // "<directory>\EnclaveService.dll" and its terminator take 20 units more
  // than the directory, so a directory of 240 units fills MAX_PATH exactly.
  // The executable's name is shorter than the library's, so its own path
  // still fits beyond that; from 254 units on it is cut short.
  const std::string kStart = "C:\\Apps\\";
  struct Case {
    size_t directory_length;
    INT init;
  } cases[] = {{240, 1}, {241, 0}, {253, 0}, {254, 0}, {300, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.directory_length);
    std::string directory = kStart + std::string(c.directory_length - kStart.size(), 'x');
    ApplicationPath moved(directory, "a.exe");
    sim::reset_calls();
    EnclaveBridge bridge(CapableProcessor);
    EXPECT_EQ(bridge.Init(), c.init);
    EXPECT_EQ(sim::call_count("LoadLibraryW"), c.init ? 1u : 0u);
    EXPECT_EQ(ServiceReferences(), c.init ? 1u : 0u);
    TearDown();
  }
}

TEST_F(EnclaveBridgeTest, QueriesForwardTheCallersBufferAndLength) {
  Ready();
  Bytes data = BytesOf("secret data");
  ULONG returned = kUntouched;
  ASSERT_EQ(Query(ENCLAVE_ENCRYPT_LENGTH, data, &returned), 1);
  EXPECT_EQ(returned, data.size() + sim::envelope::kHeaderSize);

  Bytes sealed(sim::envelope::SealedLength(ULONG(data.size())));
  sim::envelope::Seal(data.data(), ULONG(data.size()), sealed.data(), ULONG(sealed.size()));
  returned = kUntouched;
  ASSERT_EQ(Query(ENCLAVE_DECRYPT_LENGTH, sealed, &returned), 1);
  EXPECT_EQ(returned, data.size());

  const auto &calls = sim::enclave_service().calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].entry, "ecall_GetEncryptDataLen_tcapi");
  EXPECT_EQ(calls[0].input, data.data());
  EXPECT_EQ(calls[0].input_bytes, data);
  EXPECT_EQ(calls[1].entry, "ecall_GetDecryptTxtLen_tcapi");
  EXPECT_EQ(calls[1].input, sealed.data());
  EXPECT_EQ(calls[1].input_length, sealed.size());
  for (const sim::EnclaveCall &call : calls) {
    EXPECT_EQ(call.length_pointer, &returned);
    EXPECT_EQ(call.length_on_entry, 0u); // reset before the call
    EXPECT_EQ(call.output, nullptr);
  }
}

TEST_F(EnclaveBridgeTest, ControlEncryptsAndDecryptsThroughTheLibrary) {
  Ready();
  Bytes data = BytesOf("round trip");
  Bytes sealed(64, 0xCC);
  ULONG returned = kUntouched;
  ASSERT_EQ(bridge_.Control(ENCLAVE_ENCRYPT, data.data(), ULONG(data.size()), sealed.data(), 40,
                            &returned),
            1);
  ASSERT_EQ(returned, data.size() + sim::envelope::kHeaderSize);
  EXPECT_EQ(sim::envelope::OpenedLength(sealed.data(), returned), data.size());
  EXPECT_EQ(sealed[40], 0xCC);

  Bytes opened(data.size(), 0);
  ULONG sealed_length = returned;
  ASSERT_EQ(bridge_.Control(ENCLAVE_DECRYPT, sealed.data(), sealed_length, opened.data(),
                            ULONG(opened.size()), &returned),
            1);
  EXPECT_EQ(returned, data.size());
  EXPECT_EQ(opened, data);

  const auto &calls = sim::enclave_service().calls;
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].entry, "ecall_EncryptSgx_tcapi");
  EXPECT_EQ(calls[0].input, data.data());
  EXPECT_EQ(calls[0].input_length, data.size());
  EXPECT_EQ(calls[0].output, sealed.data());
  EXPECT_EQ(calls[0].output_capacity, 40u);
  EXPECT_EQ(calls[1].entry, "ecall_DecryptSgx_tcapi");
  EXPECT_EQ(calls[1].input, sealed.data());
  EXPECT_EQ(calls[1].input_length, sealed_length);
  EXPECT_EQ(calls[1].output, opened.data());
  EXPECT_EQ(calls[1].output_capacity, opened.size());
  for (const sim::EnclaveCall &call : calls) {
    EXPECT_EQ(call.length_pointer, &returned);
    EXPECT_EQ(call.length_on_entry, 0u);
  }
}

TEST_F(EnclaveBridgeTest, RefusedArgumentsNeverReachTheLibrary) {
  Ready();
  unsigned char in[8] = "data";
  unsigned char out[32] = {};
  ULONG returned = kUntouched;
  struct Case {
    const char *what;
    INT result;
  } cases[] = {
      {"query class 2", bridge_.Query(2, in, 4, &returned)},
      {"query, null buffer", bridge_.Query(ENCLAVE_ENCRYPT_LENGTH, nullptr, 4, &returned)},
      {"query, length 0", bridge_.Query(ENCLAVE_ENCRYPT_LENGTH, in, 0, &returned)},
      {"query, no returned length", bridge_.Query(ENCLAVE_ENCRYPT_LENGTH, in, 4, nullptr)},
      {"operation 2", bridge_.Control(2, in, 4, out, sizeof(out), &returned)},
      {"control, null input", bridge_.Control(ENCLAVE_ENCRYPT, nullptr, 4, out, 32, &returned)},
      {"control, input length 0", bridge_.Control(ENCLAVE_ENCRYPT, in, 0, out, 32, &returned)},
      {"control, null output", bridge_.Control(ENCLAVE_ENCRYPT, in, 4, nullptr, 32, &returned)},
      {"control, output length 0", bridge_.Control(ENCLAVE_ENCRYPT, in, 4, out, 0, &returned)},
      {"control, no returned length", bridge_.Control(ENCLAVE_ENCRYPT, in, 4, out, 32, nullptr)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.result, 0) << c.what;
  EXPECT_EQ(returned, kUntouched);
  EXPECT_TRUE(sim::enclave_service().calls.empty());
}

TEST_F(EnclaveBridgeTest, NoBytesReportedIsAFailure) {
  Ready();
  unsigned char in[8] = "data";
  unsigned char out[32] = {};
  struct Case {
    const char *what;
    bool reports;
    std::optional<uint32_t> length;
  } cases[] = {
      {"reports 0", true, 0u},
      // The library leaves the length alone: the stale value the caller had
      // there does not read as an answer.
      {"reports nothing", false, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::enclave_service().reports_length = c.reports;
    sim::enclave_service().reported_length = c.length;
    ULONG returned = 7;
    EXPECT_EQ(bridge_.Query(ENCLAVE_ENCRYPT_LENGTH, in, 4, &returned), 0);
    EXPECT_EQ(returned, 0u);
    returned = 7;
    EXPECT_EQ(bridge_.Control(ENCLAVE_DECRYPT, in, 4, out, sizeof(out), &returned), 0);
    EXPECT_EQ(returned, 0u);
  }
  // A decryption of data that is no record gives no bytes either.
  sim::enclave_service().reports_length = true;
  sim::enclave_service().reported_length.reset();
  ULONG returned = kUntouched;
  EXPECT_EQ(bridge_.Control(ENCLAVE_DECRYPT, in, 4, out, sizeof(out), &returned), 0);
}

} // namespace
