// Checks shared by the fuzz targets. A failed check prints what it found and
// aborts, so that libFuzzer reports the input and keeps it as a reproducer.
#pragma once

#include <sim/ledger.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

[[noreturn]] inline void FuzzFailure(const char *what, const std::string &detail = {}) {
  std::fprintf(stderr, "fuzz check failed: %s\n%s\n", what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

inline void FuzzCheck(bool ok, const char *what, const std::string &detail = {}) {
  if (!ok) FuzzFailure(what, detail);
}

// What the stand-in's ledger holds when an input starts: every input must
// give back all it obtained and release nothing twice.
class LedgerMark {
public:
  LedgerMark() : live_(sim::ledger().snapshot()), misuses_(sim::ledger().misuses()) {}
  void Check(const char *after) const {
    if (sim::ledger().snapshot() == live_ && sim::ledger().misuses() == misuses_) return;
    FuzzFailure(after, "ledger now: " + sim::ledger().describe());
  }

private:
  std::map<std::string, long> live_;
  long misuses_;
};
