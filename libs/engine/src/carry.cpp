/*
 * Converts stored colours from one sample space to another, for single surfaces, whole documents,
 * pictures and clips. sample_carry builds the conversion from two spaces and the options, and
 * carry_surface runs it over pixels. carry_document applies one such carry to all colour surfaces,
 * changes only the sample depth of masks and channels, and sends the colours kept in layer records
 * through RecordColours. It writes the document's mode, depth and profile fields last. Pictures
 * and clips first choose their source or target space and then use the same machinery.
 */
#include "ostrel/engine/profile_conversion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

#include "ostrel/cms/cms_error.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/stored_colors.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/raster/carry.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {
namespace {

using color::SampleSpace;

EngineError refused(const raster::AllocationError& error) {
  // The size is known only for OutOfMemory; another kind of error is reported with 0 bytes.
  const auto* oom = std::get_if<raster::AllocationError::OutOfMemory>(&error.value);
  return EngineError::failed(fmt::format(
      "not enough memory for converting the colours of a layer ({} bytes); the document was not changed",
      oom ? oom->bytes : 0));
}

// Every surface of the layers, groups included: `mask` for layer and filter masks, which hold no
// colours.
template <class Visit>
void each_surface(std::vector<doc::Layer>& layers, const Visit& visit) {
  // Visitors get a mutable reference and may replace the surface. Caches count as colours, so they
  // end up in the same space as raster pixels.
  for (doc::Layer& layer : layers) {
    if (layer.mask) visit(layer.mask->surface, true);
    if (layer.fill_cache) visit(layer.fill_cache->surface, false);
    doc::LayerContent& content = layer.content;
    if (raster::Surface* pixels = content.raster()) visit(*pixels, false);
    if (doc::TextLayer* text = content.text(); text && text->cache) visit(*text->cache, false);
    if (doc::vector::ShapeLayer* shape = content.shape(); shape && shape->cache) visit(*shape->cache, false);
    if (doc::SmartObject* smart = content.smart()) {
      if (smart->cache) visit(*smart->cache, false);
      if (smart->filter_mask) visit(smart->filter_mask->surface, true);
    }
    if (doc::GroupContent* group = content.group()) each_surface(group->children, visit);
  }
}

// One colour of the records out of the source's light, through the profiles, into the
// destination's; colours of another mode than the source's keep their values between profiles.
class RecordColours {
 public:
  // Keeps the pointer that carry.through() returns, so the carry must outlive this object. A null
  // pointer means there is no step between profiles.
  RecordColours(const SampleSpace& from, const SampleSpace& to, const color::SampleCarry& carry)
      : from_(color::light::ColorIntake::of(from)),
        to_(color::light::ColorIntake::of(to)),
        through_(carry.through()),
        mode_in_(from.mode()),
        mode_out_(to.mode()) {}

  // The order is fixed: decode with the source's intake, go through the profiles, encode with the
  // destination's. The profile step works on decoded values, so swapping steps would feed it
  // numbers of the wrong scale.
  void colour(color::Color& c) const {
    if (from_.decodes()) {
      c = from_.shown(c);
      // Decoded values beyond 0 to 1 are cut off here, so 1.7 enters the profile step as 1.
      held(c.c);
    }
    if (through_ && c.mode == mode_in_) {
      std::array<float, 16> in{}, out{};
      std::copy_n(c.c.begin(), std::min<std::size_t>(color::channels(mode_in_), 4), in.begin());
      through_->pipeline.eval(in.data(), out.data());
      const std::size_t n = color::channels(mode_out_);
      // Clears the slots the destination mode does not use: going from four channels to three, the
      // fourth value becomes 0 instead of keeping its old number.
      for (std::size_t k = 0; k < 4; ++k) c.c[k] = k < n ? std::clamp(out[k], 0.0f, 1.0f) : 0.0f;
      // Must come before stored() below, which receives the colour with its new mode.
      c.mode = mode_out_;
    }
    if (to_.decodes()) c = to_.stored(c);
  }

