// The disk module through the HAL entry points: the list, the count, the
// Win32_DiskDrive strings, the sizes from the geometry, the free space of the
// disk's volumes, TRIM, the open, read, write and close bodies with their
// handle rules, and the ledger after each of them.
#include "fixture.h"

#include <hal/hal.h>
#include <sim/disks.h>
#include <sim/wmi.h>

#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using sim::json;

namespace {

// Runs each disk request against a simulated machine and compares what came back with numbers
// worked out from that machine's data. Tests build an entry with Entry, then read through Text or
// Number, which both go through Query and its guard bytes, so a stray write fails whichever test
// causes it. UseDrives and UseDisk replace the machine's profile first when a test needs its own
// drives, geometry or volumes. Faults and call counts come from the simulator, and a count covers
// only the calls since the last reset_calls.
constexpr char kCimv2[] = "ROOT\\CIMV2";

struct Answer {
  INT result = 0;
  std::string bytes; // what the call said it wrote
  // Starts far above the buffer lengths used here, so a success that never sets the count leaves
  // bytes empty instead of passing for real output.
  ULONG returned = 0xDEADBEEF;
  bool untouched = true; // nothing past that changed
};

// Offers the call exactly length bytes of a buffer that is 8 bytes longer and filled with 0xCC.
// After a failure written is 0, so the whole buffer must still hold the fill; after a success only
// the bytes past the reported count must.
Answer Query(DISK_DEVICE_ENTRY *entry, ULONG info_class, ULONG length = 256) {
  std::vector<unsigned char> buffer(length + 8, 0xCC);
  Answer a;
  a.result =
      HalQueryInformation(HAL_DEVICE_DISK, entry, info_class, buffer.data(), length, &a.returned);
  size_t written = a.result ? a.returned : 0;
  if (written <= length) a.bytes.assign(buffer.begin(), buffer.begin() + written);
  for (size_t i = written; i < buffer.size(); ++i)
    if (buffer[i] != 0xCC) a.untouched = false;
  return a;
}

// Returns nullopt when the call fails and an empty string when it succeeds with 0 bytes; several
// checks depend on that difference. The length is halved with nothing taken off, so a terminator
// counted by the call would show up as an extra character.
std::optional<std::u16string> Text(DISK_DEVICE_ENTRY *entry, ULONG info_class, ULONG length = 256) {
  Answer a = Query(entry, info_class, length);
  EXPECT_TRUE(a.untouched);
  if (!a.result) return std::nullopt;
  return std::u16string(reinterpret_cast<const char16_t *>(a.bytes.data()), a.bytes.size() / 2);
}

// Offers exactly sizeof(T) bytes, so T also sets the length under test, and a success must report
// that same size.
template <typename T> std::optional<T> Number(DISK_DEVICE_ENTRY *entry, ULONG info_class) {
  Answer a = Query(entry, info_class, sizeof(T));
  EXPECT_TRUE(a.untouched);
  if (!a.result) return std::nullopt;
  EXPECT_EQ(a.returned, sizeof(T));
  T value;
  std::memcpy(&value, a.bytes.data(), sizeof(T));
  return value;
}

// The handle starts null, which is the state of an entry that was never opened.
DISK_DEVICE_ENTRY Entry(ULONG number) {
  DISK_DEVICE_ENTRY e = {};
  e.DiskNumber = number;
  return e;
}

class DiskTest : public MachineTest {
protected:
  // Runs after each test, so a test that opens an entry must also close it, or it fails here even
  // though its own checks passed.
  void TearDown() override { EXPECT_TRUE(LedgerClean()); }

  // Win32_DiskDrive from WMI profile data, for values the disks section
  // would not give.
  static void UseDrives(const std::vector<json> &drives) {
    // Loading an empty profile first removes the drives already there, so the rows added below are
    // the only ones counted.
    sim::load_profile(json::object());
    sim::wmi::add_class(kCimv2, "Win32_DiskDrive",
                        {{"DeviceID", "string"},
                         {"Index", "uint32"},
                         {"Name", "string"},
                         {"Caption", "string"},
                         {"MediaType", "string"},
                         {"SerialNumber", "string"},
                         {"FirmwareRevision", "string"}},
                        {"DeviceID"});
    for (size_t i = 0; i < drives.size(); ++i) {
      json d = drives[i];
      // DeviceID is the key of the class, so it is made from the position and stays unique even if
      // two drives are given the same Index.
      d["DeviceID"] = "DISK" + std::to_string(i);
      // By default Index follows the position, which lets Entry(0) and Entry(1) address the first
      // and second drive given.
      if (!d.contains("Index")) d["Index"] = i;
      sim::wmi::add_instance(kCimv2, "Win32_DiskDrive", d);
    }
  }

