// Audio module: the machine's audio devices from the device tree, and the
// speaker volume and the speaker and microphone mute state through the
// endpoint volume interfaces of the default render and capture endpoints.
//
// The device list is read afresh by every call. The two endpoint volume
// interfaces, the callbacks the application registered on them and the event
// contexts the library's own changes carry are process-wide: taken by the
// initialisation, given back by the release. The caller's thread has COM
// initialised; nothing here logs.
#include <windows.h>
#include <objbase.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <atlbase.h>

#include <hal/hal_audio.h>
#include <util/deviceinfo.h>

#include "dispatch.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using ATL::CComPtr;

namespace {

using WString = std::basic_string<WCHAR>;

constexpr GUID kMediaClass = {
    0x4d36e96c, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr CLSID kDeviceEnumeratorClass = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
constexpr IID kDeviceEnumeratorInterface = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
constexpr IID kEndpointVolumeInterface = {
    0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};

// The audio devices are the media devices of this codec vendor.
const WCHAR kVendorCode[] = TEXT("VEN_10EC");

constexpr size_t kAudioHeaderBytes = offsetof(AUDIO_DEVICE_LIST, Entries);
constexpr size_t kEntryIndexOffset = offsetof(AUDIO_DEVICE_ENTRY, uIndex);
static_assert(kAudioHeaderBytes == 8 && sizeof(AUDIO_DEVICE_ENTRY) == 16 &&
                  kEntryIndexOffset == 8 && sizeof(AUDIO_VOLUME_SET) == 8,
              "the audio list and the volume set keep their layouts");

constexpr LONG kMaxEndpointVolume = 100;

// One endpoint's process-wide state. The library holds one reference to each
// interface; Release() gives both back, the callback unregistered first.
struct Endpoint {
  EDataFlow flow;
  IAudioEndpointVolume *volume = nullptr;
  IAudioEndpointVolumeCallback *callback = nullptr;
  GUID event_context{};

  void DropCallback() {
    if (!callback) return;
    if (volume) volume->UnregisterControlChangeNotify(callback);
    callback->Release();
    callback = nullptr;
  }
  void Release() {
    DropCallback();
    if (volume) volume->Release();
    volume = nullptr;
  }
};

// Callers serialise the audio calls (no lock).
Endpoint g_render{eRender};
Endpoint g_capture{eCapture};

// Classes answered from a device property.
struct EndpointProperty {
  ULONG info_class;
  enmDEVICE_PROPERTY property;
};

constexpr EndpointProperty kEndpointProperties[] = {
    {AUDIO_DEVICE_DESC, DEVICE_PROPERTY_DEVICE_DESC},
    {AUDIO_MANUFACTURER, DEVICE_PROPERTY_MANUFACTURER},
    {AUDIO_DRIVER_VERSION, DEVICE_PROPERTY_DRIVER_VERSION},
};

const EndpointProperty *FindEndpointProperty(ULONG info_class) {
  for (const EndpointProperty &source : kEndpointProperties)
    if (source.info_class == info_class) return &source;
  return nullptr;
}

// The first hardware IDs of the present media devices of the codec vendor,
// in enumeration order.
std::vector<WString> AudioDevices() {
  CDeviceInformention devices;
  std::vector<WString> audio;
  for (WString &id : devices.GetDeviceHardwareID(kMediaClass))
    if (id.find(kVendorCode) != WString::npos) audio.push_back(std::move(id));
  return audio;
}

// The device an entry addresses, or null when the entry is null or its index
// is not below the list's length.
const WString *DeviceOfEntry(const std::vector<WString> &devices, PVOID entry) {
  if (!entry) return nullptr;
  ULONG index = 0;
  std::memcpy(&index, static_cast<const BYTE *>(entry) + kEntryIndexOffset, sizeof(index));
  if (index >= devices.size()) return nullptr;
  return &devices[index];
}

// The volume interface of the flow's default console endpoint, or null.
IAudioEndpointVolume *OpenEndpointVolume(EDataFlow flow) {
  CComPtr<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(kDeviceEnumeratorClass, nullptr, CLSCTX_INPROC_SERVER,
                              kDeviceEnumeratorInterface, reinterpret_cast<void **>(&enumerator))))
    return nullptr;
  CComPtr<IMMDevice> device;
  HRESULT hr = enumerator->GetDefaultAudioEndpoint(flow, eConsole, &device);
  enumerator.Release();
  if (FAILED(hr) || !device) return nullptr;
  IAudioEndpointVolume *volume = nullptr;
  if (FAILED(device->Activate(kEndpointVolumeInterface, CLSCTX_INPROC_SERVER, nullptr,
                              reinterpret_cast<void **>(&volume))))
    return nullptr;
  return volume;
}

