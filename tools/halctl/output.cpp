// halctl's output conventions: Facts, reports and errors, strict value
// readers and the conversion of machine text to UTF-8.
#include "output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>

namespace halctl {
namespace output {
namespace {

bool g_json = false;
bool g_holding = false;
std::optional<json> g_held; // the JSON output held back

void PrintJson(const json &doc) {
  std::cout << doc.dump(2, ' ', false, json::error_handler_t::replace) << "\n";
  std::cout.flush();
}

struct UnitName {
  Unit unit;
  const char *suffix; // of the JSON key
  const char *text;   // after the value
};

constexpr UnitName kUnits[] = {
    {Unit::kNone, "", ""},         {Unit::kBytes, "_bytes", " bytes"},
    {Unit::kMhz, "_mhz", " MHz"},  {Unit::kHz, "_hz", " Hz"},
    {Unit::kKb, "_kb", " KB"},     {Unit::kMb, "_mb", " MB"},
    {Unit::kMib, "_mib", " MiB"},  {Unit::kGb, "_gb", " GB"},
    {Unit::kMwh, "_mwh", " mWh"},  {Unit::kMw, "_mw", " mW"},
    {Unit::kMv, "_mv", " mV"},     {Unit::kPercent, "_percent", "%"},
    {Unit::kWatts, "_w", " W"},    {Unit::kKelvin, "_k", " K"},
    {Unit::kPixels, "_px", " px"}, {Unit::kBits, "_bits", " bits"},
};

const UnitName &NameOf(Unit unit) {
  for (const UnitName &u : kUnits)
    if (u.unit == unit) return u;
  return kUnits[0];
}

std::string ValueText(const json &value) {
  if (value.is_null()) return "(absent)";
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "yes" : "no";
  return value.dump();
}

std::string Pad(int indent) { return std::string(size_t(indent) * 2, ' '); }

} // namespace
} // namespace output

void set_json_output(bool on) { output::g_json = on; }
bool json_output() { return output::g_json; }

Facts &Facts::add(std::string_view key, std::string label, json value, Unit unit) {
  Entry e;
  e.key = std::string(key) + output::NameOf(unit).suffix;
  e.label = std::move(label);
  e.value = std::move(value);
  e.unit = unit;
  entries_.push_back(std::move(e));
  return *this;
}

Facts &Facts::add(std::string_view key, std::string label, Facts section) {
  Entry e;
  e.key = key;
  e.label = std::move(label);
  e.kind = Kind::kSection;
  e.children.push_back(std::move(section));
  entries_.push_back(std::move(e));
  return *this;
}

Facts &Facts::add(std::string_view key, std::string label, std::vector<Facts> items) {
  Entry e;
  e.key = key;
  e.label = std::move(label);
  e.kind = Kind::kList;
  e.children = std::move(items);
  entries_.push_back(std::move(e));
  return *this;
}

Facts &Facts::add_values(std::string_view key, std::string label, std::vector<json> values,
                         size_t first) {
  Entry e;
  e.first = first;
  e.key = key;
  e.label = std::move(label);
  e.kind = Kind::kValues;
  e.value = json::array();
  for (auto &v : values)
    e.value.push_back(std::move(v));
  entries_.push_back(std::move(e));
  return *this;
}

json Facts::to_json() const {
  json out = json::object();
  for (const Entry &e : entries_) {
    switch (e.kind) {
    case Kind::kValue:
    case Kind::kValues: out[e.key] = e.value; break;
    case Kind::kSection: out[e.key] = e.children.front().to_json(); break;
    case Kind::kList: {
      json list = json::array();
      for (const Facts &item : e.children)
        list.push_back(item.to_json());
      out[e.key] = std::move(list);
      break;
    }
    }
  }
  return out;
}

std::string Facts::to_text(int indent) const {
  std::string pad = output::Pad(indent);
  std::string out;
  for (const Entry &e : entries_) {
    switch (e.kind) {
    case Kind::kValue:
      out += pad + e.label + ": " + output::ValueText(e.value) +
             (e.value.is_null() ? "" : output::NameOf(e.unit).text) + "\n";
      break;
    case Kind::kSection:
      if (e.children.front().empty())
        out += pad + e.label + ": (none)\n";
      else
        out += pad + e.label + ":\n" + e.children.front().to_text(indent + 1);
      break;
    case Kind::kList:
      if (e.children.empty()) {
        out += pad + e.label + ": (none)\n";
        break;
      }
      out += pad + e.label + ":\n";
      for (size_t i = 0; i < e.children.size(); ++i)
        out += output::Pad(indent + 1) + "[" + std::to_string(i) + "]\n" +
               e.children[i].to_text(indent + 2);
      break;
    case Kind::kValues:
      if (e.value.empty()) {
        out += pad + e.label + ": (none)\n";
        break;
      }
      out += pad + e.label + ":\n";
      for (size_t i = 0; i < e.value.size(); ++i)
        out += output::Pad(indent + 1) + "[" + std::to_string(e.first + i) + "] " +
               output::ValueText(e.value[i]) + "\n";
      break;
    }
  }
  return out;
}

int report(const Facts &facts, int code, const std::string &message) {
  bool failed = code != kOk && !message.empty();
  if (output::g_json) {
    json doc = facts.to_json();
    if (code != kOk) {
      doc["error"] = message.empty() ? json(nullptr) : json(message);
      doc["exit_code"] = code;
    }
    if (output::g_holding)
      output::g_held = std::move(doc);
    else
      output::PrintJson(doc);
  } else {
    std::cout << facts.to_text();
    std::cout.flush();
  }
  if (failed) std::cerr << "halctl: " << message << "\n";
  return code;
}

std::string error_object(int code, const std::string &message) {
  json doc = {{"error", message}, {"exit_code", code}};
  return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

void hold_json_output() { output::g_holding = true; }

void release_json_output() {
  output::g_holding = false;
  if (output::g_held) output::PrintJson(*output::g_held);
  output::g_held.reset();
}

int error(int code, const std::string &message) {
  if (output::g_json && output::g_holding) {
    if (!output::g_held) output::g_held = json::object();
    json &was = (*output::g_held)["error"];
    was = was.is_string() ? json(was.get<std::string>() + "; " + message) : json(message);
    (*output::g_held)["exit_code"] = code;
  } else if (output::g_json) {
    std::cout << error_object(code, message);
    std::cout.flush();
  }
  std::cerr << "halctl: " << message << "\n";
  return code;
}

int usage_error(const std::string &message) { return error(kUsage, message); }

namespace output {
namespace {

[[noreturn]] void LastResort() {
  const char *what = "unknown error";
  std::string text;
  if (std::exception_ptr escaped = std::current_exception()) {
    try {
      std::rethrow_exception(escaped);
    } catch (const std::exception &e) {
      text = e.what();
      what = text.c_str();
    } catch (...) {
    }
  }
  std::fflush(stdout);
  std::fprintf(stderr, "halctl: internal error: %s\n", what);
  std::fflush(stderr);
  std::_Exit(kUsage);
}

} // namespace
} // namespace output

int run_guarded(const std::function<int()> &body) noexcept {
  std::set_terminate(output::LastResort);
  try {
    try {
      return body();
    } catch (const std::exception &e) {
      return error(kUsage, std::string("internal error: ") + e.what());
    } catch (...) {
      return error(kUsage, "internal error: unknown exception");
    }
  } catch (...) {
    // Reporting failed as well (no memory, a closed stream).
    output::LastResort();
  }
}

namespace output {
namespace {

[[noreturn]] void Refuse(std::string_view what, std::string_view text, const std::string &form) {
  std::string shown = text.empty() ? "an empty value" : "\"" + std::string(text) + "\"";
  throw UsageError(std::string(what) + ": " + shown + " is not " + form);
}

// The one reader of whole numbers on the command line: decimal digits only
// (with a minus sign for a signed value), the value within [min, max].
template <typename T> T ParseWhole(std::string_view text, std::string_view what, T min, T max) {
  const std::string form =
      "a whole number from " + std::to_string(min) + " to " + std::to_string(max);
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec == std::errc::invalid_argument || end != text.data() + text.size())
    Refuse(what, text, form);
  if (ec == std::errc::result_out_of_range || value < min || value > max)
    throw UsageError(std::string(what) + ": " + std::string(text) + " is out of range; give " +
                     form);
  return value;
}

} // namespace
} // namespace output

uint64_t parse_unsigned(std::string_view text, std::string_view what, uint64_t min, uint64_t max) {
  return output::ParseWhole<uint64_t>(text, what, min, max);
}

int64_t parse_signed(std::string_view text, std::string_view what, int64_t min, int64_t max) {
  return output::ParseWhole<int64_t>(text, what, min, max);
}

double parse_decimal(std::string_view text, std::string_view what, double min, double max) {
  auto shown = [](double v) {
    std::ostringstream s;
    s << v;
    return s.str();
  };
  const std::string form = "a number from " + shown(min) + " to " + shown(max);
  double value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  // from_chars also reads "nan" and "inf": a number here has a digit.
  bool digit = std::any_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  bool hex = text.find_first_of("xX") != std::string_view::npos;
  if (text.empty() || !digit || hex || ec == std::errc::invalid_argument ||
      end != text.data() + text.size())
    output::Refuse(what, text, form);
  if (ec == std::errc::result_out_of_range || !std::isfinite(value) || value < min || value > max)
    throw UsageError(std::string(what) + ": " + std::string(text) + " is out of range; give " +
                     form);
  return value;
}

std::vector<uint8_t> parse_hex_bytes(std::string_view text, std::string_view what) {
  const std::string form = "whole bytes in hex digits (e.g. 01 0c 03 or 010c03)";
  std::vector<uint8_t> out;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') {
      if (high >= 0) output::Refuse(what, text, form);
      continue;
    }
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) output::Refuse(what, text, form);
    if (high < 0) {
      high = d;
    } else {
      out.push_back(uint8_t(high << 4 | d));
      high = -1;
    }
  }
  if (high >= 0) output::Refuse(what, text, form);
  return out;
}

