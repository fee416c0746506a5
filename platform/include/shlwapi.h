/* Path helpers of the stand-in platform (the shell's light-weight utility
 * library), as Windows declares them in shlwapi.h.
 *
 * PathRemoveFileSpecW  Cuts the last path element and the backslash before it
 *                      from a NUL-terminated path of at most MAX_PATH units,
 *                      in place: "C:\dir\file.exe" -> "C:\dir". A root keeps
 *                      its backslash ("C:\file" -> "C:\", "\file" -> "\",
 *                      "\\server" -> "\\"), a drive keeps its colon
 *                      ("C:file" -> "C:"), a bare name becomes "". "/" is not a
 *                      separator. TRUE when something was removed; FALSE and
 *                      the path unchanged for NULL, "", a root ("C:\", "\")
 *                      or a drive ("C:").
 * StrStrIW             The first place where pszSearch occurs in pszFirst,
 *                      letters compared without regard to case (ASCII and
 *                      Latin-1 letters); NULL when it does not occur or either
 *                      text is NULL. An empty pszSearch occurs nowhere. */
#pragma once

#include <winnt.h>

WINSIM_BEGIN_C
BOOL WINAPI PathRemoveFileSpecW(LPWSTR pszPath);
PWSTR WINAPI StrStrIW(PCWSTR pszFirst, PCWSTR pszSearch);
WINSIM_END_C

#ifdef UNICODE
#define PathRemoveFileSpec PathRemoveFileSpecW
#define StrStrI StrStrIW
#endif
