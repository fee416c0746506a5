/* DXGI's adapter enumeration, as the stand-in's dxgi.dll serves it: the
 * factory and adapter interfaces in Windows' vtable order and the adapter
 * description records in Windows' layout. The methods this machine does not
 * model (outputs, swap chains, window association, private data) are there
 * to keep the vtables whole and answer a failure. */
#pragma once

#include <unknwn.h>

#define DXGI_ERROR_INVALID_CALL ((HRESULT)0x887A0001L)
#define DXGI_ERROR_NOT_FOUND ((HRESULT)0x887A0002L)
#define DXGI_ERROR_UNSUPPORTED ((HRESULT)0x887A0004L)

/* The fields both versions of the description share, in their order. */
#define WINSIM_DXGI_ADAPTER_DESC_FIELDS                                                            \
  WCHAR Description[128];                                                                          \
  UINT VendorId;                                                                                   \
  UINT DeviceId;                                                                                   \
  UINT SubSysId;                                                                                   \
  UINT Revision;                                                                                   \
  SIZE_T DedicatedVideoMemory;                                                                     \
  SIZE_T DedicatedSystemMemory;                                                                    \
  SIZE_T SharedSystemMemory;                                                                       \
  LUID AdapterLuid;

typedef struct DXGI_ADAPTER_DESC {
  WINSIM_DXGI_ADAPTER_DESC_FIELDS
} DXGI_ADAPTER_DESC;

typedef enum DXGI_ADAPTER_FLAG {
  DXGI_ADAPTER_FLAG_NONE = 0,
  DXGI_ADAPTER_FLAG_REMOTE = 1,
  DXGI_ADAPTER_FLAG_SOFTWARE = 2
} DXGI_ADAPTER_FLAG;

typedef struct DXGI_ADAPTER_DESC1 {
  WINSIM_DXGI_ADAPTER_DESC_FIELDS
  UINT Flags;
} DXGI_ADAPTER_DESC1;

#undef WINSIM_DXGI_ADAPTER_DESC_FIELDS

#ifdef __cplusplus

static_assert(offsetof(DXGI_ADAPTER_DESC, VendorId) == 256 &&
                  offsetof(DXGI_ADAPTER_DESC, Revision) == 268 &&
                  offsetof(DXGI_ADAPTER_DESC, DedicatedVideoMemory) == 272 &&
                  offsetof(DXGI_ADAPTER_DESC, AdapterLuid) == 272 + 3 * sizeof(SIZE_T),
              "DXGI_ADAPTER_DESC as Windows lays it out");

struct IDXGIOutput;
struct IDXGISwapChain;
struct DXGI_SWAP_CHAIN_DESC;

WINSIM_EXTERN_C const IID IID_IDXGIObject;
WINSIM_EXTERN_C const IID IID_IDXGIAdapter;
WINSIM_EXTERN_C const IID IID_IDXGIAdapter1;
WINSIM_EXTERN_C const IID IID_IDXGIFactory;
WINSIM_EXTERN_C const IID IID_IDXGIFactory1;

struct IDXGIObject : public IUnknown {
  STDMETHOD(SetPrivateData)(REFGUID Name, UINT DataSize, const void *pData) PURE;
  STDMETHOD(SetPrivateDataInterface)(REFGUID Name, const IUnknown *pUnknown) PURE;
  STDMETHOD(GetPrivateData)(REFGUID Name, UINT *pDataSize, void *pData) PURE;
  STDMETHOD(GetParent)(REFIID riid, void **ppParent) PURE;
};

struct IDXGIAdapter : public IDXGIObject {
  STDMETHOD(EnumOutputs)(UINT Output, IDXGIOutput **ppOutput) PURE;
  STDMETHOD(GetDesc)(DXGI_ADAPTER_DESC *pDesc) PURE;
  STDMETHOD(CheckInterfaceSupport)(REFGUID InterfaceName, LARGE_INTEGER *pUMDVersion) PURE;
};

struct IDXGIAdapter1 : public IDXGIAdapter {
  STDMETHOD(GetDesc1)(DXGI_ADAPTER_DESC1 *pDesc) PURE;
};

struct IDXGIFactory : public IDXGIObject {
  STDMETHOD(EnumAdapters)(UINT Adapter, IDXGIAdapter **ppAdapter) PURE;
  STDMETHOD(MakeWindowAssociation)(HWND WindowHandle, UINT Flags) PURE;
  STDMETHOD(GetWindowAssociation)(HWND *pWindowHandle) PURE;
  STDMETHOD(CreateSwapChain)
  (IUnknown *pDevice, DXGI_SWAP_CHAIN_DESC *pDesc, IDXGISwapChain **ppSwapChain) PURE;
  STDMETHOD(CreateSoftwareAdapter)(HMODULE Module, IDXGIAdapter **ppAdapter) PURE;
};

struct IDXGIFactory1 : public IDXGIFactory {
  STDMETHOD(EnumAdapters1)(UINT Adapter, IDXGIAdapter1 **ppAdapter) PURE;
  STDMETHOD_(BOOL, IsCurrent)(void) PURE;
};

#endif /* __cplusplus */

WINSIM_BEGIN_C
/* Exported by dxgi.dll, which a program loads at run time. */
HRESULT WINAPI CreateDXGIFactory(REFIID riid, void **ppFactory);
HRESULT WINAPI CreateDXGIFactory1(REFIID riid, void **ppFactory);
WINSIM_END_C
