// The audio type and the on-screen-display functions of halcore.dll against
// Wine's own SetupAPI and Core Audio on the same machine: the library must
// list exactly the codec devices a direct walk finds, and answer the volume
// and mute classes exactly when Core Audio has the endpoint. On a headless
// prefix Wine has neither; then the paths without them are what is checked.
// In with-env.sh's sound environment (HALCORE_ENV_SOUND) Wine has a render
// and a capture endpoint, and each test registers a codec device in Wine's
// tree (Wine has no media device of its own), so the same checks meet the
// list, the endpoints and the on-screen functions that change them.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <devpropdef.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <setupapi.h>

#include "device_properties.h"
#include "registered_device.h"
#include "win_test.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using wintest::FirstString;
using wintest::kDeviceDesc;
using wintest::kHardwareIds;
using WString = std::basic_string<WCHAR>;

constexpr GUID kMedia = {
    0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr CLSID kDeviceEnumeratorClass = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr IID kDeviceEnumeratorInterface = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr IID kEndpointVolumeInterface = {
    0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};
constexpr IID kCallbackInterface = {
    0x657804FA, 0xD6AD, 0x4496, {0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F, 0x89}};

static_assert(sizeof(AUDIO_DEVICE_ENTRY) == 16 && sizeof(AUDIO_VOLUME_SET) == 8);

struct WineDevice {
  WString hardware_id;
  WString texts[3]; // description, manufacturer, driver version
  DWORD problem = 0;
};

// The present media devices whose first hardware ID names the codec vendor,
// as Wine's SetupAPI lists them.
std::vector<WineDevice> WineAudioDevices() {
  std::vector<WineDevice> out;
  const WString vendor = L"VEN_10EC";
  wintest::ForEachDevice(&kMedia, DIGCF_PRESENT, [&](HDEVINFO set, SP_DEVINFO_DATA &data) {
    WString id = FirstString(set, data, kHardwareIds);
    if (id.find(vendor) == WString::npos) return;
    out.push_back(
        {id,
         {FirstString(set, data, kDeviceDesc), FirstString(set, data, wintest::kManufacturer),
          FirstString(set, data, wintest::kDriverVersion)},
         wintest::ProblemCode(set, data)});
  });
  return out;
}

// What Wine's Core Audio says of the default console endpoint of a flow:
// nothing when it has none.
struct WineEndpoint {
  float volume = 0;
  BOOL muted = FALSE;
};

std::optional<WineEndpoint> WineEndpointOf(EDataFlow flow) {
  IMMDeviceEnumerator *enumerator = nullptr;
  if (FAILED(CoCreateInstance(kDeviceEnumeratorClass, nullptr, CLSCTX_INPROC_SERVER,
                              kDeviceEnumeratorInterface, reinterpret_cast<void **>(&enumerator))))
    return std::nullopt;
  IMMDevice *device = nullptr;
  HRESULT hr = enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device);
  enumerator->Release();
  if (FAILED(hr)) return std::nullopt;
  IAudioEndpointVolume *volume = nullptr;
  hr = device->Activate(kEndpointVolumeInterface, CLSCTX_INPROC_SERVER, nullptr,
                        reinterpret_cast<void **>(&volume));
  device->Release();
  if (FAILED(hr)) return std::nullopt;
  WineEndpoint e;
  bool read = SUCCEEDED(volume->GetMasterVolumeLevelScalar(&e.volume)) &&
              SUCCEEDED(volume->GetMute(&e.muted));
  volume->Release();
  if (!read) return std::nullopt;
  return e;
}

// A callback of the test's own that counts its references.
class Callback : public IAudioEndpointVolumeCallback {
public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, kCallbackInterface))
      return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IAudioEndpointVolumeCallback *>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override { return InterlockedDecrement(&refs_); }
  HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override { return S_OK; }
  PVOID HandOver() {
    AddRef();
    return static_cast<IAudioEndpointVolumeCallback *>(this);
  }
  LONG references() const { return refs_; }

