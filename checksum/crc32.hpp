// Ruvel's CRC32: CRC-32 with polynomial 0x04C11DB7, initial value 0, no bit
// reflection and no final XOR, taken over a tag byte, a length byte and the
// data. Plain integers and bytes only, so that the core builds and tests
// without any interpreter.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

// The byte-wise table, exported from the shared object under this plain name.
// Protected visibility keeps our own references bound to our own copy even if
// another object in the process exports a CRCTABLE too. (Only declared here:
// the definition is constexpr.)
// NOLINTNEXTLINE(bugprone-dynamic-static-initializers)
extern "C" [[gnu::visibility("protected")]] const std::array<std::uint32_t, 256> CRCTABLE;

namespace ruvelcrc {

// Byte counts have the width and signedness of the interpreter's Py_ssize_t;
// the binding checks that at compile time.
using byte_count = std::ptrdiff_t;

inline constexpr std::uint32_t polynomial = 0x04C11DB7;

// Entry i is the most-significant-bit-first remainder of the byte i.
constexpr std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < table.size(); ++i) {
    std::uint32_t reg = i << 24;
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 0x80000000U) != 0 ? (reg << 1) ^ polynomial : reg << 1;
    }
    table[i] = reg;
  }
  return table;
}

// Feeds one byte into the register.
std::uint32_t crc32_step(std::uint32_t reg, std::uint8_t byte);

// The register after the tag byte (tag & 0xFF), the length byte (count & 0xFF)
// and every data byte in order. Reads data[0..count) once; cannot fail.
std::uint32_t tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count);

// tagged_crc32's loop, for each width of load that feeds it: Feed is the
// unsigned type that one load brings in (std::uint8_t: a byte at a time).
// tagged_crc32 takes the one chosen for its target; the tests take them all.
// Inlined into each caller, so that tagged_crc32 is the loop itself.
template <typename Feed>
[[gnu::always_inline]] inline std::uint32_t fed_tagged_crc32(std::int32_t tag,
                                                             const std::uint8_t* data,
                                                             byte_count count) {
  static_assert(std::is_unsigned_v<Feed> && (sizeof(Feed) == 1 || sizeof(Feed) >= 4),
                "a feed is one byte or a word at least as wide as the register");
  static_assert(
      std::endian::native == std::endian::little || std::endian::native == std::endian::big,
      "a word's bytes are taken in memory order, which needs a plain byte order");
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
  // A word feed takes a byte's load, the pointer's step and the loop's test
  // off all but one byte in a word, which in-order cores, unlike out-of-order
  // ones, cannot hide behind the path. scripts/bench fails when the modelled
  // cycles per byte grow.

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

  // 3. Every data byte, first to last. The loops run one step behind the
  // data: each byte first takes the pending step, that of the byte before it
  // (the length byte for data[0]), then makes its own side; the step after
  // the loops is the last byte's. Before each byte, with R the register after
  // every byte whose step has been taken:
  //   entry ^ prev_shifted == R, and prev_shifted == prev << 8, where prev is
  //     the register one byte before R;
  //   side == ((prev >> 16) ^ pending) & 0xFF, so that the pending step's
  //     index, ((R >> 24) ^ pending) & 0xFF, is (entry >> 24) ^ side.
  // A word feed loads the bytes of each whole word at once, from any
  // alignment, and takes them out in memory order; the bytes past the last
  // whole word, and all of a shorter input, go a byte at a time.
  const std::uint8_t* next = data;
  auto left = static_cast<std::size_t>(count);
  if constexpr (sizeof(Feed) > 1) {
    using Wide = std::common_type_t<Feed, std::uint32_t>;
    // A pointer, not a span's subspan: GCC then schedules the loop a cycle
    // or so per word faster on the in-order models.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    for (; left >= sizeof(Feed); left -= sizeof(Feed), next += sizeof(Feed)) {
      Feed word = 0;
      std::memcpy(&word, next, sizeof word);
      for (std::size_t k = 0; k < sizeof(Feed); ++k) {
        const std::size_t shift =
            8 * (std::endian::native == std::endian::little ? k : sizeof(Feed) - 1 - k);
        step();
        side = static_cast<std::uint32_t>(((Wide{prev} >> 16) ^ (Wide{word} >> shift)) & 0xFFU);
      }
    }
  }
  for (const std::uint8_t byte : std::span(next, left)) {
    step();
    side = ((prev >> 16) ^ byte) & 0xFFU;
  }
  step();

  // 4. The result is the register as it stands: no final XOR, no reflection.
  return entry ^ prev_shifted;
}

}  // namespace ruvelcrc
