#include "profile_anonymize.h"

#include "profile_writer.h"
#include "smbios_walk.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <map>
#include <optional>
#include <set>

namespace capture {
namespace anonymize {
namespace {

using json = nlohmann::ordered_json;

enum Kind { kSerial, kUuid, kMac, kVolume, kKinds };
constexpr const char *kKindNames[kKinds] = {"serial numbers", "UUIDs", "MAC addresses",
                                            "volume names"};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The keys whose values identify this machine, wherever they stand (a WMI
// property, a registry value, a section's field). Setup-class GUIDs
// ("class", "ClassGuid") name a kind of device, not this machine.
struct KeyRule {
  const char *key; // lower case
  bool part;       // true: the key contains it; false: the key is it
  Kind kind;
};
constexpr KeyRule kKeyRules[] = {
    {"serial", true, kSerial},
    {"identifyingnumber", false, kSerial},
    {"assettag", false, kSerial},
    {"asset_tag", false, kSerial},
    {"uuid", false, kUuid},
    {"guid", false, kUuid},
    {"machineguid", false, kUuid},
    {"interfaceguid", false, kUuid},
    {"netcfginstanceid", false, kUuid},
    {"mac_address", false, kMac},
    {"macaddress", false, kMac},
    {"permanentaddress", false, kMac},
    {"networkaddress", false, kMac},
    {"volumename", false, kVolume},
    {"volume_name", false, kVolume},
    {"label", false, kVolume},
};

std::optional<Kind> key_kind(const std::string &key) {
  std::string k = lower(key);
  for (const KeyRule &r : kKeyRules)
    if (r.part ? k.find(r.key) != std::string::npos : k == r.key) return r.kind;
  return std::nullopt;
}

// The SMBIOS fields that identify the machine: string fields by their
// offset in the formatted area (serial numbers and asset tags).
struct SmbiosField {
  uint8_t type;
  uint8_t offset;
};
constexpr SmbiosField kSmbiosStrings[] = {
    {1, 0x07}, {2, 0x07},  {2, 0x08},  {3, 0x07},  {3, 0x08},  {4, 0x20},
    {4, 0x21}, {17, 0x18}, {17, 0x19}, {22, 0x07}, {39, 0x08}, {39, 0x09},
};
constexpr uint8_t kUuidType = 1, kUuidOffset = 0x08; // 16 bytes

// Texts that firmware and drivers write where there is no value.
bool placeholder(const std::string &value) {
  static const std::set<std::string> kNone = {"not specified",
                                              "default string",
                                              "to be filled by o.e.m.",
                                              "none",
                                              "n/a",
                                              "unknown",
                                              "system serial number",
                                              "chassis serial number",
                                              "base board serial number",
                                              "not applicable",
                                              "not available",
                                              "123456789",
                                              "0123456789",
                                              "serial number"};
  // A WMI class's property types ("string", "uint32[]") are no values.
  static const std::set<std::string> kCimTypes = {
      "string", "boolean", "uint8",  "sint8",  "uint16",   "sint16", "uint32",   "sint32",
      "uint64", "sint64",  "real32", "real64", "datetime", "char16", "reference"};
  std::string type = lower(value);
  if (type.ends_with("[]")) type.resize(type.size() - 2);
  if (kCimTypes.count(type)) return true;
  std::string significant;
  for (char c : value)
    if (std::isalnum(static_cast<unsigned char>(c))) significant += c;
  if (significant.empty()) return true;
  if (std::all_of(significant.begin(), significant.end(),
                  [&](char c) { return c == significant[0]; }))
    return true;
  std::string t = lower(value);
  while (!t.empty() && t.back() == ' ')
    t.pop_back();
  return kNone.count(t) != 0;
}

// A small generator seeded by the kind and the value's number, so a
// replacement never depends on the value it replaces.
class Stream {
public:
  Stream(Kind kind, size_t n) : state_(0x9E3779B97F4A7C15ull * (n + 1) ^ uint64_t(kind) << 56) {}
  unsigned next(unsigned range) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return unsigned(state_ % range);
  }

private:
  uint64_t state_;
};

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The same form: digits stay digits, letters letters of the same case (hex
// letters within a-f for hex values), everything else as it was.
std::string made_up(Kind kind, size_t n, const std::string &value) {
  Stream s(kind, n);
  std::string out = value;
  bool hexadecimal = kind == kUuid || kind == kMac;
  // Hex letters in the case the value writes them.
  bool upper =
      std::any_of(value.begin(), value.end(), [](unsigned char c) { return std::isupper(c); }) &&
      std::none_of(value.begin(), value.end(), [](unsigned char c) { return std::islower(c); });
  size_t digits = 0;
  for (char &c : out) {
    unsigned char u = static_cast<unsigned char>(c);
    if (hexadecimal && is_hex(c)) {
      unsigned v = s.next(16);
      // A made-up MAC address is a locally administered one: 02-...
      if (kind == kMac && digits < 2) v = digits == 0 ? 0 : 2;
      ++digits;
      const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
      c = set[v];
    } else if (std::isdigit(u)) {
      c = char('0' + s.next(10));
    } else if (std::isupper(u)) {
      c = char('A' + s.next(26));
    } else if (std::islower(u)) {
      c = char('a' + s.next(26));
    }
  }
  return out;
}

// A MAC address's other spellings ("3C:A9:..", "3C-A9-..", "3CA9..").
std::vector<std::string> mac_spellings(const std::string &mac) {
  std::string digits;
  for (char c : mac)
    if (is_hex(c)) digits += c;
  if (digits.size() != 12) return {mac};
  std::vector<std::string> out = {digits};
  for (char sep : {':', '-'}) {
    std::string s;
    for (size_t i = 0; i < 12; i += 2)
      s += (i ? std::string(1, sep) : "") + digits.substr(i, 2);
    out.push_back(s);
  }
  return out;
}

std::vector<uint8_t> parse_hex(const std::string &text) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : text)
    if (is_hex(c)) digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(uint8_t(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return out;
}

std::string hex_text(const std::vector<uint8_t> &bytes, const char *sep = "") {
  std::string out;
  char buf[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
    out += (i ? sep : "") + std::string(buf);
  }
  return out;
}

// The SMBIOS UUID as Windows and Linux print it (the first three fields
// little-endian).
std::string uuid_text(const uint8_t *b) {
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[3], b[2],
                b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return buf;
}

// One SMBIOS structure as the anonymizer sees it: the formatted area (header
// included) and the strings, in whichever form the profile keeps them.
struct Structure {
  std::vector<uint8_t> formatted;
  std::vector<std::string> strings;

  uint8_t type() const { return formatted.empty() ? 0 : formatted[0]; }
  const std::string *string_at(uint8_t offset) const {
    if (offset >= formatted.size()) return nullptr;
    uint8_t n = formatted[offset];
    return n && n <= strings.size() ? &strings[n - 1] : nullptr;
  }
  uint8_t *uuid() {
    if (type() != kUuidType || formatted.size() < kUuidOffset + 16u) return nullptr;
    return formatted.data() + kUuidOffset;
  }
};

class Anonymizer {
public:
  void collect(const json &profile) {
    for (auto &[key, value] : profile.items()) {
      if (key != "smbios") {
        collect_value(key, value);
        continue;
      }
      json table = value;
      for_each_structure(table, [&](Structure &s) {
        collect_structure(s);
        return false;
      });
    }
  }

  json apply(const json &profile) {
    // Longer originals first, so that a value inside another is not
    // replaced half-way.
    std::sort(map_.begin(), map_.end(), [](const auto &a, const auto &b) {
      return a.first.size() != b.first.size() ? a.first.size() > b.first.size() : a.first < b.first;
    });
    json out = json::object();
    for (auto &[key, value] : profile.items()) {
      if (key != "smbios") {
        out[replace(key, false)] = apply_value(value, key_kind(key).has_value());
        continue;
      }
      json smbios = value;
      for_each_structure(smbios, [&](Structure &s) {
        std::set<const std::string *> identifying;
        for (const SmbiosField &f : kSmbiosStrings)
          if (f.type == s.type()) identifying.insert(s.string_at(f.offset));
        for (std::string &text : s.strings)
          text = replace(text, identifying.count(&text) != 0);
        if (uint8_t *u = s.uuid())
          if (auto it = uuids_.find(hex_text({u, u + 16})); it != uuids_.end())
            std::copy(it->second.begin(), it->second.end(), u);
        return true;
      });
      out[key] = smbios;
    }
    return out;
  }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (int k = 0; k < kKinds; ++k)
      if (counts_[k]) out.push_back(kKindNames[k]);
    return out;
  }

private:
  void add(Kind kind, const std::string &value) {
    if (placeholder(value) || known_.count(lower(value))) return;
    size_t n = counts_[kind]++;
    std::string fake = made_up(kind, n, value);
    if (kind == kMac) {
      std::vector<std::string> from = mac_spellings(value), to = mac_spellings(fake);
      for (size_t i = 0; i < from.size() && i < to.size(); ++i)
        remember(from[i], to[i]);
    }
    remember(value, fake);
  }
  // A USB device with a serial number has that number as the last part of
  // its instance ID ("USB\\VID_0781&PID_5567\\4C530001131209106484"); an ID
  // that the PnP manager made up in its place holds an '&'.
  void add_instance_serial(const std::string &id) {
    if (lower(id.substr(0, 4)) != "usb\\") return;
    size_t last = id.rfind('\\');
    if (last == std::string::npos || last < 4) return;
    std::string serial = id.substr(last + 1);
    if (!serial.empty() && serial.find('&') == std::string::npos) add(kSerial, serial);
  }
  void remember(const std::string &from, const std::string &to) {
    if (known_.insert(lower(from)).second) map_.emplace_back(from, to);
  }

  void collect_value(const std::string &key, const json &value) {
    if (key == "instance_id" && value.is_string()) add_instance_serial(value.get<std::string>());
    std::optional<Kind> kind = key_kind(key);
    if (kind && value.is_string()) add(*kind, value.get<std::string>());
    // A registry value written with its type: {"type": ..., "data": ...}.
    if (kind && value.is_object() && value.contains("data") && value["data"].is_string())
      add(*kind, value["data"].get<std::string>());
    if (kind && value.is_array())
      for (const json &v : value)
        if (v.is_string()) add(*kind, v.get<std::string>());
    if (value.is_object())
      for (auto &[k, v] : value.items())
        collect_value(k, v);
    if (value.is_array())
      for (const json &v : value)
        collect_value("", v);
  }

  void collect_structure(Structure &s) {
    for (const SmbiosField &f : kSmbiosStrings)
      if (f.type == s.type())
        if (const std::string *text = s.string_at(f.offset)) add(kSerial, *text);
    uint8_t *u = s.uuid();
    if (!u) return;
    std::vector<uint8_t> bytes(u, u + 16);
    std::string text = uuid_text(u);
    if (placeholder(text) || uuids_.count(hex_text(bytes))) return;
    Stream st(kUuid, counts_[kUuid]++);
    std::vector<uint8_t> fake(16);
    for (uint8_t &b : fake)
      b = uint8_t(st.next(256));
    fake[7] = uint8_t((fake[7] & 0x0F) | 0x40); // version 4, as Windows prints it
    fake[8] = uint8_t((fake[8] & 0x3F) | 0x80);
    uuids_[hex_text(bytes)] = fake;
    remember(text, uuid_text(fake.data()));
  }

  // `identifying`: the value stands at a key that holds identifying values
  // (or inside one: a registry value's "data").
  json apply_value(const json &value, bool identifying) {
    if (value.is_string()) return replace(value.get<std::string>(), identifying);
    if (value.is_array()) {
      json out = json::array();
      for (const json &v : value)
        out.push_back(apply_value(v, identifying));
      return out;
    }
    if (value.is_object()) {
      json out = json::object();
      for (auto &[k, v] : value.items())
        out[replace(k, false)] = apply_value(v, identifying || key_kind(k).has_value());
      return out;
    }
    return value;
  }

  // A value that can be looked for inside other texts without hitting
  // words that merely look the same ("on", "connected", "A00").
  static bool distinctive(const std::string &value) {
    bool digit = std::any_of(value.begin(), value.end(),
                             [](unsigned char c) { return std::isdigit(c) != 0; });
    return (digit && value.size() >= 6) || value.size() >= 12;
  }

  // Every occurrence of an original, in any letter case, becomes its
  // replacement in the case of the text it stands in (replacements have the
  // originals' lengths). An original that is not distinctive is replaced
  // only where it stands whole at an identifying key.
  std::string replace(std::string text, bool identifying) const {
    if (map_.empty()) return text;
    std::string low = lower(text);
    for (const auto &[from, to] : map_) {
      std::string f = lower(from);
      if (!distinctive(from) && !(identifying && low == f)) continue;
      for (size_t at = low.find(f); at != std::string::npos; at = low.find(f, at + f.size())) {
        for (size_t i = 0; i < to.size(); ++i) {
          char c = to[i];
          unsigned char was = static_cast<unsigned char>(text[at + i]);
          if (std::isalpha(static_cast<unsigned char>(c)))
            c = std::islower(was)   ? char(std::tolower(c))
                : std::isupper(was) ? char(std::toupper(c))
                                    : c;
          text[at + i] = c;
          low[at + i] = char(std::tolower(static_cast<unsigned char>(c)));
        }
      }
    }
    return text;
  }

  // Calls `visit` on every structure of the section's table ("hex" or
  // "structures"); where it returns true, the structure is written back in
  // place (its lengths unchanged).
  template <typename Visit> static void for_each_structure(json &smbios, Visit visit) {
    if (!smbios.is_object()) return;
    if (smbios.contains("hex") && smbios["hex"].is_string()) {
      std::vector<uint8_t> table = parse_hex(smbios["hex"].get<std::string>());
      bool changed = false;
      for (const SmbiosStructure &w : walk_smbios(table)) {
        Structure s;
        s.formatted.assign(table.begin() + long(w.offset),
                           table.begin() + long(w.offset + w.length));
        for (auto [at, len] : w.strings)
          s.strings.emplace_back(table.begin() + long(at), table.begin() + long(at + len));
        if (!visit(s)) continue;
        std::copy(s.formatted.begin(), s.formatted.end(), table.begin() + long(w.offset));
        for (size_t i = 0; i < w.strings.size(); ++i)
          if (s.strings[i].size() == w.strings[i].second)
            std::copy(s.strings[i].begin(), s.strings[i].end(),
                      table.begin() + long(w.strings[i].first));
        changed = true;
      }
      if (changed) smbios["hex"] = capture::Hex(table.data(), table.size());
      return;
    }
    if (!smbios.contains("structures") || !smbios["structures"].is_array()) return;
    for (json &st : smbios["structures"]) {
      if (!st.is_object() || !st.contains("type") || !st["type"].is_number_unsigned()) continue;
      Structure s;
      s.formatted = {uint8_t(st["type"].get<unsigned>()), 0, 0, 0};
      json data = st.value("data", json());
      bool as_text = data.is_string();
      if (as_text) {
        std::vector<uint8_t> d = parse_hex(data.get<std::string>());
        s.formatted.insert(s.formatted.end(), d.begin(), d.end());
      } else if (data.is_array()) {
        for (const json &b : data)
          s.formatted.push_back(b.is_number_unsigned() ? uint8_t(b.get<unsigned>()) : 0);
      }
      if (st.contains("strings") && st["strings"].is_array())
        for (const json &t : st["strings"])
          s.strings.push_back(t.is_string() ? t.get<std::string>() : "");
      if (!visit(s)) continue;
      std::vector<uint8_t> d(s.formatted.begin() + 4, s.formatted.end());
      if (as_text)
        st["data"] = hex_text(d, " ");
      else if (data.is_array())
        st["data"] = d;
      if (st.contains("strings") && st["strings"].is_array())
        for (size_t i = 0; i < s.strings.size(); ++i)
          if (st["strings"][i].is_string()) st["strings"][i] = s.strings[i];
    }
  }

  std::vector<std::pair<std::string, std::string>> map_;
  std::set<std::string> known_;
  std::map<std::string, std::vector<uint8_t>> uuids_;
  std::array<size_t, kKinds> counts_{};
};

} // namespace
} // namespace anonymize

std::vector<std::string> identifying_kinds(const json &profile) {
  anonymize::Anonymizer a;
  a.collect(profile);
  return a.kinds();
}

json anonymize_profile(const json &profile) {
  anonymize::Anonymizer a;
  a.collect(profile);
  return a.apply(profile);
}

} // namespace capture