private:
  LONG refs_ = 1;
};

bool SoundEnvironment() { return std::getenv("HALCORE_ENV_SOUND") != nullptr; }

// A codec device of the vendor the audio list keeps, registered in Wine's
// tree while this lives. Wine keeps the registry properties apart from the
// device properties: the ID, description and manufacturer are set both ways.
class CodecDevice {
public:
  static constexpr const WCHAR *kHardwareId = L"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0295&SUBSYS_17AA3A01";

  CodecDevice() : device_(kMedia, L"HDAUDIO\\FUNC_01&VEN_10EC&DEV_0295\\HALTEST0") {
    const WString description = L"Contoso High Definition Audio";
    const WString maker = L"Contoso Audio";
    ready_ = device_.SetRegistry(SPDRP_HARDWAREID, kHardwareId, true) &&
             device_.SetRegistry(SPDRP_DEVICEDESC, description) &&
             device_.SetRegistry(SPDRP_MFG, maker) &&
             device_.Set(kHardwareIds, DEVPROP_TYPE_STRING_LIST, kHardwareId) &&
             device_.Set(kDeviceDesc, DEVPROP_TYPE_STRING, description) &&
             device_.Set(wintest::kManufacturer, DEVPROP_TYPE_STRING, maker) &&
             device_.Set(wintest::kDriverVersion, DEVPROP_TYPE_STRING, L"6.0.9235.1") &&
             device_.Set(wintest::kProblemCode, DWORD(0));
  }
  bool ready() const { return ready_; }

private:
  wintest::RegisteredDevice device_;
  bool ready_ = false;
};

class WinAudio : public testing::Test {
protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (!SoundEnvironment()) return;
    codec_.emplace();
    ASSERT_TRUE(codec_->ready()) << "Wine's SetupAPI did not take the codec device";
    // The environment is what it claims: the device is listed, and Wine has
    // both endpoints.
    ASSERT_EQ(1u, WineAudioDevices().size());
    ASSERT_TRUE(WineEndpointOf(eRender));
    ASSERT_TRUE(WineEndpointOf(eCapture));
  }
  void TearDown() override { EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_AUDIO, nullptr)); }

  std::optional<CodecDevice> codec_;
};

std::optional<DWORD> QueryU32(ULONG info_class, PVOID entry = nullptr) {
  DWORD value = 0xA5A5A5A5u;
  ULONG returned = wintest::kUntouchedLength;
  if (!HalQueryInformation(HAL_DEVICE_AUDIO, entry, info_class, &value, sizeof(value), &returned))
    return std::nullopt;
  return value;
}

TEST_F(WinAudio, TheDeviceListIsWhatWinesSetupApiHas) {
  std::vector<WineDevice> wine = WineAudioDevices();
  PVOID context = nullptr;
  INT result = HalInit(HAL_DEVICE_AUDIO, &context);
  ASSERT_EQ(wine.empty() ? 0 : 1, result);
  if (wine.empty()) {
    EXPECT_EQ(nullptr, context);
    EXPECT_EQ(std::nullopt, QueryU32(AUDIO_DEVICE_COUNT));
    return;
  }
  auto *list = static_cast<PAUDIO_DEVICE_LIST>(context);
  EXPECT_EQ(8u + 16u * wine.size(), list->Size);
  ASSERT_EQ(wine.size(), list->Count);
  EXPECT_EQ(DWORD(wine.size()), QueryU32(AUDIO_DEVICE_COUNT));
  const ULONG text_classes[] = {AUDIO_DEVICE_DESC, AUDIO_MANUFACTURER, AUDIO_DRIVER_VERSION};
  for (ULONG i = 0; i < list->Count; ++i) {
    EXPECT_EQ(i, list->Entries[i].uIndex);
    for (int k = 0; k < 3; ++k) {
      WCHAR text[261] = {};
      ULONG returned = 0;
      ASSERT_EQ(1, HalQueryInformation(HAL_DEVICE_AUDIO, &list->Entries[i], text_classes[k], text,
                                       sizeof(text) - sizeof(WCHAR), &returned));
      EXPECT_EQ(wine[i].texts[k], WString(text, returned / sizeof(WCHAR))) << text_classes[k];
    }
    EXPECT_EQ(wine[i].problem, QueryU32(AUDIO_PROBLEM_CODE, &list->Entries[i]));
  }
  // One past the list addresses no device.
  AUDIO_DEVICE_ENTRY past = {};
  past.uIndex = list->Count;
  EXPECT_EQ(std::nullopt, QueryU32(AUDIO_PROBLEM_CODE, &past));
  std::free(context);
}

