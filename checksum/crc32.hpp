// Ruvel's CRC32: CRC-32 with polynomial 0x04C11DB7, initial value 0, no bit
// reflection and no final XOR, taken over a tag byte, a length byte and the
// data. Plain integers and bytes only, so that the core builds and tests
// without any interpreter.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace ruvelcrc
