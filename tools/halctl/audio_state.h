// What the audio commands (audio, key, mic-light, the info section) share:
// COM for the calling thread, the audio type for the length of one command,
// and the state of the speaker and the microphone as facts.
#pragma once

#include "hal_list.h"
#include "output.h"

#include <hal/hal.h>
#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

namespace halctl {

// The audio type needs COM on the calling thread.
inline void EnsureAudioCom() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }

// The audio type from HalInit until the command ends: its endpoints are
// released and its list freed then.
class AudioType {
public:
  AudioType() {
    EnsureAudioCom();
    list_ = InitList<AUDIO_DEVICE_LIST>([](PVOID *c) { return HalInit(HAL_DEVICE_AUDIO, c); });
  }
  AudioType(const AudioType &) = delete;
  AudioType &operator=(const AudioType &) = delete;
  ~AudioType() { HalCloseDevice(HAL_DEVICE_AUDIO, nullptr); }

  bool ready() const { return bool(list_); }
  ULONG count() const { return list_ ? list_->Count : 0; }
  PVOID entry(ULONG i) const { return &list_->Entries[i]; }

private:
  HalList<AUDIO_DEVICE_LIST> list_;
};

// A u32 class; null when the library could not read it.
inline json AudioNumber(ULONG info_class, PVOID entry = nullptr) {
  DWORD value = 0;
  ULONG returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_AUDIO, entry, info_class, &value, sizeof(value), &returned))
    return nullptr;
  return value;
}

inline json AudioMuted(ULONG info_class) {
  json value = AudioNumber(info_class);
  if (value.is_null()) return value;
  return value.get<DWORD>() != 0;
}

// A UTF-16 text class of one device; null when the library could not read it.
inline json AudioText(PVOID entry, ULONG info_class) {
  WCHAR text[512];
  ULONG returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_AUDIO, entry, info_class, text, sizeof(text), &returned))
    return nullptr;
  return wide_text(text, returned / sizeof(WCHAR));
}

inline std::vector<Facts> AudioDeviceFacts(const AudioType &audio) {
  std::vector<Facts> devices;
  for (ULONG i = 0; i < audio.count(); ++i) {
    PVOID e = audio.entry(i);
    Facts d;
    d.add("description", "description", AudioText(e, AUDIO_DEVICE_DESC))
        .add("manufacturer", "manufacturer", AudioText(e, AUDIO_MANUFACTURER))
        .add("driver_version", "driver version", AudioText(e, AUDIO_DRIVER_VERSION))
        .add("problem_code", "problem code", AudioNumber(AUDIO_PROBLEM_CODE, e));
    devices.push_back(std::move(d));
  }
  return devices;
}

inline Facts SpeakerFacts() {
  Facts f;
  f.add("volume", "volume", AudioNumber(AUDIO_MASTER_VOLUME), Unit::kPercent)
      .add("muted", "muted", AudioMuted(AUDIO_SPEAKER_MUTE));
  return f;
}

inline Facts MicrophoneFacts() {
  Facts f;
  f.add("muted", "muted", AudioMuted(AUDIO_MIC_MUTE));
  return f;
}

// Devices, speaker and microphone, as `halctl audio` and `halctl info` show them.
inline Facts AudioFacts(const AudioType &audio) {
  Facts f;
  f.add("devices", "devices", AudioDeviceFacts(audio))
      .add("speaker", "speaker", SpeakerFacts())
      .add("microphone", "microphone", MicrophoneFacts());
  return f;
}

} // namespace halctl
