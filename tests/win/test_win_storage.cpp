// The memory and disk modules in halcore.dll against Wine's own machine: what
// Wine's WMI reports for Win32_PhysicalMemory and Win32_DiskDrive, and what
// its device I/O answers on the same disks and volumes, decides each answer.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include "hal_answers.h"
#include "win_test.h"

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using wintest::Ansi;
using wintest::Answer;
using wintest::Ask;
using wintest::Escaped;
using wintest::NumberOf;
using wintest::WineWmi;

class WinStorage : public ::testing::Test {
protected:
  WineWmi wmi_;
};

TEST_F(WinStorage, MemoryModulesAgreeWithWine) {
  ASSERT_TRUE(wmi_.connected());
  std::vector<std::wstring> locators;
  for (const auto &row :
       wmi_.Rows(L"SELECT DeviceLocator FROM Win32_PhysicalMemory", L"DeviceLocator"))
    if (row) locators.push_back(*row);

  PVOID context = wintest::kUntouched;
  INT init = MmInit(&context);
  EXPECT_EQ(init != 0, !locators.empty());
  std::optional<ULONG> count = NumberOf<ULONG>(Ask(HAL_DEVICE_MEMORY, nullptr, 0, 4, 4));
  if (locators.empty()) {
    EXPECT_EQ(context, wintest::kUntouched);
    EXPECT_EQ(count, std::nullopt);
    return;
  }
  EXPECT_EQ(count, ULONG(locators.size()));
  ASSERT_EQ(wintest::read_at<ULONG>(context, 0), 8 + 16 * locators.size());
  for (ULONG i = 0; i < locators.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "module " << i);
    PVOID entry = static_cast<unsigned char *>(context) + 8 + 16 * i;
    EXPECT_EQ(wintest::read_at<ULONG>(entry, 8), i);
    EXPECT_EQ(wintest::read_at<ULONGLONG>(entry, 0), 0u) << "the list is zero-filled";
    std::wstring where =
        L" FROM Win32_PhysicalMemory WHERE DeviceLocator='" + Escaped(locators[i]) + L"'";
    Answer locator = Ask(HAL_DEVICE_MEMORY, entry, MM_DEVICE_LOCATOR, 256);
    EXPECT_EQ(locator.bytes, Ansi(locators[i]));
    const wchar_t *texts[] = {L"Manufacturer", L"SerialNumber", L"PartNumber"};
    for (ULONG k = 0; k < 3; ++k) {
      std::string expected =
          Ansi(wmi_.First(L"SELECT " + std::wstring(texts[k]) + where, texts[k]));
      Answer a = Ask(HAL_DEVICE_MEMORY, entry, MM_MANUFACTURER + k, 256);
      EXPECT_EQ(a.ok, !expected.empty()) << texts[k];
      if (a.ok) {
        EXPECT_EQ(a.bytes, expected) << texts[k];
      }
    }
    long long bytes = std::atoll(Ansi(wmi_.First(L"SELECT Capacity" + where, L"Capacity")).c_str());
    std::optional<ULONGLONG> mib;
    if (bytes > 0 && (ULONGLONG(bytes) >> 20)) mib = ULONGLONG(bytes) >> 20;
    EXPECT_EQ(NumberOf<ULONGLONG>(Ask(HAL_DEVICE_MEMORY, entry, MM_CAPACITY, 8, 8)), mib);
    std::wstring speed_text = wmi_.First(L"SELECT Speed" + where, L"Speed");
    std::optional<ULONG> speed;
    ULONG parsed = speed_text.empty() ? 0 : ULONG(std::wcstoul(speed_text.c_str(), nullptr, 10));
    if (parsed != 0 && parsed != 0xFFFFFFFF) speed = parsed;
    EXPECT_EQ(NumberOf<ULONG>(Ask(HAL_DEVICE_MEMORY, entry, MM_SPEED, 4, 4)), speed);
  }
  MM_DEVICE_ENTRY past = {};
  past.Index = ULONG(locators.size());
  EXPECT_FALSE(Ask(HAL_DEVICE_MEMORY, &past, MM_DEVICE_LOCATOR, 256).ok);
  std::free(context);
}

