// Liquify: brush strokes replayed on a fresh displacement field and the layer resampled through it,
// softly limited by the selection.

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "distort_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::distort_cmds {
namespace {

using algo::liquify::LiquifyField;
using algo::liquify::LiquifyStroke;
using engine::EngineError;
using engine::fail;
using geom::Rect;

constexpr std::string_view ID = "filter.liquify";
// Rows handled per pass, which limits the three float buffers to 256 rows of the area at a time.
constexpr std::int32_t BAND = 256;

EngineError bad(std::string_view id, std::string_view message) {
  return engine::params::bad(id, message);
}

// The resampled layer mixed back with the layer as it was, pixel by pixel, by the selection.
raster::Surface through_selection(const raster::Surface& before, raster::Surface after,
                                  const raster::Surface& selection) {
  // Both bounds are needed: pixels may have left places the old layer covered and reached places
  // it did not.
  const Rect area = before.content_bounds().union_with(after.content_bounds());
  const bool alpha = before.format().alpha;
  const std::size_t c = before.format().channels();
  const std::size_t sc = selection.format().channels();
  // `y` is 64-bit so that adding BAND near the largest 32-bit coordinate cannot overflow before
  // the loop ends.
  for (std::int64_t y = area.y0; y < area.y1; y += BAND) {
    const Rect band{area.x0, static_cast<std::int32_t>(y), area.x1,
                    static_cast<std::int32_t>(std::min<std::int64_t>(y + BAND, area.y1))};
    const std::vector<float> o = before.read_region(band);
    std::vector<float> r = after.read_region(band);
    const std::vector<float> sel = selection.read_region(band);
    for (std::size_t i = 0, n = band.area(); i < n; ++i) {
      // The first channel of the selection is the weight: 0 keeps the old pixel, 1 takes the moved
      // one.
      const float s = std::clamp(sel[i * sc], 0.0f, 1.0f);
      float* out = r.data() + i * c;
      const float* in = o.data() + i * c;
      if (!alpha) {
        for (std::size_t k = 0; k < c; ++k) out[k] = in[k] + s * (out[k] - in[k]);
        continue;
      }
      const float a = in[c - 1], b = out[c - 1];
      // Colours are mixed weighted by their alpha, then divided by the new alpha. With a = 1, b =
      // 0 and s = 0.5, A is 0.5 and the colour is (in − 0.5 × in) / 0.5 = in, so a half-vanished
      // pixel keeps its colour instead of darkening.
      const float A = a + s * (b - a);
      for (std::size_t k = 0; k + 1 < c; ++k) {
        // Where the mixed alpha is 0 there is no colour to recover, and the test avoids dividing
        // by zero.
        out[k] = A > 0 ? std::clamp((a * in[k] + s * (b * out[k] - a * in[k])) / A, 0.0f, 1.0f) : 0.0f;
      }
      out[c - 1] = A;
    }
    after.write_region(band, r);
  }
  after.prune();
  return after;
}

// JSON has no infinity or NaN, so such a figure is reported as null.
Value number_or_null(double v) {
  return std::isfinite(v) ? Value(v) : Value();
}

}  // namespace

// Missing "strokes" is no error but an empty list, which liquify answers with "changed": false.
// The canvas is needed solely to choose the default spacing.
EngineResult<LiquifyParams> liquify_params(std::string_view id, const Value& params, const Rect& canvas) {
  LiquifyParams out;
  if (const Value* strokes = engine::params::member(params, "strokes")) {
    auto read = base::json::read<std::vector<LiquifyStroke>>(*strokes);
    if (!read) return fail(bad(id, fmt::format("bad `strokes`: {}", read.error().message())));
    out.strokes = std::move(*read);
  }
  for (const LiquifyStroke& s : out.strokes) {
    if (auto problem = s.validate()) return fail(bad(id, *problem));
  }
  const Value* mesh = engine::params::member(params, "meshSize");
  if (!mesh || mesh->is_null()) {
    // The area is multiplied in 64 bits. A canvas of 3000 × 1400 is exactly 4,200,000 px and still
    // gets 2; one more row gives 4, which keeps the field of a large canvas smaller.
    out.mesh_size = std::uint64_t{canvas.width()} * canvas.height() > 4'200'000 ? 4 : 2;
  } else if (mesh->is_number()) {
    const double m = mesh->get<double>();
    // Written as a negated range so that NaN is refused too.
    if (!(m >= 1 && m <= 64)) return fail(bad(id, "`meshSize` must be 1..64"));
    out.mesh_size = m;
  } else {
    return fail(bad(id, "`meshSize` is px per field node (1..64)"));
  }
  return out;
}

EngineResult<Value> liquify(engine::Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  // Rect holds signed 32-bit coordinates, so larger document sizes are capped at their maximum.
  const Rect canvas = Rect::from_size(std::min<std::uint32_t>(document.size.width, 2147483647),
                                      std::min<std::uint32_t>(document.size.height, 2147483647));
  auto read = liquify_params(ID, params, canvas);
  if (!read) return fail(std::move(read.error()));
  auto target = layer_id(session, params);
  if (!target) return fail(std::move(target.error()));
  // Returning before session.edit means a call without strokes records no step.
  if (read->strokes.empty()) return Value{{"layer", target->value}, {"changed", false}};

  const auto start = std::chrono::steady_clock::now();
  if (auto ok = admit_field(canvas, read->mesh_size); !ok) return fail(std::move(ok.error()));
  const LiquifyField field = LiquifyField::from_strokes(canvas, read->strokes, read->mesh_size);
  const doc::Layer* layer = document.layer(*target);
  // Strokes can cancel out or move nothing. A pixel layer is then left alone, but a smart object
  // still receives its filter.
  if (field.all_zero() && !(layer && layer->content.smart()))
    return Value{{"layer", target->value}, {"changed", false}};

  // The field is captured by reference, which holds because run_on_layer calls `op` before it
  // returns. It already covers the canvas, so the canvas argument goes unused.
  const PixelOp op = [&field](const raster::Surface& surface, const raster::Surface* selection,
                              const Rect&) -> EngineResult<raster::Surface> {
    raster::Surface moved = algo::liquify::apply_liquify(surface, field);
    if (!selection) return moved;
    return through_selection(surface, std::move(moved), *selection);
  };
  // `false` keeps the Background a Background and lets position-locked layers through; the null
  // mask operation leaves even a linked mask unwarped.
  auto done = run_on_layer(session, ID, "Liquify", params, false, op, nullptr);
  if (!done) return done;
  // The time spans admission, building the field and the edit, but not the reading of the
  // parameters.
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  (*done)["ms"] = number_or_null(took.count() * 1000);
  (*done)["maxDisplacement"] = number_or_null(field.max_displacement());
  return done;
}

}  // namespace ostrel::cmds::distort_cmds
