// Path helpers of the shell's utility library: PathRemoveFileSpecW.
#include <sim/faults.h>

#include <shlwapi.h>
#include <windows.h>

namespace {

bool IsSeparator(WCHAR c) { return c == u'\\'; }

// The length of the part of `path` that names a root and is never cut: a
// drive ("C:"), the two backslashes of a network name, then one backslash
// of a rooted path.
size_t RootLength(LPCWSTR path) {
  size_t root = 0;
  if (path[0] != 0 && path[1] == u':')
    root = 2;
  else if (IsSeparator(path[0]) && IsSeparator(path[1]))
    return 2;
  if (IsSeparator(path[root])) ++root;
  return root;
}

} // namespace

extern "C" BOOL WINAPI PathRemoveFileSpecW(LPWSTR pszPath) {
  if (auto f = sim::fault("PathRemoveFileSpecW")) return BOOL(f->result);
  if (!pszPath || !*pszPath) return FALSE;
  size_t root = RootLength(pszPath);
  size_t cut = root;
  for (size_t i = root; pszPath[i]; ++i)
    if (IsSeparator(pszPath[i])) cut = i;
  if (pszPath[cut] == 0) return FALSE;
  pszPath[cut] = 0;
  return TRUE;
}
