// The audio type through the HAL: the device list, the device classes, the
// speaker volume and the mute states on the endpoints of the stand-in Core
// Audio, the callbacks and what every initialisation and release holds.
#include "fixture.h"
#include "wmi_client.h"

#include <hal/hal.h>
#include <sim/audio.h>
#include <sim/com.h>
#include <sim/devices.h>

#include <devpkey.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

SIM_COM_INTERFACE(IAudioEndpointVolumeCallback);

namespace {

using namespace std::chrono_literals;

constexpr ULONG kUntouchedLength = 0xA5A5A5A5u;
constexpr BYTE kFill = 0xCC;

// The first hardware ID of the built-in machine's codec.
const char16_t kCodecId[] = u"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0287&SUBSYS_C0570012&REV_1000";

struct Notification {
  GUID context;
  BOOL muted;
  float volume;
  UINT channels;
  std::thread::id thread;
};

// A callback that keeps every notification.
class Recorder : public sim::com::Object<IAudioEndpointVolumeCallback> {
public:
  HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
    std::lock_guard<std::mutex> g(lock_);
    seen_.push_back({data->guidEventContext, data->bMuted, data->fMasterVolume, data->nChannels,
                     std::this_thread::get_id()});
    arrived_.notify_all();
    return S_OK;
  }
  // The first `count` notifications, or fewer when they do not come in time.
  std::vector<Notification> Wait(size_t count) {
    std::unique_lock<std::mutex> l(lock_);
    arrived_.wait_for(l, 5s, [&] { return seen_.size() >= count; });
    return seen_;
  }
  std::vector<Notification> Seen() {
    std::lock_guard<std::mutex> g(lock_);
    return seen_;
  }
  // Hands the library one reference, as HalSetCallback wants.
  PVOID HandOver() {
    AddRef();
    return static_cast<IAudioEndpointVolumeCallback *>(this);
  }

private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Notification> seen_;
};

bool SameGuid(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

class AudioTest : public ComStateTest {
protected:
  void SetUp() override {
    ComStateTest::SetUp();
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  }
  void TearDown() override {
    EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_AUDIO, nullptr));
    EXPECT_TRUE(sim::audio_wait_delivered(5s));
    for (Recorder *r : recorders_) {
      EXPECT_EQ(1u, r->references()) << "the library gave back every reference it was handed";
      r->Release();
    }
    for (PVOID list : lists_)
      std::free(list);
    EXPECT_EQ(0u, sim::audio_callbacks_registered());
    ComStateTest::TearDown();
  }

  PAUDIO_DEVICE_LIST Init() {
    PVOID context = nullptr;
    EXPECT_EQ(1, HalInit(HAL_DEVICE_AUDIO, &context));
    lists_.push_back(context);
    return static_cast<PAUDIO_DEVICE_LIST>(context);
  }
  Recorder *NewRecorder() {
    recorders_.push_back(new Recorder);
    return recorders_.back();
  }

  // A u32 class into a 4-byte buffer; nullopt when the query failed (which
  // must leave the buffer and the returned length as they were).
  static std::optional<DWORD> QueryU32(ULONG info_class, PVOID entry = nullptr) {
    BYTE buffer[4];
    std::memset(buffer, kFill, sizeof(buffer));
    ULONG returned = kUntouchedLength;
    if (!HalQueryInformation(HAL_DEVICE_AUDIO, entry, info_class, buffer, 4, &returned)) {
      EXPECT_EQ(kUntouchedLength, returned);
      for (BYTE b : buffer)
        EXPECT_EQ(kFill, b);
      return std::nullopt;
    }
    bool writes_length = info_class != AUDIO_DEVICE_COUNT && info_class != AUDIO_PROBLEM_CODE;
    EXPECT_EQ(writes_length ? 4u : kUntouchedLength, returned) << "class " << info_class;
    DWORD value = 0;
    std::memcpy(&value, buffer, 4);
    return value;
  }
  // A text class into a buffer of `length` bytes.
  static std::optional<std::u16string> QueryText(ULONG info_class, PVOID entry, ULONG length) {
    std::vector<BYTE> buffer(length + 8, kFill);
    ULONG returned = kUntouchedLength;
    if (!HalQueryInformation(HAL_DEVICE_AUDIO, entry, info_class, buffer.data(), length,
                             &returned)) {
      EXPECT_EQ(kUntouchedLength, returned);
      for (BYTE b : buffer)
        EXPECT_EQ(kFill, b);
      return std::nullopt;
    }
    EXPECT_LE(returned, length);
    for (size_t i = returned; i < buffer.size(); ++i)
      EXPECT_EQ(kFill, buffer[i]) << "written beyond the text at " << i;
    std::u16string text(returned / 2, u'\0');
    std::memcpy(text.data(), buffer.data(), returned);
    return text;
  }
  static INT SetVolume(INT value, BYTE relative) {
    AUDIO_VOLUME_SET request = {value, relative, {0, 0, 0}};
    return HalSetInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_MASTER_VOLUME, &request,
                             sizeof(request), nullptr);
  }
  static INT SetMute(ULONG info_class, DWORD value) {
    return HalSetInformation(HAL_DEVICE_AUDIO, nullptr, info_class, &value, sizeof(value), nullptr);
  }
  // The platform's COM objects alive, the test's callbacks left out.
  long LiveInterfaces() const {
    return sim::ledger().live(sim::Resource::ComObject) - long(recorders_.size());
  }

  std::vector<PVOID> lists_;
  std::vector<Recorder *> recorders_;
};

