// Text conversions the stand-in platform uses between the profile's UTF-8 and
// the UTF-16 that wide Windows calls hand out. Ill-formed input becomes
// U+FFFD: in UTF-8 one per maximal ill-formed subpart, in UTF-16 one per lone
// surrogate. And the hexadecimal digits that profiles give bytes and numbers
// in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
// UTF-16 in the machine's ANSI code page, as the "A" calls hand text out:
// what the code page lacks becomes '?'.
std::string utf16_to_ansi(std::u16string_view text);

// The value of the hexadecimal digit `c` (either case), or -1.
constexpr int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Collects hexadecimal digits into bytes, two digits a byte, the high one
// first. Each reader of hex text decides which other characters it allows.
class HexBytes {
public:
  // Takes a digit's value, 0 to 15 (hex_digit(c) >= 0).
  void add(int digit) {
    if (high_ < 0) {
      high_ = digit;
      return;
    }
    bytes_.push_back(uint8_t(high_ << 4 | digit));
    high_ = -1;
  }
  // The last byte has its first digit only.
  bool mid_byte() const { return high_ >= 0; }
  std::vector<uint8_t> take() { return std::move(bytes_); }

private:
  std::vector<uint8_t> bytes_;
  int high_ = -1;
};

// `bytes` as lower-case hexadecimal text, two digits a byte, with `between`
// between bytes.
inline std::string hex_text(const std::vector<uint8_t> &bytes, std::string_view between = {}) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * (2 + between.size()));
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += between;
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

} // namespace sim
