// The stand-in Core Audio: the multimedia device enumerator, the default
// render and capture endpoints, their endpoint volume objects and the
// notification thread that reports every change to the registered callbacks,
// as Windows does on a thread of its own. The "audio" section of the
// machine profile holds the endpoints.
#include <sim/audio.h>
#include <sim/com.h>
#include <sim/faults.h>
#include <sim/machine.h>
#include <sim/text.h>

#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

extern "C" const CLSID CLSID_MMDeviceEnumerator = {
    0xBCDE0395, 0xE52F, 0x467C, {0x8E, 0x3D, 0xC4, 0x57, 0x92, 0x91, 0x69, 0x2E}};
extern "C" const IID IID_IMMDeviceEnumerator = {
    0xA95664D2, 0x9614, 0x4F35, {0xA7, 0x46, 0xDE, 0x8D, 0xB6, 0x36, 0x17, 0xE6}};
extern "C" const IID IID_IMMDevice = {
    0xD666063F, 0x1587, 0x4E43, {0x81, 0xF1, 0xB9, 0x48, 0xE8, 0x07, 0x36, 0x3F}};
extern "C" const IID IID_IMMDeviceCollection = {
    0x0BD7A1BE, 0x7A1A, 0x44DB, {0x83, 0x97, 0xCC, 0x53, 0x92, 0x38, 0x7B, 0x5E}};
extern "C" const IID IID_IAudioEndpointVolume = {
    0x5CDF2C82, 0x841E, 0x4546, {0x97, 0x22, 0x0C, 0xF7, 0x40, 0x78, 0x22, 0x9A}};
extern "C" const IID IID_IAudioEndpointVolumeCallback = {
    0x657804FA, 0xD6AD, 0x4496, {0x8A, 0x60, 0x35, 0x27, 0x52, 0xAF, 0x4F, 0x89}};

SIM_COM_INTERFACE(IMMDeviceEnumerator);
SIM_COM_INTERFACE(IMMDevice);
SIM_COM_INTERFACE(IAudioEndpointVolume);

namespace {

using sim::AudioEndpoint;
using sim::AudioMixerChange;
using Clock = std::chrono::steady_clock;

constexpr int kFlows = 2; // eRender, eCapture
constexpr GUID kNoContext = {};

// One change to report: the flow and what the notification carries.
struct Notice {
  int flow = 0;
  GUID context{};
  bool muted = false;
  float volume = 0;
  uint32_t channels = 0;
};

// A mixer change waiting for its time.
struct DueChange {
  Clock::time_point due;
  int flow = 0;
  uint64_t serial = 0;
  AudioMixerChange change;
};

struct Registration {
  const void *owner; // the endpoint volume object it was registered on
  IAudioEndpointVolumeCallback *callback;
};

// The process's Core Audio. One lock guards everything; callbacks are called
// without it.
class Engine {
public:
  ~Engine() {
    {
      std::lock_guard<std::mutex> g(lock);
      stopping = true;
    }
    wake.notify_all();
    if (thread.joinable()) thread.join();
  }

  std::optional<AudioEndpoint> &endpoint(int flow) {
    return flow == eRender ? state.render : state.capture;
  }

  // The endpoint an object made for `serial` still stands for; null once it
  // was replaced or removed. The caller holds the lock.
  AudioEndpoint *current(int flow, uint64_t serial) {
    if (serial != serials[flow]) return nullptr;
    auto &e = endpoint(flow);
    return e ? &*e : nullptr;
  }

  // Queues the report of the endpoint's present state. The caller holds the
  // lock.
  void report(int flow, const GUID &context) {
    const AudioEndpoint &e = *endpoint(flow);
    notices.push_back({flow, context, e.mute, e.volume, e.channels});
    start_thread();
    wake.notify_all();
  }

  // The caller holds the lock.
  void start_thread() {
    if (thread.joinable()) return;
    thread = std::thread([this] { run(); });
    thread_id = thread.get_id();
  }

