// The network adapter module: the list of PCI adapters that NetAdapterInit
// hands out and the classes of NetAdapterQueryInformation, through the
// export and through the HAL.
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

constexpr uint8_t kFill = 0xCC;
constexpr ULONG kUntouchedLength = 0xA5A5A5A5u;
PVOID const kUntouched = reinterpret_cast<PVOID>(uintptr_t(0x5A5A5A5A5A5A5A5Aull));

class NetAdapterTest : public ComStateTest {
protected:
  void SetUp() override {
    ComStateTest::SetUp();
    sim::load_profile(json::parse(R"({"devices": {"tree": [
      {"instance_id": "PCI\\A\\0", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}",
       "properties": {"DeviceDesc": "Contoso Adapter's Port", "HardwareIds": ["PCI\\VEN_C057&DEV_0001"],
                      "Manufacturer": "Contoso", "DriverVersion": "1.2.3.4", "Name": "Wi-Fi", "ProblemCode": 0},
       "network": {"guid": "{11111111-2222-3333-4444-555555555555}", "mac_address": "00:11:22:33:44:55",
                   "adapter_type": "Ethernet 802.3"}},
      {"instance_id": "USB\\B\\0", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}",
       "properties": {"DeviceDesc": "Adatum USB", "HardwareIds": ["USB\\VID_ADA7"]}},
      {"instance_id": "PCI\\C\\0", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}",
       "properties": {"DeviceDesc": "Contoso Adapter", "HardwareIds": ["PCI\\VEN_C057&DEV_0002"], "ProblemCode": 31},
       "network": {"mac_address": "66:77:88:99:AA:BB"}},
      {"instance_id": "PCI\\D\\0", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}",
       "properties": {"DeviceDesc": "Fabrikam Lower", "HardwareIds": ["pci\\ven_fa81"]}},
      {"instance_id": "PCI\\E\\0", "class": "{4d36e972-e325-11ce-bfc1-08002be10318}",
       "properties": {"HardwareIds": ["PCI\\VEN_FA81&DEV_0003"]}}
    ]}})"));
  }
  void TearDown() override {
    for (PVOID list : lists_)
      std::free(list);
    ComStateTest::TearDown();
  }

  PNETADAPTER_LIST Init() {
    PVOID context = nullptr;
    EXPECT_EQ(1, NetAdapterInit(&context));
    lists_.push_back(context);
    return static_cast<PNETADAPTER_LIST>(context);
  }

  static NETADAPTER_INFO_ENTRY Entry(const std::u16string &id) {
    NETADAPTER_INFO_ENTRY entry = {};
    std::memcpy(entry.szHardwareID, id.c_str(), (id.size() + 1) * 2);
    return entry;
  }

  // The answer of one class into a marked buffer of `length` bytes.
  std::optional<std::string> Text(const std::u16string &id, ULONG info_class, ULONG length = 64) {
    NETADAPTER_INFO_ENTRY entry = Entry(id);
    std::vector<char> buffer(length + 4, char(kFill));
    ULONG returned = kUntouchedLength;
    INT result = NetAdapterQueryInformation(&entry, info_class, buffer.data(), length, &returned);
    if (!result) {
      EXPECT_EQ(kUntouchedLength, returned);
      for (char c : buffer)
        EXPECT_EQ(char(kFill), c);
      return std::nullopt;
    }
    EXPECT_EQ(char(kFill), buffer[returned]);
    return std::string(buffer.data(), returned);
  }

  std::vector<PVOID> lists_;
};

TEST_F(NetAdapterTest, ListHoldsThePciAdaptersZeroFilled) {
  PNETADAPTER_LIST list = Init();
  ASSERT_NE(nullptr, list);
  ASSERT_EQ(3u, list->Count); // not the USB one, not the lower-case "pci"
  EXPECT_EQ(8u + 3 * 524, list->Size);
  const std::u16string ids[] = {u"PCI\\VEN_C057&DEV_0001", u"PCI\\VEN_C057&DEV_0002",
                                u"PCI\\VEN_FA81&DEV_0003"};
  for (ULONG i = 0; i < 3; ++i) {
    const NETADAPTER_INFO_ENTRY &entry = list->Entries[i];
    EXPECT_EQ(i, entry.uIndex);
    EXPECT_EQ(ids[i], std::u16string(entry.szHardwareID));
    for (size_t u = ids[i].size(); u < NETADAPTER_HARDWARE_ID_LENGTH; ++u)
      ASSERT_EQ(0, entry.szHardwareID[u]) << "entry " << i << " unit " << u;
  }
}

TEST_F(NetAdapterTest, NoPciAdapterOrNoPointerStoresNothing) {
  EXPECT_EQ(0, NetAdapterInit(nullptr));
  sim::devices().devices.erase(sim::devices().devices.begin() + 2, sim::devices().devices.end());
  sim::devices().devices.erase(sim::devices().devices.begin());
  PVOID context = kUntouched;
  EXPECT_EQ(0, NetAdapterInit(&context));
  EXPECT_EQ(kUntouched, context);
  EXPECT_EQ(0, HalInit(HAL_DEVICE_NETADAPTER, &context));
  EXPECT_EQ(kUntouched, context);
}

