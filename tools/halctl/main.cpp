// halctl: command-line host of the hardware abstraction library.
//
// The library reads part of the machine when it loads (the SMBIOS record),
// before main runs; so the simulated machine is chosen the way a real host
// meets its machine, before the library loads. The platform starts on the
// profile WINSIM_MACHINE names; `--machine FILE` sets WINSIM_MACHINE to FILE
// and runs halctl again (/proc/self/exe, the same arguments), unless it names
// FILE already.
#include "command.h"
#include "logging_setup.h"

#include <sim/machine.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

extern char **environ;

namespace halctl {
namespace {

namespace fs = std::filesystem;

constexpr const char *kSelf = "/proc/self/exe";
// Set by rerun_on_machine for its child, to the profile the child starts on.
constexpr const char *kPreparedVariable = "HALCTL_PREPARED_MACHINE";

char **g_argv = nullptr;
bool g_prepared = false;
// This process handed the command to a child (which owns --save).
bool g_delegated = false;

// Whether WINSIM_MACHINE names the profile at `canonical`.
bool MachineVariableNames(const fs::path &canonical) {
  const char *named = std::getenv(sim::kMachineVariable);
  if (!named || !*named) return false;
  std::error_code ec;
  fs::path path = fs::canonical(named, ec);
  return !ec && path == canonical;
}

// The marker is for this process alone: it is taken out of the environment.
// It counts only while WINSIM_MACHINE still names the profile it was set for.
bool TakePreparedMarker() {
  const char *marker = std::getenv(kPreparedVariable);
  const char *named = std::getenv(sim::kMachineVariable);
  bool prepared = marker && named && std::strcmp(marker, named) == 0;
  unsetenv(kPreparedVariable);
  return prepared;
}

int CannotRunAgain(const char *what) {
  std::cerr << "halctl: cannot run " << kSelf << " again (" << what << "): " << std::strerror(errno)
            << "\n";
  return kUsage;
}

// Replaces this process with halctl on the machine `profile`.
int ExecOnMachine(const fs::path &profile) {
  if (setenv(sim::kMachineVariable, profile.c_str(), 1) != 0) return CannotRunAgain("setenv");
  std::cout.flush();
  std::fflush(nullptr);
  execv(kSelf, g_argv);
  return CannotRunAgain("exec");
}

// Our environment with `overrides` set (replacing what is there).
std::vector<std::string>
ChildEnvironment(const std::vector<std::pair<std::string, std::string>> &overrides) {
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (auto &[name, value] : overrides)
      replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) env.push_back(std::move(entry));
  }
  for (auto &[name, value] : overrides)
    env.push_back(name + "=" + value);
  return env;
}

// A profile in a temporary file, removed when this goes.
class TemporaryProfile {
public:
  TemporaryProfile() = default;
  TemporaryProfile(const TemporaryProfile &) = delete;
  TemporaryProfile &operator=(const TemporaryProfile &) = delete;
  ~TemporaryProfile() {
    if (!path_.empty()) unlink(path_.c_str());
  }

  // Creates the file (mode 0600, under the temporary directory) and writes
  // `text` into it; false with errno set on failure.
  bool Write(const std::string &text) {
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    std::string name = (dir / "halctl-machine-XXXXXX.json").string();
    int fd = mkstemps(name.data(), 5);
    if (fd < 0) return false;
    path_ = name;
    bool ok = WriteAll(fd, text);
    int saved = errno;
    if (close(fd) != 0) ok = false;
    if (!ok) errno = saved;
    return ok;
  }
  const std::string &path() const { return path_; }

private:
  static bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
      ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }

  std::string path_;
};

// The child's exit code, as a shell reports it (128 + signal when a signal
// ended it). Like system(), the parent ignores the terminal's interrupt and
// quit while it waits, so that it lives to remove the temporary profile.
int WaitFor(pid_t child) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction saved_int = {}, saved_quit = {};
  sigaction(SIGINT, &ignore, &saved_int);
  sigaction(SIGQUIT, &ignore, &saved_quit);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  int wait_error = errno;
  sigaction(SIGINT, &saved_int, nullptr);
  sigaction(SIGQUIT, &saved_quit, nullptr);
  errno = wait_error;
  if (waited < 0) return CannotRunAgain("wait");
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kUsage;
}

} // namespace

bool machine_prepared() { return g_prepared; }

