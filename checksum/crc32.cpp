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
  // that step. A step's index, (reg >> 24) ^ byte, is then (entry >> 24) ^
  // side, with side made from prev and the byte alone, so only one XOR (with
  // the shift folded in on ARM) and one load per byte lie on the loop-carried
  // path, where the plain form has a shift, a load and an XOR. Same table, one
  // look-up per byte, every byte in order.
  //
  // Each side is made a step ahead, from the prev that step leaves, so that
  // the compiler cannot merge the two XORs back into one expression on the
  // path; and prev << 8 is carried, not folded into an XOR with the entry, so
  // that on ARM that XOR does not take the shifter from the one on the path.
  // scripts/bench fails when the modelled cycles per byte grow.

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

  // 3. Every data byte, first to last. The loop runs one step behind the
  // data: iteration i takes the pending step, that of the byte before data[i]
  // (the length byte when i is 0), then makes data[i]'s side; the step after
  // the loop is the last byte's. At the top of each iteration, with R the
  // register after every byte whose step has been taken:
  //   entry ^ prev_shifted == R, and prev_shifted == prev << 8, where prev is
  //     the register one byte before R;
  //   side == ((prev >> 16) ^ pending) & 0xFF, so that the pending step's
  //     index, ((R >> 24) ^ pending) & 0xFF, is (entry >> 24) ^ side.
  for (const std::uint8_t byte : std::span(data, static_cast<std::size_t>(count))) {
    step();
    side = ((prev >> 16) ^ byte) & 0xFFU;
  }
  step();

  // 4. The result is the register as it stands: no final XOR, no reflection.
  return entry ^ prev_shifted;
}

}  // namespace ruvelcrc
