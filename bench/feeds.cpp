/*
 * Instantiates the core's always-inlined loop once per feed width, as ordinary functions that a
 * benchmark can name.
 */
#include "bench/feeds.hpp"

#include <cstdint>

#include "checksum/crc32.hpp"

namespace ruvelcrc::bench {

std::uint32_t byte_fed_tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count) {
  return fed_tagged_crc32<std::uint8_t>(tag, data, count);
}

std::uint32_t eight_byte_fed_tagged_crc32(std::int32_t tag, const std::uint8_t* data,
                                          byte_count count) {
  // For 13 bytes, one eight-byte load, then five bytes singly.
  return fed_tagged_crc32<std::uint64_t>(tag, data, count);
}

}  // namespace ruvelcrc::bench
