// One checksum of SIZE bytes with the core, the plain loop or the word loop,
// for callgrind to count the instructions spent inside the checksum function
// alone. Usage: callgrind_driver core|plain|word SIZE
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "bench/plain_loop.hpp"
#include "bench/word_loop.hpp"
#include "checksum/crc32.hpp"

int main(int argc, char** argv) {
  const std::span args(argv, static_cast<std::size_t>(argc));
  if (args.size() != 3) {
    static_cast<void>(std::fputs("usage: callgrind_driver core|plain|word SIZE\n", stderr));
    return 2;
  }
  const std::string_view implementation(args[1]);
  std::vector<std::uint8_t> data(std::strtoull(args[2], nullptr, 10));
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i] = static_cast<std::uint8_t>((i * 131U) + 7U);
  }
  const auto count = static_cast<ruvelcrc::byte_count>(data.size());
  std::uint32_t reg = 0;
  if (implementation == "plain") {
    reg = ruvelcrc::bench::plain_tagged_crc32(77, data.data(), count);
  } else if (implementation == "word") {
    reg = ruvelcrc::bench::word_tagged_crc32(77, data.data(), count);
  } else {
    reg = ruvelcrc::tagged_crc32(77, data.data(), count);
  }
  std::printf("%08x\n", reg);
  return 0;
}
