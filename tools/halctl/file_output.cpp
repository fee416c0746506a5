// halctl's checked writing of standard output and of files (file_output.h).
#include "file_output.h"

#include "descriptor.h"
#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>

namespace halctl {
namespace file_output {
namespace {

namespace fs = std::filesystem;

// Temporaries are named ".NAME.halctl-XXXXXX" beside the file they replace
// (NAME cut short for a long name, so that the temporary's name fits).
constexpr std::string_view kTemporaryTag = ".halctl-";
constexpr size_t kNameKept = 64;

[[noreturn]] void CannotWrite(const std::string &path, int error) {
  throw std::runtime_error("cannot write " + path + ": " + std::strerror(error ? error : EIO));
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    text.remove_prefix(size_t(n));
  }
  return true;
}

void WriteStdout(std::string_view text) {
  std::cout.write(text.data(), std::streamsize(text.size()));
  std::cout.flush();
  if (!std::cout || std::fflush(stdout) != 0) CannotWrite("standard output", errno);
}

// The file to replace: the target of a link, so that the link stays.
fs::path Target(const std::string &path) {
  std::error_code ec;
  fs::path target = fs::weakly_canonical(path, ec);
  return ec ? fs::path(path) : target;
}

std::string TemporaryPrefix(const fs::path &target) {
  std::string name = target.filename().string().substr(0, kNameKept);
  return "." + name + std::string(kTemporaryTag);
}

// Removes what killed runs left beside `target`: temporaries of our name.
void RemoveStaleTemporaries(const fs::path &target) {
  std::error_code ec;
  std::string prefix = TemporaryPrefix(target);
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) && it->is_regular_file(ec) &&
        !it->is_symlink(ec))
      fs::remove(it->path(), ec);
  }
}

std::string RandomSuffix() {
  static std::mt19937 engine{std::random_device{}()};
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uniform_int_distribution<size_t> pick(0, sizeof(kLetters) - 2);
  std::string out;
  for (int i = 0; i < 6; ++i)
    out += kLetters[pick(engine)];
  return out;
}

// The permissions of the new file: the old file's, else what the umask
// leaves of rw-rw-rw-.
mode_t NewFileMode(const fs::path &target) {
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) return old.st_mode & 07777;
  mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// Gives the unnamed file `fd` the name `target`: under a temporary name
// first, then renamed over it.
bool LinkUnnamed(int fd, const fs::path &target) {
  std::string source = "/proc/self/fd/" + std::to_string(fd);
  fs::path dir = target.parent_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path temporary = dir / (TemporaryPrefix(target) + RandomSuffix());
    if (::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    if (::rename(temporary.c_str(), target.c_str()) == 0) return true;
    int error = errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
  }
  errno = EEXIST;
  return false;
}

// A new file in `dir`: unnamed where the file system allows it, else named
// `named` (filled in), to be renamed.
int CreateTemporary(const fs::path &target, std::string &named) {
  fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return -1;
  named = (dir / (TemporaryPrefix(target) + "XXXXXX")).string();
  return ::mkostemp(named.data(), O_CLOEXEC);
}

void ReplaceFile(const std::string &path, std::string_view text, const WriteOptions &options) {
  fs::path target = Target(path);
  if (options.sole_writer) RemoveStaleTemporaries(target);
  std::string named;
  Descriptor file(CreateTemporary(target, named));
  if (file.get() < 0) CannotWrite(path, errno);
  bool ok = WriteAll(file.get(), text) && ::fchmod(file.get(), NewFileMode(target)) == 0 &&
            ::fsync(file.get()) == 0;
  if (ok && named.empty()) ok = LinkUnnamed(file.get(), target);
  int error = ok ? 0 : errno;
  if (!file.close() && ok) {
    ok = false;
    error = errno;
  }
  if (ok && !named.empty() && ::rename(named.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    if (!named.empty()) ::unlink(named.c_str());
    CannotWrite(path, error);
  }
}

void WriteThrough(const std::string &path, std::string_view text) {
  Descriptor file(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (file.get() < 0) CannotWrite(path, errno);
  if (!WriteAll(file.get(), text)) CannotWrite(path, errno);
  if (!file.close()) CannotWrite(path, errno);
}

} // namespace
} // namespace file_output

bool is_stream(const std::string &path) {
  if (path == "-") return true;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

void write_file(const std::string &path, std::string_view text, WriteOptions options) {
  if (path.empty()) throw std::runtime_error("cannot write a file with an empty name");
  if (path == "-") return file_output::WriteStdout(text);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) file_output::CannotWrite(path, EISDIR);
    if (!S_ISREG(st.st_mode)) return file_output::WriteThrough(path, text);
  } else if (errno != ENOENT) {
    file_output::CannotWrite(path, errno);
  }
  file_output::ReplaceFile(path, text, options);
}

int finish_output(int code) {
  release_json_output();
  std::cout.flush();
  bool ok = bool(std::cout);
  int error = ok ? 0 : errno;
  if (std::fflush(stdout) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // The close reports what only then fails (a network file system, a full
  // disk that took the data into its cache).
  if (::close(STDOUT_FILENO) != 0 && ok && errno != EBADF) {
    ok = false;
    error = errno;
  }
  if (ok) return code;
  std::cerr << "halctl: cannot write to standard output: " << std::strerror(error ? error : EIO)
            << "\n";
  return code == kOk ? kFailed : code;
}

} // namespace halctl
