// Another object exporting CRCTABLE, all zeros, preloaded by a test: if the
// module's own references could be interposed, its checksums would change.
#include <array>
#include <cstdint>

extern "C" [[gnu::visibility("default")]] const std::array<std::uint32_t, 256> CRCTABLE{};
