// Differential fuzzing of the checksum core against the bitwise reference.
// Input: four bytes of tag (little-endian), then the data; the same bytes also
// give a register and a byte for crc32_step, and the tag's low three bits the
// alignment, from an 8-byte boundary, at which every feed reads the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "checksum/crc32.hpp"
#include "core/bitwise_crc32.hpp"

namespace {

std::uint32_t little_endian(std::span<const std::uint8_t, 4> bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
         (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  const std::span bytes(input, size);
  if (bytes.size() < 4) {
    return 0;
  }
  const std::uint32_t word = little_endian(bytes.first<4>());
  const auto tag = static_cast<std::int32_t>(word);
  const std::span data = bytes.subspan(4);

  const auto count = static_cast<ruvelcrc::byte_count>(data.size());
  const std::uint32_t expected = ruvelcrc::reference::tagged_crc32(tag, data);
  if (ruvelcrc::tagged_crc32(tag, data.data(), count) != expected) {
    std::abort();
  }
  // A vector's storage is aligned for any fundamental type, so at least 8.
  std::vector<std::uint8_t> moved((word & 7U) + data.size());
  const std::span placed = std::span(moved).subspan(word & 7U);
  std::ranges::copy(data, placed.begin());
  if (ruvelcrc::fed_tagged_crc32<std::uint8_t>(tag, placed.data(), count) != expected ||
      ruvelcrc::fed_tagged_crc32<std::uint32_t>(tag, placed.data(), count) != expected ||
      ruvelcrc::fed_tagged_crc32<std::uint64_t>(tag, placed.data(), count) != expected) {
    std::abort();
  }
  const std::uint8_t byte = data.empty() ? 0 : data.front();
  if (ruvelcrc::crc32_step(word, byte) != ruvelcrc::reference::crc32_step(word, byte)) {
    std::abort();
  }
  return 0;
}