  // One disk of the given geometry, with the volumes given.
  static void UseDisk(const json &geometry, const json &volumes = json::array(),
                      const json &trim = nullptr) {
    sim::load_profile(
        {{"disks",
          {{{"number", 0}, {"geometry", geometry}, {"volumes", volumes}, {"trim", trim}}}}});
  }
};

TEST_F(DiskTest, ListIsZeroFilledWithOneNumberPerDisk) {
  PVOID context = nullptr;
  ASSERT_EQ(HalInit(HAL_DEVICE_DISK, &context), 1);
  const auto *list = static_cast<const HAL_DEVICE_LIST *>(context);
  // An 8-byte header plus two 16-byte entries: 8 + 2 * 16 = 40.
  EXPECT_EQ(list->Size, 40u);
  EXPECT_EQ(list->Count, 2u);
  const auto *entries = reinterpret_cast<const DISK_DEVICE_ENTRY *>(list + 1);
  for (ULONG i = 0; i < 2; ++i) {
    EXPECT_EQ(entries[i].Handle, nullptr);
    EXPECT_EQ(entries[i].DiskNumber, i);
    EXPECT_EQ(entries[i].Reserved, 0u);
  }
  // The list belongs to the caller, who releases it with free.
  std::free(context);
  EXPECT_EQ(HalInit(HAL_DEVICE_DISK, nullptr), 0);
}

// The count is the number of segments in the names joined with ";", not the number of rows. "A"
// and "B;" give "A;B;", where the trailing separator adds nothing, so the answer is 2. With no
// rows both the count and HalInit fail.
TEST_F(DiskTest, CountFollowsTheNamesWmiJoins) {
  struct Case {
    std::vector<json> drives;
    std::optional<ULONG> count;
  } cases[] = {
      {{{{"Name", "A"}}, {{"Name", "B"}}, {{"Name", "C"}}}, 3},
      {{{{"Name", "A;"}}, {{"Name", "B;"}}}, 3}, // "A;;B;": the middle segment is empty
      {{{{"Name", "A"}}, {{"Name", "B;"}}}, 2},
      {{{{"Name", "A"}}}, 1},
      {{}, std::nullopt},
  };
  for (const Case &c : cases) {
    UseDrives(c.drives);
    EXPECT_EQ(Number<ULONG>(nullptr, DISK_COUNT), c.count) << c.drives.size();
    // A marker value, so that the check after a failed HalInit can prove the pointer was left
    // alone.
    PVOID context = reinterpret_cast<PVOID>(0x1234);
    INT result = HalInit(HAL_DEVICE_DISK, &context);
    EXPECT_EQ(result != 0, c.count.has_value());
    if (result) {
      EXPECT_EQ(static_cast<HAL_DEVICE_LIST *>(context)->Size, 8 + 16 * *c.count);
      std::free(context);
    } else {
      EXPECT_EQ(context, reinterpret_cast<PVOID>(0x1234));
    }
  }
  UseDrives({{{"Name", "A"}}});
  // One byte short of a ULONG; the drive set just above would give a count of 1, so only the
  // length can make this fail.
  unsigned char small[3];
  ULONG returned = 0;
  EXPECT_EQ(HalQueryInformation(HAL_DEVICE_DISK, nullptr, DISK_COUNT, small, 3, &returned), 0);
}

TEST_F(DiskTest, DriveStringsAreUtf16WithoutTerminator) {
  DISK_DEVICE_ENTRY e0 = Entry(0), e1 = Entry(1);
  EXPECT_EQ(Text(&e0, DISK_MEDIA_TYPE), u"Fixed hard disk media");
  EXPECT_EQ(Text(&e1, DISK_MEDIA_TYPE), u"Removable Media");
  EXPECT_EQ(Text(&e0, DISK_CAPTION), u"Contoso CN700 NVMe 512GB");
  EXPECT_EQ(Text(&e1, DISK_SERIAL_NUMBER), u"FB2209110427");
  EXPECT_EQ(Text(&e0, DISK_FIRMWARE_REVISION), u"3B2QGXA7");
}

TEST_F(DiskTest, StringRulesOfEachClass) {
  UseDrives({{{"SerialNumber", "    abc"}, {"Caption", ""}, {"MediaType", ""}},
             {{"SerialNumber", "    "}, {"Caption", "0123456789"}}});
  DISK_DEVICE_ENTRY e0 = Entry(0), e1 = Entry(1), missing = Entry(5);
  Answer serial = Query(&e0, DISK_SERIAL_NUMBER);
  // The four leading spaces are dropped and "abc" is three UTF-16 units, hence 6 bytes.
  EXPECT_EQ(serial.returned, 6u);
  EXPECT_EQ(Text(&e0, DISK_SERIAL_NUMBER), u"abc");
  EXPECT_EQ(Text(&e1, DISK_SERIAL_NUMBER), u"    ") << "spaces only stay";
  EXPECT_EQ(Text(&e0, DISK_CAPTION), u"") << "empty succeeds with 0 bytes";
  EXPECT_EQ(Text(&e0, DISK_MEDIA_TYPE), std::nullopt) << "but not the media type";
  EXPECT_EQ(Text(&missing, DISK_FIRMWARE_REVISION), u"") << "a missing row is an empty value";
  // Ten characters need 20 bytes. At 19 the call fails rather than cutting the text short.
  EXPECT_EQ(Text(&e1, DISK_CAPTION, 19), std::nullopt);
  EXPECT_EQ(Text(&e1, DISK_CAPTION, 20), u"0123456789");
}

TEST_F(DiskTest, SizesComeFromTheGeometryOfAnOpenedEntry) {
  // With 512-byte sectors this is 1000 * 255 * 63 * 512 = 8225280000 bytes. Dividing by 1048576
  // gives 7844, by 10^9 gives 8 and by 10^6 gives 8225, each rounded down.
  UseDisk({{"cylinders", 1000}, {"tracks_per_cylinder", 255}, {"sectors_per_track", 63}});
  DISK_DEVICE_ENTRY e = Entry(0);
  sim::reset_calls();
  for (ULONG c : {DISK_SIZE_MIB, DISK_SIZE_GB, DISK_SIZE_MB, DISK_TRIM_ENABLED})
    EXPECT_EQ(Number<LONGLONG>(&e, c), std::nullopt) << "never opened: " << c;
  e.Handle = INVALID_HANDLE_VALUE;
  for (ULONG c : {DISK_SIZE_MIB, DISK_SIZE_GB, DISK_SIZE_MB, DISK_TRIM_ENABLED})
    EXPECT_EQ(Number<LONGLONG>(&e, c), std::nullopt) << "invalid handle: " << c;
  // Both a null and an invalid handle are turned away before the device is asked.
  EXPECT_EQ(sim::call_count("DeviceIoControl"), 0u);

  ASSERT_EQ(HalOpenDevice(HAL_DEVICE_DISK, &e), 1);
  EXPECT_EQ(Number<LONGLONG>(&e, DISK_SIZE_MIB), 7844);
  EXPECT_EQ(Number<LONGLONG>(&e, DISK_SIZE_GB), 8);
  EXPECT_EQ(Number<LONGLONG>(&e, DISK_SIZE_MB), 8225);
  // One byte less than a LONGLONG needs.
  Answer shorter = Query(&e, DISK_SIZE_MIB, 7);
  EXPECT_EQ(shorter.result, 0);
  EXPECT_TRUE(shorter.untouched);
  sim::fail_call("DeviceIoControl", 0, ERROR_NOT_READY);
  EXPECT_EQ(Number<LONGLONG>(&e, DISK_SIZE_MIB), std::nullopt);
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, &e), 1);
}