  // Forgets every endpoint object's registrations and pending work (a new
  // machine); the callbacks are released after the lock is given up.
  std::vector<IAudioEndpointVolumeCallback *> drop_all(std::unique_lock<std::mutex> &l) {
    wait_not_in_flight(l, nullptr);
    std::vector<IAudioEndpointVolumeCallback *> dropped;
    for (auto &list : registrations) {
      for (auto &r : list)
        dropped.push_back(r.callback);
      list.clear();
    }
    notices.clear();
    due.clear();
    for (int flow = 0; flow < kFlows; ++flow) {
      ++serials[flow];
      mixer_started[flow] = false;
    }
    return dropped;
  }

  // Waits until `callback` (any callback when null) is not running, unless
  // this is the delivering thread itself.
  void wait_not_in_flight(std::unique_lock<std::mutex> &l, IAudioEndpointVolumeCallback *callback) {
    if (std::this_thread::get_id() == thread_id) return;
    idle.wait(l, [&] { return !in_flight || (callback && in_flight != callback); });
  }

  bool registered(int flow, IAudioEndpointVolumeCallback *callback) const {
    for (const Registration &r : registrations[flow])
      if (r.callback == callback) return true;
    return false;
  }

  // First registration on an endpoint: its mixer changes start counting.
  void start_mixer(int flow) {
    if (mixer_started[flow]) return;
    mixer_started[flow] = true;
    const auto &e = endpoint(flow);
    if (!e) return;
    Clock::time_point now = Clock::now();
    for (const AudioMixerChange &c : e->mixer_changes)
      due.push_back({now + std::chrono::milliseconds(c.after_ms), flow, serials[flow], c});
    if (!due.empty()) {
      start_thread();
      wake.notify_all();
    }
  }

  std::mutex lock;
  std::condition_variable wake; // work for the thread
  std::condition_variable idle; // a delivery finished
  sim::AudioState state;
  uint64_t serials[kFlows] = {1, 1};
  bool mixer_started[kFlows] = {false, false};
  std::vector<Registration> registrations[kFlows];
  std::deque<Notice> notices;
  std::vector<DueChange> due;
  IAudioEndpointVolumeCallback *in_flight = nullptr;
  bool delivering = false;
  bool stopping = false;
  std::thread thread;
  std::thread::id thread_id;

private:
  void run() {
    std::unique_lock<std::mutex> l(lock);
    while (!stopping) {
      if (!notices.empty()) {
        deliver(l);
        continue;
      }
      if (due.empty()) {
        wake.wait(l);
        continue;
      }
      auto next =
          std::min_element(due.begin(), due.end(),
                           [](const DueChange &a, const DueChange &b) { return a.due < b.due; });
      if (next->due > Clock::now()) {
        wake.wait_until(l, next->due);
        continue;
      }
      DueChange change = *next;
      due.erase(next);
      apply(change);
    }
  }

  void apply(const DueChange &c) {
    AudioEndpoint *e = current(c.flow, c.serial);
    if (!e) return;
    if (c.change.volume) e->volume = *c.change.volume;
    if (c.change.mute) e->mute = *c.change.mute;
    report(c.flow, kNoContext);
  }

