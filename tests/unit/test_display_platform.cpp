// The display back-ends of the simulated machine: the AMD display library
// module and the Intel graphics object.
#include "fixture.h"

#include <sim/adl.h>
#include <sim/com.h>
#include <sim/igfx.h>

#include <gfx/adl.h>
#include <gfx/igfx.h>

#include <objbase.h>
#include <ole2.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace {

using sim::json;

// Two adapters, the second without displays: the adapter array then has two records while the
// display list of adapter 0 has one. The brightness limits of -100 to 100 are what the colour test
// steps over with 101.
const json kAdlMachine = json::parse(R"({
  "base": "default",
  "adl": {
    "adapters": [{"index": 0, "displays": [{
      "index": 0, "info_value": 3,
      "brightness": {"current": 0, "min": -100, "max": 100},
      "temperature": {"current": 6500, "default": 6500, "min": 4000, "max": 10000, "step": 100},
      "sharpness": {"current": 2, "min": -10, "max": 10}}]},
      {"index": 1, "displays": []}]
  }
})");

// Global because ADL's allocation callback receives a size and no user pointer. SetUp() clears it,
// so each test sees its own requests only.
std::vector<int> g_requested;
// Memory comes from malloc, so whatever the library returns through this callback is released with
// std::free by the test.
void *WINAPI CountingAlloc(int size) {
  g_requested.push_back(size);
  return std::malloc(size_t(size));
}

// Resolves an export to a typed pointer. The step through void (*)() avoids the warning about
// casting between unrelated function types. Nothing checks that Fn matches the export, and a
// missing name gives null.
template <typename Fn> Fn Entry(HMODULE module, const char *name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The tests call the library module directly, without the HAL. Each one loads the module itself
// and has to free it again, and changes to sim::adl() must come before Load() to count for that
// load.
class AdlModuleTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::load_profile(kAdlMachine);
    g_requested.clear();
  }
  HMODULE Load() { return LoadLibraryW(u"C:\\Windows\\system32\\atiadlxx.dll"); }
};

TEST_F(AdlModuleTest, MachineCanLackTheModuleOrOneEntryPoint) {
  sim::adl().missing = {"ADL_Display_Sharpness_Caps"};
  HMODULE module = Load();
  ASSERT_NE(nullptr, module);
  EXPECT_EQ(nullptr, GetProcAddress(module, "ADL_Display_Sharpness_Caps"));
  // A missing entry point affects its own name only; the module still loads and the other names
  // resolve.
  EXPECT_NE(nullptr, GetProcAddress(module, "ADL2_Display_Color_Set"));
  EXPECT_TRUE(FreeLibrary(module));

  sim::adl().present = false;
  EXPECT_EQ(nullptr, Load());
  EXPECT_TRUE(LedgerClean());
}

