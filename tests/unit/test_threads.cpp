// The calls that a host may make from several threads at once, from eight
// threads for a fixed number of rounds: different types side by side, one
// type with a context per thread, the string helpers and the SMBIOS record,
// and volume changes reported to registered callbacks meanwhile. Every answer
// must equal the answer of the same call on one thread. The ThreadSanitizer
// step (scripts/test-all.d/35-threads.sh) runs this program too.
#include "fixture.h"

#include <hal/hal.h>
#include <sim/audio.h>
#include <sim/com.h>
#include <sim/firmware.h>
#include <util/stringproc.h>

#include <endpointvolume.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

SIM_COM_INTERFACE(IAudioEndpointVolumeCallback);

namespace {

using namespace std::chrono_literals;

constexpr unsigned kThreads = 8;
constexpr unsigned kRounds = 3;
// Entries of a list asked on every round (the first ones).
constexpr size_t kEntries = 3;
constexpr ULONG kLength = 512;
constexpr BYTE kFill = 0xCC;
constexpr ULONG kNoLength = 0xA5A5A5A5u;

// What one query gave: its result, returned length and the whole buffer.
struct Answer {
  INT result = 0;
  ULONG returned = kNoLength;
  std::string bytes;
  bool operator==(const Answer &) const = default;
};

Answer Ask(ULONG type, PVOID context, ULONG information_class) {
  Answer a;
  a.bytes.assign(kLength, char(kFill));
  a.result =
      HalQueryInformation(type, context, information_class, a.bytes.data(), kLength, &a.returned);
  return a;
}

// The first entries of a list that HalInit handed out (header, then entries
// of one size).
std::vector<PVOID> EntriesOf(PVOID list) {
  auto *header = static_cast<PHAL_DEVICE_LIST>(list);
  std::vector<PVOID> entries;
  if (!header || header->Count == 0 || header->Size <= sizeof(HAL_DEVICE_LIST)) return entries;
  size_t size = (header->Size - sizeof(HAL_DEVICE_LIST)) / header->Count;
  auto *first = reinterpret_cast<char *>(header + 1);
  for (ULONG i = 0; i < header->Count && i < kEntries; ++i)
    entries.push_back(first + i * size);
  return entries;
}

// How a type is asked: with no context, with the list HalInit gives, or with
// each entry of that list (opened first for a disk).
enum class Context { None, List, Entries };

struct TypeForm {
  ULONG type;
  Context context;
  ULONG last_class;      // classes 0 to one past it are asked
  bool list_has_handles; // the list's bytes differ from one HalInit to the next
};

constexpr TypeForm kTypes[] = {
    {HAL_DEVICE_CPU, Context::None, CPU_INFORMATION_CLASS_MAX, false},
    {HAL_DEVICE_WIFI, Context::List, WIFI_RADIO_STATE, true},
    {HAL_DEVICE_MAINBOARD, Context::None, MB_INFORMATION_CLASS_MAX, false},
    {HAL_DEVICE_GPU, Context::List, GP_INFORMATION_CLASS_MAX, false},
    {HAL_DEVICE_DISK, Context::Entries, DISK_INFORMATION_CLASS_MAX, true},
    {HAL_DEVICE_BATTERY, Context::None, BT_INFORMATION_CLASS_MAX, false},
    {HAL_DEVICE_MEMORY, Context::Entries, MM_INFORMATION_CLASS_MAX, false},
    {HAL_DEVICE_NETADAPTER, Context::Entries, NETADAPTER_NAME, false},
    {HAL_DEVICE_DEVICEDRIVER, Context::Entries, DEVICEDRIVER_STATUS, false},
};

// Every answer of one type, in a fixed order: HalInit's, the list (where it
// holds no handles), then every class with every context. The context is
// the thread's own and is given back at the end.
std::vector<Answer> AskType(const TypeForm &form) {
  std::vector<Answer> answers;
  PVOID list = nullptr;
  Answer init;
  init.result = HalInit(form.type, &list);
  answers.push_back(init);
  std::vector<PVOID> contexts;
  if (form.context == Context::None) contexts.push_back(nullptr);
  if (form.context == Context::List && list) contexts.push_back(list);
  if (form.context == Context::Entries) {
    contexts.push_back(nullptr);
    for (PVOID entry : EntriesOf(list)) {
      if (form.type == HAL_DEVICE_DISK) HalOpenDevice(HAL_DEVICE_DISK, entry);
      contexts.push_back(entry);
    }
  }
  if (list && !form.list_has_handles) {
    auto *header = static_cast<PHAL_DEVICE_LIST>(list);
    answers.push_back({1, header->Size, std::string(static_cast<char *>(list), header->Size)});
  }
  for (PVOID context : contexts)
    for (ULONG information_class = 0; information_class <= form.last_class + 1; ++information_class)
      answers.push_back(Ask(form.type, context, information_class));
  if (list && form.type == HAL_DEVICE_WIFI) HalCloseDevice(HAL_DEVICE_WIFI, list);
  if (form.type == HAL_DEVICE_DISK)
    for (PVOID entry : EntriesOf(list))
      HalCloseDevice(HAL_DEVICE_DISK, entry);
  std::free(list);
  return answers;
}

// Where the first difference from the single-thread answers lies.
std::string Difference(const std::vector<Answer> &want, const std::vector<Answer> &got) {
  if (want.size() != got.size())
    return std::to_string(got.size()) + " answers, not " + std::to_string(want.size());
  for (size_t i = 0; i < want.size(); ++i)
    if (!(want[i] == got[i]))
      return "answer " + std::to_string(i) + ": result " + std::to_string(got[i].result) +
             " length " + std::to_string(got[i].returned) + ", not result " +
             std::to_string(want[i].result) + " length " + std::to_string(want[i].returned);
  return {};
}

// One piece of work: its answers as one value, comparable with ==.
using Work = std::function<std::vector<Answer>()>;

// Runs every work on `kThreads` threads for `rounds` rounds, thread t
// starting at work t and going round them all, and holds each answer to the
// answer of the same work run on this thread: before the threads start, or
// (`threads_first`) once they are done, so that the threads are the first
// to use the machine. Returns the differences found.
std::vector<std::string> RunOnThreads(const std::vector<Work> &works, bool threads_first = false,
                                      unsigned rounds = kRounds) {
  std::vector<std::vector<Answer>> want;
  auto run_here = [&] {
    for (const Work &w : works)
      want.push_back(w());
  };
  if (!threads_first) run_here();
  // got[t][round * works + w]: kept for the comparison after the threads.
  std::vector<std::vector<std::vector<Answer>>> got(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      got[t].resize(rounds * works.size());
      for (unsigned round = 0; round < rounds; ++round)
        for (size_t i = 0; i < works.size(); ++i) {
          size_t w = (t + i) % works.size();
          got[t][round * works.size() + w] = works[w]();
        }
    });
  for (std::thread &thread : threads)
    thread.join();
  if (threads_first) run_here();
  std::vector<std::string> differences;
  for (unsigned t = 0; t < kThreads; ++t)
    for (size_t n = 0; n < got[t].size(); ++n) {
      size_t w = n % works.size();
      std::string d = Difference(want[w], got[t][n]);
      if (!d.empty())
        differences.push_back("thread " + std::to_string(t) + " round " +
                              std::to_string(n / works.size()) + " work " + std::to_string(w) +
                              ": " + d);
    }
  return differences;
}

