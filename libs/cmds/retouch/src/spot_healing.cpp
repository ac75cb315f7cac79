// The Spot Healing Brush: the painted spot refilled from a window of its own surroundings, by
// content-aware completion, texture quilting or the best nearby patch, then blended in with the
// healing solve and faded in through the stroke's coverage.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "ostrel/algo/inpaint.hpp"
#include "ostrel/algo/poisson.hpp"
#include "ostrel/algo/remove.hpp"
#include "ostrel/algo/spot_heal.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::retouch_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::member;
using geom::Rect;

namespace {

constexpr std::string_view SPOT = "paint.spotHealing";
constexpr std::string_view LABEL = "Spot Healing Brush";
// Rect coordinates are 32-bit, so document sizes and window sides are capped at this value before
// they are narrowed from 64 bits.
constexpr std::int64_t LARGEST = std::numeric_limits<std::int32_t>::max();

enum class Method : std::uint8_t { ContentAware, CreateTexture, ProximityMatch };

// A missing `type`, or one that is not a string, falls back to content-aware without an error. A
// string that matches none of the three names exactly, case included, is refused.
EngineResult<Method> method_param(const Value& params) {
  const Value* v = member(params, "type");
  if (!v || !v->is_string()) return Method::ContentAware;
  const std::string& text = v->get_ref<const std::string&>();
  if (text == "contentAware") return Method::ContentAware;
  if (text == "createTexture") return Method::CreateTexture;
  if (text == "proximityMatch") return Method::ProximityMatch;
  return fail(bad(SPOT, fmt::format("unknown type `{}` (contentAware|createTexture|proximityMatch)", text)));
}

// One axis of the window: `size` pixels centred on [lo, hi) and kept inside [0, extent).
std::pair<std::int64_t, std::int64_t> window_axis(std::int64_t lo, std::int64_t hi, std::int64_t size,
                                                  std::int64_t extent) {
  // An axis no longer than the window is taken whole. Leaving early also keeps extent - size from
  // going negative, since clamp needs its low bound not to exceed its high one.
  if (size >= extent) return {0, extent};
  // The window is centred first and then pushed inward, so it keeps its full size at an edge: lo
  // 10, hi 30, size 200 and extent 1000 give (10 + 30 - 200) / 2 = -80, clamped to 0, hence [0,
  // 200).
  const std::int64_t start = std::clamp<std::int64_t>((lo + hi - size) / 2, 0, extent - size);
  return {start, start + size};
}

}  // namespace

// The side is four times the geometric mean of the spot's sides, each counted as at least 50. A 10
// × 10 spot gives 4 * sqrt(50 * 50) = 200 and a 100 × 400 spot gives 4 * sqrt(40000) = 800, before
// the canvas limits it.
Rect spot_window(const Rect& clipped, std::int64_t width, std::int64_t height) {
  const std::int64_t w = std::int64_t{clipped.x1} - clipped.x0, h = std::int64_t{clipped.y1} - clipped.y0;
  const double side = std::round(4.0 * std::sqrt(static_cast<double>(std::max<std::int64_t>(w, 50)) *
                                                 static_cast<double>(std::max<std::int64_t>(h, 50))));
  const auto s = static_cast<std::int64_t>(std::min(side, static_cast<double>(LARGEST)));
  // A long thin spot can outgrow that side: 2000 × 10 gives 4 * sqrt(2000 * 50), about 1265.
  // Taking the larger of the two keeps the window from being shorter than the spot.
  const auto [x0, x1] = window_axis(clipped.x0, clipped.x1, std::max(w, s), std::min(width, LARGEST));
  const auto [y0, y1] = window_axis(clipped.y0, clipped.y1, std::max(h, s), std::min(height, LARGEST));
  const Rect window{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                    static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)};
  return window.is_empty() ? Rect{} : window;
}

