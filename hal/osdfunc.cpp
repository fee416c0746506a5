// On-screen-display functions: the function-key actions for the brightness,
// the speaker, the volume and the microphone, and the keyboard's microphone
// light.
//
// Each audio function runs the audio type's initialisation, queries and sets
// with a null entry, and releases it (interfaces, callbacks and the list) on
// every exit once the initialisation succeeded. The microphone light is a
// firmware command; only the light functions log.
#include <windows.h>

#include <hal/hal_audio.h>
#include <hal/hal_osd.h>
#include <hal/wmi.h>
#include <util/logtool.h>

#include "dispatch.h"
#include "export_guard.h"
#include "wmi_rows.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// The microphone light command: group 0x04, function 0x0B, the state to show.
constexpr BYTE kLightGroup = 0x04;
constexpr BYTE kLightFunction = 0x0B;
constexpr UINT kLightInputLength = 64;
constexpr UINT kLightOutputLength = 256;
constexpr BYTE kNoStatus = 0xFF;

// Brightness: the display type's brightness class, whose range record holds
// the current value, the default, the minimum and the maximum (i32 each)
// and the step; the key steps through ten levels of the range.
constexpr ULONG kDisplayBrightness = 3;
constexpr ULONG kRangeLength = 20;
constexpr size_t kEntryOffset = 8;
constexpr int64_t kBrightnessLevels = 10;

constexpr INT kVolumeStep = 2;
constexpr LONG kMaxOsdVolume = 100;

// The audio type for the length of one call: initialised when made, released
// (and its list freed) when it goes, whichever way the call ends.
class AudioSession {
public:
  AudioSession() { ready_ = AudioInit(&list_) == 1; }
  ~AudioSession() {
    if (!ready_) return;
    AudioClose(nullptr);
    std::free(list_);
  }
  AudioSession(const AudioSession &) = delete;
  AudioSession &operator=(const AudioSession &) = delete;

  bool ready() const { return ready_; }

  bool Query(ULONG info_class, DWORD *value) {
    ULONG returned = 0;
    return AudioQueryInformation(nullptr, info_class, value, sizeof(*value), &returned) == 1;
  }
  bool SetMute(ULONG info_class, DWORD state) {
    return AudioSetInformation(nullptr, info_class, &state, sizeof(state)) == 1;
  }
  bool ChangeVolume(INT change) {
    AUDIO_VOLUME_SET request = {change, 1, {0, 0, 0}};
    return AudioSetInformation(nullptr, AUDIO_MASTER_VOLUME, &request, sizeof(request)) == 1;
  }

private:
  PVOID list_ = nullptr;
  bool ready_ = false;
};

// The display type for the length of one call: its block, when it hands one
// out, is freed when it goes.
class DisplaySession {
public:
  DisplaySession() { ready_ = HalInit(HAL_DEVICE_DISPLAY, &block_) != 0; }
  ~DisplaySession() { std::free(block_); }
  DisplaySession(const DisplaySession &) = delete;
  DisplaySession &operator=(const DisplaySession &) = delete;

  bool ready() const { return ready_; }
  // The block's one entry, or null for a back-end without a block.
  PVOID entry() const { return block_ ? static_cast<BYTE *>(block_) + kEntryOffset : nullptr; }

private:
  PVOID block_ = nullptr;
  bool ready_ = false;
};

struct BrightnessRange {
  int64_t current = 0;
  int64_t minimum = 0;
  int64_t maximum = 0;
};

bool ReadBrightness(const DisplaySession &display, BrightnessRange *range) {
  BYTE record[kRangeLength] = {};
  ULONG returned = 0;
  if (!HalQueryInformation(HAL_DEVICE_DISPLAY, display.entry(), kDisplayBrightness, record,
                           sizeof(record), &returned))
    return false;
  INT current = 0, minimum = 0, maximum = 0;
  std::memcpy(&current, record + 0, sizeof(INT));
  std::memcpy(&minimum, record + 8, sizeof(INT));
  std::memcpy(&maximum, record + 12, sizeof(INT));
  *range = {current, minimum, maximum};
  return true;
}

