/*
 * Shared lookups for the decoders: a tag's first value or none, an orientation that becomes 1
 * outside 1 to 8, and red and blue gains relative to green.
 */
#include "decoders.hpp"

namespace ostrel::raw {

std::optional<std::uint32_t> tag_uint(const tiff::Tiff& t, const tiff::Ifd& ifd, std::uint16_t tag) {
  const tiff::Entry* e = ifd.entry(tag);
  return e ? t.uint(*e, 0) : std::nullopt;
}

std::uint16_t orientation_of(const tiff::Tiff& t, const tiff::Ifd& ifd) {
  const auto o = tag_uint(t, ifd, 274);
  return o && *o >= 1 && *o <= 8 ? static_cast<std::uint16_t>(*o) : 1;
}

// The negated range test refuses NaN too.
std::optional<color::Vec3> multipliers(double red, double blue) {
  if (!(red >= 0.25 && red < 8 && blue >= 0.25 && blue < 8)) return std::nullopt;
  return color::Vec3{red, 1.0, blue};
}

}  // namespace ostrel::raw
