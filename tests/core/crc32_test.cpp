#include "checksum/crc32.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <iomanip>
#include <ios>
#include <limits>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bitwise_crc32.hpp"

namespace ruvelcrc {
namespace {

// A checksum as a failure prints it: in hex, as the published values are written.
struct Crc {
  std::uint32_t value;
};

bool operator==(Crc left, Crc right) { return left.value == right.value; }

void PrintTo(Crc crc, std::ostream* out) {
  *out << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << crc.value;
}

Crc checksum(std::int32_t tag, std::span<const std::uint8_t> data) {
  return {tagged_crc32(tag, data.data(), static_cast<byte_count>(data.size()))};
}

Crc reference_checksum(std::int32_t tag, std::span<const std::uint8_t> data) {
  return {reference::tagged_crc32(tag, data)};
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct KnownValue {
  const char* name;
  std::vector<std::uint8_t> data;
  std::int32_t tag;
  Crc reg;
};

void PrintTo(const KnownValue& known, std::ostream* out) { *out << known.name; }

std::vector<KnownValue> published() {
  return {
      {"empty", {}, 0, {0x00000000}},
      {"empty_tag1", {}, 1, {0xD219C1DC}},
      {"abc", bytes_of("abc"), 0, {0x4C608BE2}},
      {"abc_tag77", bytes_of("abc"), 77, {0x62BA6BB4}},
      {"abc_tag256", bytes_of("abc"), 256, {0x4C608BE2}},
      {"digits", bytes_of("123456789"), 0, {0x1EB05CFC}},
      {"utf8_e_acute", {0xC3, 0xA9}, 0, {0x61761408}},
      {"high_bytes_tag511", {0xFF, 0x00, 0x80}, 511, {0x8FB46DAE}},
      {"A300_tag_minus1", std::vector<std::uint8_t>(300, 0x41), -1, {0xA492BD9D}},
      {"zeros256", std::vector<std::uint8_t>(256, 0x00), 0, {0x00000000}},
  };
}

class KnownValues : public ::testing::TestWithParam<KnownValue> {};

// The function the module calls, whichever feed its target takes, and the
// reference, each against the published values.
TEST_P(KnownValues, MatchCoreAndReference) {
  const KnownValue& known = GetParam();
  EXPECT_EQ(checksum(known.tag, known.data), known.reg);
  EXPECT_EQ(reference_checksum(known.tag, known.data), known.reg);
}

INSTANTIATE_TEST_SUITE_P(Published, KnownValues, ::testing::ValuesIn(published()),
                         [](const ::testing::TestParamInfo<KnownValue>& param) {
                           return std::string(param.param.name);
                         });

TEST(CrcTable, EveryEntryIsTheRemainderOfItsByte) {
  for (std::uint32_t i = 0; i < 256; ++i) {
    EXPECT_EQ(Crc{CRCTABLE[i]}, Crc{reference::crc32_step(0, static_cast<std::uint8_t>(i))})
        << "entry " << i;
  }
}

TEST(Crc32Step, MatchesReferenceForRandomRegisters) {
  std::mt19937 random(20261222);
  for (int round = 0; round < 20000; ++round) {
    const auto reg = static_cast<std::uint32_t>(random());
    const auto byte = static_cast<std::uint8_t>(random());
    ASSERT_EQ(Crc{crc32_step(reg, byte)}, Crc{reference::crc32_step(reg, byte)})
        << "register 0x" << std::hex << reg << " byte 0x" << +byte;
  }
}

// Every feed the loop can be built with, on every machine the tests run on,
// whichever one tagged_crc32 takes there.
template <typename Feed>
class FedTaggedCrc32 : public ::testing::Test {
 protected:
  static Crc checksum(std::int32_t tag, std::span<const std::uint8_t> data) {
    return {fed_tagged_crc32<Feed>(tag, data.data(), static_cast<byte_count>(data.size()))};
  }
};

using Feeds = ::testing::Types<std::uint8_t, std::uint32_t, std::uint64_t>;
TYPED_TEST_SUITE(FedTaggedCrc32, Feeds);

TYPED_TEST(FedTaggedCrc32, MatchesPublishedValues) {
  for (const KnownValue& known : published()) {
    EXPECT_EQ(TestFixture::checksum(known.tag, known.data), known.reg) << known.name;
  }
}

// Every length from empty to past four wraps of the length byte, with random
// tags and bytes (so bytes 0x80 to 0xFF and zero bytes inside the data occur).
TYPED_TEST(FedTaggedCrc32, MatchesReferenceAtEveryLength) {
  std::mt19937 random(7);
  std::vector<std::uint8_t> data;
  for (std::size_t size = 0; size <= 1100; ++size) {
    const auto tag = static_cast<std::int32_t>(random());
    ASSERT_EQ(TestFixture::checksum(tag, data), reference_checksum(tag, data))
        << "size " << size << " tag " << tag;
    data.push_back(static_cast<std::uint8_t>(random()));
  }
}

// Words are loaded from wherever the caller's bytes begin: every start
// within an 8-byte boundary, crossed with every length up to two 8-byte feed
// steps and a tail, so that each word lands at each alignment and each tail
// follows it.
TYPED_TEST(FedTaggedCrc32, MatchesReferenceAtEveryAlignmentAndTail) {
  std::mt19937 random(13);
  alignas(8) std::array<std::uint8_t, 32> buffer{};
  for (auto& byte : buffer) {
    byte = static_cast<std::uint8_t>(random());
  }
  for (std::size_t offset = 0; offset < 8; ++offset) {
    for (std::size_t size = 0; size <= (2 * 8) + 7; ++size) {
      const std::span data = std::span(buffer).subspan(offset, size);
      ASSERT_EQ(TestFixture::checksum(-3, data), reference_checksum(-3, data))
          << "offset " << offset << " size " << size;
    }
  }
}

// Large buffers, at lengths that leave 1, 2 and 3 bytes past a multiple of
// 4 KiB: the loop must carry its register unchanged over any length.
TYPED_TEST(FedTaggedCrc32, MatchesReferenceOnLargeBuffers) {
  std::mt19937 random(11);
  for (const std::size_t size : {4096U + 1U, 65536U + 2U, (1U << 20) + 3U}) {
    std::vector<std::uint8_t> data(size);
    for (auto& byte : data) {
      byte = static_cast<std::uint8_t>(random());
    }
    EXPECT_EQ(TestFixture::checksum(-7, data), reference_checksum(-7, data)) << "size " << size;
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
    EXPECT_EQ(checksum(0, zeros), Crc{0}) << size;
    zeros.back() = 0x01;
    EXPECT_NE(checksum(0, zeros), Crc{0}) << size;
  }
}

TEST(TaggedCrc32, ReadsOnlyTheCountedBytes) {
  const std::vector<std::uint8_t> longer = bytes_of("abcdef");
  EXPECT_EQ(Crc{tagged_crc32(0, longer.data(), 3)}, Crc{0x4C608BE2U});
}

}  // namespace
}  // namespace ruvelcrc