// The free MiB of the lettered volumes that Wine's device I/O puts on disk n.
ULONGLONG WineFreeMib(ULONG n) {
  ULONGLONG total = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char path[] = {'\\', '\\', '.', '\\', letter, ':', '\0'};
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    STORAGE_DEVICE_NUMBER number = {};
    DWORD bytes = 0;
    BOOL ok = DeviceIoControl(h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &number,
                              sizeof(number), &bytes, nullptr);
    CloseHandle(h);
    if (!ok || number.DeviceType != FILE_DEVICE_DISK || number.DeviceNumber != n) continue;
    const char root[] = {letter, ':', '\0'};
    ULARGE_INTEGER free_bytes = {};
    if (GetDiskFreeSpaceExA(root, nullptr, nullptr, &free_bytes))
      total += free_bytes.QuadPart >> 20;
  }
  return total;
}

// Every class of disk `entry` against Wine: the texts against Wine's
// Win32_DiskDrive row of that Index, the free space and size against Wine's
// device I/O.
void CheckDiskAgainstWine(WineWmi &wmi, DISK_DEVICE_ENTRY *entry) {
  ULONG n = entry->DiskNumber;
  std::wstring index = std::to_wstring(n) + L"'";
  struct Text {
    ULONG info_class;
    std::wstring query;
    const wchar_t *property;
  } texts[] = {
      {DISK_MEDIA_TYPE, L"SELECT MediaType FROM Win32_DiskDrive WHERE Index = '", L"MediaType"},
      {DISK_CAPTION, L"SELECT Caption FROM Win32_DiskDrive WHERE Index='", L"Caption"},
      {DISK_SERIAL_NUMBER, L"SELECT SerialNumber FROM Win32_DiskDrive WHERE Index='",
       L"SerialNumber"},
      {DISK_FIRMWARE_REVISION, L"SELECT FirmwareRevision  FROM Win32_DiskDrive WHERE Index='",
       L"FirmwareRevision"},
  };
  for (const Text &t : texts) {
    std::wstring value = wmi.First(t.query + index, t.property);
    if (t.info_class == DISK_SERIAL_NUMBER && value.find_first_not_of(L' ') != std::wstring::npos)
      value.erase(0, value.find_first_not_of(L' '));
    Answer a = Ask(HAL_DEVICE_DISK, entry, t.info_class, 512);
    // Only the media type fails without a value; the other texts answer an
    // empty one (Wine has no Caption or FirmwareRevision).
    bool expect_ok = !(t.info_class == DISK_MEDIA_TYPE && value.empty());
    EXPECT_EQ(a.ok, expect_ok) << t.property;
    if (a.ok) {
      EXPECT_EQ(a.bytes, std::string(reinterpret_cast<const char *>(value.data()),
                                     value.size() * sizeof(wchar_t)))
          << t.property;
    }
  }
  // The volumes are the host's, and other programs may change their free
  // space between two reads: the library's answer lies between Wine's answers
  // just before and just after it.
  ULONGLONG before = WineFreeMib(n);
  std::optional<ULONGLONG> answered =
      NumberOf<ULONGLONG>(Ask(HAL_DEVICE_DISK, entry, DISK_FREE_SPACE, 8));
  ULONGLONG after = WineFreeMib(n);
  EXPECT_TRUE(answered.has_value());
  if (answered) {
    EXPECT_GE(*answered, std::min(before, after));
    EXPECT_LE(*answered, std::max(before, after));
  }

  // Opening: the library succeeds exactly where Wine opens the path for
  // control requests, and then answers the size from Wine's geometry.
  std::wstring path = L"\\\\.\\PHYSICALDRIVE" + std::to_wstring(n);
  HANDLE own = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  DISK_GEOMETRY g = {};
  DWORD bytes = 0;
  bool has_geometry =
      own != INVALID_HANDLE_VALUE && DeviceIoControl(own, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0,
                                                     &g, sizeof(g), &bytes, nullptr);
  if (own != INVALID_HANDLE_VALUE) CloseHandle(own);
  INT opened = HalOpenDevice(HAL_DEVICE_DISK, entry);
  EXPECT_EQ(opened != 0, own != INVALID_HANDLE_VALUE);
  if (!opened) {
    EXPECT_EQ(entry->Handle, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(Ask(HAL_DEVICE_DISK, entry, DISK_SIZE_MIB, 8).ok);
    EXPECT_FALSE(Ask(HAL_DEVICE_DISK, entry, DISK_TRIM_ENABLED, 4).ok);
    EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, entry), 0);
    return;
  }
  std::optional<LONGLONG> mib;
  if (has_geometry)
    mib = LONGLONG(ULONGLONG(g.BytesPerSector) * g.SectorsPerTrack * g.TracksPerCylinder *
                   ULONGLONG(g.Cylinders.QuadPart)) /
          1048576;
  EXPECT_EQ(NumberOf<LONGLONG>(Ask(HAL_DEVICE_DISK, entry, DISK_SIZE_MIB, 8)), mib);
  // The library's handle has no read access: Windows refuses the read.
  char sector[4096];
  ULONG done = 0;
  LARGE_INTEGER at = {};
  EXPECT_EQ(HalRead(HAL_DEVICE_DISK, entry, &at, sector, sizeof(sector), &done), 0);
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, entry), 1);
  EXPECT_EQ(entry->Handle, nullptr);
}

