// Content-Aware Move: the selected content is landed where the selection was dragged to, scaled
// and rotated on the way when asked, and in move mode the hole it leaves is synthesised from its
// surroundings. All pixel work runs as a background job; the selection moves with the content.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "content_aware_move.hpp"

#include "landing.hpp"
#include "ostrel/algo/content_aware.hpp"
#include "ostrel/algo/transform/selected_warp.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::content_aware_move {

using algo::transform::Homography;
using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::member;
using geom::Rect;
using retouch_cmds::bad;

namespace {

constexpr std::string_view ID = "paint.contentAwareMove";
// The seed of the vacated fill, the landing's own.
constexpr std::uint64_t SEED = 13258240;
// The moved content reaches this far into the landing window's edge.
constexpr std::int32_t REACH = 8;

// One constant instance is shared by the background work and the commit. An empty `placement`
// means a plain shift by `dx`, `dy`. `destination` then is `area` shifted; otherwise it is the
// transformed bounds clipped to `canvas`.
struct MoveInput {
  retouch_cmds::DragTarget target;
  std::optional<Homography> placement;
  Rect canvas, area, destination;
  std::int32_t dx = 0, dy = 0;
  bool extend = false;
  std::uint8_t structure = 4, color = 0;
  Value params;
  std::string label;
  ops::DocumentRef document;
};

// `selection` stays empty after a plain shift, for which `commit_move` translates the document's
// own selection. `rect` covers the landing and, in move mode, the filled hole too.
struct MoveResult {
  raster::Surface surface;
  Rect rect;
  std::optional<raster::Surface> selection;  // the transformed selection
};

// A missing or null key takes the fallback; a value of another type or a non-finite one is an
// error and does not fall back.
EngineResult<double> number(const Value& params, std::string_view key, double fallback) {
  const Value* v = member(params, key);
  if (!v || v->is_null()) return fallback;
  if (v->is_number() && std::isfinite(v->get<double>())) return v->get<double>();
  return fail(bad(ID, fmt::format("`{}` must be a finite number", key)));
}

// Converting a double beyond the 32-bit range is undefined, so it is clamped first. The limit also
// leaves headroom: the widest span between two bounds, 200000000, still fits in 32 bits.
std::int32_t bound(double v) {
  return static_cast<std::int32_t>(std::clamp(v, -100000000.0, 100000000.0));
}

Homography translation(double u, double v) {
  return Homography{{1, 0, u, 0, 1, v, 0, 0, 1}};
}

// The source pixels warped into the window through the inverse placement, bilinear, clamped to the
// read rectangle's edge.
EngineResult<paint::Region> warp_into(const paint::Region& read, const Rect& window,
                                      const Homography& inverse) {
  const std::size_t channels = read.channels;
  auto buffer = engine::allocation::filled(window.area() * channels, 0.0f, "moving the content");
  if (!buffer) return fail(buffer.error());
  paint::Region out{std::move(*buffer), window, channels};
  const std::size_t rw = read.rect.width(), rh = read.rect.height();
  // The buffer starts at zero, so an empty read returns a zeroed window; going on would make `rw -
  // 1` wrap around.
  if (rw == 0 || rh == 0) return out;
  const auto sample = [&](std::size_t x, std::size_t y, std::size_t k) {
    const std::size_t at = (y * rw + x) * channels + k;
    return at < read.pixels.size() ? read.pixels[at] : 0.0f;
  };
  const std::size_t ww = window.width();
  base::parallel_for_ranges(
      window.height(), std::max<std::size_t>(1, 16384 / ww), [&](std::size_t r0, std::size_t r1) {
        for (std::size_t row = r0; row < r1; ++row) {
          const std::int32_t y = window.y0 + static_cast<std::int32_t>(row);
          std::size_t at = row * ww * channels;
          for (std::int32_t x = window.x0; x < window.x1; ++x, at += channels) {
            const geom::Point p = inverse.apply({x + 0.5, y + 0.5});
            const double s = p.x - 0.5 - read.rect.x0, t = p.y - 0.5 - read.rect.y0;
            // `std::clamp` lets NaN through and casting it to an index is undefined, so such
            // pixels stay zero. Infinities are clamped to an edge below.
            if (std::isnan(s) || std::isnan(t)) continue;
            // Positions beyond the read rectangle repeat its edge pixel, so no zeros bleed in.
            // With `rw` 10, 12.4 becomes 9, and `s1` is held at 9 as well.
            const auto fs = static_cast<float>(std::clamp(s, 0.0, static_cast<double>(rw - 1)));
            const auto ft = static_cast<float>(std::clamp(t, 0.0, static_cast<double>(rh - 1)));
            const auto s0 = static_cast<std::size_t>(std::floor(fs)),
                       t0 = static_cast<std::size_t>(std::floor(ft));
            const std::size_t s1 = std::min(s0 + 1, rw - 1), t1 = std::min(t0 + 1, rh - 1);
            const float a = fs - static_cast<float>(s0), b = ft - static_cast<float>(t0);
            for (std::size_t k = 0; k < channels; ++k) {
              const float top = (1 - a) * sample(s0, t0, k) + a * sample(s1, t0, k);
              const float low = (1 - a) * sample(s0, t1, k) + a * sample(s1, t1, k);
              out.pixels[at + k] = (1 - b) * top + b * low;
            }
          }
        }
      });
  return out;
}

// Fills the pixels the content left in move mode; the rectangle written, empty when none was left.
EngineResult<Rect> fill_vacated(doc::Document& copy, const MoveInput& in,
                                const std::optional<Homography>& inverse, std::span<const float> coverage,
                                const engine::JobCtx& job) {
  if (job.cancelled()) return fail(EngineError::cancelled());
  // `copy` already holds the landed content here, while its selection is still the original one;
  // both masks below depend on that.
  const Rect v = window_within(in.area, in.canvas, MARGIN);
  auto pixels = read(copy, in.target, in.params, v);
  if (!pixels) return fail(pixels.error());
  const raster::Surface& selection = *copy.selection;
  // All masks here cover windows of the size of `v`, so one index means the same pixel in each.
  // For a plain shift a pixel is landed when the one `dx`, `dy` back was selected: with `dx` 10, x
  // 30 looks at x 20.
  const Mask landed =
      inverse ? landed_mask(coverage, in.area, *inverse, v) : mask(selection, v.translate(-in.dx, -in.dy));
  const Mask old = mask(selection, v);
  Mask vacated(old.size(), 0), sampling(old.size(), 0);
  bool any = false;
  for (std::size_t i = 0; i < old.size(); ++i) {
    // With x 0 to 9 selected and moved by 4, x 4 to 13 is landed and only 0 to 3 is vacated.
    // Landed pixels are also barred from `sampling`, so that the hole is not filled with copies of
    // the moved content.
    vacated[i] = old[i] && !landed[i];
    sampling[i] = !landed[i];
    any = any || vacated[i];
  }
  // Content enlarged in place can cover its whole old area, and then there is nothing to
  // synthesise.
  if (!any) return Rect{};
  const Rect local{0, 0, static_cast<std::int32_t>(v.width()), static_cast<std::int32_t>(v.height())};
  // The fill works in coordinates local to the window, so the hole is shifted by the window's
  // origin.
  const Rect hole = in.area.intersect(v).translate(-v.x0, -v.y0);
  if (auto ok = admit_fill(local, hole, pixels->channels); !ok) return fail(ok.error());
  algo::content_aware::FillOptions options;
  options.seed = SEED;
  // Takes up progress at 0.4, where `run_move` ends the landing in move mode; the two numbers must
  // change together.
  auto filled = job.stage(0.4f, 1.0f, in.label, [&](auto probe, auto sink) {
    const base::FunctionRef<bool()> cancel = probe;
    const base::FunctionRef<void(float)> progress = sink;
    return algo::content_aware::fill_cow(v.width(), v.height(), pixels->channels,
                                         std::span<const float>(pixels->pixels), vacated, sampling, options,
                                         algo::content_aware::Callbacks{cancel, progress});
  });
  if (!filled) return fail(EngineError::cancelled());
  return replace(copy, in.target.layer, in.params, paint::Region{std::move(*filled), v, pixels->channels},
                 vacated);
}

// Runs in the job and edits only `copy`. The order matters: the content lands first, then the hole
// is filled around it, and the surface is taken last so that it has both edits. `commit_move` puts
// the result into the session.
EngineResult<MoveResult> run_move(const MoveInput& in, const engine::JobCtx& job) {
  job.progress(0.0f, in.label);
  doc::Document copy = *in.document;
  if (!copy.selection) return fail(bad(ID, "select the area to move first"));
  const raster::Surface& selection = *copy.selection;
  // Extend mode has no fill to follow, so its landing takes the whole progress range.
  const float end = in.extend ? 1.0f : 0.4f;
  std::optional<Homography> inverse;
  std::vector<float> coverage;
  if (in.placement) {
    // Pixels are found by going from the destination back to the source, so a placement without an
    // inverse cannot be rendered.
    inverse = in.placement->inverse();
    if (!inverse) return fail(bad(ID, "the transform collapses the selection"));
    // Computed once over `in.area` and used for both landed masks, here and in `fill_vacated`; it
    // is needed only with a placement.
    coverage = patch::coverage(selection, in.area);
  }
  const Rect l = window_within(in.destination, in.canvas, MARGIN);
  std::optional<paint::Region> source;
  Mask landed;
  if (inverse) {
    // Reads just the source that the destination, grown by `REACH`, maps back to, held near the
    // selection and on the canvas. Window pixels that map farther out repeat the edge of this read
    // in `warp_into`.
    Rect y = mapped_bounds(*inverse, in.destination.inflate(REACH))
                 .intersect(in.area.inflate(MARGIN))
                 .intersect(in.canvas);
    // `mapped_bounds` is empty when a corner is not finite, and the intersections can be empty
    // too; the selection's own area is read then.
    if (y.is_empty()) y = in.area;
    auto read_y = read(copy, in.target, in.params, y);
    if (!read_y) return fail(read_y.error());
    auto warped = warp_into(*read_y, l, *inverse);
    if (!warped) return fail(warped.error());
    source = std::move(*warped);
    landed = landed_mask(coverage, in.area, *inverse, l);
  } else {
    // `from` has the size of `l`, so pixel i of the source belongs to pixel i of the landing
    // window. Nothing is resampled, and a plain shift keeps the values exact.
    const Rect from = l.translate(-in.dx, -in.dy);
    auto read_from = read(copy, in.target, in.params, from);
    if (!read_from) return fail(read_from.error());
    source = std::move(*read_from);
    landed = mask(selection, from);
  }
  const Mask keep_out = mask(selection, l);
  const Landing landing{l, landed, *source, end, keep_out, in.structure, in.color};
  auto written = land(copy, in.target, in.params, landing, job, in.label);
  if (!written) return fail(written.error());
  Rect rect = *written;
  if (!in.extend) {
    auto vacated = fill_vacated(copy, in, inverse, coverage, job);
    if (!vacated) return fail(vacated.error());
    // The damage must take in the filled hole as well as the landing, which may lie far apart.
    rect = rect.union_with(*vacated);
  }
  auto surface = engine::paint_target::target_surface(copy, in.target.layer, in.params);
  if (!surface) return fail(surface.error());
  MoveResult out{*surface->surface, rect, std::nullopt};
  if (in.placement) {
    // Uses the forward placement on the original selection, so its outline follows the content.
    // This comes after the masks, which needed the selection where it was.
    auto warped =
        algo::transform::warp_gray(*copy.selection, *in.placement, algo::transform::Interp::Bilinear);
    if (!warped) return fail(EngineError::failed(warped.error()));
    out.selection = std::move(*warped);
  }
  return out;
}

// Takes the result by value so that its surfaces can be moved into the document. The selection
// changes inside the same commit as the pixels.
EngineResult<Value> commit_move(Session& session, const MoveInput& in, MoveResult result) {
  const bool transformed = in.placement.has_value();
  auto done = retouch_cmds::commit(
      session, in.label, in.target.layer, in.params, [&](retouch_cmds::Canvas& canvas) -> EngineResult<Rect> {
        canvas.surface = std::move(result.surface);
        std::optional<raster::Surface>& sel = canvas.document.selection;
        if (transformed) {
          // A selection with no content left after the warp is dropped, so that the document does
          // not keep an empty one.
          if (result.selection && !result.selection->content_bounds().is_empty()) {
            sel = std::move(result.selection);
          } else {
            sel.reset();
          }
        } else if (sel) {
          sel = sel->translated(in.dx, in.dy, sel->content_bounds());
        }
        return result.rect;
      });
  if (!done) return fail(done.error());
  Value out{{"damage", retouch_cmds::damage_json(*done)},
            {"offset", Value::array({in.dx, in.dy})},
            {"mode", in.extend ? "extend" : "move"}};
  if (transformed) out["transformed"] = true;
  return out;
}

// Checks the request and the document before the job is queued, so these errors come back at once
// and the work starts from settled values.
EngineResult<Value> run_command(Session& session, const Value& params) {
  bool extend = false;
  // A missing mode, or one that is not a string, means move; only an unknown string is refused.
  if (const Value* mode = member(params, "mode"); mode && mode->is_string()) {
    const std::string& text = mode->get_ref<const std::string&>();
    if (text == "extend") {
      extend = true;
    } else if (text != "move") {
      return fail(bad(ID, fmt::format("unknown mode `{}` (move|extend)", base::echoed(text))));
    }
  }
  auto structure = level(params, "structure", 4, 1, 7);
  if (!structure) return fail(structure.error());
  auto color = level(params, "color", 0, 0, 10);
  if (!color) return fail(color.error());
  auto drag = patch::offset(ID, params);
  if (!drag) return fail(drag.error());
  const auto [dx, dy] = *drag;
  auto layer = patch::target_layer(session, params);
  if (!layer) return fail(layer.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  if (!document.selection) return fail(bad(ID, "select the area to move first"));
  const Rect canvas = Rect::from_size(document.size.width, document.size.height);
  const Rect area = patch::selection_area(*document.selection, canvas);
  if (area.is_empty()) return fail(bad(ID, "the selection is empty"));
  // Counts the whole rectangle around the selection, not just its selected pixels, so a thin
  // diagonal selection can exceed the limit.
  if (area.area() > patch::MAX_AREA) {
    return fail(bad(ID, fmt::format("the selection is too large to move ({} pixels, at most {})", area.area(),
                                    patch::MAX_AREA)));
  }
  auto placed = placement(params, area, dx, dy);
  if (!placed) return fail(placed.error());
  Rect destination;
  if (*placed) {
    // The limit applies to the full transformed bounds, before clipping. Unlike a plain shift,
    // transformed content may overhang the canvas and is refused only when nothing of it remains
    // there.
    const Rect b = mapped_bounds(**placed, area);
    if (b.area() > patch::MAX_AREA) {
      return fail(
          bad(ID, fmt::format("the transformed selection is too large to move ({} pixels, at most {})",
                              b.area(), patch::MAX_AREA)));
    }
    destination = b.intersect(canvas);
    if (destination.is_empty()) return fail(bad(ID, "the transformed selection must land on the canvas"));
  } else {
    // A zero drag is an error only without a transform; scaling or rotating in place is allowed
    // above.
    if (dx == 0 && dy == 0) return fail(bad(ID, "drag the selection to where the content should go"));
    destination = area.translate(dx, dy);
    // A plain shift must fit completely: on a canvas 100 wide, an area from 80 to 100 moved by 5
    // would end at 105 and is refused.
    if (!destination.is_empty() && (destination.x0 < 0 || destination.y0 < 0 || destination.x1 > canvas.x1 ||
                                    destination.y1 > canvas.y1)) {
      return fail(bad(ID, "the moved selection must stay inside the canvas"));
    }
  }
  const Value* all = member(params, "sampleAllLayers");
  // The flag counts only when the edit goes to the layer's pixels; for another edit target it is
  // dropped without an error.
  const bool sample_all =
      all && all->is_boolean() && all->get<bool>() &&
      engine::channel_view::target_of(params).kind == engine::channel_view::EditTarget::Kind::Pixels;
  std::string label = extend ? "Content-Aware Extend" : "Content-Aware Move";
  // The braces fill `MoveInput` by position and must follow its field order. Swapping neighbours
  // of one type, such as `dx` and `dy`, would still compile.
  auto input = std::make_shared<const MoveInput>(MoveInput{{*layer, sample_all},
                                                           *placed,
                                                           canvas,
                                                           area,
                                                           destination,
                                                           dx,
                                                           dy,
                                                           extend,
                                                           *structure,
                                                           *color,
                                                           params,
                                                           label,
                                                           state->doc});
  auto work = [input](const engine::JobCtx& job) -> EngineResult<MoveResult> {
    // Masks and coverage are plain vectors that throw when memory runs out; catching it here turns
    // that into an ordinary error under the command's label.
    try {
      return run_move(*input, job);
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error(input->label));
    }
  };
  auto apply = [input](Session& s, MoveResult result) { return commit_move(s, *input, std::move(result)); };
  return session.run(std::move(label), true, std::move(work), std::move(apply));
}

}  // namespace

