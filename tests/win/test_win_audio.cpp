// The audio type and the on-screen-display functions of halcore.dll against
// Wine's own SetupAPI and Core Audio on the same machine: the library must
// list exactly the codec devices a direct walk finds, and answer the volume
// and mute classes exactly when Core Audio has the endpoint. On a headless
// prefix Wine may have neither; then the paths without them are what is
// checked.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include <windows.h>
#include <devpropdef.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>
#include <objbase.h>
#include <setupapi.h>

#include "device_properties.h"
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
  WString description;
};

// The present media devices whose first hardware ID names the codec vendor,
// as Wine's SetupAPI lists them.
std::vector<WineDevice> WineAudioDevices() {
  std::vector<WineDevice> out;
  const WString vendor = L"VEN_10EC";
  wintest::ForEachDevice(&kMedia, DIGCF_PRESENT, [&](HDEVINFO set, SP_DEVINFO_DATA &data) {
    WString id = FirstString(set, data, kHardwareIds);
    if (id.find(vendor) != WString::npos) out.push_back({id, FirstString(set, data, kDeviceDesc)});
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

class WinAudio : public testing::Test {
protected:
  void SetUp() override { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  void TearDown() override { EXPECT_EQ(1, HalCloseDevice(HAL_DEVICE_AUDIO, nullptr)); }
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
  for (ULONG i = 0; i < list->Count; ++i) {
    WCHAR text[261] = {};
    ULONG returned = 0;
    ASSERT_EQ(1, HalQueryInformation(HAL_DEVICE_AUDIO, &list->Entries[i], AUDIO_DEVICE_DESC, text,
                                     sizeof(text) - sizeof(WCHAR), &returned));
    EXPECT_EQ(wine[i].description, WString(text, returned / sizeof(WCHAR)));
  }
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

} // namespace