TEST_F(NetAdapterTest, ClassesAnswerFromTheTreeAndWmi) {
  const std::u16string wifi = u"PCI\\VEN_C057&DEV_0001";
  struct Case {
    ULONG info_class;
    std::optional<std::string> expected;
  } cases[] = {
      {NETADAPTER_GUID, "{11111111-2222-3333-4444-555555555555}"},
      {NETADAPTER_DESCRIPTION, "Contoso Adapter's Port"},
      {NETADAPTER_MANUFACTURER, "Contoso"},
      {NETADAPTER_MAC_ADDRESS, "00:11:22:33:44:55"}, // the quote reached WMI escaped
      {NETADAPTER_ADAPTER_TYPE, "Ethernet 802.3"},
      {NETADAPTER_DRIVER_VERSION, "1.2.3.4"},
      {NETADAPTER_NAME, "Wi-Fi"},
      {0, std::nullopt},
      {9, std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(c.expected, Text(wifi, c.info_class)) << c.info_class;
  // The adapter whose description is the other's without the quote has its
  // own row.
  EXPECT_EQ("66:77:88:99:AA:BB", Text(u"PCI\\VEN_C057&DEV_0002", NETADAPTER_MAC_ADDRESS));
  EXPECT_EQ(std::nullopt, Text(u"PCI\\VEN_C057&DEV_0002", NETADAPTER_GUID)); // NULL in WMI
  // Seventeen characters need eighteen bytes.
  EXPECT_EQ(std::nullopt, Text(wifi, NETADAPTER_MAC_ADDRESS, 17));
  EXPECT_EQ("00:11:22:33:44:55", Text(wifi, NETADAPTER_MAC_ADDRESS, 18));
}

TEST_F(NetAdapterTest, EmptyDescriptionAnswersWithoutAQuery) {
  sim::reset_calls();
  EXPECT_EQ(std::nullopt, Text(u"PCI\\VEN_FA81&DEV_0003", NETADAPTER_GUID));
  EXPECT_EQ(std::nullopt, Text(u"PCI\\VEN_FA81&DEV_0003", NETADAPTER_MAC_ADDRESS));
  EXPECT_EQ(0u, sim::call_count("CoCreateInstance"));
}

TEST_F(NetAdapterTest, ProblemCodeLeavesTheReturnedLength) {
  struct Case {
    std::u16string id;
    ULONG length;
    INT result;
    DWORD code;
  } cases[] = {
      {u"PCI\\VEN_C057&DEV_0002", 4, 1, 31},
      {u"PCI\\VEN_C057&DEV_0001", 4, 1, 0},
      {u"PCI\\VEN_FA81&DEV_0003", 8, 1, 0}, // no problem code at all
      {u"PCI\\VEN_C057&DEV_0002", 3, 0, 0xCCCCCCCC},
  };
  for (const Case &c : cases) {
    NETADAPTER_INFO_ENTRY entry = Entry(c.id);
    DWORD value = 0xCCCCCCCC;
    ULONG returned = kUntouchedLength;
    EXPECT_EQ(c.result, NetAdapterQueryInformation(&entry, NETADAPTER_PROBLEM_CODE, &value,
                                                   c.length, &returned));
    EXPECT_EQ(c.code, value);
    EXPECT_EQ(kUntouchedLength, returned);
    EXPECT_EQ(c.result, NetAdapterQueryInformation(&entry, NETADAPTER_PROBLEM_CODE, &value,
                                                   c.length, nullptr));
  }
}

TEST_F(NetAdapterTest, BadEntriesAndPointersWriteNothing) {
  char buffer[64];
  ULONG returned = kUntouchedLength;
  EXPECT_EQ(0, NetAdapterQueryInformation(nullptr, NETADAPTER_DESCRIPTION, buffer, sizeof(buffer),
                                          &returned));
  NETADAPTER_INFO_ENTRY entry = Entry(u"");
  EXPECT_EQ(0, NetAdapterQueryInformation(&entry, NETADAPTER_DESCRIPTION, buffer, sizeof(buffer),
                                          &returned));
  // An entry without a terminator is refused, not read past its end.
  std::memset(&entry, 'P', sizeof(entry));
  EXPECT_EQ(0, NetAdapterQueryInformation(&entry, NETADAPTER_DESCRIPTION, buffer, sizeof(buffer),
                                          &returned));
  entry = Entry(u"PCI\\VEN_C057&DEV_0001");
  EXPECT_EQ(0, NetAdapterQueryInformation(&entry, NETADAPTER_DESCRIPTION, nullptr, 64, &returned));
  EXPECT_EQ(0, NetAdapterQueryInformation(&entry, NETADAPTER_DESCRIPTION, buffer, 64, nullptr));
  EXPECT_EQ(0, NetAdapterQueryInformation(&entry, NETADAPTER_PROBLEM_CODE, nullptr, 4, &returned));
  EXPECT_EQ(kUntouchedLength, returned);
}

TEST_F(NetAdapterTest, HalReachesTheModule) {
  PVOID context = nullptr;
  ASSERT_EQ(1, HalInit(HAL_DEVICE_NETADAPTER, &context));
  lists_.push_back(context);
  auto *list = static_cast<PNETADAPTER_LIST>(context);
  char buffer[64];
  ULONG returned = 0;
  ASSERT_EQ(1, HalQueryInformation(HAL_DEVICE_NETADAPTER, &list->Entries[0],
                                   NETADAPTER_MANUFACTURER, buffer, sizeof(buffer), &returned));
  EXPECT_EQ("Contoso", std::string(buffer, returned));
}

} // namespace