namespace {

// The completion the content-aware type runs, with the membrane when it finds no source.
std::vector<float> content_aware(std::size_t w, std::size_t h, std::size_t c, std::span<const float> pixels,
                                 std::span<const std::uint8_t> mask) {
  algo::inpaint::InpaintOptions options;
  options.patch_radius = 3;
  options.coarse_iterations = 10;
  options.min_iterations = 3;
  options.passes = 2;
  options.large_hole = 192;
  options.seed = 1;
  auto done = algo::inpaint::complete_with(w, h, c, pixels, mask, options, {});
  // Two levels are tested, the call's own result and the value inside it, so a failed call and an
  // empty answer both fall through to the membrane.
  if (done && *done) return std::move(**done);
  return *algo::poisson::membrane_fill_bytes(w, h, c, pixels, mask);
}

// The window pixels with the fill mask taken from `offset` away; none when a source pixel lies
// outside the window.
std::optional<std::vector<float>> shifted(std::size_t w, std::size_t h, std::size_t c,
                                          std::span<const float> pixels, std::span<const std::uint8_t> mask,
                                          std::pair<std::int32_t, std::int32_t> d) {
  // Starting from a copy leaves the unmasked pixels as they were. Sources are read from `pixels`,
  // not `out`, so a source that is itself masked gives its original value and not one already
  // replaced.
  std::vector<float> out(pixels.begin(), pixels.end());
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      if (!mask[y * w + x]) continue;
      const std::int64_t sx = static_cast<std::int64_t>(x) + d.first,
                         sy = static_cast<std::int64_t>(y) + d.second;
      // One source outside the window rejects the whole shift, not just that pixel. With w = 200
      // and d.first = 30, a masked x = 180 would read sx = 210, so the result is none.
      if (sx < 0 || sy < 0 || sx >= static_cast<std::int64_t>(w) || sy >= static_cast<std::int64_t>(h))
        return std::nullopt;
      std::copy_n(pixels.data() + (static_cast<std::size_t>(sy) * w + static_cast<std::size_t>(sx)) * c, c,
                  out.data() + (y * w + x) * c);
    }
  }
  return out;
}

