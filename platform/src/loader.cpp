// Run-time loading: the simulated machine's modules, their handles, reference
// counts and entry points. The module set is a table filled by the platform
// areas (sim/loader.h); this file only answers the loader calls from it.
#include <sim/faults.h>
#include <sim/ledger.h>
#include <sim/loader.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {
namespace {

struct Export {
  std::string name;
  FARPROC proc;
  // Asked at each GetProcAddress call that reaches this entry, so an export can come and go at run
  // time. An empty function means it is there.
  std::function<bool()> present;
};

struct Module {
  std::string file_name; // as registered ("kernel32.dll")
  std::string key;       // lower case, for lookups
  ModuleOptions options;
  std::vector<Export> exports;
  // Changed under the state's lock; read without it by the calls that only
  // ask whether the module is loaded.
  std::atomic<unsigned> references{0};

  HMODULE handle() { return reinterpret_cast<HMODULE>(this); }
  std::string directory() const {
    return options.directory.empty() ? kSystemDirectory : options.directory;
  }
  std::string path() const { return directory() + "\\" + file_name; }
  bool present() const { return !options.present || options.present(); }
  // Loaded now: GetModuleHandleW and GetProcAddress see it.
  bool loaded() const { return options.always_loaded || references > 0; }
};

struct LoaderState {
  std::mutex lock;
  // Held by pointer so that growing the vector leaves each Module, and thus each handle, at its
  // address. Entries are only ever added, which lets callers keep a Module pointer after dropping
  // the lock.
  std::vector<std::unique_ptr<Module>> modules;
  Module *executable = nullptr;
};

std::string lower_ascii(std::string text) {
  for (char &c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// "kernel32" -> "kernel32.dll", "name." -> "name", anything else unchanged.
std::string module_key(std::string name) {
  name = lower_ascii(std::move(name));
  if (!name.empty() && name.back() == '.') {
    name.pop_back();
    return name;
  }
  if (name.find('.') == std::string::npos) name += ".dll";
  return name;
}

Module *find_locked(LoaderState &s, const std::string &key) {
  for (auto &m : s.modules)
    if (m->key == key) return m.get();
  return nullptr;
}

Module &add_locked(LoaderState &s, const std::string &file_name) {
  std::string key = module_key(file_name);
  if (Module *m = find_locked(s, key)) return *m;
  auto m = std::make_unique<Module>();
  m->file_name = file_name.find('.') == std::string::npos ? file_name + ".dll" : file_name;
  m->key = key;
  s.modules.push_back(std::move(m));
  return *s.modules.back();
}

LoaderState &loader_state() {
  static LoaderState *s = [] {
    auto *st = new LoaderState;
    Module &exe = add_locked(*st, kApplicationFileName);
    exe.options.directory = kApplicationDirectory;
    exe.options.always_loaded = true;
    st->executable = &exe;
    add_locked(*st, "kernel32.dll").options.always_loaded = true;
    return st;
  }();
  return *s;
}

// A wide module name or path as narrow text. Units outside ASCII become 0x01,
// which no registered name contains, so such names are simply not found.
std::string narrow_name(LPCWSTR text) {
  std::string out;
  for (; *text; ++text)
    out += *text < 0x80 ? char(*text) : '\x01';
  return out;
}

struct NameQuery {
  std::string directory; // lower case, '\' separators, no trailing separator
  std::string key;
};

// Splits at the last separator: "C:/Dir/Foo" gives the directory "c:\dir" and the key "foo.dll". A
// bare name leaves the directory empty, which lookup() takes as matching a module wherever it
// lives.
NameQuery parse_name(const std::string &text) {
  std::string t = text;
  std::replace(t.begin(), t.end(), '/', '\\');
  NameQuery q;
  size_t slash = t.rfind('\\');
  if (slash == std::string::npos) {
    q.key = module_key(t);
    return q;
  }
  q.key = module_key(t.substr(slash + 1));
  q.directory = lower_ascii(t.substr(0, slash));
  while (!q.directory.empty() && q.directory.back() == '\\')
    q.directory.pop_back();
  return q;
}

// The module a name or path refers to, if the machine has it.
Module *lookup(const std::string &text) {
  NameQuery q = parse_name(text);
  Module *m = nullptr;
  {
    std::lock_guard<std::mutex> g(loader_state().lock);
    m = find_locked(loader_state(), q.key);
  }
  if (!m) return nullptr;
  if (!q.directory.empty() && q.directory != lower_ascii(m->directory())) return nullptr;
  return m->present() ? m : nullptr;
}

// The module behind a handle the platform gave out, or null.
Module *from_handle(HMODULE handle) {
  std::lock_guard<std::mutex> g(loader_state().lock);
  for (auto &m : loader_state().modules)
    if (m->handle() == handle) return m.get();
  return nullptr;
}

// Copies `text` with its terminator when it fits into `size` units.
bool copy_wide(const std::string &text, LPWSTR buffer, size_t size) {
  // Equality fails too, because the terminator needs a unit: three characters need a size of at
  // least 4. On failure the buffer is left untouched.
  if (!buffer || size <= text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    buffer[i] = WCHAR(static_cast<unsigned char>(text[i]));
  buffer[text.size()] = 0;
  return true;
}

} // namespace

void register_module(const std::string &file_name, ModuleOptions options) {
  std::lock_guard<std::mutex> g(loader_state().lock);
  add_locked(loader_state(), file_name).options = std::move(options);
}

void register_export(const std::string &module, const std::string &name, FARPROC proc,
                     std::function<bool()> present) {
  std::lock_guard<std::mutex> g(loader_state().lock);
  add_locked(loader_state(), module).exports.push_back(Export{name, proc, std::move(present)});
}

void set_executable(const std::string &directory, const std::string &file_name) {
  std::lock_guard<std::mutex> g(loader_state().lock);
  Module &exe = *loader_state().executable;
  exe.file_name = file_name;
  exe.key = module_key(file_name);
  exe.options.directory = directory;
}

unsigned module_references(const std::string &file_name) {
  std::lock_guard<std::mutex> g(loader_state().lock);
  Module *m = find_locked(loader_state(), module_key(file_name));
  return m ? m->references.load() : 0u;
}

} // namespace sim

using sim::Module;

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName) {
  if (auto f = sim::fault("GetModuleHandleW"))
    return reinterpret_cast<HMODULE>(static_cast<intptr_t>(f->result));
  if (!lpModuleName) return sim::loader_state().executable->handle();
  Module *m = sim::lookup(sim::narrow_name(lpModuleName));
  if (!m || !m->loaded()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  return m->handle();
}

extern "C" HMODULE WINAPI LoadLibraryW(LPCWSTR lpLibFileName) {
  if (auto f = sim::fault("LoadLibraryW"))
    return reinterpret_cast<HMODULE>(static_cast<intptr_t>(f->result));
  if (!lpLibFileName || !*lpLibFileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Module *m = sim::lookup(sim::narrow_name(lpLibFileName));
  if (!m) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> g(sim::loader_state().lock);
    ++m->references;
  }
  sim::ledger().acquire(sim::Resource::Module, m->handle());
  return m->handle();
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
  if (auto f = sim::fault("FreeLibrary")) return BOOL(f->result);
  Module *m = sim::from_handle(hLibModule);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // A release without a matching LoadLibraryW counts as a misuse.
  sim::ledger().release(sim::Resource::Module, m->handle());
  std::lock_guard<std::mutex> g(sim::loader_state().lock);
  if (m->references > 0) {
    --m->references;
    return TRUE;
  }
  if (m->options.always_loaded) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  if (auto f = sim::fault("GetProcAddress"))
    return reinterpret_cast<FARPROC>(static_cast<intptr_t>(f->result));
  Module *m = hModule ? sim::from_handle(hModule) : sim::loader_state().executable;
  if (!m || !m->loaded()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  // An ordinal (high word zero) is never found: no module exports by number.
  if (!lpProcName || (reinterpret_cast<uintptr_t>(lpProcName) >> 16) == 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  std::vector<sim::Export> exports;
  {
    std::lock_guard<std::mutex> g(sim::loader_state().lock);
    exports = m->exports;
  }
  for (auto &e : exports) {
    if (e.name != lpProcName) continue;
    if (!e.present || e.present()) return e.proc;
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

extern "C" UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  if (auto f = sim::fault("GetSystemDirectoryW")) return UINT(f->result);
  std::string dir = sim::kSystemDirectory;
  // The two results differ by the terminator. For a directory of 19 characters, a size of 19
  // returns 20, the size needed, and a size of 20 returns 19, the length written.
  if (!sim::copy_wide(dir, lpBuffer, uSize)) return UINT(dir.size() + 1);
  return UINT(dir.size());
}

extern "C" DWORD WINAPI GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  if (auto f = sim::fault("GetModuleFileNameW")) return DWORD(f->result);
  Module *m = hModule ? sim::from_handle(hModule) : sim::loader_state().executable;
  if (!m || !m->loaded()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::string path = m->path();
  if (sim::copy_wide(path, lpFilename, nSize)) return DWORD(path.size());
  if (nSize > 0 && lpFilename) {
    sim::copy_wide(path.substr(0, nSize - 1), lpFilename, nSize);
  }
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return nSize;
}
