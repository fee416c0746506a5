// The on-screen-display functions on the stand-in: the speaker, volume and
// microphone keys, the microphone light through the firmware, their log
// lines, and that every call gives back what its audio initialisation took.
#include "fixture.h"
#include "log_capture.h"
#include "wmi_client.h"

#include <hal/hal.h>
#include <sim/adl.h>
#include <sim/audio.h>
#include <sim/devices.h>
#include <sim/firmware.h>
#include <sim/powerscheme.h>

#include <devpkey.h>
#include <endpointvolume.h>

#include <cmath>
#include <optional>
#include <string>

SIM_COM_INTERFACE(IAudioEndpointVolumeCallback);

namespace {

constexpr ULONG kUnwritten = 0xA5A5A5A5u;

DWORD Percent(float scalar) { return DWORD(std::lround(scalar * 100.0)); }

class OsdTest : public ComStateTest {
protected:
  void SetUp() override {
    ComStateTest::SetUp();
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  }
  void TearDown() override {
    EXPECT_EQ(0u, sim::audio_callbacks_registered());
    ComStateTest::TearDown(); // every call gave back its interfaces
  }
  static sim::AudioEndpoint &Speaker() { return *sim::audio().render; }
  static sim::AudioEndpoint &Microphone() { return *sim::audio().capture; }
  // The last command the firmware received.
  static std::optional<sim::FirmwareCommand> LastCommand() {
    auto &received = sim::firmware().received;
    if (received.empty()) return std::nullopt;
    return received.back();
  }
  static void RefuseLight(uint8_t status) {
    sim::firmware().failures.push_back({0x04, 0x0B, std::nullopt, status});
  }
};

struct Outputs {
  ULONG first = kUnwritten, second = kUnwritten, third = kUnwritten;
};

TEST_F(OsdTest, SpeakerKeysChangeTheStateAndReportIt) {
  struct Case {
    const char *what;
    float volume;
    bool muted;
    INT key;
    ULONG speaker_on; // reported
    ULONG volume_reported;
    bool muted_after;
  } cases[] = {
      {"volume up", 0.40f, false, OSD_KEY_VOLUME_UP, 1, 42, false},
      {"volume down", 0.40f, false, OSD_KEY_VOLUME_DOWN, 1, 38, false},
      {"up at 99", 0.99f, false, OSD_KEY_VOLUME_UP, 1, 100, false},
      {"down at 1", 0.01f, false, OSD_KEY_VOLUME_DOWN, 1, 0, false},
      {"up while muted unmutes", 0.50f, true, OSD_KEY_VOLUME_UP, 1, 52, false},
      {"mute", 0.30f, false, OSD_KEY_SPEAKER_MUTE, 0, 30, true},
      {"unmute", 0.30f, true, OSD_KEY_SPEAKER_MUTE, 1, 30, false},
      {"another key reports", 0.30f, true, OSD_KEY_BRIGHTNESS_UP, 0, 30, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    for (bool audio_func : {false, true}) {
      Speaker().volume = c.volume;
      Speaker().mute = c.muted;
      Microphone().mute = false;
      Outputs out;
      INT result = audio_func ? Set_AudioFunc(&out.first, &out.second, &out.third, c.key)
                              : Set_Volume(&out.second, &out.third, c.key);
      EXPECT_EQ(1, result);
      bool written = !audio_func || c.key != OSD_KEY_BRIGHTNESS_UP;
      EXPECT_EQ(written ? c.speaker_on : kUnwritten, out.second) << audio_func;
      EXPECT_EQ(written ? c.volume_reported : kUnwritten, out.third) << audio_func;
      EXPECT_EQ(kUnwritten, out.first) << "the microphone output is not written";
      EXPECT_EQ(c.muted_after, Speaker().mute);
      EXPECT_EQ(c.volume_reported, Percent(Speaker().volume));
      EXPECT_FALSE(Microphone().mute);
      EXPECT_TRUE(LedgerClean());
    }
  }
}

TEST_F(OsdTest, AudioFuncOutsideItsKeysWritesNothing) {
  for (INT key : {643, 648, OSD_KEY_BRIGHTNESS_UP, -1}) {
    Outputs out;
    EXPECT_EQ(1, Set_AudioFunc(&out.first, &out.second, &out.third, key)) << key;
    EXPECT_EQ(kUnwritten, out.first);
    EXPECT_EQ(kUnwritten, out.second);
    EXPECT_EQ(kUnwritten, out.third);
    EXPECT_TRUE(LedgerClean());
  }
  EXPECT_FALSE(Speaker().mute);
  EXPECT_EQ(40u, Percent(Speaker().volume));
}

TEST_F(OsdTest, TheMicrophoneKeysToggleTheMuteAndOnlySetMicSwitchesTheLight) {
  sim::firmware().mic_light = 0;
  ULONG mute = kUnwritten;
  EXPECT_EQ(1, Set_Mic(&mute));
  EXPECT_EQ(1u, mute);
  EXPECT_TRUE(Microphone().mute);
  EXPECT_EQ(1, sim::firmware().mic_light);
  ASSERT_TRUE(LastCommand());
  EXPECT_EQ(0x04, (*LastCommand())[0]);
  EXPECT_EQ(0x0B, (*LastCommand())[1]);
  EXPECT_EQ(1, (*LastCommand())[2]);

  EXPECT_EQ(1, Set_Mic(&mute));
  EXPECT_EQ(0u, mute);
  EXPECT_FALSE(Microphone().mute);
  EXPECT_EQ(0, (*LastCommand())[2]) << "the light shows the unmuted microphone";
  EXPECT_EQ(0, sim::firmware().mic_light);

  uint64_t commands = sim::firmware().commands;
  Outputs out;
  EXPECT_EQ(1, Set_AudioFunc(&out.first, &out.second, &out.third, OSD_KEY_MIC_MUTE));
  EXPECT_EQ(1u, out.first);
  EXPECT_EQ(kUnwritten, out.second);
  EXPECT_EQ(kUnwritten, out.third);
  EXPECT_TRUE(Microphone().mute);
  EXPECT_EQ(commands, sim::firmware().commands) << "Set_AudioFunc leaves the light alone";

  EXPECT_EQ(1, MicInit(&mute));
  EXPECT_EQ(1u, mute);
  EXPECT_TRUE(LedgerClean());

  // A light the firmware refuses does not fail Set_Mic.
  RefuseLight(0x01);
  EXPECT_EQ(1, Set_Mic(&mute));
  EXPECT_EQ(0u, mute);
  EXPECT_FALSE(Microphone().mute);
}

TEST_F(OsdTest, FailuresWriteNothingAndGiveBackWhatTheInitTook) {
  struct Case {
    const char *what;
    void (*arrange)();
  } cases[] = {
      {"no speaker", [] { sim::audio().render.reset(); }},
      {"no microphone", [] { sim::audio().capture.reset(); }},
      {"mute refused",
       [] {
         sim::audio().render->mute = true; // so that volume up unmutes first
         sim::fail_always("IAudioEndpointVolume::SetMute", E_FAIL);
       }},
      {"volume unreadable",
       [] { sim::fail_always("IAudioEndpointVolume::GetMasterVolumeLevelScalar", E_FAIL); }},
      {"volume refused",
       [] { sim::fail_always("IAudioEndpointVolume::SetMasterVolumeLevelScalar", E_FAIL); }},
      {"mute unreadable", [] { sim::fail_always("IAudioEndpointVolume::GetMute", E_FAIL); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    sim::reset_all();
    c.arrange();
    bool speaker = std::string(c.what) != "no microphone";
    bool microphone = std::string(c.what).find("volume") == std::string::npos &&
                      std::string(c.what) != "no speaker";
    Outputs out;
    EXPECT_EQ(speaker ? 0 : 1, Set_Volume(&out.second, &out.third, OSD_KEY_VOLUME_UP));
    EXPECT_EQ(speaker ? 0 : 1,
              Set_AudioFunc(&out.first, &out.second, &out.third, OSD_KEY_VOLUME_DOWN));
    EXPECT_EQ(microphone ? 0 : 1, Set_Mic(&out.first));
    EXPECT_EQ(microphone ? 0 : 1,
              Set_AudioFunc(&out.first, &out.second, &out.third, OSD_KEY_MIC_MUTE));
    if (speaker) {
      EXPECT_EQ(kUnwritten, out.second);
      EXPECT_EQ(kUnwritten, out.third);
    }
    if (microphone) {
      EXPECT_EQ(kUnwritten, out.first);
    }
    EXPECT_TRUE(LedgerClean());
  }
}

TEST_F(OsdTest, WithoutAnAudioDeviceNothingRuns) {
  for (sim::Device &d : sim::devices().devices)
    if (d.text(DEVPKEY_Device_HardwareIds).find(u"VEN_10EC") != std::u16string::npos)
      d.present = false;
  Outputs out;
  EXPECT_EQ(0, Set_Mic(&out.first));
  EXPECT_EQ(0, MicInit(&out.first));
  EXPECT_EQ(0, Set_Volume(&out.second, &out.third, OSD_KEY_SPEAKER_MUTE));
  EXPECT_EQ(0, Set_AudioFunc(&out.first, &out.second, &out.third, 643));
  EXPECT_EQ(kUnwritten, out.first);
  EXPECT_EQ(kUnwritten, out.second);
  EXPECT_EQ(0u, sim::call_count("CoCreateInstance"));
  LogCapture log;
  EXPECT_EQ(0, UpdateMicLightStatus());
  EXPECT_TRUE(log.contains(LogLevel::Error, "UpdateMicLightStatus failed(UpdateMicLightStatus)"))
      << log.describe();
}

TEST_F(OsdTest, NullOutputsAreRefusedBeforeAnythingChanges) {
  ULONG value = 0;
  EXPECT_EQ(0, Set_Mic(nullptr));
  EXPECT_EQ(0, MicInit(nullptr));
  EXPECT_EQ(0, Set_Volume(nullptr, &value, OSD_KEY_SPEAKER_MUTE));
  EXPECT_EQ(0, Set_Volume(&value, nullptr, OSD_KEY_SPEAKER_MUTE));
  EXPECT_EQ(0, Set_AudioFunc(nullptr, &value, &value, OSD_KEY_SPEAKER_MUTE));
  EXPECT_EQ(0, Set_AudioFunc(&value, &value, nullptr, OSD_KEY_MIC_MUTE));
  EXPECT_FALSE(Speaker().mute);
  EXPECT_FALSE(Microphone().mute);
  EXPECT_EQ(0u, sim::call_count("CoCreateInstance"));
}

TEST_F(OsdTest, AnOsdCallDropsTheCallbacksTheApplicationRegistered) {
  class Callback : public sim::com::Object<IAudioEndpointVolumeCallback> {
  public:
    HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override { return S_OK; }
  };
  PVOID list = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_AUDIO, &list));
  auto *callback = new Callback;
  callback->AddRef(); // the library's reference
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, AUDIO_CALLBACK_RENDER,
                              static_cast<IAudioEndpointVolumeCallback *>(callback)));
  ULONG mute = 0;
  EXPECT_EQ(1, MicInit(&mute));
  EXPECT_EQ(0u, sim::audio_callbacks_registered());
  EXPECT_EQ(1u, callback->references());
  callback->Release();
  std::free(list);
}

