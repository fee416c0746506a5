// The context block that HalInit or a module's Init export hands out. The
// caller owns it and gives it back with free; HalList does that once, when
// it goes. Handles inside the block (WLAN, disk) are the holder's to close
// before the block goes.
#pragma once

#include <hal/hal.h>

#include <cstdlib>
#include <memory>

namespace halctl {

struct FreeBlock {
  void operator()(void *block) const { std::free(block); }
};

template <typename List> using HalList = std::unique_ptr<List, FreeBlock>;

// Runs `init` (any callable taking PVOID *) and takes the block it stores,
// or nothing when it fails.
template <typename List, typename Init> HalList<List> InitList(Init &&init) {
  PVOID context = nullptr;
  if (!init(&context)) return nullptr;
  return HalList<List>(static_cast<List *>(context));
}

} // namespace halctl
