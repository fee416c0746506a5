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

// Names, for the program this process is replaced with, the descriptor that
// holds the lock.
constexpr const char *kLockVariable = "HALCTL_PROFILE_LOCK";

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

} // namespace
} // namespace profile_save

std::optional<std::string> lock_profile(const std::string &file) {
  std::filesystem::path target = profile_save::Target(file);
  // The lock is on the file itself. A run that saves replaces the file, so a
  // lock taken on the file it replaced is taken again on the new one.
  for (;;) {
    Descriptor lock(open(target.c_str(), O_RDONLY | O_NOCTTY)); // kept open across exec
    if (lock.get() < 0) return profile_save::Problem(file, errno);
    int locked;
    do {
      locked = flock(lock.get(), LOCK_EX);
    } while (locked != 0 && errno == EINTR);
    struct stat held {
    }, now{};
    if (locked != 0 || fstat(lock.get(), &held) != 0) return profile_save::Problem(file, errno);
    if (stat(target.c_str(), &now) != 0 || !profile_save::SameFile(held, now)) continue;
    std::string number = std::to_string(lock.get());
    if (setenv(profile_save::kLockVariable, number.c_str(), 1) != 0)
      return profile_save::Problem(file, errno);
    lock.release(); // held until this process and the programs it becomes end
    return std::nullopt;
  }
}

bool holds_profile_lock(const std::string &file) {
  const char *named = std::getenv(profile_save::kLockVariable);
  if (!named) return false;
  std::string_view text(named);
  int fd = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), fd);
  unsetenv(profile_save::kLockVariable);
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