// A new event context, then the endpoint's volume interface; a failure
// leaves the endpoint without one.
void TakeEndpoint(Endpoint &endpoint) {
  if (FAILED(CoCreateGuid(&endpoint.event_context))) return;
  endpoint.volume = OpenEndpointVolume(endpoint.flow);
}

void WriteU32(DWORD value, PVOID buffer) { std::memcpy(buffer, &value, sizeof(value)); }

// Classes 1, 2 and 7.
INT QueryProperty(const WString &device, enmDEVICE_PROPERTY property, PVOID buffer, ULONG length,
                  PULONG returned) {
  if (!returned) return 0;
  CDeviceInformention devices;
  WString text = devices.GetDeviceStrInfoByHardwareID(device, kMediaClass, property);
  size_t bytes = text.size() * sizeof(WCHAR);
  if (bytes > length) return 0;
  std::memcpy(buffer, text.data(), bytes);
  *returned = static_cast<ULONG>(bytes);
  return 1;
}

// The speaker volume, 0 to 100, rounded half away from zero.
bool ReadVolume(LONG *volume) {
  if (!g_render.volume) return false;
  float scalar = 0;
  if (FAILED(g_render.volume->GetMasterVolumeLevelScalar(&scalar))) return false;
  *volume = static_cast<LONG>(std::lround(scalar * 100.0));
  return true;
}

bool ReadMute(const Endpoint &endpoint, BOOL *mute) {
  if (!endpoint.volume) return false;
  return SUCCEEDED(endpoint.volume->GetMute(mute));
}

Endpoint *EndpointOfMuteClass(ULONG info_class) {
  if (info_class == AUDIO_SPEAKER_MUTE) return &g_render;
  if (info_class == AUDIO_MIC_MUTE) return &g_capture;
  return nullptr;
}

INT QueryVolume(PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(LONG) || !returned) return 0;
  LONG volume = 0;
  if (!ReadVolume(&volume)) return 0;
  std::memcpy(buffer, &volume, sizeof(volume));
  *returned = sizeof(volume);
  return 1;
}

INT QueryMute(const Endpoint &endpoint, PVOID buffer, ULONG length, PULONG returned) {
  if (length < sizeof(DWORD) || !returned) return 0;
  BOOL mute = FALSE;
  if (!ReadMute(endpoint, &mute)) return 0;
  WriteU32(static_cast<DWORD>(mute), buffer);
  *returned = sizeof(DWORD);
  return 1;
}

// The count is a u32: a shorter buffer is refused.
INT QueryCount(const std::vector<WString> &devices, PVOID buffer, ULONG length) {
  if (devices.empty() || length < sizeof(DWORD)) return 0;
  WriteU32(static_cast<DWORD>(devices.size()), buffer);
  return 1;
}

INT QueryProblemCode(const std::vector<WString> &devices, PVOID entry, PVOID buffer, ULONG length) {
  if (length < sizeof(DWORD)) return 0;
  const WString *device = DeviceOfEntry(devices, entry);
  if (!device) return 0;
  CDeviceInformention info;
  WriteU32(info.GetDeviceULONGInfoByHardwareID(*device, kMediaClass, DEVICE_PROPERTY_PROBLEM_CODE),
           buffer);
  return 1;
}

// Class 3: an absolute or relative volume, added in 64 bits and clamped.
INT SetVolume(const AUDIO_VOLUME_SET &request) {
  int64_t wanted = request.Value;
  if (request.Relative == 1) {
    LONG current = 0;
    if (!ReadVolume(&current)) return 0;
    wanted += current;
  }
  if (wanted < 0) wanted = 0;
  if (wanted > kMaxEndpointVolume) wanted = kMaxEndpointVolume;
  if (!g_render.volume) return 0;
  float scalar = static_cast<float>(static_cast<double>(wanted) / 100.0);
  return SUCCEEDED(g_render.volume->SetMasterVolumeLevelScalar(scalar, &g_render.event_context));
}

