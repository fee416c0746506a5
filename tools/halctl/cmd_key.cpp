// halctl key: runs the function-key action of the on-screen display for one
// key (the library's Set_Volume, Set_Mic and Set_Screen), prints what the
// action handed back and the state read afterwards; for the speaker and the
// microphone the two must agree.
#include "audio_state.h"
#include "command.h"

#include <hal/hal.h>

#include <string>

namespace halctl::key {
namespace {

struct KeyArgs {
  std::string key;
};

KeyArgs &args() {
  static KeyArgs a;
  return a;
}

struct SpeakerKey {
  const char *name;
  INT code;
};

// Set_Screen steps down for any key but brightness-up.
constexpr INT kBrightnessDown = OSD_KEY_BRIGHTNESS_UP - 1;
constexpr ULONG kDisplayBrightness = 3;

constexpr SpeakerKey kSpeakerKeys[] = {
    {"volume-up", OSD_KEY_VOLUME_UP},
    {"volume-down", OSD_KEY_VOLUME_DOWN},
    {"mute", OSD_KEY_SPEAKER_MUTE},
};

// The state after the action, read on an audio type of its own.
Facts StateAfter(bool *speaker_matches, ULONG speaker_on, ULONG volume) {
  AudioType audio;
  Facts speaker = SpeakerFacts();
  json muted = AudioMuted(AUDIO_SPEAKER_MUTE);
  json level = AudioNumber(AUDIO_MASTER_VOLUME);
  *speaker_matches = muted == json(speaker_on == 0) && level == json(volume);
  Facts f;
  f.add("speaker", "speaker", speaker).add("microphone", "microphone", MicrophoneFacts());
  return f;
}

int RunSpeakerKey(const SpeakerKey &key) {
  EnsureAudioCom();
  ULONG speaker_on = 0, volume = 0;
  INT done = Set_Volume(&speaker_on, &volume, key.code);
  Facts f;
  f.add("key", "key", key.name);
  if (!done) return report(f, kFailed, "the library could not run the key");
  Facts reported;
  reported.add("speaker_on", "speaker on", speaker_on != 0)
      .add("volume", "volume", volume, Unit::kPercent);
  bool matches = false;
  Facts now = StateAfter(&matches, speaker_on, volume);
  f.add("reported", "reported", reported).add("now", "now", now);
  if (!matches) return report(f, kFailed, "the state read back is not what the key reported");
  return report(f);
}

int RunMicKey() {
  EnsureAudioCom();
  ULONG muted = 0;
  INT done = Set_Mic(&muted);
  Facts f;
  f.add("key", "key", "mic");
  if (!done) return report(f, kFailed, "the library could not run the key");
  Facts reported;
  reported.add("microphone_muted", "microphone muted", muted != 0);
  AudioType audio;
  json now = AudioMuted(AUDIO_MIC_MUTE);
  f.add("reported", "reported", reported)
      .add("now", "now", Facts().add("microphone", "microphone", MicrophoneFacts()));
  if (now != json(muted != 0))
    return report(f, kFailed, "the state read back is not what the key reported");
  return report(f);
}

// The display's brightness now: the current value and its range; null when
// the library could not read it.
Facts BrightnessFacts() {
  PVOID block = nullptr;
  HalList<HAL_DEVICE_LIST> owned;
  INT ready = HalInit(HAL_DEVICE_DISPLAY, &block);
  owned.reset(static_cast<HAL_DEVICE_LIST *>(block));
  INT range[5] = {};
  ULONG returned = 0;
  PVOID entry = block ? static_cast<BYTE *>(block) + sizeof(HAL_DEVICE_LIST) : nullptr;
  bool read = ready && HalQueryInformation(HAL_DEVICE_DISPLAY, entry, kDisplayBrightness, range,
                                           sizeof(range), &returned);
  Facts f;
  f.add("brightness", "brightness", read ? json(range[0]) : json(nullptr))
      .add("minimum", "minimum", read ? json(range[2]) : json(nullptr))
      .add("maximum", "maximum", read ? json(range[3]) : json(nullptr));
  return f;
}

int RunBrightnessKey(bool up) {
  EnsureAudioCom(); // the Intel back-end's object is a COM one
  INT level = 0;
  INT done = Set_Screen(&level, up ? OSD_KEY_BRIGHTNESS_UP : kBrightnessDown);
  Facts f;
  f.add("key", "key", up ? "brightness-up" : "brightness-down");
  if (!done) return report(f, kFailed, "the library could not run the key");
  Facts reported;
  reported.add("level", "level (of 10)", level);
  f.add("reported", "reported", reported).add("now", "now", BrightnessFacts());
  return report(f);
}

int RunKey(const Options &) {
  if (args().key == "brightness-up" || args().key == "brightness-down")
    return RunBrightnessKey(args().key == "brightness-up");
  for (const SpeakerKey &key : kSpeakerKeys)
    if (args().key == key.name) return RunSpeakerKey(key);
  return RunMicKey();
}

Registration reg(Command{
    "key",
    [](CLI::App &app) {
      CLI::App *sub =
          app.add_subcommand("key", "run a function key's action and show the state after it");
      sub->add_option("key", args().key,
                      "volume-up, volume-down, mute, mic, brightness-up or brightness-down")
          ->required()
          ->check(CLI::IsMember(
              {"volume-up", "volume-down", "mute", "mic", "brightness-up", "brightness-down"}));
      return sub;
    },
    RunKey});

} // namespace
} // namespace halctl::key
