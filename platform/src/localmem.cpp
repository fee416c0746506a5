// Local memory blocks: LocalAlloc and LocalFree, fixed blocks only, each
// counted in the ledger while it is out.
#include <sim/faults.h>
#include <sim/ledger.h>

#include <windows.h>

#include <cstdlib>

extern "C" HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes) {
  if (sim::fault("LocalAlloc")) return nullptr;
  if (uFlags & ~UINT(LMEM_ZEROINIT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A zero-byte block is still a block of its own.
  SIZE_T size = uBytes ? uBytes : 1;
  void *block = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, size) : std::malloc(size);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  sim::ledger().acquire(sim::Resource::LocalAlloc, block);
  return block;
}

extern "C" HLOCAL WINAPI LocalFree(HLOCAL hMem) {
  if (sim::fault("LocalFree")) return hMem;
  if (!hMem) return nullptr;
  // A block this platform never handed out is not freed: the ledger counts
  // the misuse.
  if (!sim::ledger().release(sim::Resource::LocalAlloc, hMem)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return hMem;
  }
  std::free(hMem);
  return nullptr;
}