DWORD Toggled(DWORD state) { return state == 0 ? 1 : 0; }

DWORD ClampedVolume(DWORD volume, INT change) {
  LONG value = static_cast<LONG>(volume) + change;
  if (value < 0) return 0;
  if (value > kMaxOsdVolume) return kMaxOsdVolume;
  return static_cast<DWORD>(value);
}

bool IsVolumeKey(INT key) { return key == OSD_KEY_VOLUME_DOWN || key == OSD_KEY_VOLUME_UP; }

// What a speaker key leaves behind.
struct SpeakerState {
  DWORD mute = 0;
  DWORD volume = 0;
};

// Runs a speaker key (any other key changes nothing) and reports the state
// after it.
bool RunSpeakerKey(AudioSession &audio, INT key, SpeakerState *after) {
  SpeakerState state;
  if (!audio.Query(AUDIO_SPEAKER_MUTE, &state.mute)) return false;
  if (!audio.Query(AUDIO_MASTER_VOLUME, &state.volume)) return false;
  if (key == OSD_KEY_SPEAKER_MUTE) {
    state.mute = Toggled(state.mute);
    if (!audio.SetMute(AUDIO_SPEAKER_MUTE, state.mute)) return false;
  } else if (IsVolumeKey(key)) {
    if (state.mute == 1) {
      if (!audio.SetMute(AUDIO_SPEAKER_MUTE, 0)) return false;
      state.mute = 0;
    }
    INT change = key == OSD_KEY_VOLUME_UP ? kVolumeStep : -kVolumeStep;
    if (!audio.ChangeVolume(change)) return false;
    state.volume = ClampedVolume(state.volume, change);
  }
  *after = state;
  return true;
}

// Toggles the microphone mute state; the new state in `after`.
bool ToggleMicrophone(AudioSession &audio, DWORD *after) {
  DWORD mute = 0;
  if (!audio.Query(AUDIO_MIC_MUTE, &mute)) return false;
  DWORD wanted = Toggled(mute);
  if (!audio.SetMute(AUDIO_MIC_MUTE, wanted)) return false;
  *after = wanted;
  return true;
}

} // namespace

HALEXPORT INT Set_Mic(PULONG MicMute) {
  return GuardedExport([&]() -> INT {
    if (!MicMute) return 0;
    DWORD mute = 0;
    {
      AudioSession audio;
      if (!audio.ready() || !ToggleMicrophone(audio, &mute)) return 0;
    }
    *MicMute = mute;
    Set_MicLightStatus(static_cast<INT>(mute));
    return 1;
  });
}

// Steps the brightness one level of ten up or down and stores the new level
// (0 to 10). Levels count from the range's minimum; a range narrower than
// ten units has no levels and is refused.
HALEXPORT INT Set_Screen(INT *Level, INT Key) {
  return GuardedExport([&]() -> INT {
    if (!Level) return 0;
    DisplaySession display;
    if (!display.ready()) return 0;
    BrightnessRange range;
    if (!ReadBrightness(display, &range)) return 0;
    int64_t step = (range.maximum - range.minimum) / kBrightnessLevels;
    if (step <= 0) return 0;
    int64_t level = (range.current - range.minimum) / step;
    int64_t wanted = 0;
    if (Key == OSD_KEY_BRIGHTNESS_UP) {
      wanted = range.minimum + (level + 1) * step;
      if (wanted >= range.maximum) wanted = range.maximum;
    } else {
      wanted = range.minimum + (level - 1) * step;
      if (wanted <= range.minimum) wanted = range.minimum;
    }
    INT value = static_cast<INT>(wanted);
    ULONG returned = 0;
    if (!HalSetInformation(HAL_DEVICE_DISPLAY, display.entry(), kDisplayBrightness, &value,
                           sizeof(value), &returned))
      return 0;
    *Level = static_cast<INT>((wanted - range.minimum) / step);
    return 1;
  });
}