std::string wide_text(const WCHAR *text, size_t count) {
  if (!text) return {};
  count = size_t(std::find(text, text + count, WCHAR(0)) - text);
  if (count == 0) return {};
  int length = int(std::min<size_t>(count, size_t(std::numeric_limits<int>::max() / 4)));
  int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return std::string(size_t(length), '?');
  std::string out(size_t(needed), '\0');
  int written = WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), needed, nullptr, nullptr);
  if (written <= 0) return std::string(size_t(length), '?');
  out.resize(size_t(written));
  return out;
}

std::string machine_text(std::string_view ansi) {
  if (ansi.empty()) return {};
  int length = int(std::min<size_t>(ansi.size(), size_t(std::numeric_limits<int>::max())));
  int needed = MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, nullptr, 0);
  std::vector<WCHAR> wide(size_t(std::max(needed, 0)));
  int written = needed > 0 ? MultiByteToWideChar(CP_ACP, 0, ansi.data(), length, wide.data(),
                                                 int(wide.size()))
                           : 0;
  if (written <= 0) {
    // No conversion: the ASCII stays, every other byte is marked unknown.
    std::string out;
    for (unsigned char c : ansi)
      out += c < 0x80 ? std::string(1, char(c)) : std::string("\xEF\xBF\xBD");
    return out;
  }
  // NULs inside the text end it, as they would for any C caller.
  return wide_text(wide.data(), size_t(written));
}

