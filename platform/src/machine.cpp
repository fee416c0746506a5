#include <sim/faults.h>
#include <sim/ledger.h>
#include <sim/machine.h>
#include <sim/smbios.h>

#include "profile_form.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Generated at build time from profiles/default/*.json: each part's text and
// its top-level keys.
extern const char *const kDefaultProfileParts[];
extern const char *const *const kDefaultProfilePartKeys[];
extern const unsigned kDefaultProfilePartCount;

namespace sim {
namespace {

std::vector<Section *> &registry() {
  static std::vector<Section *> r;
  return r;
}

std::recursive_mutex &load_lock() {
  static std::recursive_mutex m;
  return m;
}

bool g_loaded = false;
bool g_loading = false;
std::string g_profile_directory;
// The sections of the start machine that have not been read yet: a process
// that starts on the built-in machine reads it section by section, each when
// it is first needed, so that it pays only for the areas it touches.
std::vector<Section *> g_pending;
// Set while a machine is loaded whole (started, nothing pending, no load
// running): the accessors then read it without taking the load lock, so that
// calls on several threads are not ordered by the loader.
std::atomic<bool> g_settled{false};

// Called with the load lock held, whenever the three above change.
void note_settled() {
  g_settled.store(g_loaded && !g_loading && g_pending.empty(), std::memory_order_release);
}
// Set by a host before the platform starts (constant-initialised, so that it
// may be set before this library's static initialisers run).
constinit StartFailureReporter g_start_failure_reporter = nullptr;
// The profile a host named for the start machine, and whether it was loaded.
constinit const char *g_start_machine_file = nullptr;
constinit bool g_start_machine_taken = false;

// The profile file the machine was last loaded from, as written and as the
// sections saved it right after the load: what save_profile_file needs to
// keep the file's own form.
struct LoadedFile {
  std::filesystem::path path; // canonical
  std::string text;           // as it was read
  ordered_json written;       // in the file's own key order
  json loaded;
};
std::optional<LoadedFile> g_loaded_file;

// Sets the profile directory for the duration of one load.
class ProfileDirectoryScope {
public:
  explicit ProfileDirectoryScope(std::string dir) : saved_(std::move(g_profile_directory)) {
    g_profile_directory = std::move(dir);
  }
  ~ProfileDirectoryScope() { g_profile_directory = std::move(saved_); }

private:
  std::string saved_;
};

} // namespace

void register_section(Section *section) { registry().push_back(section); }

std::vector<Section *> sections() { return registry(); }

json merge_profiles(json base, const json &over) {
  if (!base.is_object() || !over.is_object()) return over;
  for (auto it = over.begin(); it != over.end(); ++it) {
    auto mine = base.find(it.key());
    if (mine != base.end() && mine->is_object() && it->is_object())
      *mine = merge_profiles(std::move(*mine), *it);
    else
      base[it.key()] = *it;
  }
  return base;
}

namespace {

// The built-in machine's parts, each read once and only when a section it
// holds is first needed (a process that reads only the SMBIOS record parses
// none of the device tree): tests reset the machine very often, and the text
// never changes.
const json &default_part(unsigned i) {
  struct Part {
    std::once_flag parsed;
    json value;
  };
  static const std::unique_ptr<Part[]> parts(new Part[kDefaultProfilePartCount]);
  if (i >= kDefaultProfilePartCount) throw std::out_of_range("no built-in machine part");
  Part &part = parts[i];
  std::call_once(part.parsed, [&part, i] { part.value = json::parse(kDefaultProfileParts[i]); });
  return part.value;
}

} // namespace

json default_profile() {
  json merged = json::object();
  for (unsigned i = 0; i < kDefaultProfilePartCount; ++i)
    merged = merge_profiles(std::move(merged), default_part(i));
  return merged;
}

namespace {

bool part_has_key(unsigned part, const char *key) {
  for (const char *const *k = kDefaultProfilePartKeys[part]; *k; ++k)
    if (std::strcmp(*k, key) == 0) return true;
  return false;
}

// The built-in machine's value for one section, as default_profile() would
// give it: the parts that hold the key, merged in name order. Null when no
// part holds it.
std::optional<json> default_section_value(const char *key) {
  std::optional<json> value;
  for (unsigned i = 0; i < kDefaultProfilePartCount; ++i) {
    if (!part_has_key(i, key)) continue;
    const json &mine = default_part(i).at(key);
    value = value ? merge_profiles(std::move(*value), mine) : mine;
  }
  return value;
}

// Reads a pending section of the built-in machine. The built-in machine is
// part of the platform and loads whole in its tests; a section of it that
// does not load here is a broken build, reported as a machine that cannot be
// loaded is.
void load_pending(Section *section) {
  auto it = std::find(g_pending.begin(), g_pending.end(), section);
  if (it == g_pending.end()) return;
  g_pending.erase(it);
  g_loading = true;
  try {
    if (std::optional<json> value = default_section_value(section->key())) section->load(*value);
  } catch (const std::exception &e) {
    std::fflush(stdout);
    std::fprintf(stderr, "winsim: the built-in machine's %s section does not load: %s\n",
                 section->key(), e.what());
    std::fflush(stderr);
    std::_Exit(kBadMachineExitCode);
  }
  g_loading = false;
  note_settled();
}

} // namespace

// An exception's message without the JSON library's tag
// ("[json.exception.type_error.302] type must be ...").
static std::string plain_message(const std::exception &e) {
  std::string what = e.what();
  if (what.starts_with("[json.exception.")) {
    size_t end = what.find("] ");
    if (end != std::string::npos) what.erase(0, end + 2);
  }
  return what;
}

// A profile on the built-in machine ("base": "default") reads the sections
// it gives, each over the built-in one, at once, so that a mistake in them is
// the load's error; the sections it leaves to the built-in machine, which
// loads whole in its tests, are read when first needed, as on the built-in
// machine itself.
void load_profile(const json &profile) {
  std::lock_guard<std::recursive_mutex> g(load_lock());
  g_loaded_file.reset();
  if (!profile.is_object())
    throw std::runtime_error("machine profile: the document must be an object");
  bool on_default = false;
  if (auto b = profile.find("base"); b != profile.end()) {
    if (*b != "default")
      throw std::runtime_error("machine profile: \"base\" may only be \"default\"");
    on_default = true;
  }
  for (auto it = profile.begin(); it != profile.end(); ++it) {
    if (it.key().empty() || it.key()[0] == '_' || (on_default && it.key() == "base")) continue;
    bool known = false;
    for (Section *s : registry())
      known = known || it.key() == s->key();
    if (!known) throw std::runtime_error("machine profile: " + it.key() + ": unknown section");
  }
  // From here on every section is replaced: a section of the built-in machine
  // that this profile leaves as it is stays to be read later.
  g_pending.clear();
  g_loading = true;
  note_settled();
  std::vector<Section *> left;
  try {
    for (Section *s : registry()) {
      s->clear();
      auto v = profile.find(s->key());
      if (v == profile.end()) {
        if (on_default) left.push_back(s);
        continue;
      }
      try {
        std::optional<json> mine = on_default ? default_section_value(s->key()) : std::nullopt;
        if (mine)
          s->load(merge_profiles(std::move(*mine), *v));
        else
          s->load(*v);
      } catch (const ProfileError &e) {
        // A path given from inside the section gains the section's key.
        std::string what = e.what(), key = s->key();
        bool full = what.starts_with(key) && what.size() > key.size() &&
                    std::string_view(".:[").find(what[key.size()]) != std::string_view::npos;
        throw std::runtime_error("machine profile: " + (full ? what : key + "." + what));
      } catch (const std::exception &e) {
        // A reader that names no path: at least the section.
        throw std::runtime_error(std::string("machine profile: ") + s->key() + ": " +
                                 plain_message(e));
      }
    }
  } catch (...) {
    g_loading = false;
    note_settled();
    throw;
  }
  g_pending = std::move(left);
  g_loading = false;
  g_loaded = true;
  note_settled();
}

namespace {

// How deep a profile may nest. The deepest section needs a handful of levels;
// a document nested thousands deep is a mistake or an attack, and every
// recursive walk over the machine (merge, compare, save) would run out of
// stack on it.
constexpr int kMaxProfileDepth = 256;

// Where a parse stands: the key path to the value being read, kept by the
// parser's callback so that too deep a document can be refused with it.
class NestingGuard {
public:
  // `depth` counts the containers around the one an event starts; `key` is
  // the key a key event read.
  bool operator()(int depth, json::parse_event_t event, const std::string *key) {
    using Event = json::parse_event_t;
    switch (event) {
    case Event::object_start:
    case Event::array_start:
      if (depth >= kMaxProfileDepth)
        throw ProfileError(path(),
                           "nested more than " + std::to_string(kMaxProfileDepth) + " levels deep");
      frames_.push_back(Frame{event == Event::array_start, {}, 0});
      break;
    case Event::key:
      if (!frames_.empty() && key) frames_.back().key = *key;
      break;
    case Event::object_end:
    case Event::array_end:
      if (!frames_.empty()) frames_.pop_back();
      next_item();
      break;
    case Event::value: next_item(); break;
    }
    return true;
  }

private:
  struct Frame {
    bool array;
    std::string key;
    size_t index;
  };

