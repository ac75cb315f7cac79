/*
 * Turns a smart object's stored bytes into the pixels its layer shows. Bytes become a source
 * image, the source image is placed as a base stage, the visible filters run on that stage in list
 * order, and the filter mask mixes the outcome with the unfiltered stage. Two caches carry the
 * work between calls: source images, keyed by bytes, colour space and format, and stages, keyed by
 * a chain of hashes. render_in drives the whole path and leaves the document alone; the refresh
 * functions call it and store the surface in the layer only once it has succeeded.
 */
#include "render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "contents.hpp"
#include "contents_io.hpp"
#include "ostrel/algo/placement.hpp"
#include "ostrel/algo/stack.hpp"
#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/buffer.hpp"
#include "ostrel/compose/filter_mask.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/render_authorization.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/io/svg.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::smart_cmds {
namespace {

using engine::EngineError;
using engine::EngineResult;
using engine::fail;

// The upper limit both for a canvas side and for a whole-pixel offset, since rectangles and moves
// are signed 32-bit.
constexpr std::int32_t MAX_SIDE = std::numeric_limits<std::int32_t>::max();

// Sizes are unsigned, so they are clamped before the cast: a width of 3000000000 becomes
// 2147483647 instead of turning negative.
geom::Rect output_rect(const doc::Document& document) {
  return {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(document.size.width, MAX_SIDE)),
          static_cast<std::int32_t>(std::min<std::uint32_t>(document.size.height, MAX_SIDE))};
}

// ---- Key text forms: every field with its value, so equal inputs give equal text ----

// Contents are carried into the document's colours (engine::carry_picture): documents of one format
// differ in their profiles and in the light they hold.
std::string light_text(const color::SampleSpace& host) {
  return fmt::format("space({:016x})", host.key());
}

// The key of a source image for a document of the format and space.
SourceKey spaced(const Hash& key, const color::PixelFormat& format, const color::SampleSpace& host) {
  // Only the colour space is mixed into the hash; the format travels beside it in the SourceKey.
  // Both are needed, because one file flattened for two formats gives two different surfaces.
  Hasher h;
  h.update(key);
  h.update(light_text(host));
  return SourceKey{h.finish(), format};
}

std::string format_text(const color::PixelFormat& f) {
  return fmt::format("format(mode={},sample={},alpha={})", static_cast<int>(f.mode), static_cast<int>(f.sample),
                     f.alpha);
}

// fmt writes a double in its shortest form that reads back as the same value, so two different
// doubles never share a text. Each list entry ends with a semicolon to keep lists apart: 1;12; and
// 11;2; would both read 112 without them.
std::string warp_text(const std::optional<geom::Warp>& warp) {
  if (!warp) return "warp(none)";
  std::string out = fmt::format("warp(style={},bend={},h={},v={},vertical={},bounds={},{},{},{},mesh=",
                                static_cast<int>(warp->style), warp->bend, warp->h_distort, warp->v_distort,
                                warp->vertical, warp->bounds[0], warp->bounds[1], warp->bounds[2], warp->bounds[3]);
  if (!warp->mesh) {
    out += "none)";
    return out;
  }
  out += "us=";
  for (double u : warp->mesh->us) out += fmt::format("{};", u);
  out += "vs=";
  for (double v : warp->mesh->vs) out += fmt::format("{};", v);
  out += "points=";
  for (const geom::Point& p : warp->mesh->points) out += fmt::format("{},{};", p.x, p.y);
  out += ")";
  return out;
}

// A matrix that is present but equal to identity still gets another text than no matrix. That
// matches place, which takes its short path only when there is no perspective at all.
std::string perspective_text(const std::optional<std::array<double, 9>>& m) {
  if (!m) return "perspective(none)";
  return fmt::format("perspective({})", fmt::join(*m, ","));
}

// The mode's numeric value indexes the name table, so it has to be one of the table's entries.
std::string stack_text(const std::optional<doc::StackMode>& mode) {
  if (!mode) return "stack(none)";
  return fmt::format("stack({})", base::EnumNames<doc::StackMode>::names[static_cast<std::size_t>(*mode)]);
}

