// --save's profile lock and write (profile_save.h).
#include "profile_save.h"

#include "descriptor.h"
#include "file_output.h"

#include <sim/machine.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace halctl {
namespace profile_save {
namespace {

namespace fs = std::filesystem;

fs::path Target(const std::string &file) {
  std::error_code ec;
  fs::path target = fs::canonical(file, ec);
  return ec ? fs::path(file) : target;
}

bool SameFile(const struct stat &a, const struct stat &b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string Problem(const std::string &file, int error) {
  return "--save: cannot lock " + file + ": " + std::strerror(error);
}

// Takes the lock on the file at `path` (`operation`: LOCK_EX, perhaps with
// LOCK_NB) through a descriptor opened with `flags` added; a file that
// replaced the one locked meanwhile is locked in its turn. The descriptor,
// or -1 with errno set. Uses the C library alone.
int LockFile(const char *path, int flags, int operation) {
  for (;;) {
    Descriptor lock(open(path, O_RDONLY | O_NOCTTY | flags));
    if (lock.get() < 0) return -1;
    int locked;
    do {
      locked = flock(lock.get(), operation);
    } while (locked != 0 && errno == EINTR);
    struct stat held {
    }, now{};
    if (locked != 0 || fstat(lock.get(), &held) != 0) return -1;
    if (stat(path, &now) != 0 || !SameFile(held, now)) continue;
    return lock.release();
  }
}

} // namespace
} // namespace profile_save

SaveTarget check_save_target(const char *file, char (&real)[PATH_MAX]) noexcept {
  struct stat st {};
  if (!realpath(file, real) || stat(real, &st) != 0) return SaveTarget::kMissing;
  if (S_ISDIR(st.st_mode)) return SaveTarget::kDirectory;
  if (!S_ISREG(st.st_mode)) return SaveTarget::kNotRegular;
  // Marked read-only, even for a user whom the system would let write it.
  if (access(real, W_OK) != 0 || (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return SaveTarget::kReadOnly;
  char dir[PATH_MAX];
  std::memcpy(dir, real, sizeof(dir));
  char *slash = std::strrchr(dir, '/');
  if (slash) slash[slash == dir ? 1 : 0] = '\0';
  if (access(dir, W_OK | X_OK) != 0) return SaveTarget::kDirectoryReadOnly;
  return SaveTarget::kFits;
}

std::optional<std::string> save_target_problem(const std::string &file) {
  char real[PATH_MAX];
  switch (check_save_target(file.c_str(), real)) {
  case SaveTarget::kFits: return std::nullopt;
  case SaveTarget::kMissing: return "--save: no machine profile " + file;
  case SaveTarget::kDirectory:
    return "--save: " + file + " is a directory profile; --save needs a single file";
  case SaveTarget::kNotRegular: return "--save: " + file + " is not a regular file";
  case SaveTarget::kReadOnly: return "--save: " + file + " is read-only";
  case SaveTarget::kDirectoryReadOnly:
    return "--save: cannot write beside " + file + " (its directory is read-only)";
  }
  return std::nullopt;
}

std::optional<std::string> lock_profile(const std::string &file) {
  std::filesystem::path target = profile_save::Target(file);
  // The lock is on the file itself. A run that saves replaces the file, so a
  // lock taken on the file it replaced is taken again on the new one. The
  // descriptor stays open across exec.
  Descriptor lock(profile_save::LockFile(target.c_str(), 0, LOCK_EX));
  if (lock.get() < 0) return profile_save::Problem(file, errno);
  std::string number = std::to_string(lock.get());
  if (setenv(kProfileLockVariable, number.c_str(), 1) != 0)
    return profile_save::Problem(file, errno);
  lock.release(); // held until this process and the programs it becomes end
  return std::nullopt;
}

int lock_profile_at_start(const char *real_path) noexcept {
  return profile_save::LockFile(real_path, O_CLOEXEC, LOCK_EX | LOCK_NB);
}

bool holds_profile_lock(const std::string &file) {
  const char *named = std::getenv(kProfileLockVariable);
  if (!named) return false;
  std::string_view text(named);
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  unsetenv(kProfileLockVariable);
  if (ec != std::errc() || end != text.data() + text.size() || fd < 0) return false;
  // The descriptor must be the lock on this very file: open on it, and locked
  // by us (a lock held through the same open file is granted again at once).
  struct stat held {
  }, now{};
  std::filesystem::path target = profile_save::Target(file);
  if (fstat(fd, &held) != 0 || stat(target.c_str(), &now) != 0 ||
      !profile_save::SameFile(held, now))
    return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  return true;
}

void save_machine(const std::string &file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec))
    throw std::runtime_error("cannot save into a directory profile: " + file);
  std::optional<std::string> text = sim::profile_text_to_save(file);
  if (!text) return;
  try {
    write_file(profile_save::Target(file).string(), *text, WriteOptions{.sole_writer = true});
  } catch (const std::exception &e) {
    throw std::runtime_error(std::string("--save: ") + e.what());
  }
}

} // namespace halctl
