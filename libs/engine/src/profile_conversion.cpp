/*
 * Moves a document's pixels and colours from one colour profile to another, or gives it a new
 * profile. Converting goes one of two ways: float documents that are linear, or whose target has a
 * linear curve, are handed to carry_document, and the rest go through one cached transform applied
 * surface by surface, then to the stored colours. A duotone with inks bound for anything but
 * grayscale is first rendered to sRGB, so that the same transform step can take it on. Mode,
 * profile and side tables are written last, because the steps before them read the old ones.
 */
#include "ostrel/engine/profile_conversion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/base/parallel.hpp"
#include "ostrel/cms/builtin.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/sample_space.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/duotone.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/stored_colors.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/raster/allocation_error.hpp"
#include "ostrel/raster/finite.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::engine {
namespace {

using color::ColorMode;
using color::SampleType;

EngineError refused(std::uint64_t bytes) {
  return EngineError::failed(fmt::format(
      "not enough memory for converting the colours of a layer ({} bytes); the document was not changed", bytes));
}

// F32 breaks out to the final return, so the function ends in a value on every path while the
// switch still names each sample type.
cms::SampleType cms_sample(SampleType type) {
  switch (type) {
    case SampleType::U8:
      return cms::SampleType::U8;
    case SampleType::U16:
      return cms::SampleType::U16;
    case SampleType::F32:
      break;
  }
  return cms::SampleType::F32;
}

// Pixels of one Grayscale tile printed through the inks, dispatched on the sample type once.
template <class T>
void ink_tile(const std::uint8_t* src, std::uint8_t* dst, bool alpha, const doc::Duotone& duotone) {
  const std::size_t in_stride = alpha ? 2 : 1;
  const std::size_t out_stride = alpha ? 4 : 3;
  const T* in = reinterpret_cast<const T*>(src);
  T* out = reinterpret_cast<T*>(dst);
  const auto load = [](T v) -> float {
    if constexpr (std::is_same_v<T, std::uint8_t>) return static_cast<float>(v) / 255.0f;
    if constexpr (std::is_same_v<T, std::uint16_t>) return static_cast<float>(v) / 65535.0f;
    if constexpr (std::is_same_v<T, float>) return v;
  };
  // Integers are rounded to nearest by adding a half before the cast truncates: 0.5 in 8 bits
  // gives 127.5 + 0.5 = 128. The min holds full scale in range, as 1.0 gives 255.5 and is cut to
  // 255. Floats pass unclamped.
  const auto store = [](float v) -> T {
    if constexpr (std::is_same_v<T, float>) {
      return v;
    } else {
      constexpr float MAX = std::is_same_v<T, std::uint8_t> ? 255.0f : 65535.0f;
      const float c = std::clamp(v, 0.0f, 1.0f);
      return static_cast<T>(std::min(c * MAX + 0.5f, MAX));
    }
  };
  for (std::size_t p = 0; p < raster::TILE_PIXELS; ++p) {
    const std::array<float, 3> rgb = duotone.render(load(in[p * in_stride]));
    T* o = out + p * out_stride;
    o[0] = store(rgb[0]);
    o[1] = store(rgb[1]);
    o[2] = store(rgb[2]);
    // Alpha is copied as stored, without load and store, since both tiles share a sample type and
    // inks do not affect coverage.
    if (alpha) o[3] = in[p * in_stride + 1];
  }
}

}  // namespace

// An empty result means that no document mode matches the space; convert_document refuses such a
// destination before it touches anything.
std::optional<ColorMode> mode_of_space(cms::ColorSpace space) {
  switch (space.kind()) {
    case cms::ColorSpace::Lab:
      return ColorMode::Lab;
    case cms::ColorSpace::Rgb:
      return ColorMode::Rgb;
    case cms::ColorSpace::Gray:
      return ColorMode::Grayscale;
    case cms::ColorSpace::Cmyk:
      return ColorMode::Cmyk;
    default:
      return std::nullopt;
  }
}

// The mode the layers' samples are held in, which can differ from the document's own: a transform
// has to be fed by this one.
ColorMode source_mode(ColorMode mode) {
  return color::layer_mode(mode);
}