  // Reports the oldest notice to every callback registered on its endpoint,
  // one at a time, skipping any that is unregistered meanwhile. A callback
  // is touched only while it is registered (an unregistration waits for its
  // call to end), never after: its owner may free it as soon as it is
  // unregistered.
  void deliver(std::unique_lock<std::mutex> &l) {
    Notice notice = notices.front();
    notices.pop_front();
    delivering = true;
    std::vector<IAudioEndpointVolumeCallback *> targets;
    for (const Registration &r : registrations[notice.flow])
      targets.push_back(r.callback);
    uint32_t channels = std::max<uint32_t>(notice.channels, 1);
    std::vector<unsigned char> block(offsetof(AUDIO_VOLUME_NOTIFICATION_DATA, afChannelVolumes) +
                                     sizeof(float) * channels);
    auto *data = reinterpret_cast<AUDIO_VOLUME_NOTIFICATION_DATA *>(block.data());
    for (IAudioEndpointVolumeCallback *callback : targets) {
      if (!registered(notice.flow, callback)) continue;
      data->guidEventContext = notice.context;
      data->bMuted = notice.muted ? TRUE : FALSE;
      data->fMasterVolume = notice.volume;
      data->nChannels = notice.channels;
      for (uint32_t i = 0; i < channels; ++i)
        data->afChannelVolumes[i] = notice.volume;
      in_flight = callback;
      l.unlock();
      callback->OnNotify(data);
      l.lock();
      in_flight = nullptr;
      idle.notify_all();
    }
    delivering = false;
    idle.notify_all();
  }
};

Engine &engine() {
  static Engine *e = new Engine; // lives to the end of the process, thread included
  return *e;
}

sim::Section &audio_section();

// The engine with the machine's audio section read: what every call that
// answers from the endpoints uses (never with the engine's lock held).
Engine &loaded_engine() {
  sim::ensure_loaded(audio_section());
  return engine();
}

void release_all(const std::vector<IAudioEndpointVolumeCallback *> &callbacks) {
  for (IAudioEndpointVolumeCallback *c : callbacks)
    c->Release();
}

// --- The endpoint volume object ---------------------------------------------

class EndpointVolume : public sim::com::Object<IAudioEndpointVolume> {
public:
  EndpointVolume(int flow, uint64_t serial) : flow_(flow), serial_(serial) {}

