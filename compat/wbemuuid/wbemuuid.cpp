// The ids that <wbemidl.h> declares, defined here once: <initguid.h> turns
// each of its DEFINE_GUID declarations into a definition.
#include <windows.h>

#include <initguid.h>

#include <wbemidl.h>