// Reaches the pixels of a layer and also the cached renderings of fills, text, shapes and smart
// objects, so that caches do not stay behind in the old colours. Groups are entered recursively.
// The visitor gets a mutable reference and may replace the whole surface, but it has no way to end
// the walk.
void for_each_layer_surface(std::vector<doc::Layer>& layers, base::FunctionRef<void(raster::Surface&)> visit) {
  for (doc::Layer& layer : layers) {
    doc::LayerContent& content = layer.content;
    if (raster::Surface* pixels = content.raster()) visit(*pixels);
    if (layer.fill_cache) visit(layer.fill_cache->surface);
    if (doc::TextLayer* text = content.text(); text && text->cache) visit(*text->cache);
    if (doc::vector::ShapeLayer* shape = content.shape(); shape && shape->cache) visit(*shape->cache);
    if (doc::SmartObject* smart = content.smart(); smart && smart->cache) visit(*smart->cache);
    if (doc::GroupContent* group = content.group()) for_each_layer_surface(group->children, visit);
  }
}

raster::Surface ink_surface(const raster::Surface& surface, const doc::Duotone& duotone) {
  const color::PixelFormat from = surface.format();
  const color::PixelFormat to{ColorMode::Rgb, from.sample, from.alpha};
  // The default pixel stands for the areas without tiles, so it goes through the inks as well;
  // otherwise those areas would keep an unprinted grey. A missing grey counts as 0 and a missing
  // alpha as opaque.
  const std::vector<float> def = surface.default_pixel();
  const std::array<float, 3> rgb = duotone.render(def.empty() ? 0.0f : def[0]);
  std::vector<float> out_default(rgb.begin(), rgb.end());
  if (from.alpha) out_default.push_back(def.size() > 1 ? def[1] : 1.0f);
  raster::Surface out = raster::Surface::with_default(to, out_default);

  // Copied into a vector so that workers can reach a tile by index; each one writes only its own
  // slot of converted, which needs no lock.
  std::vector<raster::TileEntry> entries(surface.tiles().begin(), surface.tiles().end());
  std::vector<raster::TileEntry> converted(entries.size());
  const std::size_t out_bytes = to.bytes_per_pixel() * raster::TILE_PIXELS;
  base::parallel_for(entries.size(), [&](std::size_t i) {
    auto tile = std::make_shared<raster::Tile>();
    tile->data.resize(out_bytes);
    const std::uint8_t* src = entries[i].second->data.data();
    switch (from.sample) {
      case SampleType::U8:
        ink_tile<std::uint8_t>(src, tile->data.data(), from.alpha, duotone);
        break;
      case SampleType::U16:
        ink_tile<std::uint16_t>(src, tile->data.data(), from.alpha, duotone);
        break;
      case SampleType::F32:
        ink_tile<float>(src, tile->data.data(), from.alpha, duotone);
        break;
    }
    converted[i] = {entries[i].first, std::move(tile)};
  });
  out.put_tiles(std::move(converted));
  return out;
}

