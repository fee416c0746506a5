// --save: the machine's state written back into its profile. One run at a
// time: a lock on the profile is held from before the machine is read until
// the new profile has replaced the old, so that a second run waits and then
// applies its change to what the first one saved.
#pragma once

#include <climits>
#include <optional>
#include <string>

namespace halctl {

// Names, for the program this process is replaced with, the descriptor that
// holds the lock.
inline constexpr const char *kProfileLockVariable = "HALCTL_PROFILE_LOCK";

// Whether --save can write the profile `file`: one existing file (not a
// directory profile) that may be written, in a directory that takes the new
// file that replaces it.
enum class SaveTarget { kFits, kMissing, kDirectory, kNotRegular, kReadOnly, kDirectoryReadOnly };
// The check, with the real path of `file` written into `real` (when it
// resolves). Uses the C library alone: it also runs before the libraries'
// initialisers.
SaveTarget check_save_target(const char *file, char (&real)[PATH_MAX]) noexcept;
// Why --save cannot write `file`, or nothing when it can.
std::optional<std::string> save_target_problem(const std::string &file);

// Takes the lock on the profile `file` (a link is followed), waiting for a
// run that holds it. It is held by this process and by the program it is
// replaced with (exec), until the last of them ends. Returns the problem when
// the lock cannot be taken.
std::optional<std::string> lock_profile(const std::string &file);
// The same lock, taken before the libraries of the process start (C library
// alone): on the profile at `real_path` (no link in it), only when no run
// holds it, through a descriptor that programs this one starts do not get.
// Returns the descriptor, held until the process ends, or -1 when the lock
// is held elsewhere or cannot be taken (errno set).
int lock_profile_at_start(const char *real_path) noexcept;
// Whether this process holds the lock on `file` already (taken by lock_profile
// before the process was replaced with this program).
bool holds_profile_lock(const std::string &file);

// Writes the machine's state back into `file` in the file's own form;
// nothing when nothing changed. Throws std::runtime_error on failure (the
// profile is then as it was).
void save_machine(const std::string &file);

} // namespace halctl