TEST_F(AudioTest, InitListsThePresentCodecDevicesAndHoldsBothEndpoints) {
  PAUDIO_DEVICE_LIST list = Init();
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(8u + 16u, list->Size);
  EXPECT_EQ(1u, list->Count);
  EXPECT_EQ(0u, list->Entries[0].uIndex);
  EXPECT_EQ(1u, QueryU32(AUDIO_DEVICE_COUNT));
  EXPECT_EQ(2, LiveInterfaces()) << sim::ledger().describe();

  EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_AUDIO, nullptr));
  EXPECT_TRUE(LedgerClean());
  EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_AUDIO, nullptr)) << "a second release has nothing left";
  EXPECT_TRUE(LedgerClean());
}

TEST_F(AudioTest, OnlyPresentMediaDevicesWhoseFirstIdNamesTheVendorAreListed) {
  struct Case {
    const char *what;
    void (*change)(sim::Device &codec);
  } cases[] = {
      {"the vendor code in other letters",
       [](sim::Device &d) {
         d.set(sim::DeviceProperty::string_list(DEVPKEY_Device_HardwareIds,
                                                {u"HDAUDIO\\FUNC_01&ven_10ec&DEV_0287"}));
       }},
      {"the vendor code in the second ID only",
       [](sim::Device &d) {
         d.set(sim::DeviceProperty::string_list(DEVPKEY_Device_HardwareIds,
                                                {u"HDAUDIO\\FUNC_01", u"VEN_10EC"}));
       }},
      {"not present", [](sim::Device &d) { d.present = false; }},
      {"another class",
       [](sim::Device &d) {
         d.setup_class =
             GUID{0x4d36e97d, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::reset_all();
    sim::Device *codec = nullptr;
    for (sim::Device &d : sim::devices().devices)
      if (d.text(DEVPKEY_Device_HardwareIds) == kCodecId && d.present) codec = &d;
    ASSERT_NE(nullptr, codec);
    c.change(*codec);
    PVOID context = nullptr;
    EXPECT_EQ(0, HalInit(HAL_DEVICE_AUDIO, &context));
    EXPECT_EQ(nullptr, context);
    EXPECT_EQ(0, LiveInterfaces()) << "no interface without a device";
    EXPECT_EQ(std::nullopt, QueryU32(AUDIO_DEVICE_COUNT));
    EXPECT_TRUE(LedgerClean());
  }
  EXPECT_EQ(0, HalInit(HAL_DEVICE_AUDIO, nullptr)) << "no place for the list";
}

TEST_F(AudioTest, DeviceTextsNeedAValidEntryAndRoomForEveryCharacter) {
  PAUDIO_DEVICE_LIST list = Init();
  ASSERT_NE(nullptr, list);
  PVOID entry = &list->Entries[0];
  EXPECT_EQ(u"Fabrikam High Definition Audio", QueryText(AUDIO_DEVICE_DESC, entry, 200));
  EXPECT_EQ(u"Fabrikam", QueryText(AUDIO_MANUFACTURER, entry, 16));
  EXPECT_EQ(std::nullopt, QueryText(AUDIO_MANUFACTURER, entry, 15));
  EXPECT_EQ(u"6.0.9601.1", QueryText(AUDIO_DRIVER_VERSION, entry, 20));
  EXPECT_EQ(0u, QueryU32(AUDIO_PROBLEM_CODE, entry));

  AUDIO_DEVICE_ENTRY past_end = {};
  past_end.uIndex = 1;
  for (ULONG info_class : {AUDIO_DEVICE_DESC, AUDIO_MANUFACTURER, AUDIO_DRIVER_VERSION}) {
    EXPECT_EQ(std::nullopt, QueryText(info_class, &past_end, 200)) << info_class;
    EXPECT_EQ(std::nullopt, QueryText(info_class, nullptr, 200)) << info_class;
  }
  EXPECT_EQ(std::nullopt, QueryU32(AUDIO_PROBLEM_CODE, &past_end));
  EXPECT_EQ(std::nullopt, QueryU32(AUDIO_PROBLEM_CODE, nullptr));
  for (ULONG info_class : {8u, 9u, 0xFFFFFFFFu})
    EXPECT_EQ(std::nullopt, QueryU32(info_class, entry)) << info_class;
}

TEST_F(AudioTest, ElevenCharactersNeedTwentyTwoBytesAndAProblemCodeReadsAsGiven) {
  for (sim::Device &d : sim::devices().devices)
    if (d.text(DEVPKEY_Device_HardwareIds) == kCodecId && d.present) {
      d.set(sim::DeviceProperty::string(DEVPKEY_Device_DeviceDesc, u"Fabrikam HD"));
      d.set(sim::DeviceProperty::string(DEVPKEY_Device_DriverVersion, u""));
      d.set(sim::DeviceProperty::uint32(DEVPKEY_Device_ProblemCode, 22));
    }
  PAUDIO_DEVICE_LIST list = Init();
  ASSERT_NE(nullptr, list);
  EXPECT_EQ(std::nullopt, QueryText(AUDIO_DEVICE_DESC, &list->Entries[0], 21));
  EXPECT_EQ(u"Fabrikam HD", QueryText(AUDIO_DEVICE_DESC, &list->Entries[0], 22));
  EXPECT_EQ(u"", QueryText(AUDIO_DRIVER_VERSION, &list->Entries[0], 0)) << "empty text, 0 bytes";
  EXPECT_EQ(22u, QueryU32(AUDIO_PROBLEM_CODE, &list->Entries[0]));
}

TEST_F(AudioTest, NumbersNeedFourBytes) {
  PAUDIO_DEVICE_LIST list = Init();
  ASSERT_NE(nullptr, list);
  for (ULONG info_class : {AUDIO_DEVICE_COUNT, AUDIO_MASTER_VOLUME, AUDIO_SPEAKER_MUTE,
                           AUDIO_MIC_MUTE, AUDIO_PROBLEM_CODE}) {
    BYTE buffer[4] = {kFill, kFill, kFill, kFill};
    ULONG returned = kUntouchedLength;
    EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_AUDIO, &list->Entries[0], info_class, buffer, 3,
                                     &returned))
        << info_class;
    EXPECT_EQ(kFill, buffer[0]);
    EXPECT_EQ(kUntouchedLength, returned);
  }
  // The classes that write the returned length need somewhere to write it.
  DWORD value = 0;
  EXPECT_EQ(
      0, HalQueryInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_MASTER_VOLUME, &value, 4, nullptr));
  EXPECT_EQ(1,
            HalQueryInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_DEVICE_COUNT, &value, 4, nullptr));
}

