#include "checksum/crc32.hpp"

#include <cstddef>
#include <span>

constexpr std::array<std::uint32_t, 256> CRCTABLE = ruvelcrc::make_crc_table();

static_assert(CRCTABLE[0] == 0x00000000);
static_assert(CRCTABLE[1] == 0x04C11DB7);
static_assert(CRCTABLE[2] == 0x09823B6E);
static_assert(CRCTABLE[3] == 0x0D4326D9);
static_assert(CRCTABLE[128] == 0x690CE0EE);
static_assert(CRCTABLE[255] == 0xB1F740B4);
static_assert(sizeof CRCTABLE == 1024);

namespace ruvelcrc {

std::uint32_t crc32_step(std::uint32_t reg, std::uint8_t byte) {
  return CRCTABLE[((reg >> 24) ^ byte) & 0xFFU] ^ (reg << 8);
}

std::uint32_t tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count) {
  // Feeding the tag byte into register 0 is a plain look-up.
  std::uint32_t reg = CRCTABLE[static_cast<std::uint32_t>(tag) & 0xFFU];
  reg = crc32_step(reg, static_cast<std::uint8_t>(count & 0xFF));
  for (const std::uint8_t byte : std::span(data, static_cast<std::size_t>(count))) {
    reg = crc32_step(reg, byte);
  }
  return reg;
}

}  // namespace ruvelcrc
