/*
 * Moves samples and colours between encoded values and the linear light of 32-bit RGB and
 * greyscale documents. Each route uses either the sRGB tone curve or, when the document entered 32
 * bits through another profile, transforms linked with that profile. file_light and read_light are
 * a pair for files: one writes a linear profile that carries the entered profile in a private tag,
 * the other recovers and verifies it. ColorIntake does the same conversions for single colours,
 * with rgb and stored going into linear light and given and shown coming out. Modes without a
 * curve pass through unchanged or give an empty result.
 */
#include "ostrel/color/linear_light.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "ostrel/cms/builtin.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/cms/write.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/color/mode_profile.hpp"

namespace ostrel::color::light {
namespace {

float srgb_decode(float x) noexcept {
  return x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
}
// Inverse of srgb_decode; the thresholds are the same joint seen from both sides, as 0.04045 /
// 12.92 is about 0.0031308.
float srgb_encode(float x) noexcept {
  return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
}

// A negative value and NaN give 0.
float floor_zero(float x) noexcept {
  return x > 0.0f ? x : 0.0f;
}

// Extends a curve defined for positive values to negative ones by symmetry, so an out-of-gamut
// negative keeps its sign and never reaches std::pow, which would give NaN: -0.001 encodes to
// -0.01292.
template <float (*Curve)(float)>
float mirrored(float x) noexcept {
  return x < 0.0f ? -Curve(-x) : Curve(x);
}

// Samples between `colours` and `stride`, such as alpha, are skipped, and an incomplete pixel at
// the end is left alone. With 9 samples, stride 4 and 3 colours, samples 0 to 2 and 4 to 6 change.
// The stride must be at least 1, since it is what advances the loop.
template <float (*Step)(float)>
void each_colour(std::span<float> samples, std::size_t stride, std::size_t colours) noexcept {
  const std::size_t n = std::min(colours, stride);
  for (std::size_t at = 0; at + stride <= samples.size(); at += stride)
    for (std::size_t c = 0; c < n; ++c) samples[at + c] = Step(samples[at + c]);
}

// Negatives and NaN become 0, while values above 1 continue along the curve.
float srgb_in(float x) noexcept {
  return srgb_decode(floor_zero(x));
}
// Keeps negatives and values above 1, for destinations that can hold them.
float srgb_out(float x) noexcept {
  return mirrored<srgb_encode>(x);
}
// The bounded form of srgb_out: the result lies in 0..1, with NaN stored as 0.
float srgb_stored(float x) noexcept {
  return std::min(srgb_encode(floor_zero(x)), 1.0f);
}

}  // namespace

// The gate for the whole file: only Rgb and Grayscale have linear light. Indexed, Duotone and the
// others get no curve, and the functions that take a mode then stop early.
std::optional<Curve> curve_of(ColorMode mode) noexcept {
  if (mode == ColorMode::Rgb) return Curve::Srgb;
  if (mode == ColorMode::Grayscale) return Curve::Gray;
  return std::nullopt;
}

// RGB and grey samples take the one tone curve.
float decode(Curve, float encoded) noexcept {
  return srgb_in(encoded);
}

float encode(Curve, float linear) noexcept {
  return srgb_out(linear);
}

void decode_samples(Curve, std::span<float> samples, std::size_t stride, std::size_t colours) noexcept {
  each_colour<srgb_in>(samples, stride, colours);
}

void encode_samples(Curve, std::span<float> samples, std::size_t stride, std::size_t colours,
                    bool clamp) noexcept {
  // The choice matters only outside 0..1: linear 1.2 is stored as 1 when clamped and as about
  // 1.083 otherwise.
  if (clamp)
    each_colour<srgb_stored>(samples, stride, colours);
  else
    each_colour<srgb_out>(samples, stride, colours);
}

const std::shared_ptr<const cms::Profile>& linear_profile(Curve curve) {
  return curve == Curve::Srgb ? cms::Builtin(cms::Builtin::LinearSrgb).profile()
                              : cms::builtin::linear_gray();
}

const std::shared_ptr<const cms::Profile>& encoded_profile(Curve curve) {
  return cms::Builtin(curve == Curve::Srgb ? cms::Builtin::Srgb : cms::Builtin::SGray).profile();
}

// An untagged document never counts as linear. Equal bytes settle the common case; other profiles
// are parsed and compared by colour, so a linear profile written differently is still recognised.
bool holds_linear_light(ColorMode mode, std::span<const std::uint8_t> icc) {
  const std::optional<Curve> curve = curve_of(mode);
  if (!curve || icc.empty()) return false;
  const cms::Profile& linear = *linear_profile(*curve);
  // The program tags its own documents with these very bytes: no parse for them.
  if (const cms::IccBytes own = linear.to_bytes();
      own && own->size() == icc.size() && std::memcmp(own->data(), icc.data(), icc.size()) == 0)
    return true;
  const auto parsed = cms::Profile::parse(icc);
  return parsed && parsed->color_space == linear.color_space && cms::Profile::same_colors(*parsed, linear);
}

// Has three outcomes. An error means the transform could not be made. An empty optional means the
// curve should be used: the profile is missing, unreadable, of another colour space, or has the
// same colours as the curve's own encoded profile. Otherwise the transform goes into linear light
// or out of it, as `to_linear` says.
std::expected<std::optional<std::shared_ptr<const cms::Transform>>, cms::CmsError> profile_light(
    Curve curve, std::span<const std::uint8_t> profile, bool to_linear) {
  using Found = std::optional<std::shared_ptr<const cms::Transform>>;
  if (profile.empty()) return Found();
  auto parsed = cms::Profile::parse(profile);
  const cms::Profile& encoded = *encoded_profile(curve);
  if (!parsed || parsed->color_space != encoded.color_space || cms::Profile::same_colors(*parsed, encoded))
    return Found();
  // Unbounded: a colour of a wider gamut keeps its place outside sRGB's and comes back the same.
  const cms::TransformOptions options{cms::Intent::RelativeColorimetric, false, true};
  auto made = to_linear ? cms::transform::cached(*parsed, *linear_profile(curve), options)
                        : cms::transform::cached(*linear_profile(curve), *parsed, options);
  if (!made) return std::unexpected(std::move(made.error()));
  return Found(std::move(*made));
}

namespace {

// The private tag a linear form carries its encoded profile in: a dataType element of binary data.
constexpr std::uint32_t ENTERED_TAG = 0x656E6350;  // 'encP'

// The linear form of a parsed profile of the curve's space: none for one without colorants and
// curves (RGB) or a curve (grey) to make one of.
std::optional<cms::Profile> form_of(Curve curve, const cms::Profile& profile) {
  cms::Profile form;
  form.profile_class = cms::ProfileClass::Display;
  form.pcs = cms::Pcs::Xyz;
  // White point, adaptation and, for RGB, colorants are taken over, so the form spans the same
  // gamut as the source and differs in its tone curves.
  form.media_white = profile.media_white;
  form.chad = profile.chad;
  form.description = profile.description.empty() ? "linear light" : profile.description + " (linear light)";
  if (curve == Curve::Srgb) {
    if (profile.color_space != cms::ColorSpace::Rgb || !profile.colorants || !profile.trc)
      return std::nullopt;
    form.color_space = cms::ColorSpace::Rgb;
    form.colorants = profile.colorants;
    // Gamma 1 is the identity, which is what makes the samples under this profile proportional to
    // light.
    form.trc = std::array{cms::Curve::gamma(1.0), cms::Curve::gamma(1.0), cms::Curve::gamma(1.0)};
  } else {
    if (profile.color_space != cms::ColorSpace::Gray || !profile.gray_trc) return std::nullopt;
    form.color_space = cms::ColorSpace::Gray;
    form.gray_trc = cms::Curve::gamma(1.0);
  }
  return form;
}

// Null has two meanings, no conversion needed or a failed link. file_light and read_light tell
// them apart by asking same_colors again when they get null.
std::shared_ptr<const cms::Transform> light_transform(const cms::Profile& from, const cms::Profile& to) {
  if (cms::Profile::same_colors(from, to)) return nullptr;
  const cms::TransformOptions options{cms::Intent::RelativeColorimetric, false, true};
  auto made = cms::transform::cached(from, to, options);
  return made ? *made : nullptr;
}

}  // namespace

// Prepares a linear document for writing: `profile` is the tag for the file and `into` takes
// samples from the program's linear profile to it, null when they already match. An empty result
// means the document is not linear, or its entered profile is missing, does not fit the mode, or
// has no linear form.
std::optional<FileLight> file_light(ColorMode mode, std::span<const std::uint8_t> icc,
                                    std::span<const std::uint8_t> entered) {
  const std::optional<Curve> curve = curve_of(mode);
  if (!curve || entered.empty() || !holds_linear_light(mode, icc) || !embedded_profile_fits(entered, mode))
    return std::nullopt;
  const auto parsed = cms::Profile::parse(entered);
  if (!parsed) return std::nullopt;
  const std::optional<cms::Profile> form = form_of(*curve, *parsed);
  if (!form) return std::nullopt;
  // A dataType element: its signature, four reserved bytes, the flag of binary data, the bytes.
  cms::write::RawTag carried{ENTERED_TAG, std::vector<std::uint8_t>(12 + entered.size(), 0)};
  std::memcpy(carried.data.data(), "data", 4);
  // Bytes 8 to 11 are one big-endian number, so setting the last byte makes the flag 1. The
  // profile follows at offset 12: 500 bytes of profile make a 512-byte element.
  carried.data[11] = 1;
  std::memcpy(carried.data.data() + 12, entered.data(), entered.size());
  FileLight out;
  out.profile =
      std::make_shared<const std::vector<std::uint8_t>>(cms::write::encode(*form, std::span(&carried, 1)));
  // The transform is linked to the profile as it reads back from the written bytes, not to `form`,
  // so any rounding in the encoding is accounted for.
  const auto written = cms::Profile::parse(*out.profile);
  if (!written) return std::nullopt;
  out.into = light_transform(*linear_profile(*curve), *written);
  // A null transform is accepted only when the colours really agree; after a failed link the
  // samples would be written under a profile they do not match.
  if (!out.into && !cms::Profile::same_colors(*linear_profile(*curve), *written)) return std::nullopt;
  return out;
}

// The reverse of file_light: recovers the entered profile and the transform from the file's linear
// profile to the program's. An empty result means the tag is absent, malformed or inconsistent
// with the profile around it.
std::optional<ReadLight> read_light(ColorMode mode, std::span<const std::uint8_t> icc) {
  const std::optional<Curve> curve = curve_of(mode);
  if (!curve) return std::nullopt;
  const auto tag = cms::raw_tag(icc, ENTERED_TAG);
  // An element of 12 bytes or fewer is only a header with no profile behind it.
  if (!tag || tag->size() <= 12 || std::memcmp(tag->data(), "data", 4) != 0) return std::nullopt;
  const std::span<const std::uint8_t> entered = tag->subspan(12);
  const auto parsed = cms::Profile::parse(icc);
  const auto carried = cms::Profile::parse(entered);
  if (!parsed || !carried || !embedded_profile_fits(entered, mode)) return std::nullopt;
  // The form must be the one the carried profile makes, or the tag says nothing of these samples.
  const std::optional<cms::Profile> form = form_of(*curve, *carried);
  if (!form || !cms::Profile::same_colors(*form, *parsed)) return std::nullopt;
  ReadLight out;
  // Copied, because `entered` is only a view and the result must not depend on the lifetime of
  // `icc`.
  out.entered.assign(entered.begin(), entered.end());
  out.out = light_transform(*parsed, *linear_profile(*curve));
  if (!out.out && !cms::Profile::same_colors(*parsed, *linear_profile(*curve))) return std::nullopt;
  return out;
}

// Tests presence alone, so it can be true for a profile that read_light rejects.
bool carries_entered_profile(std::span<const std::uint8_t> icc) {
  return cms::raw_tag(icc, ENTERED_TAG).has_value();
}

// Builds the conversion for a document. Unless it is a 32-bit one tagged as linear light, the
// result has no curve and its methods return colours unchanged.
ColorIntake ColorIntake::of(ColorMode mode, SampleType depth, std::span<const std::uint8_t> icc,
                            std::span<const std::uint8_t> entered) {
  ColorIntake out;
  const std::optional<Curve> curve = curve_of(mode);
  if (!curve || depth != SampleType::F32 || !holds_linear_light(mode, icc)) return out;
  out.curve_ = curve;
  out.key_ = *curve == Curve::Srgb ? 1 : 2;
  // A profile that cannot be linked left the samples to the curve on their way in: so do colours.
  auto through = profile_light(*curve, entered, true);
  auto back = profile_light(*curve, entered, false);
  // Both directions are required. With only one, a colour would go in through the profile and come
  // out through the curve, and would not return to the value it was given.
  if (through && *through && back && *back) {
    out.through_ = std::move(**through);
    out.back_ = std::move(**back);
    // Numbers 1 and 2 are the curves'; a hash that lands on one is moved off it.
    out.key_ = std::max<std::uint64_t>(cms::Profile::parse(entered)->content_hash(), 3);
  }
  return out;
}

// For callers that already know the samples are linear and entered through the curve; nothing is
// checked. The key equals the one `of` gives when it falls back to the curve.
ColorIntake ColorIntake::through_curve(Curve curve) noexcept {
  ColorIntake out;
  out.curve_ = curve;
  out.key_ = curve == Curve::Srgb ? 1 : 2;
  return out;
}

std::array<float, 3> ColorIntake::rgb(const std::array<float, 3>& color) const noexcept {
  if (!curve_) return color;
  if (*curve_ == Curve::Gray) {
    // A grey document stores one value per pixel, so the colour is reduced to its grey while still
    // encoded and only then taken into linear light. The result is repeated in all three channels.
    float grey = convert::rgb_to_grey(color[0], color[1], color[2]);
    if (through_) {
      float in[16] = {grey}, out[16] = {};
      through_->pipeline.eval(in, out);
      grey = out[0];
    } else {
      grey = srgb_in(grey);
    }
    return {grey, grey, grey};
  }
  if (through_) {
    float in[16] = {color[0], color[1], color[2]}, out[16] = {};
    through_->pipeline.eval(in, out);
    return {out[0], out[1], out[2]};
  }
  return {decode(Curve::Srgb, color[0]), decode(Curve::Srgb, color[1]), decode(Curve::Srgb, color[2])};
}

std::array<float, 4> ColorIntake::rgba(const std::array<float, 4>& color) const noexcept {
  const std::array<float, 3> c = rgb({color[0], color[1], color[2]});
  return {c[0], c[1], c[2], color[3]};
}

// The way out of linear light, opposite to rgba. For grey only samples[0] is read, so the caller
// must put the grey there first, and the result is spread over the three channels. Alpha passes
// through.
std::array<float, 4> ColorIntake::given(const std::array<float, 4>& samples) const noexcept {
  if (!curve_) return samples;
  const std::size_t colours = *curve_ == Curve::Gray ? 1 : 3;
  float in[16] = {samples[0], samples[1], samples[2]}, out[16] = {};
  if (back_) {
    back_->pipeline.eval(in, out);
  } else {
    // encode mirrors negatives, whereas the way in turns them into 0.
    for (std::size_t k = 0; k < colours; ++k) out[k] = encode(*curve_, in[k]);
  }
  if (colours == 1) out[1] = out[2] = out[0];
  return {out[0], out[1], out[2], samples[3]};
}

namespace {

bool grey_class(ColorMode mode) noexcept {
  return mode == ColorMode::Bitmap || mode == ColorMode::Grayscale || mode == ColorMode::Duotone;
}

bool rgb_class(ColorMode mode) noexcept {
  return mode == ColorMode::Rgb || mode == ColorMode::Indexed || mode == ColorMode::Multichannel;
}

// The colour's channels as the records' RGB or grey values stand for them; the sRGB of a colour of
// another mode.
std::array<float, 3> channels_of(const Color& c) {
  if (grey_class(c.mode)) return {c.c[0], c.c[0], c.c[0]};
  if (rgb_class(c.mode)) return {c.c[0], c.c[1], c.c[2]};
  return c.to_rgb();
}

// `c` with the three values: a grey colour stays grey while they do, an RGB-class one keeps its mode,
// anything else becomes RGB.
Color with_values(const Color& c, const std::array<float, 3>& v) {
  // The test is exact equality. A curve treats equal channels equally, so a grey stays grey; a
  // profile that yields even slightly different channels turns it into an RGB colour.
  if (grey_class(c.mode) && v[0] == v[1] && v[1] == v[2]) return Color{c.mode, {v[0], 0, 0, 0}, c.alpha};
  const ColorMode mode = rgb_class(c.mode) ? c.mode : ColorMode::Rgb;
  return Color{mode, {v[0], v[1], v[2], 0}, c.alpha};
}

}  // namespace

// Converts a colour record for storage. With a curve set, a CMYK or Lab colour comes back as RGB,
// because its linear values have no meaning in the old mode.
Color ColorIntake::stored(const Color& given) const {
  if (!curve_) return given;
  return with_values(given, rgb(channels_of(given)));
}

// Undoes stored for display or editing, except for what storing drops, such as the hue in a grey
// document or a CMYK mode.
Color ColorIntake::shown(const Color& stored) const {
  if (!curve_) return stored;
  std::array<float, 3> v = channels_of(stored);
  // A grey document's samples are its colours' grey.
  if (*curve_ == Curve::Gray) v[0] = v[1] = v[2] = convert::rgb_to_grey(v[0], v[1], v[2]);
  const std::array<float, 4> out = given({v[0], v[1], v[2], stored.alpha});
  return with_values(stored, {out[0], out[1], out[2]});
}

std::array<float, 4> ColorIntake::shown_rgba(const Color& stored) const {
  // stored turns CMYK and Lab colours into RGB, so a colour still in one of those modes never
  // entered linear light. It is only converted to RGB; decoding it as light would change it.
  const bool own = grey_class(stored.mode) || rgb_class(stored.mode);
  const std::array<float, 3> rgb = (own ? shown(stored) : stored).to_rgb();
  return {rgb[0], rgb[1], rgb[2], stored.alpha};
}

// In a grey document the three numbers are converted as three separate greys: {1, 0.5, 0} is
// handled as 1, then 0.5, then 0, where rgb would merge them into one grey.
std::array<float, 3> ColorIntake::stored_rgb(const std::array<float, 3>& given) const {
  // An empty curve_ also compares unequal to Gray, and rgb then returns the input as it is.
  if (curve_ != Curve::Gray) return rgb(given);
  std::array<float, 3> out{};
  for (std::size_t k = 0; k < 3; ++k)
    out[k] = stored(Color{ColorMode::Grayscale, {given[k], 0, 0, 0}, 1}).c[0];
  return out;
}

// Counterpart of stored_rgb, with the same channel-by-channel treatment for grey.
std::array<float, 3> ColorIntake::shown_rgb(const std::array<float, 3>& stored) const {
  if (!curve_) return stored;
  if (curve_ == Curve::Srgb) {
    const std::array<float, 4> out = given({stored[0], stored[1], stored[2], 1});
    return {out[0], out[1], out[2]};
  }
  std::array<float, 3> out{};
  for (std::size_t k = 0; k < 3; ++k)
    out[k] = shown(Color{ColorMode::Grayscale, {stored[k], 0, 0, 0}, 1}).c[0];
  return out;
}

// Converts pixels in place with the same results as the single-pixel rgba, leaving alpha alone.
// The curve cases are written out so that the choice of route is made once for the run; a change
// to rgb must be repeated here.
void ColorIntake::rgba(std::span<std::array<float, 4>> pixels) const noexcept {
  if (!curve_) return;
  if (through_) {
    for (std::array<float, 4>& px : pixels) px = rgba(px);
  } else if (*curve_ == Curve::Srgb) {
    for (std::array<float, 4>& px : pixels)
      for (int k = 0; k < 3; ++k) px[k] = srgb_in(px[k]);
  } else {
    for (std::array<float, 4>& px : pixels) {
      const float grey = srgb_in(convert::rgb_to_grey(px[0], px[1], px[2]));
      px[0] = px[1] = px[2] = grey;
    }
  }
}

}  // namespace ostrel::color::light
