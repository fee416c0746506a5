// The simulated machine that every stand-in platform call answers from.
//
// The machine is made of sections, one per platform area ("wifi", "wmi",
// "registry", ...). Each section owns its state, registers itself once at
// start-up and reads and writes its own key of the machine profile, a JSON
// document (see docs/machine-profile.md). Tests either load a profile or reach
// a section's C++ state directly through the accessor its header declares.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sim {

using json = nlohmann::json;
// A profile in the key order of its file.
using ordered_json = nlohmann::ordered_json;

class Section {
public:
  virtual ~Section() = default;
  virtual const char *key() const = 0;
  // Empties the state (a machine that lacks this hardware).
  virtual void clear() = 0;
  // Replaces the state with the profile's value for this key. Throws
  // std::runtime_error (or a json exception) on a malformed value.
  virtual void load(const json &value) = 0;
  virtual json save() const = 0;
};

// Called once per section from a static initialiser in its source file.
void register_section(Section *section);
std::vector<Section *> sections();

// --- Reading a section's value ---------------------------------------------
//
// Every error a section's load() reports names the value by its full key path
// in the profile ("display.internal.levels[2]: must be an integer from 0 to
// 100"), so that whoever edits a machine file finds the value at once. The
// readers below throw ProfileError with that text; load_profile passes it on
// unchanged, behind "machine profile: ".
class ProfileError : public std::runtime_error {
public:
  ProfileError(std::string_view key_path, std::string_view problem);
};

// "display.internal" + "levels" -> "display.internal.levels"; an empty path
// gives the field alone.
std::string profile_path(std::string_view key_path, std::string_view field);
// "display.internal.levels" + 2 -> "display.internal.levels[2]".
std::string profile_path(std::string_view key_path, size_t index);

namespace detail {
int64_t profile_signed(const json &value, std::string_view key_path, int64_t min, int64_t max);
uint64_t profile_unsigned(const json &value, std::string_view key_path, uint64_t min, uint64_t max);
} // namespace detail

// An integer from `min` to `max`. A value that is not a number fails with
// "<key_path>: must be a number"; a number with a fraction (1.5), one out of
// range (1e100, -1) or not finite fails with "<key_path>: must be an integer
// from <min> to <max>". A number written with an exponent or a zero fraction
// (1e2, 100.0) is the integer it equals.
template <typename T>
T profile_integer(const json &value, std::string_view key_path, T min, T max) {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  if constexpr (std::is_signed_v<T>)
    return T(detail::profile_signed(value, key_path, min, max));
  else
    return T(detail::profile_unsigned(value, key_path, min, max));
}
// Any value of T.
template <typename T> T profile_integer(const json &value, std::string_view key_path) {
  return profile_integer<T>(value, key_path, std::numeric_limits<T>::min(),
                            std::numeric_limits<T>::max());
}
// "<key_path>: must be true or false".
bool profile_bool(const json &value, std::string_view key_path);
// "<key_path>: must be text".
std::string profile_string(const json &value, std::string_view key_path);
// "<key_path>: must be an array"; returns `value`.
const json &profile_array(const json &value, std::string_view key_path);

// Throws ProfileError unless `object` is an object ("<key_path>: must be an
// object") whose keys are all in `known` or begin with '_', which marks a
// comment ("<key_path>.<key>: unknown field").
void check_profile_fields(const json &object, std::initializer_list<const char *> known,
                          std::string_view key_path);
// Whether check_profile_fields would let `object` pass (for a reader that
// makes its key path only for a message).
bool profile_fields_known(const json &object, std::initializer_list<const char *> known);
// A number from 0 to 255 (profile_integer<uint8_t>).
inline uint8_t profile_byte(const json &value, std::string_view key_path) {
  return profile_integer<uint8_t>(value, key_path);
}

// One object of a profile with its key path: the fields are checked when it is
// made, and each reader names the field's full path in its error. A field that
// is absent takes the fallback; a field that is given must be valid (null is
// not a way to leave it out unless the section says so).
class ProfileObject {
public:
  ProfileObject(const json &object, std::string key_path,
                std::initializer_list<const char *> known);

  const std::string &path() const { return path_; }
  std::string path(std::string_view field) const { return profile_path(path_, field); }
  bool has(const char *field) const { return object_.contains(field); }
  // A field that must be given ("<path>.<field>: missing").
  const json &at(const char *field) const;

  bool boolean(const char *field, bool fallback) const;
  std::string text(const char *field, std::string fallback) const;
  template <typename T>
  T integer(const char *field, T fallback, T min = std::numeric_limits<T>::min(),
            T max = std::numeric_limits<T>::max()) const {
    return has(field) ? profile_integer<T>(object_[field], path(field), min, max) : fallback;
  }

private:
  const json &object_;
  std::string path_;
};

// The built-in default profile, as a JSON document.
json default_profile();