// Covers what the placed, unfiltered stage depends on. The output rectangle is part of it because
// base_stage builds the stage's frame from the canvas. Filters and the mask are left out on
// purpose, so editing them keeps this key and the stage stored under it. Anything new that affects
// placement has to be hashed here, or an outdated stage will be found.
Hash base_key(std::span<const std::uint8_t> bytes, const doc::SmartObject& smart,
              const color::PixelFormat& format, const color::SampleSpace& host, const geom::Rect& output) {
  Hasher h;
  h.update(bytes);
  h.update(light_text(host));
  for (double v : smart.transform.m) h.update_f64(v);
  h.update(fmt::format("{}|{}|{}|{}|rect({},{},{},{})", format_text(format), warp_text(smart.warp),
                       perspective_text(smart.perspective), stack_text(smart.stack_mode), output.x0, output.y0,
                       output.x1, output.y1));
  return h.finish();
}

// A stage paints the colours of its params through the document's intake: documents of one
// format that take colours in otherwise hold other stages.
Hash filter_key(const Hash& previous, const doc::SmartFilter& filter, const color::light::ColorIntake& colours) {
  // The previous key is an input, which links the stages into a chain. With filters A, B and C, a
  // new opacity on B changes the keys of B and C, while A's key and its cached stage still hold.
  return stage_key(previous, filter.command, fmt::format("{}|{}", colours.key(), filter.params.get().dump()),
                   base::EnumNames<color::blend::BlendMode>::names[static_cast<std::size_t>(filter.blend)],
                   filter.opacity);
}

// ---- Placement ----

// The whole-pixel move a placement amounts to, or nothing when it needs resampling.
std::optional<std::array<std::int32_t, 2>> whole_pixel_move(const geom::Affine& transform) {
  // The first four entries are the linear part and the last two the translation. Scaling,
  // rotation, shear and mirroring all fail the test of the linear part.
  const auto& m = transform.m;
  // The tolerance absorbs rounding left by matrix arithmetic: 12.0000000001 counts as 12, while
  // 12.5 needs resampling. A comparison with NaN is false, so a NaN entry also ends in no move.
  const auto near = [](double v, double to) { return std::abs(v - to) <= 1e-9; };
  if (!near(m[0], 1) || !near(m[1], 0) || !near(m[2], 0) || !near(m[3], 1)) return std::nullopt;
  std::array<std::int32_t, 2> out{};
  for (int i = 0; i < 2; ++i) {
    const double t = m[4 + i];
    const double r = std::round(t);
    // The range is tested before the cast, since converting a double that doesn't fit into an
    // int32 is undefined behaviour.
    if (!near(t, r) || r < std::numeric_limits<std::int32_t>::min() || r > MAX_SIDE) return std::nullopt;
    out[i] = static_cast<std::int32_t>(r);
  }
  return out;
}

// Where the source image goes: the smart object's placement, or for a picture already drawn at a
// scale, that placement with the scale taken out of it.
struct Placement {
  // place uses this matrix only when there is no perspective; a perspective matrix replaces it
  // rather than adding to it.
  geom::Affine transform;
  std::optional<std::array<double, 9>> perspective;
};