// A null trim, which is also UseDisk's default, makes the query fail. That differs from false,
// where it succeeds and answers 0.
TEST_F(DiskTest, TrimNeedsTheWholeDescriptor) {
  struct Case {
    json trim;
    std::optional<ULONG> answer;
  } cases[] = {{true, 1}, {false, 0}, {nullptr, std::nullopt}};
  for (const Case &c : cases) {
    UseDisk({{"cylinders", 1}}, json::array(), c.trim);
    DISK_DEVICE_ENTRY e = Entry(0);
    ASSERT_EQ(HalOpenDevice(HAL_DEVICE_DISK, &e), 1);
    EXPECT_EQ(Number<ULONG>(&e, DISK_TRIM_ENABLED), c.answer) << c.trim;
    EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, &e), 1);
  }
}

// These entries are never opened: the query finds the volumes by disk number and opens them
// itself. Sums are reported in MiB, so 187904819200 bytes become 179200.
TEST_F(DiskTest, FreeSpaceAddsTheVolumesOnTheDisk) {
  DISK_DEVICE_ENTRY e0 = Entry(0), e1 = Entry(1), e2 = Entry(2);
  EXPECT_EQ(Number<ULONGLONG>(&e0, DISK_FREE_SPACE), 187904819200ull >> 20);
  EXPECT_EQ(Number<ULONGLONG>(&e1, DISK_FREE_SPACE_ALT), 30601641984ull >> 20);
  EXPECT_EQ(Number<ULONGLONG>(&e2, DISK_FREE_SPACE), 0u) << "no volume: 0 and success";
  // The handles opened on volumes during the three queries are closed again by the time each
  // returns.
  EXPECT_EQ(sim::ledger().live(sim::Resource::FileHandle), 0);

  UseDisk({{"cylinders", 100}}, {{{"letter", "G"}, {"size", 1 << 30}, {"free", 3 << 20}},
                                 {{"letter", "P"}, {"size", 1 << 30}, {"free", (5 << 20) + 7}}});
  DISK_DEVICE_ENTRY e = Entry(0);
  // 3 MiB plus 5 MiB and 7 bytes; the odd bytes are lost in the shift, leaving 8.
  EXPECT_EQ(Number<ULONGLONG>(&e, DISK_FREE_SPACE), 8u);
  // A volume whose free space cannot be read counts 0; one that cannot be
  // opened is skipped.
  sim::fail_call("GetDiskFreeSpaceExA", 0, ERROR_NOT_READY);
  // The injected failure hits the first volume read, G, so its 3 MiB drop out and P's 5 remain.
  EXPECT_EQ(Number<ULONGLONG>(&e, DISK_FREE_SPACE), 5u);
  sim::fail_call("CreateFileA", 0, ERROR_ACCESS_DENIED, 7);
  EXPECT_EQ(Number<ULONGLONG>(&e, DISK_FREE_SPACE), 5u); // the 7th letter is G
  EXPECT_EQ(Number<ULONGLONG>(nullptr, DISK_FREE_SPACE), std::nullopt);
}