TEST_F(OsdTest, TheMicrophoneLightLogsWhatTheFirmwareAnswered) {
  LogCapture log;
  EXPECT_EQ(1, Set_MicLightStatus(7));
  EXPECT_EQ(1, sim::firmware().mic_light) << "any non-zero state is muted";
  std::optional<LogRecord> done =
      log.find(LogLevel::Warn, "[SetMicLightStatus] GetOutPutUInt Ret:1 OutputBuffer[0]0 "
                               "MicrophoneMute7(Set_MicLightStatus)");
  ASSERT_TRUE(done) << log.describe();
  EXPECT_EQ("int __cdecl Set_MicLightStatus(int)", done->function);
  // Hosts filter the records by source file: the module's is osdfunc.cpp.
  EXPECT_TRUE(done->file.ends_with("/osdfunc.cpp")) << done->file;

  log.clear();
  RefuseLight(0x01);
  EXPECT_EQ(0, Set_MicLightStatus(0));
  EXPECT_TRUE(log.contains(LogLevel::Error, "[SetMicLightStatus] GetOutPutUInt Output[0]:1 Ret:1 "
                                            "MicrophoneMute0(Set_MicLightStatus)"))
      << log.describe();

  log.clear();
  Microphone().mute = true;
  EXPECT_EQ(0, UpdateMicLightStatus());
  EXPECT_EQ(2u, log.count(LogLevel::Error, "")) << log.describe();
  EXPECT_TRUE(log.contains(LogLevel::Error, "MicrophoneMute1(Set_MicLightStatus)"));
  EXPECT_TRUE(log.contains(LogLevel::Error, "Set_MicLightStatus failed(UpdateMicLightStatus)"));

  sim::firmware().failures.clear();
  log.clear();
  EXPECT_EQ(1, UpdateMicLightStatus());
  EXPECT_EQ(1, sim::firmware().mic_light);
  EXPECT_EQ(1u, log.count(LogLevel::Warn, "MicrophoneMute1(Set_MicLightStatus)"));

  // Without the firmware method the call fails with the output preset.
  sim::firmware().present = false;
  sim::load_profile(sim::save_profile());
  log.clear();
  EXPECT_EQ(0, Set_MicLightStatus(1));
  EXPECT_TRUE(log.contains(LogLevel::Error, "Output[0]:255 Ret:0 MicrophoneMute1"))
      << log.describe();
}

} // namespace