// Picks the cheapest way to put the image on the canvas: a tile-sharing move, an affine placement
// or a projective one, the last two with the warp applied if there is one. A failure becomes an
// error that tells the user the document was not changed.
EngineResult<raster::Surface> place(const SourceImage& image, const doc::SmartObject& smart,
                                    const Placement& placement) {
  const geom::Rect bounds = compose::bounds::content_bounds(*image.surface);
  const std::optional<geom::Warp>& envelope = smart.warp;
  // An envelope that bends nothing counts as no warp, so it doesn't keep a plain move off the
  // short path.
  const bool warped = envelope && !envelope->is_identity();
  const auto move = whole_pixel_move(placement.transform);
  // A whole-pixel move shares the source's tiles instead of resampling them.
  if (!warped && !placement.perspective && move)
    return image.surface->translated((*move)[0], (*move)[1], bounds);
  const std::optional<algo::transform::Homography> projective =
      placement.perspective ? std::optional{algo::transform::Homography{*placement.perspective}}
                            : std::nullopt;
  if (warped) {
    // The mesh renderer holds its whole output, so a warp that throws the contents far out is
    // refused before any triangle is drawn.
    const auto map = [&](geom::Point p) {
      // The warp works in the source's own coordinates, so it comes first and the placement is
      // applied to its result. Swapping the two would bend the picture along the canvas axes
      // instead.
      const geom::Point q = envelope->map(p.x, p.y);
      return projective ? projective->apply(q) : placement.transform.apply(q);
    };
    if (const auto reach = algo::warp::mesh_bounds(bounds, map)) {
      const double w = (*reach)[2] - (*reach)[0], h = (*reach)[3] - (*reach)[1];
      // Written as a negated comparison so that a NaN area is refused as well; a plain
      // greater-than test would let it through.
      if (!(w * h <= static_cast<double>(algo::transform::OUTPUT_LIMIT)))
        return fail(EngineError::failed(
            fmt::format("not enough memory for this operation (the warped smart object would be {} x {} px, "
                        "more than the {} px limit); the document was not changed",
                        base::format_number(w), base::format_number(h), algo::transform::OUTPUT_LIMIT)));
    }
  }
  auto placed = projective
                    ? algo::warp::place_source_projective(*image.surface, bounds, *projective, envelope)
                    : algo::warp::place_source(*image.surface, bounds, placement.transform.m, envelope);
  if (!placed)
    return fail(EngineError::failed(
        fmt::format("not enough memory for this operation ({}); the document was not changed",
                    placed.error().message())));
  return std::move(*placed);
}

// The scale SVG contents are drawn at: as large as the placement shows them, in steps of 1/16.
double svg_scale(const geom::Affine& transform) {
  // Each pair is the image of one unit axis, so its length is the magnification along that axis,
  // whatever the rotation.
  const auto& m = transform.m;
  const double lengths[] = {std::hypot(m[0], m[1]), std::hypot(m[2], m[3])};
  // Starting from NaN makes the first real length win, because a comparison with NaN is false and
  // the negation turns it true. If both lengths are NaN, the value stays NaN and the scale falls
  // back to 1.
  double longest = std::numeric_limits<double>::quiet_NaN();
  for (double l : lengths) {
    if (!std::isnan(l) && !(l <= longest)) longest = l;
  }
  if (!std::isfinite(longest)) return 1.0;
  // Rounding up avoids enlarging a drawing that is too small: a placement at 0.3 gives ceil(4.8) /
  // 16 = 0.3125. The steps also let nearby scales share one cached picture. The lower limit keeps
  // the result above zero, which without_scale needs for its division; above 64 the placement does
  // the remaining enlargement.
  return std::clamp(std::ceil(longest * 16) / 16, 1.0 / 16, 64.0);
}

Placement without_scale(const doc::SmartObject& smart, double s) {
  Placement out{smart.transform, smart.perspective};
  for (int i = 0; i < 4; ++i) out.transform.m[i] /= s;
  if (out.perspective) {
    // The first two columns multiply x and y, so dividing them in all three rows equals feeding in
    // x / s and y / s. The third row is included because it makes the perspective divisor.
    for (int row = 0; row < 3; ++row) {
      (*out.perspective)[3 * row] /= s;
      (*out.perspective)[3 * row + 1] /= s;
    }
  }
  return out;
}

// The placed, unfiltered contents: from the stage cache, or decoded, placed and stored there.
EngineResult<Stage> base_stage(const Contents& contents, const doc::SmartObject& smart,
                               const color::PixelFormat& format, const color::SampleSpace& host,
                               const geom::Rect& output, const Hash& key) {
  if (auto hit = stack_cache::get(key)) return std::move(*hit);
  const std::span<const std::uint8_t> bytes(*contents.bytes);
  // Holds for contents decoded in their own pixels; the SVG branch below replaces it to match the
  // scale it draws at.
  Placement placement{smart.transform, smart.perspective};
  EngineResult<SourceImage> image = [&]() -> EngineResult<SourceImage> {
    // The stack mode is looked at first, so SVG contents with a stack mode are opened as a
    // document with layers and not rasterised as one picture.
    if (smart.stack_mode) return stack_image(contents.file_name, bytes, format, host, *smart.stack_mode);
    // SVG contents are rasterised at the scale they are shown at, not decoded as a document. An
    // envelope warp is laid over the contents' own units, so warped SVG is drawn at scale 1.
    if (io::svg::is_svg(bytes)) {
      // The same s must go to both without_scale and svg_source_image; if they differed, the
      // object would show at the wrong size.
      const double s = smart.warp && !smart.warp->is_identity() ? 1.0 : svg_scale(smart.transform);
      placement = without_scale(smart, s);
      return svg_source_image(bytes, format, host, s);
    }
    return source_image(contents.file_name, bytes, format, host);
  }();
  if (!image) return fail(std::move(image.error()));
  auto placed = place(*image, smart, placement);
  if (!placed) return fail(std::move(placed.error()));
  const geom::Rect bounds = compose::bounds::content_bounds(*placed);
  // The frame covers the canvas and also any contents that reach outside it, and filters are
  // handed it later. For an empty canvas the content bounds stand alone. The bounds were taken
  // before the surface is moved from here.
  Stage stage{output.is_empty() ? bounds : output.union_with(bounds), std::move(*placed)};
  stack_cache::put(key, stage);
  return stage;
}