json iso_date(const json &firmware_date) {
  if (!firmware_date.is_string()) return firmware_date;
  const std::string &text = firmware_date.get_ref<const std::string &>();
  unsigned month = 0, day = 0, year = 0, hms = 0;
  auto number = [&](size_t from, size_t length, unsigned &out) {
    if (from + length > text.size()) return false;
    out = 0;
    for (size_t i = from; i < from + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      out = out * 10 + unsigned(text[i] - '0');
    }
    return true;
  };
  bool slashed = (text.size() == 10 || text.size() == 8) && text[2] == '/' && text[5] == '/';
  if (slashed) {
    if (!number(0, 2, month) || !number(3, 2, day) || !number(6, text.size() - 6, year))
      return firmware_date;
    if (text.size() == 8) year += 1900;
  } else {
    // WMI's date-time form starts with yyyymmdd ("20231107000000.000000+000").
    bool wmi = text.size() >= 8 && number(0, 4, year) && number(4, 2, month) && number(6, 2, day) &&
               (text.size() == 8 || (text.size() >= 14 && number(8, 6, hms)));
    if (!wmi) return firmware_date;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return firmware_date;
  char out[11];
  std::snprintf(out, sizeof out, "%04u-%02u-%02u", year % 10000, month, day);
  return std::string(out);
}

json number(double value) {
  if (!std::isfinite(value)) return nullptr;
  double whole = std::round(value);
  if (std::fabs(value - whole) < 0.005 && std::fabs(whole) < 9e15) return int64_t(whole);
  return std::round(value * 100) / 100;
}

std::string guid_text(const GUID &g) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

} // namespace halctl
