#include "checksum/crc32.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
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

namespace {

// Four data bytes as one big-endian word, built from single bytes so that no
// alignment is assumed and no library call is needed.
std::uint32_t load_big_endian(std::span<const std::uint8_t, 4> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

std::uint32_t tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count) {
  // 1. The tag byte. From register 0 this is a plain look-up.
  std::uint32_t reg = CRCTABLE[static_cast<std::uint32_t>(tag) & 0xFFU];

  // 2. The length byte: only the low 8 bits of the count.
  reg = crc32_step(reg, static_cast<std::uint8_t>(count & 0xFF));

  // 3. Every data byte, first to last. A step only XORs its byte into the top
  // of the register before the look-up, so crc32_step(reg, b) equals
  // crc32_step(reg ^ (b << 24), 0): four bytes can enter at once as a
  // big-endian word, followed by four steps. That keeps the loop at the
  // latency of its look-ups.
  std::span<const std::uint8_t> rest(data, static_cast<std::size_t>(count));
  for (; rest.size() >= 4; rest = rest.subspan(4)) {
    reg ^= load_big_endian(rest.first<4>());
    reg = crc32_step(reg, 0);
    reg = crc32_step(reg, 0);
    reg = crc32_step(reg, 0);
    reg = crc32_step(reg, 0);
  }
  for (const std::uint8_t byte : rest) {
    reg = crc32_step(reg, byte);
  }

  // 4. The result is the register as it stands: no final XOR, no reflection.
  return reg;
}

}  // namespace ruvelcrc