TEST_F(AdlModuleTest, ContextsAreCountedAndArraysGoThroughTheCallback) {
  HMODULE module = Load();
  auto create = Entry<adl::Main_ControlX2_Create>(module, "ADL2_Main_ControlX2_Create");
  auto destroy = Entry<adl::Main_Control_Destroy>(module, "ADL2_Main_Control_Destroy");
  auto info = Entry<adl::Adapter_AdapterInfoX2_Get>(module, "ADL2_Adapter_AdapterInfoX2_Get");
  auto displays = Entry<adl::Display_DisplayInfo_Get2>(module, "ADL2_Display_DisplayInfo_Get");

  adl::Context context = nullptr;
  // The second argument, 1, asks ADL for adapters that are present. The context created here must
  // be passed to each ADL2 call and destroyed at the end.
  ASSERT_EQ(adl::kOk, create(CountingAlloc, 1, &context, adl::kThreadingLocked));
  EXPECT_EQ(1, sim::ledger().live(sim::Resource::AdlContext));

  adl::AdapterInfo *adapters = nullptr;
  ASSERT_EQ(adl::kOk, info(context, &adapters));
  EXPECT_EQ(1, adapters[1].iAdapterIndex);
  int count = 0;
  adl::DisplayInfo *records = nullptr;
  ASSERT_EQ(adl::kOk, displays(context, 0, &count, &records, 0));
  EXPECT_EQ(1, count);
  EXPECT_EQ(3, records[0].iDisplayInfoValue);
  EXPECT_EQ(0, records[0].displayID.iDisplayLogicalAdapterIndex);
  // The requests in order: two adapter records of 1572 bytes, 3144 in all, then one display record
  // of 552. Creating the context asks for nothing through the callback.
  EXPECT_EQ((std::vector<int>{2 * 1572, 552}), g_requested);
  std::free(adapters);
  std::free(records);

  EXPECT_EQ(adl::kOk, destroy(context));
  // Closing twice, or using a closed context, must give an error and leave the count of open
  // contexts at 0.
  EXPECT_NE(adl::kOk, destroy(context)); // closed already
  EXPECT_NE(adl::kOk, info(context, &adapters));
  EXPECT_EQ(0, sim::ledger().live(sim::Resource::AdlContext));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(AdlModuleTest, ColourSetsKeepToTheRangeAndTheTemperatureSource) {
  HMODULE module = Load();
  auto create = Entry<adl::Main_ControlX2_Create>(module, "ADL2_Main_ControlX2_Create");
  auto destroy = Entry<adl::Main_Control_Destroy>(module, "ADL2_Main_Control_Destroy");
  auto set = Entry<adl::Display_Color_Set2>(module, "ADL2_Display_Color_Set");
  auto source = Entry<adl::Display_ColorTemperatureSource_Set2>(
      module, "ADL2_Display_ColorTemperatureSource_Set");
  adl::Context context = nullptr;
  ASSERT_EQ(adl::kOk, create(CountingAlloc, 1, &context, adl::kThreadingLocked));

  // One above the maximum is refused and not cut to 100: clamping is the caller's business. The
  // -40 that follows lies inside the limits and is stored.
  EXPECT_NE(adl::kOk, set(context, 0, 0, adl::kColorBrightness, 101));
  EXPECT_EQ(adl::kOk, set(context, 0, 0, adl::kColorBrightness, -40));
  // The factory source takes no temperature of the user's.
  EXPECT_NE(adl::kOk, set(context, 0, 0, adl::kColorTemperature, 5000));
  // The same call with 5000 failed just before; switching the source is all that makes it succeed,
  // so the order of the two calls matters.
  EXPECT_EQ(adl::kOk, source(context, 0, 0, adl::kTemperatureSourceUser));
  EXPECT_EQ(adl::kOk, set(context, 0, 0, adl::kColorTemperature, 5000));
  EXPECT_NE(adl::kOk, set(context, 0, 1, adl::kColorTemperature, 5000)); // no such display

  const sim::AdlDisplay &display = sim::adl().adapters[0].displays[0];
  EXPECT_EQ(-40, display.brightness->current);
  EXPECT_EQ(5000, display.temperature->current);
  destroy(context);
  FreeLibrary(module);
  EXPECT_TRUE(LedgerClean());
}

// A method called by its place in the interface's table, as a caller
// compiled against another declaration of the interface would call it.
template <typename Fn> Fn Slot(void *object, int slot) {
  return reinterpret_cast<Fn>((*reinterpret_cast<void ***>(object))[slot]);
}

// Works on the Intel object through raw COM calls. COM is started in SetUp() and ended in
// TearDown(), so a test must release its interface pointers before it returns.
class IntelObjectTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::com::reset_process_state();
    sim::load_profile(json::parse(R"({"base": "default", "intel_graphics": {
      "displays": [{"name": "\\\\.\\DISPLAY1", "device_id": 4100}],
      "sharpness": 40, "color": [1, 0, 0, 0, 1, 0, 0, 0, 1]}})"));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override { CoUninitialize(); }
};

