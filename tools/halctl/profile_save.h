// --save: the machine's state written back into its profile. One run at a
// time: a lock on the profile is held from before the machine is read until
// the new profile has replaced the old, so that a second run waits and then
// applies its change to what the first one saved.
#pragma once

#include <optional>
#include <string>

namespace halctl {

// Takes the lock on the profile `file` (a link is followed), waiting for a
// run that holds it. It is held by this process and by the program it is
// replaced with (exec), until the last of them ends. Returns the problem when
// the lock cannot be taken.
std::optional<std::string> lock_profile(const std::string &file);
// Whether this process holds the lock on `file` already (taken by lock_profile
// before the process was replaced with this program).
bool holds_profile_lock(const std::string &file);

// Writes the machine's state back into `file` in the file's own form;
// nothing when nothing changed. Throws std::runtime_error on failure (the
// profile is then as it was).
void save_machine(const std::string &file);

} // namespace halctl