// Opening an entry again replaces its handle, and closing resets it to null, so a second close is
// refused without reaching CloseHandle.
TEST_F(DiskTest, OpenAndCloseKeepOneHandlePerEntry) {
  DISK_DEVICE_ENTRY e = Entry(1);
  ASSERT_EQ(HalOpenDevice(HAL_DEVICE_DISK, &e), 1);
  EXPECT_NE(e.Handle, nullptr);
  EXPECT_EQ(sim::ledger().live(sim::Resource::FileHandle), 1);
  sim::reset_calls();
  ASSERT_EQ(HalOpenDevice(HAL_DEVICE_DISK, &e), 1);
  EXPECT_EQ(sim::ledger().live(sim::Resource::FileHandle), 1) << "the old handle was closed";
  EXPECT_EQ(sim::call_count("CloseHandle"), 1u);
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, &e), 1);
  EXPECT_EQ(e.Handle, nullptr);
  sim::reset_calls();
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, &e), 0);
  EXPECT_EQ(sim::call_count("CloseHandle"), 0u);

  DISK_DEVICE_ENTRY absent = Entry(9);
  EXPECT_EQ(HalOpenDevice(HAL_DEVICE_DISK, &absent), 0);
  // The stored value is not null, so closing has to recognise both null and INVALID_HANDLE_VALUE
  // as nothing to close.
  EXPECT_EQ(absent.Handle, INVALID_HANDLE_VALUE) << "the failed open is stored";
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, &absent), 0);
  EXPECT_EQ(sim::call_count("CloseHandle"), 0u);
  EXPECT_EQ(HalOpenDevice(HAL_DEVICE_DISK, nullptr), 0);
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, nullptr), 0);
}