// Why the contents of a smart object cannot be had, as the error of a render that must show.
EngineError unavailable(const doc::SmartObject& smart) {
  // Goes through the reasons a linked file can be refused, path first and file access second, and
  // returns the first that applies. Embedded contents skip to the general message at the end.
  if (const auto* linked = smart.source.linked()) {
    auto checked = engine::link_path::check(linked->path, engine::doc_path::current());
    // A failed check with an empty text explains nothing, so it falls through to the general
    // message.
    if (!checked && !checked.error().empty()) return engine::doc_path::refusal(linked->path, checked.error());
    if (checked) {
      if (auto allowed = engine::file_access::check(*checked, engine::file_access::Access::Read); !allowed)
        return engine::doc_path::refusal(linked->path, allowed.error().message());
    }
  }
  return EngineError::failed("the smart object's contents are unavailable (missing linked file?), so it can't be re-rendered");
}

}  // namespace

color::PixelFormat target_format(const doc::Document& document) {
  return doc::layer_format(document);
}

// source_image builds its key through this function too, so a key made here finds the entry that
// source_image stored.
SourceKey source_image_key(std::span<const std::uint8_t> bytes, const color::PixelFormat& format,
                           const color::SampleSpace& host) {
  return spaced(source_key(bytes), format, host);
}

EngineResult<doc::Document> decode_source(std::string_view name, std::span<const std::uint8_t> bytes) {
  // The name comes from inside a file: only its extension and its text in messages are used, made safe.
  const std::string safe = safe_file_name(name);
  auto imported = io::import_with_svg_group_depth_and_interrupt(safe, bytes, io::SVG_GROUP_DEPTH, {});
  if (!imported) {
    return fail(EngineError::failed(
        fmt::format("can't read smart object contents \"{}\": {}", safe, imported.error().message())));
  }
  return std::move(imported->document);
}

// On a cache miss the contents are decoded, carried into the host's colour space, flattened and
// stored. A failure stores nothing, so the next call tries again.
EngineResult<SourceImage> source_image(std::string_view name, std::span<const std::uint8_t> bytes,
                                       const color::PixelFormat& format, const color::SampleSpace& host) {
  const SourceKey key = source_image_key(bytes, format, host);
  if (auto hit = cache_get(key)) return std::move(*hit);
  // Filled in by the lambda below and meaningful only if the lambda succeeds.
  geom::Rect rect;
  // The decoded document lives inside this lambda, so it is already destroyed when release_decoded
  // runs after it. The error is looked at only after that call, so a failed decode gives its
  // memory back too.
  auto surface = [&]() -> EngineResult<raster::Surface> {
    auto decoded = decode_source(name, bytes);
    if (!decoded) return fail(std::move(decoded.error()));
    // Has to come before flattening: the layers are then blended in the host's space, and the
    // surface needs no colour conversion afterwards.
    if (auto kept = engine::carry_picture(*decoded, host); !kept) return fail(std::move(kept.error()));
    rect = output_rect(*decoded);
    // Band by band into the surface: the same pixels as one float render of the whole canvas,
    // without holding it.
    auto flat = compose::flatten_to_surface(*decoded, format, std::nullopt);
    if (!flat) return fail(EngineError::failed(flat.error().message()));
    return std::move(*flat);
  }();
  // The contents' layers were decoded for their picture alone: they go now, and the picture stays in
  // the cache, which gives way as caches do.
  engine::allocation::release_decoded();
  if (!surface) return fail(std::move(surface.error()));
  // The cache and the caller share one surface. It is const so that neither can change pixels the
  // other is reading.
  auto shared = std::make_shared<const raster::Surface>(std::move(*surface));
  cache_put(key, shared, rect);
  return SourceImage{std::move(shared), rect};
}

