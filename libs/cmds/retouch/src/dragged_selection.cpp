// The routines Patch, Content-Aware Move and Remove share for their dragged selections.

#include "dragged_selection.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::params::member;
using geom::Rect;

namespace {

// Keeps the rounded offsets well inside the range of a 32-bit integer.
constexpr double MAX_OFFSET = 10000000.0;

// A missing key or null gives the fallback unchecked. A number outside lo..hi is refused rather
// than clamped, and so is a value of another type.
EngineResult<std::uint8_t> level_for(std::string_view id, const Value& params, std::string_view key,
                                     std::uint8_t fallback, double lo, double hi) {
  const Value* v = member(params, key);
  if (!v || v->is_null()) return fallback;
  if (v->is_number()) {
    const double x = v->get<double>();
    // The range is tested before rounding: with 1..7, 0.6 is refused although it would round to 1,
    // and 6.5 becomes 7. The cap at 255 covers only the top of the cast, so `lo` must not be
    // negative.
    if (std::isfinite(x) && x >= lo && x <= hi) {
      return static_cast<std::uint8_t>(std::min(std::round(x), 255.0));
    }
  }
  return fail(retouch_cmds::bad(id, fmt::format("`{}` must be a number {}..{}", key, base::format_number(lo),
                                                base::format_number(hi))));
}

// One axis of the window: `length` pixels centred on lo..hi, kept within canvas_lo..canvas_hi.
std::pair<std::int64_t, std::int64_t> place(std::int64_t lo, std::int64_t hi, std::int64_t length,
                                            std::int64_t canvas_lo, std::int64_t canvas_hi) {
  // In a canvas 0..1000 with length 200, the span 100..140 gives 20..220. The span 10..30 would
  // start at -80 and is moved to 0..200, and 960..1000 is moved back to 800..1000. A length that
  // does not fit yields the whole axis.
  if (length >= canvas_hi - canvas_lo) return {canvas_lo, canvas_hi};
  const std::int64_t t = (lo + hi - length) / 2;
  const std::int64_t start = t < canvas_lo ? canvas_lo : std::min(t, canvas_hi - length);
  return {start, start + length};
}

}  // namespace

std::expected<void, std::string> retouch_cmds::drag_enabled(const engine::Session& session,
                                                            std::string_view no_selection) {
  // The checks run from general to specific, so the caller's own message appears only when a
  // usable layer and document exist and just the selection is missing.
  if (auto ok = has_pixel_layer(session); !ok) return ok;
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (!state->document().selection) return std::unexpected(std::string(no_selection));
  return {};
}

// ---- patch ----

EngineResult<std::optional<doc::LayerId>> patch::target_layer(const engine::Session& session,
                                                              const Value& params) {
  using Kind = engine::channel_view::EditTarget::Kind;
  const Kind kind = engine::channel_view::target_of(params).kind;
  // Success with an empty id: these targets belong to no layer, which callers must tell apart from
  // the error for a missing active layer.
  if (kind == Kind::Alpha || kind == Kind::QuickMask) return std::optional<doc::LayerId>{};
  if (const Value* given = member(params, "layer")) {
    // A `layer` value that is not a non-negative number falls through to the active layer. Whether
    // the id exists is not checked here.
    if (const auto n = engine::params::non_negative(*given)) return std::optional{doc::LayerId{*n}};
  }
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  return std::optional{*state->active};
}

Rect patch::selection_area(const raster::Surface& selection, const Rect& canvas) {
  const std::vector<float> fallback = selection.default_pixel();
  // A default above 0 means the selection also covers places where no pixels are stored, which the
  // content bounds would miss; the canvas is the area then.
  const bool everywhere = !fallback.empty() && fallback[0] > 0.0f;
  const Rect area = everywhere ? canvas : selection.content_bounds();
  return area.intersect(canvas);
}

EngineResult<std::pair<std::int32_t, std::int32_t>> patch::offset(std::string_view id, const Value& params) {
  const Value* v = member(params, "offset");
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) {
    return fail(retouch_cmds::bad(id, "missing `offset` ([dx, dy])"));
  }
  const double dx = (*v)[0].get<double>();
  const double dy = (*v)[1].get<double>();
  // Written as a negated comparison so that NaN fails it too; the test has to come before the
  // casts below.
  if (!(std::abs(dx) < MAX_OFFSET && std::abs(dy) < MAX_OFFSET)) {
    return fail(retouch_cmds::bad(id, "`offset` must be two finite numbers"));
  }
  // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  return std::pair{static_cast<std::int32_t>(std::round(dx)), static_cast<std::int32_t>(std::round(dy))};
}

EngineResult<std::uint8_t> patch::level(const Value& params, std::string_view key, std::uint8_t fallback,
                                        double lo, double hi) {
  return level_for("paint.patch", params, key, fallback, lo, hi);
}

std::vector<float> patch::coverage(const raster::Surface& surface, const Rect& rect) {
  if (rect.is_empty()) return {};
  const std::vector<float> samples = surface.read_region(rect);
  const std::size_t stride = surface.format().channels();
  std::vector<float> out(static_cast<std::size_t>(rect.area()));
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Only the first sample of a pixel counts as coverage. NaN fails the comparison and becomes 0,
    // and values above 1 are cut to 1.
    const float v = samples[i * stride];
    out[i] = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
  }
  return out;
}

// ---- content_aware_move ----

