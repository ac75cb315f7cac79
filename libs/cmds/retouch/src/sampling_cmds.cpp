// Clone Stamp, Healing Brush and History Brush: the tools that paint with pixels sampled elsewhere
// in the document or in its history.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <utility>

#include "clone_source.hpp"
#include "ostrel/algo/poisson.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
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

// Runs three brushes that paint pixels taken from elsewhere: a mapped place in the document, that
// place blended into its surroundings, or an earlier history state. Each handler parses its
// request, settles the source, and passes a callback to `commit`; the callback builds the stroke's
// coverage, gathers source samples over the same rectangle and ends in `apply_coverage`. The two
// cloning tools share `parse_sampling`, `clone_sample` and `clone_result`, and pin the source
// anchor in the session before the edit. Clone Stamp and History Brush can instead adopt a stroke
// already rendered and held in the session, which skips the painting.
constexpr std::string_view CLONE = "paint.cloneStamp";
constexpr std::string_view HEAL = "paint.healingBrush";
constexpr std::string_view HISTORY = "paint.historyBrush";

// Edges are moved in 64 bits and brought back here, so 2,147,483,647 plus 2 stays at the 32-bit
// limit and does not wrap to a negative coordinate.
std::int32_t sat32(std::int64_t v) {
  return base::clamp_cast<std::int32_t>(v);
}
std::int32_t sat32(double v) {
  return base::saturating_cast<std::int32_t>(v);
}

// Only a JSON boolean counts: a missing key, null or the string "false" all mean aligned.
bool aligned_param(const Value& params) {
  const Value* v = member(params, "aligned");
  return v && v->is_boolean() ? v->get<bool>() : true;
}

// The stroke's coverage, refused with the memory error when it would pass the stroke budget.
EngineResult<paint::DenseCoverage> coverage_of(const paint::Stroke& stroke, std::string_view label) {
  auto coverage = paint::stroke_coverage(stroke);
  if (!coverage) return fail(refused(fmt::format("the {} stroke", label), coverage.error()));
  return std::move(*coverage);
}

// A region's samples held as floats: refused before reading when the machine could not hold them.
EngineResult<void> admit_region(const Rect& rect, std::size_t channels, std::string_view label) {
  const std::uint64_t pixels = rect.is_empty() ? 0 : std::uint64_t{rect.width()} * rect.height();
  // Keeps the byte count below from wrapping to a small number that would be admitted. With 4
  // channels the limit is 2^60 - 1 pixels, and 16 bytes for each still fit in 64 bits. The lower
  // bound of 1 avoids dividing by zero channels.
  const std::uint64_t limit =
      std::numeric_limits<std::uint64_t>::max() / 4 / std::max<std::size_t>(channels, 1);
  if (pixels > limit) return fail(engine::allocation::error(fmt::format("the {} stroke", label)));
  return engine::allocation::admit_bytes(pixels * channels * 4, fmt::format("the {} stroke", label));
}

// The pixels under `rect` as the sample-layer setting reads them: the target itself, or a
// composite of the layers before the edit in the target's format.
EngineResult<paint::Region> read_window(const Canvas& canvas, SampleLayers choice, const Rect& rect,
                                        std::string_view label) {
  const color::PixelFormat& format = canvas.surface.format();
  if (auto ok = admit_region(rect, format.channels(), label); !ok) return fail(ok.error());
  // This reads the working surface, not `before`, so it must run ahead of `apply_coverage`;
  // otherwise the stroke would sample its own paint.
  if (choice == SampleLayers::Current) return paint::Region::read(canvas.surface, rect);
  return composite_region(canvas.before, canvas.layer, choice, rect, format);
}

}  // namespace

