// libFuzzer target: arbitrary text as a machine profile for the anonymizer
// (halctl machine anonymize and capture --anonymize, halcapture.exe
// --anonymize). It must never crash or throw; the same profile must give the
// same result; an SMBIOS table given as hex keeps its length and its walk
// (the same structures, the same string lengths).
#include "fuzz_check.h"
#include "profile_anonymize.h"
#include "smbios_walk.h"

#include <cstdint>
#include <string>

namespace {

using json = nlohmann::ordered_json;

std::vector<uint8_t> table_of(const json &profile) {
  std::vector<uint8_t> out;
  if (!profile.contains("smbios") || !profile["smbios"].is_object()) return out;
  const json &hex = profile["smbios"].value("hex", json());
  if (!hex.is_string()) return out;
  std::string digits;
  for (char c : hex.get<std::string>())
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  json profile = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false,
                             /*ignore_comments=*/true);
  if (profile.is_discarded() || !profile.is_object()) return 0;
  json once, twice;
  try {
    once = capture::anonymize_profile(profile);
    twice = capture::anonymize_profile(profile);
    capture::identifying_kinds(profile);
  } catch (const std::exception &e) {
    FuzzFailure("the anonymizer threw", e.what());
  }
  if (once != twice) FuzzFailure("the same profile anonymizes two ways", "");
  std::vector<uint8_t> before = table_of(profile), after = table_of(once);
  if (before.size() != after.size()) FuzzFailure("the SMBIOS table changed its length", "");
  auto w1 = capture::walk_smbios(before), w2 = capture::walk_smbios(after);
  bool same = w1.size() == w2.size();
  for (size_t i = 0; same && i < w1.size(); ++i)
    same = w1[i].type == w2[i].type && w1[i].strings == w2[i].strings;
  if (!same) FuzzFailure("the SMBIOS table walks another way", "");
  return 0;
}