  HRESULT STDMETHODCALLTYPE RegisterControlChangeNotify(IAudioEndpointVolumeCallback *cb) override {
    if (auto f = sim::fault("IAudioEndpointVolume::RegisterControlChangeNotify"))
      return HRESULT(f->result);
    if (!cb) return E_POINTER;
    Engine &e = loaded_engine();
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.current(flow_, serial_)) return AUDCLNT_E_DEVICE_INVALIDATED;
    cb->AddRef();
    e.registrations[flow_].push_back({this, cb});
    e.start_mixer(flow_);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  UnregisterControlChangeNotify(IAudioEndpointVolumeCallback *cb) override {
    if (auto f = sim::fault("IAudioEndpointVolume::UnregisterControlChangeNotify"))
      return HRESULT(f->result);
    if (!cb) return E_POINTER;
    Engine &e = engine();
    std::unique_lock<std::mutex> l(e.lock);
    auto &list = e.registrations[flow_];
    auto it = std::find_if(list.begin(), list.end(), [&](const Registration &r) {
      return r.owner == this && r.callback == cb;
    });
    if (it == list.end()) return E_INVALIDARG;
    list.erase(it);
    // Once this returns the callback is not called any more.
    e.wait_not_in_flight(l, cb);
    l.unlock();
    cb->Release();
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetChannelCount(UINT *count) override {
    if (auto f = sim::fault("IAudioEndpointVolume::GetChannelCount")) return HRESULT(f->result);
    if (!count) return E_POINTER;
    return read([&](const AudioEndpoint &ep) { *count = ep.channels; });
  }

  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevel(float, LPCGUID) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE SetMasterVolumeLevelScalar(float level, LPCGUID context) override {
    if (auto f = sim::fault("IAudioEndpointVolume::SetMasterVolumeLevelScalar"))
      return HRESULT(f->result);
    if (!(level >= 0.0f && level <= 1.0f)) return E_INVALIDARG;
    return change(context, [&](AudioEndpoint &ep) {
      ep.volume = level;
      return true;
    });
  }

  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevel(float *) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetMasterVolumeLevelScalar(float *level) override {
    if (auto f = sim::fault("IAudioEndpointVolume::GetMasterVolumeLevelScalar"))
      return HRESULT(f->result);
    if (!level) return E_POINTER;
    return read([&](const AudioEndpoint &ep) { *level = ep.volume; });
  }

  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevel(UINT, float, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetChannelVolumeLevelScalar(UINT, float, LPCGUID) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevel(UINT, float *) override { return E_NOTIMPL; }

  // Every channel plays at the master volume.
  HRESULT STDMETHODCALLTYPE GetChannelVolumeLevelScalar(UINT channel, float *level) override {
    if (auto f = sim::fault("IAudioEndpointVolume::GetChannelVolumeLevelScalar"))
      return HRESULT(f->result);
    if (!level) return E_POINTER;
    HRESULT hr = E_INVALIDARG;
    HRESULT valid = read([&](const AudioEndpoint &ep) {
      if (channel >= ep.channels) return;
      *level = ep.volume;
      hr = S_OK;
    });
    return FAILED(valid) ? valid : hr;
  }

  // S_FALSE, and no notification, when the state is already the one asked
  // for.
  HRESULT STDMETHODCALLTYPE SetMute(BOOL mute, LPCGUID context) override {
    if (auto f = sim::fault("IAudioEndpointVolume::SetMute")) return HRESULT(f->result);
    bool wanted = mute != FALSE;
    return change(context, [&](AudioEndpoint &ep) {
      if (ep.mute == wanted) return false;
      ep.mute = wanted;
      return true;
    });
  }

  HRESULT STDMETHODCALLTYPE GetMute(BOOL *mute) override {
    if (auto f = sim::fault("IAudioEndpointVolume::GetMute")) return HRESULT(f->result);
    if (!mute) return E_POINTER;
    return read([&](const AudioEndpoint &ep) { *mute = ep.mute ? TRUE : FALSE; });
  }

  HRESULT STDMETHODCALLTYPE GetVolumeStepInfo(UINT *, UINT *) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepUp(LPCGUID) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE VolumeStepDown(LPCGUID) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE QueryHardwareSupport(DWORD *mask) override {
    if (!mask) return E_POINTER;
    return read([&](const AudioEndpoint &) { *mask = 0; }); // volume and mute in software
  }

  HRESULT STDMETHODCALLTYPE GetVolumeRange(float *min_db, float *max_db, float *step_db) override {
    if (!min_db || !max_db || !step_db) return E_POINTER;
    return read([&](const AudioEndpoint &) {
      *min_db = -65.25f;
      *max_db = 0.0f;
      *step_db = 0.03125f;
    });
  }

protected:
  // An endpoint object that goes away takes its registrations with it.
  ~EndpointVolume() override {
    Engine &e = engine();
    std::vector<IAudioEndpointVolumeCallback *> dropped;
    {
      std::unique_lock<std::mutex> l(e.lock);
      auto &list = e.registrations[flow_];
      for (const Registration &r : list)
        if (r.owner == this) dropped.push_back(r.callback);
      std::erase_if(list, [&](const Registration &r) { return r.owner == this; });
      if (std::this_thread::get_id() != e.thread_id)
        e.idle.wait(l, [&] {
          return std::find(dropped.begin(), dropped.end(), e.in_flight) == dropped.end();
        });
    }
    release_all(dropped);
  }

private:
  template <typename Read> HRESULT read(Read &&body) {
    Engine &e = loaded_engine();
    std::lock_guard<std::mutex> g(e.lock);
    const AudioEndpoint *ep = e.current(flow_, serial_);
    if (!ep) return AUDCLNT_E_DEVICE_INVALIDATED;
    body(*ep);
    return S_OK;
  }

  // `body` changes the endpoint and says whether anything changed; a change
  // is reported with the caller's event context (GUID_NULL without one).
  template <typename Change> HRESULT change(LPCGUID context, Change &&body) {
    Engine &e = loaded_engine();
    std::lock_guard<std::mutex> g(e.lock);
    AudioEndpoint *ep = e.current(flow_, serial_);
    if (!ep) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (!body(*ep)) return S_FALSE;
    e.report(flow_, context ? *context : kNoContext);
    return S_OK;
  }

  int flow_;
  uint64_t serial_;
};

// --- Devices and the enumerator ----------------------------------------------

class AudioDevice : public sim::com::Object<IMMDevice> {
public:
  AudioDevice(int flow, uint64_t serial) : flow_(flow), serial_(serial) {}

  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT *, void **out) override {
    if (auto f = sim::fault("IMMDevice::Activate")) return HRESULT(f->result);
    if (!out) return E_POINTER;
    *out = nullptr;
    {
      Engine &e = loaded_engine();
      std::lock_guard<std::mutex> g(e.lock);
      if (!e.current(flow_, serial_)) return AUDCLNT_E_DEVICE_INVALIDATED;
    }
    if (iid != IID_IAudioEndpointVolume) return E_NOINTERFACE;
    return sim::com::hand_out(new EndpointVolume(flow_, serial_), iid, out);
  }

  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore **) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR *) override { return E_NOTIMPL; }

