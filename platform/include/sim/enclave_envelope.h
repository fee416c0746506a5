// The record format of the enclave service library that the simulated
// machine carries (and of the Windows test build's stand-in for it): "ENV1",
// the data's length as a little-endian u32, then the data with every byte
// inverted. There is no cryptography in it: the format only makes the sealed
// form differ from the data and carry its length, so that a test sees which
// buffer went where and that a round trip gives the data back.
//
// Standard C++ only, so that the Windows test library can include it too.
#pragma once

#include <cstdint>
#include <cstring>

namespace sim::envelope {

inline constexpr unsigned char kMagic[4] = {'E', 'N', 'V', '1'};
inline constexpr uint32_t kHeaderSize = 8;

// The sealed length of `length` bytes of data; 0 for no data or a length
// whose record would not fit in a u32.
inline uint32_t SealedLength(uint32_t length) {
  if (length == 0 || length > UINT32_MAX - kHeaderSize) return 0;
  return length + kHeaderSize;
}

// The data length a sealed record holds; 0 when `record` is not one.
inline uint32_t OpenedLength(const unsigned char *record, uint32_t length) {
  if (!record || length <= kHeaderSize || std::memcmp(record, kMagic, 4) != 0) return 0;
  uint32_t data = uint32_t(record[4]) | uint32_t(record[5]) << 8 | uint32_t(record[6]) << 16 |
                  uint32_t(record[7]) << 24;
  return data == length - kHeaderSize ? data : 0;
}

inline void Invert(const unsigned char *from, uint32_t length, unsigned char *to) {
  for (uint32_t i = 0; i < length; ++i)
    to[i] = static_cast<unsigned char>(~from[i]);
}

// Seals `length` bytes into `out`; the bytes written, or 0 (nothing written)
// when there is no data or `capacity` is too small.
inline uint32_t Seal(const unsigned char *data, uint32_t length, unsigned char *out,
                     uint32_t capacity) {
  uint32_t sealed = SealedLength(length);
  if (!data || !out || sealed == 0 || capacity < sealed) return 0;
  std::memcpy(out, kMagic, 4);
  for (int i = 0; i < 4; ++i)
    out[4 + i] = static_cast<unsigned char>(length >> (8 * i));
  Invert(data, length, out + kHeaderSize);
  return sealed;
}

// Opens a sealed record into `out`; the bytes written, or 0 (nothing written)
// when `record` is not one or `capacity` is too small.
inline uint32_t Open(const unsigned char *record, uint32_t length, unsigned char *out,
                     uint32_t capacity) {
  uint32_t data = OpenedLength(record, length);
  if (!out || data == 0 || capacity < data) return 0;
  Invert(record + kHeaderSize, data, out);
  return data;
}

} // namespace sim::envelope