int rerun_on_machine(const nlohmann::json &profile) {
  TemporaryProfile file;
  if (!file.Write(profile.dump(2) + "\n")) {
    std::cerr << "halctl: cannot write a temporary machine profile: " << std::strerror(errno)
              << "\n";
    return kUsage;
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> env =
      ChildEnvironment({{sim::kMachineVariable, file.path()}, {kPreparedVariable, file.path()}});
  std::vector<char *> envp;
  for (auto &entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  static const char kExecFailed[] = "halctl: cannot run /proc/self/exe again (exec)\n";

  std::cout.flush();
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return CannotRunAgain("fork");
  if (child == 0) {
    execve(kSelf, g_argv, envp.data());
    ssize_t ignored = write(STDERR_FILENO, kExecFailed, sizeof(kExecFailed) - 1);
    (void)ignored;
    _exit(kUsage);
  }
  g_delegated = true;
  return WaitFor(child);
}

Registration::Registration(Command command) { commands().push_back(std::move(command)); }

std::vector<Command> &commands() {
  static std::vector<Command> list;
  return list;
}

InfoRegistration::InfoRegistration(InfoSection section) {
  info_sections().push_back(std::move(section));
}

std::vector<InfoSection> &info_sections() {
  static std::vector<InfoSection> list;
  return list;
}

static std::string scalar_text(const json &v) {
  if (v.is_null()) return "(absent)";
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

std::string render_text(const json &value, int indent) {
  std::string pad(size_t(indent) * 2, ' ');
  std::string out;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it->is_structured() && !it->empty()) {
        out += pad + it.key() + ":\n" + render_text(*it, indent + 1);
      } else {
        out += pad + it.key() + ": " + (it->is_structured() ? "(none)" : scalar_text(*it)) + "\n";
      }
    }
  } else if (value.is_array()) {
    size_t i = 0;
    for (auto &item : value) {
      if (item.is_structured())
        out += pad + "[" + std::to_string(i) + "]\n" + render_text(item, indent + 1);
      else
        out += pad + "[" + std::to_string(i) + "] " + scalar_text(item) + "\n";
      ++i;
    }
  } else {
    out += pad + scalar_text(value) + "\n";
  }
  return out;
}

void print(const Options &options, const json &value) {
  if (options.json)
    std::cout << value.dump(2) << "\n";
  else
    std::cout << render_text(value);
}

int usage_error(const std::string &message) {
  std::cerr << "halctl: " << message << "\n";
  return kUsage;
}

} // namespace halctl

// Why --save cannot write the profile `file`, or nothing when it can: it
// must be one existing file (not a directory profile) that may be written,
// in a directory that takes the new file that replaces it.
static std::optional<std::string> SaveTargetProblem(const std::string &file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path path = fs::weakly_canonical(file, ec);
  if (ec) path = file;
  fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) return "--save: no machine profile " + file;
  if (fs::is_directory(status))
    return "--save: " + file + " is a directory profile; --save needs a single file";
  if (!fs::is_regular_file(status)) return "--save: " + file + " is not a regular file";
  // Marked read-only, even for a user whom the system would let write it.
  if (access(path.c_str(), W_OK) != 0 ||
      (status.permissions() & (fs::perms::owner_write | fs::perms::group_write |
                               fs::perms::others_write)) == fs::perms::none)
    return "--save: " + file + " is read-only";
  fs::path dir = path.parent_path();
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return "--save: cannot write beside " + file + " (its directory is read-only)";
  return std::nullopt;
}

// Chooses the machine for `--machine FILE`: runs halctl again on it unless
// WINSIM_MACHINE names it already. Returns an exit code when this process is
// done (an error, or a failed exec), nothing when it goes on to the command.
static std::optional<int> ChooseMachine(const std::string &machine_file) {
  using namespace halctl;
  if (machine_file.empty() || machine_prepared()) return std::nullopt;
  std::error_code ec;
  fs::path profile = fs::canonical(machine_file, ec);
  if (ec) return usage_error("cannot open machine profile " + machine_file + ": " + ec.message());
  if (MachineVariableNames(profile)) return std::nullopt; // the platform started on it
  // Loaded here only to report a bad profile as halctl's own usage error;
  // the run again loads it before the library does.
  try {
    sim::load_profile_file(profile.string());
  } catch (const std::exception &e) {
    return usage_error(e.what());
  }
  return ExecOnMachine(profile);
}

int main(int argc, char **argv) {
  using namespace halctl;
  g_argv = argv;
  CLI::App app{"halctl: reads and changes this machine's hardware through the "
               "hardware abstraction library"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "halctl " HALCORE_VERSION, "print halctl's version and exit");
  // halctl's own options may also follow the subcommand (`halctl info --json`).
  app.fallthrough();
  Options options;
  std::string machine_file;
  bool save = false;
  app.add_flag("-v,--verbose", options.verbose, "send log records to stderr");
  app.add_flag("--json", options.json, "print structured output as JSON");
  app.add_option("--machine", machine_file,
                 "machine profile (JSON file or directory) to simulate; default: the one "
                 "WINSIM_MACHINE names, else the built-in machine");
  app.add_flag("--save", save, "write the machine's changed state back to the --machine file");

  std::vector<std::pair<CLI::App *, Command *>> attached;
  for (auto &command : commands())
    attached.emplace_back(command.attach(app), &command);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    app.exit(e);
    return kUsage;
  }
  if (save && machine_file.empty()) return usage_error("--save needs --machine FILE");
  if (save)
    if (auto problem = SaveTargetProblem(machine_file)) return usage_error(*problem);

  g_prepared = TakePreparedMarker();
  if (auto done = ChooseMachine(machine_file)) return *done;
  // The machine WINSIM_MACHINE names, or the built-in one: normally loaded
  // already, when the library loaded.
  sim::ensure_loaded();
  configure_logging(options.verbose);

  int rc = kUsage;
  for (auto &[sub, command] : attached) {
    if (sub && sub->parsed()) {
      try {
        rc = command->run(options);
      } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
      }
    }
  }
  if (save && rc != kUsage && !g_delegated) {
    try {
      sim::save_profile_file(machine_file);
    } catch (const std::exception &e) {
      std::cerr << "halctl: " << e.what() << "\n";
      return kFailed;
    }
  }
  return rc;
}