  HRESULT STDMETHODCALLTYPE GetState(DWORD *state) override {
    if (auto f = sim::fault("IMMDevice::GetState")) return HRESULT(f->result);
    if (!state) return E_POINTER;
    Engine &e = loaded_engine();
    std::lock_guard<std::mutex> g(e.lock);
    *state = e.current(flow_, serial_) ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
    return S_OK;
  }

private:
  int flow_;
  uint64_t serial_;
};

class DeviceEnumerator : public sim::com::Object<IMMDeviceEnumerator> {
public:
  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow, DWORD, IMMDeviceCollection **) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role,
                                                    IMMDevice **out) override {
    if (auto f = sim::fault("IMMDeviceEnumerator::GetDefaultAudioEndpoint"))
      return HRESULT(f->result);
    if (!out) return E_POINTER;
    *out = nullptr;
    if ((flow != eRender && flow != eCapture) || role < eConsole || role >= ERole_enum_count)
      return E_INVALIDARG;
    return open(
        flow, [](const AudioEndpoint &) { return true; }, out);
  }

  HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice **out) override {
    if (auto f = sim::fault("IMMDeviceEnumerator::GetDevice")) return HRESULT(f->result);
    if (!id || !out) return E_POINTER;
    *out = nullptr;
    std::u16string wanted(reinterpret_cast<const char16_t *>(id));
    for (int flow : {eRender, eCapture}) {
      HRESULT hr = open(
          flow, [&](const AudioEndpoint &ep) { return ep.id == wanted; }, out);
      if (hr != E_NOTFOUND) return hr;
    }
    return E_NOTFOUND;
  }

  HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient *) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient *) override {
    return E_NOTIMPL;
  }

private:
  template <typename Match> HRESULT open(int flow, Match &&match, IMMDevice **out) {
    uint64_t serial = 0;
    {
      Engine &e = loaded_engine();
      std::lock_guard<std::mutex> g(e.lock);
      const auto &ep = e.endpoint(flow);
      if (!ep || !match(*ep)) return E_NOTFOUND;
      serial = e.serials[flow];
    }
    *out = new AudioDevice(flow, serial);
    return S_OK;
  }
};

struct ClassRegistration {
  ClassRegistration() {
    sim::com::register_class(CLSID_MMDeviceEnumerator, CLSCTX_INPROC_SERVER,
                             [](REFIID riid, void **ppv) {
                               return sim::com::hand_out(new DeviceEnumerator, riid, ppv);
                             });
  }
} g_class;

// --- The profile section -----------------------------------------------------

float read_scalar(const sim::json &value, const std::string &path) {
  if (!value.is_number()) throw sim::ProfileError(path, "must be a number");
  double v = value.get<double>();
  if (!(v >= 0.0 && v <= 1.0)) throw sim::ProfileError(path, "must be a number from 0 to 1");
  return float(v);
}

AudioMixerChange parse_change(const sim::json &value, const std::string &path) {
  sim::ProfileObject p(value, path, {"after_ms", "volume", "mute"});
  AudioMixerChange c;
  c.after_ms = p.integer<uint32_t>("after_ms", 0, 0, 3600000);
  if (p.has("volume")) c.volume = read_scalar(p.at("volume"), p.path("volume"));
  if (p.has("mute")) c.mute = sim::profile_bool(p.at("mute"), p.path("mute"));
  return c;
}

