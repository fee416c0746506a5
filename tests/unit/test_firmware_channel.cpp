// CWMI's firmware method channel on the simulated firmware: what reaches the
// firmware in each form of the method, the command parsers, the reply copy,
// the debug line, and every failure path with nothing leaked.
#include "firmware_command.h"
#include "fixture.h"
#include "log_capture.h"
#include "wmi_client.h"

#include <hal/wmi.h>
#include <sim/com.h>
#include <sim/firmware.h>
#include <sim/wmi.h>

#include <comdef.h>
#include <wbemidl.h>

#include <string>
#include <vector>

using sim::json;
using Bytes = std::vector<uint8_t>;

// Reaches CWMI's private members.
class CWMITestPeer {
public:
  static WString GetObjectPath(CWMI &wmi, const WCHAR *cls) { return wmi.GetObjectPath(cls); }
};

namespace {

constexpr const char kSignature[] =
    "bool __cdecl CWMI::GetOutPutUIntEx(unsigned char *,unsigned int,unsigned char *,unsigned int)";

constexpr auto &Expected = FirmwareCommandOf;

class FirmwareChannel : public ComStateTest {
protected:
  static void UseForm(const char *input) {
    sim::load_profile(json{{"base", "default"}, {"firmware", {{"input", input}}}});
  }

