// Cases of the two path calls that the enclave bridge builds its library path
// with, shared by the native tests (tests/unit/test_enclave_platform.cpp) and
// the Windows tests (tests/win/test_win_enclave.cpp): the stand-in must give
// the answers that Windows' own shlwapi and loader give.
#pragma once

#include <gtest/gtest.h>

#include <shlwapi.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace module_path_cases {

using WString = std::basic_string<WCHAR>;

struct RemoveFileSpec {
  const WCHAR *path;
  const WCHAR *result;
  BOOL removed;
};

inline const RemoveFileSpec kRemoveFileSpec[] = {
    {TEXT("C:\\Program Files\\App\\App.exe"), TEXT("C:\\Program Files\\App"), TRUE},
    {TEXT("C:\\App.exe"), TEXT("C:\\"), TRUE},
    {TEXT("C:\\dir\\"), TEXT("C:\\dir"), TRUE},
    {TEXT("C:\\"), TEXT("C:\\"), FALSE},
    {TEXT("C:"), TEXT("C:"), FALSE},
    {TEXT("C:file.txt"), TEXT("C:"), TRUE},
    {TEXT("App.exe"), TEXT(""), TRUE},
    {TEXT("\\App.exe"), TEXT("\\"), TRUE},
    {TEXT("\\"), TEXT("\\"), FALSE},
    {TEXT("\\\\server\\share"), TEXT("\\\\server"), TRUE},
    {TEXT("\\\\server"), TEXT("\\\\"), TRUE},
    {TEXT(""), TEXT(""), FALSE},
};

inline void ExpectRemoveFileSpecCases() {
  for (const RemoveFileSpec &c : kRemoveFileSpec) {
    WCHAR buffer[MAX_PATH] = {};
    WString path = c.path;
    std::copy(path.begin(), path.end(), buffer);
    SCOPED_TRACE(testing::Message()
                 << "path of " << path.size() << " units, expected " << WString(c.result).size());
    EXPECT_EQ(PathRemoveFileSpecW(buffer) != FALSE, c.removed != FALSE);
    EXPECT_EQ(WString(buffer), WString(c.result));
  }
}

// The executable's path, read into a buffer that has room for it.
inline WString ExecutablePath() {
  WCHAR buffer[MAX_PATH + 1] = {};
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
  return WString(buffer, length);
}

// GetModuleFileNameW into a buffer of `size` units followed by guard units:
// the result, the last error and the buffer with its guards.
struct FileNameAnswer {
  DWORD result;
  DWORD last_error;
  std::vector<WCHAR> buffer;
};

inline FileNameAnswer ModuleFileNameInto(DWORD size) {
  constexpr WCHAR kMark = 0x5A5A;
  FileNameAnswer a{0, 0, std::vector<WCHAR>(size + 4, kMark)};
  SetLastError(0xDEAD);
  a.result = GetModuleFileNameW(nullptr, a.buffer.data(), size);
  a.last_error = GetLastError();
  return a;
}

// How a path cut short ends: Windows since Vista writes a terminator in the
// buffer's last unit; Windows XP, and Wine, fill the buffer with the path and
// write none.
enum class CutPath { Terminated, TerminatedOrFull };

// The executable's path in a buffer one unit longer than it, exactly as long
// (cut short, nSize returned, ERROR_INSUFFICIENT_BUFFER) and much shorter;
// nothing is ever written past the buffer.
inline void ExpectModuleFileNameRules(CutPath cut_path) {
  constexpr WCHAR kMark = 0x5A5A;
  WString path = ExecutablePath();
  ASSERT_GT(path.size(), 4u);
  DWORD length = DWORD(path.size());

  FileNameAnswer fits = ModuleFileNameInto(length + 1);
  EXPECT_EQ(fits.result, length);
  EXPECT_EQ(WString(fits.buffer.data()), path);

  for (DWORD size : {length, DWORD(4)}) {
    SCOPED_TRACE(testing::Message() << "buffer of " << size << " units");
    FileNameAnswer cut = ModuleFileNameInto(size);
    EXPECT_EQ(cut.result, size);
    EXPECT_EQ(cut.last_error, DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(WString(cut.buffer.data(), size - 1), path.substr(0, size - 1));
    bool full = cut_path == CutPath::TerminatedOrFull && cut.buffer[size - 1] == path[size - 1];
    if (!full) {
      EXPECT_EQ(cut.buffer[size - 1], 0);
    }
    EXPECT_EQ(cut.buffer[size], kMark);
  }
}

} // namespace module_path_cases
