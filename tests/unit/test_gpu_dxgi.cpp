// The stand-in's dxgi.dll: the module and its exports as the loader serves
// them, the factory's adapter enumeration and the adapters' descriptions,
// with every object counted in the ledger until its last reference goes.
#include "fixture.h"

#include <sim/graphics.h>
#include <sim/loader.h>

#include <windows.h>
#include <dxgi.h>

#include <string>

using sim::json;

namespace {

using CreateFactory = HRESULT(WINAPI *)(REFIID, void **);

// Checks the simulated DXGI module at the level of raw COM calls. Tests load the library, look up
// a factory export, create a factory and walk its adapters, releasing every reference by hand.
// Adapters keep their factory alive, so the ledger's count of live objects depends on the order of
// the releases. SetUp installs a profile with two adapters, the second with just a description;
// the last test replaces it with one profile per case.
class DxgiTest : public MachineTest {
protected:
  void SetUp() override {
    MachineTest::SetUp();
    sim::load_profile(json::parse(R"({"graphics": {"dxgi": {"adapters": [
      {"description": "Contoso Graphics", "vendor_id": 32902, "device_id": 42912, "subsys_id": 7,
       "revision": 4, "dedicated_video_memory": 5368709120, "shared_system_memory": 1024,
       "luid": 81604378625},
      {"description": "Fabrikam Render"}]}}})"));
  }

  static HMODULE Load() { return LoadLibraryW(u"C:\\Windows\\system32\\dxgi.dll"); }

  // The result stays null when the export is missing, which the case table of the last test relies
  // on. Going through void * avoids a direct cast between unrelated function pointer types.
  static CreateFactory Find(HMODULE dxgi, const char *name) {
    return reinterpret_cast<CreateFactory>(reinterpret_cast<void *>(GetProcAddress(dxgi, name)));
  }
};

TEST_F(DxgiTest, FactoryEnumeratesTheAdaptersAndTheirDescriptions) {
  HMODULE dxgi = Load();
  ASSERT_TRUE(dxgi);
  CreateFactory create = Find(dxgi, "CreateDXGIFactory1");
  ASSERT_TRUE(create);
  IDXGIFactory *factory = nullptr;
  ASSERT_EQ(S_OK, create(IID_IDXGIFactory, reinterpret_cast<void **>(&factory)));

  IDXGIAdapter *adapter = nullptr;
  ASSERT_EQ(S_OK, factory->EnumAdapters(0, &adapter));
  DXGI_ADAPTER_DESC desc;
  ASSERT_EQ(S_OK, adapter->GetDesc(&desc));
  EXPECT_EQ(u"Contoso Graphics", std::u16string(desc.Description));
  EXPECT_EQ(32902u, desc.VendorId);
  EXPECT_EQ(42912u, desc.DeviceId);
  EXPECT_EQ(7u, desc.SubSysId);
  EXPECT_EQ(4u, desc.Revision);
  // This is 5 GiB, more than 32 bits can hold, so a narrowed size would show here.
  EXPECT_EQ(5368709120u, desc.DedicatedVideoMemory);
  // The profile leaves this value out, so it reads as 0.
  EXPECT_EQ(0u, desc.DedicatedSystemMemory);
  EXPECT_EQ(1024u, desc.SharedSystemMemory);
  // The profile gives the LUID as one number: 81604378625 = 19 * 2^32 + 1, hence high part 19 and
  // low part 1.
  EXPECT_EQ(1u, desc.AdapterLuid.LowPart);
  EXPECT_EQ(19, desc.AdapterLuid.HighPart);
  EXPECT_EQ(E_INVALIDARG, adapter->GetDesc(nullptr));

  // The adapter keeps its factory alive, and its parent is that factory.
  EXPECT_EQ(1u, factory->Release());
  IDXGIFactory *parent = nullptr;
  // GetParent adds a reference of its own, which is why parent is released separately below.
  ASSERT_EQ(S_OK, adapter->GetParent(IID_IDXGIFactory, reinterpret_cast<void **>(&parent)));
  EXPECT_EQ(factory, parent);
  // Starts as a non-null marker to prove that a failed enumeration clears the pointer. Index 2 is
  // the first one past the two adapters.
  IDXGIAdapter *end = reinterpret_cast<IDXGIAdapter *>(1);
  EXPECT_EQ(DXGI_ERROR_NOT_FOUND, parent->EnumAdapters(2, &end));
  EXPECT_EQ(nullptr, end);
  EXPECT_EQ(DXGI_ERROR_INVALID_CALL, parent->EnumAdapters(0, nullptr));
  parent->Release();
  adapter->Release();
  FreeLibrary(dxgi);
  EXPECT_TRUE(LedgerClean());
}

// Every reference is counted: the objects are gone once each is released.
TEST_F(DxgiTest, ReferencesReachTheLedger) {
  HMODULE dxgi = Load();
  CreateFactory create = Find(dxgi, "CreateDXGIFactory");
  ASSERT_TRUE(create);
  IDXGIFactory *factory = nullptr;
  ASSERT_EQ(S_OK, create(IID_IDXGIFactory, reinterpret_cast<void **>(&factory)));
  // A factory of the first version answers no 1.1 interface.
  void *newer = reinterpret_cast<void *>(1);
  EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(IID_IDXGIFactory1, &newer));
  EXPECT_EQ(nullptr, newer);
  IDXGIAdapter *first = nullptr, *second = nullptr;
  ASSERT_EQ(S_OK, factory->EnumAdapters(0, &first));
  ASSERT_EQ(S_OK, factory->EnumAdapters(1, &second));
  // One factory and two adapters are live.
  EXPECT_EQ(3, sim::ledger().live(sim::Resource::ComObject));
  EXPECT_EQ(2u, factory->Release()); // held by both adapters
  first->Release();
  // The first adapter is gone; the second one and the factory it holds remain.
  EXPECT_EQ(2, sim::ledger().live(sim::Resource::ComObject));
  // Drops the last reference to the adapter and, through it, to the factory, so the count falls
  // from 2 straight to 0.
  second->Release();
  EXPECT_EQ(0, sim::ledger().live(sim::Resource::ComObject));
  EXPECT_TRUE(FreeLibrary(dxgi));
  EXPECT_TRUE(LedgerClean());
}

TEST_F(DxgiTest, MachinesWithoutTheModuleOrAnExport) {
  // A module can be present with one export or none, whereas "present": false and a null section
  // both make the load itself fail.
  struct Case {
    const char *dxgi;
    bool module;
    bool factory1;
    bool factory;
  } cases[] = {
      {R"({"exports": ["CreateDXGIFactory"]})", true, false, true},
      {R"({"exports": ["CreateDXGIFactory1"]})", true, true, false},
      {R"({"exports": []})", true, false, false},
      {R"({"present": false})", false, false, false},
      {"null", false, false, false},
  };
  for (const Case &c : cases) {
    sim::load_profile(json{{"graphics", {{"dxgi", json::parse(c.dxgi)}}}});
    HMODULE dxgi = Load();
    EXPECT_EQ(c.module, dxgi != nullptr) << c.dxgi;
    if (!dxgi) continue;
    EXPECT_EQ(c.factory1, Find(dxgi, "CreateDXGIFactory1") != nullptr) << c.dxgi;
    EXPECT_EQ(c.factory, Find(dxgi, "CreateDXGIFactory") != nullptr) << c.dxgi;
    FreeLibrary(dxgi);
  }
  EXPECT_TRUE(LedgerClean());
}

} // namespace