TEST_F(AudioTest, TheVolumeScalarReadsAsAPercentRoundedHalfAwayFromZero) {
  struct Case {
    float scalar;
    DWORD percent;
  } cases[] = {{0.555f, 56}, {0.004f, 0}, {0.0f, 0}, {1.0f, 100}, {0.4f, 40}, {0.994f, 99}};
  for (const Case &c : cases) {
    sim::audio().render->volume = c.scalar;
    ASSERT_NE(nullptr, Init());
    EXPECT_EQ(c.percent, QueryU32(AUDIO_MASTER_VOLUME)) << c.scalar;
  }
}

TEST_F(AudioTest, VolumeSetsClampTheResultAndRelativeOnesAddWithoutOverflow) {
  struct Case {
    DWORD start;
    INT value;
    BYTE relative;
    DWORD expected;
  } cases[] = {
      {40, 150, 0, 100}, {40, -5, 0, 0},        {40, 42, 0, 42},       {95, 10, 1, 100},
      {1, -2, 1, 0},     {50, -2, 1, 48},       {50, INT_MAX, 1, 100}, {50, INT_MIN, 1, 0},
      {50, 7, 2, 7},     {60, INT_MAX, 0, 100},
  };
  ASSERT_NE(nullptr, Init());
  for (const Case &c : cases) {
    sim::audio().render->volume = float(c.start) / 100.0f;
    EXPECT_EQ(1, SetVolume(c.value, c.relative));
    EXPECT_EQ(c.expected, QueryU32(AUDIO_MASTER_VOLUME))
        << c.start << " and " << c.value << " relative " << int(c.relative);
    EXPECT_EQ(c.expected, DWORD(std::lround(sim::audio().render->volume * 100.0)));
  }
  AUDIO_VOLUME_SET request = {30, 0, {0, 0, 0}};
  EXPECT_EQ(0,
            HalSetInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_MASTER_VOLUME, &request, 7, nullptr))
      << "the volume set is 8 bytes";
  for (ULONG info_class : {0u, 1u, 6u, 8u})
    EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_AUDIO, nullptr, info_class, &request, sizeof(request),
                                   nullptr))
        << info_class;
}

