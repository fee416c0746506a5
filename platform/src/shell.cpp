// Path and string helpers of the shell's utility library: PathRemoveFileSpecW
// and StrStrIW.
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

// Upper-case ASCII and Latin-1 letters as lower case; every other unit as it
// is.
WCHAR Folded(WCHAR c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return WCHAR(c + 0x20);
  return c;
}

bool StartsWithFolded(LPCWSTR text, LPCWSTR prefix) {
  for (; *prefix; ++text, ++prefix)
    if (!*text || Folded(*text) != Folded(*prefix)) return false;
  return true;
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

extern "C" PWSTR WINAPI StrStrIW(PCWSTR pszFirst, PCWSTR pszSearch) {
  if (auto f = sim::fault("StrStrIW")) return nullptr;
  if (!pszFirst || !pszSearch || !*pszSearch) return nullptr;
  for (PCWSTR at = pszFirst; *at; ++at)
    if (StartsWithFolded(at, pszSearch)) return const_cast<PWSTR>(at);
  return nullptr;
}
