// A slow reference for the checksum, written from the definition of a CRC as
// polynomial division over GF(2) with the generator x^32 + 0x04C11DB7, one bit
// at a time. It shares no table and no code with the core.
#pragma once

#include <cstdint>
#include <span>

namespace ruvelcrc::reference {

inline constexpr std::uint64_t generator = 0x1'04C1'1DB7;

// The remainder of the message times x^32: each message bit is shifted into a
// running remainder, then 32 zero bits follow.
class LongDivision {
 public:
  constexpr void feed(std::uint8_t byte) {
    for (int bit = 7; bit >= 0; --bit) {
      shift_in(static_cast<std::uint64_t>(byte >> bit) & 1U);
    }
  }

  [[nodiscard]] constexpr std::uint32_t crc() const {
    LongDivision augmented = *this;
    for (int bit = 0; bit < 32; ++bit) {
      augmented.shift_in(0);
    }
    return static_cast<std::uint32_t>(augmented.remainder_);
  }

 private:
  constexpr void shift_in(std::uint64_t bit) {
    remainder_ = (remainder_ << 1) | bit;
    if ((remainder_ >> 32) != 0) {
      remainder_ ^= generator;
    }
  }

  std::uint64_t remainder_ = 0;
};

constexpr std::uint32_t tagged_crc32(std::int32_t tag, std::span<const std::uint8_t> data) {
  LongDivision division;
  division.feed(static_cast<std::uint8_t>(tag & 0xFF));
  division.feed(static_cast<std::uint8_t>(data.size() & 0xFFU));
  for (const std::uint8_t byte : data) {
    division.feed(byte);
  }
  return division.crc();
}

// One byte into a register: (reg * x^8 + byte * x^32) mod generator.
constexpr std::uint32_t crc32_step(std::uint32_t reg, std::uint8_t byte) {
  std::uint64_t dividend = (std::uint64_t{reg} << 8) ^ (std::uint64_t{byte} << 32);
  for (int bit = 39; bit >= 32; --bit) {
    if (((dividend >> bit) & 1U) != 0) {
      dividend ^= generator << (bit - 32);
    }
  }
  return static_cast<std::uint32_t>(dividend);
}

}  // namespace ruvelcrc::reference
