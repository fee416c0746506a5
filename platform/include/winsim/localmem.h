/* Local memory blocks of the stand-in platform (declared by winbase.h on
 * Windows). Only fixed blocks: LMEM_MOVEABLE is refused.
 *
 * LocalAlloc  LMEM_FIXED or LPTR (zero-filled); counted in the ledger until
 *             LocalFree. Fails (null, ERROR_NOT_ENOUGH_MEMORY) when the
 *             block cannot be had or under fault injection.
 * LocalFree   Null is accepted; a block this platform did not hand out is a
 *             misuse the ledger counts. Returns null on success, the block
 *             itself on failure. */
#pragma once

#include <winnt.h>

typedef HANDLE HLOCAL;

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)

WINSIM_BEGIN_C
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL WINAPI LocalFree(HLOCAL hMem);
WINSIM_END_C