Work TypeWork(const TypeForm &form) {
  return [form] { return AskType(form); };
}

// The processor's and the battery's firmware readings: two commands through
// the firmware method, side by side.
std::vector<Answer> FirmwareReadings() {
  return {Ask(HAL_DEVICE_CPU, nullptr, CPU_FIRMWARE_READING),
          Ask(HAL_DEVICE_BATTERY, nullptr, BT_FIRMWARE_READING)};
}

// The SMBIOS record's product name.
std::vector<Answer> MachineInfo() {
  Answer a;
  a.bytes.assign(kLength, char(kFill));
  a.result = Get_MachineInfo(a.bytes.data());
  return {a};
}

// Every string helper over texts in and out of the code page.
std::vector<Answer> Strings() {
  static const std::string narrow[] = {"", "  Contoso  ", "caf\xE9", "\xFF\x80 x", "a\0b"};
  static const std::u16string wide[] = {
      u"", u"  Fabrikam ", u"\u00E9t\u00E9", u"\u4E2D\u6587", u"\xD83D\xDE00", u"\xD800 lone"};
  std::vector<Answer> answers;
  auto keep = [&](const std::string &s) { answers.push_back({1, ULONG(s.size()), s}); };
  auto keep_wide = [&](const std::u16string &s) {
    keep(std::string(reinterpret_cast<const char *>(s.data()), s.size() * 2));
  };
  for (const std::string &s : narrow) {
    keep_wide(StringProc::StringToWString(s));
    keep_wide(StringProc::StringToWStringByUTF8(s));
    keep(StringProc::StringTrim(s));
  }
  for (const std::u16string &s : wide) {
    keep(StringProc::WStringToString(s));
    keep(StringProc::WStringToStringByUTF8(s));
    keep_wide(StringProc::WStringTrim(s));
  }
  return answers;
}

