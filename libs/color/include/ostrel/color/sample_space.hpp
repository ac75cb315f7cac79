#pragma once
// What the colour samples of a surface stand for, and the one way samples go from one such meaning
// into another. Every road that moves pixels between surfaces of documents, states, clips, smart-object
// contents and patterns of another depth, mode or profile carries them here, as the depth change does:
// out of linear light through the profile they entered 32 bits with, through the profiles of the two
// spaces when those differ, into linear light through the destination's, then to its depth. The
// samples stay floats all the way, so 8-bit samples carried into linear light and back are the same
// levels (linear_light.hpp has the convention of 32-bit documents).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/cms/cms_error.hpp"
#include "ostrel/cms/types.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"

namespace ostrel::cms {
class Profile;
class Transform;
}  // namespace ostrel::cms

namespace ostrel::color {

using IccRef = std::shared_ptr<const std::vector<std::uint8_t>>;

class SampleSpace {
 public:
  // Untagged 8-bit RGB: sRGB.
  SampleSpace() = default;
  // The mode is taken to the one its pixels are stored in (layer_mode); `icc` null is untagged,
  // `entered` the profile a document of linear light entered 32 bits with (null: through the curve).
  SampleSpace(ColorMode mode, SampleType depth, IccRef icc, IccRef entered = nullptr);

  ColorMode mode() const noexcept { return mode_; }
  SampleType depth() const noexcept { return depth_; }
  const IccRef& icc() const noexcept { return icc_; }
  const IccRef& entered() const noexcept { return entered_; }
  // 32-bit samples of linear light, tagged with their mode's linear profile.
  bool linear() const noexcept { return linear_; }
  // The same space at another depth, as the depth change makes it: into 32 bits a space of an RGB or
  // grey mode enters linear light through its profile; out of them it leaves through the one it
  // entered with.
  SampleSpace at_depth(SampleType depth) const;
  // The space of another mode's samples that hold the same kind of light: linear light where this
  // one does, else that mode's untagged samples at this depth.
  SampleSpace for_mode(ColorMode mode) const;
  // Samples that carry no profile of their own (a pattern's), given to a document of space `host`:
  // where the modes agree, this space's light in the host's profile, so that encoded samples mean the
  // host's own numbers as a colour given to it does, and linear light leaves through the host's
  // profile; of another mode, this space as it is.
  SampleSpace given_to(const SampleSpace& host) const;
  // The profile encoded samples of the space are in: its own, or what untagged samples of the mode
  // are (sGray for grey, else the default of its colour space); for linear light the profile it
  // entered with, else the curve's encoded profile. Never null.
  std::shared_ptr<const cms::Profile> encoded_profile() const;
  // Equal for spaces whose samples mean the same, for cache keys.
  std::uint64_t key() const;

 private:
  ColorMode mode_ = ColorMode::Rgb;
  SampleType depth_ = SampleType::U8;
  IccRef icc_;
  IccRef entered_;
  bool linear_ = false;
};

// Samples of one space as another holds the same colours, a run of pixels at a time: made once for
// a pair of spaces and shared by every worker of the pool.
class SampleCarry {
 public:
  // Nothing but the depth changes.
  SampleCarry() = default;
  // `intent` and `bpc` are those of a conversion between two profiles (copies into a document of
  // another profile or mode); entering and leaving linear light is always colorimetric.
  static std::expected<SampleCarry, cms::CmsError> make(const SampleSpace& from, const SampleSpace& to,
                                                        cms::Intent intent = cms::Intent::RelativeColorimetric,
                                                        bool bpc = true);

  // Whether the colour samples change at all; when not, only the depth does.
  bool changes() const noexcept {
    return leave_ || leave_through_ || through_ || enter_ || enter_through_;
  }
  // The conversion between the two spaces' encoded profiles, none where they hold the same colours:
  // what colours kept in records of the source's mode go through, out of and into linear light as
  // light::ColorIntake takes them.
  const cms::Transform* through() const noexcept { return through_.get(); }
  std::size_t colours_in() const noexcept { return colours_in_; }
  std::size_t colours_out() const noexcept { return colours_out_; }

  // `pixels` pixels of normalized samples: the first colours_in() of every `in_stride` are the
  // source's colours, the next one (when the stride leaves room) its alpha; the destination's
  // colours go to the first colours_out() of every `out_stride`, its alpha (when there is room)
  // from the source's, else 1. The buffers must not overlap. Values are unbounded: quantising
  // clamps them, and a 32-bit destination keeps what lies outside 0..1.
  void run(const float* in, std::size_t in_stride, float* out, std::size_t out_stride, std::size_t pixels) const;

 private:
  // Out of linear light: through the entered profile, else the curve.
  std::optional<light::Curve> leave_;
  std::shared_ptr<const cms::Transform> leave_through_;
  // Between the two spaces' encoded profiles.
  std::shared_ptr<const cms::Transform> through_;
  // Into linear light.
  std::optional<light::Curve> enter_;
  std::shared_ptr<const cms::Transform> enter_through_;
  std::size_t colours_in_ = 3;
  std::size_t colours_out_ = 3;
};

}  // namespace ostrel::color
