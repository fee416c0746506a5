// The guard-byte sweep of the HAL entry points, shared by the native sweep
// (tests/sweep/guard_sweep.cpp, on every machine profile) and the Wine
// program (tests/win/test_win_guard_sweep.cpp, against halcore.dll).
//
// Every device type from 0 to one above the last, in every context it takes
// (null, the list HalInit hands out, each entry of the list for a type whose
// classes take one, each entry that HalOpenDevice opens); every information class from 0 to a few
// past the last one that answers (at least kFirstClasses); every length from 0 to the length the
// class needs plus 2, through HalQueryInformation and HalSetInformation. The
// caller's buffer has guard bytes on both sides. Each call must leave the
// guards as they were, write nothing to the buffer and no returned length on
// a 0 result, and never return a length above the buffer's length. A class
// that writes the returned length must refuse a null returned-length pointer,
// and every class a null buffer. Types and classes are found by iteration,
// so a module that arrives is swept without new code here.
#pragma once

#include <hal/hal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

namespace guard_sweep {

inline constexpr ULONG kLastType = HAL_DEVICE_TYPE_MAX + 1;
// Classes swept on every type, and past the last class that answers.
inline constexpr ULONG kFirstClasses = 24;
inline constexpr ULONG kClassesPastLast = 3;
// The longest buffer a class is offered, and the lengths swept for a class
// that does not answer even then.
inline constexpr ULONG kLongest = 1024;
inline constexpr ULONG kShortLengths = 16;

inline constexpr size_t kGuard = 16;
inline constexpr uint8_t kGuardByte = 0xAB;
inline constexpr ULONG kNoLength = 0xA5A5A5A5u;

enum class Entry { Query, Set };

// How the program gets a type's list and gives it back, and how it puts
// the machine back as it was after a set that changed it.
struct Machine {
  std::function<PVOID(ULONG type)> open;
  std::function<void(ULONG type, PVOID list)> close;
  std::function<void()> reset;
};

// HalInit's context for a type: null for a type that hands out none.
inline PVOID OpenContext(ULONG type) {
  PVOID context = nullptr;
  if (!HalInit(type, &context)) return nullptr;
  return context;
}

// Gives back what OpenContext got: a list is closed and freed.
inline void CloseContext(ULONG type, PVOID context) {
  if (!context) return;
  HalCloseDevice(INT(type), context);
  std::free(context);
}

// The contexts a type is swept with: null; the list HalInit handed out; each
// entry of that list; each entry that HalOpenDevice opens (a disk), opened.
enum class Kind { Null, List, Entry, Opened };

struct Form {
  Kind kind = Kind::Null;
  ULONG index = 0;
};

inline std::ostream &operator<<(std::ostream &out, const Form &form) {
  switch (form.kind) {
  case Kind::Null: return out << "null context";
  case Kind::List: return out << "the list";
  case Kind::Entry: return out << "entry " << form.index;
  case Kind::Opened: return out << "opened entry " << form.index;
  }
  return out;
}

// The entries of a list: they follow its header (16 bytes in the WiFi form,
// 8 in every other) at the stride that the list's size and count give.
struct Entries {
  ULONG count = 0;
  ULONG stride = 0;
  size_t header = 0;
};

inline Entries EntriesOf(ULONG type, PVOID context) {
  if (!context) return {};
  const auto *list = static_cast<const HAL_DEVICE_LIST *>(context);
  const size_t header = type == HAL_DEVICE_WIFI ? 16 : sizeof(HAL_DEVICE_LIST);
  if (list->Count == 0 || list->Size <= header || (list->Size - header) % list->Count != 0)
    return {};
  return {list->Count, ULONG((list->Size - header) / list->Count), header};
}

inline PVOID EntryAt(PVOID list, const Entries &entries, ULONG index) {
  return static_cast<BYTE *>(list) + entries.header + size_t(index) * entries.stride;
}

// The context that a type's classes take, as its header documents: the
// list (WiFi, graphics), an opened entry (a disk, whose classes answer on an
// entry too), an entry (the other list types); a type not listed takes none.
// A list type that arrives adds its row here.
struct TypeContext {
  ULONG type;
  Kind kind;
};

inline constexpr TypeContext kTypeContexts[] = {
    {HAL_DEVICE_WIFI, Kind::List},     {HAL_DEVICE_GPU, Kind::List},
    {HAL_DEVICE_DISK, Kind::Opened},   {HAL_DEVICE_AUDIO, Kind::Entry},
    {HAL_DEVICE_MEMORY, Kind::Entry},  {HAL_DEVICE_NETADAPTER, Kind::Entry},
    {HAL_DEVICE_DISPLAY, Kind::Entry}, {HAL_DEVICE_DEVICEDRIVER, Kind::Entry},
};

inline Kind ContextKindOf(ULONG type) {
  for (const TypeContext &entry : kTypeContexts)
    if (entry.type == type) return entry.kind;
  return Kind::Null;
}

// Every form a type takes on the current machine, found from what HalInit
// hands out there: null and the list for every type; each entry for a type
// whose classes take one, and each entry that HalOpenDevice opens, opened.
inline std::vector<Form> FormsOf(const Machine &machine, ULONG type) {
  std::vector<Form> forms = {{Kind::Null, 0}};
  PVOID list = machine.open(type);
  if (list) {
    forms.push_back({Kind::List, 0});
    const Kind kind = ContextKindOf(type);
    const Entries entries =
        kind == Kind::Entry || kind == Kind::Opened ? EntriesOf(type, list) : Entries{};
    for (ULONG index = 0; index < entries.count; ++index)
      forms.push_back({Kind::Entry, index});
    for (ULONG index = 0; index < entries.count; ++index) {
      PVOID entry = EntryAt(list, entries, index);
      if (!HalOpenDevice(INT(type), entry)) continue;
      HalCloseDevice(INT(type), entry);
      forms.push_back({Kind::Opened, index});
    }
  }
  machine.close(type, list);
  return forms;
}

// One context of a type, open while the sweep uses it: the list and the
// pointer that the calls get.
class Context {
public:
  Context(const Machine &machine, ULONG type, Form form)
      : machine_(machine), type_(type), form_(form) {
    Open();
  }
  ~Context() { Close(); }
  Context(const Context &) = delete;
  Context &operator=(const Context &) = delete;

