// Lasso and polygon selections, and the Magnetic Lasso that traces its outline along edges first.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "frame.hpp"
#include "handlers.hpp"
#include "ostrel/algo/magnetic.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/algo/selection/modify.hpp"
#include "ostrel/algo/selection/polygon.hpp"
#include "ostrel/algo/selection/wand.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::selection_cmds {

using engine::EngineError;
using engine::fail;
using engine::params::member;
using geom::Rect;

namespace {

constexpr std::string_view LASSO = "select.lasso";
constexpr std::string_view MAGNETIC = "select.magneticLasso";
// The longest closed outline through the fastening points, in canvas pixels, that is still traced.
// It is compared before the first snap, so an overlong border costs no pixel reads.
constexpr double MAX_BORDER = 200000;

EngineError bad(std::string_view id, std::string message) {
  return EngineError::invalid_params(std::string(id), std::move(message));
}

// The band rows of a sharp outline: from the floor of its highest point to one past the ceiling of
// its lowest, within the canvas; empty when no y is finite.
Rect band_of(std::span<const Point> points, const Rect& canvas) {
  // Starting inverted means that an outline without a finite y leaves lo above hi, which the test
  // after the loop turns into an empty band.
  float lo = INFINITY, hi = -INFINITY;
  for (const auto& [x, y] : points) {
    if (!std::isfinite(y)) continue;
    lo = std::min(lo, y);
    hi = std::max(hi, y);
  }
  if (!(lo <= hi)) return {};
  // Clamping happens in double before the cast, because converting a double outside the 32-bit
  // range to an integer is undefined.
  const auto clamp_row = [&](double v) {
    return static_cast<std::int32_t>(std::clamp(v, 0.0, static_cast<double>(canvas.y1)));
  };
  // The rows are half-open. An outline from y = 10.2 to y = 20.0 gives rows 10 to 21, or 10 to 15
  // on a canvas 15 high. One wholly below the canvas clamps both ends to canvas.y1 and comes out
  // empty.
  const std::int32_t y0 = clamp_row(std::floor(static_cast<double>(lo)));
  const std::int32_t y1 = clamp_row(std::ceil(static_cast<double>(hi)) + 1.0);
  if (y0 >= y1) return {};
  return {0, y0, canvas.x1, y1};
}

}  // namespace

// Takes one of two paths: a feathered outline is computed over the whole canvas and stored by
// set_selection, while a sharp one is computed and merged only in the rows it spans. In both, the
// mask is finished before the edit begins, so running out of memory while rasterising leaves no
// edit step.
EngineResult<Value> polygon_selection(Session& session, std::string_view id, std::string_view label,
                                      std::span<const Point> points, const Value& params) {
  const float feather = f32_param(params, "feather").value_or(0.0f);
  // Written as a negated range so that NaN is refused too. A missing or non-numeric `feather` has
  // already become 0, which means sharp.
  if (!(feather >= 0.0f && feather <= 1000.0f)) return fail(bad(id, "feather must be a number in 0..1000"));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Rect canvas = canvas_of(state->document());
  // Feathering spreads coverage past the outline's own rows, so the narrow band used further down
  // would cut the soft edge off.
  if (feather > 0) {
    const bool anti_alias = bool_param(params, "antiAlias", true);
    std::vector<float> mask;
    try {
      mask = algo::selection::polygon(points, canvas, anti_alias);
      mask = algo::selection::feather(mask, canvas.width(), canvas.height(), feather);
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error("feathering the selection"));
    }
    return set_selection(session, label, canvas, std::move(mask), mode_param(params));
  }
  // A sharp outline touches only the rows it spans; the rest of the selection keeps its tiles.
  const Rect band = band_of(points, canvas);
  const bool anti_alias = bool_param(params, "antiAlias", true);
  std::vector<float> mask;
  try {
    mask = algo::selection::polygon(points, band, anti_alias);
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error("selecting"));
  }
  const std::uint8_t mode = mode_param(params);
  auto done = session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const raster::Surface* current = document.selection ? &*document.selection : nullptr;
    try {
      std::optional<raster::Surface> combined;
      if (!band.is_empty()) combined = algo::selection::combine(current, mask, band, mode);
      // Add and subtract change nothing outside the outline, so the rows beyond the band must
      // survive. Replace and intersect leave nothing selected out there, so the band's result is
      // the whole new selection, and an empty band clears it.
      const bool keep_rest = current && (mode == algo::selection::ADD || mode == algo::selection::SUBTRACT);
      if (!keep_rest) {
        document.selection = std::move(combined);
        return {};
      }
      // Adding or subtracting an outline that covers no rows leaves the existing selection as it
      // is.
      if (band.is_empty()) return {};
      // The merge is done on a copy, and `current` points into the document, so an allocation
      // failure halfway leaves the stored selection untouched.
      raster::Surface copy = *current;
      const std::vector<float> rows = algo::selection::mask_from_surface(combined ? &*combined : nullptr, band);
      copy.write_region(band, rows);
      // Pruning has to come before the bounds are read: emptiness is judged by the remaining
      // tiles, and a selection subtracted down to nothing is stored as no selection.
      copy.prune();
      if (copy.tile_bounds().is_empty()) {
        document.selection.reset();
      } else {
        document.selection = std::move(copy);
      }
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error("storing the selection"));
    }
    return {};
  });
  if (!done) return fail(done.error());
  return selected_result(session);
}