HALEXPORT INT Set_Volume(PULONG SpeakerOn, PULONG Volume, INT Key) {
  return GuardedExport([&]() -> INT {
    if (!SpeakerOn || !Volume) return 0;
    SpeakerState state;
    {
      AudioSession audio;
      if (!audio.ready() || !RunSpeakerKey(audio, Key, &state)) return 0;
    }
    *SpeakerOn = state.mute == 0 ? 1 : 0;
    *Volume = state.volume;
    return 1;
  });
}

HALEXPORT INT Set_AudioFunc(PULONG MicMute, PULONG SpeakerOn, PULONG Volume, INT Key) {
  return GuardedExport([&]() -> INT {
    if (!MicMute || !SpeakerOn || !Volume) return 0;
    bool microphone = Key == OSD_KEY_MIC_MUTE;
    bool speaker = Key >= OSD_KEY_SPEAKER_MUTE && Key <= OSD_KEY_VOLUME_UP;
    DWORD mic_mute = 0;
    SpeakerState state;
    {
      AudioSession audio;
      if (!audio.ready()) return 0;
      if (microphone && !ToggleMicrophone(audio, &mic_mute)) return 0;
      if (speaker && !RunSpeakerKey(audio, Key, &state)) return 0;
    }
    if (microphone) *MicMute = mic_mute;
    if (speaker) {
      *SpeakerOn = state.mute == 0 ? 1 : 0;
      *Volume = state.volume;
    }
    return 1;
  });
}

HALEXPORT INT MicInit(PULONG MicMute) {
  return GuardedExport([&]() -> INT {
    if (!MicMute) return 0;
    DWORD mute = 0;
    {
      AudioSession audio;
      if (!audio.ready() || !audio.Query(AUDIO_MIC_MUTE, &mute)) return 0;
    }
    *MicMute = mute != 0 ? 1 : 0;
    return 1;
  });
}

HALEXPORT INT Set_MicLightStatus(INT MicrophoneMute) {
  return GuardedExport([&]() -> INT {
    CWMI wmi(kWmiRoot);
    BYTE input[kLightInputLength] = {kLightGroup, kLightFunction,
                                     static_cast<BYTE>(MicrophoneMute != 0 ? 1 : 0)};
    BYTE output[kLightOutputLength] = {kNoStatus};
    bool sent = wmi.GetOutPutUIntEx(input, sizeof(input), output, sizeof(output));
    if (sent && output[0] == 0) {
      LOGTOOL_STREAM(warn, "int __cdecl Set_MicLightStatus(int)", "Set_MicLightStatus",
                     "[SetMicLightStatus] GetOutPutUInt Ret:" << int(sent) << " OutputBuffer[0]"
                                                              << 0 << " MicrophoneMute"
                                                              << MicrophoneMute);
      return 1;
    }
    LOGTOOL_STREAM(error, "int __cdecl Set_MicLightStatus(int)", "Set_MicLightStatus",
                   "[SetMicLightStatus] GetOutPutUInt Output[0]:" << unsigned(output[0]) << " Ret:"
                                                                  << int(sent) << " MicrophoneMute"
                                                                  << MicrophoneMute);
    return 0;
  });
}

HALEXPORT INT UpdateMicLightStatus(void) {
  return GuardedExport([]() -> INT {
    ULONG mute = 0xFFFFFFFF;
    if (!MicInit(&mute)) {
      LOGTOOL_STREAM(error, "int __cdecl UpdateMicLightStatus(void)", "UpdateMicLightStatus",
                     "UpdateMicLightStatus failed");
      return 0;
    }
    if (Set_MicLightStatus(static_cast<INT>(mute))) return 1;
    LOGTOOL_STREAM(error, "int __cdecl UpdateMicLightStatus(void)", "UpdateMicLightStatus",
                   "Set_MicLightStatus failed");
    return 0;
  });
}
