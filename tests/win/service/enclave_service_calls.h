// What the Windows build's stand-in for EnclaveService.dll remembers of the
// calls it gets: tests/win/service/enclave_service.cpp exports it under
// kEnclaveServiceCallsName, for tests/win/test_win_enclave.cpp.
#pragma once

#include <windows.h>

struct EnclaveServiceCall {
  char entry[40];             // the entry point's name
  const void *length_pointer; // the first argument
  ULONG length_on_entry;      // what it pointed to when the call began
  const void *input;
  ULONG input_length;
  void *output; // null for the two length entry points
  ULONG output_capacity;
};

struct EnclaveServiceCalls {
  ULONG count;             // calls since the library was loaded
  EnclaveServiceCall last; // the latest of them
};

// const EnclaveServiceCalls *EnclaveServiceCallsSoFar(void)
using EnclaveServiceCallsFunction = const EnclaveServiceCalls *(*)(void);
inline constexpr const char kEnclaveServiceCallsName[] = "EnclaveServiceCallsSoFar";
