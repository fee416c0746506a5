// The stand-in platform's resource ledger: every handle, memory block and
// object that a platform call hands out is counted here until it is released,
// so tests can prove that a library call gave back everything it obtained.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace sim {

enum class Resource {
  WlanHandle,
  WlanMemory,
  ComObject,
  Bstr,
  SafeArray,
  FileHandle,
  RegKey,
  DevInfoSet,
  LocalAlloc,
  Module,
  AdlContext,
  Count
};

const char *resource_name(Resource r);

class Ledger {
public:
  // Records that `id` of kind `r` was handed out.
  void acquire(Resource r, const void *id);
  // Records its release. Returns false (and counts a misuse) when `id` is not
  // live: a double release or a pointer the platform never handed out.
  bool release(Resource r, const void *id);
  bool is_live(Resource r, const void *id) const;

  long live(Resource r) const;
  long total_live() const;
  long misuses() const;
  // Live counts by kind, only the non-zero ones; handy in test messages.
  std::map<std::string, long> snapshot() const;
  std::string describe() const;
  // Forgets everything; objects still alive become untracked.
  void reset();
};

Ledger &ledger();

} // namespace sim
