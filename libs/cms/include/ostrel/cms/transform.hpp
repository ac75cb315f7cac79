#pragma once
// Colour transforms linking two profiles.
//
// This build links nothing: Transform::with_options answers CmsError::not_available(), so no
// Transform value exists yet.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "ostrel/cms/cms_error.hpp"
#include "ostrel/cms/profile.hpp"

namespace ostrel::cms {

// The ICC rendering intent; the value is the ICC number.
enum class Intent : std::uint8_t { Perceptual, RelativeColorimetric, Saturation, AbsoluteColorimetric };

struct TransformOptions {
  Intent intent = Intent::Perceptual;
  // Black-point compensation.
  bool bpc = false;
  bool full_precision = false;
  friend bool operator==(const TransformOptions&, const TransformOptions&) = default;
};

class Transform {
 public:
  // Source profile to destination profile. Shared: one transform serves many threads at once.
  static std::expected<std::shared_ptr<const Transform>, CmsError> with_options(
      const Profile& source, const Profile& destination, const TransformOptions& options);

  // One pixel of normalised values: as many inputs as the source has channels, as many outputs as
  // the destination has. Reads the transform only.
  void eval_fast(std::span<const float> in, std::span<float> out) const;

 private:
  Transform() = default;
};

}  // namespace ostrel::cms
