// halctl audio: the audio devices, the speaker volume and the speaker and
// microphone mute states, and `audio watch`, which prints the volume
// notifications as they arrive; halctl mic-light: the keyboard's microphone
// light. Every change is read back and what is now true is printed.
#include "audio_state.h"
#include "command.h"

#include <endpointvolume.h>
#include <hal/hal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace halctl::audio {
namespace {

struct AudioArgs {
  std::vector<std::string> words;
  uint64_t count = 0;                    // watch: stop after this many notifications (0: no limit)
  std::optional<std::string> count_text; // --count as given
  double timeout = 0;                    // watch: stop after this many seconds (0: no limit)
  std::string light = "get";
  std::string light_state;
};

AudioArgs &args() {
  static AudioArgs a;
  return a;
}

const std::string &Word(size_t i) {
  static const std::string none;
  return i < args().words.size() ? args().words[i] : none;
}

// Whether word `i` was given at all: an empty word is given, and is refused
// where a word is expected rather than taken for the default.
bool Given(size_t i) { return i < args().words.size(); }

void NoMoreWords(size_t count) {
  if (args().words.size() > count)
    throw UsageError("audio: unexpected \"" + args().words[count] + "\"");
}

int NoDevice(Facts f) { return report(f, kFailed, "the library found no audio device"); }

int RunStatus() {
  NoMoreWords(args().words.empty() ? 0 : 1);
  AudioType audio;
  if (!audio.ready()) return NoDevice(Facts());
  return report(AudioFacts(audio));
}

// --- volume ---------------------------------------------------------------

struct VolumeRequest {
  INT value = 0;
  BYTE relative = 0;
  const char *action = "get";
};

VolumeRequest ParseVolume() {
  const std::string &action = Word(1);
  VolumeRequest r;
  if (!Given(1) || action == "get") {
    NoMoreWords(2);
    return r;
  }
  if (action == "set") {
    NoMoreWords(3);
    r.value = INT(parse_signed(Word(2), "volume (percent)", 0, 100));
    r.action = "set";
    return r;
  }
  if (action == "up" || action == "down") {
    NoMoreWords(3);
    INT step = !Given(2) ? 2 : INT(parse_signed(Word(2), "volume step (percent)", 1, 100));
    r.value = action == "up" ? step : -step;
    r.relative = 1;
    r.action = action == "up" ? "up" : "down";
    return r;
  }
  throw UsageError("audio volume: the action is get, set PERCENT, up [STEP] or down [STEP]");
}

int RunVolume() {
  VolumeRequest request = ParseVolume();
  AudioType audio;
  if (!audio.ready()) return NoDevice(Facts());
  json before = AudioNumber(AUDIO_MASTER_VOLUME);
  if (std::string(request.action) == "get") {
    Facts f;
    f.add("speaker", "speaker", SpeakerFacts());
    if (before.is_null()) return report(f, kFailed, "the library could not read the volume");
    return report(f);
  }
  if (before.is_null()) {
    Facts f;
    f.add("speaker", "speaker", SpeakerFacts());
    return report(f, kFailed, "the library could not read the volume");
  }
  LONG wanted = request.value;
  if (request.relative) {
    wanted += before.get<LONG>();
    wanted = std::max<LONG>(0, std::min<LONG>(100, wanted));
  }
  AUDIO_VOLUME_SET set = {request.value, request.relative, {0, 0, 0}};
  INT result =
      HalSetInformation(HAL_DEVICE_AUDIO, nullptr, AUDIO_MASTER_VOLUME, &set, sizeof(set), nullptr);
  Facts f;
  f.add("requested_volume", "requested volume", wanted, Unit::kPercent)
      .add("speaker", "speaker", SpeakerFacts());
  if (!result) return report(f, kFailed, "the library could not set the volume");
  if (AudioNumber(AUDIO_MASTER_VOLUME) != json(wanted))
    return report(f, kFailed, "the volume read back is not the one asked for");
  return report(f);
}

// --- mute -------------------------------------------------------------------

int RunMute() {
  const std::string &which = Word(1);
  if (which != "speaker" && which != "microphone")
    throw UsageError("audio mute: name the endpoint, speaker or microphone");
  const std::string action = Given(2) ? Word(2) : std::string("get");
  if (action != "get" && action != "on" && action != "off" && action != "toggle")
    throw UsageError("audio mute: the action is get, on, off or toggle");
  NoMoreWords(3);
  ULONG info_class = which == "speaker" ? AUDIO_SPEAKER_MUTE : AUDIO_MIC_MUTE;
  AudioType audio;
  if (!audio.ready()) return NoDevice(Facts());
  json before = AudioMuted(info_class);
  auto endpoint = [&] { return which == "speaker" ? SpeakerFacts() : MicrophoneFacts(); };
  auto facts = [&] { return Facts().add(which, which, endpoint()); };
  if (before.is_null())
    return report(facts(), kFailed, "the library could not read the mute state");
  if (action == "get") return report(facts());
  bool wanted = action == "toggle" ? !before.get<bool>() : action == "on";
  DWORD value = wanted ? 1 : 0;
  INT result =
      HalSetInformation(HAL_DEVICE_AUDIO, nullptr, info_class, &value, sizeof(value), nullptr);
  Facts f;
  f.add("requested", "requested", wanted ? "muted" : "unmuted");
  f.add(which, which, endpoint());
  if (!result) return report(f, kFailed, "the library could not set it");
  bool read_back = AudioMuted(info_class) == json(wanted);
  if (!read_back) return report(f, kFailed, "the mute state read back is not the one asked for");
  return report(f);
}

// --- watch ------------------------------------------------------------------

std::atomic<bool> g_interrupted{false};

void OnInterrupt(int) { g_interrupted = true; }

struct Notice {
  const char *endpoint;
  bool muted;
  float volume;
  GUID context;
};

// The callback halctl hands the library; it queues what arrives for the
// main thread to print. It lives on the stack of the watch, which outlasts
// every reference the library holds (released by HalCloseDevice).
class Watcher : public IAudioEndpointVolumeCallback {
public:
  explicit Watcher(const char *endpoint) : endpoint_(endpoint) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IAudioEndpointVolumeCallback) return E_NOINTERFACE;
    AddRef();
    *ppv = static_cast<IAudioEndpointVolumeCallback *>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }
  HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override {
    if (!data) return E_POINTER;
    std::lock_guard<std::mutex> g(lock());
    queue().push_back(
        {endpoint_, data->bMuted != FALSE, data->fMasterVolume, data->guidEventContext});
    arrived().notify_all();
    return S_OK;
  }
  // One reference for the library, as HalSetCallback takes it.
  PVOID HandOver() {
    AddRef();
    return static_cast<IAudioEndpointVolumeCallback *>(this);
  }

  static std::mutex &lock() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable &arrived() {
    static std::condition_variable c;
    return c;
  }
  static std::deque<Notice> &queue() {
    static std::deque<Notice> q;
    return q;
  }