// Renders each visible layer of the contents on its own and combines the results pixel by pixel
// with the mode's statistic. Caching, error handling and release of the decoded document follow
// the same order as in source_image.
EngineResult<SourceImage> stack_image(std::string_view name, std::span<const std::uint8_t> bytes,
                                      const color::PixelFormat& format, const color::SampleSpace& host,
                                      doc::StackMode mode) {
  const std::string_view mode_name = base::EnumNames<doc::StackMode>::names[static_cast<std::size_t>(mode)];
  // The mode's name is part of the key, so each statistic of the same bytes has its own entry,
  // apart from the flattened picture.
  const SourceKey key = spaced(stack_source_key(bytes, mode_name), format, host);
  if (auto hit = cache_get(key)) return std::move(*hit);
  geom::Rect rect;
  auto surface = [&]() -> EngineResult<raster::Surface> {
    auto decoded = decode_source(name, bytes);
    if (!decoded) return fail(std::move(decoded.error()));
    if (auto kept = engine::carry_picture(*decoded, host); !kept) return fail(std::move(kept.error()));
    const std::vector<doc::Layer>* layers = &decoded->layers;
    // Contents that consist of a single group are opened one level, so that the group's children
    // are the planes. Otherwise there would be one plane and nothing to combine.
    if (layers->size() == 1) {
      if (const doc::GroupContent* group = layers->front().content.group()) layers = &group->children;
    }
    // Every layer is rendered over this same rectangle, which gives the planes equal length and
    // lets one index mean one pixel in all of them.
    rect = output_rect(*decoded);
    std::vector<compose::Buffer> renders;
    for (const doc::Layer& layer : *layers) {
      if (!layer.visible) continue;
      // A copy, because the render needs other settings than the layer has. Clipping and blend
      // mode describe a relation to layers below, and here there are none; the rest of the layer
      // stays as it is.
      doc::Layer alone = layer;
      alone.clipped = false;
      alone.blend = color::blend::BlendMode::Normal;
      auto rendered = compose::render_layer(alone, rect, doc::color_intake(*decoded));
      if (!rendered) return fail(EngineError::failed(rendered.error().message()));
      renders.push_back(std::move(*rendered));
    }
    if (renders.empty())
      return fail(EngineError::failed("the smart object's contents have no visible layers"));
    // The mode is cast straight to a Statistic further down. This catches a value added to only
    // one of the enums, but not a different order, so the two lists must be kept in step by hand.
    static_assert(base::EnumNames<doc::StackMode>::names.size() == algo::stack::STATISTIC_COUNT);
    // These are views into the buffers in renders, which must stay alive and unchanged until
    // combine is done.
    std::vector<std::span<const raster::Rgba>> planes(renders.size());
    for (std::size_t i = 0; i < renders.size(); ++i) planes[i] = renders[i].pixels;
    // The pixels start undefined, so combine has to write all of them before buffer_to_surface
    // reads them.
    compose::Buffer combined = compose::Buffer::uninitialized(rect);
    algo::stack::combine(planes, static_cast<algo::stack::Statistic>(mode), combined.pixels);
    return buffer_to_surface(combined, format);
  }();
  engine::allocation::release_decoded();
  if (!surface) return fail(std::move(surface.error()));
  auto shared = std::make_shared<const raster::Surface>(std::move(*surface));
  cache_put(key, shared, rect);
  return SourceImage{std::move(shared), rect};
}

