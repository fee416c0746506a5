// halctl info: the "audio" section, the audio devices and the speaker and
// microphone states, read through the HAL's audio type. A value the library
// could not get is null.
#include "audio_state.h"
#include "command.h"

namespace halctl::info_audio {
namespace {

Facts CollectAudio() {
  AudioType audio;
  return AudioFacts(audio);
}

InfoRegistration info({"audio", "audio", 45, CollectAudio});

} // namespace
} // namespace halctl::info_audio
