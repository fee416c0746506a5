// Where `--machine VALUE` points: a profile file or directory, or the name of
// an example machine installed with halctl.
#pragma once

#include <cstddef>

namespace halctl {

// The profile that `--machine value` names: `value` itself when it names an
// existing file or directory, or when it is a path (holds a '/') or empty;
// else, for a bare name, the example machine of that name installed beside
// halctl (<prefix>/share/halcore/examples/NAME), written into `buffer`, when
// there is one; else `value`, whose error the caller reports. Uses the C
// library alone: it also runs before the libraries' initialisers.
const char *machine_profile_path(const char *value, char *buffer, std::size_t size);

} // namespace halctl