private:
  const char *endpoint_;
  std::atomic<ULONG> refs_{1};
};

void PrintNotice(const Notice &n) {
  Facts f;
  f.add("endpoint", "endpoint", n.endpoint)
      .add("volume", "volume", json(std::lround(n.volume * 100.0)), Unit::kPercent)
      .add("muted", "muted", n.muted)
      .add("event_context", "event context", guid_text(n.context));
  if (json_output())
    std::cout << f.to_json().dump() << std::endl;
  else
    std::cout << f.to_text() << std::endl;
}

int RunWatch() {
  NoMoreWords(1);
  Watcher speaker("speaker"), microphone("microphone");
  size_t printed = 0;
  {
    AudioType audio;
    if (!audio.ready()) return NoDevice(Facts());
    bool any = HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER, speaker.HandOver()) != 0;
    any = HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_CAPTURE, microphone.HandOver()) || any;
    if (!any) return report(Facts(), kFailed, "the machine has no speaker or microphone endpoint");
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> end;
    if (args().timeout > 0)
      end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(args().timeout));
    // Waits in short steps so that an interrupt or the end is seen at once.
    std::unique_lock<std::mutex> l(Watcher::lock());
    while (!g_interrupted && (args().count == 0 || printed < args().count)) {
      if (end && Clock::now() >= *end) break;
      if (Watcher::queue().empty()) {
        Watcher::arrived().wait_for(l, std::chrono::milliseconds(100));
        continue;
      }
      Notice n = Watcher::queue().front();
      Watcher::queue().pop_front();
      l.unlock();
      PrintNotice(n);
      ++printed;
      l.lock();
    }
  } // the callbacks are unregistered and given back here
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return kOk;
}

