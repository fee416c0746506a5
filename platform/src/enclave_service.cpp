// The enclave service library beside the application's executable: the
// "enclave" section, the module and its four entry points.
#include <sim/enclave.h>
#include <sim/enclave_envelope.h>
#include <sim/loader.h>
#include <sim/machine.h>

#include <windows.h>

#include <algorithm>

namespace sim {
namespace {

EnclaveService g_service;

std::vector<std::string> AllEntries() {
  return {std::begin(kEnclaveEntryNames), std::end(kEnclaveEntryNames)};
}

bool IsEntryName(const std::string &name) {
  return std::find(std::begin(kEnclaveEntryNames), std::end(kEnclaveEntryNames), name) !=
         std::end(kEnclaveEntryNames);
}

std::vector<std::string> ReadExports(const ProfileObject &p) {
  if (!p.has("exports")) return AllEntries();
  std::string path = p.path("exports");
  const json &list = profile_array(p.at("exports"), path);
  std::vector<std::string> names;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string item_path = profile_path(path, i);
    std::string name = profile_string(list[i], item_path);
    if (!IsEntryName(name))
      throw ProfileError(item_path, "must be one of the library's four entry points");
    names.push_back(name);
  }
  return names;
}

class EnclaveSection : public Section {
public:
  const char *key() const override { return "enclave"; }
  void clear() override {
    g_service = EnclaveService{};
    g_service.exports = AllEntries();
  }
  void load(const json &v) override {
    ProfileObject p(v, key(), {"service_library", "exports"});
    EnclaveService s;
    s.present = p.boolean("service_library", false);
    s.exports = ReadExports(p);
    g_service = std::move(s);
  }
  json save() const override {
    return {{"service_library", g_service.present}, {"exports", g_service.exports}};
  }
};

EnclaveSection g_enclave_section;
[[maybe_unused]] const bool g_enclave_section_registered =
    (register_section(&g_enclave_section), true);

void Record(const char *entry, ULONG *length, const void *input, ULONG input_length, void *output,
            ULONG capacity) {
  EnclaveCall call{entry, length, length ? *length : 0, input, input_length, {}, output, capacity};
  if (input) {
    const auto *bytes = static_cast<const unsigned char *>(input);
    call.input_bytes.assign(bytes, bytes + input_length);
  }
  enclave_service().calls.push_back(std::move(call));
}

// Reports through `length` the result of `work` (which writes the output),
// unless a test says otherwise.
template <typename Work> void AnswerLength(ULONG *length, Work work) {
  const EnclaveService &service = enclave_service();
  if (!length || !service.reports_length) return;
  *length = service.reported_length ? *service.reported_length : work();
}

const unsigned char *AsBytes(const void *p) { return static_cast<const unsigned char *>(p); }
unsigned char *AsBytes(void *p) { return static_cast<unsigned char *>(p); }

INT EncryptedLength(ULONG *length, const void *input, ULONG input_length) {
  Record(kEnclaveEntryNames[2], length, input, input_length, nullptr, 0);
  AnswerLength(length, [&] { return input ? envelope::SealedLength(input_length) : 0; });
  return 0;
}

INT DecryptedLength(ULONG *length, const void *input, ULONG input_length) {
  Record(kEnclaveEntryNames[3], length, input, input_length, nullptr, 0);
  AnswerLength(length, [&] { return envelope::OpenedLength(AsBytes(input), input_length); });
  return 0;
}

INT Encrypt(ULONG *length, const void *input, ULONG input_length, void *output, ULONG capacity) {
  Record(kEnclaveEntryNames[0], length, input, input_length, output, capacity);
  AnswerLength(length, [&] {
    return envelope::Seal(AsBytes(input), input_length, AsBytes(output), capacity);
  });
  return 0;
}

INT Decrypt(ULONG *length, const void *input, ULONG input_length, void *output, ULONG capacity) {
  Record(kEnclaveEntryNames[1], length, input, input_length, output, capacity);
  AnswerLength(length, [&] {
    return envelope::Open(AsBytes(input), input_length, AsBytes(output), capacity);
  });
  return 0;
}

bool ServiceExports(const char *name) {
  const auto &names = enclave_service().exports;
  return std::find(names.begin(), names.end(), name) != names.end();
}

[[maybe_unused]] const bool g_enclave_module_registered = [] {
  ModuleOptions options;
  options.directory = kApplicationDirectory;
  options.present = [] { return enclave_service().present; };
  register_module(kEnclaveServiceFileName, std::move(options));
  const FARPROC procs[] = {as_farproc(&Encrypt), as_farproc(&Decrypt), as_farproc(&EncryptedLength),
                           as_farproc(&DecryptedLength)};
  for (size_t i = 0; i < std::size(procs); ++i) {
    const char *name = kEnclaveEntryNames[i];
    register_export(kEnclaveServiceFileName, name, procs[i],
                    [name] { return ServiceExports(name); });
  }
  return true;
}();

} // namespace

EnclaveService &enclave_service() {
  ensure_loaded();
  return g_service;
}

} // namespace sim
