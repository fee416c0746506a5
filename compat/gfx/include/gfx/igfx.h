// The Intel graphics common-user-interface object as this library uses it:
// its class, and the CUIExternal8 interface with the operations called at
// their places in the interface's table of methods. The interface grows from
// two base interfaces; the methods this library never calls keep their
// places under Reserved names.
#pragma once

#include <objbase.h>
#include <oleauto.h>

namespace igfx {

// {7160A13D-73DA-4CEA-95B9-37356478588A}
inline constexpr CLSID kClsid = {
    0x7160A13D, 0x73DA, 0x4CEA, {0x95, 0xB9, 0x37, 0x35, 0x64, 0x78, 0x58, 0x8A}};
// The creation context: in-process server and handler, local and remote server.
inline constexpr DWORD kClassContext = 0x17;

// {27E7234F-429F-4787-AC8F-8AADDED01355}
inline constexpr IID kIidExternalBase = {
    0x27E7234F, 0x429F, 0x4787, {0xAC, 0x8F, 0x8A, 0xAD, 0xDE, 0xD0, 0x13, 0x55}};
// {AFB6489F-4515-44AA-8DF7-ED28EA46283C}
inline constexpr IID kIidExternalGamma = {
    0xAFB6489F, 0x4515, 0x44AA, {0x8D, 0xF7, 0xED, 0x28, 0xEA, 0x46, 0x28, 0x3C}};
// {F932C038-6484-45CA-8FA1-7C8C279F7AEE}
inline constexpr IID kIidExternal8 = {
    0xF932C038, 0x6484, 0x45CA, {0x8F, 0xA1, 0x7C, 0x8C, 0x27, 0x9F, 0x7A, 0xEE}};

// Data blocks of ReadDataBlock and WriteDataBlock.
// {FB92D641-B038-40B7-9F99-E25E1274392D}: 9 u32, the sharpness value at [7].
inline constexpr GUID kSharpnessBlock = {
    0xFB92D641, 0xB038, 0x40B7, {0x9F, 0x99, 0xE2, 0x5E, 0x12, 0x74, 0x39, 0x2D}};
constexpr ULONG kSharpnessBlockFields = 9;
// {F64A0177-1CBC-46D8-9982-85FD1D59B9B1}: 23 u32, nine floats at [11] to [19].
inline constexpr GUID kColorBlock = {
    0xF64A0177, 0x1CBC, 0x46D8, {0x99, 0x82, 0x85, 0xFD, 0x1D, 0x59, 0xB9, 0xB1}};
constexpr ULONG kColorBlockFields = 23;
constexpr ULONG kColorFirstFloat = 11;
constexpr ULONG kColorFloats = 9;

// A gamma ramp: 256 levels of red, then green, then blue.
constexpr ULONG kRampLevels = 256;
constexpr ULONG kRampBytes = 3 * kRampLevels * sizeof(USHORT);

#define IGFX_RESERVED(n) virtual HRESULT STDMETHODCALLTYPE Reserved##n() = 0

// Methods 3 to 25.
struct CUIExternalBase : public IUnknown {
  // The device ID of a display, by its device name ("\\.\DISPLAY1").
  virtual HRESULT STDMETHODCALLTYPE QueryDeviceIdByName(BSTR name, ULONG flags, ULONG *device_id,
                                                        ULONG *second) = 0;
  IGFX_RESERVED(4);
  IGFX_RESERVED(5);
  IGFX_RESERVED(6);
  IGFX_RESERVED(7);
  IGFX_RESERVED(8);
  IGFX_RESERVED(9);
  IGFX_RESERVED(10);
  IGFX_RESERVED(11);
  IGFX_RESERVED(12);
  IGFX_RESERVED(13);
  IGFX_RESERVED(14);
  IGFX_RESERVED(15);
  IGFX_RESERVED(16);
  IGFX_RESERVED(17);
  IGFX_RESERVED(18);
  IGFX_RESERVED(19);
  IGFX_RESERVED(20);
  IGFX_RESERVED(21);
  IGFX_RESERVED(22);
  IGFX_RESERVED(23);
  IGFX_RESERVED(24);
  IGFX_RESERVED(25);
};

// Methods 26 to 42.
struct CUIExternalGamma : public CUIExternalBase {
  // Loads a ramp of `size` bytes into the display; *status 0 is success.
  virtual HRESULT STDMETHODCALLTYPE SetGammaRamp(ULONG device_id, ULONG size, USHORT *ramp,
                                                 ULONG *status) = 0;
  IGFX_RESERVED(27);
  IGFX_RESERVED(28);
  IGFX_RESERVED(29);
  IGFX_RESERVED(30);
  IGFX_RESERVED(31);
  IGFX_RESERVED(32);
  IGFX_RESERVED(33);
  IGFX_RESERVED(34);
  IGFX_RESERVED(35);
  IGFX_RESERVED(36);
  IGFX_RESERVED(37);
  IGFX_RESERVED(38);
  IGFX_RESERVED(39);
  IGFX_RESERVED(40);
  IGFX_RESERVED(41);
  IGFX_RESERVED(42);
};

// Methods 43 and 44. The block carries input fields and receives the answer
// (read) or carries the new value (write); *status 0 is success.
struct CUIExternal8 : public CUIExternalGamma {
  virtual HRESULT STDMETHODCALLTYPE ReadDataBlock(const GUID *block, ULONG size, void *data,
                                                  ULONG *status) = 0;
  virtual HRESULT STDMETHODCALLTYPE WriteDataBlock(const GUID *block, ULONG size, void *data,
                                                   ULONG *status) = 0;
};

#undef IGFX_RESERVED

// The places of the methods this library calls.
constexpr int kSlotQueryDeviceIdByName = 3;
constexpr int kSlotSetGammaRamp = 26;
constexpr int kSlotReadDataBlock = 43;
constexpr int kSlotWriteDataBlock = 44;

} // namespace igfx
