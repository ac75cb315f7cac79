// A document's samples carried to another depth. Crossing into 32 bits, the colour samples of an RGB
// or grey document enter linear light, through the profile the document is tagged with, else the
// sRGB tone curve an untagged file means (grey too), and the document takes the linear profile of
// its space; crossing out, they go back the same way and the document is tagged as it was, untagged
// when it had no profile. Masks, alpha channels and the Quick Mask take no curve.

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/parallel.hpp"
#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/stored_colors.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::canvas_change {
namespace {

using engine::EngineError;
using engine::fail;
using raster::Surface;

// The colour samples of a 32-bit surface through the curve, into linear light (`decode`) or out of
// it, stored within 0..1. The default pixel first, then each stored tile once on the pool: positions
// that shared a tile share its transformed copy, and the tiles the undo states hold are never
// written.
void depth_curve(Surface& surface, color::light::Curve curve, bool decode) {
  const color::PixelFormat format = surface.format();
  const std::size_t channels = format.channels();
  const std::size_t colours = channels - (format.alpha ? 1 : 0);
  const auto apply = [&](std::span<float> samples) {
    if (decode)
      color::light::decode_samples(curve, samples, channels, colours);
    else
      color::light::encode_samples(curve, samples, channels, colours, true);
  };
  std::vector<float> def = surface.default_pixel();
  apply(def);
  Surface out = Surface::with_default(format, def);
  std::vector<const raster::Tile*> unique;
  std::vector<std::size_t> index_of;
  {
    std::unordered_map<const raster::Tile*, std::size_t> seen;
    for (const auto& [coord, tile] : surface.tiles()) {
      const auto [it, fresh] = seen.emplace(tile.get(), unique.size());
      if (fresh) unique.push_back(tile.get());
      index_of.push_back(it->second);
    }
  }
  std::vector<std::shared_ptr<raster::Tile>> made(unique.size());
  base::parallel_for(unique.size(), [&](std::size_t i) {
    auto tile = std::make_shared<raster::Tile>(*unique[i]);
    // Each worker's room for a tile's samples, made once.
    thread_local std::vector<float> room;
    room.resize(tile->data.size() / sizeof(float));
    const std::span<float> samples(room);
    std::memcpy(samples.data(), tile->data.data(), samples.size() * sizeof(float));
    apply(samples);
    std::memcpy(tile->data.data(), samples.data(), samples.size() * sizeof(float));
    made[i] = std::move(tile);
  });
  std::vector<raster::TileEntry> placed;
  placed.reserve(index_of.size());
  std::size_t k = 0;
  for (const auto& entry : surface.tiles()) placed.emplace_back(entry.first, made[index_of[k++]]);
  out.put_tiles(std::move(placed));
  surface = std::move(out);
}

// The transform between a profile of the document's space other than the one the curve decodes
// and the linear profile of its mode, `to_linear` or back; none for an untagged document, one of
// the curve's own profile (within its tolerance) and a profile that does not parse or does not fit
// the mode, which the curve stands for.
engine::EngineResult<std::optional<cms::TransformPtr>> profile_light(const doc::SharedBytes& profile,
                                                                     color::light::Curve curve, bool to_linear) {
  const std::span<const std::uint8_t> bytes =
      profile ? std::span<const std::uint8_t>(*profile) : std::span<const std::uint8_t>();
  auto transform = color::light::profile_light(curve, bytes, to_linear);
  if (!transform)
    return fail(EngineError::failed(fmt::format("colour management: {}", transform.error().message())));
  return std::move(*transform);
}

// Every colour surface of the layers through the transform, into the document's mode.
engine::EngineResult<void> convert_colours(doc::Document& d, const cms::Transform& transform) {
  const color::ColorMode mode = d.mode;
  std::optional<EngineError> failure;
  for_each_surface(d.layers, false, [&](Surface& s, bool) {
    if (failure) return;
    auto converted = engine::convert_surface(s, mode, s.format(), transform);
    if (!converted)
      failure = std::move(converted.error());
    else
      s = std::move(*converted);
  });
  if (failure) return fail(std::move(*failure));
  return {};
}

// The colours the layer records and the text styles keep, carried as the samples were: `intake` is the
// linear-light document's; `entering`, a colour as given at 8 or 16 bits becomes one of the linear light,
// else the other way, held to 0..1 as the samples are.
void carry_colours(doc::Document& d, const color::light::ColorIntake& intake, bool entering) {
  const auto held = [](auto& values) {
    for (float& v : values) v = std::clamp(v, 0.0f, 1.0f);
  };
  const auto carry = [&](color::Color& c) {
    if (entering) {
      c = intake.stored(c);
    } else {
      c = intake.shown(c);
      held(c.c);
    }
  };
  doc::for_each_sheet_color(d.text_styles, carry);
  for (doc::Layer& layer : d.layers) {
    doc::for_each_stored_color(layer, carry);
    doc::for_each_adjustment_color(layer, [&](std::array<float, 3>& rgb) {
      if (entering) {
        rgb = intake.stored_rgb(rgb);
      } else {
        rgb = intake.shown_rgb(rgb);
        held(rgb);
      }
    });
  }
}

}  // namespace

