// The HAL entry points' own rules: which types each entry point serves, the
// argument checks made before any module runs, the passing of module
// results, and the per-family exports that answer a constant.
#include "fixture.h"
#include "hal_cases.h"
#include "log_capture.h"

#include <hal/hal.h>

#include <cstring>
#include <vector>

namespace {

using hal_cases::kNoModule;
using hal_cases::kUntouched;
using hal_cases::kUntouchedLength;

// Checks how the HAL entry points dispatch by device type and what they leave alone when they
// refuse a call. Tests fill a Buffer with this marker byte, preset the context and returned length
// to marker values, make the call and check that the markers survived. The fixture captures the
// log and can tell whether a WLAN call was made, so a refusal can be shown to have stopped before
// any module ran. Rules that cover many device types are run through the shared hal_cases helpers,
// several of which take Buffer as their template argument.
constexpr uint8_t kFill = 0xCC;

// A caller buffer filled with a marker, to see what a call wrote.
struct Buffer {
  explicit Buffer(size_t size) : bytes(size, kFill) {}
  PVOID data() { return bytes.data(); }
  ULONG size() const { return ULONG(bytes.size()); }
  // A module that wrote the marker value itself would go unnoticed, so this shows that no other
  // value was stored.
  bool untouched() const {
    for (uint8_t b : bytes)
      if (b != kFill) return false;
    return true;
  }
  std::vector<uint8_t> bytes;
};

class HalDispatch : public MachineTest {
protected:
  // Nothing reached the platform: no WLAN call was made.
  static bool NoPlatformCall() {
    // Relies on the simulator's call counters; a single call to any of these five functions is
    // enough to answer false.
    for (const char *call : {"WlanOpenHandle", "WlanEnumInterfaces", "WlanQueryInterface",
                             "WlanSetInterface", "WlanCloseHandle"})
      if (sim::call_count(call) != 0) return false;
    return true;
  }
  // As a fixture member it captures from before SetUp until the test ends, so an expected size of
  // 0 covers that whole span.
  LogCapture log_;
};

TEST_F(HalDispatch, InitAndQueryOfATypeWithoutModuleFailAndTouchNothing) {
  for (ULONG type : kNoModule) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    PVOID context = kUntouched;
    EXPECT_EQ(0, HalInit(type, &context));
    EXPECT_EQ(kUntouched, context);
    Buffer buffer(64);
    ULONG returned = kUntouchedLength;
    // The buffer, its length and the returned-length pointer are all usable, so the refusal can be
    // put down to the device type.
    EXPECT_EQ(0, HalQueryInformation(type, nullptr, 0, buffer.data(), buffer.size(), &returned));
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(kUntouchedLength, returned);
  }
  EXPECT_TRUE(NoPlatformCall());
  EXPECT_EQ(0u, log_.size()) << log_.describe();
  EXPECT_TRUE(LedgerClean());
}

TEST_F(HalDispatch, InitOfSingleInstanceTypesSucceedsAndStoresNothing) {
  for (ULONG type :
       {ULONG(HAL_DEVICE_CPU), ULONG(HAL_DEVICE_MAINBOARD), ULONG(HAL_DEVICE_BATTERY)}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    PVOID context = kUntouched;
    // The marker context has to survive although the call succeeds: these types have no instance
    // to hand back, and so they accept a null pointer as well.
    EXPECT_EQ(1, HalInit(type, &context));
    EXPECT_EQ(kUntouched, context);
    EXPECT_EQ(1, HalInit(type, nullptr));
  }
  EXPECT_TRUE(LedgerClean());
}

// The processor and mainboard queries are the module functions themselves:
// the same arguments give the same result, bytes and returned length, and the
// context argument is not passed on.
TEST_F(HalDispatch, ProcessorAndBoardQueriesPassArgumentsAndResults) {
  // Pairs a device type with the module function that its HAL query should reach; that function
  // takes no context argument.
  struct Family {
    ULONG type;
    INT (*direct)(ULONG, PVOID, ULONG, PULONG);
  };
  for (Family family : {Family{HAL_DEVICE_CPU, CpuQueryInformation},
                        Family{HAL_DEVICE_MAINBOARD, MbQueryInformation}}) {
    // Classes 0 to 24 with three lengths make 75 calls per family. Failing combinations count too,
    // because a failure must look the same on both sides.
    for (ULONG information_class = 0; information_class <= 24; ++information_class) {
      for (ULONG length : {0u, 4u, 64u}) {
        SCOPED_TRACE(testing::Message() << "type " << family.type << " class " << information_class
                                        << " length " << length);
        // Both buffers hold 64 bytes even when the stated length is 0 or 4, so a write past that
        // length stays inside the buffer and still takes part in the comparison.
        Buffer through_hal(64), direct(64);
        ULONG hal_returned = kUntouchedLength, direct_returned = kUntouchedLength;
        INT hal_result = HalQueryInformation(family.type, kUntouched, information_class,
                                             through_hal.data(), length, &hal_returned);
        INT direct_result =
            family.direct(information_class, direct.data(), length, &direct_returned);
        EXPECT_EQ(direct_result, hal_result);
        EXPECT_EQ(direct.bytes, through_hal.bytes);
        EXPECT_EQ(direct_returned, hal_returned);
      }
    }
  }
  EXPECT_TRUE(LedgerClean());
}