// Has three outcomes: an error for bad parameters, an empty optional when nothing is scaled or
// turned, or the forward matrix. The empty case sends the caller down the exact whole-pixel path.
EngineResult<std::optional<Homography>> placement(const Value& params, const Rect& area, std::int32_t dx,
                                                  std::int32_t dy) {
  auto scale_x = number(params, "scaleX", 100);
  if (!scale_x) return fail(scale_x.error());
  auto scale_y = number(params, "scaleY", 100);
  if (!scale_y) return fail(scale_y.error());
  auto rotate = number(params, "rotate", 0);
  if (!rotate) return fail(rotate.error());
  for (const auto& [key, v] : {std::pair{"scaleX", *scale_x}, {"scaleY", *scale_y}}) {
    // Zero is excluded because it would flatten the selection and leave no inverse. The sign is
    // free, so -100 mirrors at full size.
    if (!(std::abs(v) >= 1.0 && std::abs(v) <= 10000.0))
      return fail(bad(ID, fmt::format("`{}` must be 1..10000 % (or -10000..-1 to flip)", key)));
  }
  if (!(std::abs(*rotate) <= 36000.0)) return fail(bad(ID, "`rotate` must be -36000..36000 degrees"));
  // `fmod` keeps the sign, so -90 becomes 270 after the addition. 720 becomes 0 and counts as no
  // rotation at all.
  double r = std::fmod(*rotate, 360.0);
  if (r < 0) r += 360.0;
  const double sx = *scale_x / 100.0, sy = *scale_y / 100.0;
  if (sx == 1.0 && sy == 1.0 && r == 0.0) return std::optional<Homography>{};
  const double cx = (static_cast<double>(area.x0) + area.x1) / 2.0;
  const double cy = (static_cast<double>(area.y0) + area.y1) / 2.0;
  const double theta = r * 0.017453292519943295;
  const double c = std::cos(theta), s = std::sin(theta);
  const Homography rotation{{c, -s, 0, s, c, 0, 0, 0, 1}};
  const Homography scale{{sx, 0, 0, 0, sy, 0, 0, 0, 1}};
  // Applied from right to left: centre to the origin, scale, rotate, then out to the dragged
  // centre. For an area from x 10 to 30 at 200 % with `dx` 5, the left edge goes 10, -10, -20, 5
  // and the right edge ends at 45.
  return std::optional{translation(cx + dx, cy + dy).mul(rotation).mul(scale).mul(translation(-cx, -cy))};
}

