#include "checksum/crc32.hpp"

#include <array>
#include <cstdint>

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

// On ARM one 64-bit load feeds eight steps: in-order cores run the loop in
// fewer cycles, out-of-order ones as fast, on every pipeline model measured
// (scripts/bench). Elsewhere the byte feed is kept: on x86-64 the word feed
// measured slower.
#if defined(__arm__) || defined(__aarch64__)
using target_feed = std::uint64_t;
#else
using target_feed = std::uint8_t;
#endif

std::uint32_t tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count) {
  return fed_tagged_crc32<target_feed>(tag, data, count);
}

}  // namespace ruvelcrc
