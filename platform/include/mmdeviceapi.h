/* The multimedia device API of the stand-in platform: the device enumerator
 * (created with CoCreateInstance) and the endpoint devices it hands out.
 * Interfaces are declared with Windows' names, method order and signatures.
 *
 * This platform answers the default endpoint of each data flow, an endpoint
 * looked up by its ID and IMMDevice::Activate for IAudioEndpointVolume; the
 * enumeration of every endpoint, property stores and endpoint notification
 * callbacks answer E_NOTIMPL. */
#pragma once

#include <winnt.h>
#include <winerror.h>
#include <objbase.h>

#ifdef __cplusplus

/* No endpoint of the kind asked for: HRESULT_FROM_WIN32(ERROR_NOT_FOUND). */
#define E_NOTFOUND ((HRESULT)0x80070490L)

/* Endpoint states (IMMDevice::GetState). */
#define DEVICE_STATE_ACTIVE 0x00000001
#define DEVICE_STATE_DISABLED 0x00000002
#define DEVICE_STATE_NOTPRESENT 0x00000004
#define DEVICE_STATE_UNPLUGGED 0x00000008
#define DEVICE_STATEMASK_ALL 0x0000000F

typedef enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count = 3 } EDataFlow;

typedef enum ERole {
  eConsole = 0,
  eMultimedia = 1,
  eCommunications = 2,
  ERole_enum_count = 3
} ERole;

struct tagPROPVARIANT;
typedef struct tagPROPVARIANT PROPVARIANT;
struct IPropertyStore;
/* Endpoint notifications are not part of this platform. */
struct IMMNotificationClient;

WINSIM_EXTERN_C const CLSID CLSID_MMDeviceEnumerator;
WINSIM_EXTERN_C const IID IID_IMMDeviceEnumerator;
WINSIM_EXTERN_C const IID IID_IMMDevice;
WINSIM_EXTERN_C const IID IID_IMMDeviceCollection;

struct IMMDevice : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx,
                                             PROPVARIANT *pActivationParams,
                                             void **ppInterface) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess,
                                                      IPropertyStore **ppProperties) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR *ppstrId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD *pdwState) = 0;
};

struct IMMDeviceCollection : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT *pcDevices) = 0;
  virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice **ppDevice) = 0;
};

struct IMMDeviceEnumerator : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                       IMMDeviceCollection **ppDevices) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                            IMMDevice **ppEndpoint) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR pwstrId, IMMDevice **ppDevice) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  RegisterEndpointNotificationCallback(IMMNotificationClient *pClient) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient *pClient) = 0;
};

#endif /* __cplusplus */
