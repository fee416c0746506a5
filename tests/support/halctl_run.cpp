#include "halctl_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char **environ;

namespace halctl_test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir() {
  std::string name = (fs::temp_directory_path() / "test-halctl-XXXXXX").string();
  if (mkdtemp(name.data())) path_ = name;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

std::vector<char *> Pointers(std::vector<std::string> &list) {
  std::vector<char *> p;
  for (auto &s : list)
    p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// In the child, between vfork and exec: only calls that are safe there (it
// shares the parent's memory until execve, so it changes no variable of it).
// `err_pipe` is the writing end of the pipe that takes stderr, or -1 for the
// file `err`.
[[noreturn]] void StartChild(const char *halctl, char **argv, char **envp, const char *out,
                             const char *err, int err_pipe, off_t file_size_limit) {
  int in = open("/dev/null", O_RDONLY);
  int o = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int e = err_pipe >= 0 ? err_pipe : open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || o < 0 || e < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(o, STDOUT_FILENO) < 0 ||
      dup2(e, STDERR_FILENO) < 0)
    _exit(127);
  if (file_size_limit > 0) {
    // stdout is open already: what is written to it is only limited when it
    // is a regular file that grows past the limit. stderr is a pipe, which
    // no limit applies to.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {rlim_t(file_size_limit), rlim_t(file_size_limit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
  }
  execve(halctl, argv, envp);
  _exit(127);
}

} // namespace

Child::Child(const fs::path &halctl, const std::vector<std::string> &args,
             const RunOptions &options) {
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) {
    std::string entry(*e);
    if (entry.rfind("WINSIM_MACHINE=", 0) == 0 || entry.rfind("HALCTL_", 0) == 0) continue;
    envs.push_back(entry);
  }
  for (auto &v : options.env)
    envs.push_back(v.name + "=" + v.value);
  std::vector<std::string> argv_text = {halctl.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char *> argv = Pointers(argv_text);
  std::vector<char *> envp = Pointers(envs);
  std::string out =
      options.stdout_path.empty() ? (io_.path() / "out").string() : options.stdout_path;
  std::string err = (io_.path() / "err").string();
  seconds_ = options.seconds;
  int err_pipe[2] = {-1, -1};
  if (options.file_size_limit > 0 && pipe2(err_pipe, O_CLOEXEC) != 0)
    ADD_FAILURE() << "cannot make a pipe for stderr";
  // vfork: a parent as large as a sanitizer's test program costs most of a
  // run to copy.
  pid_ = vfork();
  if (pid_ == 0)
    StartChild(argv[0], argv.data(), envp.data(), out.c_str(), err.c_str(), err_pipe[1],
               options.file_size_limit);
  if (pid_ < 0) ADD_FAILURE() << "cannot start " << halctl;
  if (err_pipe[1] >= 0) close(err_pipe[1]);
  err_pipe_ = err_pipe[0];
  err_piped_ = err_pipe_ >= 0;
  if (err_piped_) fcntl(err_pipe_, F_SETFL, O_NONBLOCK);
}

// What the child wrote to the stderr pipe so far; at its end the pipe is
// closed.
void Child::DrainErr() {
  char buffer[4096];
  ssize_t n = -1;
  while (err_pipe_ >= 0 && (n = read(err_pipe_, buffer, sizeof buffer)) > 0)
    err_.append(buffer, size_t(n));
  if (err_pipe_ >= 0 && n == 0) {
    close(err_pipe_);
    err_pipe_ = -1;
  }
}

Child::~Child() {
  if (pid_ > 0 && !waited_) Wait();
}

Outcome Child::Wait() {
  Outcome run;
  if (pid_ <= 0) return run;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
  // Waits for the child's end (its pidfd turns readable), for what it writes
  // to the stderr pipe, which is drained so that it never waits for room
  // there, and for the time limit. Without pidfds, in steps of 2 ms.
  int ended = int(syscall(SYS_pidfd_open, pid_, 0));
  for (;;) {
    DrainErr();
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) break;
    auto now = std::chrono::steady_clock::now();
    if (done == 0 && seconds_ > 0 && now > deadline) {
      ADD_FAILURE() << "halctl ran longer than " << seconds_ << " s: ended";
      kill(pid_, SIGKILL);
      seconds_ = 0;
      continue;
    }
    if (ended < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    struct pollfd fds[2] = {{ended, POLLIN, 0}, {err_pipe_, POLLIN, 0}};
    int wait_ms = -1;
    if (seconds_ > 0)
      wait_ms =
          int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
    poll(fds, err_pipe_ >= 0 ? 2 : 1, wait_ms);
  }
  if (ended >= 0) close(ended);
  waited_ = true;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.out = ReadFile(io_.path() / "out");
  if (err_piped_) {
    DrainErr(); // the rest, from a child that has ended
    if (err_pipe_ >= 0) close(err_pipe_);
    err_pipe_ = -1;
    run.err = err_;
  } else {
    run.err = ReadFile(io_.path() / "err");
  }
  return run;
}

Outcome Run(const fs::path &halctl, const std::vector<std::string> &args,
            const RunOptions &options) {
  return Child(halctl, args, options).Wait();
}

} // namespace halctl_test