// The region returned is labelled with `rect`, the place to paint, although its pixels come from
// the mapped place. A plain shift copies pixels directly; any scale or rotation goes through
// resampling.
EngineResult<paint::Region> clone_sample(const Canvas& canvas, SampleLayers choice, const Rect& rect,
                                         const clone_source::CloneMapping& mapping, std::string_view id,
                                         std::string_view label, const raster::Surface* snapshot) {
  const auto read = [&](const Rect& window) {
    return snapshot ? wrapped_read(canvas, *snapshot, choice, window, id)
                    : read_window(canvas, choice, window, label);
  };
  const auto& m = mapping.m;
  // The tolerance lets a matrix that is off by rounding alone still take the direct copy.
  const bool identity = std::abs(m[0] - 1.0) < 1e-12 && std::abs(m[1]) < 1e-12 && std::abs(m[2]) < 1e-12 &&
                        std::abs(m[3] - 1.0) < 1e-12;
  if (identity) {
    // For x from 100 to 140 and an offset of 30, the window runs from 130 to 170.
    const auto [dx, dy] = mapping.offset();
    const Rect window{sat32(std::int64_t{rect.x0} + dx), sat32(std::int64_t{rect.y0} + dy),
                      sat32(std::int64_t{rect.x1} + dx), sat32(std::int64_t{rect.y1} + dy)};
    // Saturated edges show up as a changed size: 0 to 100 shifted by 2,147,483,600 would end past
    // the 32-bit limit and leaves a width of 47. Such a window no longer matches `rect` pixel for
    // pixel, so it is refused.
    if (window.width() != rect.width() || window.height() != rect.height()) {
      return fail(bad(
          id, fmt::format("source offset [{}, {}] is too far: the sample window leaves the coordinate range",
                          dx, dy)));
    }
    auto region = read(window);
    if (!region) return fail(region.error());
    // Relabelling puts the samples under the stroke, so that `apply_coverage` pairs each one with
    // its destination pixel.
    region->rect = rect.is_empty() ? Rect{} : rect;
    return region;
  }
  // The bounds start inverted at infinity so that the first corner replaces them. All four corners
  // are mapped because a rotation can make any of them the outermost.
  double lx = std::numeric_limits<double>::infinity(), ly = lx, gx = -lx, gy = -lx;
  for (const auto& [px, py] : {std::array<double, 2>{double(rect.x0), double(rect.y0)},
                               std::array<double, 2>{double(rect.x1), double(rect.y0)},
                               std::array<double, 2>{double(rect.x0), double(rect.y1)},
                               std::array<double, 2>{double(rect.x1), double(rect.y1)}}) {
    const auto [x, y] = mapping.map(px, py);
    lx = std::min(lx, x), ly = std::min(ly, y), gx = std::max(gx, x), gy = std::max(gy, y);
  }
  // The bounds are rounded outwards and widened by 2 pixels, which gives the resampling neighbours
  // beyond the mapped edges: 10.4 to 20.1 becomes 8 to 23. The inner conversion limits the double
  // before the margin is added, the outer one limits the sum.
  const Rect window{
      sat32(std::int64_t{sat32(std::floor(lx))} - 2), sat32(std::int64_t{sat32(std::floor(ly))} - 2),
      sat32(std::int64_t{sat32(std::ceil(gx))} + 2), sat32(std::int64_t{sat32(std::ceil(gy))} + 2)};
  auto source = read(window);
  if (!source) return fail(source.error());
  const color::PixelFormat& format = canvas.surface.format();
  return clone_source::resample(*source, rect, mapping, format.alpha, color::channels(format.mode));
}

// `points` must not be empty, since the unaligned case may read its first entry; `parse_brush`
// sees to that.
Value clone_result(const Rect& damage, const clone_source::CloneMapping& mapping, bool aligned,
                   const Value& params, const std::vector<paint::StrokePoint>& points) {
  const auto [dx, dy] = mapping.offset();
  Value next = nullptr;
  // An aligned stroke reports null. An unaligned one reports where the next stroke should sample
  // from: the request's own source if it has one, otherwise the first point plus the offset, so
  // (50, 20) with offset (30, -5) gives [80, 15].
  if (!aligned) {
    const Value* source = member(params, "source");
    if (source && source->is_array() && source->size() >= 2 && (*source)[0].is_number() &&
        (*source)[1].is_number()) {
      next = Value::array({(*source)[0], (*source)[1]});
    } else {
      // JSON has no notation for infinity or NaN, so such a coordinate is sent as null.
      const auto coordinate = [](double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); };
      next = Value::array({coordinate(points.front().x + dx), coordinate(points.front().y + dy)});
    }
  }
  return Value{{"damage", damage_json(damage)},
               {"offset", Value::array({dx, dy})},
               {"aligned", aligned},
               {"nextSource", std::move(next)}};
}

