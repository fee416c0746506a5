// The C boundary of the library: no exception leaves a C export, a failure
// leaves the caller's buffers as they were, and null pointers are refused
// before anything is written.
#include "fixture.h"

#include <hal/hal.h>
#include <sim/registry.h>
#include <sim/wifi.h>

#include <oleauto.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

constexpr uint8_t kFill = 0xCC;
constexpr ULONG kUntouchedLength = 0xA5A5A5A5u;

// Both processor strings come from WMI once the registry has none, so every
// class below asks CWMI for its answer.
void RemoveProcessorRegistryStrings() {
  const char16_t key[] = u"HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  sim::registry::delete_value(key, u"ProcessorNameString");
  sim::registry::delete_value(key, u"VendorIdentifier");
}

struct QueryCall {
  const char *name;
  std::function<INT(PVOID buffer, ULONG length, PULONG returned)> call;
};

// Exports whose answer comes through CWMI, where a COM string that cannot be
// allocated raises an exception.
std::vector<QueryCall> WmiBackedCalls() {
  return {
      {"HalQueryInformation cpu name",
       [](PVOID b, ULONG l, PULONG r) {
         return HalQueryInformation(HAL_DEVICE_CPU, nullptr, CPU_NAME, b, l, r);
       }},
      {"CpuQueryInformation clock",
       [](PVOID b, ULONG l, PULONG r) {
         return CpuQueryInformation(CPU_MAX_CLOCK_SPEED, b, l, r);
       }},
      {"CpuQueryInformation firmware reading",
       [](PVOID b, ULONG l, PULONG r) {
         return CpuQueryInformation(CPU_FIRMWARE_READING, b, l, r);
       }},
      {"HalQueryInformation mainboard serial",
       [](PVOID b, ULONG l, PULONG r) {
         return HalQueryInformation(HAL_DEVICE_MAINBOARD, nullptr, MB_BASEBOARD_SERIAL_NUMBER, b, l,
                                    r);
       }},
      {"MbQueryInformation serial",
       [](PVOID b, ULONG l, PULONG r) {
         return MbQueryInformation(MB_BASEBOARD_SERIAL_NUMBER, b, l, r);
       }},
      {"HalInit cpu",
       [](PVOID b, ULONG, PULONG) { return HalInit(HAL_DEVICE_CPU, static_cast<PVOID *>(b)); }},
      {"CpuInit", [](PVOID, ULONG, PULONG) { return CpuInit(); }},
  };
}

class Boundary : public MachineTest {};

TEST_F(Boundary, StringAllocationFailureInsideCwmiNeverLeavesACExport) {
  RemoveProcessorRegistryStrings();
  for (const QueryCall &c : WmiBackedCalls()) {
    // Each string CWMI makes fails in turn, then all of them.
    for (unsigned nth : {1u, 2u, 3u, 4u, 0u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", SysAllocString use " << nth);
      sim::clear_faults();
      if (nth == 0)
        sim::fail_always("SysAllocString", 0);
      else
        sim::fail_call("SysAllocString", 0, 0, nth);
      std::vector<uint8_t> buffer(64, kFill);
      ULONG returned = kUntouchedLength;
      INT result = 1;
      EXPECT_NO_THROW(result = c.call(buffer.data(), ULONG(buffer.size()), &returned));
      if (nth == 0) {
        EXPECT_EQ(result, 0);
      }
      if (result == 0) {
        EXPECT_EQ(buffer, std::vector<uint8_t>(64, kFill));
        EXPECT_EQ(returned, kUntouchedLength);
      }
      EXPECT_TRUE(LedgerClean());
    }
  }
}

// Calls that must write nothing and return 0 because a pointer they would
// write through is null.
struct NullCase {
  const char *name;
  std::function<INT()> call;
};

TEST_F(Boundary, NullBufferOrReturnedLengthIsRefusedBeforeAnyWrite) {
  PVOID wifi = nullptr;
  ASSERT_EQ(HalInit(HAL_DEVICE_WIFI, &wifi), 1);
  ULONG returned = kUntouchedLength;
  std::vector<uint8_t> buffer(64, kFill);
  std::vector<NullCase> cases = {
      {"wifi query, null buffer",
       [&] { return HalQueryInformation(HAL_DEVICE_WIFI, wifi, 0, nullptr, 12, &returned); }},
      {"wifi query, null returned",
       [&] { return HalQueryInformation(HAL_DEVICE_WIFI, wifi, 0, buffer.data(), 12, nullptr); }},
      {"wifi set, null buffer",
       [&] { return HalSetInformation(HAL_DEVICE_WIFI, wifi, 0, nullptr, 4, &returned); }},
      {"QueryWifiStatus, null", [] { return QueryWifiStatus(nullptr); }},
      {"set_wifi, null", [] { return set_wifi(nullptr); }},
      {"HalInit wifi, null context", [] { return HalInit(HAL_DEVICE_WIFI, nullptr); }},
  };
  for (ULONG c = 0; c <= MB_INFORMATION_CLASS_MAX; ++c) {
    cases.push_back({"mainboard, null buffer", [&, c] {
                       return HalQueryInformation(HAL_DEVICE_MAINBOARD, nullptr, c, nullptr, 64,
                                                  &returned);
                     }});
    cases.push_back({"mainboard, null returned",
                     [&, c] { return MbQueryInformation(c, buffer.data(), 64, nullptr); }});
  }
  for (ULONG c = 0; c <= CPU_INFORMATION_CLASS_MAX; ++c) {
    cases.push_back(
        {"cpu, null buffer", [&, c] { return CpuQueryInformation(c, nullptr, 64, &returned); }});
    cases.push_back({"cpu, null returned",
                     [&, c] { return CpuQueryInformation(c, buffer.data(), 64, nullptr); }});
  }
  const DOT11_RADIO_STATE radio = sim::wifi().interfaces.at(0).phys.at(0).software;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << cases[i].name << " #" << i);
    EXPECT_EQ(cases[i].call(), 0);
    EXPECT_EQ(returned, kUntouchedLength);
    EXPECT_EQ(buffer, std::vector<uint8_t>(64, kFill));
  }
  EXPECT_EQ(sim::wifi().interfaces.at(0).phys.at(0).software, radio);
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_WIFI, wifi), 1);
  free(wifi);
  EXPECT_TRUE(LedgerClean());
}

// A set of the WiFi type writes no returned length, so it needs none.
TEST_F(Boundary, WifiSetNeedsNoReturnedLength) {
  PVOID wifi = nullptr;
  ASSERT_EQ(HalInit(HAL_DEVICE_WIFI, &wifi), 1);
  sim::wifi().interfaces.at(0).phys.at(0).software = dot11_radio_state_on;
  ULONG off = 0;
  EXPECT_EQ(HalSetInformation(HAL_DEVICE_WIFI, wifi, WIFI_RADIO_STATE, &off, sizeof(off), nullptr),
            1);
  EXPECT_EQ(sim::wifi().interfaces.at(0).phys.at(0).software, dot11_radio_state_off);
  EXPECT_EQ(HalCloseDevice(HAL_DEVICE_WIFI, wifi), 1);
  free(wifi);
  EXPECT_TRUE(LedgerClean());
}

} // namespace
