#pragma once
// The one convention of 32-bit documents: an RGB or Grayscale document at 32 bits holds linear
// light and is tagged with a linear profile of its space (Linear sRGB, linear grey); it entered
// through the profile it was tagged with, else through the sRGB tone curve, and leaves through the
// same. The tone curve is what every reader, ours included, takes untagged samples of 8 or 16 bits
// to mean, RGB and grey alike (an untagged grey file is sGray): so whatever is made of such a
// document for a file of 8 or 16 bits goes back through the profile it entered with and is tagged
// with it, else through the curve, untagged. CMYK and Lab documents keep their own values at every
// depth.
//
// A colour given to a command (a hex text, channel values) is a colour as an 8- or 16-bit document
// holds it, whose samples are the colour's own values: given to a 32-bit document of linear light,
// it is decoded as the document's samples were when they entered 32 bits. A colour a document keeps
// in its records (a fill, a shape, a text, an effect, an artboard, an adjustment) is in the
// document's own units, as its pixels are, and renders as it is: the command that stores a given
// colour decodes it, a file's colours are taken as the file stores them, and a depth change
// carries the records' colours across with the samples, so that each keeps its look.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/color/color.hpp"
#include "ostrel/color/pixel_format.hpp"

namespace ostrel::cms {
class Profile;
class Transform;
class CmsError;
}

namespace ostrel::color {
class SampleSpace;
}

namespace ostrel::color::light {

// The samples a curve stands for: RGB ones (sRGB), or grey ones (sGray). Both take the sRGB tone
// curve; the space decides the profiles and how many samples of a pixel are colours.
enum class Curve : std::uint8_t { Srgb, Gray };

// The curve of a mode's samples; none for modes that keep their values at every depth.
std::optional<Curve> curve_of(ColorMode mode) noexcept;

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
// sRGB, or sGray: the profile whose samples the curve decodes, which an untagged document means.
const std::shared_ptr<const cms::Profile>& encoded_profile(Curve curve);

// Whether pixels of the mode tagged with the profile hold linear light: the profile describes the
// colours of the mode's linear profile. An empty span is an untagged document.
bool holds_linear_light(ColorMode mode, std::span<const std::uint8_t> icc);

// The transform that carries the colours of `profile` into the curve's linear profile
// (`to_linear`), or out of it into the profile; none for an empty span, a profile that does not
// parse, one of another colour space, and one with the colours of the curve's own encoded profile
// (within its tolerance): the curve stands for those.
std::expected<std::optional<std::shared_ptr<const cms::Transform>>, cms::CmsError> profile_light(
    Curve curve, std::span<const std::uint8_t> profile, bool to_linear);

// A 32-bit document's light as its files hold it: in the linear form of the profile it entered 32
// bits with (that profile's colorants and white, every tone curve the identity), tagged with that
// form, which carries the entered profile in a private tag of its own. The file then says what its
// samples are to every reader, and a document opened from it holds the light and leaves 32 bits
// through the profile it entered with, as the document that wrote it did.
struct FileLight {
  std::shared_ptr<const std::vector<std::uint8_t>> profile;  // the form
  // The document's linear light into the form's; none where they are the same colours (grey).
  std::shared_ptr<const cms::Transform> into;
};
// The form for a document of linear light tagged `icc` that entered 32 bits with `entered`; none when
// it entered untagged, through a profile with no colorants and curves to make a form of, or of
// another space: its light is written as the document holds it.
std::optional<FileLight> file_light(ColorMode mode, std::span<const std::uint8_t> icc,
                                    std::span<const std::uint8_t> entered);

// A file's 32-bit samples tagged with such a form: the profile the form carries and the transform of
// the form's light into the mode's linear profile (none where they are the same colours). None for
// any other profile, or for a form whose carried profile does not make it.
struct ReadLight {
  std::vector<std::uint8_t> entered;
  std::shared_ptr<const cms::Transform> out;
};
std::optional<ReadLight> read_light(ColorMode mode, std::span<const std::uint8_t> icc);
// Whether the profile holds the private tag such a form carries its profile in, whatever the tag
// holds: where read_light then finds none, the carried profile is damaged.
bool carries_entered_profile(std::span<const std::uint8_t> icc);

// How a colour becomes the samples of a document's colour pixels: taken as it is, except in a
// 32-bit document of linear light, where it is decoded through the profile the document entered
// 32 bits with (`entered`), else through the curve of its mode. A grey document takes the grey of
// an RGB colour, as its pixels store it, before the curve. Alpha never changes. Masks, alpha
// channels and the Quick Mask hold no colours: their values never come through here.
class ColorIntake {
 public:
  // Takes every colour as it is.
  ColorIntake() = default;
  static ColorIntake of(ColorMode mode, SampleType depth, std::span<const std::uint8_t> icc,
                        std::span<const std::uint8_t> entered);
  // The intake of a document whose samples mean what the space's do.
  static ColorIntake of(const SampleSpace& space);
  // Decodes through the curve alone.
  static ColorIntake through_curve(Curve curve) noexcept;

  bool decodes() const noexcept { return curve_.has_value(); }
  // The curve of a decoding intake.
  std::optional<Curve> curve() const noexcept { return curve_; }
  std::array<float, 3> rgb(const std::array<float, 3>& color) const noexcept;
  std::array<float, 4> rgba(const std::array<float, 4>& color) const noexcept;
  void rgba(std::span<std::array<float, 4>> pixels) const noexcept;
  // The other way: the colour that samples of the document stand for, as a colour given to it
  // would be written (a sampled colour handed back to a command means the pixel it was read from).
  std::array<float, 4> given(const std::array<float, 4>& samples) const noexcept;
  // A colour given to the document as its records keep it: an RGB-class colour as rgb() takes it,
  // a grey one's grey through the curve (or the profile) alone; a colour of another mode, which
  // means the same in every document, becomes the RGB colour that stands for it in linear light.
  // Without a decoding intake every colour is kept as it is.
  Color stored(const Color& given) const;
  // The other way: a colour of the records as given at 8 or 16 bits (an RGB-class colour as
  // given() writes it, a grey one as its grey), unclamped.
  Color shown(const Color& stored) const;
  // A colour of the records as given, in RGB with its alpha: what a gradient ramps between, as the
  // gradient tool ramps between the colours given to it, before rgba() takes each sample in. A
  // colour of another mode than the document's classes is its sRGB colour, which means the same in
  // every document.
  std::array<float, 4> shown_rgba(const Color& stored) const;
  // An adjustment's colour, which is RGB in every mode: in a grey document channel by channel.
  std::array<float, 3> stored_rgb(const std::array<float, 3>& given) const;
  std::array<float, 3> shown_rgb(const std::array<float, 3>& stored) const;
  // Equal for intakes that take every colour alike, for cache keys: 0 takes colours as they are.
  std::uint64_t key() const noexcept { return key_; }

  friend bool operator==(const ColorIntake& a, const ColorIntake& b) noexcept { return a.key_ == b.key_; }

 private:
  std::optional<Curve> curve_;
  std::shared_ptr<const cms::Transform> through_;  // the entered profile's colours into linear light
  std::shared_ptr<const cms::Transform> back_;     // and out of it
  std::uint64_t key_ = 0;                          // the curve's number, or the profile's content hash
};

}  // namespace ostrel::color::light
