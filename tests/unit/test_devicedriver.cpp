// The device-driver module: the list of devices with a configuration-manager
// error that DeviceDriverInit hands out, and the Win32_PnPEntity values of
// DeviceDriverQueryInformation, through the export and through the HAL.
#include "wmi_client.h"

#include <hal/hal.h>
#include <sim/devices.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

using sim::json;

namespace {

// The tests fill output buffers with this byte before a call, so a byte that still reads 0xCC
// afterwards was not written.
constexpr uint8_t kFill = 0xCC;
// Starting value of the returned-length variable in the calls that must leave it alone. It is far
// larger than the buffers used here, so it can't pass for a real length.
constexpr ULONG kUntouchedLength = 0xA5A5A5A5u;
// A non-null marker for an output pointer: storing null on failure would show up as a change. It
// is const and not constexpr because a reinterpret_cast is not allowed in a constant expression.
PVOID const kUntouched = reinterpret_cast<PVOID>(uintptr_t(0x5A5A5A5A5A5A5A5Aull));

// A device of the test tree: instance ID, description, problem code.
json Device(const std::string &id, const std::string &desc, unsigned problem,
            const char *service = nullptr) {
  json d = {{"instance_id", id},
            {"class", "{4d36e97d-e325-11ce-bfc1-08002be10318}"},
            {"properties",
             {{"DeviceDesc", desc}, {"ProblemCode", problem}, {"Manufacturer", "Contoso"}}}};
  // Without a service the property is absent from the profile, not empty. The class test relies on
  // this to get no answer for the service of "Contoso Tuner".
  if (service) d["properties"]["Service"] = service;
  return d;
}

// Fixture with a five-device tree. The fixture owns the lists that the module hands out: Init()
// and the HAL test put them into lists_, and TearDown() frees them.
class DeviceDriverTest : public ComStateTest {
protected:
  // Device A has problem code 0 and must stay out of the list, while B to E belong in it in this
  // order. A, C and E share a caption, so a query by that caption is answered by A, which the list
  // does not even hold.
  void SetUp() override {
    ComStateTest::SetUp();
    Load({Device("ACPI\\A\\0", "Contoso Tuner", 0), Device("ACPI\\B\\0", "Contoso 'Tuner'", 28),
          Device("ACPI\\C\\0", "Contoso Tuner", 10, "ctsotun"),
          Device("ACPI\\D\\0", "Fabrikam Twenty Chars", 22, "fbrk"),
          Device("ACPI\\E\\0", "Contoso Tuner", 31)});
  }
  // The module's lists are released with std::free. A null entry left by a failed Init() does no
  // harm, since freeing null does nothing.
  void TearDown() override {
    for (PVOID list : lists_)
      std::free(list);
    ComStateTest::TearDown();
  }
  // Tests call this again to replace the fixture's tree with their own; the devices loaded before
  // are then gone from the results.
  static void Load(const std::vector<json> &devices) {
    sim::load_profile(json{{"devices", {{"tree", devices}}}});
  }

  // Stores the pointer for TearDown() before the caller checks anything, so a failing assertion
  // doesn't leak the list. If the call fails, the expectation is recorded and null comes back.
  PDEVICE_DRIVER_LIST Init() {
    PVOID context = nullptr;
    EXPECT_EQ(1, DeviceDriverInit(&context));
    lists_.push_back(context);
    return static_cast<PDEVICE_DRIVER_LIST>(context);
  }
  // Each caption is read up to its first zero, so this says nothing about what lies behind the
  // terminator; the zero-fill test looks there itself.
  static std::vector<std::u16string> Captions(const DEVICE_DRIVER_LIST *list) {
    std::vector<std::u16string> out;
    for (ULONG i = 0; i < list->Count; ++i)
      out.push_back(list->Entries[i].szCaption);
    return out;
  }

  // Builds a query key by hand, without a list. The copy takes the terminator along, two bytes per
  // character, so a caption may have at most 259 characters to fit the 520-byte entry.
  static DEVICE_DRIVER_INFO_ENTRY Entry(const std::u16string &caption) {
    DEVICE_DRIVER_INFO_ENTRY entry = {};
    std::memcpy(entry.szCaption, caption.c_str(), (caption.size() + 1) * 2);
    return entry;
  }