// Uses the transform only when the surface has the source mode, the channel counts agree on both
// sides and alpha is unchanged. Anything else gets the raster library's plain conversion to the
// target format. The input is const and the result is a new surface, so a caller replaces its own
// only on success.
EngineResult<raster::Surface> convert_surface(const raster::Surface& surface, ColorMode source,
                                              const color::PixelFormat& target, const cms::Transform& transform) {
  const color::PixelFormat from = surface.format();
  const bool fits = from.mode == source && transform.in_channels == color::channels(source) &&
                    transform.out_channels == color::channels(target.mode) && from.alpha == target.alpha;
  if (!fits) {
    auto plain = surface.try_convert(target);
    if (!plain) {
      // A failure other than running out of memory carries no size and is reported as 0 bytes.
      const auto* oom = std::get_if<raster::AllocationError::OutOfMemory>(&plain.error().value);
      return fail(refused(oom ? oom->bytes : 0));
    }
    return std::move(*plain);
  }

  const std::size_t in_ch = from.channels();
  const std::size_t out_ch = color::channels(target.mode) + (target.alpha ? 1 : 0);
  // The transformed result keeps the surface's own sample type; the sample type in target counts
  // only for the plain conversion above.
  const color::PixelFormat out_format{target.mode, from.sample, target.alpha};

  // Untiled areas take their colour from the default pixel, so it is transformed too, and a
  // surface without tiles is finished after that.
  std::vector<float> def = surface.default_pixel();
  std::vector<float> out_def(out_ch);
  transform.convert_f32(def, in_ch, out_def, out_ch, true);
  raster::Surface out = raster::Surface::with_default(out_format, out_def);
  if (surface.tiles().empty()) return out;

  // One result per distinct tile: coordinates that shared a tile share its conversion.
  std::vector<const raster::Tile*> unique;
  // Holds, for each coordinate in iteration order, the position of its tile in unique. Coordinates
  // with tiles A, B, A give unique {A, B} and index_of {0, 1, 0}.
  std::vector<std::size_t> index_of;
  index_of.reserve(surface.tiles().size());
  {
    std::unordered_map<const raster::Tile*, std::size_t> seen;
    for (const auto& [coord, tile] : surface.tiles()) {
      auto [it, fresh] = seen.emplace(tile.get(), unique.size());
      if (fresh) unique.push_back(tile.get());
      index_of.push_back(it->second);
    }
  }

  // The limit is checked against distinct tiles, so three coordinates sharing one tile are charged
  // once. A product too large for 64 bits is refused as well.
  const std::uint64_t tile_bytes = static_cast<std::uint64_t>(out_format.bytes_per_pixel()) * raster::TILE_PIXELS;
  std::uint64_t total = 0;
  if (__builtin_mul_overflow(tile_bytes, static_cast<std::uint64_t>(unique.size()), &total) ||
      total > raster::allocation_limit()) {
    return fail(refused(total));
  }
  // All output tiles are allocated before any conversion starts, so a shortage shows up here as an
  // error result. The spans in pairs point into these buffers, which must not be resized until the
  // conversion is done.
  std::vector<std::shared_ptr<raster::Tile>> results(unique.size());
  std::vector<std::pair<std::span<const std::uint8_t>, std::span<std::uint8_t>>> pairs;
  try {
    pairs.reserve(unique.size());
    for (std::size_t i = 0; i < unique.size(); ++i) {
      results[i] = std::make_shared<raster::Tile>();
      results[i]->data.resize(tile_bytes);
      pairs.emplace_back(std::span<const std::uint8_t>(unique[i]->data), std::span<std::uint8_t>(results[i]->data));
    }
  } catch (const std::bad_alloc&) {
    return fail(refused(total));
  }
  transform.convert_bytes_many(cms_sample(from.sample), std::move(pairs), in_ch, out_ch, true);
  // The largest float through a matrix is an infinity again.
  if (out_format.sample == SampleType::F32)
    base::parallel_for(results.size(), [&](std::size_t i) { raster::make_finite(results[i], out_format); });

  std::vector<raster::TileEntry> placed;
  placed.reserve(index_of.size());
  // Walks the tiles in the same order as the loop that filled index_of, so k matches each
  // coordinate to its result; the surface must not change in between.
  std::size_t k = 0;
  for (const auto& entry : surface.tiles()) placed.emplace_back(entry.first, results[index_of[k++]]);
  out.put_tiles(std::move(placed));
  return out;
}