TEST_F(AudioTest, MuteSetsCallTheEndpointOnlyForAChange) {
  ASSERT_NE(nullptr, Init());
  for (ULONG info_class : {AUDIO_SPEAKER_MUTE, AUDIO_MIC_MUTE}) {
    SCOPED_TRACE(info_class);
    auto &endpoint = info_class == AUDIO_SPEAKER_MUTE ? sim::audio().render : sim::audio().capture;
    sim::reset_calls();
    EXPECT_EQ(0u, QueryU32(info_class));
    EXPECT_EQ(1, SetMute(info_class, 0));
    EXPECT_EQ(0u, sim::call_count("IAudioEndpointVolume::SetMute")) << "already unmuted";
    EXPECT_EQ(1, SetMute(info_class, 1));
    EXPECT_TRUE(endpoint->mute);
    EXPECT_EQ(1u, QueryU32(info_class));
    EXPECT_EQ(1u, sim::call_count("IAudioEndpointVolume::SetMute"));
    EXPECT_EQ(1, SetMute(info_class, 0));
    EXPECT_FALSE(endpoint->mute);
    DWORD value = 1;
    EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_AUDIO, nullptr, info_class, &value, 3, nullptr));
    EXPECT_FALSE(endpoint->mute);
  }
}

TEST_F(AudioTest, AMissingEndpointFailsItsClassesOnly) {
  sim::audio().render.reset();
  ASSERT_NE(nullptr, Init());
  EXPECT_EQ(1, LiveInterfaces());
  EXPECT_EQ(std::nullopt, QueryU32(AUDIO_MASTER_VOLUME));
  EXPECT_EQ(std::nullopt, QueryU32(AUDIO_SPEAKER_MUTE));
  EXPECT_EQ(0, SetVolume(50, 0));
  EXPECT_EQ(0, SetMute(AUDIO_SPEAKER_MUTE, 1));
  EXPECT_EQ(0u, QueryU32(AUDIO_MIC_MUTE));
  EXPECT_EQ(1, SetMute(AUDIO_MIC_MUTE, 1));
  // The callback for the missing endpoint is kept and given back at the
  // release (TearDown checks the references).
  EXPECT_EQ(0, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, NewRecorder()->HandOver()));
}

