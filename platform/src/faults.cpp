#include <sim/faults.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <functional>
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

// The armed faults. `any` is set while one is armed, so that a call on the
// usual path, with none armed, takes no lock: calls on several threads stay
// as unordered as they are on Windows.
struct FaultState {
  std::mutex lock;
  std::map<std::string, std::vector<Armed>, std::less<>> armed;
  std::atomic<bool> any{false};
};

FaultState &fault_state() {
  static FaultState s;
  return s;
}

// The count of one call name: a node of a bucket's list. Nodes are pushed at
// the head and never removed (a reset sets the counts to 0), so that counting
// takes no lock.
struct CallCount {
  std::string name;
  std::atomic<unsigned> count{0};
  CallCount *next = nullptr;
};

class CallCounts {
public:
  void count(std::string_view name) {
    find_or_add(name).count.fetch_add(1, std::memory_order_relaxed);
  }

  unsigned of(std::string_view name) const {
    const CallCount *c = find(head(name).load(std::memory_order_acquire), name);
    return c ? c->count.load(std::memory_order_relaxed) : 0;
  }

  template <class F> void each(F f) const {
    for (const auto &bucket : buckets_)
      for (const CallCount *c = bucket.load(std::memory_order_acquire); c; c = c->next)
        f(*c);
  }

  void reset() {
    for (auto &bucket : buckets_)
      for (CallCount *c = bucket.load(std::memory_order_acquire); c; c = c->next)
        c->count.store(0, std::memory_order_relaxed);
  }

private:
  static constexpr size_t kBuckets = 256;

  std::atomic<CallCount *> &head(std::string_view name) {
    return buckets_[std::hash<std::string_view>{}(name) % kBuckets];
  }
  const std::atomic<CallCount *> &head(std::string_view name) const {
    return buckets_[std::hash<std::string_view>{}(name) % kBuckets];
  }
  static CallCount *find(CallCount *c, std::string_view name) {
    for (; c; c = c->next)
      if (c->name == name) return c;
    return nullptr;
  }

  // The name's node; a new one is pushed when none is there, unless another
  // thread pushed the same name meanwhile.
  CallCount &find_or_add(std::string_view name) {
    std::atomic<CallCount *> &bucket = head(name);
    CallCount *first = bucket.load(std::memory_order_acquire);
    if (CallCount *c = find(first, name)) return *c;
    auto *fresh = new CallCount{std::string(name)};
    for (;;) {
      fresh->next = first;
      if (bucket.compare_exchange_weak(first, fresh, std::memory_order_acq_rel,
                                       std::memory_order_acquire))
        return *fresh;
      if (CallCount *c = find(first, name)) {
        delete fresh;
        return *c;
      }
    }
  }

  std::array<std::atomic<CallCount *>, kBuckets> buckets_{};
};

CallCounts &calls() {
  static CallCounts c;
  return c;
}

} // namespace

void fail_call(const std::string &name, int64_t result, uint32_t last_error, unsigned nth,
               unsigned times) {
  std::lock_guard<std::mutex> g(fault_state().lock);
  fault_state().armed[name].push_back(Armed{Fault{result, last_error}, nth == 0 ? 1 : nth, times});
  fault_state().any.store(true, std::memory_order_release);
}

void clear_faults() {
  std::lock_guard<std::mutex> g(fault_state().lock);
  fault_state().armed.clear();
  fault_state().any.store(false, std::memory_order_release);
}

std::optional<Fault> fault(std::string_view name) {
  calls().count(name);
  if (!fault_state().any.load(std::memory_order_acquire)) return std::nullopt;
  std::optional<Fault> hit;
  {
    std::lock_guard<std::mutex> g(fault_state().lock);
    auto it = fault_state().armed.find(name);
    if (it != fault_state().armed.end()) {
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

unsigned call_count(std::string_view name) { return calls().of(name); }

std::map<std::string, unsigned, std::less<>> call_counts() {
  std::map<std::string, unsigned, std::less<>> out;
  calls().each([&](const CallCount &c) {
    if (unsigned n = c.count.load(std::memory_order_relaxed)) out[c.name] = n;
  });
  return out;
}

void reset_calls() { calls().reset(); }

} // namespace sim