namespace {

// The brightness key on an AMD laptop, whose display library reports the
// brightness range of the panel.
class ScreenTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::com::reset_process_state();
    sim::load_profile_file((ProfilesDirectory() / "examples" / "amd-laptop").string());
    sim::adl().present = true;
    sim::adl().missing.clear();
    sim::AdlDisplay panel;
    panel.brightness = sim::AdlRange{};
    sim::adl().adapters = {sim::AdlAdapter{}};
    sim::adl().adapters[0].displays = {panel};
    sim::ledger().reset();
  }
  void TearDown() override {
    sim::com::reset_process_state();
    EXPECT_TRUE(OnlyTheDisplayLibraryHeld());
  }
  static sim::AdlRange &Brightness() { return *sim::adl().adapters[0].displays[0].brightness; }
  // The display module keeps the display library loaded from its first use;
  // nothing else stays.
  static ::testing::AssertionResult OnlyTheDisplayLibraryHeld() {
    long library = sim::ledger().live(sim::Resource::Module);
    if (library <= 1 && sim::ledger().total_live() == library && sim::ledger().misuses() == 0)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << sim::ledger().describe();
  }
};

TEST_F(ScreenTest, TheKeyStepsOneOfTenLevelsFromTheRangesMinimum) {
  constexpr INT kDown = OSD_KEY_BRIGHTNESS_UP - 1; // any other key steps down
  struct Case {
    int minimum, maximum, current;
    INT key;
    int set;   // the brightness afterwards
    INT level; // reported
  } cases[] = {
      {0, 100, 55, OSD_KEY_BRIGHTNESS_UP, 60, 6},    {0, 100, 55, kDown, 40, 4},
      {0, 100, 100, OSD_KEY_BRIGHTNESS_UP, 100, 10}, {0, 100, 0, kDown, 0, 0},
      {0, 100, 57, OSD_KEY_BRIGHTNESS_UP, 60, 6},    {0, 100, 57, kDown, 40, 4},
      {0, 100, 95, OSD_KEY_BRIGHTNESS_UP, 100, 10},  {0, 10, 5, OSD_KEY_BRIGHTNESS_UP, 6, 6},
      {-100, 100, -10, OSD_KEY_BRIGHTNESS_UP, 0, 5}, {-100, 100, -10, kDown, -40, 3},
      {20, 120, 70, OSD_KEY_BRIGHTNESS_UP, 80, 6},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.minimum << ".." << c.maximum << " at " << c.current << " key " << c.key);
    Brightness() = {c.current, c.current, c.minimum, c.maximum, 1};
    INT level = -1;
    EXPECT_EQ(1, Set_Screen(&level, c.key));
    EXPECT_EQ(c.level, level);
    EXPECT_EQ(c.set, Brightness().current);
    EXPECT_TRUE(OnlyTheDisplayLibraryHeld());
  }
}

