// libFuzzer target: arbitrary text as the firmware command of
// CWMI::GetOutPutUIntByString, on firmware that takes all 64 input bytes
// (u8Input). A hexadecimal number of at most 128 digits, after an optional
// "0x", reaches the firmware once as that number's little-endian bytes; any
// other text is refused before the firmware is called. The reply goes into
// the caller's 256 bytes and nothing past them, and the ledger ends each
// input as it began.
#include "fuzz_check.h"

#include <hal/wmi.h>
#include <sim/firmware.h>
#include <sim/machine.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

CWMI *g_wmi = nullptr;
sim::FirmwareState g_firmware;

std::optional<unsigned> HexDigit(char c) {
  if (c >= '0' && c <= '9') return unsigned(c - '0');
  if (c >= 'a' && c <= 'f') return unsigned(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return unsigned(c - 'A' + 10);
  return std::nullopt;
}

// The 64 input bytes the text stands for, or nothing for a malformed text.
std::optional<sim::FirmwareCommand> CommandOf(std::string_view text) {
  if (text.substr(0, 2) == "0x") text.remove_prefix(2);
  if (text.size() > 2 * sim::kFirmwareInputSize) return std::nullopt;
  sim::FirmwareCommand command{};
  // The number's lowest digit is the text's last character.
  for (size_t i = 0; i < text.size(); ++i) {
    std::optional<unsigned> digit = HexDigit(text[text.size() - 1 - i]);
    if (!digit) return std::nullopt;
    command[i / 2] = uint8_t(command[i / 2] | (i % 2 ? *digit << 4 : *digit));
  }
  return command;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  sim::load_profile(sim::json{{"base", "default"}, {"firmware", {{"input", "u8Input"}}}});
  g_firmware = sim::firmware();
  g_wmi = new CWMI(TEXT("ROOT\\WMI"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Every input meets the firmware as the profile left it.
  sim::firmware() = g_firmware;
  std::string text(reinterpret_cast<const char *>(data), size);
  std::optional<sim::FirmwareCommand> want = CommandOf(text);

  constexpr size_t kReply = 256, kGuard = 16;
  uint8_t out[kReply + kGuard];
  std::memset(out, 0xA5, sizeof out);
  LedgerMark ledger;
  bool sent = g_wmi->GetOutPutUIntByString(text, out, kReply);
  ledger.Check("the firmware channel kept a resource");

  FuzzCheck(std::all_of(out + kReply, out + sizeof out, [](uint8_t b) { return b == 0xA5; }),
            "the reply was written past the caller's buffer");
  const auto &received = sim::firmware().received;
  if (!want) {
    FuzzCheck(!sent && received.empty(), "a malformed command was sent");
    return 0;
  }
  FuzzCheck(sent, "a well-formed command was not sent");
  FuzzCheck(received.size() == 1 && received[0] == *want,
            "the firmware received other bytes than the text says");
  return 0;
}
