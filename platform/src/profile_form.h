// The form of a profile file kept across a save: the document keeps the
// keys, comments and order it was written with (keep_form), and its text
// changes only where a value changed (keep_text).
#pragma once

#include <sim/machine.h>

#include <optional>
#include <string>

namespace sim {

// `now` in the form of `written`, the document a profile gave for a value
// that read as `before` when the profile loaded (see profile_form.cpp).
ordered_json keep_form(const ordered_json *written, const json &before, const json &now,
                       bool top = false);

// The profile text `text` (which parsed as `written`) with only the values
// that changed from `before` to `now` written anew, in keep_form's form; the
// rest of the text (comments, layout, number forms) stays byte for byte.
// Nothing when `text` cannot be followed (the caller then writes the whole
// document).
std::optional<std::string> keep_text(const std::string &text, const ordered_json &written,
                                     const json &before, const json &now);

} // namespace sim