TEST_F(ScreenTest, ARangeNarrowerThanTenUnitsOrAFailedStepChangesNothing) {
  for (int maximum : {0, 5, 9}) {
    Brightness() = {3 % (maximum + 1), 0, 0, maximum, 1};
    int before = Brightness().current;
    INT level = -1;
    EXPECT_EQ(0, Set_Screen(&level, OSD_KEY_BRIGHTNESS_UP)) << maximum;
    EXPECT_EQ(-1, level);
    EXPECT_EQ(before, Brightness().current);
  }
  Brightness() = {50, 50, 0, 100, 1};
  sim::fail_always("ADL2_Display_Color_Set", -1);
  INT level = -1;
  EXPECT_EQ(0, Set_Screen(&level, OSD_KEY_BRIGHTNESS_UP));
  EXPECT_EQ(-1, level);
  EXPECT_EQ(0, Set_Screen(nullptr, OSD_KEY_BRIGHTNESS_UP));
}

} // namespace

namespace {

// On an Intel laptop the brightness is the active power scheme's percentage
// (on AC here), with no display block.
TEST(ScreenIntelTest, TheKeyStepsThePowerSchemesBrightness) {
  sim::reset_all();
  sim::com::reset_process_state();
  sim::load_profile_file((ProfilesDirectory() / "examples" / "intel-laptop").string());
  ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
  sim::PowerScheme *balanced = sim::power_schemes().find(*sim::power_schemes().active);
  ASSERT_NE(nullptr, balanced);
  balanced->brightness_ac = 73;
  INT level = -1;
  EXPECT_EQ(1, Set_Screen(&level, OSD_KEY_BRIGHTNESS_UP));
  EXPECT_EQ(8, level);
  EXPECT_EQ(80u, balanced->brightness_ac);
  EXPECT_EQ(1, Set_Screen(&level, 0));
  EXPECT_EQ(7, level);
  EXPECT_EQ(70u, balanced->brightness_ac);
  sim::com::reset_process_state();
}

} // namespace