TEST_F(WinAudio, TheEndpointClassesAnswerExactlyWhenCoreAudioHasTheEndpoint) {
  bool devices = !WineAudioDevices().empty();
  PVOID context = nullptr;
  HalInit(HAL_DEVICE_AUDIO, &context);
  // Without a device the library takes no endpoint at all.
  std::optional<WineEndpoint> render = devices ? WineEndpointOf(eRender) : std::nullopt;
  std::optional<WineEndpoint> capture = devices ? WineEndpointOf(eCapture) : std::nullopt;

  std::optional<DWORD> volume = QueryU32(AUDIO_MASTER_VOLUME);
  ASSERT_EQ(render.has_value(), volume.has_value());
  if (render) {
    EXPECT_EQ(DWORD(std::lround(render->volume * 100.0)), *volume);
    EXPECT_EQ(DWORD(render->muted), QueryU32(AUDIO_SPEAKER_MUTE));
  } else {
    AUDIO_VOLUME_SET request = {50, 0, {0, 0, 0}};
    EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_MASTER_VOLUME, &request,
                                   sizeof(request), nullptr));
  }
  ASSERT_EQ(capture.has_value(), QueryU32(AUDIO_MIC_MUTE).has_value());

  // A callback is registered only where there is an endpoint, and the
  // release gives back the reference it was handed either way.
  Callback speaker, microphone;
  EXPECT_EQ(render ? 1 : 0,
            HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, speaker.HandOver()));
  EXPECT_EQ(capture ? 1 : 0,
            HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_CAPTURE, microphone.HandOver()));
  EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_AUDIO, nullptr));
  EXPECT_EQ(1, speaker.references());
  EXPECT_EQ(1, microphone.references());
  std::free(context);
}

TEST_F(WinAudio, OnScreenFunctionsAnswerAsTheEndpointsAllow) {
  bool devices = !WineAudioDevices().empty();
  bool render = devices && WineEndpointOf(eRender).has_value();
  bool capture = devices && WineEndpointOf(eCapture).has_value();
  ULONG a = wintest::kUntouchedLength, b = wintest::kUntouchedLength, c = wintest::kUntouchedLength;
  EXPECT_EQ(capture ? 1 : 0, MicInit(&a));
  EXPECT_EQ(render ? 1 : 0, Set_Volume(&b, &c, 0)); // an unknown key only reports
  if (!render) {
    EXPECT_EQ(wintest::kUntouchedLength, b);
    EXPECT_EQ(wintest::kUntouchedLength, c);
  }
  // Outside its keys Set_AudioFunc needs only the initialisation.
  EXPECT_EQ(devices ? 1 : 0, Set_AudioFunc(&a, &b, &c, 648));
  if (!capture) {
    EXPECT_EQ(wintest::kUntouchedLength, a);
    EXPECT_EQ(0, UpdateMicLightStatus());
  }
  // Wine's WMI has no firmware method class: the light is never confirmed.
  EXPECT_EQ(0, Set_MicLightStatus(1));
}