  void next_item() {
    if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
  }

  // The path of the value being read; a long one keeps its first steps.
  std::string path() const {
    constexpr size_t kShown = 8;
    std::string out;
    for (size_t i = 0; i < frames_.size() && i < kShown; ++i)
      out = frames_[i].array ? profile_path(out, frames_[i].index)
                             : profile_path(out, frames_[i].key);
    if (frames_.size() > kShown) out += "...";
    return out.empty() ? "the document" : out;
  }

  std::vector<Frame> frames_;
};

// Builds a document in the file's own key order from the parser's events.
// Each member goes at the end of its object, and repeated keys are merged
// when the object closes (the first one's place, the last one's value, as
// a look-up of each key would give), so that the parse stays linear in the
// number of members however many one object has. The guard sees the events
// as the parser's callback would.
class OrderedBuilder {
public:
  explicit OrderedBuilder(NestingGuard &guard) : guard_(guard) {}

  ordered_json take() { return std::move(root_); }

  bool null() { return value(nullptr); }
  bool boolean(bool b) { return value(b); }
  bool number_integer(ordered_json::number_integer_t n) { return value(n); }
  bool number_unsigned(ordered_json::number_unsigned_t n) { return value(n); }
  bool number_float(ordered_json::number_float_t n, const std::string &) { return value(n); }
  bool string(std::string &text) { return value(std::move(text)); }
  bool binary(ordered_json::binary_t &bytes) {
    return value(ordered_json::binary(std::move(bytes)));
  }

