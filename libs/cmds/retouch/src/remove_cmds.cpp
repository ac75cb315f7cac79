// The Remove tool: painted strokes (or loops drawn around something) are filled from their
// surroundings by the non-local completion in a background job, and the fill is written into the
// target or onto a new layer above it as one history step.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "dragged_selection.hpp"
#include "ostrel/algo/remove.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/layer_format.hpp"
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

namespace ostrel::cmds::retouch_cmds::remove {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::member;
using geom::Rect;

namespace {

constexpr std::string_view ID = "paint.remove";
constexpr std::string_view LABEL = "Remove";
// Equal to 4096×4096 pixels.
constexpr std::uint64_t MAX_AREA = 16777216;
// Fixed, so the completion gets the same seed on every run.
constexpr std::uint64_t SEED = 5432078;
constexpr std::int64_t LARGEST = std::numeric_limits<std::int32_t>::max();

// The rectangle a stroke may touch: its points widened by half the brush and two pixels.
Rect stroke_rect(const paint::Stroke& stroke) {
  // Starting from the infinities lets the first point set all four limits.
  double lx = std::numeric_limits<double>::infinity(), ly = lx, gx = -lx, gy = -lx;
  for (const paint::StrokePoint& p : stroke.points) {
    lx = std::min(lx, p.x), ly = std::min(ly, p.y), gx = std::max(gx, p.x), gy = std::max(gy, p.y);
  }
  // A brush of size 20 gives 12, so a point at x = 100 reaches from 88 to 112.
  const double half = static_cast<double>(stroke.brush.size) * 0.5 + 2.0;
  using base::saturating_cast;
  return Rect{saturating_cast<std::int32_t>(std::floor(lx - half)),
              saturating_cast<std::int32_t>(std::floor(ly - half)),
              saturating_cast<std::int32_t>(std::ceil(gx + half)),
              saturating_cast<std::int32_t>(std::ceil(gy + half))};
}

// A value that is missing or not a boolean gives the fallback, without an error.
bool flag(const Value& params, std::string_view key, bool fallback) {
  const Value* v = member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// What the job and the later commit both work from. `strokes` is never empty, since the command
// refuses an empty list, and the code below relies on that when it takes the front stroke's layer.
struct Input {
  std::shared_ptr<const doc::Document> document;
  std::vector<ParsedStroke> strokes;
  Rect region;
  bool close_loops = true;
  bool sample_all = false;
  bool new_layer = false;
  Value params;
};

// `hole` holds one byte per pixel of the region, row by row, and a non-zero byte marks a pixel
// that was filled.
struct Fill {
  paint::Region pixels;
  std::vector<std::uint8_t> hole;
};
// Nothing when the target was transparent throughout the region.
using Outcome = std::optional<Fill>;

// The job's part of the work: it builds the hole mask, reads the source pixels and returns the
// completed ones, leaving the session for commit_fill to change.
EngineResult<Outcome> fill(const Input& in, const engine::JobCtx& job) {
  job.progress(0.0f, LABEL);
  doc::Document copy = *in.document;
  const Rect& r = in.region;
  const std::size_t w = r.width(), h = r.height();
  std::vector<std::uint8_t> hole(w * h, 0);
  for (const ParsedStroke& s : in.strokes) {
    auto coverage = paint::stroke_coverage(s.stroke);
    if (!coverage) return fail(refused("the Remove stroke", coverage.error()));
    const Rect& cr = coverage->rect;
    // At least 1, so that the division and remainder below are defined for an empty rectangle too.
    const std::size_t cw = std::max<std::size_t>(cr.is_empty() ? 0 : cr.width(), 1);
    for (std::size_t i = 0; i < coverage->values.size(); ++i) {
      // Any coverage at all puts the pixel in the hole, so the soft rim of a brush is replaced in
      // full.
      if (!(coverage->values[i] > 0.0f)) continue;
      const std::int64_t x = cr.x0 + static_cast<std::int64_t>(i % cw),
                         y = cr.y0 + static_cast<std::int64_t>(i / cw);
      if (x < r.x0 || y < r.y0 || x >= r.x1 || y >= r.y1) continue;
      hole[static_cast<std::size_t>(y - r.y0) * w + static_cast<std::size_t>(x - r.x0)] = 1;
    }
  }
  if (in.close_loops) hole = algo::remove::close_loops(w, h, hole);
  // The order matters: loops are closed on the strokes as drawn, the mask then grows by 2, and the
  // selection cuts it last, so the growth can't reach unselected pixels. A partly selected pixel
  // stays in the hole.
  hole = algo::remove::dilate(w, h, hole, 2);
  if (copy.selection) {
    const std::vector<float> selected = patch::coverage(*copy.selection, r);
    for (std::size_t i = 0; i < hole.size(); ++i) {
      if (!(selected[i] > 0.0f)) hole[i] = 0;
    }
  }
  const std::size_t holes =
      static_cast<std::size_t>(std::ranges::count_if(hole, [](std::uint8_t b) { return b != 0; }));
  if (holes == 0)
    return fail(bad(ID, "the stroke doesn't cover anything that can change (check the selection)"));
  // The completion needs known pixels to copy from, so a hole that fills the whole region is
  // refused.
  if (holes == hole.size()) return fail(bad(ID, "nothing is left around the stroke to fill it from"));
  if (job.cancelled()) return fail(EngineError::cancelled());
  const std::optional<doc::LayerId> layer = in.strokes.front().layer;
  auto target = engine::paint_target::target_surface(copy, layer, in.params);
  if (!target) return fail(target.error());
  const color::PixelFormat format = target->surface->format();
  paint::Region source;
  if (in.sample_all) {
    auto composite = composite_region(copy, std::nullopt, SampleLayers::All, r, format);
    if (!composite) return fail(composite.error());
    source = std::move(*composite);
  } else {
    source = paint::Region::read(*target->surface, r);
    // A target with no visible pixel in the region has nothing to fill from. That ends as an empty
    // outcome and not an error, and commit_fill reports it as unchanged. Alpha is the last sample
    // of a pixel, so the scan starts at c - 1 and steps by c.
    if (format.alpha) {
      const std::size_t c = source.channels;
      bool visible = false;
      for (std::size_t i = c - 1; i < source.pixels.size() && !visible; i += c)
        visible = source.pixels[i] > 0.0f;
      if (!visible) return Outcome{};
    }
  }
  auto filled = job.stage(0.0f, 1.0f, LABEL, [&](auto probe, auto sink) {
    const base::FunctionRef<bool()> cancel = probe;
    const base::FunctionRef<void(float)> progress = sink;
    return algo::remove::remove_with(w, h, source.channels, source.pixels, hole, SEED,
                                     algo::remove::Callbacks{cancel, progress});
  });
  // No result from the completion is taken as a cancelled job.
  if (!filled) return fail(EngineError::cancelled());
  clamp_samples(format, *filled);
  return Outcome{Fill{paint::Region{std::move(*filled), r, source.channels}, std::move(hole)}};
}

EngineResult<Value> onto_new_layer(Session& session, const Input& in, const Fill& f) {
  doc::LayerId made{};
  auto done = session.edit(
      LABEL, [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        const std::size_t n = color::channels(document.mode);
        const std::size_t c = f.pixels.channels;
        // The fill comes in the target's format, with or without an alpha channel, while the new
        // layer's samples have one in either case.
        if (c != n && c != n + 1)
          return fail(EngineError::failed("internal error: the fill's channels don't match the document"));
        const color::PixelFormat format = doc::layer_format(document);
        const std::size_t pixels = f.hole.size();
        std::vector<float> samples(pixels * (n + 1), 0.0f);
        for (std::size_t i = 0; i < pixels; ++i) {
          // Pixels outside the hole stay at zero, alpha included, so the layer shows the fill
          // alone.
          if (!f.hole[i]) continue;
          std::copy_n(f.pixels.pixels.data() + i * c, n, samples.data() + i * (n + 1));
          // A fill without alpha is written as opaque. With three colour channels, pixel 2 starts
          // at sample 8 and has its alpha at sample 11.
          samples[i * (n + 1) + n] = c == n + 1 ? f.pixels.pixels[i * c + n] : 1.0f;
        }
        doc::Layer layer = doc::Layer::raster(document.next_layer_name("Layer"), format);
        layer.content.raster()->write_region(in.region, samples);
        made = document.insert_above(in.strokes.front().layer, std::move(layer));
        active = made;
        return {};
      });
  if (!done) return fail(done.error());
  if (engine::DocState* state = session.active_doc()) state->damage = engine::Damage{true, in.region};
  return Value{{"damage", damage_json(in.region)}, {"layer", made.value}};
}

// Runs once the job has its outcome. An empty one returns before the session is touched, so it
// adds no history step; otherwise the fill goes to a new layer or through commit into the stroke's
// target.
EngineResult<Value> commit_fill(Session& session, const Input& in, Outcome outcome) {
  if (!outcome) return Value{{"changed", false}};
  if (!session.active_doc()) return fail(EngineError::no_document());
  if (in.new_layer) return onto_new_layer(session, in, *outcome);
  auto done = commit(session, LABEL, in.strokes.front().layer, in.params, [&](Canvas& canvas) {
    return content_aware_move::replace(canvas.document, in.strokes.front().layer, in.params, outcome->pixels,
                                       outcome->hole);
  });
  if (!done) return fail(done.error());
  return Value{{"damage", damage_json(*done)}};
}

EngineResult<Value> remove(Session& session, const Value& params) {
  std::vector<ParsedStroke> strokes;
  // When `strokes` is given it decides alone, and a `points` beside it is replaced in each copy.
  if (const Value* list = params.is_object() ? member(params, "strokes") : nullptr) {
    if (!list->is_array()) return fail(bad(ID, "`strokes` is a list of point lists"));
    if (list->empty()) return fail(bad(ID, "`strokes` is empty"));
    for (const Value& points : *list) {
      // Every list of points is parsed with its own copy of the parameters, so the strokes share
      // brush, layer and the other settings.
      Value one = params;
      engine::params::reads_as_params(one, params);
      one.erase("strokes");
      one["points"] = points;
      auto parsed = parse_brush(session, one, ID);
      if (!parsed) return fail(parsed.error());
      strokes.push_back(std::move(*parsed));
    }
  } else {
    auto parsed = parse_brush(session, params, ID);
    if (!parsed) return fail(parsed.error());
    strokes.push_back(std::move(*parsed));
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const std::int64_t W = std::min<std::int64_t>(document.size.width, LARGEST);
  const std::int64_t H = std::min<std::int64_t>(document.size.height, LARGEST);
  Rect joined;
  for (const ParsedStroke& s : strokes) joined = joined.union_with(stroke_rect(s.stroke));
  // Measured on the joined rectangle before it is clipped to the canvas, so the space between
  // strokes counts as well: two small strokes 5000 pixels apart both ways pass 25 million pixels
  // and are refused.
  const std::uint64_t area = joined.is_empty() ? 0 : std::uint64_t{joined.width()} * joined.height();
  if (area > MAX_AREA) {
    return fail(
        bad(ID, fmt::format("the stroke is too large to remove ({} pixels, at most {})", area, MAX_AREA)));
  }
  const Rect clipped =
      joined.intersect(Rect{0, 0, static_cast<std::int32_t>(W), static_cast<std::int32_t>(H)});
  if (clipped.is_empty()) return fail(bad(ID, "the stroke is outside the canvas"));
  // Three quarters of the longer side, held between 32 and 512: a 200×100 stroke gets 150 pixels
  // of surroundings, a 20×20 one 32 and a 1000×1000 one 512.
  const std::int64_t margin =
      std::clamp<std::int64_t>(3 * std::int64_t{std::max(clipped.width(), clipped.height())} / 4, 32, 512);
  const Rect region = Rect{static_cast<std::int32_t>(std::max<std::int64_t>(clipped.x0 - margin, 0)),
                           static_cast<std::int32_t>(std::max<std::int64_t>(clipped.y0 - margin, 0)),
                           static_cast<std::int32_t>(std::min<std::int64_t>(clipped.x1 + margin, W)),
                           static_cast<std::int32_t>(std::min<std::int64_t>(clipped.y1 + margin, H))};
  // The region's samples, the completion's features, pyramid, matches and masks, and the result,
  // before the job takes any of them.
  const std::uint64_t c = color::channels(document.mode) + 1;
  const std::uint64_t pixels = std::uint64_t{region.width()} * region.height();
  // An estimate per pixel: with three colour channels c is 4, which makes 48 + 48 + 48 = 144
  // bytes, or 144 million bytes for a region of 1000×1000.
  if (auto ok = engine::allocation::admit_bytes(pixels * (4 * 3 * c + 8 * (c + 2) + 48), "the Remove stroke");
      !ok)
    return fail(ok.error());
  // Sampling all layers and writing to a new layer apply only when the edit goes to a layer's
  // pixels; for another target both flags are off, whatever the request says.
  const bool pixels_target =
      engine::channel_view::target_of(params).kind == engine::channel_view::EditTarget::Kind::Pixels;
  // Shared, because both closures below hold it and outlive this call; it also keeps the document
  // being read alive until the job is done.
  auto input = std::make_shared<const Input>(Input{state->doc, std::move(strokes), region,
                                                   flag(params, "closeLoops", true),
                                                   pixels_target && flag(params, "sampleAllLayers", false),
                                                   pixels_target && flag(params, "newLayer", false), params});
  auto work = [input](const engine::JobCtx& job) -> EngineResult<Outcome> {
    // An allocation can still fail after the estimate was admitted, and is turned into an ordinary
    // error result here.
    try {
      return fill(*input, job);
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error("the Remove stroke"));
    }
  };
  auto apply = [input](Session& s, Outcome outcome) { return commit_fill(s, *input, std::move(outcome)); };
  return session.run(std::string(LABEL), true, std::move(work), std::move(apply));
}

}  // namespace

void install(engine::Installer& in) {
  in.bind(ID, has_pixel_layer, remove).own_words(ID, {"points", "strokes"});
}

}  // namespace ostrel::cmds::retouch_cmds::remove
