// halctl's output conventions, shared by every command (docs/halctl.md).
//
// A command builds what it has to say as Facts: each fact has a snake_case
// key for --json, a label for the text, a value and, for a quantity, its
// unit. The same Facts make both outputs, so text and JSON always carry the
// same facts with the same values; the unit becomes the key's suffix
// (`clock_mhz`) in JSON and follows the value in text ("clock: 2400 MHz").
//
//   Facts facts;
//   facts.add("power_limit", "processor power limit", number(watts), Unit::kWatts);
//   return report(facts);                        // exit 0
//   return report(facts, kFailed, "the firmware kept the old limit");
//
// Bad usage is found before the command calls the library: a value is read
// with the parse_* helpers below, which throw UsageError with the accepted
// range or form; main turns it into exit 2. Text that came from the machine
// (ANSI strings of the library and the firmware, UTF-16 of wide calls) goes
// through machine_text or wide_text before it is printed, and firmware dates
// through iso_date.
//
// With --json every error is also a JSON object on stdout:
//   {"error": "...", "exit_code": 2}
// and a report that fails carries "error" and "exit_code" beside its facts.
#pragma once

#include <nlohmann/json.hpp>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace halctl {

using json = nlohmann::ordered_json;

// Exit codes.
constexpr int kOk = 0;     // done
constexpr int kFailed = 1; // the hardware or the library said no
constexpr int kUsage = 2;  // bad usage or a bad machine file

// Whether output is JSON; main sets it from --json before any command runs.
void set_json_output(bool on);
bool json_output();

// The units of quantities: the JSON key suffix and the text after the value.
enum class Unit {
  kNone,
  kBytes,
  kMhz,
  kHz,
  kKb,
  kMb,
  kMib,
  kGb,
  kMwh,
  kMw,
  kMv,
  kPercent,
  kWatts,
  kKelvin,
  kPixels,
  kBits,
};

class Facts {
public:
  // A value: null prints as "(absent)" in text.
  Facts &add(std::string_view key, std::string label, json value, Unit unit = Unit::kNone);
  // A section of facts, and a list of them.
  Facts &add(std::string_view key, std::string label, Facts section);
  Facts &add(std::string_view key, std::string label, std::vector<Facts> items);
  // A list of plain values (strings, numbers); the text numbers them from
  // `first` (1 for a list the machine itself numbers from 1).
  Facts &add_values(std::string_view key, std::string label, std::vector<json> values,
                    size_t first = 0);

  bool empty() const { return entries_.empty(); }
  json to_json() const;
  std::string to_text(int indent = 0) const;

private:
  enum class Kind { kValue, kSection, kList, kValues };
  struct Entry {
    std::string key;
    std::string label;
    Kind kind = Kind::kValue;
    json value;
    Unit unit = Unit::kNone;
    size_t first = 0; // the text's number of a list's first value
    std::vector<Facts> children;
  };
  std::vector<Entry> entries_;
};

// Prints `facts` (JSON or text) and returns `code`. With a code other than
// kOk, `error` is also printed on stderr and, with --json, added to the
// object with the exit code.
int report(const Facts &facts, int code = kOk, const std::string &error = {});

// With --json, holds the JSON output back until release_json_output: a report
// and the errors that follow it become one object (a failed --save after a
// command's report is that report's error).
void hold_json_output();
void release_json_output();

// Prints an error line on stderr ("halctl: MESSAGE") and, with --json, the
// error object on stdout; returns `code`.
int error(int code, const std::string &message);
// The error object's text, as error() prints it (a line of its own).
std::string error_object(int code, const std::string &message);
int usage_error(const std::string &message); // error(kUsage, message)

// Bad usage found while reading the command line; main reports it (exit 2).
class UsageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The last resort, around all of main: an exception that escapes `body` is
// reported as one error line and exit 2, and one that would end the process
// through std::terminate (from a noexcept function or a destructor during
// unwinding) ends it with the line and exit status 2, never with an abort.
int run_guarded(const std::function<int()> &body) noexcept;

// Strict readers of command-line values, one rule and one message for every
// command: the whole text must be the number in decimal digits (no sign for
// an unsigned value, no 0x, no spaces), in [min, max]. `what` names the value
// in the message, e.g. "brightness".
uint64_t parse_unsigned(std::string_view text, std::string_view what, uint64_t min, uint64_t max);
int64_t parse_signed(std::string_view text, std::string_view what, int64_t min, int64_t max);
// A decimal number (digits, an optional fraction and exponent) in [min, max];
// never NaN or an infinity.
double parse_decimal(std::string_view text, std::string_view what, double min, double max);
// Whole bytes in hex digits, with ' ', ':' or '-' allowed between them.
std::vector<uint8_t> parse_hex_bytes(std::string_view text, std::string_view what);

// Text from the machine in the ANSI code page, as UTF-8.
std::string machine_text(std::string_view ansi);
// UTF-16 text from the machine (up to its first NUL), as UTF-8; a lone
// surrogate becomes U+FFFD.
std::string wide_text(const WCHAR *text, size_t count);

// The one date form: a firmware date "mm/dd/yyyy" (or "mm/dd/yy", 19yy as
// SMBIOS has it) or a WMI date ("yyyymmdd", or the date-time form that starts
// with it) as ISO 8601 "yyyy-mm-dd"; any other text unchanged.
json iso_date(const json &firmware_date);

// A GUID as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", in lower case.
std::string guid_text(const GUID &guid);

// A quantity as a JSON number the text shows the same way: a whole value as
// an integer, else rounded to hundredths.
json number(double value);

} // namespace halctl