EngineResult<SourceImage> svg_source_image(std::span<const std::uint8_t> bytes,
                                           const color::PixelFormat& format, const color::SampleSpace& host,
                                           double scale) {
  // The scale is part of the key: the same drawing at 0.5 and at 0.5625 is two entries.
  const SourceKey key = spaced(svg_source_key(bytes, scale), format, host);
  if (auto hit = cache_get(key)) return std::move(*hit);
  // Multiples of 1/16 up to 64 fit a float exactly, so the scales from svg_scale lose nothing in
  // this cast.
  auto picture = io::svg::rasterize(bytes, static_cast<float>(scale));
  if (!picture) {
    return fail(EngineError::failed(fmt::format("can't render the SVG smart object: {}", picture.error().message())));
  }
  // The picture's colours are sRGB ones, kept in floats, carried into the document's as a placed SVG
  // file's are.
  const color::SampleSpace drawn(color::ColorMode::Rgb, color::SampleType::U8, nullptr);
  auto carried = engine::carry_surface(
      buffer_to_surface(*picture, {color::ColorMode::Rgb, color::SampleType::F32, format.alpha}), drawn,
      host);
  if (!carried) return fail(std::move(carried.error()));
  raster::Surface surface = std::move(*carried);
  // Reducing to the target sample type comes last, so the colour conversion works on floats and
  // values are rounded only once.
  if (surface.format() != format) surface = surface.convert(format);
  auto shared = std::make_shared<const raster::Surface>(std::move(surface));
  // The rectangle is the drawn picture's, in scaled pixels, which is why the placement has to have
  // the scale taken out.
  cache_put(key, shared, picture->rect);
  return SourceImage{std::move(shared), picture->rect};
}

raster::Surface buffer_to_surface(const compose::Buffer& buffer, const color::PixelFormat& format) {
  raster::Surface out(format);
  const geom::Rect& r = buffer.rect;
  if (r.is_empty()) return out;
  const std::size_t channels = format.channels();
  const std::size_t width = r.width();
  // A band of tile rows at a time, so the samples never take more than one band.
  std::vector<float> samples;
  // A height of 600 is handled as 256, 256 and 88 rows. Adding the smaller of 256 and what is left
  // also keeps y0 from overflowing near the int32 limit.
  for (std::int32_t y0 = r.y0; y0 < r.y1; y0 = y0 + std::min<std::int32_t>(256, r.y1 - y0)) {
    const std::int32_t y1 = y0 + std::min<std::int32_t>(256, r.y1 - y0);
    samples.resize(channels * width * static_cast<std::size_t>(y1 - y0));
    // Buffer rows are packed without gaps and start at the rectangle's top, so the offset counts
    // from r.y0 and not from zero.
    const raster::Rgba* in = buffer.pixels.data() + static_cast<std::size_t>(y0 - r.y0) * width;
    for (std::size_t i = 0, n = width * static_cast<std::size_t>(y1 - y0); i < n; ++i)
      raster::from_rgba_into(format, in[i], std::span(samples).subspan(i * channels, channels));
    out.write_region({r.x0, y0, r.x1, y1}, samples);
  }
  out.prune();
  return out;
}

raster::Surface composite_filter_result(const raster::Surface& input, const raster::Surface& result,
                                        color::blend::BlendMode blend, float opacity) {
  // A NaN opacity shows nothing of the filter.
  const float o = opacity > 0 ? std::min(opacity, 1.0f) : 0.0f;
  // The union is needed because a filter can spread pixels beyond its input, as a blur does, or
  // leave parts of the input empty.
  const geom::Rect region = compose::bounds::content_bounds(input).union_with(compose::bounds::content_bounds(result));
  raster::Surface out = input;
  if (region.is_empty()) return out;
  const color::PixelFormat format = input.format();
  const std::size_t channels = format.channels();
  auto positions = raster::tile_driver::positions(region);
  if (!positions) return out;
  // Samples are read from the input while results go to out, so no tile sees pixels that were
  // already composited.
  const raster::tile_driver::Source source(input);
  const auto kernel = [&](const raster::tile_driver::Position& p) {
    return raster::tile_driver::edit_samples(source, p, [&](std::span<float> samples) {
      const std::size_t n = p.rect.area();
      std::vector<raster::Rgba> back(n), front(n);
      input.read_rgba_into(p.rect, back);
      result.read_rgba_into(p.rect, front);
      std::vector<float> cb(3 * n), cs(3 * n), mixed(3 * n);
      for (std::size_t i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
          cb[3 * i + c] = back[i][c];
          cs[3 * i + c] = front[i][c];
        }
      }
      // Blends at full strength; the filter's opacity enters through the alpha below and would
      // count twice if it were passed here as well.
      color::blend::blend_rows(blend, cb.data(), cs.data(), mixed.data(), n, 1.0f);
      bool changed = false;
      for (std::size_t i = 0; i < n; ++i) {
        const float as = front[i][3] * o;
        // Where the filter's result is transparent, or the opacity is zero, the input sample stays
        // exactly as it was.
        if (as <= 0) continue;
        const float ab = back[i][3];
        // Ordinary source-over coverage. With ab = 1 and as = 0.5, ao is 0.5 + 1 * 0.5 = 1, and
        // the colour below becomes half input and half blended colour.
        const float ao = as + ab * (1 - as);
        raster::Rgba px{0, 0, 0, 0};
        // Guards the division. A NaN alpha gets past the test above but fails this one, so the
        // pixel is written as transparent black and not as NaN.
        if (ao > 0) {
          for (int c = 0; c < 3; ++c) {
            // Three shares: input alone, filter alone, and the overlap, which alone takes the
            // blended colour. Dividing by ao turns the weighted sum back into a colour that isn't
            // multiplied by alpha.
            px[c] = (ab * (1 - as) * cb[3 * i + c] + as * (1 - ab) * cs[3 * i + c] + as * ab * mixed[3 * i + c]) / ao;
          }
          px[3] = ao;
        }
        raster::from_rgba_into(format, px, samples.subspan(i * channels, channels));
        changed = true;
      }
      return changed;
    });
  };
  if (!raster::tile_driver::run(out, *positions, kernel, {.prune = true})) return input;
  return out;
}