TEST_F(IntelObjectTest, MethodsAnswerAtTheirPlaces) {
  IUnknown *unknown = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(igfx::kClsid, nullptr, igfx::kClassContext, IID_IUnknown,
                                   reinterpret_cast<void **>(&unknown)));
  EXPECT_EQ(S_OK, OleRun(unknown));
  void *cui = nullptr;
  ASSERT_EQ(S_OK, unknown->QueryInterface(igfx::kIidExternal8, &cui));
  // The interface pointer from QueryInterface holds its own reference, so the object outlives this
  // release.
  unknown->Release();

  using QueryId = HRESULT(STDMETHODCALLTYPE *)(void *, BSTR, ULONG, ULONG *, ULONG *);
  // The method takes a BSTR, which carries its length in front of the text; a plain string literal
  // would not do.
  BSTR name = SysAllocString(u"\\\\.\\DISPLAY1");
  ULONG id = 0, second = 0;
  EXPECT_EQ(S_OK, Slot<QueryId>(cui, igfx::kSlotQueryDeviceIdByName)(cui, name, 0, &id, &second));
  EXPECT_EQ(4100u, id);
  SysFreeString(name);

  using SetRamp = HRESULT(STDMETHODCALLTYPE *)(void *, ULONG, ULONG, USHORT *, ULONG *);
  // 768 entries are 256 for each of three colours. The method is given the size in bytes, 768 * 2
  // = 1536.
  std::vector<USHORT> ramp(768, 7);
  // Preset to 1 here and before the later calls, so that a 0 afterwards proves the method wrote
  // its status.
  ULONG status = 1;
  EXPECT_EQ(S_OK, Slot<SetRamp>(cui, igfx::kSlotSetGammaRamp)(cui, id, 1536, ramp.data(), &status));
  EXPECT_EQ(0u, status);
  ASSERT_TRUE(sim::intel_graphics().last_ramp);
  EXPECT_EQ(std::vector<uint16_t>(768, 7), sim::intel_graphics().last_ramp->levels);

  using Block = HRESULT(STDMETHODCALLTYPE *)(void *, const GUID *, ULONG, void *, ULONG *);
  // Nine ULONGs, with the sharpness value at index 7. The read below fills in only the first field
  // and must get the 55 back in the same place.
  ULONG sharpness[9] = {2, 0, 0, 0, 1, 1, 0, 55, 0};
  status = 1;
  EXPECT_EQ(S_OK, Slot<Block>(cui, igfx::kSlotWriteDataBlock)(
                      cui, &igfx::kSharpnessBlock, sizeof(sharpness), sharpness, &status));
  EXPECT_EQ(0u, status);
  ULONG read[9] = {2};
  status = 1;
  EXPECT_EQ(S_OK, Slot<Block>(cui, igfx::kSlotReadDataBlock)(cui, &igfx::kSharpnessBlock,
                                                             sizeof(read), read, &status));
  EXPECT_EQ(0u, status);
  EXPECT_EQ(55u, read[7]);

  // The profile's only display has device ID 4100, so 9999 names none. The refusal is expected in
  // the status, which is why the call's HRESULT is not looked at.
  ULONG color[23] = {1, 9999};
  color[22] = 2;
  status = 1;
  Slot<Block>(cui, igfx::kSlotReadDataBlock)(cui, &igfx::kColorBlock, sizeof(color), color,
                                             &status);
  EXPECT_NE(0u, status); // not a device of this object
  // Each COM interface starts with IUnknown's methods, so the untyped pointer can be released
  // through that type.
  static_cast<IUnknown *>(cui)->Release();
  EXPECT_TRUE(LedgerClean());
}

TEST_F(IntelObjectTest, MachineWithoutTheObject) {
  sim::intel_graphics().present = false;
  IUnknown *unknown = nullptr;
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(igfx::kClsid, nullptr, igfx::kClassContext, IID_IUnknown,
                             reinterpret_cast<void **>(&unknown)));
  EXPECT_TRUE(LedgerClean());
}

} // namespace
