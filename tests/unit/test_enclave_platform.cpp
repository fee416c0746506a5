// The stand-in pieces the enclave bridge stands on: the executable's path
// (GetModuleFileNameW), PathRemoveFileSpecW, the enclave service library of
// the "enclave" section and the record format of its entry points.
#include "fixture.h"
#include "module_path_cases.h"

#include <sim/enclave.h>
#include <sim/enclave_envelope.h>
#include <sim/loader.h>

#include <shlwapi.h>
#include <windows.h>

#include <string>
#include <vector>

using sim::json;

namespace {

class EnclavePlatformTest : public MachineTest {};

const WCHAR kServicePath[] = TEXT("C:\\Program Files\\Hardware Manager\\EnclaveService.dll");

TEST_F(EnclavePlatformTest, ExecutablePathAndItsDirectory) {
  EXPECT_EQ(module_path_cases::ExecutablePath(),
            TEXT("C:\\Program Files\\Hardware Manager\\HardwareManager.exe"));
  module_path_cases::ExpectModuleFileNameRules(module_path_cases::CutPath::Terminated);
  WCHAR empty[2] = {0x5A5A, 0x5A5A};
  EXPECT_EQ(GetModuleFileNameW(nullptr, empty, 0), 0u);
  EXPECT_EQ(empty[0], 0x5A5A);
}

TEST_F(EnclavePlatformTest, RemoveFileSpec) {
  module_path_cases::ExpectRemoveFileSpecCases();
  EXPECT_FALSE(PathRemoveFileSpecW(nullptr));
}

TEST_F(EnclavePlatformTest, ServiceLibraryLivesBesideTheExecutable) {
  HMODULE library = LoadLibraryW(kServicePath);
  ASSERT_NE(library, nullptr);
  for (const char *name : sim::kEnclaveEntryNames)
    EXPECT_NE(GetProcAddress(library, name), nullptr) << name;
  EXPECT_TRUE(FreeLibrary(library));
  // Only in the application's directory.
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(TEXT("C:\\Windows\\system32\\EnclaveService.dll")), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_TRUE(LedgerClean());
}

TEST_F(EnclavePlatformTest, ProfileSaysWhetherTheLibraryIsThereAndWhatItExports) {
  sim::load_profile(json::parse(R"({"base": "default", "enclave": {"service_library": false}})"));
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(kServicePath), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));

  sim::load_profile(json::parse(R"({"enclave": {"service_library": true,
      "exports": ["ecall_EncryptSgx_tcapi", "ecall_GetDecryptTxtLen_tcapi"]}})"));
  HMODULE library = LoadLibraryW(kServicePath);
  ASSERT_NE(library, nullptr);
  EXPECT_NE(GetProcAddress(library, "ecall_EncryptSgx_tcapi"), nullptr);
  EXPECT_EQ(GetProcAddress(library, "ecall_DecryptSgx_tcapi"), nullptr);
  EXPECT_EQ(GetProcAddress(library, "ecall_GetEncryptDataLen_tcapi"), nullptr);
  EXPECT_NE(GetProcAddress(library, "ecall_GetDecryptTxtLen_tcapi"), nullptr);
  FreeLibrary(library);
  EXPECT_EQ(sim::save_profile()["enclave"], json::parse(R"({"service_library": true,
                "exports": ["ecall_EncryptSgx_tcapi", "ecall_GetDecryptTxtLen_tcapi"]})"));
  EXPECT_TRUE(LedgerClean());
}

TEST_F(EnclavePlatformTest, BadEnclaveValuesNameTheirPath) {
  struct Case {
    const char *profile;
    const char *message;
  } cases[] = {
      {R"({"enclave": {"service_library": 1}})", "enclave.service_library: must be true or false"},
      {R"({"enclave": {"exports": ["ecall_EncryptSgx_tcapi", "Seal"]}})",
       "enclave.exports[1]: must be one of the library's four entry points"},
      {R"({"enclave": {"exports": "ecall_EncryptSgx_tcapi"}})",
       "enclave.exports: must be an array"},
      {R"({"enclave": {"library": true}})", "enclave.library: unknown field"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.profile);
    try {
      sim::load_profile(json::parse(c.profile));
      ADD_FAILURE() << "loaded";
    } catch (const std::exception &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(EnclaveEnvelope, SealsAndOpensWithinTheCapacity) {
  namespace env = sim::envelope;
  const unsigned char data[] = {'d', 'a', 't', 'a', 0x00, 0xFF};
  std::vector<unsigned char> sealed(env::SealedLength(sizeof(data)) + 1, 0xCC);
  ASSERT_EQ(sealed.size(), sizeof(data) + 8 + 1);
  // One byte short: nothing written.
  EXPECT_EQ(env::Seal(data, sizeof(data), sealed.data(), sizeof(data) + 7), 0u);
  EXPECT_EQ(sealed[0], 0xCC);
  ASSERT_EQ(env::Seal(data, sizeof(data), sealed.data(), ULONG(sealed.size())), sizeof(data) + 8);
  EXPECT_EQ(sealed.back(), 0xCC);
  EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 4), "ENV1");
  EXPECT_EQ(sealed[8], static_cast<unsigned char>(~'d'));

  uint32_t record = sizeof(data) + 8;
  EXPECT_EQ(env::OpenedLength(sealed.data(), record), sizeof(data));
  EXPECT_EQ(env::OpenedLength(sealed.data(), record - 1), 0u); // length does not match
  EXPECT_EQ(env::OpenedLength(data, sizeof(data)), 0u);        // not a record
  unsigned char opened[sizeof(data)] = {};
  EXPECT_EQ(env::Open(sealed.data(), record, opened, sizeof(opened) - 1), 0u);
  ASSERT_EQ(env::Open(sealed.data(), record, opened, sizeof(opened)), sizeof(data));
  EXPECT_EQ(std::vector<unsigned char>(opened, opened + sizeof(opened)),
            std::vector<unsigned char>(data, data + sizeof(data)));
  EXPECT_EQ(env::SealedLength(0), 0u);
  EXPECT_EQ(env::SealedLength(UINT32_MAX - 7), 0u);
}

} // namespace
