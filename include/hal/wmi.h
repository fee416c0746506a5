// CWMI: the library's way into WMI. One object serves one namespace
// (ROOT\CIMV2 for the standard classes, ROOT\WMI for the firmware and monitor
// classes); every query opens and releases its own connection, so the object
// holds no WMI interface between calls. It also carries the firmware method
// channel (OemWMIMethod.OemWMIfun) and the power and brightness operations
// built on it. C++ only; exported whole.
//
// Failures are reported by each member's return value, with one exception:
// when a COM string cannot be allocated, a member throws
// ATL::CAtlException or _com_error with E_OUTOFMEMORY, and the library does
// not catch it inside CWMI. C++ callers of the class see that exception; the
// library's own C exports catch it at their boundary and return 0.
#pragma once

#include <hal/hal.h>

#include <oleauto.h>

#include <string>

struct IWbemLocator;
struct IWbemServices;

using WString = std::basic_string<WCHAR>;

// The processor class that the firmware reports through its processor code.
enum CPUType {
  CPUTYPE_CODE_HIGH = 0, // processor code 11 or more
  CPUTYPE_CODE_LOW = 1,  // processor code 1 to 10
  CPUTYPE_NONE = 2,      // code 0, or the firmware gave no answer
};

class HALAPI CWMI {
public:
  // Initialises COM and COM security for this thread (see Init).
  explicit CWMI(WString strNamespace);
  CWMI(const CWMI &other);
  CWMI &operator=(const CWMI &other);
  ~CWMI();

  // Initialises COM (multithreaded apartment) and process-wide COM security,
  // accepting the states in which either was already done. Retries after a
  // failure; returns whether the object is usable.
  bool Init();

  // Queries. Each runs one WQL query on its own connection and converts one
  // property. Failure values: false, an empty string or 0xFFFFFFFF.
  //
  // The first row's array property: copies `nOutLength` bytes to `pOut`,
  // zero-filling what the array does not hold.
  bool Select(const WString &strQuery, const WString &strProperty, BYTE *pOut, int nOutLength);
  // The first row's string property.
  WString SelectStr(const WString &strQuery, const WString &strProperty);
  // Every row's string property of a class, joined with ";".
  WString SelectStrA(const WString &strClassName, const WString &strProperty);
  // Every row's string property of a query, joined with ";".
  WString SelectStrB(const WString &strQuery, const WString &strProperty);
  // The first row's 32-bit (or 8-bit, zero-extended) property.
  UINT SelectUInt(const WString &strQuery, const WString &strProperty);
  // The first row's boolean property.
  bool SelectBool(const WString &strQuery, const WString &strProperty);
  // Every row's non-zero integer property of a class in decimal, joined with
  // ";".
  WString SelectUIntArray(const WString &strClassName, const WString &strProperty);

  // Firmware method channel: sends 64 input bytes to OemWMIMethod.OemWMIfun
  // and copies the reply (byte 0 is the firmware's status, 0 meaning done).
  // True when the method ran and the reply was copied.
  bool GetOutPutUIntEx(BYTE *pInput, UINT nInputLength, BYTE *pOutput, UINT nOutputLength);
  // Sends the command word (input bytes 0 to 7, little-endian).
  bool GetOutPutUInt(UINT64 u64Command, BYTE *pOutput, UINT nOutputLength);
  // Sends the command given as a hexadecimal number ("0x10C03"); false for a
  // malformed text, without calling the firmware.
  bool GetOutPutUIntByString(std::string strCommand, BYTE *pOutput, UINT nOutputLength);

  // Power and brightness operations (namespace ROOT\WMI).
  bool StartSuperSaver();
  bool StopSuperSaver();
  bool GetPL1(UINT &nPL1);
  bool GetPL1(float &fPL1);
  bool SetPL1(UINT nPL1);
  // True only when the firmware answered both resets with a non-zero status.
  bool SetOdvp0ToDefault();
  // Level in percent; raised by 10/7 (never above 100) while battery saver
  // is on.
  bool SetMonitorBrightness(UINT nLevel);
  bool SetMonitorBrightness(const WString &strLevel);
  // The current level, 0xFFFFFFFF on failure.
  UINT GetMonitorBrightness();

private:
  friend class CWMITestPeer;
  friend class CWMIRows; // the library's row-by-row reads (hal/wmi_rows.h)

  bool InitCom();
  bool InitSecurity();
  // Opens the connection of one query; the caller releases both pointers
  // whatever the result.
  bool InitInstance(IWbemLocator *&pLocator, IWbemServices *&pServices);
  WString GetObjectPath(const WCHAR *pszClassName);
  CPUType GetCpuType();
  bool SetOdvpXToDefault(UINT nIndex);

  BSTR m_bstrClassName;
  BSTR m_bstrMethodName;
  bool m_bInitialized;
  WString m_strNamespace;
  bool m_bOwnCom;
};
