// A baseline for the core's benchmark: the earlier form of the core's loop,
// four data bytes XORed into the register as one big-endian word, then four
// table steps, built with the same flags as the core.
#pragma once

#include <cstdint>

#include "checksum/crc32.hpp"

namespace ruvelcrc::bench {

std::uint32_t word_tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count);

}  // namespace ruvelcrc::bench
