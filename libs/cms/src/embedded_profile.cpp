#include "ostrel/cms/embedded_profile.hpp"

#include <algorithm>
#include <new>
#include <optional>

#include "bytes.hpp"
#include "ostrel/cms/profile.hpp"
#include "tag_bounds.hpp"

namespace ostrel::cms {
namespace {

using detail::be32;

constexpr std::size_t HEADER = 128;

bool header_sound(std::span<const std::uint8_t> b) {
  if (b.size() < HEADER) return false;
  if (b[36] != 'a' || b[37] != 'c' || b[38] != 's' || b[39] != 'p') return false;
  return be32(b, 0) == b.size();
}

// The reader looks up only the tags it uses; a tag it skips may still point anywhere or claim more
// than it holds, and the next program to read the profile may use it.
bool every_tag_inside(std::span<const std::uint8_t> b) {
  const std::uint64_t count = be32(b, HEADER);
  if (HEADER + 4 + count * 12 > b.size()) return false;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::size_t at = HEADER + 4 + 12 * static_cast<std::size_t>(i);
    const std::uint32_t offset = be32(b, at + 4), size = be32(b, at + 8);
    if (std::uint64_t{offset} + size > b.size()) return false;
    if (!detail::tag_counts_in_bounds(b.subspan(offset, size))) return false;
  }
  return true;
}

// What describes a picture's colours: a device's (input, display, output) or a colour space's.
// A device link, an abstract effect or a named-colour list read as a picture's profile would be
// applied as if it were one by whoever opens the file.
bool describes_pictures(const Profile& p) {
  switch (p.profile_class.kind()) {
    case ProfileClass::Input:
    case ProfileClass::Display:
    case ProfileClass::Output:
    case ProfileClass::ColorSpace: return true;
    default: return false;
  }
}

// Colorants and tone curves reach XYZ only: the same tags under a Lab connection space are read
// by no two programs alike.
bool matrix_road_to_xyz(const Profile& p, std::span<const std::uint8_t> b) {
  const bool matrix_road = p.color_space.kind() == ColorSpace::Rgb && p.colorants && p.trc &&
                           std::ranges::none_of(p.a2b, [](const auto& lut) { return lut.has_value(); });
  return !matrix_road || (b[20] == 'X' && b[21] == 'Y' && b[22] == 'Z' && b[23] == ' ');
}

std::optional<Profile> parsed(std::span<const std::uint8_t> b) {
  if (!header_sound(b) || b.size() < HEADER + 4 || !every_tag_inside(b)) return std::nullopt;
  auto profile = Profile::parse(b);
  if (!profile || !describes_pictures(*profile) || !matrix_road_to_xyz(*profile, b)) return std::nullopt;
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