// The result has three outcomes: an error, an empty optional when the contents can't be had, and a
// surface. Callers need to tell the first two apart, because only refresh_or_fail_in turns the
// empty one into an error.
EngineResult<std::optional<raster::Surface>> render_in(const doc::Document& document, const doc::SmartObject& smart,
                                                       const engine::JobCtx& ctx) {
  // Points into the smart object's own filter list, so that list must not change while the render
  // runs.
  std::vector<const doc::SmartFilter*> visible;
  if (smart.filters_enabled) {
    for (const doc::SmartFilter& f : smart.smart_filters)
      if (f.visible) visible.push_back(&f);
  }
  // Smart filters run as if their commands ran directly: the caller's hook may refuse them, even
  // when every stage would come from the cache.
  if (const engine::CommandHook hook = engine::render_authorization::current(); hook && *hook) {
    for (const doc::SmartFilter* f : visible) {
      if (auto allowed = (*hook)(f->command, f->params.get()); !allowed) return fail(std::move(allowed.error()));
    }
  }
  auto contents = source_bytes(document.metadata, smart.source);
  // An empty optional and not a failure, so that refresh can keep the layer's last pixels.
  if (!contents) return std::optional<raster::Surface>{};

  const color::PixelFormat format = target_format(document);
  const color::SampleSpace host = doc::sample_space(document);
  const geom::Rect output = output_rect(document);
  const Hash base = base_key(*contents->bytes, smart, format, host, output);
  // With no visible filter, or with filters switched off, the filter mask is skipped as well: both
  // sides of the mix would be the same picture.
  if (visible.empty()) {
    auto stage = base_stage(*contents, smart, format, host, output, base);
    if (!stage) return fail(std::move(stage.error()));
    return std::optional(std::move(stage->surface));
  }

  const color::light::ColorIntake colours = doc::color_intake(document);
  const std::size_t n = visible.size();
  std::vector<Hash> keys;
  keys.reserve(n);
  // keys[i] names the stage after filter i has been applied and blended; the first key builds on
  // the base key.
  for (std::size_t i = 0; i < n; ++i) keys.push_back(filter_key(i == 0 ? base : keys[i - 1], *visible[i], colours));

  // Resume from the deepest stage still cached.
  std::size_t next = 0;
  std::optional<Stage> stage;
  // The index is tested before it is lowered, so it runs from n - 1 down to 0 without wrapping.
  // With three filters and a hit on keys[1], next is 2 and only the last filter runs; a hit on
  // keys[2] leaves none to run.
  for (std::size_t i = n; i-- > 0;) {
    if ((stage = stack_cache::get(keys[i]))) {
      next = i + 1;
      break;
    }
  }
  // The picture before filtering, which the mask needs at the end. It stays empty when the render
  // resumes from a cached filter stage.
  std::optional<Stage> unfiltered;
  if (!stage) {
    auto placed = base_stage(*contents, smart, format, host, output, base);
    if (!placed) return fail(std::move(placed.error()));
    // Copied before the next line moves from it, because the loop below replaces the surface in
    // stage.
    unfiltered = *placed;
    stage = std::move(*placed);
  }

  const auto& filter_surface = engine::services().filter_surface;
  for (std::size_t i = next; i < n; ++i) {
    if (ctx.cancelled()) return fail(EngineError::cancelled());
    ctx.progress(static_cast<float>(i) / static_cast<float>(n), "");
    const doc::SmartFilter& f = *visible[i];
    // Each filter gets the surface the one before it left. The frame is passed on unchanged from
    // the starting stage; only the surface is replaced in this loop.
    auto filtered = filter_surface(f.command, f.params.get(), stage->surface, output, nullptr, stage->frame, colours);
    if (!filtered) return fail(std::move(filtered.error()));
    // A command that cannot run on a bare surface changes nothing by itself.
    raster::Surface out = *filtered ? std::move(**filtered) : stage->surface;
    // At Normal and full opacity the filter's result replaces its input outright. Compositing
    // would let the input show through wherever the filter lowered the alpha.
    if (f.blend == color::blend::BlendMode::Normal && f.opacity >= 1.0f) {
      stage->surface = std::move(out);
    } else {
      stage->surface = composite_filter_result(stage->surface, out, f.blend, f.opacity);
    }
    // Stored after blending, in line with the key, which includes blend mode and opacity. The mask
    // isn't part of it, so editing the mask reuses these stages.
    stack_cache::put(keys[i], *stage);
  }
  ctx.progress(1.0f, "");

  if (smart.filter_mask && smart.filter_mask->enabled) {
    // Happens after resuming from a cached filter stage. base_stage finds the picture in the cache
    // or, if it is gone, places the contents again.
    if (!unfiltered) {
      auto placed = base_stage(*contents, smart, format, host, output, base);
      if (!placed) return fail(std::move(placed.error()));
      unfiltered = std::move(*placed);
    }
    return std::optional(compose::filter_mask::mix(unfiltered->surface, stage->surface, *smart.filter_mask));
  }
  return std::optional(std::move(stage->surface));
}

