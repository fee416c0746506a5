#include <sim/faults.h>

#include <windows.h>

#include <map>
#include <mutex>
#include <vector>

namespace sim {
namespace {

struct Armed {
  Fault fault;
  unsigned first; // the use number (1-based, counted from arming) that fails
  unsigned times; // 0: every use from `first` on
  unsigned seen = 0;
};

struct State {
  std::mutex lock;
  std::map<std::string, std::vector<Armed>, std::less<>> armed;
  std::map<std::string, unsigned, std::less<>> calls;
};

State &state() {
  static State s;
  return s;
}

} // namespace

void fail_call(const std::string &name, int64_t result, uint32_t last_error, unsigned nth,
               unsigned times) {
  std::lock_guard<std::mutex> g(state().lock);
  state().armed[name].push_back(Armed{Fault{result, last_error}, nth == 0 ? 1 : nth, times});
}

void clear_faults() {
  std::lock_guard<std::mutex> g(state().lock);
  state().armed.clear();
}

std::optional<Fault> fault(std::string_view name) {
  std::optional<Fault> hit;
  {
    std::lock_guard<std::mutex> g(state().lock);
    auto c = state().calls.find(name);
    if (c == state().calls.end()) c = state().calls.emplace(std::string(name), 0).first;
    ++c->second;
    auto it = state().armed.find(name);
    if (it != state().armed.end()) {
      for (auto &a : it->second) {
        unsigned use = ++a.seen;
        bool fails = use >= a.first && (a.times == 0 || use < a.first + a.times);
        if (fails && !hit) hit = a.fault;
      }
    }
  }
  if (hit && hit->last_error != 0) SetLastError(hit->last_error);
  return hit;
}

unsigned call_count(std::string_view name) {
  std::lock_guard<std::mutex> g(state().lock);
  auto it = state().calls.find(name);
  return it == state().calls.end() ? 0 : it->second;
}

std::map<std::string, unsigned, std::less<>> call_counts() {
  std::lock_guard<std::mutex> g(state().lock);
  return state().calls;
}

void reset_calls() {
  std::lock_guard<std::mutex> g(state().lock);
  state().calls.clear();
}

} // namespace sim
