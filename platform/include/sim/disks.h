// The machine's disks and memory modules as tests see them: the "disks"
// section (Win32_DiskDrive, the disk and volume device paths, their contents)
// and the "memory" section (Win32_PhysicalMemory). See docs/machine-profile.md.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::disks {

// The bytes of disk `number` from `offset` as a raw read sees them (zeros
// where neither the image nor a write put anything). Throws
// std::out_of_range for a disk the machine lacks or a range past its end.
std::vector<uint8_t> contents(uint32_t number, uint64_t offset, size_t count);
// The disk's size in bytes, from its geometry.
uint64_t size(uint32_t number);

} // namespace sim::disks