  static const std::deque<sim::FirmwareCommand> &Received() { return sim::firmware().received; }
};

TEST_F(FirmwareChannel, EachFormCarriesWhatItCan) {
  BYTE input[64];
  for (int i = 0; i < 64; ++i)
    input[i] = BYTE(i == 0 ? 0x03 : i == 1 ? 0x0C : i + 0x40);
  for (const char *form : {"u64Input", "u8Input"}) {
    SCOPED_TRACE(form);
    UseForm(form);
    sim::reset_calls();
    CWMI wmi(TEXT("ROOT\\WMI"));
    BYTE out[256];
    EXPECT_TRUE(wmi.GetOutPutUIntEx(input, 64, out, sizeof out));
    ASSERT_EQ(Received().size(), 1u);
    sim::FirmwareCommand want{};
    size_t carried = std::string(form) == "u64Input" ? 8 : 64;
    std::copy(input, input + carried, want.begin());
    EXPECT_EQ(Received()[0], want);
    // u8Input is tried only when u64Input is refused.
    EXPECT_EQ(sim::call_count("IWbemClassObject::Put"), carried == 8 ? 1u : 2u);
    EXPECT_TRUE(OnlyNamesLive());
  }
}

TEST_F(FirmwareChannel, CommandWordsAndHexTexts) {
  std::string digits128(128, '0');
  digits128[0] = 'f';
  digits128.back() = '3';
  struct Case {
    const char *text; // nullptr: GetOutPutUInt(word)
    UINT64 word;
    bool sent;
    sim::FirmwareCommand input;
  } cases[] = {
      {nullptr, 0x50F03, true, Expected({0x03, 0x0F, 0x05})},
      {nullptr, 0x0807060504030201ull, true, Expected({1, 2, 3, 4, 5, 6, 7, 8})},
      {"0x0C03", 0, true, Expected({0x03, 0x0C})},
      {"c03", 0, true, Expected({0x03, 0x0C})},
      {"0x10C03", 0, true, Expected({0x03, 0x0C, 0x01})},
      {"aBcD", 0, true, Expected({0xCD, 0xAB})},
      {"", 0, true, Expected({})},
      {"0x", 0, true, Expected({})},
      {"0X0C03", 0, false, {}},
      {"10x3", 0, false, {}},
      {"0x0C03 ", 0, false, {}},
      {"-1", 0, false, {}},
  };
  CWMI wmi(TEXT("ROOT\\WMI"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : "word");
    sim::firmware().received.clear();
    BYTE out[256];
    bool sent = c.text ? wmi.GetOutPutUIntByString(c.text, out, sizeof out)
                       : wmi.GetOutPutUInt(c.word, out, sizeof out);
    EXPECT_EQ(sent, c.sent);
    ASSERT_EQ(Received().size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(Received()[0], c.input);
    }
  }
  // 128 digits fill all 64 bytes (on the byte-array form); 129 are refused.
  UseForm("u8Input");
  CWMI bytes(TEXT("ROOT\\WMI"));
  BYTE out[256];
  EXPECT_TRUE(bytes.GetOutPutUIntByString(digits128, out, sizeof out));
  ASSERT_EQ(Received().size(), 1u);
  EXPECT_EQ(Received()[0][0], 0x03);
  EXPECT_EQ(Received()[0][63], 0xF0);
  EXPECT_FALSE(bytes.GetOutPutUIntByString("0" + digits128, out, sizeof out));
  EXPECT_TRUE(bytes.GetOutPutUIntByString("0x" + digits128, out, sizeof out));
  EXPECT_EQ(Received().size(), 2u);
}

TEST_F(FirmwareChannel, ReplyIsCopiedAndShortRepliesZeroFilled) {
  sim::load_profile(json{{"base", "default"}, {"firmware", {{"reply_size", 3}}}});
  CWMI wmi(TEXT("ROOT\\WMI"));
  BYTE in[64] = {0x03, 0x0C, 0x01};
  std::vector<BYTE> out(260, 0xEE);
  ASSERT_TRUE(wmi.GetOutPutUIntEx(in, 64, out.data(), 256));
  std::vector<BYTE> want(260, 0);
  want[1] = 15;
  want[2] = 50;
  std::fill(want.begin() + 256, want.end(), 0xEE); // nothing past the length
  EXPECT_EQ(out, want);
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_TRUE(wmi.GetOutPutUIntEx(in, 64, out.data(), 2)); // a longer reply is cut
  EXPECT_EQ(out[1], 15);
  EXPECT_EQ(out[2], 0xEE);
  BYTE none = 0xEE;
  EXPECT_TRUE(wmi.GetOutPutUIntEx(in, 64, &none, 0));
  EXPECT_EQ(none, 0xEE);
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(FirmwareChannel, TwoCommandsInARowReachTheSameMethod) {
  CWMI wmi(TEXT("ROOT\\WMI"));
  BYTE out[256];
  EXPECT_TRUE(wmi.GetOutPutUInt(0xC03, out, sizeof out));
  EXPECT_EQ(out[1], 12);
  EXPECT_TRUE(wmi.GetOutPutUInt(0x10C03, out, sizeof out));
  EXPECT_EQ(out[1], 15);
  EXPECT_EQ(Received().size(), 2u);
  EXPECT_EQ(CWMITestPeer::GetObjectPath(wmi, TEXT("OemWMIMethod")),
            TEXT("OemWMIMethod.InstanceName='ACPI\\PNP0C14\\KWMI_0'"));
  EXPECT_TRUE(OnlyNamesLive());
}

TEST_F(FirmwareChannel, DebugLineRecordsTheResult) {
  LogCapture cap;
  CWMI wmi(TEXT("ROOT\\WMI"));
  BYTE in[64] = {0x03, 0x0C};
  BYTE out[256];
  SetLastError(0);
  EXPECT_TRUE(wmi.GetOutPutUIntEx(in, 64, out, sizeof out));
  auto line = cap.find(LogLevel::Debug, "(CWMI::GetOutPutUIntEx)");
  ASSERT_TRUE(line) << cap.describe();
  EXPECT_EQ(line->text.rfind("bRet=1, err=", 0), 0u) << line->text;
  EXPECT_EQ(line->function, kSignature);
  EXPECT_NE(line->file.find("wmi"), std::string::npos);

  cap.clear();
  EXPECT_FALSE(wmi.GetOutPutUIntEx(in, 64, nullptr, 0));
  EXPECT_FALSE(wmi.GetOutPutUIntEx(nullptr, 64, out, sizeof out));
  EXPECT_EQ(cap.size(), 0u) << cap.describe(); // null buffers: nothing logged

  sim::fail_call("IWbemServices::ExecMethod", WBEM_E_FAILED, ERROR_GEN_FAILURE);
  EXPECT_FALSE(wmi.GetOutPutUIntEx(in, 64, out, sizeof out));
  EXPECT_TRUE(cap.contains(LogLevel::Debug, "bRet=0, err=31(CWMI::GetOutPutUIntEx)"))
      << cap.describe();

  cap.set_failing(true); // a failing logger changes nothing
  EXPECT_TRUE(wmi.GetOutPutUIntEx(in, 64, out, sizeof out));
  EXPECT_EQ(cap.failures(), 1u);
}

TEST_F(FirmwareChannel, EveryFailurePathFailsAndLeaksNothing) {
  constexpr int64_t kFailed = int64_t(WBEM_E_FAILED);
  struct Case {
    const char *call;
    unsigned nth; // which use of the call fails
    const char *form;
    int64_t result;
  } cases[] = {
      {"CoCreateInstance", 1, "u64Input", REGDB_E_CLASSNOTREG},
      {"IWbemLocator::ConnectServer", 1, "u64Input", kFailed},
      {"CoSetProxyBlanket", 1, "u64Input", E_ACCESSDENIED},
      {"IWbemServices::GetObject", 1, "u64Input", kFailed},
      {"IWbemClassObject::GetMethod", 1, "u64Input", kFailed},
      {"IWbemClassObject::SpawnInstance", 1, "u64Input", kFailed},
      {"IWbemClassObject::Put", 1, "u64Input", kFailed}, // then u8Input is refused
      {"IWbemClassObject::Put", 2, "u8Input", kFailed},  // the u8Input Put
      {"SafeArrayCreate", 1, "u8Input", 0},
      {"SafeArrayAccessData", 1, "u8Input", E_UNEXPECTED}, // filling the input
      {"IWbemServices::ExecMethod", 1, "u64Input", kFailed},
      {"IWbemClassObject::Get", 1, "u64Input", kFailed},
      {"SafeArrayAccessData", 1, "u64Input", E_UNEXPECTED}, // locking the reply
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.call << " #" << c.nth << " on " << c.form);
    UseForm(c.form);
    {
      CWMI wmi(TEXT("ROOT\\WMI"));
      sim::reset_calls();
      sim::fail_call(c.call, c.result, 0, c.nth);
      LogCapture cap;
      std::vector<BYTE> out(256, 0xEE);
      BYTE in[64] = {0x03, 0x0C};
      EXPECT_FALSE(wmi.GetOutPutUIntEx(in, 64, out.data(), 256));
      EXPECT_GE(sim::call_count(c.call), c.nth);
      EXPECT_EQ(out, std::vector<BYTE>(256, 0xEE));
      EXPECT_TRUE(cap.contains(LogLevel::Debug, "bRet=0, err=")) << cap.describe();
      EXPECT_TRUE(OnlyNamesLive());
      sim::clear_faults();
    }
    EXPECT_TRUE(LedgerClean());
  }
}

TEST_F(FirmwareChannel, MachinesWithoutTheMethodFailCleanly) {
  const char *profiles[] = {
      R"({"base": "default", "firmware": {"present": false}})",
      R"({"base": "default", "firmware": {"instance": "ACPI\\PNP0C14\\OTHER_0"}})",
      R"({"firmware": null})",
  };
  for (const char *profile : profiles) {
    SCOPED_TRACE(profile);
    json doc = json::parse(profile);
    if (doc["firmware"].is_null()) doc.erase("firmware");
    sim::load_profile(doc);
    CWMI wmi(TEXT("ROOT\\WMI"));
    BYTE in[64] = {0x03, 0x0C};
    std::vector<BYTE> out(256, 0xEE);
    EXPECT_FALSE(wmi.GetOutPutUIntEx(in, 64, out.data(), 256));
    EXPECT_EQ(out, std::vector<BYTE>(256, 0xEE));
    EXPECT_TRUE(OnlyNamesLive());
  }
  // A firmware method without input parameters: WMI gives no input signature.
  sim::load_default_machine();
  sim::wmi::register_method(
      {"ROOT\\WMI", "OemWMIMethod", "OemWMIfun", {}, {{"u8Output", "uint8[]"}}, false},
      [](const sim::wmi::MethodCall &) { return sim::wmi::MethodResult{}; });
  {
    CWMI wmi(TEXT("ROOT\\WMI"));
    BYTE in[64] = {0x03, 0x0C}, out[256];
    EXPECT_FALSE(wmi.GetOutPutUIntEx(in, 64, out, sizeof out));
    EXPECT_TRUE(OnlyNamesLive());
  }
  // An object whose initialisation failed logs the failure without calling.
  sim::fail_call("CoInitializeEx", E_OUTOFMEMORY);
  CWMI wmi(TEXT("ROOT\\WMI"));
  LogCapture cap;
  BYTE in[64] = {}, out[1] = {};
  EXPECT_FALSE(wmi.GetOutPutUIntEx(in, 64, out, 1));
  EXPECT_TRUE(cap.contains(LogLevel::Debug, "bRet=0"));
  EXPECT_TRUE(Received().empty());
}

TEST_F(FirmwareChannel, OutOfMemoryForTheReplyNameThrows) {
  CWMI wmi(TEXT("ROOT\\WMI"));
  // The strings of one call: namespace, the u64Input text, the object path,
  // then "u8Output".
  sim::fail_call("SysAllocString", 0, 0, 4);
  BYTE in[64] = {0x03, 0x0C}, out[256];
  EXPECT_THROW(
      {
        try {
          wmi.GetOutPutUIntEx(in, 64, out, sizeof out);
        } catch (const _com_error &e) {
          EXPECT_EQ(e.Error(), E_OUTOFMEMORY);
          throw;
        }
      },
      _com_error);
  EXPECT_TRUE(OnlyNamesLive());
}

} // namespace