// Takes the extremes over all four corners, since a rotation or flip can make a different corner
// the outermost. One non-finite corner makes the whole result empty.
Rect mapped_bounds(const Homography& map, const Rect& rect) {
  const double xs[2] = {static_cast<double>(rect.x0), static_cast<double>(rect.x1)};
  const double ys[2] = {static_cast<double>(rect.y0), static_cast<double>(rect.y1)};
  double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
  for (const double y : ys) {
    for (const double x : xs) {
      const geom::Point p = map.apply({x, y});
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return Rect{};
      lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x);
      lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    }
  }
  // The small margin absorbs rounding noise: an edge computed as 20.0000000001 would otherwise
  // round up to 21 and add an empty column.
  return Rect{bound(std::floor(lo_x + 0.000001)), bound(std::floor(lo_y + 0.000001)),
              bound(std::ceil(hi_x - 0.000001)), bound(std::ceil(hi_y - 0.000001))};
}

// Marks the window pixels whose centre maps back onto a source pixel with some coverage; even
// faint coverage counts in full. `coverage` must be laid out row by row over exactly this `area`.
Mask landed_mask(std::span<const float> coverage, const Rect& area, const Homography& inverse,
                 const Rect& window) {
  Mask out(window.area(), 0);
  const std::size_t aw = area.width();
  std::size_t at = 0;
  for (std::int32_t y = window.y0; y < window.y1; ++y) {
    for (std::int32_t x = window.x0; x < window.x1; ++x, ++at) {
      const geom::Point p = inverse.apply({x + 0.5, y + 0.5});
      const double fx = std::floor(p.x), fy = std::floor(p.y);
      // Written as a negated conjunction so that NaN is rejected too; it also keeps the casts
      // below from seeing a negative value.
      if (!(fx >= area.x0 && fx < area.x1 && fy >= area.y0 && fy < area.y1)) continue;
      // For an area from (10, 0) to (30, 20), the point (12.7, 3.2) falls in pixel (12, 3), which
      // is index 3 * 20 + 2 = 62.
      const std::size_t i =
          static_cast<std::size_t>(fy - area.y0) * aw + static_cast<std::size_t>(fx - area.x0);
      out[at] = i < coverage.size() && coverage[i] > 0.0f;
    }
  }
  return out;
}

// The message matches the one `run_command` and `run_move` give for a missing selection; keep the
// three alike.
std::expected<void, std::string> enabled(const Session& session) {
  return retouch_cmds::drag_enabled(session, "select the area to move first");
}

void install(engine::Installer& in) {
  in.bind(ID, enabled, run_command)
      .own_words(ID, {"offset", "structure", "color", "scaleX", "scaleY", "rotate"});
}

}  // namespace ostrel::cmds::content_aware_move
