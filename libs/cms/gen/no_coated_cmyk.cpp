// The generator builds the coated profile itself, so it holds no encoded copy.
#include "ostrel/cms/builtin.hpp"

namespace ostrel::cms::builtin {

std::span<const std::uint8_t> coated_cmyk_bytes() noexcept { return {}; }

}  // namespace ostrel::cms::builtin