// Wine's Win32_DiskDrive has no Name, and the library counts disks by Name,
// so on Wine the library lists no disk: the list is checked against Wine's
// Name rows here, and the classes of each disk below, on the disks Wine lists
// by Index.
TEST_F(WinStorage, DiskListAgreesWithWine) {
  ASSERT_TRUE(wmi_.connected());
  std::wstring names;
  for (const auto &row : wmi_.Rows(L"SELECT Name FROM Win32_DiskDrive", L"Name")) {
    if (!row) continue;
    if (!names.empty()) names += L';';
    names += *row;
  }
  ULONG count = 0;
  if (!names.empty()) {
    count = 1;
    for (size_t i = 0; i + 1 < names.size(); ++i)
      if (names[i] == L';') ++count;
  }
  PVOID context = wintest::kUntouched;
  INT init = HalInit(HAL_DEVICE_DISK, &context);
  EXPECT_EQ(init != 0, count > 0);
  EXPECT_EQ(NumberOf<ULONG>(Ask(HAL_DEVICE_DISK, nullptr, DISK_COUNT, 4)),
            count ? std::optional<ULONG>(count) : std::nullopt);
  if (!init) {
    EXPECT_EQ(context, wintest::kUntouched);
    return;
  }
  ASSERT_EQ(wintest::read_at<ULONG>(context, 0), 8 + 16 * count);
  for (ULONG i = 0; i < count; ++i) {
    auto *entry =
        reinterpret_cast<DISK_DEVICE_ENTRY *>(static_cast<unsigned char *>(context) + 8 + 16 * i);
    EXPECT_EQ(entry->Handle, nullptr) << "disk " << i;
    EXPECT_EQ(entry->DiskNumber, i) << "disk " << i;
    SCOPED_TRACE(testing::Message() << "listed disk " << i);
    CheckDiskAgainstWine(wmi_, entry);
  }
  std::free(context);
}

// The disk classes on each disk Wine's Win32_DiskDrive has a row for: Wine
// gives Index, MediaType and SerialNumber, so those answers are Wine's; it has
// no Caption or FirmwareRevision, so those answer empty. The entries are the
// caller's own, as the library's list is empty on Wine.
TEST_F(WinStorage, DiskClassesAgreeWithWine) {
  ASSERT_TRUE(wmi_.connected());
  std::vector<ULONG> numbers;
  for (const auto &row : wmi_.Rows(L"SELECT Index FROM Win32_DiskDrive", L"Index"))
    if (row) numbers.push_back(ULONG(std::wcstoul(row->c_str(), nullptr, 10)));
  if (numbers.empty()) GTEST_SKIP() << "Wine's Win32_DiskDrive has no row with an Index here";
  for (ULONG n : numbers) {
    SCOPED_TRACE(testing::Message() << "disk " << n);
    DISK_DEVICE_ENTRY entry = {};
    entry.DiskNumber = n;
    CheckDiskAgainstWine(wmi_, &entry);
  }
}

} // namespace
