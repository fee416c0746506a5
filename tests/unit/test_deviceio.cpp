// Device I/O of the stand-in: the disk and volume paths, access rights as
// Windows enforces them, the control requests with their records and
// output-size rules, positions and transfers that stay inside the disk, the
// free-space call, the disks and memory profile sections and the WMI classes
// they answer.
#include "fixture.h"

#include <hal/wmi.h>
#include <sim/deviceio.h>
#include <sim/disks.h>
#include <sim/text.h>

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

using sim::json;

namespace {

// Both kinds of sharing, so handles opened through Open() don't get in each other's way. The
// sharing test passes a narrower mode itself.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

// One 1 MiB disk (2 cylinders of 16 tracks of 64 sectors) with volume F:,
// one 4 MiB disk with 4096-byte sectors and no volume.
json SmallMachine() {
  // Disk 0 has 2 * 16 * 64 * 512 = 1048576 bytes, disk 3 has 16 * 64 * 4096 = 4194304. The numbers
  // 1 and 2 are left out so that tests can ask for a missing disk. The three volume sizes differ,
  // so a mix-up between them shows.
  return json::parse(R"({
    "disks": [
      {"number": 0, "drive": {"Caption": "Contoso Tiny", "SerialNumber": "C0"},
       "geometry": {"cylinders": 2, "tracks_per_cylinder": 16, "sectors_per_track": 64},
       "trim": true,
       "contents": [{"offset": 512, "text": "hello"}],
       "volumes": [{"letter": "F", "partition": 1, "size": 1000000, "free": 600000, "available": 500000}]},
      {"number": 3, "geometry": {"cylinders": 1, "tracks_per_cylinder": 16, "sectors_per_track": 64,
       "bytes_per_sector": 4096}, "read_only": true}
    ]
  })");
}

