/*
 * Keeps count of the simulated resources that are currently out, as one collection of ids per
 * resource kind plus a tally of releases that matched nothing. The methods all work on a single
 * process-wide state, so the kind and id alone link an acquire to its release. Queries read that
 * state under the same mutex, and reset empties it.
 */
#include <sim/ledger.h>

#include <array>
#include <mutex>
#include <set>
#include <sstream>

namespace sim {
namespace {

struct State {
  std::mutex lock;
  // A multiset, because one id may be acquired several times and each acquire needs its own
  // release. The enum value is the index, so Resource::Count sets the size.
  std::array<std::multiset<const void *>, size_t(Resource::Count)> live;
  long misuses = 0;
};

State &state() {
  static State s;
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
  std::lock_guard<std::mutex> g(state().lock);
  state().live[size_t(r)].insert(id);
}

bool Ledger::release(Resource r, const void *id) {
  std::lock_guard<std::mutex> g(state().lock);
  auto &set = state().live[size_t(r)];
  auto it = set.find(id);
  if (it == set.end()) {
    ++state().misuses;
    return false;
  }
  // Erasing by iterator drops a single entry: an id acquired three times is still live twice.
  // Erasing by value would drop all three.
  set.erase(it);
  return true;
}

bool Ledger::is_live(Resource r, const void *id) const {
  std::lock_guard<std::mutex> g(state().lock);
  return state().live[size_t(r)].count(id) != 0;
}

long Ledger::live(Resource r) const {
  std::lock_guard<std::mutex> g(state().lock);
  return long(state().live[size_t(r)].size());
}

long Ledger::total_live() const {
  std::lock_guard<std::mutex> g(state().lock);
  long n = 0;
  for (auto &set : state().live)
    n += long(set.size());
  return n;
}

long Ledger::misuses() const {
  std::lock_guard<std::mutex> g(state().lock);
  return state().misuses;
}

std::map<std::string, long> Ledger::snapshot() const {
  std::lock_guard<std::mutex> g(state().lock);
  std::map<std::string, long> out;
  // Kinds with nothing live are left out, so an empty map means nothing is live at all.
  for (size_t i = 0; i < state().live.size(); ++i)
    if (!state().live[i].empty()) out[resource_name(Resource(i))] = long(state().live[i].size());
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
  std::lock_guard<std::mutex> g(state().lock);
  for (auto &set : state().live)
    set.clear();
  state().misuses = 0;
}

Ledger &ledger() {
  static Ledger l;
  return l;
}

} // namespace sim