// `mask` has one entry per destination pixel, row by row. Only the part around the masked pixels
// is solved and written back; the rest of the result is a copy of the destination.
paint::Region heal_region(const color::PixelFormat& format, const paint::Region& source,
                          const paint::Region& destination, std::span<const std::uint8_t> mask) {
  const Rect& d = destination.rect;
  const std::size_t w = d.is_empty() ? 0 : d.width();
  // The box starts inverted and is half-open: a single masked pixel at x = 7 gives 7 to 8.
  std::int64_t bx0 = std::numeric_limits<std::int64_t>::max(), by0 = bx0,
               bx1 = std::numeric_limits<std::int64_t>::min(), by1 = bx1;
  // The width test also protects the division and remainder below from a zero width.
  for (std::size_t i = 0; i < mask.size() && w > 0; ++i) {
    if (!mask[i]) continue;
    const std::int64_t x = d.x0 + static_cast<std::int64_t>(i % w);
    const std::int64_t y = d.y0 + static_cast<std::int64_t>(i / w);
    bx0 = std::min(bx0, x), by0 = std::min(by0, y), bx1 = std::max(bx1, x + 1), by1 = std::max(by1, y + 1);
  }
  paint::Region out = destination;
  // Still inverted means that no pixel was masked, so the destination is returned unchanged.
  if (bx0 > bx1) return out;
  // One more pixel on each side gives the solver known destination colours around the hole: 7 to 8
  // becomes 6 to 9. The clip removes that border where the mask touches the destination's edge, so
  // callers should leave a margin.
  Rect work = Rect{sat32(bx0 - 1), sat32(by0 - 1), sat32(bx1 + 1), sat32(by1 + 1)}.intersect(d);
  if (work.is_empty()) return out;
  const paint::Region src = source.crop(work);
  const paint::Region dst = destination.crop(work);
  const std::size_t ww = work.width(), wh = work.height();
  // A std::vector<bool> packs its values into bits and cannot be viewed as a span of bool, hence
  // the plain array.
  const std::unique_ptr<bool[]> holes(new bool[ww * wh]);
  for (std::size_t y = 0; y < wh; ++y) {
    for (std::size_t x = 0; x < ww; ++x) {
      // Converts a position in the work box to an index in the full mask. With a destination 20
      // wide and a box that starts 3 rows down and 2 columns in, x = 1 and y = 0 give 3 * 20 + 2 +
      // 1 = 63.
      const std::size_t at =
          (static_cast<std::size_t>(work.y0 - d.y0) + y) * w + static_cast<std::size_t>(work.x0 - d.x0) + x;
      holes[y * ww + x] = mask[at] != 0;
    }
  }
  std::vector<float> solved = algo::poisson::seamless_clone(
      ww, wh, destination.channels, src.pixels, dst.pixels, std::span<const bool>(holes.get(), ww * wh));
  // The solution carries the source's differences over to other colours and can leave the valid
  // range, so it is clamped before it is stored.
  clamp_samples(format, solved);
  const std::size_t row = ww * destination.channels;
  for (std::size_t y = 0; y < wh; ++y) {
    // The solved rows are packed to the work box's width while `out` keeps the destination's, so
    // each row needs its own start.
    std::copy_n(solved.begin() + static_cast<std::ptrdiff_t>(y * row), row,
                out.pixels.begin() +
                    static_cast<std::ptrdiff_t>(out.at(work.x0, work.y0 + static_cast<std::int32_t>(y))));
  }
  return out;
}

