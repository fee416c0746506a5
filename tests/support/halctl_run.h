// Runs halctl in a child process, as the halctl tests do: its exit status,
// stdout and stderr, with the environment a test gives it.
#pragma once

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace halctl_test {

// A directory of its own for one test, removed afterwards.
class ScratchDir {
public:
  ScratchDir();
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;
  ~ScratchDir();
  const std::filesystem::path &path() const { return path_; }
  bool empty() const { return std::filesystem::is_empty(path_); }

private:
  std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path &path);

struct Outcome {
  int status = -1; // exit status; -1 when the child did not exit normally
  std::string out;
  std::string err;
  nlohmann::json Json() const {
    return nlohmann::json::parse(out, nullptr, /*allow_exceptions=*/false);
  }
};

// Variables a test sets for the child; every other one comes from this
// process, apart from the machine choices a developer may have set.
struct Env {
  std::string name;
  std::string value;
};

// How the child runs, beyond its arguments and environment.
struct RunOptions {
  std::vector<Env> env;
  // Where its stdout goes instead of being captured (e.g. /dev/full).
  std::string stdout_path;
  // The largest file it may write (RLIMIT_FSIZE, with SIGXFSZ ignored so
  // that a write past it fails with EFBIG): a file system that fills up.
  // 0: no limit. Its stderr then goes through a pipe, which no limit applies
  // to; stdout is limited where it is a regular file (the one that captures
  // it), so that it stands for standard output on a disk that fills up.
  off_t file_size_limit = 0;
  // Ended with SIGKILL when it runs longer (status -1 then); 0: no limit.
  int seconds = 60;

  static RunOptions WithEnv(std::vector<Env> env) {
    RunOptions o;
    o.env = std::move(env);
    return o;
  }
  static RunOptions StdoutTo(std::string path) {
    RunOptions o;
    o.stdout_path = std::move(path);
    return o;
  }
  static RunOptions FileSizeLimit(off_t bytes) {
    RunOptions o;
    o.file_size_limit = bytes;
    return o;
  }
};

// A halctl child that runs while the test goes on.
class Child {
public:
  Child(const std::filesystem::path &halctl, const std::vector<std::string> &args,
        const RunOptions &options = {});
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child();
  pid_t pid() const { return pid_; }
  // Waits for it to end.
  Outcome Wait();

private:
  void DrainErr();

  ScratchDir io_;
  bool err_piped_ = false; // stderr goes through a pipe
  int err_pipe_ = -1;      // its reading end, until the child closes it
  std::string err_;
  pid_t pid_ = -1;
  int seconds_ = 0;
  bool waited_ = false;
};

Outcome Run(const std::filesystem::path &halctl, const std::vector<std::string> &args,
            const RunOptions &options = {});

} // namespace halctl_test