// HalOpenDevice succeeds, but its handle carries no read or write access, so both transfers are
// denied and the system's error reaches the caller.
TEST_F(DiskTest, TransfersOnTheLibrarysHandleFailAsWindowsFailsThem) {
  DISK_DEVICE_ENTRY e = Entry(0);
  ASSERT_EQ(HalOpenDevice(HAL_DEVICE_DISK, &e), 1);
  char sector[512];
  ULONG done = 5;
  LARGE_INTEGER at = {};
  EXPECT_EQ(HalRead(HAL_DEVICE_DISK, &e, &at, sector, 512, &done), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(HalWrite(HAL_DEVICE_DISK, &e, &at, sector, 512, &done), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, &e), 1);
}

TEST_F(DiskTest, TransfersOnAHandleWithAccess) {
  DISK_DEVICE_ENTRY e = Entry(0);
  // Opened directly because the transfers below need access that HalOpenDevice does not request.
  // Once stored in the entry it is closed by HalCloseDevice like any other handle.
  e.Handle = CreateFileW(u"\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(e.Handle, INVALID_HANDLE_VALUE);
  std::vector<unsigned char> sector(512);
  ULONG done = 0;
  LARGE_INTEGER at = {};
  ASSERT_EQ(HalRead(HAL_DEVICE_DISK, &e, &at, sector.data(), 512, &done), 1);
  EXPECT_EQ(done, 512u);
  EXPECT_EQ(sector[510], 0x55);
  EXPECT_EQ(sector[511], 0xAA);
  // No count pointer: the transfer still happens.
  std::vector<unsigned char> ones(512, 1);
  at.QuadPart = 4096;
  ASSERT_EQ(HalWrite(HAL_DEVICE_DISK, &e, &at, ones.data(), 512, nullptr), 1);
  EXPECT_EQ(sim::disks::contents(0, 4096, 512), std::vector<uint8_t>(512, 1));
  // No position: at the handle's current one, just past the write.
  ASSERT_EQ(HalRead(HAL_DEVICE_DISK, &e, nullptr, sector.data(), 512, &done), 1);
  // The write covered 4096 to 4607, so this read starts at 4608. A read that went back to 4096
  // would find 1 here.
  EXPECT_EQ(sector[0], 0);

  // A position whose low part is 0xFFFFFFFF is no failure, whatever error
  // was pending; the read itself then refuses the partial sector.
  at.QuadPart = 0xFFFFFFFF;
  SetLastError(ERROR_GEN_FAILURE);
  sim::reset_calls();
  EXPECT_EQ(HalRead(HAL_DEVICE_DISK, &e, &at, sector.data(), 512, &done), 0);
  EXPECT_EQ(sim::call_count("ReadFile"), 1u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // A positioning failure stops before the transfer.
  sim::fail_call("SetFilePointer", INVALID_SET_FILE_POINTER, ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(HalWrite(HAL_DEVICE_DISK, &e, &at, ones.data(), 512, &done), 0);
  // Counts from the reset above, so the earlier successful write is not included.
  EXPECT_EQ(sim::call_count("WriteFile"), 0u);
  EXPECT_EQ(HalRead(HAL_DEVICE_DISK, nullptr, &at, sector.data(), 512, &done), 0);
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, &e), 1);
}

TEST_F(DiskTest, NullBuffersAndUnknownClassesFail) {
  DISK_DEVICE_ENTRY e = Entry(0);
  // The entry is opened so that the refusals below come from the null pointers and not from a
  // missing handle.
  ASSERT_EQ(HalOpenDevice(HAL_DEVICE_DISK, &e), 1);
  for (ULONG c = 0; c <= DISK_INFORMATION_CLASS_MAX; ++c) {
    unsigned char buffer[64];
    ULONG returned = 0;
    EXPECT_EQ(HalQueryInformation(HAL_DEVICE_DISK, &e, c, nullptr, 64, &returned), 0) << c;
    EXPECT_EQ(HalQueryInformation(HAL_DEVICE_DISK, &e, c, buffer, 64, nullptr), 0) << c;
  }
  EXPECT_EQ(Query(&e, DISK_INFORMATION_CLASS_MAX + 1).result, 0);
  // A null entry is accepted for DISK_COUNT, but a drive string needs a disk number to look up.
  EXPECT_EQ(Query(nullptr, DISK_CAPTION).result, 0);
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_DISK, &e), 1);
}

} // namespace
