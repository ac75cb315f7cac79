#include "ostrel/cms/embedded_profile.hpp"

namespace ostrel::cms {

bool embedded_profile_sound(std::span<const std::uint8_t> b) noexcept {
  if (b.size() < 128) return false;
  if (b[36] != 'a' || b[37] != 'c' || b[38] != 's' || b[39] != 'p') return false;
  const std::uint64_t declared =
      std::uint64_t{b[0]} << 24 | std::uint64_t{b[1]} << 16 | std::uint64_t{b[2]} << 8 | b[3];
  return declared == b.size();
}

}  // namespace ostrel::cms
