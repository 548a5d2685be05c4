// The core's loop with either feed, whichever its target takes: a byte at a
// time (the loop of 0.2.0, still taken off ARM) and eight bytes at a time (as
// on ARM), built with the core's flags, so that the benchmarks set them side
// by side on any target.
#pragma once

#include <cstdint>

#include "checksum/crc32.hpp"

namespace ruvelcrc::bench {

std::uint32_t byte_fed_tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count);
std::uint32_t eight_byte_fed_tagged_crc32(std::int32_t tag, const std::uint8_t* data,
                                          byte_count count);

}  // namespace ruvelcrc::bench