  // An adjustment's colours are RGB in every mode: only a change of profile within the space moves
  // them between profiles (a grey document's channel by channel).
  void rgb(std::array<float, 3>& rgb) const {
    if (from_.decodes()) {
      rgb = from_.shown_rgb(rgb);
      held(rgb);
    }
    // Skipped when the mode changes or is neither RGB nor grey. A change from one CMYK profile to
    // another therefore leaves these values to the decode and encode steps alone.
    if (through_ && mode_in_ == mode_out_ &&
        (mode_in_ == color::ColorMode::Rgb || mode_in_ == color::ColorMode::Grayscale)) {
      std::array<float, 16> in{}, out{};
      if (mode_in_ == color::ColorMode::Rgb) {
        std::copy_n(rgb.begin(), 3, in.begin());
        through_->pipeline.eval(in.data(), out.data());
        for (std::size_t k = 0; k < 3; ++k) rgb[k] = std::clamp(out[k], 0.0f, 1.0f);
      } else {
        // The grey pipeline is fed one channel, so red, green and blue pass through it in turn;
        // only in[0] changes and only out[0] is read.
        for (float& v : rgb) {
          in[0] = v;
          through_->pipeline.eval(in.data(), out.data());
          v = std::clamp(out[0], 0.0f, 1.0f);
        }
      }
    }
    if (to_.decodes()) rgb = to_.stored_rgb(rgb);
  }

 private:
  template <class Values>
  static void held(Values& values) {
    for (float& v : values) v = std::clamp(v, 0.0f, 1.0f);
  }

  color::light::ColorIntake from_, to_;
  const cms::Transform* through_;
  color::ColorMode mode_in_, mode_out_;
};

}  // namespace

// An intent name that does not parse falls back to relative colorimetric instead of failing.
CarryOptions carry_options(const ColorSettings& settings) {
  return {cms::parse_intent(settings.intent).value_or(cms::Intent::RelativeColorimetric), settings.bpc};
}

EngineResult<color::SampleCarry> sample_carry(const SampleSpace& from, const SampleSpace& to,
                                              const CarryOptions& options) {
  auto made = color::SampleCarry::make(from, to, options.intent, options.bpc);
  if (!made) return fail(EngineError::failed(fmt::format("colour management: {}", made.error().message())));
  return std::move(*made);
}

// Mode and depth come from `to`, while alpha follows the source surface. `to` must be the
// destination the carry was made for.
EngineResult<raster::Surface> carry_surface(const raster::Surface& surface, const color::SampleCarry& carry,
                                            const SampleSpace& to) {
  const color::PixelFormat target{to.mode(), to.depth(), surface.format().alpha};
  auto carried = raster::carry_surface(surface, carry, target);
  if (!carried) return fail(refused(carried.error()));
  return std::move(*carried);
}

// Builds a carry for this one surface. To convert several surfaces between the same spaces, call
// sample_carry once and use the overload above.
EngineResult<raster::Surface> carry_surface(const raster::Surface& surface, const SampleSpace& from,
                                            const SampleSpace& to, const CarryOptions& options) {
  auto carry = sample_carry(from, to, options);
  if (!carry) return fail(std::move(carry.error()));
  return carry_surface(surface, *carry, to);
}

EngineResult<raster::Surface> carry_between(const raster::Surface& surface, const doc::Document& from,
                                            const doc::Document& to, const CarryOptions& options) {
  return carry_surface(surface, doc::sample_space(from), doc::sample_space(to), options);
}