engine::EngineResult<void> change_depth(doc::Document& d, color::SampleType target) {
  if (d.depth == target) return {};
  const auto convert = [&](Surface& s) {
    color::PixelFormat f = s.format();
    f.sample = target;
    s = s.convert(f);
  };
  const auto convert_all = [&] { for_each_surface(d.layers, true, [&](Surface& s, bool) { convert(s); }); };
  const bool entering = target == color::SampleType::F32, leaving = d.depth == color::SampleType::F32;
  const std::optional<color::light::Curve> curve = color::light::curve_of(d.mode);
  const std::span<const std::uint8_t> icc =
      d.icc_profile ? std::span<const std::uint8_t>(*d.icc_profile) : std::span<const std::uint8_t>();
  // What the samples hold decides the curve, not the depth alone: a document already in linear
  // light takes none on its way in, and only one in linear light is encoded on its way out (a 32-bit
  // document tagged with another profile holds that profile's values).
  const bool linear = curve && color::light::holds_linear_light(d.mode, icc);
  const bool into_light = curve && entering && !linear, out_of_light = curve && leaving && linear;
  if (into_light) {
    auto through = profile_light(d.icc_profile, *curve, true);
    if (!through) return fail(std::move(through.error()));
    convert_all();
    if (*through) {
      // Another profile of the space: its own colours, carried into the linear profile.
      if (auto done = convert_colours(d, ***through); !done) return done;
    } else {
      for_each_surface(d.layers, false, [&](Surface& s, bool) { depth_curve(s, *curve, true); });
    }
    // Kept to leave through, and to read the colours given to the document as its colours.
    d.profile_before_linear = d.icc_profile;
    d.icc_profile = color::light::linear_profile(*curve)->to_bytes();
  } else if (out_of_light) {
    // Back into the profile the document entered with, tagged with it again; untagged when it had
    // none, which is what encoded samples then mean.
    auto through = profile_light(d.profile_before_linear, *curve, false);
    if (!through) return fail(std::move(through.error()));
    carry_colours(d, doc::color_intake(d), false);
    if (*through) {
      if (auto done = convert_colours(d, ***through); !done) return done;
    } else {
      for_each_surface(d.layers, false, [&](Surface& s, bool) { depth_curve(s, *curve, false); });
    }
    convert_all();
    d.icc_profile = std::move(d.profile_before_linear);
    d.profile_before_linear.reset();
  } else {
    convert_all();
    if (leaving) d.profile_before_linear.reset();
  }
  for (doc::AlphaChannel& channel : d.channels) convert(channel.surface);
  if (d.quick_mask) convert(d.quick_mask->surface);
  d.depth = target;
  if (into_light) carry_colours(d, doc::color_intake(d), true);
  if (into_light || out_of_light) {
    for_each_layer(d.layers, [&](doc::Layer& layer) {
      if (doc::TextLayer* text = layer.content.text()) engine::services().recolor_type_data(d, *text);
    });
  }
  return {};
}

}  // namespace ostrel::canvas_change