TEST_F(HalDispatch, SetInformationServesOnlyItsTypes) {
  hal_cases::ExpectSetInformationServesOnlyItsTypes<Buffer>(kUntouched);
  // The shared cases try types that a set call does not serve, and none of them may get as far as
  // the WLAN functions.
  EXPECT_TRUE(NoPlatformCall());
}

TEST_F(HalDispatch, CloseServesOnlyItsTypes) {
  hal_cases::ExpectCloseServesOnlyItsTypes<Buffer>();
  EXPECT_TRUE(NoPlatformCall());
}

TEST_F(HalDispatch, DiskCallsServeOnlyTheDiskTypeAndNeedAnEntry) {
  hal_cases::ExpectDiskCallsServeOnlyTheDiskType<Buffer>();
  hal_cases::ExpectDiskCallsRejectANullEntry<Buffer>();
}

TEST_F(HalDispatch, ControlServesOnlyTheEnclaveTypeWithEveryArgumentGiven) {
  hal_cases::ExpectControlServesOnlyTheEnclaveType<Buffer>();

  // The enclave type: before HalInit for it, with any operation, and with
  // each pointer or length missing, the answer is 0 and nothing is written.
  struct Case {
    const char *name;
    ULONG operation;
    bool input, output, returned;
    ULONG input_length, output_length;
  };
  const Case cases[] = {
      {"not initialised, encrypt", 0, true, true, true, 32, 32},
      {"not initialised, decrypt", 1, true, true, true, 32, 32},
      {"operation 2", 2, true, true, true, 32, 32},
      {"no input", 0, false, true, true, 32, 32},
      {"input length 0", 0, true, true, true, 0, 32},
      {"no output", 0, true, false, true, 32, 32},
      {"output length 0", 0, true, true, true, 32, 0},
      {"no returned length", 0, true, true, false, 32, 32},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh buffers for each case keep a write in one from being blamed on the next.
    Buffer input(32), output(32);
    ULONG returned = kUntouchedLength;
    EXPECT_EQ(0, HalControl(HAL_DEVICE_SGX, nullptr, c.operation, c.input ? input.data() : nullptr,
                            c.input_length, c.output ? output.data() : nullptr, c.output_length,
                            c.returned ? &returned : nullptr));
    EXPECT_TRUE(output.untouched());
    EXPECT_EQ(kUntouchedLength, returned);
  }
}

TEST_F(HalDispatch, EnclaveQueryNeedsBufferLengthAndReturnedLength) {
  // Even the case with everything given expects 0, since HalInit has not been called for the
  // enclave type in this test.
  struct Case {
    const char *name;
    bool buffer;
    ULONG length;
    bool returned;
  };
  for (const Case &c :
       {Case{"everything given", true, 32, true}, Case{"no buffer", false, 32, true},
        Case{"length 0", true, 0, true}, Case{"no returned length", true, 32, false}}) {
    SCOPED_TRACE(c.name);
    // The refusal must not depend on the class, so each argument combination is tried with three
    // of them.
    for (ULONG information_class : {0u, 1u, 2u}) {
      Buffer buffer(32);
      ULONG returned = kUntouchedLength;
      EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_SGX, nullptr, information_class,
                                       c.buffer ? buffer.data() : nullptr, c.length,
                                       c.returned ? &returned : nullptr));
      EXPECT_TRUE(buffer.untouched());
      EXPECT_EQ(kUntouchedLength, returned);
    }
  }
}

TEST_F(HalDispatch, SetCallbackServesOnlyTheAudioType) {
  hal_cases::ExpectSetCallbackServesOnlyTheAudioType();
  // Selectors other than the two endpoints do nothing and succeed, whatever
  // the pointer; the two endpoints take no null callback (test_audio has the
  // real ones).
  for (ULONG selector : {2u, 3u, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, selector, kUntouched)) << selector;
  // Selectors 0 and 1 are the two endpoints, where a null callback is refused.
  EXPECT_EQ(0, HalSetCallback(HAL_DEVICE_AUDIO, 0, nullptr));
  EXPECT_EQ(0, HalSetCallback(HAL_DEVICE_AUDIO, 1, nullptr));
}

TEST_F(HalDispatch, ConstantExportsAnswerTheirConstant) {
  EXPECT_EQ(1, BtInit());
  EXPECT_EQ(1, MbInit());
  EXPECT_EQ(0, CpuSetInformations());
  EXPECT_EQ(0, GpSetInformation());
  EXPECT_EQ(0, MbSetInformation());
  // Answering a constant must have no side effects, neither a log line nor a WLAN call.
  EXPECT_EQ(0u, log_.size()) << log_.describe();
  EXPECT_TRUE(NoPlatformCall());
}

TEST_F(HalDispatch, ConstantExportsShareOneFunctionPerConstant) {
  // Read back through a volatile, so that the compiler, which takes two
  // functions it cannot see as two addresses, compares what the loader gave.
  auto address = [](INT (*f)(void)) {
    void *volatile at = reinterpret_cast<void *>(f);
    return static_cast<void *>(at);
  };
  EXPECT_EQ(address(BtInit), address(MbInit));
  EXPECT_EQ(address(CpuSetInformations), address(GpSetInformation));
  EXPECT_EQ(address(CpuSetInformations), address(MbSetInformation));
  EXPECT_NE(address(BtInit), address(CpuSetInformations));
}

} // namespace
