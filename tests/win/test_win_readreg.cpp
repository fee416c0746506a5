// CReadReg in halcore.dll against the real registry (Wine's): values of every
// type and size the readers meet, the 64-bit view, and a value that Wine
// itself provides.
#include <util/readreg.h>

#include <gtest/gtest.h>

#include "wine_faults.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

using WString = std::basic_string<WCHAR>;

const WString kTestKey = L"SOFTWARE\\HalcoreWineTest";

// Writes test values under HKLM\SOFTWARE\HalcoreWineTest and removes the key
// again afterwards, in both registry views.
class WinReadReg : public ::testing::Test {
protected:
  void SetUp() override {
    remove_key(KEY_WOW64_64KEY);
    remove_key(KEY_WOW64_32KEY);
  }
  void TearDown() override {
    remove_key(KEY_WOW64_64KEY);
    remove_key(KEY_WOW64_32KEY);
  }

  static void remove_key(REGSAM view) {
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kTestKey.c_str(), view, 0);
  }

  static void put(const WString &name, DWORD type, const void *data, size_t size,
                  REGSAM view = KEY_WOW64_64KEY) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, kTestKey.c_str(), 0, nullptr, 0,
                                             KEY_WRITE | view, nullptr, &key, nullptr));
    LONG rc =
        RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE *>(data), DWORD(size));
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, rc);
  }

  // A string value with its terminator, as RegSetValueExW takes it.
  static void put_text(const WString &name, DWORD type, const WString &text,
                       REGSAM view = KEY_WOW64_64KEY) {
    put(name, type, text.c_str(), (text.size() + 1) * sizeof(WCHAR), view);
  }
};

TEST_F(WinReadReg, NumbersUpToFourBytes) {
  const DWORD number = 0x12345678;
  const BYTE two[] = {0x34, 0x12};
  const ULONGLONG eight = 1;
  put(L"Dword", REG_DWORD, &number, sizeof(number));
  put(L"TwoBytes", REG_BINARY, two, sizeof(two));
  put(L"Qword", REG_QWORD, &eight, sizeof(eight));
  put_text(L"Text", REG_SZ, L"ab");

  struct Case {
    const wchar_t *name;
    bool found;
    DWORD value;
  } cases[] = {
      {L"Dword", true, 0x12345678}, {L"TwoBytes", true, 0x1234},
      {L"Qword", false, 0}, // 8 bytes do not fit
      {L"Text", false, 0},  // 6 bytes do not fit
      {L"Missing", false, 0},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
    DWORD value = 0xDEADBEEF;
    EXPECT_EQ(c.found, CReadReg::ReadLocalMachineRegDW(kTestKey, c.name, value));
    EXPECT_EQ(c.value, value);
  }
  DWORD value = 0xDEADBEEF;
  EXPECT_FALSE(CReadReg::ReadLocalMachineRegDW(kTestKey + L"\\NoSuchKey", L"Dword", value));
  EXPECT_EQ(0u, value);
}

TEST_F(WinReadReg, TextOfEveryStringType) {
  put_text(L"Plain", REG_SZ, L"Intel(R) Core(TM)");
  put_text(L"Expand", REG_EXPAND_SZ, L"%SystemRoot%\\system32");
  const WString multi(L"one\0two\0\0", 9);
  put(L"Multi", REG_MULTI_SZ, multi.data(), multi.size() * sizeof(WCHAR));
  put_text(L"Empty", REG_SZ, L"");

  struct Case {
    const wchar_t *name;
    WString text;
  } cases[] = {
      {L"Plain", L"Intel(R) Core(TM)"},
      {L"Expand", L"%SystemRoot%\\system32"}, // not expanded
      {L"Multi", L"one"},                     // the first string
      {L"Empty", L""},
  };
  for (auto &c : cases) {
    WString value = L"stale";
    EXPECT_TRUE(CReadReg::ReadLocalMachineRegRZ(kTestKey, c.name, value));
    EXPECT_EQ(c.text, value);
  }
}

TEST_F(WinReadReg, TextUpTo520Bytes) {
  put_text(L"Fits", REG_SZ, WString(259, L'a'));    // 518 bytes + terminator = 520
  put_text(L"TooLong", REG_SZ, WString(260, L'b')); // 522 bytes
  const WString full(260, L'c');                    // 520 bytes, no terminator
  put(L"Unterminated", REG_BINARY, full.data(), full.size() * sizeof(WCHAR));

  WString value;
  EXPECT_TRUE(CReadReg::ReadLocalMachineRegRZ(kTestKey, L"Fits", value));
  EXPECT_EQ(WString(259, L'a'), value);
  EXPECT_TRUE(CReadReg::ReadLocalMachineRegRZ(kTestKey, L"Unterminated", value));
  EXPECT_EQ(full, value);
  value = L"stale";
  EXPECT_FALSE(CReadReg::ReadLocalMachineRegRZ(kTestKey, L"TooLong", value));
  EXPECT_EQ(L"", value);
  value = L"stale";
  EXPECT_FALSE(CReadReg::ReadLocalMachineRegRZ(kTestKey, L"Missing", value));
  EXPECT_EQ(L"", value);
}

TEST_F(WinReadReg, ReadsThe64BitView) {
  // The 32-bit view (Wow6432Node) alone has the value: not found.
  put_text(L"Only32", REG_SZ, L"thirty-two", KEY_WOW64_32KEY);
  const DWORD number = 32;
  put(L"Number32", REG_DWORD, &number, sizeof(number), KEY_WOW64_32KEY);
  WString text;
  DWORD value = 0;
  EXPECT_FALSE(CReadReg::ReadLocalMachineRegRZ(kTestKey, L"Only32", text));
  EXPECT_FALSE(CReadReg::ReadLocalMachineRegDW(kTestKey, L"Number32", value));

  put_text(L"Only32", REG_SZ, L"sixty-four");
  EXPECT_TRUE(CReadReg::ReadLocalMachineRegRZ(kTestKey, L"Only32", text));
  EXPECT_EQ(L"sixty-four", text);
}

TEST_F(WinReadReg, ReadsTheProcessorNameThatWineProvides) {
  WString name;
  ASSERT_TRUE(CReadReg::ReadLocalMachineRegRZ(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                              L"ProcessorNameString", name));
  EXPECT_EQ(WString::npos, name.find(L'\0'));
  if (std::string why = wine_faults::ProcessorNameMissing(); !why.empty()) GTEST_SKIP() << why;
  EXPECT_FALSE(name.empty());
}

} // namespace