std::optional<AudioEndpoint> parse_endpoint(const sim::json &value, const std::string &path) {
  if (value.is_null()) return std::nullopt;
  sim::ProfileObject p(value, path, {"id", "name", "volume", "mute", "channels", "mixer_changes"});
  AudioEndpoint ep;
  ep.id = sim::utf8_to_utf16(p.text("id", ""));
  ep.name = sim::utf8_to_utf16(p.text("name", ""));
  if (p.has("volume")) ep.volume = read_scalar(p.at("volume"), p.path("volume"));
  ep.mute = p.boolean("mute", false);
  ep.channels = p.integer<uint32_t>("channels", 2, 1, 32);
  if (p.has("mixer_changes")) {
    std::string list_path = p.path("mixer_changes");
    const sim::json &list = sim::profile_array(p.at("mixer_changes"), list_path);
    for (size_t i = 0; i < list.size(); ++i)
      ep.mixer_changes.push_back(parse_change(list[i], sim::profile_path(list_path, i)));
  }
  return ep;
}

// A scalar as the shortest decimal that reads back as the same float
// (0.33, not 0.33000001311302185).
double shortest(float value) {
  char text[32];
  auto end = std::to_chars(text, text + sizeof(text), value).ptr;
  *end = 0;
  return std::strtod(text, nullptr);
}

sim::json save_endpoint(const std::optional<AudioEndpoint> &ep) {
  if (!ep) return nullptr;
  sim::json changes = sim::json::array();
  for (const AudioMixerChange &c : ep->mixer_changes) {
    sim::json change = {{"after_ms", c.after_ms}};
    if (c.volume) change["volume"] = shortest(*c.volume);
    if (c.mute) change["mute"] = *c.mute;
    changes.push_back(change);
  }
  sim::json out = {{"id", sim::utf16_to_utf8(ep->id)},
                   {"name", sim::utf16_to_utf8(ep->name)},
                   {"volume", shortest(ep->volume)},
                   {"mute", ep->mute},
                   {"channels", ep->channels}};
  if (!changes.empty()) out["mixer_changes"] = changes;
  return out;
}

// Replaces the endpoints; every object handed out before stands for a gone
// endpoint from now on.
void replace_state(sim::AudioState state) {
  Engine &e = engine();
  std::vector<IAudioEndpointVolumeCallback *> dropped;
  {
    std::unique_lock<std::mutex> l(e.lock);
    dropped = e.drop_all(l);
    e.state = std::move(state);
  }
  release_all(dropped);
}

class AudioSection : public sim::Section {
public:
  AudioSection() { sim::register_section(this); }
  const char *key() const override { return "audio"; }
  void clear() override { replace_state({}); }

  void load(const sim::json &value) override {
    sim::ProfileObject section(value, key(), {"render", "capture"});
    sim::AudioState state;
    if (section.has("render"))
      state.render = parse_endpoint(section.at("render"), section.path("render"));
    if (section.has("capture"))
      state.capture = parse_endpoint(section.at("capture"), section.path("capture"));
    replace_state(std::move(state));
  }

  sim::json save() const override {
    Engine &e = engine();
    std::lock_guard<std::mutex> g(e.lock);
    return {{"render", save_endpoint(e.state.render)}, {"capture", save_endpoint(e.state.capture)}};
  }
};

AudioSection g_audio_section;

sim::Section &audio_section() { return g_audio_section; }

} // namespace

namespace sim {

AudioState &audio() { return loaded_engine().state; }

void audio_replace_endpoints() {
  loaded_engine();
  AudioState copy;
  {
    std::lock_guard<std::mutex> g(engine().lock);
    copy = engine().state;
  }
  replace_state(std::move(copy));
}

size_t audio_callbacks_registered() {
  Engine &e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  return e.registrations[0].size() + e.registrations[1].size();
}

bool audio_wait_delivered(std::chrono::milliseconds timeout) {
  Engine &e = engine();
  std::unique_lock<std::mutex> l(e.lock);
  return e.idle.wait_for(l, timeout, [&] { return e.notices.empty() && !e.delivering; });
}

std::thread::id audio_notification_thread() {
  Engine &e = engine();
  std::lock_guard<std::mutex> g(e.lock);
  return e.thread_id;
}

} // namespace sim
