// CWMI in halcore.dll against Wine's real WMI: a single value that Wine's
// registry also holds, a join over every row of a multi-row class, the
// failure value of a query that matches nothing, and the firmware channel
// where Wine has no firmware method.
#include <hal/wmi.h>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "win_test.h"
#include "wine_faults.h"

#include <windows.h>
#include <objbase.h>
#include <wbemidl.h>

#include <string>
#include <vector>

namespace {

using wintest::kIWbemLocator;
using wintest::kWbemLocator;
using wintest::RegistryText;

// Every row's string property of a query, read with WMI directly.
std::vector<WString> AllRows(const WCHAR *ns, const WCHAR *query, const WCHAR *property) {
  std::vector<WString> rows;
  IWbemLocator *locator = nullptr;
  IWbemServices *services = nullptr;
  IEnumWbemClassObject *items = nullptr;
  BSTR bstr_ns = SysAllocString(ns), language = SysAllocString(L"WQL"),
       bstr_query = SysAllocString(query);
  if (SUCCEEDED(CoCreateInstance(kWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIWbemLocator,
                                 reinterpret_cast<void **>(&locator))) &&
      SUCCEEDED(locator->ConnectServer(bstr_ns, nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                       &services)) &&
      SUCCEEDED(
          services->ExecQuery(language, bstr_query, WBEM_FLAG_FORWARD_ONLY, nullptr, &items))) {
    for (;;) {
      IWbemClassObject *row = nullptr;
      ULONG returned = 0;
      if (items->Next(WBEM_INFINITE, 1, &row, &returned) != WBEM_S_NO_ERROR || !returned) break;
      VARIANT v;
      VariantInit(&v);
      if (SUCCEEDED(row->Get(property, 0, &v, nullptr, nullptr)) && V_VT(&v) == VT_BSTR)
        rows.push_back(V_BSTR(&v));
      VariantClear(&v);
      row->Release();
    }
  }
  if (items) items->Release();
  if (services) services->Release();
  if (locator) locator->Release();
  SysFreeString(bstr_ns);
  SysFreeString(language);
  SysFreeString(bstr_query);
  return rows;
}

TEST(WinWmi, ProcessorNameAgreesWithTheRegistry) {
  WString registry =
      RegistryText(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString");
  CWMI wmi(L"ROOT\\CIMV2");
  EXPECT_EQ(wmi.SelectStr(L"SELECT Name FROM Win32_Processor", L"Name"), registry);
  if (std::string why = wine_faults::ProcessorNameMissing(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_FALSE(registry.empty());
}

TEST(WinWmi, JoinsEveryRowOfAClass) {
  CWMI wmi(L"ROOT\\CIMV2");
  std::vector<WString> rows =
      AllRows(L"ROOT\\CIMV2", L"SELECT DeviceID FROM Win32_LogicalDisk", L"DeviceID");
  ASSERT_GE(rows.size(), 2u); // the prefix's C: and Z:
  WString expected;
  for (const WString &row : rows)
    expected += (expected.empty() ? L"" : L";") + row;
  EXPECT_EQ(wmi.SelectStrB(L"SELECT DeviceID FROM Win32_LogicalDisk", L"DeviceID"), expected);
  EXPECT_EQ(wmi.SelectStrA(L"Win32_LogicalDisk", L"DeviceID"), expected);
}

TEST(WinWmi, QueriesThatFindNothingGiveTheFailureValue) {
  CWMI wmi(L"ROOT\\CIMV2");
  EXPECT_EQ(wmi.SelectUInt(L"SELECT NumberOfCores FROM Win32_Processor WHERE Name = "
                           L"'no such processor'",
                           L"NumberOfCores"),
            0xFFFFFFFFu);
  EXPECT_NE(wmi.SelectUInt(L"SELECT NumberOfCores FROM Win32_Processor", L"NumberOfCores"),
            0xFFFFFFFFu);
  EXPECT_EQ(wmi.SelectStr(L"SELECT Name FROM No_Such_Class", L"Name"), L"");
}

TEST(WinWmi, FirmwareChannelFailsCleanlyWithoutTheFirmwareMethod) {
  LogCapture cap;
  CWMI wmi(L"ROOT\\WMI");
  BYTE input[64] = {0x03, 0x0C, 0x01};
  wintest::Guarded reply(256);
  EXPECT_FALSE(wmi.GetOutPutUIntEx(input, 64, reply.data(), reply.size()));
  EXPECT_TRUE(reply.untouched());
  EXPECT_FALSE(wmi.GetOutPutUIntByString("0x10C03", reply.data(), reply.size()));
  EXPECT_TRUE(reply.untouched());
  UINT pl1 = 77;
  EXPECT_FALSE(wmi.GetPL1(pl1));
  EXPECT_EQ(pl1, 77u);
  EXPECT_FALSE(wmi.StopSuperSaver());
  // One debug line per firmware call.
  EXPECT_EQ(cap.count(LogLevel::Debug, "bRet=0, err="), 4u) << cap.describe();
  std::optional<LogRecord> line = cap.find(LogLevel::Debug, "(CWMI::GetOutPutUIntEx)");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->function, "bool __cdecl CWMI::GetOutPutUIntEx(unsigned char *,unsigned "
                            "int,unsigned char *,unsigned int)");
}

} // namespace
