// Another object exporting CRCTABLE, preloaded by a test: if the module's own
// references could be interposed, its checksums would change.
#include <array>
#include <cstdint>

namespace {
constexpr std::array<std::uint32_t, 256> all_ones() {
  std::array<std::uint32_t, 256> table{};
  table.fill(0xFFFFFFFFU);
  return table;
}
}  // namespace

extern "C" [[gnu::visibility("default")]] const std::array<std::uint32_t, 256> CRCTABLE = all_ones();
