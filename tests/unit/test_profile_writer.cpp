// The value forms a machine capture writes (tools/capture/profile_writer.h):
// each loads back into the stand-in as exactly what the machine answered.
#include "fixture.h"

#include <profile_writer.h>

#include <sim/devices.h>
#include <sim/registry.h>
#include <sim/text.h>

#include <devpkey.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes each unit low byte first, the order in which Windows stores UTF-16. The terminator is
// optional so that unterminated data can be built too.
Bytes Utf16(std::u16string_view text, bool terminated) {
  Bytes out;
  for (char16_t c : text) {
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(c >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

class ProfileWriter : public MachineTest {};

TEST_F(ProfileWriter, HexAndTextHelpers) {
  const Bytes bytes = {0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ("00 7f ab ff", capture::Hex(bytes.data(), bytes.size()));
  EXPECT_EQ(bytes, capture::FromHex("00 7f ab ff"));
  EXPECT_EQ(bytes, capture::FromHex("007FABFF"));
  // An odd number of digits or a character that is not hexadecimal gives an empty result, not a
  // partial one.
  EXPECT_TRUE(capture::FromHex("0").empty());
  EXPECT_TRUE(capture::FromHex("zz").empty());

  const char16_t text[] = u"Caf\u00e9 \U0001F600";
  EXPECT_EQ("Caf\xc3\xa9 \xf0\x9f\x98\x80", capture::Utf8(text));
  // A surrogate without its partner has no UTF-8 form, so it becomes the replacement character
  // U+FFFD, the bytes ef bf bd.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // The literal is split before the b, which would otherwise be read as one more hexadecimal digit
  // of the last escape.
  EXPECT_EQ("a\xef\xbf\xbd"
            "b",
            capture::Utf8(lone));

  // The first three fields are stored lowest byte first, so 68 e9 36 4d prints as 4d36e968. The
  // last eight bytes print in the order they are stored.
  const uint8_t guid[16] = {0x68, 0xe9, 0x36, 0x4d, 0x25, 0xe3, 0xce, 0x11,
                            0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18};
  EXPECT_EQ("{4d36e968-e325-11ce-bfc1-08002be10318}", capture::GuidText(guid));

  Bytes list = Utf16(u"PCI\\A", true);
  Bytes second = Utf16(u"PCI", true);
  list.insert(list.end(), second.begin(), second.end());
  // An empty string ends the list, hence two more zero bytes after the last entry's own
  // terminator.
  list.insert(list.end(), {0, 0});
  EXPECT_EQ((std::vector<std::string>{"PCI\\A", "PCI"}), capture::StringList(list));
}

TEST_F(ProfileWriter, CimTypesAndIntegers) {
  EXPECT_EQ("uint32", capture::CimTypeName(19));
  // 0x2000 is the flag for an array and is added to the element type, here 17 for uint8.
  EXPECT_EQ("uint8[]", capture::CimTypeName(17 | 0x2000));
  EXPECT_EQ("datetime", capture::CimTypeName(101));
  EXPECT_EQ("", capture::CimTypeName(13)); // an embedded object
  // WMI hands a uint32 above 0x7FFFFFFF out as a negative VT_I4.
  EXPECT_EQ(capture::json(4293918720u), capture::CimInteger(19, -1048576));
  // The value is cut to the width of its type, so -1 as uint8 reads 255, while the signed type
  // below keeps its sign.
  EXPECT_EQ(capture::json(255u), capture::CimInteger(17, -1));
  EXPECT_EQ(capture::json(-5), capture::CimInteger(3, -5));
}

// Every registry value, in whatever form it is written, loads back as its
// type and bytes.
TEST_F(ProfileWriter, RegistryValuesLoadBackAsTheirBytes) {
  struct Case {
    uint32_t type;
    Bytes data;
  };
  const Case cases[] = {
      {1, Utf16(u"Contoso Arm Processor", true)}, // text
      {1, Utf16(u"no terminator", false)},
      {1, Utf16(u"inner\0nul", true)},
      {1, {0x41}}, // an odd byte count
      {4, {0x10, 0x27, 0, 0}},
      {4, {1, 2, 3, 4, 5, 6, 7, 8}}, // 8 bytes typed REG_DWORD
      {11, {1, 0, 0, 0, 0, 0, 0, 0x80}},
      {3, {}},
      {3, {0xde, 0xad}},
      {7, Utf16(u"a\0b\0", true)},
  };
  capture::json values = capture::json::object();
  // The index names the value, v0, v1 and so on, which is how the second loop finds the case to
  // compare with.
  for (size_t i = 0; i < std::size(cases); ++i)
    values["v" + std::to_string(i)] =
        capture::RegistryValue(cases[i].type, cases[i].data.data(), cases[i].data.size());
  EXPECT_TRUE(values["v0"].is_string());
  // The bytes 10 27 00 00 are 0x2710 with the lowest first, which is 10000.
  EXPECT_EQ(10000, values["v4"]["data"]);
  // Goes through text and a fresh parse, as a profile on disk would, so a value that can't survive
  // as JSON text is caught.
  sim::load_profile(sim::json::parse(
      capture::json{{"registry", {{"HKEY_LOCAL_MACHINE", {{"SOFTWARE\\Captured", values}}}}}}
          .dump()));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    auto v = sim::registry::get_value(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Captured",
                                      sim::utf8_to_utf16("v" + std::to_string(i)));
    ASSERT_TRUE(v);
    EXPECT_EQ(cases[i].type, v->type);
    // Compares raw bytes, so a terminator that was added, lost or normalised on the way fails the
    // test.
    EXPECT_EQ(cases[i].data, v->data);
  }
}

// A device property keeps its type and bytes through the profile.
TEST_F(ProfileWriter, DevicePropertiesLoadBackAsTheirBytes) {
  const Bytes desc = Utf16(u"Wine Adapter", true);
  const Bytes odd = {1, 2, 3};
  // Keys are the property's GUID and its number. A null entry records that the machine lacks that
  // property, which is different from leaving it out.
  capture::json properties = {
      {"{a45c254e-df1c-4efd-8020-67d146a850e0} 2",
       capture::DeviceProperty(0x12, desc.data(), desc.size())},
      {"{12345678-1234-1234-1234-123456789abc} 7", capture::DeviceProperty(7, odd.data(), 3)},
      {"{b725f130-47ef-101a-a5f1-02608c9eebac} 10", nullptr},
  };
  capture::json tree = {{{"instance_id", "PCI\\VEN_0000&DEV_0000\\0"}, {"properties", properties}}};
  sim::load_profile(sim::json::parse(capture::json{{"devices", {{"tree", tree}}}}.dump()));
  const sim::Device *d = sim::devices().find(u"PCI\\VEN_0000&DEV_0000\\0");
  ASSERT_NE(nullptr, d);
  auto p = d->property(DEVPKEY_Device_DeviceDesc);
  ASSERT_TRUE(p);
  EXPECT_EQ(DEVPROPTYPE(0x12), p->type);
  EXPECT_EQ(desc, p->data);
  // The same key as in the profile text, in binary form: three numbers, then the last eight bytes
  // one by one.
  const DEVPROPKEY other = {
      {0x12345678, 0x1234, 0x1234, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}}, 7};
  p = d->property(other);
  ASSERT_TRUE(p);
  EXPECT_EQ(DEVPROPTYPE(7), p->type);
  EXPECT_EQ(odd, p->data);
  EXPECT_FALSE(d->property(DEVPKEY_NAME)); // lacked, not derived
}

} // namespace
