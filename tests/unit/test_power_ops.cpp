// CWMI's power and brightness operations on the simulated firmware, panel
// and power status: the bytes each operation sends, how it reads the reply,
// the battery-saver scaling of the brightness, and the failure paths.
#include "firmware_command.h"
#include "fixture.h"
#include "wmi_client.h"

#include <hal/wmi.h>
#include <sim/com.h>
#include <sim/display.h>
#include <sim/firmware.h>
#include <sim/power.h>
#include <sim/wmi.h>

#include <wbemidl.h>

#include <vector>

using sim::json;

// Reaches CWMI's private members.
class CWMITestPeer {
public:
  static bool SetOdvpXToDefault(CWMI &wmi, UINT index) { return wmi.SetOdvpXToDefault(index); }
  static CPUType GetCpuType(CWMI &wmi) { return wmi.GetCpuType(); }
};

namespace {

constexpr auto &Bytes = FirmwareCommandOf;

class PowerOps : public ComStateTest {
protected:
  // Lays `firmware` over the default machine's firmware section.
  static void Firmware(const json &firmware) {
    sim::load_profile(json{{"base", "default"}, {"firmware", firmware}});
  }
  static json Refuse(int group, int function, int argument, int status = 1) {
    return {{"group", group}, {"function", function}, {"argument", argument}, {"status", status}};
  }
  static const std::deque<sim::FirmwareCommand> &Sent() { return sim::firmware().received; }
};

TEST_F(PowerOps, PowerLimitReadAndSet) {
  CWMI wmi(TEXT("ROOT\\WMI"));
  float watts = 0;
  UINT whole = 0;
  ASSERT_TRUE(wmi.GetPL1(watts));
  EXPECT_FLOAT_EQ(watts, 15.5f);
  ASSERT_TRUE(wmi.GetPL1(whole));
  EXPECT_EQ(whole, 15u);
  EXPECT_EQ(Sent().back(), Bytes({0x03, 0x0C, 0x01}));

  EXPECT_TRUE(wmi.SetPL1(28));
  EXPECT_EQ(Sent().back(), Bytes({0x03, 0x0D, 0x1C, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(wmi.GetPL1(watts));
  EXPECT_FLOAT_EQ(watts, 28.0f);
  EXPECT_FALSE(wmi.SetPL1(0x01000005)); // the firmware refuses it
  EXPECT_EQ(Sent().back(), Bytes({0x03, 0x0D, 0x05, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(PowerOps, PowerLimitFailureLeavesTheReferenceAlone) {
  Firmware({{"fail", json::array({Refuse(3, 0x0C, 1)})}});
  CWMI wmi(TEXT("ROOT\\WMI"));
  float watts = -1;
  UINT whole = 99;
  EXPECT_FALSE(wmi.GetPL1(watts));
  EXPECT_FALSE(wmi.GetPL1(whole));
  EXPECT_EQ(watts, -1);
  EXPECT_EQ(whole, 99u);
  sim::fail_always("IWbemServices::ExecMethod", WBEM_E_FAILED);
  EXPECT_FALSE(wmi.GetPL1(whole));
  EXPECT_FALSE(wmi.SetPL1(20));
  EXPECT_EQ(whole, 99u);
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(PowerOps, SuperSaverFollowsTheProcessorCode) {
  struct Case {
    json firmware;
    CPUType type;
    sim::FirmwareCommand start;
    bool started;
  } cases[] = {
      {{{"processor_code", 12}}, CPUTYPE_CODE_HIGH, Bytes({0x03, 0x0F, 0x05, 0x21}), true},
      {{{"processor_code", 11}}, CPUTYPE_CODE_HIGH, Bytes({0x03, 0x0F, 0x05, 0x21}), true},
      {{{"processor_code", 5}}, CPUTYPE_CODE_LOW, Bytes({0x03, 0x0F, 0x05, 0x07}), true},
      {{{"processor_code", 1}}, CPUTYPE_CODE_LOW, Bytes({0x03, 0x0F, 0x05, 0x07}), true},
      // Code 0 or no answer: an all-zero command, which the firmware does not know.
      {{{"processor_code", 0}}, CPUTYPE_NONE, Bytes({}), false},
      {{{"fail", json::array({Refuse(3, 0x0C, 0)})}}, CPUTYPE_NONE, Bytes({}), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.firmware.dump());
    Firmware(c.firmware);
    CWMI wmi(TEXT("ROOT\\WMI"));
    EXPECT_EQ(CWMITestPeer::GetCpuType(wmi), c.type);
    sim::firmware().received.clear();
    EXPECT_EQ(wmi.StartSuperSaver(), c.started);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0], Bytes({0x03, 0x0C}));
    EXPECT_EQ(Sent()[1], c.start);
    if (c.started) {
      EXPECT_EQ(sim::firmware().power_saving_mode, c.start[3]);
    }
    EXPECT_TRUE(wmi.StopSuperSaver());
    EXPECT_EQ(Sent().back(), Bytes({0x03, 0x0F, 0x05, 0x00}));
    EXPECT_EQ(sim::firmware().power_saving_mode, 0);
  }
  Firmware({{"fail", json::array({Refuse(3, 0x0F, 5)})}});
  CWMI wmi(TEXT("ROOT\\WMI"));
  EXPECT_FALSE(wmi.StopSuperSaver());
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(PowerOps, OdvpResetsKeepTheirStatusConventions) {
  // SetOdvp0ToDefault reports true only when both replies carry a non-zero
  // status; both commands are always sent.
  struct Case {
    json fail;
    bool result;
  } cases[] = {
      {json::array(), false},
      {json::array({Refuse(3, 0x0F, 3, 4), Refuse(3, 0x0F, 0, 4)}), true},
      {json::array({Refuse(3, 0x0F, 3, 4)}), false},
      {json::array({Refuse(3, 0x0F, 0, 4)}), false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fail.dump());
    Firmware({{"fail", c.fail}});
    CWMI wmi(TEXT("ROOT\\WMI"));
    EXPECT_EQ(wmi.SetOdvp0ToDefault(), c.result);
    ASSERT_EQ(Sent().size(), 2u);
    EXPECT_EQ(Sent()[0], Bytes({0x03, 0x0F, 0x03}));
    EXPECT_EQ(Sent()[1], Bytes({0x03, 0x0F, 0x00}));
  }
  Firmware(json::object());
  CWMI wmi(TEXT("ROOT\\WMI"));
  sim::fail_call("IWbemServices::ExecMethod", WBEM_E_FAILED);
  EXPECT_FALSE(wmi.SetOdvp0ToDefault()); // the first call failed
  EXPECT_EQ(Sent().size(), 1u);          // the second still went out

  // SetOdvpXToDefault: true when the firmware reset it; false when it
  // refused or the call itself failed.
  EXPECT_TRUE(CWMITestPeer::SetOdvpXToDefault(wmi, 3));
  EXPECT_EQ(Sent().back(), Bytes({0x03, 0x0F, 0x03}));
  EXPECT_EQ(sim::firmware().odvp.at(1).value, 0);
  EXPECT_FALSE(CWMITestPeer::SetOdvpXToDefault(wmi, 9));
  sim::fail_call("IWbemServices::ExecMethod", WBEM_E_FAILED);
  EXPECT_FALSE(CWMITestPeer::SetOdvpXToDefault(wmi, 3));
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(PowerOps, BrightnessUnderBatterySaverIsRaisedButNeverAbove100) {
  struct Case {
    bool saver;
    UINT request;
    bool ok;
    uint8_t level;
  } cases[] = {
      {false, 50, true, 50}, {true, 50, true, 72},   {true, 70, true, 100},
      {true, 71, true, 100}, {true, 100, true, 100}, {true, 0xFFFFFFFF, true, 100},
      {true, 7, true, 10},   {true, 0, true, 0},     {false, 101, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.request << (c.saver ? " saver" : ""));
    sim::display().brightness = 30;
    sim::power().battery_saver = c.saver;
    CWMI wmi(TEXT("ROOT\\WMI"));
    EXPECT_EQ(wmi.SetMonitorBrightness(c.request), c.ok);
    EXPECT_EQ(sim::display().brightness, c.ok ? c.level : 30);
    EXPECT_EQ(wmi.GetMonitorBrightness(), c.ok ? c.level : 30u);
    EXPECT_TRUE(OnlyNamesLive());
  }
}

TEST_F(PowerOps, BrightnessByText) {
  CWMI wmi(TEXT("ROOT\\WMI"));
  EXPECT_TRUE(wmi.SetMonitorBrightness(WString(TEXT("45"))));
  EXPECT_EQ(sim::display().brightness, 45);
  EXPECT_FALSE(wmi.SetMonitorBrightness(WString(TEXT("bright"))));
  EXPECT_FALSE(wmi.SetMonitorBrightness(WString(TEXT("300"))));
  EXPECT_EQ(wmi.GetMonitorBrightness(), 45u);
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(PowerOps, NoPanelOrNoPowerStatus) {
  {
    CWMI wmi(TEXT("ROOT\\WMI"));
    sim::fail_call("GetSystemPowerStatus", FALSE, ERROR_GEN_FAILURE);
    EXPECT_FALSE(wmi.SetMonitorBrightness(50));
    EXPECT_EQ(sim::call_count("IWbemServices::ExecMethod"), 0u);
    EXPECT_EQ(sim::display().brightness, 60);
  }
  // A brightness method without input parameters has no input signature.
  sim::wmi::register_method(
      {"ROOT\\WMI", "WmiMonitorBrightnessMethods", "WmiSetBrightness", {}, {}, false},
      [](const sim::wmi::MethodCall &) { return sim::wmi::MethodResult{}; });
  {
    CWMI wmi(TEXT("ROOT\\WMI"));
    EXPECT_FALSE(wmi.SetMonitorBrightness(50));
  }
  sim::load_profile(json{{"base", "default"}, {"display", {{"internal", nullptr}}}});
  CWMI none(TEXT("ROOT\\WMI"));
  EXPECT_FALSE(none.SetMonitorBrightness(50));
  EXPECT_EQ(none.GetMonitorBrightness(), 0xFFFFFFFFu);
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(PowerOps, EveryBrightnessFailurePathFailsAndLeaksNothing) {
  struct Case {
    const char *call;
    unsigned nth;
  } cases[] = {
      {"CoCreateInstance", 1},
      {"IWbemLocator::ConnectServer", 1},
      {"CoSetProxyBlanket", 1},
      {"IWbemServices::ExecQuery", 1},
      {"IEnumWbemClassObject::Next", 1},
      {"IWbemServices::GetObject", 1},
      {"IWbemClassObject::GetMethod", 1},
      {"IWbemClassObject::SpawnInstance", 1},
      {"IWbemClassObject::Put", 1}, // Timeout
      {"IWbemClassObject::Put", 2}, // Brightness
      {"IWbemClassObject::Get", 1}, // __PATH
      {"IWbemServices::ExecMethod", 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.call << " #" << c.nth);
    {
      CWMI wmi(TEXT("ROOT\\WMI"));
      sim::reset_calls();
      sim::fail_call(c.call, int64_t(WBEM_E_FAILED), 0, c.nth);
      EXPECT_FALSE(wmi.SetMonitorBrightness(WString(TEXT("40"))));
      EXPECT_GE(sim::call_count(c.call), c.nth);
      EXPECT_EQ(sim::display().brightness, 60);
      EXPECT_TRUE(OnlyNamesLive());
      sim::clear_faults();
    }
    EXPECT_TRUE(LedgerClean());
  }
}

TEST_F(PowerOps, UninitialisedObjectSendsNothing) {
  sim::fail_call("CoInitializeEx", E_OUTOFMEMORY);
  CWMI wmi(TEXT("ROOT\\WMI"));
  UINT pl1 = 7;
  EXPECT_FALSE(wmi.GetPL1(pl1));
  EXPECT_FALSE(wmi.StartSuperSaver());
  EXPECT_FALSE(wmi.SetMonitorBrightness(50));
  EXPECT_EQ(wmi.GetMonitorBrightness(), 0xFFFFFFFFu);
  EXPECT_EQ(pl1, 7u);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(sim::display().brightness, 60);
}

} // namespace
