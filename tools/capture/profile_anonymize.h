// Identifying values in a machine profile (serial numbers and asset tags,
// UUIDs and GUIDs of this installation, MAC addresses, volume names), found
// by the keys that hold them and in the SMBIOS table, and their replacement
// by made-up values. Works on any profile, captured on Windows or on Linux.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace capture {

// The kinds of identifying values the profile holds, in a fixed order:
// "serial numbers", "UUIDs", "MAC addresses", "volume names".
std::vector<std::string> identifying_kinds(const nlohmann::ordered_json &profile);

// The profile with every identifying value replaced by a made-up one of the
// same form and length, wherever it occurs (in other texts too, such as a
// device path that holds a GUID). The replacements depend only on the order
// in which the values first occur, never on the values: the same profile
// always gives the same result, and a result tells nothing of the originals.
// An SMBIOS table ("hex" or "structures") keeps its layout: its strings are
// rewritten in place with the same length and its UUID bytes replaced.
nlohmann::ordered_json anonymize_profile(const nlohmann::ordered_json &profile);

} // namespace capture