namespace {

// Takes the stroke rendered ahead of its command out of the session: it is kept only when it is
// this very stroke, and the slot is empty afterwards either way.
std::optional<engine::LiveCommit> adopt_live(Session& session, std::string_view id, const Value& params,
                                             const paint::Stroke& stroke) {
  std::optional<engine::LiveCommit> live = std::exchange(session.live_commit, std::nullopt);
  // The slot was emptied above, before this test, so a rendering that does not match cannot be
  // picked up by a later stroke.
  if (live && !engine::live_matches(*live, session, id, params, stroke.points)) live.reset();
  return live;
}

// The target becomes what the live rendering left; its rectangle is the stroke's damage.
Rect from_live(Canvas& canvas, const engine::LiveCommit& live) {
  canvas.surface = live.surface;
  return live.rect;
}

// `parse_sampling` leaves `mapping` at its default; the handlers fill it in afterwards, because
// resolving it needs the stroke's first point.
struct SamplingRequest {
  ParsedStroke stroke;
  SampleLayers choice = SampleLayers::Current;
  color::blend::BlendMode mode = color::blend::BlendMode::Normal;
  bool aligned = true;
  clone_source::CloneMapping mapping;
};

// Nothing in the session changes here, so a request with a bad parameter is refused before the
// live rendering is taken or an anchor is pinned.
EngineResult<SamplingRequest> parse_sampling(Session& session, const Value& params, std::string_view id) {
  SamplingRequest r;
  auto stroke = parse_brush(session, params, id);
  if (!stroke) return fail(stroke.error());
  r.stroke = std::move(*stroke);
  auto choice = sample_layers(params, id);
  if (!choice) return fail(choice.error());
  r.choice = *choice;
  auto mode = blend_param(params, id);
  if (!mode) return fail(mode.error());
  r.mode = *mode;
  r.aligned = aligned_param(params);
  return r;
}

EngineResult<Value> clone_stamp(Session& session, const Value& params) {
  auto request = parse_sampling(session, params, CLONE);
  if (!request) return fail(request.error());
  // Taken before `pin_anchor` updates the session, because the match is made against the session
  // as it stands.
  std::optional<engine::LiveCommit> live = adopt_live(session, CLONE, params, request->stroke.stroke);
  const paint::StrokePoint& first = request->stroke.stroke.points.front();
  auto mapping = clone_source::resolve(session, params, CLONE, first.x, first.y);
  if (!mapping) return fail(mapping.error());
  request->mapping = *mapping;
  // Kept before the document is touched: a stroke that fails later still leaves the pairing.
  clone_source::pin_anchor(session, request->mapping);
  // `parse_brush` returns early for channel targets and for a given layer id without looking for a
  // document, so its success does not prove that one is open.
  if (!session.active_doc()) return fail(EngineError::no_document());
  const Value* wrap = member(params, "wrap");
  const bool periodic = wrap && wrap->is_boolean() && wrap->get<bool>();
  auto done = commit(
      session, "Clone Stamp", request->stroke.layer, params, [&](Canvas& canvas) -> EngineResult<Rect> {
        // The live rendering is tested first, so an adopted stroke bypasses both the periodic path
        // and the normal one.
        if (live) return from_live(canvas, *live);
        if (periodic)
          return periodic_clone(canvas, request->stroke.stroke, request->choice, request->mapping,
                                request->mode);
        const paint::Stroke& stroke = request->stroke.stroke;
        // The final 1 asks for room for one region of samples, the source. The check comes first
        // so that an oversized stroke is refused before its coverage is built.
        if (auto fits = paint::check_region_stroke(stroke, canvas.surface.format(), 1); !fits) {
          return fail(refused("the Clone Stamp stroke", fits.error()));
        }
        auto coverage = coverage_of(stroke, "Clone Stamp");
        if (!coverage) return fail(coverage.error());
        auto source =
            clone_sample(canvas, request->choice, coverage->rect, request->mapping, CLONE, "Clone Stamp");
        if (!source) return fail(source.error());
        // Opacity is applied here to the stroke as a whole, while the coverage values say how
        // strongly each pixel takes part.
        return paint::apply_coverage(canvas.surface, coverage->rect, coverage->values, canvas.selection,
                                     canvas.preserve_transparency, request->mode, *source,
                                     stroke.brush.opacity);
      });
  if (!done) return fail(done.error());
  Value result =
      clone_result(*done, request->mapping, request->aligned, params, request->stroke.stroke.points);
  // Tells the caller that the pixels came from the rendering made in advance.
  if (live) result["fromLive"] = true;
  return result;
}

// Follows the Clone Stamp's order, but neither adopts a live rendering nor reads `wrap`. The
// source samples pass through `heal_region` before they are painted.
EngineResult<Value> healing_brush(Session& session, const Value& params) {
  auto request = parse_sampling(session, params, HEAL);
  if (!request) return fail(request.error());
  const paint::StrokePoint& first = request->stroke.stroke.points.front();
  auto mapping = clone_source::resolve(session, params, HEAL, first.x, first.y);
  if (!mapping) return fail(mapping.error());
  request->mapping = *mapping;
  clone_source::pin_anchor(session, request->mapping);
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = commit(
      session, "Healing Brush", request->stroke.layer, params, [&](Canvas& canvas) -> EngineResult<Rect> {
        const paint::Stroke& stroke = request->stroke.stroke;
        // Source, destination, their crops and the solved planes.
        if (auto fits = paint::check_region_stroke(stroke, canvas.surface.format(), 6); !fits) {
          return fail(refused("the Healing Brush stroke", fits.error()));
        }
        auto coverage = coverage_of(stroke, "Healing Brush");
        if (!coverage) return fail(coverage.error());
        const Rect& r = coverage->rect;
        // The margin of 2 pixels leaves room for the one-pixel border that `heal_region` needs
        // around the mask: 100 to 140 becomes 98 to 142.
        const Rect v{sat32(std::int64_t{r.x0} - 2), sat32(std::int64_t{r.y0} - 2),
                     sat32(std::int64_t{r.x1} + 2), sat32(std::int64_t{r.y1} + 2)};
        const std::size_t vw = v.is_empty() ? 0 : v.width();
        const std::size_t vh = v.is_empty() ? 0 : v.height();
        std::vector<float> heal(vw * vh, 0.0f);
        std::vector<std::uint8_t> mask(vw * vh, 0);
        // An empty stroke at 0, 0 still grows to a window of 4 by 4, but its coverage and mask
        // stay zero, so healing returns the destination as it was.
        if (!r.is_empty()) {
          const std::size_t rw = r.width();
          for (std::size_t j = 0; j < r.height(); ++j) {
            for (std::size_t i = 0; i < rw; ++i) {
              // Moves coverage from the stroke's rectangle into the wider window. For a stroke 40
              // wide in a window 44 wide, the first value lands at 2 * 44 + 2 = 90.
              const std::size_t at = (static_cast<std::size_t>(r.y0 - v.y0) + j) * vw +
                                     static_cast<std::size_t>(r.x0 - v.x0) + i;
              heal[at] = coverage->values[j * rw + i];
              // Even faint coverage marks a pixel for solving, so the solver's border lies wholly
              // outside the stroke. The soft edge survives in `heal`, which blends the result in.
              mask[at] = heal[at] > 0.0f ? 1 : 0;
            }
          }
        }
        auto source = clone_sample(canvas, request->choice, v, request->mapping, HEAL, "Healing Brush");
        if (!source) return fail(source.error());
        // Read with the same layer choice as the source, so with a composite choice the texture is
        // fitted to the composite's colours and not to the target layer's alone.
        auto destination = read_window(canvas, request->choice, v, "Healing Brush");
        if (!destination) return fail(destination.error());
        const paint::Region healed = heal_region(canvas.surface.format(), *source, *destination, mask);
        // The margin has zero coverage, so widening the window does not widen the painted area.
        return paint::apply_coverage(canvas.surface, v, heal, canvas.selection, canvas.preserve_transparency,
                                     request->mode, healed, stroke.brush.opacity);
      });
  if (!done) return fail(done.error());
  return clone_result(*done, request->mapping, request->aligned, params, request->stroke.stroke.points);
}

// Paints from an earlier state at the same position, so there is no mapping or anchor. The source
// is fully read before `commit` starts the edit.
EngineResult<Value> history_brush(Session& session, const Value& params) {
  auto stroke = parse_brush(session, params, HISTORY);
  if (!stroke) return fail(stroke.error());
  auto mode = blend_param(params, HISTORY);
  if (!mode) return fail(mode.error());
  std::optional<engine::LiveCommit> live = adopt_live(session, HISTORY, params, stroke->stroke);
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const ops::History& history = state->history;
  const std::size_t held = history.undo_entries().size();
  // Sharing ownership keeps the chosen document alive while it is read; the current one is the
  // starting choice.
  std::shared_ptr<const doc::Document> source_doc = state->doc;
  const Value* wanted = member(params, "state");
  // Only a plain non-negative integer names a state; 2.0, -1 and "2" mean the default.
  if (const auto given = wanted ? engine::params::non_negative(*wanted) : std::nullopt) {
    const std::uint64_t k = *given;
    // With 3 undo entries, 0 to 2 name held states, 3 names the current document and 4 is refused.
    if (k > held) return fail(bad(HISTORY, fmt::format("no history state {} (0..={})", k, held)));
    if (k < held) source_doc = *history.state(static_cast<std::size_t>(k));
  } else if (held > 0) {
    // Without a usable `state` the oldest held state is the source; with no undo entries it
    // remains the current document.
    source_doc = *history.state(0);
  }
  auto read = engine::paint_target::read_state_target(*source_doc, state->document(), stroke->layer, params,
                                                      engine::carry_options(session.color.settings));
  if (!read) return fail(std::move(read.error()));
  raster::Surface source = std::move(*read);
  auto done =
      commit(session, "History Brush", stroke->layer, params, [&](Canvas& canvas) -> EngineResult<Rect> {
        if (live) return from_live(canvas, *live);
        const color::PixelFormat& format = canvas.surface.format();
        if (auto fits = paint::check_region_stroke(stroke->stroke, format, 1); !fits) {
          return fail(refused("the History Brush stroke", fits.error()));
        }
        // The source may differ in format from the surface being painted, and `apply_coverage`
        // needs samples laid out like the target's, so it is converted first.
        if (!(source.format() == format)) {
          auto converted = source.try_convert(format);
          if (!converted) return fail(refused("the History Brush stroke", converted.error()));
          source = std::move(*converted);
        }
        auto coverage = coverage_of(stroke->stroke, "History Brush");
        if (!coverage) return fail(coverage.error());
        const paint::Region samples = paint::Region::read(source, coverage->rect);
        return paint::apply_coverage(canvas.surface, coverage->rect, coverage->values, canvas.selection,
                                     canvas.preserve_transparency, *mode, samples,
                                     stroke->stroke.brush.opacity);
      });
  if (!done) return fail(done.error());
  Value result{{"damage", damage_json(*done)}};
  if (live) result["fromLive"] = true;
  return result;
}

}  // namespace

// The handlers pass these same ids to the parsers, so a refusal names the command under which the
// tool is bound here.
void install_sampling(engine::Installer& in) {
  in.bind(CLONE, has_pixel_layer, clone_stamp).own_words(CLONE, {"points"});
  in.bind(HEAL, has_pixel_layer, healing_brush).own_words(HEAL, {"points"});
  in.bind(HISTORY, has_pixel_layer, history_brush).own_words(HISTORY, {"points"});
}

}  // namespace ostrel::cmds::retouch_cmds
