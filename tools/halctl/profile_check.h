// Every problem of a machine profile, each with its key path: the stand-in's
// own loader judges it, so a profile that passes is one the platform loads.
#pragma once

#include <string>
#include <vector>

namespace halctl {

// The problems of the profile file or directory at `path`, as the loader
// words them ("wifi.interfaces[0].guid: missing"); empty when it loads.
// The loader stops at the first problem, so the check loads the profile
// again and again, each time without the value found wrong (the list item
// or field the path ends at), until it loads; the paths name the values in
// the profile as written. Loading replaces this process's machine.
std::vector<std::string> check_profile(const std::string &path);

} // namespace halctl