// Works in place, surface by surface. After an error some surfaces may already be converted while
// the mode, depth and profile fields still describe the old space, so the caller must not go on
// using the document.
EngineResult<void> carry_document(doc::Document& document, const SampleSpace& to,
                                  const CarryOptions& options) {
  const SampleSpace from = doc::sample_space(document);
  auto carry = sample_carry(from, to, options);
  if (!carry) return fail(std::move(carry.error()));
  std::optional<EngineError> failure;
  const auto depth_only = [&](raster::Surface& s) {
    color::PixelFormat f = s.format();
    // A surface already at the target depth is left untouched.
    if (f.sample == to.depth()) return;
    f.sample = to.depth();
    auto converted = s.try_convert(f);
    if (!converted) {
      failure = refused(converted.error());
      return;
    }
    s = std::move(*converted);
  };
  each_surface(document.layers, [&](raster::Surface& s, bool mask) {
    // The walk over the surfaces cannot be stopped from here, so the first failure is kept and the
    // remaining surfaces are skipped.
    if (failure) return;
    if (mask) return depth_only(s);
    auto carried = carry_surface(s, *carry, to);
    if (!carried) {
      failure = std::move(carried.error());
      return;
    }
    s = std::move(*carried);
  });
  for (doc::AlphaChannel& channel : document.channels)
    if (!failure) depth_only(channel.surface);
  if (document.quick_mask && !failure) depth_only(document.quick_mask->surface);
  if (failure) return fail(std::move(*failure));

  // Colours in records are rewritten only when the carry alters values; a change that leaves them
  // equal skips the whole pass.
  if (carry->changes()) {
    const RecordColours colours(from, to, *carry);
    doc::for_each_sheet_color(document.text_styles, [&](color::Color& c) { colours.colour(c); });
    for (doc::Layer& layer : document.layers) {
      doc::for_each_stored_color(layer, [&](color::Color& c) { colours.colour(c); });
      doc::for_each_adjustment_color(layer, [&](std::array<float, 3>& rgb) { colours.rgb(rgb); });
    }
  }
  // Compared through layer_mode, so a document mode whose layers are already stored in the target
  // mode keeps its own value instead of being overwritten.
  if (color::layer_mode(document.mode) != to.mode()) document.mode = to.mode();
  document.depth = to.depth();
  document.icc_profile = to.icc();
  document.profile_before_linear = to.entered();
  // Runs after the fields above are set, because recolor_type_data receives the document and
  // should see its new space. Needed only when the document enters or leaves linear light.
  if (from.linear() != to.linear()) {
    // A lambda cannot name itself, so it takes itself as the first argument to recurse into
    // groups.
    const auto recolor = [&](auto& self, std::vector<doc::Layer>& layers) -> void {
      for (doc::Layer& layer : layers) {
        if (doc::TextLayer* text = layer.content.text()) services().recolor_type_data(document, *text);
        if (doc::GroupContent* group = layer.content.group()) self(self, group->children);
      }
    };
    recolor(recolor, document.layers);
  }
  return {};
}

EngineResult<void> carry_picture(doc::Document& picture, const SampleSpace& document) {
  if (picture.mode == color::ColorMode::Indexed) {
    // Only the mode and the table change here; no pixel is touched in this step.
    picture.mode = color::ColorMode::Rgb;
    picture.color_table.reset();
  }
  using color::ColorMode;
  const ColorMode mode = picture.mode;
  // These four modes go all the way into the document's space, with the default options. Equal
  // keys mean there is nothing to convert.
  if (mode == ColorMode::Grayscale || mode == ColorMode::Rgb || mode == ColorMode::Cmyk ||
      mode == ColorMode::Lab) {
    if (doc::sample_space(picture).key() == document.key()) return {};
    return carry_document(picture, document);
  }
  if (picture.depth == document.depth()) return {};
  // Within the picture's mode and its profiles: the options play no part.
  return carry_document(picture, picture_space(picture, document));
}

SampleSpace picture_space(const doc::Document& picture, const SampleSpace& document) {
  if (keeps_picture_samples(document)) return doc::sample_space(picture);
  return depth_space(picture, document.depth());
}

SampleSpace picture_space(const SampleSpace& picture, const SampleSpace& document) {
  if (keeps_picture_samples(document)) return picture;
  return picture.at_depth(document.depth());
}

// True for a 32-bit float document that is not linear. Both picture_space overloads then return
// the picture's own space instead of giving it the document's depth.
bool keeps_picture_samples(const SampleSpace& document) {
  return document.depth() == color::SampleType::F32 && !document.linear();
}

// Modes with a light curve start from the document's sample space; for the others the space is put
// together from the document's fields, keeping its own mode.
SampleSpace depth_space(const doc::Document& document, color::SampleType depth) {
  if (color::light::curve_of(document.mode)) return doc::sample_space(document).at_depth(depth);
  return SampleSpace(document.mode, depth, document.icc_profile, document.profile_before_linear);
}

EngineResult<raster::Surface> clip_pixels(const Clip& clip, const doc::Document& document,
                                          const CarryOptions& options) {
  const color::PixelFormat held = clip.pixels.format();
  SampleSpace from = clip.space;
  // The recorded space is used only if it agrees with the pixels in mode and depth. Otherwise a
  // space without a profile is built from the pixel format, since the carry must read the samples
  // as they are stored.
  if (from.mode() != color::layer_mode(held.mode) || from.depth() != held.sample)
    from = SampleSpace(held.mode, held.sample, nullptr);
  auto carry = sample_carry(from, doc::sample_space(document), options);
  if (!carry) return fail(std::move(carry.error()));
  // Straight into the document's layer format: a clip without alpha takes it in the same pass.
  auto carried = raster::carry_surface(clip.pixels, *carry, doc::layer_format(document));
  if (!carried) return fail(refused(carried.error()));
  return std::move(*carried);
}

}  // namespace ostrel::engine