  bool start_object(std::size_t) { return open(ordered_json::object(), Event::object_start); }
  bool start_array(std::size_t) { return open(ordered_json::array(), Event::array_start); }

  bool key(std::string &name) {
    guard_(depth(), Event::key, &name);
    auto &members = open_.back()->get_ref<ordered_json::object_t &>();
    members.Container::emplace_back(std::move(name), nullptr);
    member_ = &members.back().second;
    return true;
  }

  bool end_object() {
    guard_(depth() - 1, Event::object_end, nullptr);
    merge_repeated(open_.back()->get_ref<ordered_json::object_t &>());
    open_.pop_back();
    return true;
  }

  bool end_array() {
    guard_(depth() - 1, Event::array_end, nullptr);
    open_.pop_back();
    return true;
  }

  template <class Error> bool parse_error(std::size_t, const std::string &, const Error &error) {
    throw error;
  }

private:
  using Event = json::parse_event_t;
  using Members = ordered_json::object_t;

  int depth() const { return static_cast<int>(open_.size()); }

  // Where the next value goes: the document, the member its key made, or the
  // end of the open array.
  ordered_json &slot() {
    if (open_.empty()) return root_;
    ordered_json &container = *open_.back();
    if (!container.is_array()) return *member_;
    container.push_back(nullptr);
    return container.back();
  }

  template <class Value> bool value(Value &&v) {
    guard_(depth(), Event::value, nullptr);
    slot() = std::forward<Value>(v);
    return true;
  }