std::string Joined(const std::vector<std::string> &lines) {
  std::ostringstream os;
  for (size_t i = 0; i < lines.size() && i < 10; ++i)
    os << "\n  " << lines[i];
  if (lines.size() > 10) os << "\n  ... " << lines.size() << " in all";
  return os.str();
}

// One work per type, then the firmware readings.
std::vector<Work> TypeAndFirmwareWorks() {
  std::vector<Work> works;
  for (const TypeForm &form : kTypes)
    works.push_back(TypeWork(form));
  works.push_back(FirmwareReadings);
  return works;
}

class ThreadsTest : public MachineTest {
protected:
  void TearDown() override { EXPECT_TRUE(LedgerClean()); }
};

TEST_F(ThreadsTest, DifferentTypesAtOnceAnswerAsOnOneThread) {
  std::vector<Work> works = TypeAndFirmwareWorks();
  works.push_back(MachineInfo);
  works.push_back(Strings);
  std::vector<std::string> differences = RunOnThreads(works);
  EXPECT_TRUE(differences.empty()) << Joined(differences);
}

// A process that starts on the built-in machine reads each of its sections
// when a call first needs it: here the threads are the first callers, so the
// sections load while other threads already read the ones loaded before. Run
// alone in its own process (ctest runs each test so; the thread step runs it
// first), it starts on a machine nobody has touched yet.
TEST(ThreadsOnAFreshMachine, FirstCallsOnEveryThreadAnswerAsOnOneThread) {
  std::vector<Work> works = TypeAndFirmwareWorks();
  works.push_back(MachineInfo);
  std::vector<std::string> differences = RunOnThreads(works, /*threads_first=*/true, 1);
  EXPECT_TRUE(differences.empty()) << Joined(differences);
  EXPECT_EQ(0, sim::ledger().total_live()) << sim::ledger().describe();
}

TEST_F(ThreadsTest, OneTypeOnEveryThreadWithItsOwnContext) {
  for (const TypeForm &form : kTypes) {
    SCOPED_TRACE(testing::Message() << "type " << form.type);
    std::vector<std::string> differences = RunOnThreads({TypeWork(form)});
    EXPECT_TRUE(differences.empty()) << Joined(differences);
  }
}

TEST_F(ThreadsTest, FirmwareReadingsStringsAndTheSmbiosRecordOnEveryThread) {
  for (const Work &work : std::vector<Work>{FirmwareReadings, MachineInfo, Strings}) {
    std::vector<std::string> differences = RunOnThreads({work});
    EXPECT_TRUE(differences.empty()) << Joined(differences);
  }
}

// Commands that change the firmware, from every thread at once without the
// serialisation a host owes them: the firmware takes them in some order,
// each whole, and ends with one of them in force.
TEST_F(ThreadsTest, ConcurrentFirmwareSetsEndInOneOfTheirValues) {
  constexpr unsigned kSets = 40;
  const uint64_t before = sim::firmware().commands;
  std::vector<std::thread> threads;
  std::atomic<unsigned> refused{0};
  for (unsigned t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      BYTE setting[2] = {BYTE(10 + t), BYTE(90 - t)};
      for (unsigned i = 0; i < kSets; ++i) {
        ULONG returned = 0;
        if (!BtSetInformation(BT_CHARGE_SETTING, setting, sizeof(setting), &returned)) ++refused;
      }
    });
  for (std::thread &thread : threads)
    thread.join();
  EXPECT_EQ(0u, refused.load());
  const sim::FirmwareState &fw = sim::firmware();
  EXPECT_EQ(fw.charge_setting[0] + fw.charge_setting[1], 100);
  EXPECT_GE(fw.charge_setting[0], 10);
  EXPECT_LT(fw.charge_setting[0], 10 + kThreads);
  EXPECT_GE(fw.commands - before, uint64_t(kThreads) * kSets);
  ASSERT_FALSE(fw.received.empty());
  // The last command taken is the one in force.
  EXPECT_EQ(fw.received.back()[2], fw.charge_setting[0]);
  EXPECT_EQ(fw.received.back()[3], fw.charge_setting[1]);
}