int RunAudio(const Options &) {
  const std::string &what = Word(0);
  if (args().count_text) args().count = parse_unsigned(*args().count_text, "--count", 1, 1000000);
  // The options of the watch are refused elsewhere rather than ignored (each
  // range starts above 0, so a value other than 0 was given).
  if (what != "watch" && (args().count != 0 || args().timeout != 0))
    throw UsageError("audio: --count and --timeout are options of audio watch");
  if (!Given(0) || what == "status") return RunStatus();
  if (what == "volume") return RunVolume();
  if (what == "mute") return RunMute();
  if (what == "watch") return RunWatch();
  throw UsageError("audio: the action is status, volume, mute or watch");
}

Registration reg(Command{
    "audio",
    [](CLI::App &app) {
      CLI::App *sub = app.add_subcommand(
          "audio", "audio devices, speaker volume and mute, microphone mute; watch the changes");
      sub->add_option("action", args().words,
                      "status (default); volume [get | set PERCENT | up [STEP] | down [STEP]]; "
                      "mute speaker|microphone [get|on|off|toggle]; watch");
      sub->add_option("--count", args().count_text,
                      "watch: stop after this many notifications, 1 to 1000000");
      sub->add_option("--timeout", args().timeout, "watch: stop after this many seconds")
          ->check(CLI::Validator(
              [](std::string &text) -> std::string {
                try {
                  parse_decimal(text, "seconds", 0.001, 86400);
                  return {};
                } catch (const UsageError &e) {
                  return e.what();
                }
              },
              "SECONDS"));
      return sub;
    },
    RunAudio});

// --- mic-light --------------------------------------------------------------

int RunMicLight(const Options &) {
  const std::string &action = args().light;
  if (action == "set" && args().light_state.empty())
    throw UsageError("mic-light set: give on or off");
  if (action != "set" && !args().light_state.empty())
    throw UsageError("mic-light: unexpected \"" + args().light_state + "\"");
  if (action == "set") {
    bool on = args().light_state == "on";
    INT confirmed = Set_MicLightStatus(on ? 1 : 0);
    Facts f;
    f.add("requested", "requested light", on ? "on" : "off")
        .add("firmware_confirmed", "firmware confirmed", confirmed != 0);
    if (!confirmed) return report(f, kFailed, "the firmware did not confirm the light");
    return report(f);
  }
  EnsureAudioCom();
  ULONG muted = 0;
  bool known = MicInit(&muted) != 0;
  Facts f;
  f.add("microphone_muted", "microphone muted", known ? json(muted != 0) : json(nullptr));
  if (action == "sync") {
    INT done = UpdateMicLightStatus();
    f.add("light", "light", done && known ? json(muted ? "on" : "off") : json(nullptr));
    if (!done) return report(f, kFailed, "the light could not be set to the microphone's state");
    return report(f);
  }
  if (!known) return report(f, kFailed, "the library could not read the microphone");
  return report(f);
}

Registration light_reg(Command{
    "mic-light",
    [](CLI::App &app) {
      CLI::App *sub = app.add_subcommand(
          "mic-light", "the microphone light: get shows the microphone's mute state (the light "
                       "cannot be read back), set on|off switches the light, sync makes it "
                       "show the microphone's state");
      sub->add_option("action", args().light, "get (default), set, or sync")
          ->check(CLI::IsMember({"get", "set", "sync"}));
      sub->add_option("state", args().light_state, "set: on or off")
          ->check(CLI::IsMember({"on", "off"}));
      return sub;
    },
    RunMicLight});

} // namespace
} // namespace halctl::audio