// What Wine's own endpoint volume answers to a volume set of the volume it
// already has: S_OK where it can set the volume.
HRESULT WineVolumeSet(EDataFlow flow) {
  IMMDeviceEnumerator *enumerator = nullptr;
  HRESULT hr = CoCreateInstance(kDeviceEnumeratorClass, nullptr, CLSCTX_INPROC_SERVER,
                                kDeviceEnumeratorInterface, reinterpret_cast<void **>(&enumerator));
  if (FAILED(hr)) return hr;
  IMMDevice *device = nullptr;
  hr = enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device);
  enumerator->Release();
  if (FAILED(hr)) return hr;
  IAudioEndpointVolume *volume = nullptr;
  hr = device->Activate(kEndpointVolumeInterface, CLSCTX_INPROC_SERVER, nullptr,
                        reinterpret_cast<void **>(&volume));
  device->Release();
  if (FAILED(hr)) return hr;
  float level = 0;
  hr = volume->GetMasterVolumeLevelScalar(&level);
  if (SUCCEEDED(hr)) hr = volume->SetMasterVolumeLevelScalar(level, nullptr);
  volume->Release();
  return hr;
}

INT SetU32(ULONG info_class, DWORD value) {
  return HalSetInformation(HAL_DEVICE_AUDIO, nullptr, info_class, &value, sizeof(value), nullptr);
}

// Each mute is set and read back through the library, both ways, and a set
// of the state it has succeeds without a change. Wine limit: Wine keeps the
// mute state per endpoint-volume object, so a change through the library's
// object does not show in one of the test's own; the read-back is the
// library's.
TEST_F(WinAudio, MuteSetAndReadBackOnBothEndpoints) {
  if (!SoundEnvironment()) GTEST_SKIP() << "no sound device";
  PVOID context = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_AUDIO, &context));
  for (ULONG info_class : {AUDIO_SPEAKER_MUTE, AUDIO_MIC_MUTE}) {
    SCOPED_TRACE(info_class);
    std::optional<DWORD> start = QueryU32(info_class);
    ASSERT_TRUE(start);
    EXPECT_EQ(DWORD(WineEndpointOf(info_class == AUDIO_SPEAKER_MUTE ? eRender : eCapture)->muted),
              *start);
    for (DWORD wanted : {DWORD(!*start), *start, *start}) {
      EXPECT_EQ(1, SetU32(info_class, wanted));
      EXPECT_EQ(wanted, QueryU32(info_class));
    }
    // A short buffer is refused before anything changes.
    DWORD value = !*start;
    EXPECT_EQ(0, HalSetInformation(HAL_DEVICE_AUDIO, nullptr, info_class, &value, 3, nullptr));
    EXPECT_EQ(*start, QueryU32(info_class));
  }
  std::free(context);
}

// The volume set succeeds exactly when Wine's endpoint takes a volume. Wine
// limit: Wine 8 answers SetMasterVolumeLevelScalar with E_NOTIMPL, so there
// the absolute and the relative set fail and the volume stays.
TEST_F(WinAudio, VolumeSetAnswersAsWinesEndpointDoes) {
  if (!SoundEnvironment()) GTEST_SKIP() << "no sound device";
  PVOID context = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_AUDIO, &context));
  std::optional<DWORD> before = QueryU32(AUDIO_MASTER_VOLUME);
  ASSERT_TRUE(before);
  HRESULT wine = WineVolumeSet(eRender);
  std::printf("Wine: volume set of the current volume: 0x%08lx\n",
              static_cast<unsigned long>(wine));
  AUDIO_VOLUME_SET absolute = {LONG(*before), 0, {0, 0, 0}};
  AUDIO_VOLUME_SET relative = {0, 1, {0, 0, 0}};
  for (AUDIO_VOLUME_SET request : {absolute, relative})
    EXPECT_EQ(SUCCEEDED(wine) ? 1 : 0,
              HalSetInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_MASTER_VOLUME, &request,
                                sizeof(request), nullptr));
  EXPECT_EQ(before, QueryU32(AUDIO_MASTER_VOLUME));
  std::free(context);
}