  PVOID pointer() const { return pointer_; }
  // After a set that changed the machine: the context is given back, the
  // machine put back as it was, and the context opened again.
  void Fresh() {
    Close();
    machine_.reset();
    Open();
  }

private:
  void Open() {
    list_ = machine_.open(type_);
    pointer_ = nullptr;
    if (form_.kind == Kind::List) pointer_ = list_;
    if (form_.kind != Kind::Entry && form_.kind != Kind::Opened) return;
    const Entries entries = EntriesOf(type_, list_);
    // A machine put back as it was lists the same entries again.
    if (form_.index >= entries.count) {
      ADD_FAILURE() << form_ << " is gone from the list";
      return;
    }
    pointer_ = EntryAt(list_, entries, form_.index);
    if (form_.kind == Kind::Opened && !HalOpenDevice(INT(type_), pointer_))
      ADD_FAILURE() << form_ << " no longer opens";
  }
  void Close() {
    if (form_.kind == Kind::Opened && pointer_) HalCloseDevice(INT(type_), pointer_);
    machine_.close(type_, list_);
    list_ = pointer_ = nullptr;
  }

  const Machine &machine_;
  ULONG type_;
  Form form_;
  PVOID list_ = nullptr;
  PVOID pointer_ = nullptr;
};

struct Call {
  INT result = 0;
  ULONG returned = kNoLength;
};

// What a sweep did: its calls, the contexts it swept (each type's forms,
// summed over the types) and the (entry point, type, context, class) that
// answered at some length.
struct Counts {
  unsigned long calls = 0;
  unsigned long contexts = 0;
  unsigned long answered = 0;
};

inline INT Invoke(Entry entry, ULONG type, PVOID context, ULONG information_class, PVOID buffer,
                  ULONG length, PULONG returned) {
  if (entry == Entry::Query)
    return HalQueryInformation(type, context, information_class, buffer, length, returned);
  return HalSetInformation(INT(type), context, information_class, buffer, length, returned);
}

// The one class whose 0 result writes: the battery's presence (with room
// for it) writes 0 and returned length 4 when there is no battery.
inline bool AnswersAbsence(Entry entry, ULONG type, ULONG information_class, ULONG length) {
  return entry == Entry::Query && type == HAL_DEVICE_BATTERY && information_class == BT_PRESENT &&
         length >= sizeof(ULONG);
}

// One call with guard bytes around a buffer of `length` bytes filled with
// `fill`, and every check of the sweep on it.
inline Call GuardedCall(Entry entry, ULONG type, PVOID context, ULONG information_class,
                        ULONG length, uint8_t fill, Counts &counts) {
  std::vector<uint8_t> bytes(kGuard + length + kGuard, kGuardByte);
  std::fill_n(bytes.begin() + kGuard, length, fill);
  const std::vector<uint8_t> before = bytes;
  Call call;
  call.result = Invoke(entry, type, context, information_class, bytes.data() + kGuard, length,
                       &call.returned);
  ++counts.calls;
  const bool guards = std::equal(bytes.begin(), bytes.begin() + kGuard, before.begin()) &&
                      std::equal(bytes.end() - kGuard, bytes.end(), before.end() - kGuard);
  EXPECT_TRUE(guards) << "written past the buffer";
  if (call.result == 0 && AnswersAbsence(entry, type, information_class, length)) {
    // The battery's presence is written even when it is 0.
    std::vector<uint8_t> absent = before;
    std::fill_n(absent.begin() + kGuard, sizeof(ULONG), 0);
    EXPECT_TRUE(bytes == absent) << "an absent battery not written as 0";
    EXPECT_EQ(call.returned, sizeof(ULONG));
  } else if (call.result == 0) {
    EXPECT_TRUE(bytes == before) << "a 0 result that wrote into the buffer";
    // Processor classes 2 and 4 clear the returned length as they fail.
    EXPECT_TRUE(call.returned == kNoLength || call.returned == 0)
        << "a 0 result that set the returned length to " << call.returned;
  } else if (call.returned != kNoLength) {
    EXPECT_LE(call.returned, length) << "a returned length above the buffer's length";
  }
  return call;
}

// The null-pointer rule for a class that answered at `length`.
inline void CheckNullPointers(Entry entry, ULONG type, PVOID context, ULONG information_class,
                              ULONG length, bool writes_returned, Counts &counts) {
  ULONG returned = kNoLength;
  EXPECT_EQ(Invoke(entry, type, context, information_class, nullptr, length, &returned), 0)
      << "a null buffer was accepted";
  EXPECT_EQ(returned, kNoLength);
  ++counts.calls;
  if (!writes_returned) return;
  std::vector<uint8_t> bytes(length, 0);
  const std::vector<uint8_t> before = bytes;
  EXPECT_EQ(Invoke(entry, type, context, information_class, bytes.data(), length, nullptr), 0)
      << "a null returned-length pointer was accepted by a class that writes it";
  EXPECT_TRUE(bytes == before);
  ++counts.calls;
}

// Sweeps the lengths of one class; returns whether it answered at any.
inline bool SweepClass(Entry entry, ULONG type, Context &context, ULONG information_class,
                       Counts &counts) {
  const uint8_t fill = entry == Entry::Query ? 0x5C : 0x00;
  // A set that changed the machine is followed by a fresh one.
  auto call = [&](ULONG length) {
    Call result =
        GuardedCall(entry, type, context.pointer(), information_class, length, fill, counts);
    if (entry == Entry::Set && result.result) context.Fresh();
    return result;
  };
  const Call longest = call(kLongest);
  if (!longest.result) {
    for (ULONG length = 0; length <= kShortLengths; ++length)
      call(length);
    return false;
  }
  const bool writes_returned = longest.returned != kNoLength;
  CheckNullPointers(entry, type, context.pointer(), information_class, kLongest, writes_returned,
                    counts);
  // Up to the first length that answers, plus 2.
  std::optional<ULONG> need;
  for (ULONG length = 0; length <= kLongest && (!need || length <= *need + 2); ++length) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    if (call(length).result && !need) need = length;
    if (::testing::Test::HasFailure()) break;
  }
  return true;
}

// Sweeps every class of one type in one form of its context.
inline void SweepForm(Entry entry, const Machine &machine, ULONG type, Form form, Counts &counts) {
  Context context(machine, type, form);
  ULONG last = kFirstClasses - 1;
  for (ULONG information_class = 0; information_class <= last + kClassesPastLast;
       ++information_class) {
    SCOPED_TRACE(testing::Message() << (entry == Entry::Query ? "query" : "set") << " type " << type
                                    << ", " << form << ", class " << information_class);
    if (SweepClass(entry, type, context, information_class, counts)) {
      last = std::max(last, information_class);
      ++counts.answered;
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// Sweeps every type, context and class on the current machine.
inline Counts SweepAll(const Machine &machine) {
  Counts counts;
  for (ULONG type = 0; type <= kLastType && !::testing::Test::HasFailure(); ++type) {
    const std::vector<Form> forms = FormsOf(machine, type);
    counts.contexts += forms.size();
    for (Entry entry : {Entry::Query, Entry::Set})
      for (const Form &form : forms)
        if (!::testing::Test::HasFailure()) SweepForm(entry, machine, type, form, counts);
  }
  return counts;
}

} // namespace guard_sweep