  bool open(ordered_json container, Event event) {
    guard_(depth(), event, nullptr);
    ordered_json &at = slot();
    at = std::move(container);
    open_.push_back(&at);
    return true;
  }

  static void merge_repeated(Members &object) {
    auto &members = static_cast<Members::Container &>(object);
    if (members.size() < 2) return;
    std::unordered_map<std::string_view, size_t> last;
    last.reserve(members.size());
    for (size_t i = 0; i < members.size(); ++i)
      last[members[i].first] = i;
    if (last.size() == members.size()) return;
    Members::Container merged;
    for (size_t i = 0; i < members.size(); ++i) {
      auto found = last.find(members[i].first);
      if (found == last.end()) continue; // a later repeat of a key already placed
      merged.emplace_back(members[i].first, std::move(members[found->second].second));
      last.erase(found);
    }
    members.swap(merged);
  }

  NestingGuard &guard_;
  ordered_json root_;
  std::vector<ordered_json *> open_; // the containers being read, innermost last
  ordered_json *member_ = nullptr;   // the value of the key just read
};

// A JSON syntax error as "line L, column C: what is wrong".
std::string syntax_problem(const json::parse_error &e) {
  std::string what = e.what();
  constexpr std::string_view kAt = "parse error at ", kSyntax = "syntax error while parsing ";
  size_t at = what.find(kAt);
  if (at == std::string::npos) return what;
  std::string where = what.substr(at + kAt.size());
  size_t colon = where.find(": ");
  if (colon == std::string::npos) return where;
  std::string problem = where.substr(colon + 2);
  where.resize(colon);
  // "syntax error while parsing value - invalid literal; last read: '...'":
  // the lexer's finding and what was expected, without the echo of the input.
  if (problem.starts_with(kSyntax) && problem.find(" - ") != std::string::npos)
    problem = problem.substr(problem.find(" - ") + 3);
  size_t echo = problem.find("; last read: '");
  if (echo != std::string::npos) {
    size_t expected = problem.find("'; expected ", echo);
    problem = problem.substr(0, echo) +
              (expected == std::string::npos ? "" : problem.substr(expected + 1));
  }
  return where + ": not valid JSON: " + problem;
}

} // namespace

// The text of a profile file.
static std::string read_profile_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open machine profile " + path);
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw std::runtime_error("cannot read machine profile " + path);
  return text.str();
}

// A profile file's document, from its text. Comments are allowed; nesting is
// bounded (kMaxProfileDepth).
template <typename Json>
static Json parse_profile(const std::string &path, const std::string &text) {
  try {
    NestingGuard guard;
    if constexpr (std::is_same_v<Json, ordered_json>) {
      OrderedBuilder builder(guard);
      ordered_json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/true);
      return builder.take();
    }
    return Json::parse(
        text,
        [&guard](int depth, json::parse_event_t event, Json &parsed) {
          bool key = event == json::parse_event_t::key && parsed.is_string();
          return guard(depth, event,
                       key ? parsed.template get_ptr<const std::string *>() : nullptr);
        },
        true, /*ignore_comments=*/true);
  } catch (const json::parse_error &e) {
    throw std::runtime_error(path + ": " + syntax_problem(e));
  } catch (const ProfileError &e) {
    throw std::runtime_error(path + ": " + e.what());
  } catch (const json::exception &e) {
    throw std::runtime_error(path + ": " + plain_message(e));
  }
}

std::string profile_directory() { return g_profile_directory; }

void load_profile_file(const std::string &path, bool keep_form) {
  namespace fs = std::filesystem;
  std::lock_guard<std::recursive_mutex> g(load_lock());
  if (!fs::is_directory(path)) {
    ProfileDirectoryScope scope(fs::path(path).parent_path().string());
    std::string text = read_profile_text(path);
    ordered_json written = parse_profile<ordered_json>(path, text);
    load_profile(json(written));
    if (!keep_form) return;
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (!ec)
      g_loaded_file = LoadedFile{canonical, std::move(text), std::move(written), save_profile()};
    return;
  }
  ProfileDirectoryScope scope(path);
  // A directory profile: its *.json files, merged in name order.
  std::vector<fs::path> parts;
  for (auto &entry : fs::directory_iterator(path))
    if (entry.path().extension() == ".json") parts.push_back(entry.path());
  std::sort(parts.begin(), parts.end());
  // A directory without parts is a mistake (a wrong path, a failed copy), not
  // a machine without hardware.
  if (parts.empty())
    throw std::runtime_error("machine profile " + path + ": the directory holds no *.json parts");
  json doc = json::object();
  for (auto &part : parts)
    doc = merge_profiles(std::move(doc),
                         parse_profile<json>(part.string(), read_profile_text(part.string())));
  load_profile(doc);
}

