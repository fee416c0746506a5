// dxgi.dll of the simulated machine: the module and its two factory entry
// points, served by the loader, and a factory that enumerates the adapters of
// the "graphics" section. Factories and adapters are COM objects with real
// reference counts in the ledger; an adapter holds its factory.
#include <sim/com.h>
#include <sim/faults.h>
#include <sim/graphics.h>
#include <sim/loader.h>

#include <windows.h>
#include <dxgi.h>

#include <algorithm>
#include <cstring>

extern "C" const IID IID_IDXGIObject = {
    0xaec22fb8, 0x76f3, 0x4639, {0x9b, 0xe0, 0x28, 0xeb, 0x43, 0xa6, 0x7a, 0x2e}};
extern "C" const IID IID_IDXGIAdapter = {
    0x2411e7e1, 0x12ac, 0x4ccf, {0xbd, 0x14, 0x97, 0x98, 0xe8, 0x53, 0x4d, 0xc0}};
extern "C" const IID IID_IDXGIAdapter1 = {
    0x29038f61, 0x3839, 0x4626, {0x91, 0xfd, 0x08, 0x68, 0x79, 0x01, 0x1a, 0x05}};
extern "C" const IID IID_IDXGIFactory = {
    0x7b7166ec, 0x21c7, 0x44ae, {0xb2, 0x1a, 0xc9, 0xae, 0x32, 0x1a, 0xe3, 0x69}};
extern "C" const IID IID_IDXGIFactory1 = {
    0x770aae78, 0xf26f, 0x4dba, {0xa8, 0x29, 0x25, 0x3c, 0x83, 0xd1, 0xb3, 0x87}};

SIM_COM_INTERFACE(IDXGIAdapter1);
SIM_COM_INTERFACE(IDXGIFactory1);

namespace {

class DxgiFactory;

// One adapter as EnumAdapters found it: its description is fixed then.
class Adapter : public sim::com::Object<IDXGIAdapter1> {
public:
  Adapter(IDXGIFactory *factory, const sim::DxgiAdapter &adapter)
      : factory_(factory), adapter_(adapter) {
    factory_->AddRef();
  }

  STDMETHODIMP SetPrivateData(REFGUID, UINT, const void *) override { return E_NOTIMPL; }
  STDMETHODIMP SetPrivateDataInterface(REFGUID, const IUnknown *) override { return E_NOTIMPL; }
  STDMETHODIMP GetPrivateData(REFGUID, UINT *, void *) override { return DXGI_ERROR_NOT_FOUND; }
  STDMETHODIMP GetParent(REFIID riid, void **ppParent) override {
    return factory_->QueryInterface(riid, ppParent);
  }
  STDMETHODIMP EnumOutputs(UINT, IDXGIOutput **ppOutput) override {
    if (!ppOutput) return DXGI_ERROR_INVALID_CALL;
    *ppOutput = nullptr;
    return DXGI_ERROR_NOT_FOUND;
  }
  STDMETHODIMP GetDesc(DXGI_ADAPTER_DESC *pDesc) override {
    if (auto f = sim::fault("IDXGIAdapter::GetDesc")) return HRESULT(f->result);
    if (!pDesc) return E_INVALIDARG;
    fill(*pDesc);
    return S_OK;
  }
  STDMETHODIMP CheckInterfaceSupport(REFGUID, LARGE_INTEGER *) override {
    return DXGI_ERROR_UNSUPPORTED;
  }
  STDMETHODIMP GetDesc1(DXGI_ADAPTER_DESC1 *pDesc) override {
    if (auto f = sim::fault("IDXGIAdapter1::GetDesc1")) return HRESULT(f->result);
    if (!pDesc) return E_INVALIDARG;
    fill(*pDesc);
    pDesc->Flags = DXGI_ADAPTER_FLAG_NONE;
    return S_OK;
  }

protected:
  ~Adapter() override { factory_->Release(); }
  void *query_more(REFIID riid) override {
    if (riid == IID_IDXGIAdapter) return static_cast<IDXGIAdapter *>(this);
    if (riid == IID_IDXGIObject) return static_cast<IDXGIObject *>(this);
    return nullptr;
  }

private:
  template <typename Desc> void fill(Desc &desc) const {
    std::memset(&desc, 0, sizeof(desc));
    size_t units = std::min(adapter_.description.size(), std::size(desc.Description) - 1);
    std::memcpy(desc.Description, adapter_.description.data(), units * sizeof(WCHAR));
    desc.VendorId = adapter_.vendor_id;
    desc.DeviceId = adapter_.device_id;
    desc.SubSysId = adapter_.subsys_id;
    desc.Revision = adapter_.revision;
    desc.DedicatedVideoMemory = SIZE_T(adapter_.dedicated_video_memory);
    desc.DedicatedSystemMemory = SIZE_T(adapter_.dedicated_system_memory);
    desc.SharedSystemMemory = SIZE_T(adapter_.shared_system_memory);
    desc.AdapterLuid.LowPart = DWORD(adapter_.luid);
    desc.AdapterLuid.HighPart = LONG(adapter_.luid >> 32);
  }