// Classes 4 and 5: nothing is called when the state is already the one asked
// for; the value is passed on as the BOOL it is.
INT SetMute(Endpoint &endpoint, DWORD wanted) {
  BOOL current = FALSE;
  if (!ReadMute(endpoint, &current)) return 0;
  if (static_cast<DWORD>(current) == wanted) return 1;
  return SUCCEEDED(endpoint.volume->SetMute(static_cast<BOOL>(wanted), &endpoint.event_context));
}

} // namespace

INT AudioInit(PVOID *Context) {
  std::vector<WString> devices = AudioDevices();
  if (!Context || devices.empty()) return 0;
  // What an earlier initialisation took is given back before new interfaces
  // are taken.
  AudioClose(nullptr);
  TakeEndpoint(g_render);
  TakeEndpoint(g_capture);
  size_t size = kAudioHeaderBytes + sizeof(AUDIO_DEVICE_ENTRY) * devices.size();
  auto *list = static_cast<PAUDIO_DEVICE_LIST>(std::calloc(1, size));
  if (!list) return 0;
  list->Size = static_cast<ULONG>(size);
  list->Count = static_cast<ULONG>(devices.size());
  for (size_t i = 0; i < devices.size(); ++i)
    list->Entries[i].uIndex = static_cast<ULONG>(i);
  *Context = list;
  return 1;
}

INT AudioQueryInformation(PVOID Entry, ULONG InformationClass, PVOID Buffer, ULONG Length,
                          PULONG Returned) {
  if (!Buffer) return 0;
  std::vector<WString> devices = AudioDevices();
  if (InformationClass == AUDIO_DEVICE_COUNT) return QueryCount(devices, Buffer, Length);
  if (InformationClass == AUDIO_MASTER_VOLUME) return QueryVolume(Buffer, Length, Returned);
  if (Endpoint *endpoint = EndpointOfMuteClass(InformationClass))
    return QueryMute(*endpoint, Buffer, Length, Returned);
  if (InformationClass == AUDIO_PROBLEM_CODE)
    return QueryProblemCode(devices, Entry, Buffer, Length);
  if (const EndpointProperty *source = FindEndpointProperty(InformationClass)) {
    const WString *device = DeviceOfEntry(devices, Entry);
    if (!device) return 0;
    return QueryProperty(*device, source->property, Buffer, Length, Returned);
  }
  return 0; // classes 8 and above
}

INT AudioSetInformation(PVOID, ULONG InformationClass, PVOID Buffer, ULONG Length) {
  if (!Buffer) return 0;
  if (InformationClass == AUDIO_MASTER_VOLUME) {
    if (Length < sizeof(AUDIO_VOLUME_SET)) return 0;
    AUDIO_VOLUME_SET request;
    std::memcpy(&request, Buffer, sizeof(request));
    return SetVolume(request);
  }
  Endpoint *endpoint = EndpointOfMuteClass(InformationClass);
  if (!endpoint || Length < sizeof(DWORD)) return 0;
  DWORD wanted = 0;
  std::memcpy(&wanted, Buffer, sizeof(wanted));
  return SetMute(*endpoint, wanted);
}

// The callback is kept even when its endpoint is missing (the release gives
// it back); a callback stored before for the endpoint is unregistered and
// released first.
INT AudioSetCallback(ULONG Selector, PVOID Callback) {
  if (!Callback) return 0;
  Endpoint &endpoint = Selector == AUDIO_CALLBACK_RENDER ? g_render : g_capture;
  endpoint.DropCallback();
  endpoint.callback = static_cast<IAudioEndpointVolumeCallback *>(Callback);
  if (!endpoint.volume) return 0;
  endpoint.volume->RegisterControlChangeNotify(endpoint.callback);
  return 1;
}

INT AudioClose(PVOID) {
  g_render.Release();
  g_capture.Release();
  return 1;
}
