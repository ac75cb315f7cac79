// paint.stroke and the stroke core it shares with the pencil: the target, the brush substitutions
// of erasing on masks and locked layers, auto-erase, painting symmetry and live commits.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "brush_settings.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/paint/render.hpp"
#include "paint_family.hpp"
#include "stroke.hpp"
#include "symmetry.hpp"

namespace ostrel::cmds::brush_cmds {

using base::json::Value;
using brush::BrushSettings;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using ostrel::paint::StrokePoint;

namespace {

// Carries a brush or pencil stroke from parameters to pixels. The readers produce points and a
// brush, and stroke_with settles colours, target and erasing, then opens one edit that either
// takes over a matching live rendering or paints afresh. With painting symmetry the mirrored
// passes are merged before compositing; without it the stroke is rendered directly. Memory
// refusals from both ways go through stroke_refused.
constexpr double MIRROR_TOLERANCE = 0.000001;

std::optional<double> number_at(const Value& array, std::size_t i) {
  if (i >= array.size() || !array[i].is_number()) return std::nullopt;
  return array[i].get<double>();
}

std::optional<StrokePoint> point_of(const Value& v) {
  if (v.is_array()) {
    const auto x = number_at(v, 0);
    const auto y = number_at(v, 1);
    // Only x and y are required. Later entries are read by position and keep their defaults when
    // missing or not a number: [10, 20, null, 5] leaves the pressure alone and sets tiltX to 5.
    if (!x || !y) return std::nullopt;
    StrokePoint p;
    p.x = *x;
    p.y = *y;
    const auto f32 = [&](std::size_t i, float& out) {
      if (const auto n = number_at(v, i)) out = static_cast<float>(*n);
    };
    f32(2, p.pressure);
    f32(3, p.tiltX);
    f32(4, p.tiltY);
    f32(5, p.rotation);
    if (const auto t = number_at(v, 6)) p.time = *t;
    f32(7, p.wheel);
    return p;
  }
  if (v.is_object()) {
    auto read = base::json::read<StrokePoint>(v);
    if (read) return *read;
  }
  return std::nullopt;
}

// Whether a mirrored pass would paint anything the stroke itself does not.
bool differs(std::span<const StrokePoint> pass, std::span<const StrokePoint> points) {
  const std::size_t n = std::min(pass.size(), points.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (std::abs(pass[i].x - points[i].x) > MIRROR_TOLERANCE ||
        std::abs(pass[i].y - points[i].y) > MIRROR_TOLERANCE) {
      return true;
    }
  }
  return false;
}

// The budget of one stroke: the machine's, within what the session lets its documents hold.
ostrel::paint::StrokeBudget budget_of(const Session& session) {
  ostrel::paint::StrokeBudget budget = ostrel::paint::StrokeBudget::standard();
  // The smaller of the two limits applies.
  budget.memory_bytes = std::min(budget.memory_bytes, engine::allocation::documents_budget(session));
  return budget;
}

// The stroke merged with its mirrored passes by per-pixel maximum, composited once.
EngineResult<geom::Rect> render_mirrored(raster::Surface& target, const BrushSettings& brush,
                                         std::span<const StrokePoint> points,
                                         const std::vector<std::vector<StrokePoint>>& passes,
                                         const raster::Surface* selection, bool lock_alpha, float zoom,
                                         const ostrel::paint::StrokeBudget& budget) {
  const std::optional<color::PixelFormat> format = target.format();
  // Every pass is alive until the composite: the budget is for all of them together.
  ostrel::paint::StrokeEstimate total = ostrel::paint::estimate_stroke(brush, points, zoom);
  for (const auto& pass : passes) {
    const auto e = ostrel::paint::estimate_stroke(brush, pass, zoom);
    // Saturating sums keep a huge estimate at the top of its range, where the budget check can
    // still see it; wrapping around could make it look small.
    total.dabs = base::sat_add(total.dabs, e.dabs);
    total.dab_area = base::sat_add(total.dab_area, e.dab_area);
    total.coverage_tiles = base::sat_add(total.coverage_tiles, e.coverage_tiles);
    total.bounds = total.bounds.union_with(e.bounds);
  }
  if (auto fits = ostrel::paint::check_budget(brush, format, total, budget); !fits) {
    return fail(stroke_refused(fits.error()));
  }
  try {
    std::vector<ostrel::paint::StrokeRenderer> mirrored;
    // Reserved up front so that adding a renderer does not relocate the ones already holding
    // coverage.
    mirrored.reserve(passes.size());
    for (const auto& pass : passes) {
      ostrel::paint::StrokeRenderer& r = mirrored.emplace_back(brush, format, zoom);
      r.push(pass);
      r.finish();
    }
    // The composite reads the original pixels from this copy while it writes to the target.
    const raster::Surface before = target;
    ostrel::paint::StrokeRenderer own(brush, format, zoom);
    own.push(points);
    own.finish();
    for (const auto& r : mirrored) {
      // Taking the maximum keeps crossings from building up: coverages of 0.6 and 0.4 merge to
      // 0.6, not 1.0. That is also why the passes are not composited one after the other.
      own.coverage().union_max(r.coverage());
      // The second coverage is merged only when both renderers have one.
      if (own.dual_coverage() && r.dual_coverage()) own.dual_coverage()->union_max(*r.dual_coverage());
    }
    auto done = own.composite(before, target, selection, lock_alpha);
    if (!done) return fail(stroke_refused(done.error()));
    return *done;
  } catch (const std::bad_alloc&) {
    // No exact size is known once an allocation has thrown, so the message gives the estimated
    // coverage size of all passes together.
    return fail(stroke_refused(
        raster::AllocationError::OutOfMemory{ostrel::paint::coverage_bytes(brush, format, total)}));
  }
}

EngineResult<Value> paint_stroke(Session& session, const Value& params) {
  constexpr std::string_view id = "paint.stroke";
  auto points = parse_points(params, id);
  if (!points) return fail(std::move(points.error()));
  auto brush = resolve_brush(session, params, id);
  if (!brush) return fail(std::move(brush.error()));
  BrushSettings b = with_blend_mode(std::move(*brush), params);
  // with_blend_mode has already turned "clear" into erasing, so the parameter is asked again to
  // tell a clearing brush from an eraser.
  const std::string_view label = !b.erase || mode_is_clear(params) ? "Brush Tool" : "Eraser";
  return stroke_with(session, id, params, label, std::move(b), std::move(*points), false);
}

}  // namespace

EngineError stroke_refused(const raster::AllocationError& error) {
  constexpr std::string_view what = "painting the stroke";
  // Only the out-of-memory case carries a byte count; any other refusal gets the general
  // allocation message.
  if (const auto* memory = std::get_if<raster::AllocationError::OutOfMemory>(&error.value)) {
    return EngineError::failed(
        fmt::format("not enough memory for {} (not enough memory for {} bytes); the document was not changed",
                    what, memory->bytes));
  }
  return engine::allocation::error(what);
}

// The callers need this for the label, because the erase flag alone no longer shows where the
// erasing came from.
bool mode_is_clear(const Value& params) {
  const Value* mode = engine::params::member(params, "mode");
  if (!mode || !mode->is_string()) return false;
  const std::string& text = mode->get_ref<const std::string&>();
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(text, std::string_view("clear"), {}, lower);
}

EngineResult<std::vector<StrokePoint>> parse_points(const Value& params, std::string_view id) {
  const Value* list = engine::params::member(params, "points");
  if (!list || !list->is_array()) return fail(bad(id, "missing `points`"));
  std::vector<StrokePoint> points;
  points.reserve(list->size());
  for (const Value& v : *list) {
    // Unreadable elements vanish without a message, so the stroke joins the points on either side
    // of them.
    if (auto p = point_of(v)) points.push_back(*p);
  }
  if (points.empty()) return fail(bad(id, "`points` is empty"));
  for (const StrokePoint& p : points) {
    // Negated so that NaN fails as well, since every comparison with NaN is false.
    if (!(std::abs(p.x) <= MAX_COORDINATE) || !(std::abs(p.y) <= MAX_COORDINATE)) {
      return fail(bad(id, fmt::format("point coordinates must be finite and within ±{}", 1000000)));
    }
  }
  return points;
}

// `points` must not be empty, as auto-erase looks at the first one; parse_points guarantees that
// for both commands. The brush is taken by value because its colour and erase flag are changed
// along the way.
EngineResult<Value> stroke_with(Session& session, std::string_view id, const Value& params,
                                std::string_view label, BrushSettings brush, std::vector<StrokePoint> points,
                                bool auto_erase) {
  brush::Rgba background = session.tools.background;
  const engine::DocState* state = session.active_doc();
  const std::optional<engine::PaintingSymmetry> symmetry = state ? state->symmetry : std::nullopt;

  const engine::channel_view::EditTarget target = engine::channel_view::target_of(params);
  const Value* named = engine::params::member(params, "target");
  const bool non_pixel = (named && named->is_string() && *named == "mask") ||
                         target.kind == engine::channel_view::EditTarget::Kind::QuickMask ||
                         target.kind == engine::channel_view::EditTarget::Kind::Alpha;
  // Layer pixels take the brush's colours as the document's colours; masks and channels as given.
  if (state && !non_pixel) {
    brush.color = engine::params::document_color(state->document(), brush.color);
    brush.background = engine::params::document_color(state->document(), brush.background);
    background = engine::params::document_color(state->document(), background);
  }
  // Taken after the conversion, so auto-erase compares it with the surface in the document's
  // colours, and before the substitutions below can replace the brush colour.
  const brush::Rgba paint_color = brush.color;
  std::optional<doc::LayerId> layer;
  // Quick mask and alpha channel strokes need no layer, so they work without an active one.
  if (target.kind == engine::channel_view::EditTarget::Kind::Pixels ||
      target.kind == engine::channel_view::EditTarget::Kind::Mask) {
    auto found = layer_id(session, params);
    if (!found) return fail(std::move(found.error()));
    layer = *found;
  }
  // A mask or channel has no transparency to erase to: erasing paints the background there.
  if (brush.erase && non_pixel) {
    // From here on the stroke is plain painting. For such targets the background was left
    // unconverted above, as masks and channels expect.
    brush.erase = false;
    brush.color = background;
  }
  const Value* zoom_param = engine::params::member(params, "zoom");
  const float zoom =
      zoom_param && zoom_param->is_number() ? static_cast<float>(zoom_param->get<double>()) : 1.0f;
  // Lives until the function returns, so it spans the whole edit.
  const color::convert::Restore cmyk(doc_cmyk_space(session));

  // The live rendering is taken out of the session whether or not it fits, so it can serve one
  // stroke at most and a stale one cannot leak into a later command.
  std::optional<engine::LiveCommit> live = std::exchange(session.live_commit, std::nullopt);
  if (live && !engine::live_matches(*live, session, id, params, points)) live.reset();
  const ostrel::paint::StrokeBudget budget = budget_of(session);

  auto done =
      session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<geom::Rect> {
        const std::optional<raster::Surface> selection = d.selection;
        auto where = engine::paint_target::target_surface(d, layer, params);
        if (!where) return fail(std::move(where.error()));
        raster::Surface& surface = *where->surface;
        const bool lock_alpha = where->preserve_transparency;
        // The finished surface replaces the target as a whole, and the lock, auto-erase and
        // symmetry steps below are skipped. The live rendering must therefore already contain
        // their effect.
        if (live) {
          surface = live->surface;
          return live->rect;
        }
        // A layer with locked transparency cannot lose alpha, so erasing paints the background
        // there too. This waits until the target is resolved, because only then is the lock known.
        if (brush.erase && lock_alpha) {
          brush.erase = false;
          brush.color = background;
        }
        if (auto_erase) {
          // The pixel under the first point decides for the whole stroke; what lies under later
          // points does not matter.
          const StrokePoint& first = points.front();
          const raster::Rgba under = surface.rgba(static_cast<std::int32_t>(std::floor(first.x)),
                                                  static_cast<std::int32_t>(std::floor(first.y)));
          constexpr float SAME = 0.005882353f;
          // Each colour channel has to be within about 0.0059 of the paint colour: 0.500 against
          // 0.504 counts as the same, 0.510 does not.
          const auto near = [&](std::size_t k) { return std::abs(under[k] - paint_color[k]) < SAME; };
          // A fully transparent pixel never matches, whatever colour is stored in it.
          if (under[3] > 0.0f && near(0) && near(1) && near(2)) brush.color = background;
        }
        const raster::Surface* limit = selection ? &*selection : nullptr;
        std::vector<std::vector<StrokePoint>> passes;
        if (symmetry) {
          for (auto& pass : symmetry_cmds::reflected_passes(*symmetry, points)) {
            // Empty reflections and those that fall on the stroke itself are dropped, which spares
            // their memory and may leave no mirrored pass at all.
            if (!pass.empty() && differs(pass, points)) passes.push_back(std::move(pass));
          }
        }
        // Without passes the plain renderer does the work and takes the budget itself.
        if (passes.empty()) {
          auto rect = ostrel::paint::render_stroke(surface, brush, points, limit, lock_alpha, zoom, budget);
          if (!rect) return fail(stroke_refused(rect.error()));
          return *rect;
        }
        return render_mirrored(surface, brush, points, passes, limit, lock_alpha, zoom, budget);
      });
  if (!done) return fail(std::move(done.error()));
  Value result = damage_json(session, *done);
  // Set only when the live rendering was really used, since one that did not match was reset
  // above.
  if (live) result["fromLive"] = true;
  return result;
}

void install_strokes(engine::Installer& in) {
  in.bind("paint.stroke", engine::paint_target::has_paintable, paint_stroke)
      .own_words("paint.stroke", {"points"});
  in.bind("paint.pencil", engine::paint_target::has_paintable, pencil)
      .own_words("paint.pencil", {"points"})
      // The Block mode's zoom is worded as Block reads it, whether or not the stroke is a block.
      .own_reader("paint.pencil", [](const Value& params) -> std::optional<engine::EngineError> {
        // An absent or null zoom passes, as does any finite number above zero; 0, -1 and "2" are
        // refused before it matters whether `block` is set.
        const Value* z = engine::params::member(params, "zoom");
        if (!z || z->is_null() ||
            (z->is_number() && std::isfinite(z->get<double>()) && z->get<double>() > 0.0))
          return std::nullopt;
        return engine::params::bad("paint.pencil", "`zoom` must be a positive number");
      });
}

}  // namespace ostrel::cmds::brush_cmds