TEST_F(AudioTest, AFailedEndpointStepLeavesThatEndpointOut) {
  struct Case {
    const char *call;
    unsigned nth; // 1: the render step's call, 2: the capture step's
    HRESULT result;
    bool render;
    bool capture;
  } cases[] = {
      {"CoCreateGuid", 1, E_OUTOFMEMORY, false, true},
      {"CoCreateInstance", 2, REGDB_E_CLASSNOTREG, true, false},
      {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", 1, E_NOTFOUND, false, true},
      {"IMMDevice::Activate", 2, E_NOINTERFACE, true, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.call);
    sim::fail_call(c.call, c.result, 0, c.nth);
    ASSERT_NE(nullptr, Init());
    EXPECT_EQ(c.render, QueryU32(AUDIO_SPEAKER_MUTE).has_value());
    EXPECT_EQ(c.capture, QueryU32(AUDIO_MIC_MUTE).has_value());
    EXPECT_EQ(long(c.render) + long(c.capture), LiveInterfaces());
    sim::clear_faults();
  }
  sim::fail_call("IAudioEndpointVolume::GetMasterVolumeLevelScalar", E_FAIL);
  EXPECT_EQ(std::nullopt, QueryU32(AUDIO_MASTER_VOLUME));
  sim::fail_call("IAudioEndpointVolume::GetMasterVolumeLevelScalar", E_FAIL);
  EXPECT_EQ(0, SetVolume(5, 1)) << "a relative set needs the current volume";
  sim::fail_call("IAudioEndpointVolume::SetMasterVolumeLevelScalar", E_FAIL);
  EXPECT_EQ(0, SetVolume(5, 0));
}

TEST_F(AudioTest, ChangesAreReportedOnThePlatformThreadWithTheEndpointsEventContext) {
  ASSERT_NE(nullptr, Init());
  Recorder *speaker = NewRecorder();
  Recorder *microphone = NewRecorder();
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, speaker->HandOver()));
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_CAPTURE, microphone->HandOver()));
  EXPECT_EQ(1, SetVolume(30, 0));
  EXPECT_EQ(1, SetMute(AUDIO_SPEAKER_MUTE, 1));
  EXPECT_EQ(1, SetMute(AUDIO_MIC_MUTE, 1));

  std::vector<Notification> spoken = speaker->Wait(2);
  std::vector<Notification> heard = microphone->Wait(1);
  ASSERT_EQ(2u, spoken.size());
  ASSERT_EQ(1u, heard.size());
  EXPECT_FLOAT_EQ(0.3f, spoken[0].volume);
  EXPECT_FALSE(spoken[0].muted);
  EXPECT_TRUE(spoken[1].muted);
  EXPECT_EQ(2u, spoken[1].channels);
  EXPECT_TRUE(heard[0].muted);
  const GUID none = {};
  EXPECT_FALSE(SameGuid(none, spoken[0].context));
  EXPECT_TRUE(SameGuid(spoken[0].context, spoken[1].context)) << "one context per endpoint";
  EXPECT_FALSE(SameGuid(spoken[0].context, heard[0].context));
  for (const Notification &n : {spoken[0], spoken[1], heard[0]}) {
    EXPECT_NE(std::this_thread::get_id(), n.thread);
    EXPECT_EQ(sim::audio_notification_thread(), n.thread);
  }

  // A new initialisation makes new contexts.
  ASSERT_NE(nullptr, Init());
  Recorder *again = NewRecorder();
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, again->HandOver()));
  EXPECT_EQ(1, SetVolume(31, 0));
  std::vector<Notification> later = again->Wait(1);
  ASSERT_EQ(1u, later.size());
  EXPECT_FALSE(SameGuid(spoken[0].context, later[0].context));
}

TEST_F(AudioTest, ASecondCallbackReplacesTheFirstAndASecondInitDropsBoth) {
  ASSERT_NE(nullptr, Init());
  Recorder *first = NewRecorder();
  Recorder *second = NewRecorder();
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, first->HandOver()));
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, second->HandOver()));
  EXPECT_EQ(1u, first->references()) << "the first callback was released";
  EXPECT_EQ(1u, sim::audio_callbacks_registered());
  EXPECT_EQ(1, SetVolume(20, 0));
  EXPECT_EQ(1u, second->Wait(1).size());
  EXPECT_TRUE(sim::audio_wait_delivered(5s));
  EXPECT_TRUE(first->Seen().empty()) << "no stale callback fires";

  ASSERT_NE(nullptr, Init());
  EXPECT_EQ(2, LiveInterfaces()) << "the first initialisation's interfaces were given back";
  EXPECT_EQ(0u, sim::audio_callbacks_registered());
  EXPECT_EQ(1u, second->references());
  EXPECT_EQ(1, SetVolume(25, 0));
  EXPECT_TRUE(sim::audio_wait_delivered(5s));
  EXPECT_EQ(1u, second->Seen().size());
}

