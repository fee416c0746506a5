// halctl firmware HEX: sends one firmware command (the hexadecimal number
// whose little-endian bytes make up the 64-byte input, e.g. 0x10C03) through
// CWMI::GetOutPutUIntByString and prints the status and the reply bytes.
#include "command.h"

#include <hal/wmi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace halctl::firmware {
namespace {

constexpr UINT kReplyLength = 256;
// The input is 64 bytes: at most 128 digits.
constexpr size_t kMaxDigits = 128;

struct FirmwareArgs {
  std::string command;
  std::string shown = "16";
} g_args;

// The command as the library reads it: "0x" (optional), then 1 to 128
// hexadecimal digits.
void CheckCommand(const std::string &text) {
  std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
  bool hex = !digits.empty() && digits.size() <= kMaxDigits &&
             digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!hex)
    throw UsageError("firmware command: \"" + text +
                     "\" is not a hexadecimal number of 1 to 128 digits, with or without 0x "
                     "(e.g. 0x10C03)");
}

std::string HexByte(BYTE b) {
  char text[5];
  std::snprintf(text, sizeof text, "0x%02x", b);
  return text;
}

std::string HexBytes(const BYTE *bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

int RunFirmware(const Options &) {
  CheckCommand(g_args.command);
  size_t shown = size_t(parse_unsigned(g_args.shown, "--bytes", 0, kReplyLength - 1));
  CWMI wmi(TEXT("ROOT\\WMI"));
  BYTE reply[kReplyLength] = {};
  bool sent = wmi.GetOutPutUIntByString(g_args.command, reply, kReplyLength);
  Facts f;
  f.add("command", "command", g_args.command);
  if (!sent) return report(f, kFailed, "the firmware method could not be called on this machine");
  bool done = reply[0] == 0;
  f.add("status", "status", HexByte(reply[0]))
      .add("result", "result", done ? "done" : "refused")
      .add("reply", "reply", HexBytes(reply + 1, shown));
  if (!done) return report(f, kFailed, "the firmware refused the command");
  return report(f);
}

CLI::App *AttachFirmware(CLI::App &app) {
  CLI::App *sub = app.add_subcommand("firmware", "send a firmware command and print its reply");
  sub->add_option("command", g_args.command,
                  "the command as a hexadecimal number, e.g. 0x10C03 (bytes 03 0C 01)")
      ->required();
  sub->add_option("--bytes", g_args.shown,
                  "reply bytes to print after the status, 0 to 255 "
                  "(default 16)");
  return sub;
}

Registration reg(Command{"firmware", AttachFirmware, RunFirmware});

} // namespace
} // namespace halctl::firmware
