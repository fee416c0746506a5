// The modules (DLLs) of the simulated machine, as LoadLibraryW,
// GetModuleHandleW and GetProcAddress see them.
//
// A platform area that serves a module registers it and its entry points from
// a static initialiser in its own source file:
//
//   static const bool registered = [] {
//     sim::register_module("dxgi.dll", {});
//     sim::register_export("dxgi.dll", "CreateDXGIFactory1",
//                          sim::as_farproc(&CreateDXGIFactory1),
//                          [] { return sim::display().has_dxgi; });
//     return true;
//   }();
//
// Registration is code, not machine state: what a machine lacks is expressed
// by the `present` predicates, which read the area's section.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

namespace sim {

// Where the simulated Windows keeps things.
inline constexpr const char *kSystemDirectory = "C:\\Windows\\system32";
inline constexpr const char *kApplicationDirectory = "C:\\Program Files\\Hardware Manager";
inline constexpr const char *kApplicationFileName = "HardwareManager.exe";

struct ModuleOptions {
  // The directory the module lives in (kSystemDirectory when empty).
  std::string directory;
  // Loaded in every process (kernel32.dll): GetModuleHandleW finds it without
  // LoadLibraryW.
  bool always_loaded = false;
  // Whether the module exists on the current machine; unset means always.
  std::function<bool()> present;
};

// Adds a module, or replaces the options of one registered before. Names
// compare without regard to case; "kernel32" means "kernel32.dll".
void register_module(const std::string &file_name, ModuleOptions options);

// Adds an entry point of a module (registering the module with default
// options if needed). `present` unset means the module always exports it.
void register_export(const std::string &module, const std::string &name, FARPROC proc,
                     std::function<bool()> present = {});

// Moves or renames the process's executable (kApplicationDirectory and
// kApplicationFileName at start), as GetModuleFileNameW(NULL) reports it; for
// tests, which put it back themselves (reset_all does not).
void set_executable(const std::string &directory, const std::string &file_name);

// LoadLibraryW references the module holds now.
unsigned module_references(const std::string &file_name);

// Turns any function pointer into the FARPROC that GetProcAddress returns.
template <typename Fn> FARPROC as_farproc(Fn *fn) {
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(fn));
}

} // namespace sim