// The fault injection that every platform call passes through takes no lock
// while nothing is armed, and still counts every call exactly; an armed
// fault hits as many uses as it was armed for, whichever threads make them.
TEST_F(ThreadsTest, CallCountsAndArmedFaultsHoldAcrossThreads) {
  constexpr unsigned kCalls = 2000;
  constexpr unsigned kNames = 50; // names first seen on several threads at once
  auto from_every_thread = [](const std::function<void(unsigned)> &call) {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t)
      threads.emplace_back([&] {
        for (unsigned i = 0; i < kCalls; ++i)
          call(i);
      });
    for (std::thread &thread : threads)
      thread.join();
  };
  sim::reset_calls();
  std::atomic<unsigned> failed{0};
  from_every_thread([&](unsigned i) {
    if (sim::fault("ThreadsTest.Unarmed")) ++failed;
    sim::fault("ThreadsTest.Name" + std::to_string(i % kNames));
  });
  EXPECT_EQ(0u, failed.load());
  EXPECT_EQ(kThreads * kCalls, sim::call_count("ThreadsTest.Unarmed"));
  for (unsigned n = 0; n < kNames; ++n)
    EXPECT_EQ(kThreads * kCalls / kNames, sim::call_count("ThreadsTest.Name" + std::to_string(n)));

  sim::fail_call("ThreadsTest.Armed", 5, 0, 100, 50);
  from_every_thread([&](unsigned) {
    if (sim::fault("ThreadsTest.Armed")) ++failed;
  });
  EXPECT_EQ(50u, failed.load()) << "uses 100 to 149 fail, on whichever thread they fall";
  EXPECT_EQ(kThreads * kCalls, sim::call_count("ThreadsTest.Armed"));
}

// A callback that keeps every volume it is told of.
class VolumeRecorder : public sim::com::Object<IAudioEndpointVolumeCallback> {
public:
  HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
    std::lock_guard<std::mutex> g(lock_);
    volumes_.push_back(data->fMasterVolume);
    return S_OK;
  }
  std::vector<float> Volumes() {
    std::lock_guard<std::mutex> g(lock_);
    return volumes_;
  }
  PVOID HandOver() {
    AddRef();
    return static_cast<IAudioEndpointVolumeCallback *>(this);
  }

private:
  std::mutex lock_;
  std::vector<float> volumes_;
};

// While the threads run their queries, this thread (the audio type's one
// caller) changes the speaker volume step by step; every step is read back
// and reaches the registered callback on the platform's thread, in order.
TEST_F(ThreadsTest, VolumeChangesReachTheCallbackWhileOtherTypesRun) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  PVOID audio = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_AUDIO, &audio));
  auto *recorder = new VolumeRecorder;
  ASSERT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, recorder->HandOver()));

  std::atomic<bool> done{false};
  std::vector<int> set, read;
  std::thread changer([&] {
    for (int step = 0; !done.load() || step < 20; ++step) {
      AUDIO_VOLUME_SET volume = {step % 101, 0, {}};
      ULONG returned = 0;
      if (!HalSetInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_MASTER_VOLUME, &volume,
                             sizeof(volume), &returned))
        break;
      set.push_back(volume.Value);
      INT now = -1;
      HalQueryInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_MASTER_VOLUME, &now, sizeof(now),
                          &returned);
      read.push_back(now);
    }
  });
  std::vector<Work> works = TypeAndFirmwareWorks();
  std::vector<std::string> differences = RunOnThreads(works);
  done = true;
  changer.join();
  EXPECT_TRUE(differences.empty()) << Joined(differences);

  EXPECT_EQ(set, read) << "every volume set reads back";
  ASSERT_TRUE(sim::audio_wait_delivered(5s));
  std::vector<float> told = recorder->Volumes();
  ASSERT_EQ(set.size(), told.size());
  for (size_t i = 0; i < set.size(); ++i)
    EXPECT_NEAR(set[i] / 100.0f, told[i], 0.006f) << "change " << i;
  EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_AUDIO, nullptr));
  EXPECT_EQ(1u, recorder->references());
  recorder->Release();
  std::free(audio);
  CoUninitialize();
}

} // namespace
