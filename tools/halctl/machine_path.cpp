// `--machine NAME`: the example machines installed under share/halcore/.
#include "machine_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#ifndef HALCTL_EXAMPLES_FROM_BIN
#error "HALCTL_EXAMPLES_FROM_BIN: the example machines' directory relative to halctl's"
#endif

namespace halctl {
namespace machine_path {
namespace {

// A word that can only be a name: no directory part, not "." or "..".
bool IsBareName(const char *value) {
  return *value && !std::strchr(value, '/') && std::strcmp(value, ".") != 0 &&
         std::strcmp(value, "..") != 0;
}

// The directory of the running executable, into `dir`.
bool ExecutableDir(char *dir, std::size_t size) {
  ssize_t n = readlink("/proc/self/exe", dir, size - 1);
  if (n <= 0 || static_cast<std::size_t>(n) >= size - 1) return false;
  dir[n] = '\0';
  char *slash = std::strrchr(dir, '/');
  if (!slash) return false;
  *slash = '\0';
  return true;
}

} // namespace
} // namespace machine_path

const char *machine_profile_path(const char *value, char *buffer, std::size_t size) {
  struct stat st;
  if (!machine_path::IsBareName(value)) return value;
  // Only a name that names nothing here is looked up among the examples.
  if (stat(value, &st) == 0 || errno != ENOENT) return value;
  char dir[PATH_MAX];
  if (!machine_path::ExecutableDir(dir, sizeof(dir))) return value;
  int length = std::snprintf(buffer, size, "%s/%s/%s", dir, HALCTL_EXAMPLES_FROM_BIN, value);
  if (length < 0 || static_cast<std::size_t>(length) >= size) return value;
  if (stat(buffer, &st) != 0) return value;
  return buffer;
}

} // namespace halctl