// Fixture that loads the small machine for each test. Some tests replace it with a profile of
// their own.
class DeviceIoTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::load_profile(SmallMachine());
  }
  // Local Handle objects are destroyed when the test body ends, before this runs, so a handle
  // still in the ledger here is a real leak.
  void TearDown() override { EXPECT_TRUE(LedgerClean()); }

  // Opens an existing device with full sharing. Access 0 is enough for control requests and for
  // moving the file pointer, but not for reading or writing.
  static HANDLE Open(const char16_t *path, DWORD access) {
    return CreateFileW(reinterpret_cast<LPCWSTR>(path), access, kShare, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

// Closes the handle at the end of a test.
struct Handle {
  // Owned by this struct. A copy would close the same handle twice, so tests build it in place
  // from the result of an open call.
  HANDLE h;
  ~Handle() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

TEST_F(DeviceIoTest, PathsOpenTheDevicesTheMachineHas) {
  struct Case {
    const char16_t *path;
    DWORD error; // 0: opens
  } cases[] = {
      {u"\\\\.\\PHYSICALDRIVE0", 0},
      {u"\\\\.\\PhysicalDrive3", 0},
      {u"\\\\?\\physicaldrive0", 0},
      {u"\\\\.\\F:", 0},
      {u"\\\\.\\f:", 0},
      {u"\\\\.\\PHYSICALDRIVE1", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\PHYSICALDRIVE03", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\C:", ERROR_FILE_NOT_FOUND},
      {u"PHYSICALDRIVE0", ERROR_FILE_NOT_FOUND},
      {u"\\\\.\\F:\\", ERROR_FILE_NOT_FOUND},
  };
  // Digits must match exactly: disk 3 exists, yet "PHYSICALDRIVE03" is not found. Upper and lower
  // case are equal, but a trailing backslash after the volume or a missing prefix makes the path
  // unknown.
  for (const Case &c : cases) {
    // Clears the last error, so a code left over from the previous case can't satisfy the check
    // below.
    SetLastError(0);
    Handle h{Open(c.path, 0)};
    EXPECT_EQ(h.h != INVALID_HANDLE_VALUE, c.error == 0) << sim::utf16_to_utf8(c.path);
    if (c.error) {
      EXPECT_EQ(GetLastError(), c.error) << sim::utf16_to_utf8(c.path);
    }
  }
  Handle a{CreateFileA("\\\\.\\F:", 0, kShare, nullptr, OPEN_EXISTING, 0, nullptr)};
  EXPECT_NE(a.h, INVALID_HANDLE_VALUE);
  // The device exists, so asking to create it fails with "file exists" and not with "not found".
  EXPECT_EQ(CreateFileA("\\\\.\\PHYSICALDRIVE0", 0, kShare, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
}

TEST_F(DeviceIoTest, HandlesAreInTheLedgerUntilClosedOnce) {
  // A plain HANDLE and not the Handle struct, because the test closes it by hand and then closes
  // it again on purpose.
  HANDLE h = Open(u"\\\\.\\PHYSICALDRIVE0", 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(sim::ledger().live(sim::Resource::FileHandle), 1);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(sim::ledger().live(sim::Resource::FileHandle), 0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

TEST_F(DeviceIoTest, AccessZeroSendsControlRequestsButTransfersNothing) {
  Handle h{Open(u"\\\\.\\PHYSICALDRIVE0", 0)};
  DISK_GEOMETRY g = {};
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(h.h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof(g), &bytes,
                              nullptr));
  // Eight bytes for the cylinder count and four fields of four bytes each.
  EXPECT_EQ(bytes, 24u);
  EXPECT_EQ(g.Cylinders.QuadPart, 2);
  EXPECT_EQ(g.MediaType, FixedMedia);
  EXPECT_EQ(g.TracksPerCylinder, 16u);
  EXPECT_EQ(g.SectorsPerTrack, 64u);
  EXPECT_EQ(g.BytesPerSector, 512u);
  char buffer[512];
  // Starts at a non-zero value, so the 0 after the failed read shows that the call cleared the
  // count.
  DWORD done = 77;
  EXPECT_FALSE(ReadFile(h.h, buffer, sizeof(buffer), &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(WriteFile(h.h, buffer, sizeof(buffer), &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
  // A code that asks for read access is refused too.
  DWORD read_code = CTL_CODE(IOCTL_DISK_BASE, 0x0001, METHOD_BUFFERED, FILE_READ_ACCESS);
  // The access a request needs is part of its code. The geometry request above asks for none and
  // passes on this handle, while this code names read access.
  EXPECT_FALSE(DeviceIoControl(h.h, read_code, nullptr, 0, &g, sizeof(g), &bytes, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(DeviceIoTest, ControlRequestsFollowTheOutputSizeRules) {
  Handle disk{Open(u"\\\\.\\PHYSICALDRIVE0", 0)};
  Handle volume{Open(u"\\\\.\\F:", 0)};
  // Three queries that differ in one field each from the first: a normal TRIM query, one that
  // merely asks whether the property exists, and one for a property that is not served.
  STORAGE_PROPERTY_QUERY trim = {StorageDeviceTrimProperty, PropertyStandardQuery, {0}};
  STORAGE_PROPERTY_QUERY exists = {StorageDeviceTrimProperty, PropertyExistsQuery, {0}};
  STORAGE_PROPERTY_QUERY other = {StorageDeviceSeekPenaltyProperty, PropertyStandardQuery, {0}};
  // One row per request and buffer size. Geometry and device number want room for the whole
  // record. TRIM is graded: 12 bytes get the full record, 8 to 11 just the 8-byte header, and
  // fewer than 8 fail. The existence query succeeds with no output room at all. An input shorter
  // than the 12-byte query is an invalid parameter.
  struct Case {
    const char *what;
    HANDLE handle;
    DWORD code;
    const void *in;
    DWORD in_size;
    DWORD out_size;
    DWORD error;    // 0: succeeds
    DWORD returned; // on success
  } cases[] = {
      {"geometry", disk.h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, 24, 0, 24},
      {"geometry, short", disk.h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, 23,
       ERROR_INSUFFICIENT_BUFFER, 0},
      {"geometry of a volume", volume.h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, 24, 0, 24},
      {"device number", disk.h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, 12, 0, 12},
      {"device number, short", volume.h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, 11,
       ERROR_INSUFFICIENT_BUFFER, 0},
      {"trim", disk.h, IOCTL_STORAGE_QUERY_PROPERTY, &trim, 12, 12, 0, 12},
      {"trim, header only", disk.h, IOCTL_STORAGE_QUERY_PROPERTY, &trim, 12, 11, 0, 8},
      {"trim, below the header", disk.h, IOCTL_STORAGE_QUERY_PROPERTY, &trim, 12, 7,
       ERROR_INSUFFICIENT_BUFFER, 0},
      {"trim exists", disk.h, IOCTL_STORAGE_QUERY_PROPERTY, &exists, 12, 0, 0, 0},
      {"trim, short query", disk.h, IOCTL_STORAGE_QUERY_PROPERTY, &trim, 8, 12,
       ERROR_INVALID_PARAMETER, 0},
      {"another property", disk.h, IOCTL_STORAGE_QUERY_PROPERTY, &other, 12, 12,
       ERROR_NOT_SUPPORTED, 0},
      {"unknown code", disk.h, CTL_CODE(IOCTL_DISK_BASE, 0x0777, METHOD_BUFFERED, FILE_ANY_ACCESS),
       nullptr, 0, 24, ERROR_INVALID_FUNCTION, 0},
  };
  for (const Case &c : cases) {
    unsigned char out[32];
    // A known pattern in the whole buffer, which is larger than any size passed in, makes a stray
    // write visible.
    std::memset(out, 0xCC, sizeof(out));
    // A non-zero start, so a failed request must really set the count to 0.
    DWORD returned = 99;
    SetLastError(0);
    // The cast drops const because the Windows signature takes a non-const input pointer.
    BOOL ok = DeviceIoControl(c.handle, c.code, const_cast<void *>(c.in), c.in_size, out,
                              c.out_size, &returned, nullptr);
    EXPECT_EQ(ok != FALSE, c.error == 0) << c.what;
    EXPECT_EQ(returned, ok ? c.returned : 0u) << c.what;
    if (!ok) {
      EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    // Bytes behind the reported count must be untouched. For "trim, header only" that means bytes
    // 8 to 31; after a failure it is the whole buffer.
    for (DWORD i = ok ? c.returned : 0; i < sizeof(out); ++i)
      ASSERT_EQ(out[i], 0xCC) << c.what << ": byte " << i;
  }
}

TEST_F(DeviceIoTest, DeviceNumbersAndTrimCarryTheProfileValues) {
  Handle volume{Open(u"\\\\.\\F:", 0)};
  STORAGE_DEVICE_NUMBER n = {};
  DWORD bytes = 0;
  ASSERT_TRUE(DeviceIoControl(volume.h, IOCTL_STORAGE_GET_DEVICE_NUMBER, nullptr, 0, &n, sizeof(n),
                              &bytes, nullptr));
  EXPECT_EQ(n.DeviceType, DWORD(FILE_DEVICE_DISK));
  // A volume answers with the number of the disk it lies on, and adds its own partition number.
  EXPECT_EQ(n.DeviceNumber, 0u);
  EXPECT_EQ(n.PartitionNumber, 1u);

  STORAGE_PROPERTY_QUERY q = {StorageDeviceTrimProperty, PropertyStandardQuery, {0}};
  DEVICE_TRIM_DESCRIPTOR t = {};
  // TRIM is set on disk 0 in the profile, and the volume on that disk reports it as well.
  ASSERT_TRUE(DeviceIoControl(volume.h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), &t, sizeof(t),
                              &bytes, nullptr));
  EXPECT_EQ(t.Version, 12u);
  EXPECT_EQ(t.Size, 12u);
  EXPECT_EQ(t.TrimEnabled, 1);
  // Disk 3 gives TRIM as false only when the profile says so; without a
  // value the property is not reported.
  Handle other{Open(u"\\\\.\\PHYSICALDRIVE3", 0)};
  EXPECT_FALSE(DeviceIoControl(other.h, IOCTL_STORAGE_QUERY_PROPERTY, &q, sizeof(q), &t, sizeof(t),
                               &bytes, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
}

TEST_F(DeviceIoTest, TransfersMoveWholeSectorsInsideTheDisk) {
  Handle h{Open(u"\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE)};
  // The expected positions below are derived from this size, and the assertion after it guards
  // them against a changed profile.
  const uint64_t size = sim::disks::size(0);
  ASSERT_EQ(size, 1048576u);
  std::vector<char> sector(512, 0);
  DWORD done = 0;
  // Byte 512 is the start of the second sector, where the profile places "hello".
  ASSERT_EQ(SetFilePointer(h.h, 512, nullptr, FILE_BEGIN), 512u);
  ASSERT_TRUE(ReadFile(h.h, sector.data(), 512, &done, nullptr));
  EXPECT_EQ(done, 512u);
  EXPECT_EQ(std::string(sector.data(), 5), "hello");
  // Moving by 0 from the current position reads the position: 512 plus the 512 bytes just read.
  EXPECT_EQ(SetFilePointer(h.h, 0, nullptr, FILE_CURRENT), 1024u);

  std::vector<char> ones(1024, 0x11);
  LONG high = 0;
  // Goes to the last two sectors, so the write below ends exactly at the end of the disk and
  // leaves the pointer there.
  ASSERT_EQ(SetFilePointer(h.h, LONG(size - 1024), &high, FILE_BEGIN), DWORD(size - 1024));
  ASSERT_TRUE(WriteFile(h.h, ones.data(), 1024, &done, nullptr));
  EXPECT_EQ(done, 1024u);
  EXPECT_EQ(sim::disks::contents(0, size - 1024, 1024), std::vector<uint8_t>(1024, 0x11));
  // At the end: a read moves nothing, a write is refused.
  EXPECT_TRUE(ReadFile(h.h, sector.data(), 512, &done, nullptr));
  // Reading at the end succeeds with 0 bytes, so a reader has to look at the count and not just at
  // the result.
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(WriteFile(h.h, ones.data(), 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SECTOR_NOT_FOUND));
  // Across the end: nothing lands, not even the part inside the disk.
  SetFilePointer(h.h, LONG(size - 512), nullptr, FILE_BEGIN);
  // 1024 bytes from the last sector on: the first half would fit, the second would not. The sector
  // must still hold 0x11 afterwards.
  std::vector<char> twos(1024, 0x22);
  EXPECT_FALSE(WriteFile(h.h, twos.data(), 1024, &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SECTOR_NOT_FOUND));
  EXPECT_EQ(sim::disks::contents(0, size - 512, 512), std::vector<uint8_t>(512, 0x11));
  // Far past the end, where a 32-bit position could wrap.
  high = 1;
  SetFilePointer(h.h, 0, &high, FILE_BEGIN);
  EXPECT_FALSE(WriteFile(h.h, twos.data(), 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SECTOR_NOT_FOUND));
  EXPECT_EQ(sim::disks::contents(0, 0, 512)[0], 0);
  // Partial sectors are refused.
  SetFilePointer(h.h, 100, nullptr, FILE_BEGIN);
  // Position 100 is not a multiple of the 512-byte sector, so the read is refused even though its
  // length is right.
  EXPECT_FALSE(ReadFile(h.h, sector.data(), 512, &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // Back to a valid position, so that the next refusal is caused by the length of 100 bytes alone.
  SetFilePointer(h.h, 0, nullptr, FILE_BEGIN);
  EXPECT_FALSE(ReadFile(h.h, sector.data(), 100, &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // The count pointer is required.
  EXPECT_FALSE(ReadFile(h.h, sector.data(), 512, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

TEST_F(DeviceIoTest, ReadOnlyDiskRefusesWrites) {
  // Opening with full access works on a read-only disk; the refusal comes with the write.
  Handle h{Open(u"\\\\.\\PHYSICALDRIVE3", GENERIC_ALL)};
  // This disk has 4096-byte sectors, so a transfer needs a block of that size. The 0x33 fill also
  // shows that the read below really stored its zeros.
  std::vector<char> block(4096, 0x33);
  DWORD done = 0;
  EXPECT_FALSE(WriteFile(h.h, block.data(), 4096, &done, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_WRITE_PROTECT));
  EXPECT_TRUE(ReadFile(h.h, block.data(), 4096, &done, nullptr));
  EXPECT_EQ(done, 4096u);
  EXPECT_EQ(block[0], 0);
}

TEST_F(DeviceIoTest, FilePointerFollowsWindowsRules) {
  Handle h{Open(u"\\\\.\\PHYSICALDRIVE0", 0)};
  LONG high = 0;
  // A low part of 0xFFFFFFFF is a position, not a failure.
  SetLastError(0);
  // With a high part given, the low part counts as unsigned, so this is position 4294967295. The
  // result equals INVALID_SET_FILE_POINTER, and a caller has to look at the last error to see that
  // the call succeeded.
  EXPECT_EQ(SetFilePointer(h.h, LONG(0xFFFFFFFF), &high, FILE_BEGIN), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(high, 0);
  high = 0;
  // One step further carries into the high part: the low part becomes 0 and the high part 1.
  EXPECT_EQ(SetFilePointer(h.h, 1, &high, FILE_CURRENT), 0u);
  EXPECT_EQ(high, 1);
  // Without a high part the distance is signed, so the same bits now mean -1, which lies before
  // the start.
  EXPECT_EQ(SetFilePointer(h.h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NEGATIVE_SEEK));
  // Without a high part the new position must fit 32 bits.
  EXPECT_EQ(SetFilePointer(h.h, 0, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  // The refused seek above left the position at 4294967296, which can't be returned in 32 bits.
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(SetFilePointer(nullptr, 0, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(DeviceIoTest, SharingIsChecked) {
  // The first opener shares reading but not writing, which is what shuts out the writer below.
  Handle reader{CreateFileW(u"\\\\.\\PHYSICALDRIVE0", GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr)};
  ASSERT_NE(reader.h, INVALID_HANDLE_VALUE);
  HANDLE writer = Open(u"\\\\.\\PHYSICALDRIVE0", GENERIC_WRITE);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  // Access 0 neither reads nor writes, so it does not conflict with the reader's sharing mode.
  Handle control{Open(u"\\\\.\\PHYSICALDRIVE0", 0)};
  EXPECT_NE(control.h, INVALID_HANDLE_VALUE);
}

TEST_F(DeviceIoTest, EveryCallCanBeMadeToFail) {
  // The armed failure is used up by one call: the same open succeeds a few lines further down.
  sim::fail_call("CreateFileW", 0, ERROR_GEN_FAILURE);
  EXPECT_EQ(Open(u"\\\\.\\PHYSICALDRIVE0", 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_GEN_FAILURE));
  Handle h{Open(u"\\\\.\\PHYSICALDRIVE0", GENERIC_READ)};
  const char *calls[] = {"DeviceIoControl", "ReadFile", "SetFilePointer", "GetDiskFreeSpaceExA"};
  // Arms the failures after the handle has been opened; each function then fails on its next call.
  for (const char *call : calls)
    sim::fail_call(call, 0, ERROR_NOT_READY);
  DISK_GEOMETRY g;
  DWORD bytes;
  char sector[512];
  ULARGE_INTEGER free_bytes;
  EXPECT_FALSE(DeviceIoControl(h.h, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &g, sizeof(g),
                               &bytes, nullptr));
  EXPECT_FALSE(ReadFile(h.h, sector, 512, &bytes, nullptr));
  EXPECT_EQ(SetFilePointer(h.h, 0, nullptr, FILE_BEGIN), 0u); // the armed result
  EXPECT_FALSE(GetDiskFreeSpaceExA("F:", nullptr, nullptr, &free_bytes));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_READY));
}

// Three different figures: what the caller may use, the total size and all free space. The order
// of the output arguments is easy to confuse, so the profile gives each its own value.
TEST_F(DeviceIoTest, FreeSpaceOfALetteredVolume) {
  ULARGE_INTEGER caller = {}, total = {}, free_bytes = {};
  ASSERT_TRUE(GetDiskFreeSpaceExA("F:", &caller, &total, &free_bytes));
  EXPECT_EQ(caller.QuadPart, 500000u);
  EXPECT_EQ(total.QuadPart, 1000000u);
  EXPECT_EQ(free_bytes.QuadPart, 600000u);
  // The letter's case and a trailing backslash don't matter here, unlike in the device path, where
  // "F:\" is not found. Outputs that aren't wanted may be null.
  EXPECT_TRUE(GetDiskFreeSpaceExA("f:\\", nullptr, nullptr, &free_bytes));
  EXPECT_FALSE(GetDiskFreeSpaceExA("G:", nullptr, nullptr, &free_bytes));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
  // A null path is refused; no current directory stands in for it.
  EXPECT_FALSE(GetDiskFreeSpaceExA(nullptr, nullptr, nullptr, &free_bytes));
}

TEST_F(DeviceIoTest, WmiClassesAnswerFromTheSections) {
  // Leaves out tracks, sectors and sector size, so the size query below also checks the defaults.
  sim::load_profile(json::parse(R"({"disks": [{"number": 0, "drive": {"Caption": "Contoso Tiny",
    "FirmwareRevision": "F1"}, "geometry": {"cylinders": 2}}],
    "memory": {"modules": [{"DeviceLocator": "DIMM 0", "Capacity": 8589934592, "Speed": 3200}]}})"));
  {
    // The inner block destroys this connection before the next profile is loaded.
    CWMI wmi(u"ROOT\\CIMV2");
    // The quoted index and the double space before FROM are part of the test: both must be
    // accepted.
    EXPECT_EQ(wmi.SelectStr(u"SELECT FirmwareRevision  FROM Win32_DiskDrive WHERE Index='0'",
                            u"FirmwareRevision"),
              u"F1");
    EXPECT_EQ(
        wmi.SelectStr(u"SELECT MediaType FROM Win32_DiskDrive WHERE Index = '0'", u"MediaType"),
        u"Fixed hard disk media");
    // The profile gives a caption but no model, and the caption answers for it.
    EXPECT_EQ(wmi.SelectStr(u"SELECT Model FROM Win32_DiskDrive", u"Model"), u"Contoso Tiny");
    // 2 cylinders * 255 tracks * 63 sectors * 512 bytes = 16450560, so the missing geometry values
    // are 255, 63 and 512.
    EXPECT_EQ(wmi.SelectStr(u"SELECT Size FROM Win32_DiskDrive", u"Size"), u"16450560");
    EXPECT_EQ(wmi.SelectStrB(u"SELECT Name FROM Win32_DiskDrive", u"Name"),
              u"\\\\.\\PHYSICALDRIVE0");
    EXPECT_EQ(wmi.SelectUInt(u"SELECT Speed FROM Win32_PhysicalMemory WHERE DeviceLocator='DIMM 0'",
                             u"Speed"),
              3200u);
  }
  // Without the sections the classes are whatever the wmi section declares.
  sim::load_profile(json::object());
  CWMI wmi(u"ROOT\\CIMV2");
  // A class without rows gives an empty string, not an error.
  EXPECT_EQ(wmi.SelectStrB(u"SELECT Name FROM Win32_DiskDrive", u"Name"), u"");
  EXPECT_EQ(Open(u"\\\\.\\PHYSICALDRIVE0", 0), INVALID_HANDLE_VALUE);
}

// Writes to a disk backed by an image must stay in memory: the disk shows the new bytes while the
// file keeps its old ones.
TEST_F(DeviceIoTest, ImageFileIsReadButNeverWritten) {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / "winsim-deviceio-test";
  std::filesystem::create_directories(dir);
  // The image has 8192 bytes, but the geometry below makes a disk of 32 * 512 = 16384, so the
  // image covers its first half.
  std::vector<char> image(8192, 0);
  std::memcpy(image.data() + 4096, "IMAGE", 5);
  {
    // The block closes the stream, so the image is completely on disk before the profile refers to
    // it.
    std::ofstream out(dir / "disk.img", std::ios::binary);
    out.write(image.data(), std::streamsize(image.size()));
  }
  // The unnamed stream is closed at the end of this statement, in time for the load below.
  std::ofstream(dir / "disks.json") << R"({"disks": [{"number": 0, "image": "disk.img",
    "geometry": {"cylinders": 1, "tracks_per_cylinder": 1, "sectors_per_track": 32}}]})";
  // Loaded as a file because "disk.img" is relative: it is found next to the profile.
  sim::load_profile_file((dir / "disks.json").string());
  Handle h{Open(u"\\\\.\\PHYSICALDRIVE0", GENERIC_READ | GENERIC_WRITE)};
  std::vector<char> sector(512);
  DWORD done = 0;
  SetFilePointer(h.h, 4096, nullptr, FILE_BEGIN);
  ASSERT_TRUE(ReadFile(h.h, sector.data(), 512, &done, nullptr));
  EXPECT_EQ(std::string(sector.data(), 5), "IMAGE");
  SetFilePointer(h.h, 4096, nullptr, FILE_BEGIN);
  std::vector<char> ones(512, 1);
  ASSERT_TRUE(WriteFile(h.h, ones.data(), 512, &done, nullptr));
  // The written sector covers bytes 4096 to 4607, and its first byte now comes from the write and
  // not from the image.
  EXPECT_EQ(sim::disks::contents(0, 4096, 1)[0], 1);
  // The rest of the image block is still the image's, the file unchanged.
  EXPECT_EQ(sim::disks::contents(0, 4096 + 512, 1)[0], 0);
  std::ifstream in(dir / "disk.img", std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<char> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(after, image);
  std::filesystem::remove_all(dir);
}

// Each profile breaks one rule, and the error text must name the place or the reason. One cylinder
// holds 255 * 63 * 512 = 8225280 bytes, so content at offset 8225280 starts just past the end.
// Volume letters "C" and "c" count as the same.
TEST_F(DeviceIoTest, MalformedSectionsAreRefusedWithTheirPath) {
  struct Case {
    const char *profile;
    const char *message;
  } cases[] = {
      {R"({"disks": [{"number": 1.5, "geometry": {"cylinders": 1}}]})", "disks[0].number"},
      {R"({"disks": [{"number": 0, "geometry": {"cylinders": -1}}]})", "disks[0].geometry"},
      {R"({"disks": [{"number": 0, "geometry": {"cylinders": 1, "bytes_per_sector": 500}}]})",
       "power of two"},
      {R"({"disks": [{"number": 0, "geometry": {"cylinders": 1},
          "contents": [{"offset": 8225280, "hex": "00"}]}]})",
       "past the end"},
      {R"({"disks": [{"number": 0, "geometry": {"cylinders": 1},
          "volumes": [{"letter": "C", "size": 1}]},
          {"number": 1, "geometry": {"cylinders": 1}, "volumes": [{"letter": "c", "size": 1}]}]})",
       "given twice"},
      {R"({"disks": [{"number": 0, "geometry": {"cylinders": 1}, "drive": {"Colour": "red"}}]})",
       "disks[0].drive.Colour"},
      {R"({"disks": [{"number": 0, "geometry": {"cylinders": 1}, "image": "no-such.img"}]})",
       "disks[0].image"},
      {R"({"memory": {"modules": [{"Speed": "fast"}]}})", "memory.modules[0].Speed"},
  };
  for (const Case &c : cases) {
    try {
      // Loading must throw. If it returns, the next line records a failure and the loop goes on
      // with the remaining cases.
      sim::load_profile(json::parse(c.profile));
      ADD_FAILURE() << c.profile << " was accepted";
    } catch (const std::exception &e) {
      // Looks for a part of the message, so its wording may change as long as the path or the key
      // phrase stays.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

} // namespace
