// Colour samplers: up to ten fixed read-out points per open document, kept as view state.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "handlers.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::sampler_cmds {

using engine::EngineError;
using engine::fail;
using engine::params::member;

namespace {

// Takes the command id so that the error names the command that was called; range is checked later
// by place.
EngineResult<double> coord(std::string_view id, const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) {
    return fail(EngineError::invalid_params(std::string(id), fmt::format("`{}` must be a finite number (document pixels)", key)));
  }
  return v->get<double>();
}

// `x` then `y`, so that a missing `x` is the one reported.
EngineResult<std::pair<double, double>> coords(std::string_view id, const Value& params) {
  auto x = coord(id, params, "x");
  if (!x) return fail(x.error());
  auto y = coord(id, params, "y");
  if (!y) return fail(y.error());
  return std::pair{*x, *y};
}

// Checks only that the value is a non-negative integer that fits size_t. Whether a sampler has
// that index is for existing to decide, once the document is known.
EngineResult<std::size_t> index_param(std::string_view id, const Value& params) {
  const Value* v = member(params, "index");
  const auto n = v ? engine::params::non_negative(*v) : std::nullopt;
  if (!n || *n > SIZE_MAX) return fail(EngineError::invalid_params(std::string(id), "pass `index` (0-based)"));
  return static_cast<std::size_t>(*n);
}

// Snaps to the pixel's whole coordinates, so 12.7 is stored as 12. Off-canvas positions are an
// error here, whereas sample_color answers them with transparent black.
EngineResult<geom::Point> place(const doc::Document& document, double x, double y) {
  const double px = std::floor(x), py = std::floor(y);
  const double w = std::min<std::uint32_t>(document.size.width, 2147483647u);
  const double h = std::min<std::uint32_t>(document.size.height, 2147483647u);
  // Written as a negated conjunction so that NaN, for which every comparison is false, is refused
  // too.
  if (!(px >= 0 && py >= 0 && px < w && py < h)) return fail(EngineError::failed("the sample point is outside the canvas"));
  return geom::Point{px, py};
}

long round_half_away(double v) { return std::lround(v); }

// The colour is not stored with the sampler: each call samples the document again, one pixel
// through all layers, so replies follow later edits.
Value point_json(const doc::Document& document, std::size_t index, const geom::Point& p) {
  const auto rgba =
      sample_cmds::shown_color(document, std::nullopt, 1, sample_cmds::SampleLayers::All, p.x, p.y);
  std::array<double, 3> c{};
  // NaN is replaced first because clamp would let it through, and rounding it to an integer has no
  // defined value.
  for (std::size_t k = 0; k < 3; ++k) c[k] = std::isnan(rgba[k]) ? 0.0 : std::clamp(static_cast<double>(rgba[k]), 0.0, 1.0);
  // Black is what the brightest channel lacks, and the other inks are scaled to the remainder. RGB
  // (0.5, 0.25, 0) gives k = 0.5, then cyan 0, magenta 0.25 / 0.5 = 50 and yellow 100, with black
  // 50.
  const double k = 1.0 - std::max({c[0], c[1], c[2]});
  std::array<long, 4> cmyk{0, 0, 0, round_half_away(k * 100)};
  // For pure black 1 - k is zero, so the division is skipped and the inks stay 0, 0, 0, 100.
  if (k < 1) {
    for (std::size_t i = 0; i < 3; ++i) cmyk[i] = round_half_away((1 - c[i] - k) / (1 - k) * 100);
  }
  auto number = [](double v) { return std::isfinite(v) ? Value(v) : Value(); };
  // The index is the 0-based position that move and delete take; number is the same position
  // counted from 1.
  return Value{{"cmyk", {cmyk[0], cmyk[1], cmyk[2], cmyk[3]}},
               {"index", index},
               {"number", index + 1},
               {"position", {number(p.x), number(p.y)}},
               {"rgb", {round_half_away(c[0] * 255), round_half_away(c[1] * 255), round_half_away(c[2] * 255)}}};
}

// Returns the index unchanged when it is in range, so with three samplers 0 to 2 pass. Callers
// must run it before indexing the vector.
EngineResult<std::size_t> existing(const engine::DocState& state, std::string_view id, std::size_t index) {
  if (index >= state.samplers.size()) {
    return fail(EngineError::invalid_params(
        std::string(id), fmt::format("no sample point {} (the document has {})", index, state.samplers.size())));
  }
  return index;
}

}  // namespace

// Position is checked before the limit, so an off-canvas point is reported as such even when the
// list is full. The new point goes last and existing indices do not change.
EngineResult<Value> add(Session& session, const Value& params) {
  constexpr std::string_view ID = "view.colorSamplers.add";
  auto xy = coords(ID, params);
  if (!xy) return fail(xy.error());
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto point = place(state->document(), xy->first, xy->second);
  if (!point) return fail(point.error());
  if (state->samplers.size() >= MAX_SAMPLERS) {
    return fail(EngineError::failed(fmt::format("Color Sampler limit reached: at most {} points per document", MAX_SAMPLERS)));
  }
  state->samplers.push_back(*point);
  // Every command here that alters the sampler list makes this call, after the change is complete.
  state->selection_changed();
  const std::size_t index = state->samplers.size() - 1;
  return Value{{"count", state->samplers.size()}, {"index", index}, {"point", point_json(state->document(), index, *point)}};
}

// All checks come before the assignment, so a failed move leaves the old position. The point keeps
// its index, as do its neighbours.
EngineResult<Value> move_point(Session& session, const Value& params) {
  constexpr std::string_view ID = "view.colorSamplers.move";
  auto index = index_param(ID, params);
  if (!index) return fail(index.error());
  auto xy = coords(ID, params);
  if (!xy) return fail(xy.error());
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (auto ok = existing(*state, ID, *index); !ok) return fail(ok.error());
  auto point = place(state->document(), xy->first, xy->second);
  if (!point) return fail(point.error());
  state->samplers[*index] = *point;
  state->selection_changed();
  return Value{{"index", *index}, {"point", point_json(state->document(), *index, *point)}};
}

EngineResult<Value> remove(Session& session, const Value& params) {
  constexpr std::string_view ID = "view.colorSamplers.delete";
  auto index = index_param(ID, params);
  if (!index) return fail(index.error());
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (auto ok = existing(*state, ID, *index); !ok) return fail(ok.error());
  // Later samplers move down by one: deleting index 1 of four turns 2 and 3 into 1 and 2, so
  // indices a caller holds from before may be stale.
  state->samplers.erase(state->samplers.begin() + static_cast<std::ptrdiff_t>(*index));
  state->selection_changed();
  return Value{{"deleted", 1}, {"remaining", state->samplers.size()}};
}

EngineResult<Value> clear(Session& session, const Value&) {
  engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Counted before clearing for the reply. An already empty list succeeds with 0 deleted.
  const std::size_t deleted = state->samplers.size();
  state->samplers.clear();
  state->selection_changed();
  return Value{{"deleted", deleted}, {"remaining", 0}};
}

// Changes nothing, but renders one sample per point to fill in the colours.
EngineResult<Value> list(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  Value samplers = Value::array();
  for (std::size_t i = 0; i < state->samplers.size(); ++i) {
    samplers.push_back(point_json(state->document(), i, state->samplers[i]));
  }
  return Value{{"max", MAX_SAMPLERS}, {"samplers", std::move(samplers)}};
}

}  // namespace ostrel::cmds::sampler_cmds
