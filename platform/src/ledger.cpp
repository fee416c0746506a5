#include <sim/ledger.h>

#include <array>
#include <mutex>
#include <set>
#include <sstream>

namespace sim {
namespace {

struct LedgerState {
  std::mutex lock;
  // A multiset, because one id may be acquired several times and each acquire needs its own
  // release. The enum value is the index, so Resource::Count sets the size.
  std::array<std::multiset<const void *>, size_t(Resource::Count)> live;
  long misuses = 0;
};

LedgerState &ledger_state() {
  static LedgerState s;
  return s;
}

} // namespace

const char *resource_name(Resource r) {
  switch (r) {
  case Resource::WlanHandle: return "WLAN handle";
  case Resource::WlanMemory: return "WLAN memory";
  case Resource::ComObject: return "COM object";
  case Resource::Bstr: return "BSTR";
  case Resource::SafeArray: return "SAFEARRAY";
  case Resource::FileHandle: return "file handle";
  case Resource::RegKey: return "registry key";
  case Resource::DevInfoSet: return "device information set";
  case Resource::LocalAlloc: return "LocalAlloc block";
  case Resource::Module: return "module";
  case Resource::AdlContext: return "ADL context";
  case Resource::Count: break;
  }
  return "?";
}

void Ledger::acquire(Resource r, const void *id) {
  std::lock_guard<std::mutex> g(ledger_state().lock);
  ledger_state().live[size_t(r)].insert(id);
}

bool Ledger::release(Resource r, const void *id) {
  std::lock_guard<std::mutex> g(ledger_state().lock);
  auto &set = ledger_state().live[size_t(r)];
  auto it = set.find(id);
  if (it == set.end()) {
    ++ledger_state().misuses;
    return false;
  }
  set.erase(it);
  return true;
}

bool Ledger::is_live(Resource r, const void *id) const {
  std::lock_guard<std::mutex> g(ledger_state().lock);
  return ledger_state().live[size_t(r)].count(id) != 0;
}

long Ledger::live(Resource r) const {
  std::lock_guard<std::mutex> g(ledger_state().lock);
  return long(ledger_state().live[size_t(r)].size());
}

long Ledger::total_live() const {
  std::lock_guard<std::mutex> g(ledger_state().lock);
  long n = 0;
  for (auto &set : ledger_state().live)
    n += long(set.size());
  return n;
}

long Ledger::misuses() const {
  std::lock_guard<std::mutex> g(ledger_state().lock);
  return ledger_state().misuses;
}

std::map<std::string, long> Ledger::snapshot() const {
  std::lock_guard<std::mutex> g(ledger_state().lock);
  std::map<std::string, long> out;
  for (size_t i = 0; i < ledger_state().live.size(); ++i)
    if (!ledger_state().live[i].empty())
      out[resource_name(Resource(i))] = long(ledger_state().live[i].size());
  return out;
}

std::string Ledger::describe() const {
  // The mutex is not recursive, so it must not be held here: snapshot() and misuses() each take
  // it. The two figures can therefore come from different moments.
  auto snap = snapshot();
  std::ostringstream os;
  os << "live:";
  if (snap.empty()) os << " nothing";
  for (auto &[name, n] : snap)
    os << " " << name << "=" << n;
  os << ", misuses=" << misuses();
  return os.str();
}

void Ledger::reset() {
  std::lock_guard<std::mutex> g(ledger_state().lock);
  for (auto &set : ledger_state().live)
    set.clear();
  ledger_state().misuses = 0;
}

Ledger &ledger() {
  static Ledger l;
  return l;
}

} // namespace sim