  // Runs one text query and returns nullopt when it fails. The buffer has four bytes more than the
  // length passed on, so a write past the stated length hits fill bytes. On failure, the whole
  // buffer and the returned length must be as they were.
  std::optional<std::string> Text(const std::u16string &caption, ULONG info_class,
                                  ULONG length = 64) {
    DEVICE_DRIVER_INFO_ENTRY entry = Entry(caption);
    std::vector<char> buffer(length + 4, char(kFill));
    ULONG returned = kUntouchedLength;
    INT result = DeviceDriverQueryInformation(&entry, info_class, buffer.data(), length, &returned);
    if (!result) {
      EXPECT_EQ(kUntouchedLength, returned);
      for (char c : buffer)
        EXPECT_EQ(char(kFill), c);
      return std::nullopt;
    }
    // The returned length leaves out a terminator, and none is written: after 21 characters,
    // buffer[21] still holds the fill byte.
    EXPECT_EQ(char(kFill), buffer[returned]);
    return std::string(buffer.data(), returned);
  }

  std::vector<PVOID> lists_;
};

TEST_F(DeviceDriverTest, ListHoldsTheProblemDevicesZeroFilled) {
  PDEVICE_DRIVER_LIST list = Init();
  ASSERT_NE(nullptr, list);
  EXPECT_EQ((std::vector<std::u16string>{u"Contoso 'Tuner'", u"Contoso Tuner",
                                         u"Fabrikam Twenty Chars", u"Contoso Tuner"}),
            Captions(list));
  // An 8-byte header plus four entries of 260 two-byte characters: 8 + 4 * 520 = 2088.
  EXPECT_EQ(8u + 4 * 520, list->Size);
  const DEVICE_DRIVER_INFO_ENTRY &last = list->Entries[3];
  // "Contoso Tuner" has 13 characters, so index 13 is its terminator, and everything from there to
  // the end of the entry must be zero.
  for (size_t u = 13; u < DEVICEDRIVER_CAPTION_LENGTH; ++u)
    ASSERT_EQ(0, last.szCaption[u]) << u;
}

TEST_F(DeviceDriverTest, CaptionsAreSplitAtEverySemicolon) {
  // Joined: "A;;;B;" -- three adjacent ';' between two captions.
  Load({Device("ACPI\\A\\0", "A;;", 28), Device("ACPI\\B\\0", "B", 28)});
  // The two ';' inside the first caption and the one that joins it to the next give two empty
  // entries. The closing ';' adds no fifth entry.
  EXPECT_EQ((std::vector<std::u16string>{u"A", u"", u"", u"B"}), Captions(Init()));
  // A caption longer than an entry holds is cut to 259 characters.
  Load({Device("ACPI\\A\\0", std::string(300, 'x'), 28)});
  // 259 characters and a terminator fill the 260 places of an entry exactly.
  EXPECT_EQ(std::u16string(259, u'x'), Captions(Init()).at(0));
}

TEST_F(DeviceDriverTest, NoProblemDeviceOrNoPointerStoresNothing) {
  EXPECT_EQ(0, DeviceDriverInit(nullptr));
  Load({Device("ACPI\\A\\0", "Contoso Tuner", 0)});
  // Both failing calls below get the marker, so the test tells "not stored" from "stored null".
  PVOID context = kUntouched;
  EXPECT_EQ(0, DeviceDriverInit(&context));
  EXPECT_EQ(kUntouched, context);
  EXPECT_EQ(0, HalInit(HAL_DEVICE_DEVICEDRIVER, &context));
  EXPECT_EQ(kUntouched, context);
}

TEST_F(DeviceDriverTest, ClassesAnswerTheFirstRowOfTheCaption) {
  struct Case {
    std::u16string caption;
    ULONG info_class;
    std::optional<std::string> expected;
  } cases[] = {
      {u"Fabrikam Twenty Chars", DEVICEDRIVER_CAPTION, "Fabrikam Twenty Chars"},
      {u"Fabrikam Twenty Chars", DEVICEDRIVER_DEVICE_ID, "ACPI\\D\\0"},
      {u"Fabrikam Twenty Chars", DEVICEDRIVER_CLASS_GUID, "{4d36e97d-e325-11ce-bfc1-08002be10318}"},
      {u"Fabrikam Twenty Chars", DEVICEDRIVER_MANUFACTURER, "Contoso"},
      {u"Fabrikam Twenty Chars", DEVICEDRIVER_SERVICE, "fbrk"},
      {u"Fabrikam Twenty Chars", DEVICEDRIVER_STATUS, "Error"},
      // Three rows share the caption: the first one answers.
      {u"Contoso Tuner", DEVICEDRIVER_DEVICE_ID, "ACPI\\A\\0"},
      {u"Contoso Tuner", DEVICEDRIVER_STATUS, "OK"},
      // The quoted caption finds exactly its own row.
      {u"Contoso 'Tuner'", DEVICEDRIVER_DEVICE_ID, "ACPI\\B\\0"},
      {u"No such device", DEVICEDRIVER_DEVICE_ID, std::nullopt},
      {u"Contoso Tuner", DEVICEDRIVER_SERVICE, std::nullopt}, // NULL in the first row
      {u"Contoso Tuner", 7, std::nullopt},
  };
  // Comparing optionals covers both outcomes: a case with nullopt passes only if the query fails,
  // and Text() then also checks that nothing was written.
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, Text(c.caption, c.info_class)) << c.info_class;
  // Twenty-one characters need twenty-two bytes.
  EXPECT_EQ(std::nullopt, Text(u"Fabrikam Twenty Chars", DEVICEDRIVER_CAPTION, 21));
  EXPECT_EQ("Fabrikam Twenty Chars", Text(u"Fabrikam Twenty Chars", DEVICEDRIVER_CAPTION, 22));
}

