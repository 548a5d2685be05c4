#include "checksum/crc32.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bitwise_crc32.hpp"

namespace ruvelcrc {
namespace {

std::uint32_t checksum(std::int32_t tag, std::span<const std::uint8_t> data) {
  return tagged_crc32(tag, data.data(), static_cast<byte_count>(data.size()));
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct KnownValue {
  const char* name;
  std::vector<std::uint8_t> data;
  std::int32_t tag;
  std::uint32_t reg;
};

class KnownValues : public ::testing::TestWithParam<KnownValue> {};

TEST_P(KnownValues, MatchCoreAndReference) {
  const KnownValue& known = GetParam();
  EXPECT_EQ(checksum(known.tag, known.data), known.reg);
  EXPECT_EQ(reference::tagged_crc32(known.tag, known.data), known.reg);
}

INSTANTIATE_TEST_SUITE_P(
    Published, KnownValues,
    ::testing::Values(KnownValue{"empty", {}, 0, 0x00000000},
                      KnownValue{"empty_tag1", {}, 1, 0xD219C1DC},
                      KnownValue{"abc", bytes_of("abc"), 0, 0x4C608BE2},
                      KnownValue{"abc_tag77", bytes_of("abc"), 77, 0x62BA6BB4},
                      KnownValue{"abc_tag256", bytes_of("abc"), 256, 0x4C608BE2},
                      KnownValue{"digits", bytes_of("123456789"), 0, 0x1EB05CFC},
                      KnownValue{"utf8_e_acute", {0xC3, 0xA9}, 0, 0x61761408},
                      KnownValue{"high_bytes_tag511", {0xFF, 0x00, 0x80}, 511, 0x8FB46DAE},
                      KnownValue{"A300_tag_minus1", std::vector<std::uint8_t>(300, 0x41), -1,
                                 0xA492BD9D},
                      KnownValue{"zeros256", std::vector<std::uint8_t>(256, 0x00), 0, 0x00000000}),
    [](const ::testing::TestParamInfo<KnownValue>& param) {
      return std::string(param.param.name);
    });

TEST(CrcTable, EveryEntryIsTheRemainderOfItsByte) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(CRCTABLE[i], reference::crc32_step(0, static_cast<std::uint8_t>(i))) << i;
  }
}

TEST(Crc32Step, MatchesReferenceForRandomRegisters) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 20000; ++round) {
    const auto reg = static_cast<std::uint32_t>(random());
    const auto byte = static_cast<std::uint8_t>(random());
    ASSERT_EQ(crc32_step(reg, byte), reference::crc32_step(reg, byte)) << reg << " " << +byte;
  }
}

// Every length from empty to past four wraps of the length byte, with random
// tags and bytes (so bytes 0x80 to 0xFF and zero bytes inside the data occur).
TEST(TaggedCrc32, MatchesReferenceAtEveryLength) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data;
  for (std::size_t size = 0; size <= 1100; ++size) {
    const auto tag = static_cast<std::int32_t>(random());
    ASSERT_EQ(checksum(tag, data), reference::tagged_crc32(tag, data))
        << "size " << size << " tag " << tag;
    data.push_back(static_cast<std::uint8_t>(random()));
  }
}

// Large buffers, at lengths that leave 1, 2 and 3 bytes past a multiple of
// 4 KiB: the loop must carry its register unchanged over any length.
TEST(TaggedCrc32, MatchesReferenceOnLargeBuffers) {
  std::mt19937 random(11);
  for (const std::size_t size : {4096U + 1U, 65536U + 2U, (1U << 20) + 3U}) {
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) {
      byte = static_cast<std::uint8_t>(random());
    }
    EXPECT_EQ(checksum(-7, data), reference::tagged_crc32(-7, data)) << "size " << size;
  }
}

TEST(TaggedCrc32, OnlyTheLowByteOfTheTagCounts) {
  constexpr std::int32_t min = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::vector<std::vector<std::int32_t>> same_byte = {{0, 256, -256, min},
                                                            {255, -1, 511, max}};
  const std::vector<std::uint8_t> data = bytes_of("tagged");
  for (const auto& tags : same_byte) {
    for (const std::int32_t tag : tags) {
      EXPECT_EQ(checksum(tag, data), checksum(tags.front(), data)) << tag;
    }
  }
}

// From register 0, zero bytes leave it 0: only a length byte that wraps to 0
// keeps 256 or 512 zero bytes at 0, and the last byte must still be read.
TEST(TaggedCrc32, LengthByteWrapsButEveryByteIsRead) {
  for (const std::size_t size : {256U, 512U}) {
    std::vector<std::uint8_t> zeros(size, 0x00);
    EXPECT_EQ(checksum(0, zeros), 0U) << size;
    zeros.back() = 0x01;
    EXPECT_NE(checksum(0, zeros), 0U) << size;
  }
}

TEST(TaggedCrc32, ReadsOnlyTheCountedBytes) {
  const std::vector<std::uint8_t> longer = bytes_of("abcdef");
  EXPECT_EQ(tagged_crc32(0, longer.data(), 3), 0x4C608BE2U);
}

}  // namespace
}  // namespace ruvelcrc