TEST_F(AudioTest, CallbackSelectorsAndCallbacksBeforeAnyInit) {
  Recorder *early = NewRecorder();
  EXPECT_EQ(0, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_CAPTURE, early->HandOver()));
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, 2, NewRecorder()))
      << "another selector does nothing (and takes no reference)";
  EXPECT_EQ(0, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, nullptr));
  EXPECT_EQ(0, HalSetCallback(HAL_DEVICE_CPU, AUDIO_CALLBACK_RENDER, NewRecorder()));
  EXPECT_EQ(0u, sim::audio_callbacks_registered());
}

// A callback its owner may free as soon as it is unregistered: the platform
// touches it (calls, references) only while it is registered, also while it
// still reports the same change to a slower callback registered after it.
TEST_F(AudioTest, NothingTouchesACallbackOnceTheReleaseReturned) {
  class Guarded : public IAudioEndpointVolumeCallback {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **ppv) override {
      touch();
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return touch(), 2; }
    ULONG STDMETHODCALLTYPE Release() override { return touch(), 1; }
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override {
      touch();
      called = true;
      return S_OK;
    }
    std::atomic<bool> called{false};
    std::atomic<bool> released{false};
    std::atomic<int> late{0};

  private:
    void touch() {
      if (released) ++late;
    }
  };
  class Slow : public sim::com::Object<IAudioEndpointVolumeCallback> {
  public:
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override {
      std::this_thread::sleep_for(100ms);
      return S_OK;
    }
  };
  ASSERT_NE(nullptr, Init());
  Guarded callback;
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, &callback));
  // Another client of the speaker endpoint, registered after the library.
  IMMDeviceEnumerator *enumerator = nullptr;
  ASSERT_EQ(S_OK,
            CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IMMDeviceEnumerator, reinterpret_cast<void **>(&enumerator)));
  IMMDevice *device = nullptr;
  ASSERT_EQ(S_OK, enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &device));
  IAudioEndpointVolume *volume = nullptr;
  ASSERT_EQ(S_OK, device->Activate(IID_IAudioEndpointVolume, CLSCTX_INPROC_SERVER, nullptr,
                                   reinterpret_cast<void **>(&volume)));
  auto *slow = new Slow;
  ASSERT_EQ(S_OK, volume->RegisterControlChangeNotify(slow));

  EXPECT_EQ(1, SetVolume(10, 0));
  for (int i = 0; i < 500 && !callback.called; ++i)
    std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(callback.called);
  EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_AUDIO, nullptr)); // the slow one is still running
  callback.released = true;
  EXPECT_TRUE(sim::audio_wait_delivered(5s));
  EXPECT_EQ(0, callback.late.load());

  EXPECT_EQ(S_OK, volume->UnregisterControlChangeNotify(slow));
  slow->Release();
  volume->Release();
  device->Release();
  enumerator->Release();
}

TEST(AudioProfile, TheSectionIsCheckedWithItsPathsAndSavedAsWritten) {
  sim::reset_all();
  struct Case {
    const char *profile;
    const char *error;
  } cases[] = {
      {R"({"audio": {"render": {"volume": 1.5}}})",
       "audio.render.volume: must be a number from 0 to 1"},
      {R"({"audio": {"capture": {"volume": "loud"}}})", "audio.capture.volume: must be a number"},
      {R"({"audio": {"render": {"channels": 0}}})", "audio.render.channels"},
      {R"({"audio": {"render": {"mixer_changes": [{"after_ms": -1}]}}})",
       "audio.render.mixer_changes[0].after_ms"},
      {R"({"audio": {"render": {"loudness": 3}}})", "audio.render.loudness: unknown field"},
  };
  for (const Case &c : cases) {
    try {
      sim::load_profile(sim::json::parse(c.profile));
      ADD_FAILURE() << c.profile << " loaded";
    } catch (const std::exception &e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  sim::load_profile(sim::json::parse(
      R"({"audio": {"render": {"volume": 0.33, "mixer_changes": [{"after_ms": 5, "mute": true}]}}})"));
  ASSERT_TRUE(sim::audio().render);
  EXPECT_FALSE(sim::audio().capture) << "an endpoint left out is none";
  sim::json saved = sim::save_profile()["audio"];
  EXPECT_EQ(0.33, saved["render"]["volume"].get<double>()) << "the shortest decimal of the float";
  EXPECT_EQ(true, saved["render"]["mixer_changes"][0]["mute"].get<bool>());
  EXPECT_TRUE(saved["capture"].is_null());
  sim::reset_all();
}

} // namespace
