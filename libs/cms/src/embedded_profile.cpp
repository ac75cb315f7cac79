#include "ostrel/cms/embedded_profile.hpp"

#include <algorithm>
#include <new>
#include <optional>

#include "bytes.hpp"
#include "ostrel/cms/profile.hpp"

namespace ostrel::cms {
namespace {

using detail::be32;

constexpr std::size_t HEADER = 128;

bool header_sound(std::span<const std::uint8_t> b) {
  if (b.size() < HEADER) return false;
  if (b[36] != 'a' || b[37] != 'c' || b[38] != 's' || b[39] != 'p') return false;
  return be32(b, 0) == b.size();
}

// The reader looks up only the tags it uses; a tag it skips may still point anywhere, and the
// next program to read the profile may use it.
bool every_tag_inside(std::span<const std::uint8_t> b) {
  const std::uint64_t count = be32(b, HEADER);
  if (HEADER + 4 + count * 12 > b.size()) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = HEADER + 4 + 12 * static_cast<std::size_t>(i);
    if (std::uint64_t{be32(b, at + 4)} + be32(b, at + 8) > b.size()) return false;
  }
  return true;
}

std::optional<Profile> parsed(std::span<const std::uint8_t> b) {
  if (!header_sound(b) || b.size() < HEADER + 4 || !every_tag_inside(b)) return std::nullopt;
  auto profile = Profile::parse(b);
  if (!profile) return std::nullopt;
  // A profile with a device-to-PCS table has a road for the intent of that table; one without has
  // a road for every intent or for none. Asked so, no table's stages are copied to find out.
  const bool has_table = std::ranges::any_of(profile->a2b, [](const auto& lut) { return lut.has_value(); });
  if (has_table || profile->device_to_pcs(Intent::Perceptual)) return std::move(*profile);
  return std::nullopt;
}

}  // namespace

bool embedded_profile_sound(std::span<const std::uint8_t> bytes) noexcept {
  try {
    return parsed(bytes).has_value();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool embedded_profile_fits(std::span<const std::uint8_t> bytes, ColorSpace::Kind space) noexcept {
  try {
    const auto profile = parsed(bytes);
    return profile && profile->color_space.kind() == space;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace ostrel::cms
