#pragma once
// The one convention of 32-bit documents: an RGB or Grayscale document at 32 bits holds linear
// light and is tagged with a linear profile of its space (Linear sRGB, linear grey); it entered
// through the curve of its mode and leaves through the same curve. Whatever is made of such a
// document for a file or a screen that holds 8 or 16 bits is encoded through the sRGB curve, the
// one every other program reads such samples with when they carry no profile: for RGB that is the
// curve of its mode, so the RGB picture the 8- or 16-bit document showed; grey is written and
// shown as the same light in RGB is. CMYK and Lab documents keep their own values at every depth.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "ostrel/color/pixel_format.hpp"

namespace ostrel::cms {
class Profile;
}

namespace ostrel::color::light {

// sRGB for RGB samples; for grey ones the 1.732 gamma of the Dot Gain 20% working space, which is
// what an untagged grey document means.
enum class Curve : std::uint8_t { Srgb, Gray };

// The curve of a mode's samples; none for modes that keep their values at every depth.
std::optional<Curve> curve_of(ColorMode mode) noexcept;

// The curve of 8- and 16-bit samples without a profile as other programs read them, grey
// included: linear light written to such a file, or shown on a screen, is encoded through it.
inline constexpr Curve UNTAGGED_CURVE = Curve::Srgb;

// Encoded to linear: a negative value or NaN gives 0; nothing bounds it above.
float decode(Curve curve, float encoded) noexcept;
// Linear to encoded, unbounded: above 1 stays above 1, a negative value is mirrored, NaN stays
// NaN, so that a later quantisation clips it and the loss can still be told.
float encode(Curve curve, float linear) noexcept;

// The first `colours` samples of every `stride` samples, in place; alpha and other extras stay.
void decode_samples(Curve curve, std::span<float> samples, std::size_t stride, std::size_t colours) noexcept;
// With `clamp`, every result is held to 0..1 (a NaN gives 0), as a depth change stores it.
void encode_samples(Curve curve, std::span<float> samples, std::size_t stride, std::size_t colours,
                    bool clamp) noexcept;

// Linear sRGB, or the linear grey profile.
const std::shared_ptr<const cms::Profile>& linear_profile(Curve curve);
// sRGB, or Dot Gain 20%: the profile whose samples the curve decodes.
const std::shared_ptr<const cms::Profile>& encoded_profile(Curve curve);

// Whether pixels of the mode tagged with the profile hold linear light: the profile describes the
// colours of the mode's linear profile. An empty span is an untagged document.
bool holds_linear_light(ColorMode mode, std::span<const std::uint8_t> icc);

}  // namespace ostrel::color::light