EngineResult<Value> lasso(Session& session, const Value& params) {
  std::vector<Point> points;
  if (const Value* list = member(params, "points"); list && list->is_array()) {
    // The same bound as the Magnetic Lasso's: the outline is read before any pixel work.
    if (list->size() > MAX_POINTS) return fail(bad(LASSO, fmt::format("at most {} points", MAX_POINTS)));
    points.reserve(list->size());
    for (const Value& e : *list) {
      // Malformed entries are skipped and elements past the second ignored, unlike in
      // fastening_points. [[0,0],"x",[10,0],[10,10]] therefore still passes with three points.
      if (!e.is_array() || e.size() < 2 || !e[0].is_number() || !e[1].is_number()) continue;
      points.emplace_back(static_cast<float>(e[0].get<double>()), static_cast<float>(e[1].get<double>()));
    }
  }
  // Counts the points that were kept, and so also catches a missing or non-array `points`.
  if (points.size() < 3) return fail(bad(LASSO, "needs at least 3 points"));
  return polygon_selection(session, LASSO, "Lasso", points, params);
}

namespace {

EngineResult<std::vector<algo::magnetic::Point>> fastening_points(const Value& params) {
  const Value* list = member(params, "points");
  if (!list || !list->is_array()) return fail(bad(MAGNETIC, "`points` must be [[x, y], …]"));
  if (list->size() > MAX_POINTS) return fail(bad(MAGNETIC, fmt::format("at most {} points", MAX_POINTS)));
  std::vector<algo::magnetic::Point> out;
  out.reserve(list->size());
  for (const Value& e : *list) {
    // The order of the tests matters: get<double> is reached only for elements already known to be
    // numbers. One bad entry fails the whole command.
    const bool ok = e.is_array() && e.size() == 2 && e[0].is_number() && e[1].is_number() &&
                    std::isfinite(e[0].get<double>()) && std::isfinite(e[1].get<double>());
    if (!ok) return fail(bad(MAGNETIC, fmt::format("bad point {} (want [x, y])", engine::params::compact(e))));
    out.push_back({e[0].get<double>(), e[1].get<double>()});
  }
  if (out.size() < 3) return fail(bad(MAGNETIC, "needs at least 3 points"));
  return out;
}

// Only a missing key gives the fallback. A value of another type or out of range is an error,
// where f32_param would treat a wrong type as absent.
EngineResult<double> number_in(const Value& params, std::string_view key, double lo, double hi, double fallback) {
  const Value* v = member(params, key);
  if (!v) return fallback;
  if (v->is_number()) {
    const double d = v->get<double>();
    if (d >= lo && d <= hi) return d;
  }
  return fail(bad(MAGNETIC, fmt::format("`{}` must be a number in {}..{} (got {})", key, lo, hi,
                                        engine::params::compact(*v))));
}

// The pixels the tracer reads, region by region: the active layer's own pixels, or the composite of
// the document as it was when the command started.
struct EdgeSource {
  // Shared ownership keeps this document alive for as long as the source is read.
  std::shared_ptr<const doc::Document> document;
  // Borrowed, not owned; null makes read render the composite instead.
  const raster::Surface* layer = nullptr;

  std::vector<raster::Rgba8> read(const Rect& rect) const {
    if (layer) return algo::selection::rgba8_image(*layer, rect);
    std::vector<raster::Rgba8> out;
    auto rendered = compose::render_tiled(*document, rect, 256);
    // A failed render comes back as an empty vector, since the reader has no way to pass on an
    // error.
    if (!rendered) return out;
    out.resize(rendered->pixels.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto& p = rendered->pixels[i];
      for (std::size_t c = 0; c < 4; ++c) {
        // NaN passes through std::clamp unchanged and its cast to an integer is undefined, so it
        // is made 0 first. Adding 0.5 before the truncating cast rounds: 0.5 becomes 128, and 1.0
        // gives 255.5, held at 255.
        const float v = std::isnan(p[c]) ? 0.0f : std::clamp(p[c], 0.0f, 1.0f);
        out[i][c] = static_cast<std::uint8_t>(std::min(v * 255.0f + 0.5f, 255.0f));
      }
    }
    return out;
  }
};

}  // namespace

