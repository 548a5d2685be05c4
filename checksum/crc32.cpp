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

std::uint32_t tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count) {
  // The register is carried in two parts, reg == entry ^ (prev << 8): entry is
  // the table entry that the last step looked up, prev the register before
  // that step. A step's index, (reg >> 24) ^ byte, is then
  // (entry >> 24) ^ side, with side = ((prev >> 16) ^ byte) & 0xFF, and only
  // the first half waits for the last look-up. Per byte, one XOR (with the
  // shift folded in on ARM) and one load lie on the loop-carried path, where
  // the plain form has a shift, a load and an XOR. Same table, one look-up
  // per byte, every byte in order.
  //
  // Each step's side is made the step before, from the prev that step leaves,
  // so that the compiler cannot merge the two XORs back into one expression
  // on the path; and prev << 8 is carried, not folded into an XOR with the
  // entry, so that on ARM that XOR does not take the shifter from the one on
  // the path when the entry arrives.

  // 1. The tag byte. From register 0 this is a plain look-up.
  std::uint32_t entry = CRCTABLE[static_cast<std::uint32_t>(tag) & 0xFFU];
  std::uint32_t prev = 0;
  std::uint32_t prev_shifted = 0;
  // 2. The length byte, only the low 8 bits of the count, is the first step's.
  auto side = static_cast<std::uint32_t>(count & 0xFF);
  const auto step = [&] {
    prev = entry ^ prev_shifted;
    prev_shifted = prev << 8;
    entry = CRCTABLE[(entry >> 24) ^ side];
  };

  // 3. Every data byte, first to last: each is the next step's.
  for (const std::uint8_t byte : std::span(data, static_cast<std::size_t>(count))) {
    step();
    side = ((prev >> 16) ^ byte) & 0xFFU;
  }
  step();

  // 4. The result is the register as it stands: no final XOR, no reflection.
  return entry ^ prev_shifted;
}

}  // namespace ruvelcrc
