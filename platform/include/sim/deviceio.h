// The devices that CreateFileW/A open by path, as other platform areas add
// them. Device I/O itself (handles, access and sharing, positions, the
// ledger, fault injection) lives in deviceio.cpp; a device kind only says
// which names it knows and answers its control requests and transfers. The
// disks and their volumes are two kinds (disks.cpp), the battery behind its
// device interface a third (battery.cpp).
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim::deviceio {

// One DeviceIoControl request, its buffers as the caller gave them.
struct Request {
  DWORD code = 0;
  const void *in = nullptr;
  DWORD in_size = 0;
  void *out = nullptr;
  DWORD out_size = 0;
};

// What a request or transfer did: error 0 is success, with `bytes` moved or
// returned; any other value fails the call with that last-error value.
struct Answer {
  DWORD error = 0;
  DWORD bytes = 0;
};

// A request answered with one fixed-size record: copied whole into the
// output buffer, or ERROR_INSUFFICIENT_BUFFER when the buffer is smaller.
template <typename Record> Answer record_answer(const Request &r, const Record &record) {
  if (r.out_size < sizeof(Record)) return {ERROR_INSUFFICIENT_BUFFER};
  std::memcpy(r.out, &record, sizeof(Record));
  return {0, DWORD(sizeof(Record))};
}

struct DeviceKind {
  std::string name;
  // The device that `name` (the path after its "\\.\" or "\\?\" prefix)
  // names right now, as an identifier of the kind's own, or nothing.
  std::function<std::optional<uint64_t>(std::u16string_view name)> find;
  // Control requests. DeviceIoControl has checked the handle's access for the
  // code, the OVERLAPPED and the returned-bytes pointer already.
  std::function<Answer(uint64_t device, const Request &request)> control;
  // Transfers at a byte offset; null for a device that has none
  // (ERROR_INVALID_FUNCTION). The handle's position moves by `bytes`.
  std::function<Answer(uint64_t device, uint64_t offset, void *buffer, DWORD length)> read;
  std::function<Answer(uint64_t device, uint64_t offset, const void *buffer, DWORD length)> write;
};

// Adds a kind; paths are offered to the kinds in the order they were added.
void register_device_kind(DeviceKind kind);

// Handles open now (those the ledger counts as file handles).
size_t open_handles();

} // namespace sim::deviceio