// The problem code is a plain DWORD, so the returned length is not set even on success; callers
// can't use it to tell whether a value came back.
TEST_F(DeviceDriverTest, ErrorCodeNeedsFourBytesAndLeavesTheReturnedLength) {
  struct Case {
    std::u16string caption;
    ULONG length;
    INT result;
    DWORD code;
  } cases[] = {
      {u"Contoso 'Tuner'", 4, 1, 28},
      {u"Contoso 'Tuner'", 3, 0, 0xCCCCCCCC},
      {u"Contoso Tuner", 8, 1, 0}, // the first row has none
      {u"No such device", 4, 0, 0xCCCCCCCC},
  };
  // A failed query must keep the 0xCC pattern in the value. That sets it apart from the successful
  // answer 0, which "Contoso Tuner" gets from device A.
  for (const Case &c : cases) {
    DEVICE_DRIVER_INFO_ENTRY entry = Entry(c.caption);
    DWORD value = 0xCCCCCCCC;
    ULONG returned = kUntouchedLength;
    EXPECT_EQ(c.result, DeviceDriverQueryInformation(&entry, DEVICEDRIVER_ERROR_CODE, &value,
                                                     c.length, &returned));
    EXPECT_EQ(c.code, value);
    EXPECT_EQ(kUntouchedLength, returned);
  }
}

TEST_F(DeviceDriverTest, BadEntriesAndPointersWriteNothing) {
  char buffer[64];
  ULONG returned = kUntouchedLength;
  EXPECT_EQ(0, DeviceDriverQueryInformation(nullptr, DEVICEDRIVER_CAPTION, buffer, sizeof(buffer),
                                            &returned));
  // An empty caption is refused, although the entry itself is valid and terminated.
  DEVICE_DRIVER_INFO_ENTRY entry = Entry(u"");
  EXPECT_EQ(0, DeviceDriverQueryInformation(&entry, DEVICEDRIVER_CAPTION, buffer, sizeof(buffer),
                                            &returned));
  std::memset(&entry, 'C', sizeof(entry)); // no terminator
  EXPECT_EQ(0, DeviceDriverQueryInformation(&entry, DEVICEDRIVER_CAPTION, buffer, sizeof(buffer),
                                            &returned));
  // A good entry again, so that the null pointers below are the sole cause of the failures.
  entry = Entry(u"Contoso Tuner");
  EXPECT_EQ(0, DeviceDriverQueryInformation(&entry, DEVICEDRIVER_CAPTION, nullptr, 64, &returned));
  EXPECT_EQ(0, DeviceDriverQueryInformation(&entry, DEVICEDRIVER_DEVICE_ID, buffer, 64, nullptr));
  EXPECT_EQ(0, DeviceDriverQueryInformation(&entry, DEVICEDRIVER_ERROR_CODE, nullptr, 4, nullptr));
  // The variable is never reset in this test, so one check at the end covers the calls that
  // received its address.
  EXPECT_EQ(kUntouchedLength, returned);
}

TEST_F(DeviceDriverTest, HalReachesTheModuleOnTheBuiltInMachine) {
  // Drops the fixture's tree, so the three problem devices below come from the built-in machine.
  sim::reset_all();
  PVOID context = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_DEVICEDRIVER, &context));
  lists_.push_back(context);
  auto *list = static_cast<PDEVICE_DRIVER_LIST>(context);
  ASSERT_EQ(3u, list->Count);
  EXPECT_EQ(u"Unknown device", std::u16string(list->Entries[0].szCaption));
  DWORD code = 0;
  ULONG returned = 0;
  // An entry of the list serves directly as the query key, which is how the list and the query are
  // meant to work together.
  ASSERT_EQ(1, HalQueryInformation(HAL_DEVICE_DEVICEDRIVER, &list->Entries[0],
                                   DEVICEDRIVER_ERROR_CODE, &code, sizeof(code), &returned));
  EXPECT_EQ(28u, code);
}

} // namespace
