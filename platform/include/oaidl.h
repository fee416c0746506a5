/* OLE Automation data types of the stand-in platform: SAFEARRAY and VARIANT,
 * laid out as Windows lays them out. */
#pragma once

#include <winnt.h>
#include <wtypes.h>
#include <unknwn.h>

typedef struct tagSAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
} SAFEARRAYBOUND, *LPSAFEARRAYBOUND;

typedef struct tagSAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  ULONG cLocks;
  PVOID pvData;
  SAFEARRAYBOUND rgsabound[1];
} SAFEARRAY, *LPSAFEARRAY;

/* SAFEARRAY feature flags. */
#define FADF_AUTO 0x0001
#define FADF_STATIC 0x0002
#define FADF_EMBEDDED 0x0004
#define FADF_FIXEDSIZE 0x0010
#define FADF_RECORD 0x0020
#define FADF_HAVEIID 0x0040
#define FADF_HAVEVARTYPE 0x0080
#define FADF_BSTR 0x0100
#define FADF_UNKNOWN 0x0200
#define FADF_DISPATCH 0x0400
#define FADF_VARIANT 0x0800

#ifdef __cplusplus
struct IDispatch;
#else
typedef struct IDispatch IDispatch;
typedef struct IUnknown IUnknown;
#endif

typedef struct tagVARIANT VARIANT;
WINSIM_NAMELESS struct tagVARIANT {
  WINSIM_NAMELESS union {
    WINSIM_NAMELESS struct {
      VARTYPE vt;
      WORD wReserved1;
      WORD wReserved2;
      WORD wReserved3;
      WINSIM_NAMELESS union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown *punkVal;
        IDispatch *pdispVal;
        SAFEARRAY *parray;
        BYTE *pbVal;
        SHORT *piVal;
        LONG *plVal;
        LONGLONG *pllVal;
        VARIANT_BOOL *pboolVal;
        BSTR *pbstrVal;
        VARIANT *pvarVal;
        PVOID byref;
        CHAR cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        INT intVal;
        UINT uintVal;
        WINSIM_NAMELESS struct {
          PVOID pvRecord;
          PVOID pRecInfo;
        };
      };
    };
    struct {
      WORD wReserved;
      BYTE scale;
      BYTE sign;
      ULONG Hi32;
      ULONGLONG Lo64;
    } decVal;
  };
};
#ifdef __cplusplus
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void *), "VARIANT keeps the Windows layout");
#endif
typedef VARIANT VARIANTARG;
typedef VARIANT *LPVARIANT, *LPVARIANTARG;

#define V_VT(v) ((v)->vt)
#define V_ISARRAY(v) (V_VT(v) & VT_ARRAY)
#define V_BSTR(v) ((v)->bstrVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_UI1(v) ((v)->bVal)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_UI4(v) ((v)->ulVal)
#define V_I8(v) ((v)->llVal)
#define V_UI8(v) ((v)->ullVal)
#define V_ARRAY(v) ((v)->parray)
#define V_UNKNOWN(v) ((v)->punkVal)