EngineResult<std::uint8_t> content_aware_move::level(const Value& params, std::string_view key,
                                                     std::uint8_t fallback, double lo, double hi) {
  return level_for("paint.contentAwareMove", params, key, fallback, lo, hi);
}

content_aware_move::Mask content_aware_move::mask(const raster::Surface& selection, const Rect& rect) {
  const std::vector<float> c = patch::coverage(selection, rect);
  Mask out(c.size());
  // The faintest coverage counts in full: 0.01 gives 1, so soft edges belong to the mask.
  std::ranges::transform(c, out.begin(), [](float v) { return static_cast<std::uint8_t>(v > 0.0f); });
  return out;
}

EngineResult<paint::Region> content_aware_move::read(doc::Document& document,
                                                     const retouch_cmds::DragTarget& target,
                                                     const Value& params, const Rect& rect) {
  // Looked up even when all layers are sampled, because the composite must come in the target's
  // own format.
  auto surface = engine::paint_target::target_surface(document, target.layer, params);
  if (!surface) return fail(surface.error());
  const raster::Surface& s = *surface->surface;
  if (target.sample_all) {
    return retouch_cmds::composite_region(document, std::nullopt, retouch_cmds::SampleLayers::All, rect,
                                          s.format());
  }
  auto samples = engine::allocation::read_region(s, rect, "reading the pixels");
  if (!samples) return fail(samples.error());
  return paint::Region{std::move(*samples), rect, s.format().channels()};
}

Rect content_aware_move::window_within(const Rect& area, const Rect& canvas, std::int32_t margin) {
  const Rect inside = area.intersect(canvas);
  if (inside.is_empty()) return Rect{};
  // Small areas count as at least 50 pixels a side: 10 by 10 gives a window of 4 * 50 = 200, while
  // 100 by 100 gives 400.
  const double base_w = std::max<double>(inside.width(), 50.0);
  const double base_h = std::max<double>(inside.height(), 50.0);
  const std::int64_t side =
      static_cast<std::int64_t>(std::min(std::round(4.0 * std::sqrt(base_w * base_h)), 2147483647.0));
  // A long, thin area can exceed the computed side: 20 by 2000 gives about 1265, so the height is
  // raised to 2000 and the area still fits.
  const std::int64_t w = std::max<std::int64_t>(side, inside.width());
  const std::int64_t h = std::max<std::int64_t>(side, inside.height());
  const auto [x0, x1] = place(inside.x0, inside.x1, w, canvas.x0, canvas.x1);
  const auto [y0, y1] = place(inside.y0, inside.y1, h, canvas.y0, canvas.y1);
  using base::sat_add, base::sat_sub;
  // The smaller of two limits wins on each side: the area grown by the margin, and the placed
  // window. In a large canvas, 100..200 with margin 50 gives 50..250, although the window alone
  // would span 0..400. The saturating steps keep a huge margin from wrapping around.
  const Rect out{static_cast<std::int32_t>(std::max<std::int64_t>(sat_sub(area.x0, margin), x0)),
                 static_cast<std::int32_t>(std::max<std::int64_t>(sat_sub(area.y0, margin), y0)),
                 static_cast<std::int32_t>(std::min<std::int64_t>(sat_add(area.x1, margin), x1)),
                 static_cast<std::int32_t>(std::min<std::int64_t>(sat_add(area.y1, margin), y1))};
  return out.is_empty() ? Rect{} : out;
}

EngineResult<Rect> content_aware_move::replace(doc::Document& document, std::optional<doc::LayerId> layer,
                                               const Value& params, const paint::Region& buffer,
                                               std::span<const std::uint8_t> mask) {
  auto target = engine::paint_target::target_surface(document, layer, params);
  if (!target) return fail(target.error());
  raster::Surface& surface = *target->surface;
  // The target's present pixels are the starting point, so pixels outside the mask are written
  // back with the values they already have.
  auto current = engine::allocation::read_region(surface, buffer.rect, "writing the fill");
  if (!current) return fail(current.error());
  std::vector<float>& merged = *current;
  const std::size_t channels = buffer.channels;
  // The loop indexes all three buffers with the same position, so it may run only when their sizes
  // agree.
  if (merged.size() != mask.size() * channels || merged.size() != buffer.pixels.size()) {
    return fail(EngineError::failed("internal error: fill buffers disagree in size"));
  }
  const bool keep_alpha = target->preserve_transparency && surface.format().alpha;
  // The channel count is tested first because a zero would divide by zero; with none there is
  // nothing to copy.
  const std::size_t pixels = channels == 0 ? 0 : std::min(mask.size(), merged.size() / channels);
  for (std::size_t i = 0; i < pixels; ++i) {
    if (!mask[i]) continue;
    const std::size_t at = i * channels;
    if (keep_alpha) {
      // With transparency preserved, fully transparent pixels are skipped and the others take only
      // colour, keeping their own alpha, which is the last sample.
      if (!(merged[at + channels - 1] > 0.0f)) continue;
      std::copy_n(buffer.pixels.begin() + at, channels - 1, merged.begin() + at);
    } else {
      std::copy_n(buffer.pixels.begin() + at, channels, merged.begin() + at);
    }
  }
  // A failed write leaves a partly written copy: the callers run on a copy of the document that
  // is dropped on an error.
  if (auto written = surface.try_write_region(buffer.rect, merged); !written) {
    return fail(retouch_cmds::refused("writing the fill", written.error()));
  }
  // The full rectangle that was written, even where the mask left pixels unchanged.
  return buffer.rect;
}

}  // namespace ostrel::cmds
