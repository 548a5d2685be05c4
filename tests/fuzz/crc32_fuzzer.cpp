// Differential fuzzing of the checksum core against the bitwise reference.
// Input: four bytes of tag (little-endian), then the data; the same bytes also
// give a register and a byte for crc32_step.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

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

  if (ruvelcrc::tagged_crc32(tag, data.data(), static_cast<ruvelcrc::byte_count>(data.size())) !=
      ruvelcrc::reference::tagged_crc32(tag, data)) {
    std::abort();
  }
  const std::uint8_t byte = data.empty() ? 0 : data.front();
  if (ruvelcrc::crc32_step(word, byte) != ruvelcrc::reference::crc32_step(word, byte)) {
    std::abort();
  }
  return 0;
}