// Replaces the whole machine. Keys that no section knows are an error, apart
// from "base" and keys that begin with "_" (comments). With "base": "default"
// the profile is laid over the built-in machine: objects merge key by key,
// every other value replaces the default's.
void load_profile(const json &profile);
// A file holds one profile; a directory holds parts (*.json) merged in name
// order, the way the built-in machine is kept. A file's form is kept for
// save_profile_file unless `keep_form` is false (a load that only checks the
// file).
void load_profile_file(const std::string &path, bool keep_form = true);
// load_profile with the file names the profile gives resolved against
// `directory`, as if it had been read from a file there.
void load_profile(const json &profile, const std::string &directory);
void load_default_machine();
// While a profile file loads: the directory it lives in (for a directory
// profile, that directory), against which sections resolve the file names
// the profile gives. Empty otherwise (names resolve against the working
// directory).
std::string profile_directory();
// The whole machine, every section in full (the SMBIOS table inline): a
// profile that needs nothing but itself.
json save_profile();
// The machine as `path` should hold it: when the machine was loaded from that
// very file, in the file's own form (an overlay on "base" stays an overlay
// holding its own keys and what changed, "_" comments stay, an SMBIOS "file"
// stays a reference unless the table changed; the file's keys keep their
// order and new ones follow them); otherwise save_profile().
ordered_json save_profile_keeping_form(const std::string &path);
// The text `path` should hold now: save_profile_keeping_form(path), where
// the machine was loaded from that very file, as the file's own text with
// only the values that changed written anew (comments, layout and the form
// of every other value stay byte for byte); nothing when nothing changed.
std::optional<std::string> profile_text_to_save(const std::string &path);
// Writes profile_text_to_save(path) to a new file beside `path` and renames
// it over `path` (a link is followed, and stays): a failed write leaves the
// old profile whole. The new file keeps the old one's permissions. Nothing is
// written when nothing changed. Throws std::runtime_error on failure and for
// a directory.
void save_profile_file(const std::string &path);

// Deep merge used by "base": objects merge recursively, anything else in
// `over` replaces what is in `base`.
json merge_profiles(json base, const json &over);

// The environment variable that names the machine a process starts on: a
// profile file or directory, as load_profile_file takes it. It is the
// simulated Windows' own setting, read once, when the first platform call
// needs the machine; the library reads no environment variable.
inline constexpr const char *kMachineVariable = "WINSIM_MACHINE";
// The status a process ends with when that machine cannot be loaded.
inline constexpr int kBadMachineExitCode = 2;

// Loads the start machine if no profile has been loaded yet: the profile a
// host named (set_start_machine_file) when it loads, else the profile
// WINSIM_MACHINE names when it is set and not empty, the built-in machine
// otherwise. Every section accessor calls this (or the form for its own
// section) first, so platform calls made before any set-up (the library's
// static initialisation among them) answer from that machine.
//
// The start machine without WINSIM_MACHINE (the built-in one) is read section
// by section, each when it is first needed; a profile file is read whole when
// it loads, so that its errors show at once, and so is every machine loaded
// later (load_profile, load_default_machine, reset_all). ensure_loaded()
// brings every section up to date; ensure_loaded(section) only the one an
// accessor is about to read. A WINSIM_MACHINE profile that cannot be loaded is
// reported on stderr ("winsim: cannot load the machine WINSIM_MACHINE names
// (PATH): REASON") and ends the process with kBadMachineExitCode at once,
// without unwinding: this runs inside other libraries' static
// initialisation, where neither an exception nor exit() can end the process
// cleanly, and silently starting on the built-in machine instead would be
// worse.
void ensure_loaded();
void ensure_loaded(Section &section);
// Reads the sections of the start machine not read yet, once a machine has
// started; before that it does nothing (it never starts one). Whatever
// changes state that a section's load also sets (the WMI registrations) calls
// it first, so that a section read later does not undo the change.
void finish_loading();
// Chooses and starts the start machine as ensure_loaded() does, but reads no
// section of the built-in machine yet: for a host that wants a bad
// WINSIM_MACHINE reported before it does anything else.
void ensure_started();

// A host's own report of a start machine that cannot be loaded, called with
// the message of the platform's line ("cannot load the machine
// WINSIM_MACHINE names (PATH): REASON") just before the process ends: a host
// that promised structured output, or that names itself in its messages,
// writes it there. It returns true when it has reported the failure on
// stderr in its own words (the platform then writes no line of its own).
// It runs inside another library's static initialisation, before the host's
// own static objects exist. Set it before the platform starts (from the
// executable's .preinit_array); a null reporter is none.
using StartFailureReporter = bool (*)(const char *message);
void set_start_failure_reporter(StartFailureReporter reporter) noexcept;

// For a host that chooses the machine on its own command line: names the
// profile (file or directory, as load_profile_file takes it) that the start
// machine is loaded from in place of the one WINSIM_MACHINE names, so that
// the library, which reads the machine when it loads, runs on it. Call it
// before the platform starts (from the executable's .preinit_array); the path
// is kept as given, not copied. A profile that cannot be loaded does not end
// the process: the start machine is then chosen as if none had been named
// (WINSIM_MACHINE's profile, else the built-in machine), and the host reports
// the profile's problem itself.
void set_start_machine_file(const char *path) noexcept;
// The path given to set_start_machine_file once the start machine has been
// loaded from it; null when none was named, before the platform has started,
// or when it could not be loaded.
const char *start_machine_file() noexcept;

// Fresh state for a test: the built-in machine (whatever WINSIM_MACHINE
// says), no armed faults, call counts and the ledger reset.
void reset_all();

} // namespace sim
