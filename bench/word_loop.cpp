#include "bench/word_loop.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "checksum/crc32.hpp"

namespace ruvelcrc::bench {

namespace {

std::uint32_t load_big_endian(std::span<const std::uint8_t, 4> bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

std::uint32_t word_tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count) {
  // crc32_step(reg, b) equals crc32_step(reg ^ (b << 24), 0), so four bytes
  // can enter at once as a big-endian word, followed by four steps.
  const auto step = [](std::uint32_t reg) { return CRCTABLE[reg >> 24] ^ (reg << 8); };
  std::uint32_t reg = CRCTABLE[static_cast<std::uint32_t>(tag) & 0xFFU];
  reg = CRCTABLE[((reg >> 24) ^ static_cast<std::uint32_t>(count & 0xFF)) & 0xFFU] ^ (reg << 8);
  std::span<const std::uint8_t> rest(data, static_cast<std::size_t>(count));
  for (; rest.size() >= 4; rest = rest.subspan(4)) {
    reg ^= load_big_endian(rest.first<4>());
    reg = step(step(step(step(reg))));
  }
  for (const std::uint8_t byte : rest) {
    reg = CRCTABLE[((reg >> 24) ^ byte) & 0xFFU] ^ (reg << 8);
  }
  return reg;
}

}  // namespace ruvelcrc::bench
