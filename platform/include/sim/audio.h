// The simulated machine's Core Audio: the default render and capture
// endpoints behind the multimedia device enumerator, their master volume and
// mute state (the "audio" section of the machine profile), and the thread of
// the platform's own on which every volume change is reported to the
// callbacks registered with IAudioEndpointVolume::RegisterControlChangeNotify.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sim {

// A change that another program (the volume mixer) makes to an endpoint on
// its own: played on the notification thread `after_ms` after the first
// callback was registered on the endpoint in this process, and reported with
// the event context GUID_NULL.
struct AudioMixerChange {
  uint32_t after_ms = 0;
  std::optional<float> volume; // scalar 0.0 to 1.0
  std::optional<bool> mute;
};

struct AudioEndpoint {
  std::u16string id;   // "{0.0.0.00000000}.{...}"
  std::u16string name; // the endpoint's friendly name
  float volume = 0.5f; // master volume scalar, 0.0 to 1.0
  bool mute = false;
  uint32_t channels = 2;
  std::vector<AudioMixerChange> mixer_changes;
};

// The default endpoint of each data flow (the same for every role); none
// when the machine has no such endpoint.
struct AudioState {
  std::optional<AudioEndpoint> render;
  std::optional<AudioEndpoint> capture;
};

// The audio state (loads the built-in machine on first use). Change it only
// while no notification is being delivered and no mixer change is due;
// interfaces handed out before an endpoint was replaced or removed answer
// AUDCLNT_E_DEVICE_INVALIDATED.
AudioState &audio();
// Makes the endpoints of `audio()` new ones after a test changed them:
// interfaces handed out before answer AUDCLNT_E_DEVICE_INVALIDATED and their
// callbacks are dropped.
void audio_replace_endpoints();

// Callbacks registered and not yet unregistered, over both endpoints.
size_t audio_callbacks_registered();
// Waits until every change made so far has been reported to every callback
// and no callback is running; false when that takes longer than `timeout`.
bool audio_wait_delivered(std::chrono::milliseconds timeout);
// The thread that delivers notifications; a default id before the first one.
std::thread::id audio_notification_thread();

} // namespace sim