// Turns the fastening points into an outline, traced along edges unless `trace` is false, and
// hands it to polygon_selection, which reads `feather`, `antiAlias` and the mode. Parameters used
// for tracing are checked before any pixels are read.
EngineResult<Value> magnetic_lasso(Session& session, const Value& params) {
  auto fastening = fastening_points(params);
  if (!fastening) return fail(fastening.error());
  const Value* trace = member(params, "trace");
  if (trace && !trace->is_boolean()) return fail(bad(MAGNETIC, "`trace` must be true or false"));
  std::vector<Point> outline;
  // With tracing off the points are used as given: `width`, `contrast` and `close` are not read,
  // and nothing is clamped to the canvas.
  if (trace && !trace->get<bool>()) {
    for (const auto& p : *fastening) outline.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
  } else {
    auto width = number_in(params, "width", 1, 256, 10);
    if (!width) return fail(width.error());
    auto contrast = number_in(params, "contrast", 1, 100, 10);
    if (!contrast) return fail(contrast.error());
    const Value* close = member(params, "close");
    bool magnetic_close = true;
    if (close) {
      if (*close == "straight") {
        magnetic_close = false;
      } else if (*close != "magnetic") {
        return fail(bad(MAGNETIC, "`close` must be \"magnetic\" or \"straight\""));
      }
    }
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    const Rect canvas = canvas_of(state->document());
    // The reader holds this by reference, so it must outlive every snap and trace call below.
    EdgeSource source{state->doc, own_pixels(*state)};
    const algo::magnetic::PixelReader reader = [&source](const Rect& r) { return source.read(r); };
    std::vector<algo::magnetic::Point> clamped;
    clamped.reserve(fastening->size());
    for (const auto& p : *fastening) {
      clamped.push_back({std::clamp(p.x, 0.0, static_cast<double>(canvas.x1)),
                         std::clamp(p.y, 0.0, static_cast<double>(canvas.y1))});
    }
    double length = 0;
    // The modulo adds the leg from the last point back to the first, whichever `close` was chosen.
    // Lengths use the clamped points, so a point far off the canvas counts only as far as the
    // canvas edge.
    for (std::size_t i = 0; i < clamped.size(); ++i) {
      const auto& a = clamped[i];
      const auto& b = clamped[(i + 1) % clamped.size()];
      length += std::hypot(b.x - a.x, b.y - a.y);
    }
    if (length > MAX_BORDER) return fail(bad(MAGNETIC, fmt::format("the border is longer than {} px", MAX_BORDER)));
    const double w = *width;
    const auto fraction = static_cast<float>(*contrast / 100.0);
    algo::magnetic::Tracer tracer(canvas);
    std::vector<algo::magnetic::Point> snapped;
    try {
      for (const auto& p : clamped) {
        // Points for which the tracer finds nothing are dropped; the command fails only when none
        // is left.
        if (auto s = tracer.snap(reader, p, w, fraction)) snapped.push_back(*s);
      }
      if (snapped.empty()) return fail(EngineError::failed("the document has no pixels"));
      std::vector<algo::magnetic::Point> path{snapped.front()};
      auto append = [&](const algo::magnetic::Point& from, const algo::magnetic::Point& to) {
        const auto piece = tracer.trace(reader, from, to, {}, w, fraction);
        // The first point of a piece repeats the end of the path so far and is left out. Pieces of
        // 5 and 4 points thus give 1 + 4 + 3 = 8 points.
        if (piece.size() > 1) path.insert(path.end(), piece.begin() + 1, piece.end());
      };
      for (std::size_t i = 1; i < snapped.size(); ++i) append(snapped[i - 1], snapped[i]);
      if (magnetic_close) {
        append(snapped.back(), snapped.front());
        // The closing piece ends on the starting point, which the closed outline doesn't need
        // twice. A "straight" close adds no piece and leaves that side to the rasteriser.
        if (path.size() > 1) path.pop_back();
      }
      outline.reserve(path.size());
      for (const auto& p : path) outline.emplace_back(static_cast<float>(p.x), static_cast<float>(p.y));
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error("tracing the border"));
    }
  }
  // The outline is passed as a view, so its size can still be reported afterwards; after tracing
  // that is the length of the traced path, not the number of points given.
  auto result = polygon_selection(session, MAGNETIC, "Magnetic Lasso", outline, params);
  if (!result) return fail(result.error());
  (*result)["points"] = outline.size();
  return result;
}

}  // namespace ostrel::cmds::selection_cmds