// Intent and bpc are passed on to whichever path does the work. Stored colours are converted along
// with the pixels, so that a fill or text drawn again later matches what was converted.
EngineResult<void> convert_document(doc::Document& document, const std::shared_ptr<const cms::Profile>& destination,
                                    cms::Intent intent, bool bpc) {
  const auto target = mode_of_space(destination->color_space);
  if (!target) {
    return fail(EngineError::failed(
        fmt::format("cannot convert to a {} profile", destination->color_space.debug_string())));
  }
  // Only float documents whose layers are held in the document's own mode qualify; a mode that is
  // held in another one goes on to the steps below.
  if (document.depth == SampleType::F32 && color::layer_mode(document.mode) == document.mode) {
    const std::optional<color::light::Curve> curve = color::light::curve_of(*target);
    if (curve || doc::sample_space(document).linear()) {
      const color::IccRef bytes = destination->to_bytes();
      // With a curve, the samples become linear and the destination's bytes travel along as the
      // profile behind them. Without one, a linear document leaves linear light and the
      // destination profile describes its samples directly.
      const color::SampleSpace to =
          curve ? color::SampleSpace(*target, SampleType::F32,
                                     color::light::linear_profile(*curve)->to_bytes(), bytes)
                : color::SampleSpace(*target, SampleType::F32, bytes);
      if (auto carried = carry_document(document, to, CarryOptions{intent, bpc}); !carried) return carried;
      // Cleared only after the carry succeeded, as a palette or inks do not apply to the new
      // space.
      document.color_table.reset();
      document.duotone.reset();
      return {};
    }
  }

  if (document.mode == ColorMode::Duotone && *target != ColorMode::Grayscale && document.duotone &&
      !document.duotone->inks.empty()) {
    // Moved out and kept locally, because the inks are still needed for the surfaces and stored
    // colours after the document's own copy is reset.
    const doc::Duotone duotone = std::move(*document.duotone);
    document.duotone.reset();
    for_each_layer_surface(document.layers, [&](raster::Surface& s) {
      if (s.format().mode == ColorMode::Grayscale) s = ink_surface(s, duotone);
    });
    for (doc::Layer& layer : document.layers) {
      doc::for_each_stored_color(layer, [&](color::Color& c) {
        if (c.mode != ColorMode::Duotone && c.mode != ColorMode::Grayscale) return;
        // Only the first component of a grey or duotone colour carries its tone; the fourth is set
        // to 0 because RGB does not use it, and alpha is kept.
        const std::array<float, 3> rgb = duotone.render(c.c[0]);
        c = color::Color{ColorMode::Rgb, {rgb[0], rgb[1], rgb[2], 0.0f}, c.alpha};
      });
    }
    // From here on the document is plain sRGB, and the source profile and mode read below depend
    // on that. Reading them earlier would describe the grey samples that are already gone.
    document.mode = ColorMode::Rgb;
    document.icc_profile = cms::Builtin(cms::Builtin::Srgb).profile()->to_bytes();
  }

  const std::shared_ptr<const cms::Profile> source = document_profile(document);
  const ColorMode from = source_mode(document.mode);
  auto transform = cms::transform::cached(*source, *destination, cms::TransformOptions{intent, bpc, true});
  if (!transform) return fail(EngineError::failed(fmt::format("colour management: {}", transform.error().message())));

  std::optional<EngineError> failure;
  for_each_layer_surface(document.layers, [&](raster::Surface& s) {
    // The walk cannot be stopped, so once a surface has failed the remaining visits return at once
    // and the first error is the one reported.
    if (failure) return;
    const color::PixelFormat format{*target, document.depth, s.format().alpha};
    auto converted = convert_surface(s, from, format, **transform);
    if (!converted) {
      failure = std::move(converted.error());
      return;
    }
    s = std::move(*converted);
  });
  if (failure) return fail(std::move(*failure));

  // Stored colours are in the document's units, as its samples are, and go the samples' way.
  const cms::Pipeline& pipeline = (*transform)->pipeline;
  const std::size_t in_n = color::channels(from);
  const std::size_t out_n = color::channels(*target);
  for (doc::Layer& layer : document.layers) {
    doc::for_each_stored_color(layer, [&](color::Color& c) {
      // Colours held in another mode are left alone, as this pipeline expects the channels of
      // from.
      if (c.mode != from) return;
      // The pipeline works on plain arrays, here 16 wide, while a stored colour has four
      // components; hence the cap on what is copied in.
      std::array<float, 16> in{};
      std::array<float, 16> out{};
      std::copy_n(c.c.begin(), std::min<std::size_t>(in_n, 4), in.begin());
      pipeline.eval(in.data(), out.data());
      // Results are clamped to 0..1 and components beyond the target's channels are zeroed: an RGB
      // result of 1.2, 0.5, -0.1 is stored as 1, 0.5, 0, 0.
      for (std::size_t k = 0; k < 4; ++k) c.c[k] = k < out_n ? std::clamp(out[k], 0.0f, 1.0f) : 0.0f;
      c.mode = *target;
    });
  }
  // An adjustment's colours are RGB in every mode: only a change of profile within the space moves
  // them (a grey document's, channel by channel).
  if (from == *target && (from == ColorMode::Rgb || from == ColorMode::Grayscale)) {
    for (doc::Layer& layer : document.layers) {
      doc::for_each_adjustment_color(layer, [&](std::array<float, 3>& rgb) {
        std::array<float, 16> in{}, out{};
        if (from == ColorMode::Rgb) {
          std::copy_n(rgb.begin(), 3, in.begin());
          pipeline.eval(in.data(), out.data());
          for (std::size_t k = 0; k < 3; ++k) rgb[k] = std::clamp(out[k], 0.0f, 1.0f);
          return;
        }
        // A grey pipeline takes one channel, so red, green and blue each pass through it on their
        // own and read back out[0].
        for (float& v : rgb) {
          in[0] = v;
          pipeline.eval(in.data(), out.data());
          v = std::clamp(out[0], 0.0f, 1.0f);
        }
      });
    }
  }

  // These now describe the converted samples. The palette, the inks and the profile from before
  // linear light belonged to the old ones and are dropped.
  document.mode = *target;
  document.icc_profile = destination->to_bytes();
  document.profile_before_linear.reset();
  document.color_table.reset();
  document.duotone.reset();
  return {};
}

