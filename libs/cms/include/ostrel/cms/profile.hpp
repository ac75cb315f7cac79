#pragma once
// ICC profiles: the parsed form, its content hash and the built-in profiles.
//
// This build carries no profile reader and no built-in profile data: parsing and the built-in
// lookup answer CmsError::not_available(), and the callers fall back to their fixed formulas.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/cms/cms_error.hpp"

namespace ostrel::cms {

// The data colour space of a profile (header bytes 16 to 19).
enum class ColorSpace : std::uint8_t {
  Xyz,
  Lab,
  Luv,
  YCbCr,
  Yxy,
  Rgb,
  Gray,
  Hsv,
  Hls,
  Cmyk,
  Cmy,
  Color,
  Unknown
};

class Profile {
 public:
  // A profile of these bytes whose data colour space is `color_space`.
  Profile(std::vector<std::uint8_t> bytes, ColorSpace color_space);
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;

  // The bytes of an ICC profile as a profile; the input is copied, not retained.
  static std::expected<std::shared_ptr<const Profile>, CmsError> parse(std::span<const std::uint8_t> bytes);

  ColorSpace color_space() const noexcept { return color_space_; }
  const std::vector<std::uint8_t>& bytes() const noexcept { return bytes_; }

  // The profile's identity for caches: SipHash-1-3 (zero keys) of the byte count and the bytes.
  // Computed by the first caller (concurrent first callers wait for it) and kept.
  std::uint64_t content_hash() const;

 private:
  std::vector<std::uint8_t> bytes_;
  ColorSpace color_space_;
  mutable std::once_flag hashed_;
  mutable std::uint64_t hash_ = 0;
};

// Ids of the built-in profiles that the colour conversions use.
inline constexpr std::string_view SRGB = "srgb";
inline constexpr std::string_view COATED_CMYK = "coated-cmyk";

// The built-in profile of an id, built once on first use and shared.
std::expected<std::shared_ptr<const Profile>, CmsError> builtin_profile(std::string_view id);

}  // namespace ostrel::cms