EngineResult<std::optional<raster::Surface>> render(const doc::Document& document, const doc::SmartObject& smart) {
  return render_in(document, smart, engine::JobCtx());
}

EngineResult<bool> refresh_in(doc::Document& document, doc::LayerId id, const engine::JobCtx& ctx) {
  doc::Layer* layer = document.layer_mut(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  doc::SmartObject* smart = layer->content.smart();
  if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
  auto rendered = render_in(document, *smart, ctx);
  if (!rendered) return fail(std::move(rendered.error()));
  if (!*rendered) return false;
  // Reached only after a successful render, so each earlier return leaves the old pixels in place.
  smart->cache = std::move(**rendered);
  return true;
}

EngineResult<bool> refresh(doc::Document& document, doc::LayerId id) {
  return refresh_in(document, id, engine::JobCtx());
}

// The document supplies the format, colour space, canvas size and metadata; the layer itself isn't
// looked up in it.
EngineResult<bool> refresh_layer(const doc::Document& document, doc::Layer& layer) {
  doc::SmartObject* smart = layer.content.smart();
  if (!smart) return false;
  auto rendered = render(document, *smart);
  if (!rendered) return fail(std::move(rendered.error()));
  if (!*rendered) return false;
  smart->cache = std::move(**rendered);
  return true;
}

EngineResult<void> refresh_or_fail_in(doc::Document& document, doc::LayerId id, const engine::JobCtx& ctx) {
  auto done = refresh_in(document, id, ctx);
  if (!done) return fail(std::move(done.error()));
  if (*done) return {};
  // Nothing was rendered, so the layer is read again to find out from its source why.
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const doc::SmartObject* smart = layer->content.smart();
  if (!smart) return fail(EngineError::failed("the layer is not a smart object"));
  return fail(unavailable(*smart));
}

EngineResult<void> refresh_or_fail(doc::Document& document, doc::LayerId id) {
  return refresh_or_fail_in(document, id, engine::JobCtx());
}

}  // namespace ostrel::cmds::smart_cmds