// Assigning normally changes the meaning of the samples and not their values. In a linear float
// document the samples were derived from file values through the old profile, so they have to be
// worked out again under the new one.
EngineResult<void> assign_document_profile(doc::Document& document,
                                           const std::shared_ptr<const std::vector<std::uint8_t>>& profile) {
  const color::SampleSpace space = doc::sample_space(document);
  if (document.depth != SampleType::F32 || !space.linear()) {
    document.icc_profile = profile;
    document.profile_before_linear.reset();
    return {};
  }
  const auto bytes = [](const color::IccRef& b) {
    return b ? std::span<const std::uint8_t>(*b) : std::span<const std::uint8_t>();
  };
  const ColorMode mode = space.mode();
  const std::span<const std::uint8_t> icc = bytes(document.icc_profile);
  // Into the values the files hold, then out of them as the new profile's linear form.
  std::vector<std::shared_ptr<const cms::Transform>> steps;
  if (const auto held = color::light::file_light(mode, icc, bytes(document.profile_before_linear));
      held && held->into)
    steps.push_back(held->into);
  if (const auto form = color::light::file_light(mode, icc, bytes(profile))) {
    if (const auto read = color::light::read_light(mode, *form->profile); read && read->out)
      steps.push_back(read->out);
  }
  for (const auto& step : steps) {
    std::optional<EngineError> failure;
    for_each_layer_surface(document.layers, [&](raster::Surface& s) {
      if (failure) return;
      // The target is the surface's own format, so mode, alpha and sample type stay the same; a
      // surface in a different mode fails the transform's check and gets the plain conversion to
      // the format it already has.
      auto converted = convert_surface(s, mode, s.format(), *step);
      if (!converted)
        failure = std::move(converted.error());
      else
        s = std::move(*converted);
    });
    if (failure) return fail(std::move(*failure));
    const std::size_t n = color::channels(mode);
    // Rewrites the first n values in place, without the clamp that convert_document applies, so
    // linear values above 1 survive. The caller must pass at least n floats.
    const auto relabel = [&](float* values) {
      std::array<float, 16> in{}, out{};
      std::copy_n(values, n, in.begin());
      step->pipeline.eval(in.data(), out.data());
      std::copy_n(out.begin(), n, values);
    };
    doc::for_each_sheet_color(document.text_styles, [&](color::Color& c) {
      if (c.mode == mode) relabel(c.c.data());
    });
    for (doc::Layer& layer : document.layers) {
      doc::for_each_stored_color(layer, [&](color::Color& c) {
        if (c.mode == mode) relabel(c.c.data());
      });
      // Adjustment colours are three RGB values, so they fit this step only when the document's
      // mode has those same channels.
      if (mode == ColorMode::Rgb)
        doc::for_each_adjustment_color(layer, [&](std::array<float, 3>& rgb) { relabel(rgb.data()); });
    }
  }
  // On this path the assigned profile is recorded here and icc_profile is left as it was. It is
  // set after the steps, since the first of them is built from the old value.
  document.profile_before_linear = profile;
  return {};
}

}  // namespace ostrel::engine
