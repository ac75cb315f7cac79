#pragma once
// Gamut checks: how far a colour of a source profile moves when it is sent through a destination
// profile and back, as the CIE 1976 colour difference. Immutable once built.

#include <expected>
#include <optional>
#include <span>

#include "ostrel/cms/clut.hpp"
#include "ostrel/cms/cms_error.hpp"
#include "ostrel/cms/pipeline.hpp"
#include "ostrel/cms/profile.hpp"

namespace ostrel::cms {

class GamutCheck {
 public:
  static std::expected<GamutCheck, CmsError> new_check(const Profile& source, const Profile& destination,
                                                       float threshold);
  // The colour difference (Lab units) of a source colour (0..1 per channel).
  float delta_e(std::span<const float> color) const;
  // Callers count a difference strictly above it as out of gamut.
  float threshold() const noexcept { return threshold_; }

  Pipeline to_lab;
  Pipeline round_trip;
  std::optional<Clut> table;

 private:
  float threshold_ = 4.0f;
};

}  // namespace ostrel::cms