  IDXGIFactory *factory_;
  sim::DxgiAdapter adapter_;
};

// A factory of either version: one made by CreateDXGIFactory answers only
// the version 1.0 interfaces.
class DxgiFactory : public sim::com::Object<IDXGIFactory1> {
public:
  explicit DxgiFactory(bool version1) : version1_(version1) {}

  STDMETHODIMP SetPrivateData(REFGUID, UINT, const void *) override { return E_NOTIMPL; }
  STDMETHODIMP SetPrivateDataInterface(REFGUID, const IUnknown *) override { return E_NOTIMPL; }
  STDMETHODIMP GetPrivateData(REFGUID, UINT *, void *) override { return DXGI_ERROR_NOT_FOUND; }
  STDMETHODIMP GetParent(REFIID, void **ppParent) override {
    if (ppParent) *ppParent = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP EnumAdapters(UINT Adapter, IDXGIAdapter **ppAdapter) override {
    if (auto f = sim::fault("IDXGIFactory::EnumAdapters")) return HRESULT(f->result);
    return enumerate(Adapter, IID_IDXGIAdapter, reinterpret_cast<void **>(ppAdapter));
  }
  STDMETHODIMP MakeWindowAssociation(HWND, UINT) override { return E_NOTIMPL; }
  STDMETHODIMP GetWindowAssociation(HWND *pWindowHandle) override {
    if (!pWindowHandle) return DXGI_ERROR_INVALID_CALL;
    *pWindowHandle = nullptr;
    return S_OK;
  }
  STDMETHODIMP CreateSwapChain(IUnknown *, DXGI_SWAP_CHAIN_DESC *,
                               IDXGISwapChain **ppSwapChain) override {
    if (ppSwapChain) *ppSwapChain = nullptr;
    return DXGI_ERROR_UNSUPPORTED;
  }
  STDMETHODIMP CreateSoftwareAdapter(HMODULE, IDXGIAdapter **ppAdapter) override {
    if (ppAdapter) *ppAdapter = nullptr;
    return DXGI_ERROR_INVALID_CALL;
  }
  STDMETHODIMP EnumAdapters1(UINT Adapter, IDXGIAdapter1 **ppAdapter) override {
    if (auto f = sim::fault("IDXGIFactory1::EnumAdapters1")) return HRESULT(f->result);
    return enumerate(Adapter, IID_IDXGIAdapter1, reinterpret_cast<void **>(ppAdapter));
  }
  STDMETHODIMP_(BOOL) IsCurrent() override { return TRUE; }

protected:
  void *query_more(REFIID riid) override {
    if (riid == IID_IDXGIFactory) return static_cast<IDXGIFactory *>(this);
    if (riid == IID_IDXGIObject) return static_cast<IDXGIObject *>(this);
    return nullptr;
  }

private:
  HRESULT enumerate(UINT index, REFIID riid, void **ppAdapter) {
    if (!ppAdapter) return DXGI_ERROR_INVALID_CALL;
    *ppAdapter = nullptr;
    const std::vector<sim::DxgiAdapter> &adapters = sim::graphics_state().dxgi.adapters;
    if (index >= adapters.size()) return DXGI_ERROR_NOT_FOUND;
    return sim::com::hand_out(new Adapter(this, adapters[index]), riid, ppAdapter);
  }

  bool version1_;

public:
  // The 1.1 interface only for a factory of that version.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **ppv) override {
    if (!version1_ && riid == IID_IDXGIFactory1) {
      if (ppv) *ppv = nullptr;
      return E_NOINTERFACE;
    }
    return Object::QueryInterface(riid, ppv);
  }
};

HRESULT create_factory(bool version1, REFIID riid, void **ppFactory) {
  if (!ppFactory) return DXGI_ERROR_INVALID_CALL;
  *ppFactory = nullptr;
  return sim::com::hand_out(new DxgiFactory(version1), riid, ppFactory);
}

} // namespace

extern "C" HRESULT WINAPI CreateDXGIFactory(REFIID riid, void **ppFactory) {
  if (auto f = sim::fault("CreateDXGIFactory")) return HRESULT(f->result);
  return create_factory(false, riid, ppFactory);
}

extern "C" HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void **ppFactory) {
  if (auto f = sim::fault("CreateDXGIFactory1")) return HRESULT(f->result);
  return create_factory(true, riid, ppFactory);
}

namespace {

[[maybe_unused]] const bool g_dxgi_registered = [] {
  sim::ModuleOptions options;
  options.present = [] { return sim::graphics_state().dxgi.present; };
  sim::register_module("dxgi.dll", std::move(options));
  sim::register_export("dxgi.dll", "CreateDXGIFactory1", sim::as_farproc(&CreateDXGIFactory1),
                       [] { return sim::graphics_state().dxgi.factory1; });
  sim::register_export("dxgi.dll", "CreateDXGIFactory", sim::as_farproc(&CreateDXGIFactory),
                       [] { return sim::graphics_state().dxgi.factory; });
  return true;
}();

} // namespace
