// halctl: command-line host of the hardware abstraction library.
//
// The library reads part of the machine when it loads (the SMBIOS record),
// before main runs; so the simulated machine is chosen the way a real host
// meets its machine, before the library loads. The platform starts on the
// profile WINSIM_MACHINE names. For `--machine FILE` a hook that runs before
// any library starts reads the command line and names FILE to the platform
// (taking the --save lock first), so that the library loads on it in this
// process; main then sets WINSIM_MACHINE to FILE for what halctl starts.
// Where the hook cannot settle it (FILE does not load, a --save lock held by
// another run, ...), main checks FILE itself, sets WINSIM_MACHINE and runs
// halctl again (/proc/self/exe, the same arguments), unless it names FILE
// already.
#include "command.h"
#include "file_output.h"
#include "profile_save.h"
#include "logging_setup.h"
#include "machine_path.h"

#include <sim/machine.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>
#include <vector>

extern char **environ;

namespace halctl {
namespace program {
namespace {

namespace fs = std::filesystem;

constexpr const char *kSelf = "/proc/self/exe";
// Set by rerun_on_machine for its child, to the profile the child starts on.
constexpr const char *kPreparedVariable = "HALCTL_PREPARED_MACHINE";
// Set for a run again that must choose its machine after the command line
// is parsed (the early reading of it misread the command line).
constexpr const char *kLateVariable = "HALCTL_MACHINE_AFTER_PARSE";
// Set by ExecOnMachine for the run again, to the profile it chose after the
// parse: that run starts on it whatever the early reading of the command line
// makes of it (which, misreading it, would otherwise choose again, and so on
// without end).
constexpr const char *kChosenVariable = "HALCTL_CHOSEN_MACHINE";

char **g_argv = nullptr;
bool g_prepared = false;
// This process handed the command to a child (which owns --save).
bool g_delegated = false;

// What the hook settled: the --machine value it read, the real path of the
// profile it named to the platform, and the --save lock it took (-1: none).
// Constant-initialised: the hook runs before any static initialiser.
struct EarlyMachine {
  const char *argument;
  char profile[PATH_MAX];
  int lock;
};
constinit EarlyMachine g_early = {nullptr, {}, -1};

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
  return error(kUsage, std::string("cannot run ") + kSelf + " again (" + what +
                           "): " + std::strerror(errno));
}

// Replaces this process with halctl on the machine `profile`.
int ExecOnMachine(const fs::path &profile) {
  if (setenv(sim::kMachineVariable, profile.c_str(), 1) != 0 ||
      setenv(kChosenVariable, profile.c_str(), 1) != 0)
    return CannotRunAgain("setenv");
  std::cout.flush();
  std::fflush(nullptr);
  execv(kSelf, g_argv);
  return CannotRunAgain("exec");
}

// What main makes of the machine the hook chose.
enum class Early {
  kNone,  // none, one that did not load, or a --save without the hook's lock:
          // main chooses the machine after the parse (running again if need be)
  kKept,  // this process runs on it
  kWrong, // chosen on a misreading of the command line: run again
};

// Whether the command line as parsed asks for the machine the hook chose
// (and, for --save, whether the hook holds the lock). A lock the hook took
// for a run that does not go on with it is given up: main takes it again
// where it is needed. The platform is started first (it normally is, since
// the library loaded).
Early CheckEarlyMachine(const std::string &machine_file, bool save) {
  if (!g_early.argument) return Early::kNone;
  sim::ensure_started();
  bool loaded = sim::start_machine_file() != nullptr;
  bool same = machine_file == g_early.argument;
  bool kept = loaded && same && (!save || g_early.lock >= 0);
  if (!(kept && save) && g_early.lock >= 0) close(std::exchange(g_early.lock, -1));
  if (kept) return Early::kKept;
  return loaded && !same ? Early::kWrong : Early::kNone;
}

// The run on the hook's machine goes on: what halctl starts sees the
// machine it runs on, as the platform of a run again would.
std::optional<int> KeepEarlyMachine() {
  if (setenv(sim::kMachineVariable, g_early.profile, 1) != 0)
    return error(kUsage,
                 std::string("cannot set ") + sim::kMachineVariable + ": " + std::strerror(errno));
  return std::nullopt;
}

// Runs halctl again with the machine chosen after the parse.
int RunAgainChoosingLate() {
  if (setenv(kLateVariable, "1", 1) != 0) return CannotRunAgain("setenv");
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

// Before any library of the process starts. The platform loads the machine
// WINSIM_MACHINE names while the library initialises, and ends the process
// when that machine cannot be loaded; so a variable that --machine overrides,
// or any variable at all when only help or the version is asked for, is taken
// out of the environment here, before the libraries' initialisers run (the
// executable's .preinit_array runs first), and the profile --machine names is
// named to the platform (SettleMachine). Only the C library is usable this
// early.
bool OnlyHelp(int argc, char **argv) {
  bool first_word = true;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (std::strcmp(a, "--") == 0) break;
    if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0 ||
        std::strcmp(a, "--help-all") == 0 || std::strcmp(a, "--version") == 0 ||
        std::strcmp(a, "-V") == 0)
      return true;
    if (std::strcmp(a, "--machine") == 0) {
      ++i;
      continue;
    }
    if (a[0] == '-') continue;
    // `halctl help [COMMAND]`
    if (first_word && std::strcmp(a, "help") == 0) return true;
    first_word = false;
  }
  return false;
}

// The --machine value of the command line, or null.
const char *MachineArgument(int argc, char **argv) {
  const char *found = nullptr;
  for (int i = 1; i < argc; ++i) {
    const char *a = argv[i];
    if (std::strcmp(a, "--") == 0) break;
    if (std::strcmp(a, "--machine") == 0 && i + 1 < argc)
      found = argv[++i];
    else if (std::strncmp(a, "--machine=", 10) == 0)
      found = a + 10;
  }
  return found;
}

// Whether two paths name the same existing file.
bool SameFile(const char *a, const char *b) {
  char *ra = realpath(a, nullptr);
  char *rb = realpath(b, nullptr);
  bool same = ra && rb && std::strcmp(ra, rb) == 0;
  std::free(ra);
  std::free(rb);
  return same;
}

// Takes WINSIM_MACHINE out of the environment block `envp` (the one the C
// library adopts as environ) when --machine overrides it or only help is
// asked for. The C library's own environment functions are not ready yet.
// The entry of `name` in the environment block, or null.
char **FindVariable(char **envp, const char *name) {
  const size_t length = std::strlen(name);
  for (char **entry = envp; entry && *entry; ++entry)
    if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') return entry;
  return nullptr;
}

// Whether the command line gives the flag `flag` (before "--"), before it is
// parsed: --json for the error object of a command line that does not parse
// or of a machine that cannot be loaded, --save for the early lock.
bool AsksFor(int argc, char **argv, const char *flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

// A start machine that cannot be loaded is reported as halctl's own error:
// the line on stderr and, with --json, the error object. This runs before
// halctl's own static objects exist: it uses none of them (the flag is
// constant-initialised).
constinit bool g_start_json = false;

bool ReportStartFailure(const char *message) {
  if (g_start_json) {
    std::string text = error_object(kUsage, message);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  std::fprintf(stderr, "halctl: %s\n", message);
  std::fflush(stderr);
  return true;
}

// Takes the --save lock on the profile, when --save may write it and no
// other run holds the lock.
bool LockEarly(const char *argument) {
  char real[PATH_MAX];
  if (check_save_target(argument, real) != SaveTarget::kFits ||
      std::strcmp(real, g_early.profile) != 0)
    return false;
  g_early.lock = lock_profile_at_start(g_early.profile);
  return g_early.lock >= 0;
}

// Names the --machine profile to the platform, so that the library loads on
// it in this process. Left to main (which runs halctl again where it must)
// whenever the command line or the environment make it less than plain: no
// --machine value, one that does not resolve, a run that rerun_on_machine
// or a run again started, a --save lock handed down, a --save the profile
// cannot take or whose lock another run holds, or a machine the platform
// starts on already (WINSIM_MACHINE names it and nothing is to be saved).
void SettleMachine(int argc, char **argv, char **envp) {
  if (FindVariable(envp, kPreparedVariable) || FindVariable(envp, kLateVariable) ||
      FindVariable(envp, kProfileLockVariable))
    return;
  const char *argument = MachineArgument(argc, argv);
  if (!argument || !*argument) return;
  char example[PATH_MAX];
  if (!realpath(machine_profile_path(argument, example, sizeof(example)), g_early.profile)) return;
  bool save = AsksFor(argc, argv, "--save");
  char **named = FindVariable(envp, sim::kMachineVariable);
  if (!save && named && SameFile(std::strchr(*named, '=') + 1, g_early.profile)) return;
  if (save && !LockEarly(argument)) return;
  g_early.argument = argument;
  sim::set_start_machine_file(g_early.profile);
}

// Takes WINSIM_MACHINE out of the environment block `envp` (the one the C
// library adopts as environ) when --machine overrides it or only help is
// asked for; a process that rerun_on_machine started keeps the machine it
// was prepared for. The C library's own environment functions are not ready
// yet.
void ChooseStartMachine(int argc, char **argv, char **envp) {
  g_start_json = AsksFor(argc, argv, "--json");
  sim::set_start_failure_reporter(ReportStartFailure);
  char **entry = FindVariable(envp, sim::kMachineVariable);
  const char *named = entry ? std::strchr(*entry, '=') + 1 : nullptr;
  char **chosen = FindVariable(envp, kChosenVariable);
  if (named && chosen && std::strcmp(std::strchr(*chosen, '=') + 1, named) == 0) return;
  if (!OnlyHelp(argc, argv)) SettleMachine(argc, argv, envp);
  if (!named || !*named) return;
  if (!OnlyHelp(argc, argv)) {
    char **prepared = FindVariable(envp, kPreparedVariable);
    if (prepared && std::strcmp(std::strchr(*prepared, '=') + 1, named) == 0) return;
    const char *machine = MachineArgument(argc, argv);
    char example[PATH_MAX];
    if (!machine || SameFile(machine_profile_path(machine, example, sizeof(example)), named))
      return;
  }
  do {
    entry[0] = entry[1];
  } while (*entry++);
}

__attribute__((section(".preinit_array"),
               used)) void (*const kChooseStartMachine)(int, char **, char **) = ChooseStartMachine;

} // namespace
} // namespace program

bool machine_prepared() { return program::g_prepared; }

int rerun_on_machine(const nlohmann::json &profile) {
  program::TemporaryProfile file;
  if (!file.Write(profile.dump(2) + "\n")) {
    return error(kUsage,
                 std::string("cannot write a temporary machine profile: ") + std::strerror(errno));
  }
  // Everything the child needs is made before the fork.
  std::vector<std::string> env = program::ChildEnvironment(
      {{sim::kMachineVariable, file.path()}, {program::kPreparedVariable, file.path()}});
  std::vector<char *> envp;
  for (auto &entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  static const char kExecFailed[] = "halctl: cannot run /proc/self/exe again (exec)\n";

  std::cout.flush();
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) return program::CannotRunAgain("fork");
  if (child == 0) {
    execve(program::kSelf, program::g_argv, envp.data());
    ssize_t ignored = write(STDERR_FILENO, kExecFailed, sizeof(kExecFailed) - 1);
    (void)ignored;
    _exit(kUsage);
  }
  program::g_delegated = true;
  return program::WaitFor(child);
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

} // namespace halctl

// Chooses the machine for `--machine FILE`: runs halctl again on it unless
// WINSIM_MACHINE names it already and it need not be read again (`read_again`:
// it was read before this process took the profile lock). Returns an exit
// code when this process is done (an error, or a failed exec), nothing when it
// goes on to the command.
static std::optional<int> ChooseMachine(const std::string &machine_file, bool read_again) {
  namespace fs = std::filesystem;
  using namespace halctl;
  if (machine_file.empty() || machine_prepared()) return std::nullopt;
  std::error_code ec;
  char example[PATH_MAX];
  fs::path profile =
      fs::canonical(machine_profile_path(machine_file.c_str(), example, sizeof(example)), ec);
  if (ec) return usage_error("cannot open machine profile " + machine_file + ": " + ec.message());
  if (program::MachineVariableNames(profile) && !read_again)
    return std::nullopt; // the platform started on it
  // Loaded here only to report a bad profile as halctl's own usage error;
  // the run again loads it before the library does.
  try {
    sim::load_profile_file(profile.string(), /*keep_form=*/false);
  } catch (const std::exception &e) {
    return usage_error(e.what());
  }
  return program::ExecOnMachine(profile);
}

// The machine of this run, once the command line is parsed: the one the
// hook named to the platform when the command line asks for it, else
// ChooseMachine's. Returns an exit code when this process is done.
static std::optional<int> PrepareMachine(const std::string &machine_file, bool save) {
  using namespace halctl;
  switch (program::CheckEarlyMachine(machine_file, save)) {
  case program::Early::kKept:
    // Read after the hook took the --save lock, which this process holds
    // until it ends.
    return program::KeepEarlyMachine();
  case program::Early::kWrong: return program::RunAgainChoosingLate();
  case program::Early::kNone: break;
  }
  // One --save at a time on a profile: the lock is taken before the machine
  // is read, and the run that reads it holds it until the profile is saved.
  bool locked_now = false;
  if (save && !program::g_prepared && !holds_profile_lock(machine_file)) {
    if (auto problem = lock_profile(machine_file)) return error(kFailed, *problem);
    locked_now = true;
  }
  return ChooseMachine(machine_file, locked_now);
}

// Every subcommand of `app`, in the order --help lists them.
static std::vector<CLI::App *> SubcommandsOf(CLI::App &app) {
  return app.get_subcommands([](CLI::App *) { return true; });
}

static CLI::App *SubcommandNamed(CLI::App &app, const std::string &name) {
  for (CLI::App *sub : SubcommandsOf(app))
    if (sub->get_name() == name) return sub;
  return nullptr;
}

// "halctl power pl1" for the subcommand pl1 of power.
static std::string CommandPath(const CLI::App &app) {
  std::string path;
  for (const CLI::App *at = &app; at->get_parent(); at = at->get_parent())
    path = " " + at->get_name() + path;
  return "halctl" + path;
}

// "the commands [of halctl power] are: ..."
static std::string CommandList(CLI::App &parent) {
  std::string names;
  for (CLI::App *sub : SubcommandsOf(parent))
    names += (names.empty() ? "" : ", ") + sub->get_name();
  std::string of = parent.get_parent() ? " of " + CommandPath(parent) : "";
  return "the commands" + of + " are: " + names;
}

// "unknown command 'frob'; the commands are: ..." for a word where a command
// of `parent` was expected.
static std::string UnknownCommand(CLI::App &parent, const std::string &word) {
  return "unknown command '" + word + "'; " + CommandList(parent);
}

// After a command line that did not parse: the first word that stands where
// a command is expected (below halctl, or below a command that has commands
// and takes no values of its own) and names none, as an unknown command; or
// the command that needs one of its commands and was given none. Options and
// the value of --machine are passed over.
static std::optional<std::string> FindCommandProblem(CLI::App &app, int argc, char **argv,
                                                     const CLI::ParseError &error) {
  CLI::App *at = &app;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") break;
    if (word == "--machine") {
      ++i;
      continue;
    }
    if (!word.empty() && word[0] == '-') continue;
    if (SubcommandsOf(*at).empty()) break;
    if (CLI::App *sub = SubcommandNamed(*at, word)) {
      at = sub;
      continue;
    }
    bool takes_values =
        !at->get_options([](const CLI::Option *o) { return o->get_positional(); }).empty();
    if (takes_values) break;
    return UnknownCommand(*at, word);
  }
  bool missing = dynamic_cast<const CLI::RequiredError *>(&error) != nullptr;
  if (missing && at->get_require_subcommand_min() > 0 && !SubcommandsOf(*at).empty()) {
    std::string none =
        at->get_parent() ? CommandPath(*at) + " needs a command; " : "a command is needed; ";
    return none + CommandList(*at);
  }
  return std::nullopt;
}

