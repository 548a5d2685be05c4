#include "bench/plain_loop.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

#include "checksum/crc32.hpp"

namespace ruvelcrc::bench {

std::uint32_t plain_tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count) {
  // The step written out here, so that it inlines as the core's does.
  const auto step = [](std::uint32_t reg, std::uint8_t byte) {
    return CRCTABLE[((reg >> 24) ^ byte) & 0xFFU] ^ (reg << 8);
  };
  std::uint32_t reg = CRCTABLE[static_cast<std::uint32_t>(tag) & 0xFFU];
  reg = step(reg, static_cast<std::uint8_t>(count & 0xFF));
  for (const std::uint8_t byte : std::span(data, static_cast<std::size_t>(count))) {
    reg = step(reg, byte);
  }
  return reg;
}

}  // namespace ruvelcrc::bench
