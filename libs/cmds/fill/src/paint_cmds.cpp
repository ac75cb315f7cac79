// The Gradient tool and the Paint Bucket: pixels painted into the target between two points, or into
// the region of similar colour around a seed.

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>

#include "fill_family.hpp"
#include "ostrel/algo/fill/blend.hpp"
#include "ostrel/algo/fill/gradient.hpp"
#include "ostrel/algo/selection/flood.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/io/gradient_bake.hpp"
#include "ostrel/raster/surface.hpp"
#include "pattern_cmds.hpp"
#include "pattern_rows.hpp"

namespace ostrel::cmds::paint_cmds {

using namespace engine;
using base::json::Value;
using geom::Rect;

namespace {

// These names serve both for binding in install and as the command named in parameter errors, so
// the two stay in step.
constexpr std::string_view GRADIENT = "paint.gradient";
constexpr std::string_view BUCKET = "paint.bucket";

// A byte of two characters: two hexadecimal digits, or a plus sign and one.
std::optional<unsigned> hex_byte(std::string_view two) {
  // The caller must pass two characters, since both are read unchecked. "3c" gives 3 * 16 + 12 =
  // 60, and "+c" gives 12.
  if (two[0] == '+') {
    const auto d = fill::hex_digit(two[1]);
    return d ? std::optional<unsigned>(static_cast<unsigned>(*d)) : std::nullopt;
  }
  const auto hi = fill::hex_digit(two[0]), lo = fill::hex_digit(two[1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<unsigned>(*hi * 16 + *lo);
}

// The tools' colour reader: hexadecimal text or an array of at least three numbers; anything
// unreadable is the default.
pixels::Rgba color(const Value* v, const pixels::Rgba& fallback) {
  if (!v) return fallback;
  if (v->is_string()) {
    std::string_view t = v->get_ref<const std::string&>();
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    // The length is tested after the leading '#' signs are gone, so "#fff" has three characters
    // left and takes the default; short forms are not expanded.
    if (t.size() < 6) return fallback;
    // A pair that would split a multi-byte character is unreadable.
    for (std::size_t i = 0; i < 6; ++i) {
      if (static_cast<unsigned char>(t[i]) >= 0x80) return fallback;
    }
    // Alpha starts opaque, so six-digit text needs no further step.
    pixels::Rgba out{0, 0, 0, 1};
    for (std::size_t i = 0; i < 3; ++i) {
      const auto b = hex_byte(t.substr(i * 2, 2));
      if (!b) return fallback;
      out[i] = static_cast<float>(*b) / 255.0f;
    }
    // A seventh character on its own is ignored. With eight or more, the fourth pair is alpha:
    // "ff000080" gives 128 / 255, about 0.5. Unlike the colour pairs, an unreadable alpha pair
    // becomes 1 and the colour read so far is kept.
    if (t.size() >= 8) {
      const auto a = hex_byte(t.substr(6, 2));
      out[3] = a ? static_cast<float>(*a) / 255.0f : 1.0f;
    }
    return out;
  }
  if (v->is_array() && v->size() >= 3) {
    pixels::Rgba out{0, 0, 0, 1};
    // Array entries are taken as they stand, with no clamp and no division by 255. An entry that
    // is not a number reads as 0, which for a fourth entry means fully transparent; with three
    // entries alpha stays 1.
    for (std::size_t i = 0; i < 4 && i < v->size(); ++i) {
      const Value& e = (*v)[i];
      out[i] = e.is_number() ? e.get<float>() : 0.0f;
    }
    return out;
  }
  return fallback;
}

// The tool's own opacity reader: absent or null 100, a number clamped, anything else refused.
EngineResult<float> opacity_param(const Value& params, std::string_view id) {
  const Value* v = params::member(params, "opacity");
  if (!v || v->is_null()) return 1.0f;
  // The finite test has to come before the clamp, because std::clamp lets a NaN through and it
  // would then reach the blend.
  if (!v->is_number() || !std::isfinite(v->get<double>()))
    return fail(params::bad(id, "`opacity` must be a number"));
  // The result is a fraction from 0.01 to 1: 50 gives 0.5, 250 gives 1, and 0 is raised to 0.01,
  // so an opacity of zero cannot be asked for.
  return static_cast<float>(std::clamp(v->get<double>(), 1.0, 100.0) / 100.0);
}

// Reads the first two entries of an array as x and y and ignores later ones. A missing key, a
// short array or a non-number gives nullopt, which the gradient command reports as a missing
// point.
std::optional<std::array<float, 2>> point2(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number())
    return std::nullopt;
  return std::array<float, 2>{static_cast<float>((*v)[0].get<double>()),
                              static_cast<float>((*v)[1].get<double>())};
}

using Stops = std::vector<algo::fill::GradientStop>;

// The tool's stops: its own `colors` evenly spaced, else the named library gradient, the given
// `stops` or the current gradient, with `transparency` folded in.
EngineResult<Stops> tool_stops(const Session& session, const Value& params) {
  namespace gradients = engine::presets::gradients;
  // The result has two layers: an error ends the command, while a success holding no stops means
  // that `colors` is to be used. The unchecked dereference of `colors` below relies on that second
  // meaning.
  auto from_presets = gradients::tool_stops(session, params);
  if (!from_presets) return fail(std::move(from_presets.error()));
  gradients::RgbaStops rgba;
  if (*from_presets) {
    rgba = std::move(**from_presets);
  } else {
    const pixels::Rgba fg = session.tools.foreground;
    const Value& colors = *params::member(params, "colors");
    const std::size_t n = colors.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Three colours land at 0, 0.5 and 1. A single colour sits at 0, which also avoids dividing
      // by zero.
      const float t = n > 1 ? static_cast<float>(i) / static_cast<float>(n - 1) : 0.0f;
      // An unreadable entry becomes the foreground colour rather than dropping out, so the spacing
      // of the others does not shift.
      rgba.emplace_back(t, color(&colors[i], fg));
    }
    // Transparency is folded in here for the `colors` stops only; stops that came from the helper
    // are passed on as received.
    auto opacity = gradients::transparency_param(params, GRADIENT);
    if (!opacity) return fail(std::move(opacity.error()));
    if (*opacity) rgba = gradients::apply_opacity(rgba, **opacity);
  }
  Stops stops;
  stops.reserve(rgba.size());
  for (const auto& [t, c] : rgba) stops.push_back({t, c});
  return stops;
}

// The tool's `smoothness`: a number, else 100.
float smoothness_param(const Value& params) {
  const Value* v = params::member(params, "smoothness");
  return v && v->is_number() ? v->get<float>() : 100.0f;
}

// The painter blends its stops linearly; Photoshop's interpolation methods are re-sampled into stops
// that blend linearly to the same colours. An unknown method, or a single stop, leaves them as they are.
void bake_method(const Value& params, Stops& stops) {
  // Replaces the stops in place, so it has to run after tool_stops and before any row is drawn.
  const Value* m = params::member(params, "method");
  // Fewer than two stops leave nothing to interpolate, and the midpoint count below, size minus
  // one, needs at least one stop to avoid wrapping round.
  if (!m || !m->is_string() || stops.size() < 2) return;
  const auto method = io::gradient_bake::method_from_name(m->get_ref<const std::string&>());
  if (!method) return;
  // Percent to fraction: 40 gives 0.4, 150 gives 1 and -10 gives 0.
  const float smoothness = std::clamp(smoothness_param(params) / 100.0f, 0.0f, 1.0f);
  // The bake works on colour objects, so each stop is repacked as RGB with its alpha held apart
  // and the unused fourth component set to zero.
  io::gradient_bake::Stops plain;
  plain.reserve(stops.size());
  for (const algo::fill::GradientStop& s : stops)
    plain.emplace_back(
        s.t, color::Color{color::ColorMode::Rgb, {s.color[0], s.color[1], s.color[2], 0.0f}, s.color[3]});
  // One midpoint belongs to each neighbouring pair, so three stops need two. At 0.5 they are all
  // centred, as the tool's stops carry no midpoints of their own.
  const std::vector<float> midpoints(plain.size() - 1, 0.5f);
  const io::gradient_bake::Stops baked = io::gradient_bake::bake(plain, midpoints, *method, smoothness);
  stops.clear();
  stops.reserve(baked.size());
  // The baked list may differ in length from the original, which is why the stops are rebuilt
  // rather than overwritten one by one.
  for (const auto& [t, c] : baked) {
    const auto rgb = c.to_rgb();
    stops.push_back({t, {rgb[0], rgb[1], rgb[2], c.alpha}});
  }
}

// Reads and checks the parameters first, so that a bad one fails before an edit is opened. The
// edit callback then picks the area, resolves the target surface and blends generated rows into
// it. Success returns a null value.
EngineResult<Value> gradient(Session& session, const Value& params) {
  const auto from = point2(params, "from");
  if (!from) return fail(params::bad(GRADIENT, "missing from"));
  const auto to = point2(params, "to");
  if (!to) return fail(params::bad(GRADIENT, "missing to"));
  algo::fill::Gradient g;
  // An absent or unrecognised style is not an error; the shape keeps the default of the Gradient
  // struct.
  if (const Value* s = params::member(params, "style"); s && s->is_string()) {
    const std::string& name = s->get_ref<const std::string&>();
    if (name == "radial")
      g.shape = algo::fill::GradientShape::Radial;
    else if (name == "angle")
      g.shape = algo::fill::GradientShape::Angle;
    else if (name == "reflected")
      g.shape = algo::fill::GradientShape::Reflected;
    else if (name == "diamond")
      g.shape = algo::fill::GradientShape::Diamond;
  }
  auto stops = tool_stops(session, params);
  if (!stops) return fail(std::move(stops.error()));
  g.stops = std::move(*stops);
  bake_method(params, g.stops);
  const Value* rev = params::member(params, "reverse");
  g.reverse = rev && rev->is_boolean() && rev->get<bool>();
  auto opacity = opacity_param(params, GRADIENT);
  if (!opacity) return fail(std::move(opacity.error()));
  algo::fill::FillBlend blend{.opacity = *opacity};
  // An unknown mode name leaves the default blend mode in place, and so does PassThrough, which is
  // filtered out here.
  if (const Value* m = params::member(params, "mode"); m && m->is_string()) {
    if (const auto mode = params::blend_from_str(m->get_ref<const std::string&>());
        mode && *mode != color::blend::BlendMode::PassThrough)
      blend.mode = *mode;
  }
  const Value* dit = params::member(params, "dither");
  // Dithering is on unless `dither` is exactly the boolean false; absent, null or a number such as
  // 0 leaves it on.
  g.dither = !(dit && dit->is_boolean()) || dit->get<bool>();
  g.from_x = (*from)[0];
  g.from_y = (*from)[1];
  g.to_x = (*to)[0];
  g.to_y = (*to)[1];
  // Needed before the document is dereferenced below. Since it follows the parameter checks, a bad
  // parameter is reported ahead of a missing document.
  if (!session.active_doc()) return fail(EngineError::no_document());
  const pixels::CmykSpaceRef cmyk = pixels::cmyk_space_of(session.active_doc()->document());
  // Laid out and dithered as at 8 bits; layer pixels take its colours as the document's colours.
  const color::light::ColorIntake colors =
      channel_view::target_of(params).kind == channel_view::EditTarget::Kind::Pixels
          ? doc::color_intake(session.active_doc()->document())
          : color::light::ColorIntake();
  auto done = session.edit("Gradient",
                           [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
                             const Rect canvas = canvas_of(d);
                             // The callback holds its own optional, so the mask pointer given to
                             // blend_into does not point into the document that is being changed.
                             const std::optional<raster::Surface> selection = d.selection;
                             Rect area = canvas;
                             if (selection) {
                               const Rect content = selection->content_bounds();
                               // A selection without content widens the area to the whole canvas
                               // but is still passed as the mask. Content lying wholly off the
                               // canvas gives an empty area instead.
                               area = content.is_empty() ? canvas : content.intersect(canvas);
                             }
                             // The target is resolved before the empty-area exit, so a target that
                             // cannot be painted is an error even when there is nothing to paint.
                             auto target = paint_target::target_surface(d, active, params);
                             if (!target) return fail(std::move(target.error()));
                             if (area.is_empty()) return {};
                             // The shared settings are copied because transparency preservation is
                             // known only once the target has been resolved inside the edit.
                             algo::fill::FillBlend b = blend;
                             b.preserve_transparency = target->preserve_transparency;
                             // Each requested row is first computed by the gradient and then
                             // converted in place; the order matters because dithering belongs to
                             // the gradient's own values.
                             auto rows = [&](std::int32_t x0, std::int32_t y, std::span<algo::fill::Rgba> out) {
                               g.row(x0, y, out);
                               colors.rgba(out);
                             };
                             return pixels::blend_into(*target->surface, area, algo::fill::Rows{rows},
                                                       selection ? &*selection : nullptr, b, cmyk);
                           });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// ---- The paint bucket ----

// The region's coverage times the selection's, as a grey mask surface made tile by tile on the
// pool: the region's own bytes at 8 bits without a selection (a value v reads v / 255, the region's
// coverage exactly), float products with one. Positions the region leaves empty get no tile and
// fully covered 8-bit ones share one tile, so a flood over a whole 8k canvas holds next to nothing
// here. The tiles are counted against the allocation check before any is made.
EngineResult<raster::Surface> coverage_mask(const algo::selection::Region& region,
                                            const raster::Surface* selection) {
  constexpr std::string_view WHAT = "the paint bucket's coverage";
  // The sample type follows the selection, and the two branches below fill tiles in exactly this
  // layout: one byte per pixel without a selection, one float with one.
  const color::PixelFormat format{color::ColorMode::Grayscale,
                                  selection ? color::SampleType::F32 : color::SampleType::U8, false};
  raster::Surface mask(format);
  const Rect& r = region.rect;
  if (r.is_empty()) return mask;
  const std::size_t rw = r.width();
  // A match map shorter than width times height gives a mask without tiles, which keeps the row
  // pointers below from running past its end.
  if (region.mask.size() < rw * r.height()) return mask;
  // The coordinates are gathered into a vector so that the parallel loop can address tiles by
  // index.
  std::vector<geom::TileCoord> coords;
  for (const geom::TileCoord c : r.tiles()) coords.push_back(c);
  const std::size_t bpp = format.bytes_per_pixel();
  // This is an upper bound, as it counts tiles that will later be shared or left out. The 64-bit
  // count keeps the product from overflowing, and a selection makes the figure four times larger.
  if (auto ok = allocation::admit_bytes(std::uint64_t{coords.size()} * raster::TILE_PIXELS * bpp, WHAT); !ok)
    return fail(std::move(ok.error()));
  std::shared_ptr<raster::Tile> full;
  // One slot per tile lets the workers write without a lock, since each touches only its own
  // index. A slot left empty means that the tile has no coverage.
  std::vector<std::optional<raster::TileEntry>> made(coords.size());
  // Raised by whichever worker runs out of memory, so that the others can skip their remaining
  // tiles. Relaxed reads are enough there because a late view of the flag only costs some wasted
  // work.
  std::atomic<bool> refused{false};
  try {
    if (!selection) {
      // Built before the loop starts and only read by the workers, so sharing the pointer between
      // them needs no lock.
      full = std::make_shared<raster::Tile>();
      full->data.assign(raster::TILE_PIXELS, 255);
    }
    base::parallel_for(coords.size(), [&](std::size_t i) {
      if (refused.load(std::memory_order_relaxed)) return;
      const geom::TileCoord c = coords[i];
      const Rect clip = c.rect().intersect(r);
      const std::size_t cw = clip.width(), ch = clip.height();
      // `left` is the offset inside the region's map and `in_x` the offset inside the tile. For a
      // region starting at x 300 and a tile spanning 256 to 512, the clip starts at 300, so left
      // is 0 and in_x is 44. The 64-bit step keeps the subtraction from overflowing.
      const std::size_t left = static_cast<std::size_t>(std::int64_t{clip.x0} - r.x0);
      const std::size_t in_x = static_cast<std::size_t>(std::int64_t{clip.x0} - c.rect().x0);
      const std::size_t in_y = static_cast<std::size_t>(std::int64_t{clip.y0} - c.rect().y0);
      try {
        // Points at the clip's first byte in the region's map, whose rows are rw bytes apart
        // rather than cw.
        const std::uint8_t* src0 =
            region.mask.data() + static_cast<std::size_t>(std::int64_t{clip.y0} - r.y0) * rw + left;
        if (!selection) {
          // Only a tile wholly inside the region can count as full, so `all` starts false for a
          // clipped one. Scanning stops once some coverage is found and the tile is known not to
          // be full; until then further rows could still change the outcome.
          bool any = false, all = cw == 256 && ch == 256;
          for (std::size_t y = 0; y < ch && (!any || all); ++y) {
            const std::uint8_t* row = src0 + y * rw;
            for (std::size_t x = 0; x < cw; ++x) {
              any |= row[x] != 0;
              all &= row[x] == 255;
            }
          }
          if (!any) return;
          if (all) {
            made[i] = raster::TileEntry{c, full};
            return;
          }
          auto tile = std::make_shared<raster::Tile>();
          // The zero fill matters for clipped tiles: pixels outside the region are not copied over
          // and must read as uncovered.
          tile->data.assign(raster::TILE_PIXELS, 0);
          for (std::size_t y = 0; y < ch; ++y) {
            std::memcpy(tile->data.data() + (in_y + y) * 256 + in_x, src0 + y * rw, cw);
          }
          made[i] = raster::TileEntry{c, std::move(tile)};
          return;
        }
        // With a selection the product is seldom uniform, so no full tile is shared here; each
        // worker fills a tile of its own.
        auto tile = std::make_shared<raster::Tile>();
        tile->data.assign(raster::TILE_PIXELS * sizeof(float), 0);
        std::vector<float> sel(cw), out(cw);
        bool any = false;
        for (std::size_t y = 0; y < ch; ++y) {
          selection->sample_row_strided(clip.y0 + static_cast<std::int32_t>(y), clip.x0, 1, 0, sel);
          const std::uint8_t* row = src0 + y * rw;
          for (std::size_t x = 0; x < cw; ++x) {
            // Coverage and selection multiply as fractions: a map byte of 128 under a
            // half-selected pixel gives 128 / 255 * 0.5, about 0.25.
            out[x] = static_cast<float>(row[x]) / 255.0f * sel[x];
            any |= out[x] > 0.0f;
          }
          // The tile stores raw bytes, so the row offset is scaled by the float size and the
          // values are copied in as bytes.
          std::memcpy(tile->data.data() + ((in_y + y) * 256 + in_x) * sizeof(float), out.data(),
                      cw * sizeof(float));
        }
        // A tile where the selection cancels all coverage is dropped, just as an empty one is in
        // the 8-bit branch.
        if (any) made[i] = raster::TileEntry{c, std::move(tile)};
      } catch (const std::bad_alloc&) {
        // Caught inside the worker so that a failed allocation becomes a flag and not an exception
        // leaving the task.
        refused = true;
      }
    });
  } catch (const std::bad_alloc&) {
    // Covers the shared full tile and whatever the parallel loop itself throws for lack of memory.
    refused = true;
  }
  // Checked before the tiles are put in, so a half-built mask is not returned as if it were
  // complete.
  if (refused) return fail(allocation::error(WHAT));
  mask.put_tiles(made);
  return mask;
}

// The flood holds one byte of match map per canvas pixel: that much is asked of the allocation
// check first, so a huge canvas is the memory error whatever the allocator would grant.
EngineResult<std::optional<algo::selection::Region>> flood(const raster::Surface& surface, const Rect& canvas,
                                                           std::int32_t x, std::int32_t y,
                                                           const algo::flood::Options& options) {
  constexpr std::string_view WHAT = "the paint bucket's canvas read";
  // At one byte per pixel the area is the byte count: an 8000 by 8000 canvas asks for 64,000,000
  // bytes.
  if (auto ok = allocation::admit_bytes(canvas.area(), WHAT); !ok) return fail(std::move(ok.error()));
  try {
    return algo::flood::region(surface, canvas, x, y, options);
  } catch (const std::bad_alloc&) {
    return fail(allocation::error(WHAT));
  } catch (const std::length_error&) {
    // A standard container throws length_error, not bad_alloc, when asked for more than it can
    // ever hold; both become the same memory error.
    return fail(allocation::error(WHAT));
  }
}

// Reads the parameters, floods either the composite or the target, turns the region into a mask
// and blends the ink through it. Flooding the composite happens before the edit, flooding the
// target inside it. The result tells whether a region was filled.
EngineResult<Value> bucket(Session& session, const Value& params) {
  auto coord = [&](std::string_view key) {
    const Value* v = params::member(params, key);
    if (!v || !v->is_number()) return std::int32_t{0};
    // Rounding down keeps -0.5 at -1, outside a canvas that starts at 0, where truncation would
    // move it to pixel 0. Values beyond the 32-bit range stop at its ends instead of overflowing.
    return base::saturating_cast<std::int32_t>(std::floor(v->get<float>()));
  };
  const std::int32_t x = coord("x"), y = coord("y");
  // Options of the wrong type are ignored and keep the defaults of the struct.
  algo::flood::Options options;
  if (const Value* v = params::member(params, "tolerance"); v && v->is_number())
    options.tolerance = v->get<float>();
  if (const Value* v = params::member(params, "contiguous"); v && v->is_boolean())
    options.contiguous = v->get<bool>();
  if (const Value* v = params::member(params, "antiAlias"); v && v->is_boolean())
    options.anti_alias = v->get<bool>();
  const Value* all_v = params::member(params, "sampleAllLayers");
  const bool all_layers = all_v && all_v->is_boolean() && all_v->get<bool>();
  pixels::Rgba ink = color(params::member(params, "color"), session.tools.foreground);
  auto opacity = opacity_param(params, BUCKET);
  if (!opacity) return fail(std::move(opacity.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  const bool to_pixels = channel_view::target_of(params).kind == channel_view::EditTarget::Kind::Pixels;
  // Only layer pixels take the ink as a document colour; for other edit targets it stays as read.
  if (to_pixels) ink = params::document_color(session.active_doc()->document(), ink);
  // Sample all layers: the composite is flooded before anything changes.
  std::optional<algo::selection::Region> sampled;
  // Kept apart from `sampled` because a flood may succeed and still find no region; an empty
  // optional alone could not tell that from a flood that has not run.
  bool sampled_done = false;
  // For an edit target other than layer pixels, sampleAllLayers has no effect and the target
  // itself is flooded.
  if (all_layers && to_pixels) {
    const doc::Document& d = session.active_doc()->document();
    auto composite =
        pixels::composite_layers(d, {color::ColorMode::Rgb, color::SampleType::U8, true}, std::nullopt);
    if (!composite) return fail(std::move(composite.error()));
    auto flooded = flood(*composite, canvas_of(d), x, y, options);
    if (!flooded) return fail(std::move(flooded.error()));
    sampled = std::move(*flooded);
    sampled_done = true;
  }
  // The ink.
  const Value* contents = params::member(params, "contents");
  // `source` is consulted only when `contents` is not found. Anything but the exact text "pattern"
  // means plain colour.
  if (!contents) contents = params::member(params, "source");
  const bool use_pattern = contents && contents->is_string() && *contents == "pattern";
  // Declared at this level, ahead of `source`, because `source` is built from it and is read later
  // inside the edit; a narrower scope would end its life too early.
  std::optional<PatternRows> pattern_rows;
  algo::fill::FillSource source = pixels::color_source(session.tools.cmyk_memory, ink);
  if (use_pattern) {
    // The pattern is resolved and its tile made before the edit, so an unknown or unusable pattern
    // fails with the document untouched.
    auto pattern = pattern_cmds::resolve_param(session, BUCKET, params);
    if (!pattern) return fail(std::move(pattern.error()));
    auto tile = compose::pattern::Tile::make(
        *pattern, params::pattern_target(session.active_doc()->document(), params));
    if (!tile) return fail(params::bad(BUCKET, "the pattern is empty or too large to paint"));
    // The false argument makes `link` ignored; only scale, angle and phase are taken from the
    // parameters.
    const pattern_cmds::Placement place = pattern_cmds::placement(params, false);
    pattern_rows.emplace(PatternRows{
        std::move(*tile), compose::pattern::Placement::make(Rect{0, 0, 0, 0}, false, place.phase.first,
                                                            place.phase.second, place.scale, place.angle)});
    source = algo::fill::Rows{*pattern_rows};
  }
  const pixels::CmykSpaceRef cmyk = pixels::cmyk_space_of(session.active_doc()->document());
  bool filled = false;
  auto done = session.edit(
      "Paint Bucket", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        auto target = paint_target::target_surface(d, active, params);
        if (!target) return fail(std::move(target.error()));
        const Rect canvas = canvas_of(d);
        std::optional<algo::selection::Region> region;
        if (sampled_done) {
          region = std::move(sampled);
        } else {
          // The far edges are exclusive: a canvas from 0 to 100 accepts 0 to 99. A seed outside is
          // not an error; the edit succeeds, nothing is painted and `filled` stays false.
          if (x < canvas.x0 || y < canvas.y0 || x >= canvas.x1 || y >= canvas.y1) return {};
          auto flooded = flood(*target->surface, canvas, x, y, options);
          if (!flooded) return fail(std::move(flooded.error()));
          region = std::move(*flooded);
        }
        if (!region || region->rect.is_empty()) return {};
        const std::optional<raster::Surface> selection = d.selection;
        // The selection is folded into the mask here, so blend_into gets a single mask and must
        // not be given the selection again.
        auto mask = coverage_mask(*region, selection ? &*selection : nullptr);
        if (!mask) return fail(std::move(mask.error()));
        // The bucket reads no `mode` parameter, so the blend mode stays at its default.
        const algo::fill::FillBlend blend{.opacity = *opacity,
                                          .preserve_transparency = target->preserve_transparency};
        // The region's rectangle bounds the work, as the mask holds no coverage beyond it.
        if (auto painted = pixels::blend_into(*target->surface, region->rect, source, &*mask, blend, cmyk);
            !painted)
          return painted;
        target->surface->prune();
        // Reports that a region was found and blended. It is also true where the selection reduced
        // that region's coverage to zero.
        filled = true;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"filled", filled}};
}

}  // namespace

// Both commands share one availability check, while parameters and the open document are still
// checked inside the handlers.
void install(Installer& in) {
  in.bind(GRADIENT, paint_target::has_paintable, gradient);
  in.bind(BUCKET, paint_target::has_paintable, bucket).own_words(BUCKET, {"opacity"});
}

}  // namespace ostrel::cmds::paint_cmds