void load_profile(const json &profile, const std::string &directory) {
  std::lock_guard<std::recursive_mutex> g(load_lock());
  ProfileDirectoryScope scope(directory);
  load_profile(profile);
}

void load_default_machine() { load_profile(default_profile()); }

// The built-in machine as a process starts on it: every section empty, each
// read when it is first needed.
static void start_default_machine() {
  g_loaded_file.reset();
  for (Section *s : registry())
    s->clear();
  g_pending = registry();
  g_loaded = true;
  note_settled();
}

// The start machine from the profile the host named; false when none was
// named or it cannot be loaded (the host reports that one itself).
static bool load_named_start_machine() {
  if (!g_start_machine_file || !*g_start_machine_file) return false;
  try {
    load_profile_file(g_start_machine_file);
  } catch (...) {
    return false;
  }
  g_start_machine_taken = true;
  return true;
}

// The machine a process starts on: the profile WINSIM_MACHINE names, or the
// built-in one. This usually runs inside the static initialisation of the
// library that first calls the platform, where an exception would end the
// process through std::terminate with no useful message, and where exit()
// would run the destructors of half-initialised libraries (and of the load
// lock we hold). A machine that cannot be loaded is therefore reported on
// stderr and ends the process at once with status 2, after flushing what the
// program has written so far: running on another machine than the one asked
// for would be worse.
//
// A host may name the profile to start on (set_start_machine_file): it is
// tried first, and one that cannot be loaded leaves the choice above. A host
// may also name a table file that the start machine takes in place of its
// own SMBIOS table (set_start_table_file).
static void load_start_machine() {
  if (load_named_start_machine()) {
    apply_start_table_file();
    return;
  }
  const char *named = std::getenv(kMachineVariable);
  if (!named || !*named) {
    start_default_machine();
    apply_start_table_file();
    return;
  }
  const char *reason = nullptr;
  std::string what;
  try {
    load_profile_file(named);
    apply_start_table_file();
    return;
  } catch (const std::exception &e) {
    what = e.what();
    reason = what.c_str();
  } catch (...) {
    reason = "unexpected error";
  }
  std::fflush(stdout);
  std::string message = std::string("cannot load the machine ") + kMachineVariable + " names (" +
                        named + "): " + reason;
  bool reported = g_start_failure_reporter && g_start_failure_reporter(message.c_str());
  if (!reported) std::fprintf(stderr, "winsim: %s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(kBadMachineExitCode);
}

void set_start_failure_reporter(StartFailureReporter reporter) noexcept {
  g_start_failure_reporter = reporter;
}

void set_start_machine_file(const char *path) noexcept {
  g_start_machine_file = path;
  g_start_machine_taken = false;
}

const char *start_machine_file() noexcept {
  return g_start_machine_taken ? g_start_machine_file : nullptr;
}

void ensure_started() {
  std::lock_guard<std::recursive_mutex> g(load_lock());
  if (!g_loaded && !g_loading) load_start_machine();
}

void ensure_loaded() {
  if (g_settled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> g(load_lock());
  ensure_started();
  finish_loading();
}

void finish_loading() {
  std::lock_guard<std::recursive_mutex> g(load_lock());
  while (g_loaded && !g_loading && !g_pending.empty())
    load_pending(g_pending.front());
}

void ensure_loaded(Section &section) {
  if (g_settled.load(std::memory_order_acquire)) return;
  std::lock_guard<std::recursive_mutex> g(load_lock());
  ensure_started();
  if (!g_loading) load_pending(&section);
}

json save_profile() {
  ensure_loaded();
  json doc = json::object();
  for (Section *s : registry())
    doc[s->key()] = s->save();
  return doc;
}

namespace {

// Writes `text` to a new file beside `target` and renames it over `target`,
// so that `target` holds either its old content or all of the new one. The
// new file takes the old one's permissions.
void replace_file(const std::filesystem::path &target, const std::string &text) {
  namespace fs = std::filesystem;
  std::string pattern =
      (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = mkstemp(pattern.data());
  if (fd < 0)
    throw std::runtime_error("cannot write machine profile " + target.string() + ": " +
                             std::strerror(errno));
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    // A test stands in a full disk here: half the text, then the error.
    if (auto f = fault("write")) {
      [[maybe_unused]] ssize_t half = write(fd, text.data(), text.size() / 2);
      errno = f->last_error ? int(f->last_error) : ENOSPC;
      ok = false;
      break;
    }
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += size_t(n);
  }
  int error = ok ? 0 : errno;
  struct stat old {};
  mode_t mode = 0;
  if (stat(target.c_str(), &old) == 0) {
    mode = old.st_mode & 07777;
  } else {
    mode = umask(0);
    umask(mode);
    mode = 0666 & ~mode;
  }
  if (ok && fchmod(fd, mode) != 0) ok = false;
  if (ok && fsync(fd) != 0) ok = false;
  if (!ok && !error) error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && rename(pattern.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(pattern.c_str());
    throw std::runtime_error("cannot write machine profile " + target.string() + ": " +
                             std::strerror(error ? error : EIO));
  }
}

} // namespace

// The file the machine was loaded from when that is `path`, else null.
static const LoadedFile *loaded_from(const std::string &path) {
  std::error_code ec;
  std::filesystem::path canonical = std::filesystem::canonical(path, ec);
  if (ec || !g_loaded_file || g_loaded_file->path != canonical) return nullptr;
  return &*g_loaded_file;
}

ordered_json save_profile_keeping_form(const std::string &path) {
  std::lock_guard<std::recursive_mutex> g(load_lock());
  json now = save_profile();
  const LoadedFile *file = loaded_from(path);
  if (!file) return ordered_json(now);
  return keep_form(&file->written, file->loaded, now, /*top=*/true);
}

std::optional<std::string> profile_text_to_save(const std::string &path) {
  std::lock_guard<std::recursive_mutex> g(load_lock());
  json now = save_profile();
  const LoadedFile *file = loaded_from(path);
  if (!file) return ordered_json(now).dump(2) + "\n";
  if (now == file->loaded) return std::nullopt;
  ordered_json formed = keep_form(&file->written, file->loaded, now, /*top=*/true);
  // The text with only the changed values written anew, where it reads back
  // as the document in the file's form (it always should).
  std::optional<std::string> kept = keep_text(file->text, file->written, file->loaded, now);
  if (kept && json::parse(*kept, nullptr, false, /*ignore_comments=*/true) == json(formed))
    return kept;
  return formed.dump(2) + "\n";
}

void save_profile_file(const std::string &path) {
  namespace fs = std::filesystem;
  if (fs::is_directory(path))
    throw std::runtime_error("cannot save into a directory profile: " + path);
  std::optional<std::string> text = profile_text_to_save(path);
  if (!text) return; // nothing changed: the file stays as it is
  // Beside the file itself when `path` is a link, so that the link stays.
  std::error_code ec;
  fs::path target = fs::weakly_canonical(path, ec);
  replace_file(ec ? fs::path(path) : target, *text);
}

ProfileError::ProfileError(std::string_view key_path, std::string_view problem)
    : std::runtime_error(std::string(key_path) + ": " + std::string(problem)) {}

std::string profile_path(std::string_view key_path, std::string_view field) {
  if (key_path.empty()) return std::string(field);
  return std::string(key_path) + "." + std::string(field);
}

std::string profile_path(std::string_view key_path, size_t index) {
  return std::string(key_path) + "[" + std::to_string(index) + "]";
}

namespace {

[[noreturn]] void out_of_range(std::string_view key_path, const std::string &min,
                               const std::string &max) {
  throw ProfileError(key_path, "must be an integer from " + min + " to " + max);
}

// The integer a JSON number stands for, as a sign and a magnitude; nullopt for
// a fraction, an infinity or a number beyond 64 bits.
struct Whole {
  bool negative;
  uint64_t magnitude;
};

std::optional<Whole> whole_of(const json &value) {
  if (value.is_number_unsigned()) return Whole{false, value.get<uint64_t>()};
  if (value.is_number_integer()) {
    int64_t i = value.get<int64_t>();
    if (i >= 0) return Whole{false, uint64_t(i)};
    return Whole{true, uint64_t(0) - uint64_t(i)};
  }
  double d = value.get<double>();
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  // 2^64 and beyond, or below -2^63, fit neither form.
  if (d >= 18446744073709551616.0 || d < -9223372036854775808.0) return std::nullopt;
  if (d >= 0) return Whole{false, uint64_t(d)};
  return Whole{true, uint64_t(-d)};
}

std::optional<Whole> checked_whole(const json &value, std::string_view key_path) {
  if (!value.is_number()) throw ProfileError(key_path, "must be a number");
  return whole_of(value);
}

} // namespace

namespace detail {

int64_t profile_signed(const json &value, std::string_view key_path, int64_t min, int64_t max) {
  std::optional<Whole> w = checked_whole(value, key_path);
  const uint64_t limit = w && w->negative ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
  if (w && w->magnitude <= limit) {
    int64_t i = w->negative ? int64_t(uint64_t(0) - w->magnitude) : int64_t(w->magnitude);
    if (i >= min && i <= max) return i;
  }
  out_of_range(key_path, std::to_string(min), std::to_string(max));
}

uint64_t profile_unsigned(const json &value, std::string_view key_path, uint64_t min,
                          uint64_t max) {
  std::optional<Whole> w = checked_whole(value, key_path);
  if (w && (!w->negative || w->magnitude == 0) && w->magnitude >= min && w->magnitude <= max)
    return w->magnitude;
  out_of_range(key_path, std::to_string(min), std::to_string(max));
}

} // namespace detail

bool profile_bool(const json &value, std::string_view key_path) {
  if (!value.is_boolean()) throw ProfileError(key_path, "must be true or false");
  return value.get<bool>();
}

std::string profile_string(const json &value, std::string_view key_path) {
  if (!value.is_string()) throw ProfileError(key_path, "must be text");
  return value.get<std::string>();
}

const json &profile_array(const json &value, std::string_view key_path) {
  if (!value.is_array()) throw ProfileError(key_path, "must be an array");
  return value;
}

namespace {

bool known_field(const std::string &key, std::initializer_list<const char *> known) {
  bool ok = key.starts_with("_");
  for (const char *k : known)
    ok = ok || key == k;
  return ok;
}

} // namespace

void check_profile_fields(const json &object, std::initializer_list<const char *> known,
                          std::string_view key_path) {
  if (!object.is_object()) throw ProfileError(key_path, "must be an object");
  for (auto it = object.begin(); it != object.end(); ++it)
    if (!known_field(it.key(), known))
      throw ProfileError(profile_path(key_path, it.key()), "unknown field");
}

bool profile_fields_known(const json &object, std::initializer_list<const char *> known) {
  if (!object.is_object()) return false;
  for (auto it = object.begin(); it != object.end(); ++it)
    if (!known_field(it.key(), known)) return false;
  return true;
}

ProfileObject::ProfileObject(const json &object, std::string key_path,
                             std::initializer_list<const char *> known)
    : object_(object), path_(std::move(key_path)) {
  check_profile_fields(object_, known, path_);
}

const json &ProfileObject::at(const char *field) const {
  auto it = object_.find(field);
  if (it == object_.end()) throw ProfileError(path(field), "missing");
  return *it;
}

bool ProfileObject::boolean(const char *field, bool fallback) const {
  return has(field) ? profile_bool(object_[field], path(field)) : fallback;
}

std::string ProfileObject::text(const char *field, std::string fallback) const {
  return has(field) ? profile_string(object_[field], path(field)) : std::move(fallback);
}

void reset_all() {
  load_default_machine();
  clear_faults();
  reset_calls();
  ledger().reset();
}

} // namespace sim
