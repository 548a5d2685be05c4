// The baseline for the core's benchmark: the checksum as a plainly written
// single-byte loop, built with the same flags as the core.
#pragma once

#include <cstdint>

#include "checksum/crc32.hpp"

namespace ruvelcrc::bench {

std::uint32_t plain_tagged_crc32(std::int32_t tag, const std::uint8_t* data, byte_count count);

}  // namespace ruvelcrc::bench
