// HAL entry points in halcore.dll on Windows: the dispatch rules that hold on
// any machine. Every type that an entry point does not serve is answered with
// 0 before any module runs, so these calls never touch the hardware.
#include <hal/hal.h>

#include <gtest/gtest.h>

#include "hal_cases.h"
#include "log_capture.h"
#include "win_test.h"

namespace {

using hal_cases::kNoModule;

TEST(HalDispatch, InitWithoutModuleFailsAndLeavesContext) {
  LogCapture log;
  for (ULONG type : kNoModule) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    PVOID context = wintest::kUntouched;
    EXPECT_EQ(0, HalInit(type, &context));
    EXPECT_EQ(wintest::kUntouched, context);
  }
  EXPECT_EQ(0u, log.size()) << log.describe();
}

TEST(HalDispatch, QueryWithoutModuleFailsAndWritesNothing) {
  LogCapture log;
  for (ULONG type : kNoModule) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    wintest::Guarded buffer(64);
    ULONG returned = wintest::kUntouchedLength;
    EXPECT_EQ(0, HalQueryInformation(type, nullptr, 0, buffer.data(), buffer.size(), &returned));
    EXPECT_TRUE(buffer.untouched());
    EXPECT_EQ(wintest::kUntouchedLength, returned);
  }
  EXPECT_EQ(0u, log.size()) << log.describe();
}

TEST(HalDispatch, InitOfSingleInstanceTypesSucceedsAndStoresNothing) {
  for (ULONG type : {ULONG(HAL_DEVICE_MAINBOARD), ULONG(HAL_DEVICE_BATTERY)}) {
    SCOPED_TRACE(testing::Message() << "type " << type);
    PVOID context = wintest::kUntouched;
    EXPECT_EQ(1, HalInit(type, &context));
    EXPECT_EQ(wintest::kUntouched, context);
  }
}

TEST(HalDispatch, SetInformationServesOnlyItsTypes) {
  hal_cases::ExpectSetInformationServesOnlyItsTypes<wintest::Guarded>(nullptr);
}

TEST(HalDispatch, DiskCallsServeOnlyTheDiskType) {
  hal_cases::ExpectDiskCallsServeOnlyTheDiskType<wintest::Guarded>();
}

TEST(HalDispatch, DiskCallsRejectANullEntry) {
  hal_cases::ExpectDiskCallsRejectANullEntry<wintest::Guarded>();
}

TEST(HalDispatch, CloseServesOnlyItsTypes) {
  hal_cases::ExpectCloseServesOnlyItsTypes<wintest::Guarded>();
}

TEST(HalDispatch, ControlServesOnlyTheEnclaveType) {
  hal_cases::ExpectControlServesOnlyTheEnclaveType<wintest::Guarded>();
}

TEST(HalDispatch, SetCallbackServesOnlyTheAudioType) {
  hal_cases::ExpectSetCallbackServesOnlyTheAudioType();
}

TEST(HalDispatch, EnclaveNeverBecomesReadyWithoutItsLibrary) {
  // The processor module never reports the enclave capability, so whatever
  // HalInit answers for this processor (test_win_enclave.cpp checks it), the
  // bridge stays closed.
  HalInit(HAL_DEVICE_SGX, nullptr);
  for (ULONG operation : {0u, 1u, 2u}) {
    SCOPED_TRACE(testing::Message() << "operation " << operation);
    wintest::Guarded input(32), output(32);
    ULONG returned = wintest::kUntouchedLength;
    EXPECT_EQ(0, HalControl(HAL_DEVICE_SGX, nullptr, operation, input.data(), input.size(),
                            output.data(), output.size(), &returned));
    EXPECT_TRUE(output.untouched());
    EXPECT_EQ(wintest::kUntouchedLength, returned);
  }
  // A query needs a buffer, its length and the returned-length pointer.
  wintest::Guarded buffer(32);
  ULONG returned = wintest::kUntouchedLength;
  EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_SGX, nullptr, 0, nullptr, 32, &returned));
  EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_SGX, nullptr, 0, buffer.data(), 0, &returned));
  EXPECT_EQ(0, HalQueryInformation(HAL_DEVICE_SGX, nullptr, 0, buffer.data(), 32, nullptr));
  EXPECT_TRUE(buffer.untouched());
  EXPECT_EQ(wintest::kUntouchedLength, returned);
}

TEST(HalDispatch, AudioCallbackSelectors) {
  // Selectors other than 0 and 1 are accepted and do nothing.
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, 2, wintest::kUntouched));
  EXPECT_EQ(1, HalSetCallback(HAL_DEVICE_AUDIO, 0xFFFFFFFF, wintest::kUntouched));
  // Before the audio type is initialised there is no endpoint to register with.
  EXPECT_EQ(0, HalSetCallback(HAL_DEVICE_AUDIO, 0, nullptr));
  EXPECT_EQ(0, HalSetCallback(HAL_DEVICE_AUDIO, 1, nullptr));
}

TEST(HalFamilyExports, ConstantsAnswerWithoutReadingArguments) {
  EXPECT_EQ(1, BtInit());
  EXPECT_EQ(1, MbInit());
  EXPECT_EQ(0, CpuSetInformations());
  EXPECT_EQ(0, GpSetInformation());
  EXPECT_EQ(0, MbSetInformation());
}

// On Windows the shared names come from the module-definition file: each is
// the very function of the name it shares.
TEST(HalFamilyExports, SharedNamesAreOneFunctionInTheDll) {
  HMODULE dll = GetModuleHandleW(L"halcore.dll");
  ASSERT_NE(nullptr, dll);
  struct Case {
    const char *name, *same_as;
  } cases[] = {
      {"MbInit", "BtInit"},
      {"GpSetInformation", "CpuSetInformations"},
      {"MbSetInformation", "CpuSetInformations"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    FARPROC name = GetProcAddress(dll, c.name);
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(GetProcAddress(dll, c.same_as), name);
  }
}

} // namespace