// The stroke's coverage is clipped to the canvas and widened to a window, the chosen method fills
// the hole, heal_region blends that fill into the pixels read, and apply_coverage writes the
// outcome. An empty Rect is a success that painted nothing, not an error.
EngineResult<Rect> heal_spot(Canvas& canvas, const paint::Stroke& stroke, Method method, bool all_layers) {
  const color::PixelFormat& format = canvas.surface.format();
  if (auto fits = paint::check_region_stroke(stroke, format, 1); !fits) {
    return fail(refused("the Spot Healing Brush stroke", fits.error()));
  }
  auto coverage = paint::stroke_coverage(stroke);
  if (!coverage) return fail(refused("the Spot Healing Brush stroke", coverage.error()));
  const Rect& cr = coverage->rect;
  const std::int64_t W = std::min<std::int64_t>(canvas.document.size.width, LARGEST);
  const std::int64_t H = std::min<std::int64_t>(canvas.document.size.height, LARGEST);
  if (cr.is_empty()) return Rect{};
  // The coverage may reach past the canvas, so the window is placed from the visible part alone. A
  // stroke wholly outside makes a low bound meet or pass its high one and ends here.
  const std::int64_t x0 = std::max<std::int64_t>(cr.x0, 0), y0 = std::max<std::int64_t>(cr.y0, 0);
  const std::int64_t x1 = std::min<std::int64_t>(cr.x1, W), y1 = std::min<std::int64_t>(cr.y1, H);
  if (x0 >= x1 || y0 >= y1) return Rect{};
  const Rect window = spot_window({static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                                   static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)},
                                  W, H);
  if (window.is_empty()) return Rect{};
  const std::int64_t wx0 = window.x0, wy0 = window.y0, wx1 = window.x1, wy1 = window.y1;
  const std::size_t ww = window.width(), wh = window.height();
  const std::size_t channels = format.channels();
  // The window, its fill and its healed copy, the completion's pyramid and the masks.
  const std::uint64_t pixels = std::uint64_t{ww} * wh;
  // Admission comes before the window-sized buffers are allocated. A 200 × 200 window with 4
  // channels asks for 40000 * (4 * 4 * 12 + 16) = 8320000 bytes.
  if (auto ok =
          engine::allocation::admit_bytes(pixels * (channels * 4 * 12 + 16), "the Spot Healing Brush stroke");
      !ok)
    return fail(ok.error());

  // `cover` keeps the fractional coverage for the final blend, while `hole` is its yes-or-no form
  // for the fill. A pixel covered by 0.01 is therefore fully refilled but only faintly shown.
  std::vector<float> cover(ww * wh, 0.0f);
  std::vector<std::uint8_t> hole(ww * wh, 0);
  bool any = false;
  const std::size_t cw = cr.width();
  for (std::size_t i = 0; i < coverage->values.size(); ++i) {
    // The values run row by row over the unclipped coverage rect. With cr.x0 = -5 and cw = 20, i =
    // 23 is x = -5 + 3 = -2 in the second row, which lies outside the window and is skipped.
    const std::int64_t x = cr.x0 + static_cast<std::int64_t>(i % cw),
                       y = cr.y0 + static_cast<std::int64_t>(i / cw);
    if (x < wx0 || y < wy0 || x >= wx1 || y >= wy1) continue;
    const std::size_t at = static_cast<std::size_t>(y - wy0) * ww + static_cast<std::size_t>(x - wx0);
    cover[at] = coverage->values[i];
    if (cover[at] > 0.0f) hole[at] = 1, any = true;
  }
  if (!any) return Rect{};
  paint::Region read;
  // Only the source of the pixels changes here: the composite comes from `canvas.before` in the
  // layer's own format, and the result is still written to `canvas.surface`.
  if (all_layers) {
    auto composite = composite_region(canvas.before, std::nullopt, SampleLayers::All, window, format);
    if (!composite) return fail(composite.error());
    read = std::move(*composite);
  } else {
    read = paint::Region::read(canvas.surface, window);
  }
  // Both masks grow from the same hole, the fill's by 2 and the heal's by 1, so the healed area
  // stays inside the filled one.
  const std::vector<std::uint8_t> fill_mask = algo::remove::dilate(ww, wh, hole, 2);
  const std::vector<std::uint8_t> heal_mask = algo::remove::dilate(ww, wh, hole, 1);
  const double size = stroke.brush.size;
  paint::Region fill{{}, window, channels};
  switch (method) {
    case Method::ContentAware:
      fill.pixels = content_aware(ww, wh, channels, read.pixels, fill_mask);
      break;
    case Method::CreateTexture:
      // The patch size is a quarter of the brush size, held to 6..32: a brush of 40 gives 10, one
      // of 10 gives 6 and one of 200 gives 32.
      fill.pixels = algo::inpaint::synthesize(
          ww, wh, channels, read.pixels, fill_mask,
          static_cast<std::size_t>(std::min(std::max(size * 0.25, 6.0), 32.0)), 24301);
      break;
    case Method::ProximityMatch: {
      // The ring is an eighth of the brush size, held to 3..16, so a brush of 40 gives 5. The
      // search range is half the window's longer side.
      const auto ring = static_cast<std::int64_t>(std::min(std::max(size * 0.125, 3.0), 16.0));
      const auto range = static_cast<std::int64_t>(std::max(ww, wh) / 2);
      std::optional<std::vector<float>> moved;
      if (auto d = algo::inpaint::best_offset(ww, wh, channels, read.pixels, fill_mask, ring, range))
        moved = shifted(ww, wh, channels, read.pixels, fill_mask, *d);
      // `moved` is empty both when no offset was found and when the offset reads outside the
      // window; either way the spot is still filled.
      fill.pixels = moved ? std::move(*moved) : content_aware(ww, wh, channels, read.pixels, fill_mask);
      break;
    }
  }
  const paint::Region healed = heal_region(format, fill, read, heal_mask);
  // apply_coverage gets one value per pixel of `apply`, row by row, so the values are cut back out
  // of the window-sized `cover`.
  const Rect apply = cr.intersect(window);
  if (apply.is_empty()) return Rect{};
  std::vector<float> values;
  values.reserve(std::size_t{apply.width()} * apply.height());
  for (std::int32_t y = apply.y0; y < apply.y1; ++y) {
    const std::size_t row = static_cast<std::size_t>(y - window.y0) * ww;
    for (std::int32_t x = apply.x0; x < apply.x1; ++x)
      values.push_back(cover[row + static_cast<std::size_t>(x - window.x0)]);
  }
  return paint::apply_coverage(canvas.surface, apply, values, canvas.selection, canvas.preserve_transparency,
                               color::blend::BlendMode::Normal, healed, stroke.brush.opacity);
}

EngineResult<Value> spot_healing(Session& session, const Value& params) {
  auto stroke = parse_brush(session, params, SPOT);
  if (!stroke) return fail(stroke.error());
  auto method = method_param(params);
  if (!method) return fail(method.error());
  const Value* all = member(params, "sampleAllLayers");
  // A flag that is not a boolean counts as off, and so does a true one when the edit target is
  // something other than pixels; neither is reported.
  const bool all_layers =
      all && all->is_boolean() && all->get<bool>() &&
      engine::channel_view::target_of(params).kind == engine::channel_view::EditTarget::Kind::Pixels;
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = commit(session, LABEL, stroke->layer, params,
                     [&](Canvas& canvas) { return heal_spot(canvas, stroke->stroke, *method, all_layers); });
  if (!done) return fail(done.error());
  return Value{{"damage", damage_json(*done)}};
}

}  // namespace

void install_spot_healing(engine::Installer& in) {
  in.bind(SPOT, has_pixel_layer, spot_healing).own_words(SPOT, {"points"});
}

}  // namespace ostrel::cmds::retouch_cmds