// `halctl help [COMMAND...]`: the help text of halctl or of that command.
static int PrintHelp(CLI::App &app, const std::vector<std::string> &words) {
  CLI::App *at = &app;
  std::string path = app.get_name();
  for (const std::string &word : words) {
    CLI::App *sub = SubcommandNamed(*at, word);
    if (!sub) return halctl::usage_error(UnknownCommand(*at, word));
    at = sub;
    path += " " + word;
  }
  // The formatter, not App::help, which would show the help of `help` itself.
  std::cout << at->get_formatter()->make_help(at, path, CLI::AppFormatMode::Normal);
  return halctl::kOk;
}

// Exit codes as --help and the man page made from it state them.
constexpr const char *kExitCodes = "Exit status:\n"
                                   "  0  done\n"
                                   "  1  the hardware or the library said no\n"
                                   "  2  bad usage or a bad machine file\n";

static int Main(int argc, char **argv) {
  using namespace halctl;
  program::g_argv = argv;
  set_json_output(program::AsksFor(argc, argv, "--json"));
  CLI::App app{"halctl: reads and changes this machine's hardware through the "
               "hardware abstraction library"};
  app.footer(kExitCodes);
  app.require_subcommand(1);
  app.set_version_flag("-V,--version", "halctl " HALCORE_VERSION,
                       "print halctl's version and exit");
  // halctl's own options may also follow the subcommand (`halctl info --json`).
  app.fallthrough();
  Options options;
  std::string machine_file;
  bool save = false;
  app.add_flag("-v,--verbose", options.verbose, "send log records to stderr");
  app.add_flag("--json", options.json, "print structured output as JSON");
  app.add_option("--machine", machine_file,
                 "machine profile (JSON file or directory, or the name of an installed "
                 "example machine) to simulate; default: the one WINSIM_MACHINE names, else "
                 "the built-in machine");
  app.add_flag("--save", save, "write the machine's changed state back to the --machine file");

  std::vector<std::pair<CLI::App *, Command *>> attached;
  for (auto &command : commands())
    attached.emplace_back(command.attach(app), &command);
  std::vector<std::string> help_words;
  CLI::App *help = app.add_subcommand("help", "print the help of halctl or of a command");
  help->add_option("command", help_words, "the command and its subcommands, e.g. power pl1");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp &e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion &e) {
    return app.exit(e);
  } catch (const CLI::ParseError &e) {
    // CLI11's own message as the error line (and object), then the hint;
    // a word that names no command says so.
    std::optional<std::string> unknown = FindCommandProblem(app, argc, argv, e);
    int rc = usage_error(unknown ? *unknown : std::string(e.what()));
    if (!json_output()) std::cerr << "Run with --help for more information.\n";
    return rc;
  }
  set_json_output(options.json);
  if (help->parsed()) return PrintHelp(app, help_words);
  options.save = save;
  if (app.count("--machine") && machine_file.empty())
    return usage_error("--machine: an empty value names no machine profile");
  if (save && machine_file.empty()) return usage_error("--save needs --machine FILE");
  if (save)
    if (auto problem = save_target_problem(machine_file)) return usage_error(*problem);

  program::g_prepared = program::TakePreparedMarker();
  unsetenv(program::kLateVariable);
  unsetenv(program::kChosenVariable);
  if (auto done = PrepareMachine(machine_file, save)) return *done;
  // A failed save is the error of the command's one JSON object
  // (finish_output prints it).
  if (save) hold_json_output();
  // The machine WINSIM_MACHINE names, or the built-in one: normally started
  // already, when the library loaded (the built-in one is read section by
  // section as the command needs them).
  sim::ensure_started();
  configure_logging(options.verbose);

  int rc = kUsage;
  for (auto &[sub, command] : attached) {
    if (sub && sub->parsed()) {
      try {
        rc = command->run(options);
      } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
      } catch (const UsageError &e) {
        return usage_error(e.what());
      }
    }
  }
  if (save && rc != kUsage && !program::g_delegated) {
    try {
      save_machine(machine_file);
    } catch (const std::exception &e) {
      rc = error(kFailed, e.what());
    }
  }
  return rc;
}

int main(int argc, char **argv) {
  return halctl::finish_output(halctl::run_guarded([&] { return Main(argc, argv); }));
}