// Initialisation and release, again and again, keep no handle of Wine's:
// every endpoint, enumerator and device the library asked for went back.
TEST_F(WinAudio, InitAndReleaseKeepNothing) {
  auto cycle = [] {
    PVOID context = nullptr;
    HalInit(HAL_DEVICE_AUDIO, &context);
    QueryU32(AUDIO_MASTER_VOLUME);
    HalCloseDevice(HAL_DEVICE_AUDIO, nullptr);
    std::free(context);
  };
  cycle(); // Wine's audio driver starts its own threads on first use
  DWORD before = 0, after = 0;
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &before));
  for (int i = 0; i < 20; ++i)
    cycle();
  ASSERT_TRUE(GetProcessHandleCount(GetCurrentProcess(), &after));
  EXPECT_EQ(before, after);
}

// The on-screen functions against Wine's endpoints: each toggle reports the
// opposite of the state Wine gives a new endpoint object just before it (on
// Windows the state the last call left; under Wine, which keeps the state
// per object, always the starting one), and the volume keys fail exactly
// when Wine refuses a volume set.
TEST_F(WinAudio, OnScreenFunctionsChangeWhatWineHas) {
  if (!SoundEnvironment()) GTEST_SKIP() << "no sound device";
  auto mic = [] { return DWORD(WineEndpointOf(eCapture)->muted != 0); };
  auto speaker = [] { return DWORD(WineEndpointOf(eRender)->muted != 0); };
  auto volume = [] { return DWORD(std::lround(WineEndpointOf(eRender)->volume * 100.0)); };
  bool volume_settable = SUCCEEDED(WineVolumeSet(eRender));

  DWORD state = 0xA5A5A5A5u;
  EXPECT_EQ(1, MicInit(&state));
  EXPECT_EQ(mic(), state);
  for (int round = 0; round < 2; ++round) {
    DWORD expected = !mic();
    ASSERT_EQ(1, Set_Mic(&state));
    EXPECT_EQ(expected, state);
    ULONG a = 0xA5A5A5A5u, b = 0xA5A5A5A5u, c = 0xA5A5A5A5u;
    expected = !mic();
    ASSERT_EQ(1, Set_AudioFunc(&a, &b, &c, OSD_KEY_MIC_MUTE));
    EXPECT_EQ(expected, a);
    EXPECT_EQ(0xA5A5A5A5u, b);
  }
  for (int round = 0; round < 2; ++round) {
    DWORD unmuted_after = speaker(); // the toggle's new state is !speaker()
    DWORD level = volume();
    ULONG on = 0xA5A5A5A5u, vol = 0xA5A5A5A5u;
    ASSERT_EQ(1, Set_Volume(&on, &vol, OSD_KEY_SPEAKER_MUTE));
    EXPECT_EQ(unmuted_after, on);
    EXPECT_EQ(level, vol);
    ULONG a = 0xA5A5A5A5u;
    unmuted_after = speaker();
    ASSERT_EQ(1, Set_AudioFunc(&a, &on, &vol, OSD_KEY_SPEAKER_MUTE));
    EXPECT_EQ(unmuted_after, on);
    EXPECT_EQ(level, vol);
    EXPECT_EQ(0xA5A5A5A5u, a);
  }
  for (INT key : {OSD_KEY_VOLUME_DOWN, OSD_KEY_VOLUME_UP}) {
    SCOPED_TRACE(key);
    DWORD level = volume();
    ULONG on = 0xA5A5A5A5u, vol = 0xA5A5A5A5u, a = 0xA5A5A5A5u;
    INT result = Set_Volume(&on, &vol, key);
    EXPECT_EQ(volume_settable ? 1 : 0, result);
    if (result) {
      EXPECT_EQ(1u, on);
      LONG moved = LONG(level) + (key == OSD_KEY_VOLUME_UP ? 2 : -2);
      EXPECT_EQ(DWORD(moved < 0 ? 0 : moved > 100 ? 100 : moved), vol);
    } else {
      EXPECT_EQ(0xA5A5A5A5u, vol); // a failure writes nothing
    }
    EXPECT_EQ(volume_settable ? 1 : 0, Set_AudioFunc(&a, &on, &vol, key));
  }
}

} // namespace
