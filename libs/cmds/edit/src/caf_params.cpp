/*
 * Turns the JSON parameters of a fill command into one checked CafParams record, and finds the
 * layer that editing commands may write to. caf_params drives the small readers above it in a
 * fixed order and returns the first error it meets, so a caller gets either a complete record or a
 * message. Lasso edits and sampling strokes draw their points from one shared budget, which is
 * passed down by reference and shrinks as lists are accepted. The layer helpers report a missing
 * document, a missing layer, a lock or a non-pixel layer, first when a command is planned and
 * again when pixels are about to be written.
 */
#include "caf_params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "edit_cmds.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::edit_menu_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::params::bad;
using engine::params::member;
using geom::Rect;

namespace {

// A value of the wrong type counts as missing, so a number under a text key gives the fallback and
// not an error.
std::string text_or(const Value& params, std::string_view key, std::string fallback) {
  const Value* v = member(params, key);
  return v && v->is_string() ? v->get<std::string>() : fallback;
}

bool flag(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool finite_number(const Value& v) {
  return v.is_number() && std::isfinite(v.get<double>());
}

// Clamps before the cast, because converting a double outside the int32 range is undefined in C++.
// NaN would pass through the clamp, so callers test finite_number first. Halves round away from
// zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t round_i32(double v) {
  return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// The result points into `params`, so it is usable only while that value lives unchanged. A
// missing key gives an empty list, while a value that is not an array is an error.
EngineResult<std::vector<const Value*>> edits_param(const Value& params, std::string_view key,
                                                    std::string_view id) {
  std::vector<const Value*> out;
  const Value* v = member(params, key);
  if (!v) return out;
  if (!v->is_array()) return fail(bad(id, fmt::format("`{}` must be an array", key)));
  if (v->size() > MAX_EDITS)
    return fail(bad(id, fmt::format("`{}` takes at most {} entries", key, MAX_EDITS)));
  for (const Value& e : *v) out.push_back(&e);
  return out;
}

// Reads one point list against the budget in `remaining`. After a lasso of 150000 points, 50000
// are left, so a following stroke with 60000 fails. An empty array is accepted and costs nothing.
EngineResult<std::vector<Point>> points_param(const Value& entry, std::string_view id, std::string_view owner,
                                              std::size_t& remaining) {
  const Value* points = member(entry, "points");
  if (!points || !points->is_array())
    return fail(bad(id, fmt::format("{} needs `points` [[x, y], ...]", owner)));
  // The count is tested before anything is reserved, so an oversized list costs no memory. The
  // test also keeps the unsigned subtraction below from wrapping.
  if (points->size() > remaining) {
    return fail(bad(id, fmt::format("at most {} points in all fill edits and sampling strokes", MAX_POINTS)));
  }
  remaining -= points->size();
  std::vector<Point> out;
  out.reserve(points->size());
  for (const Value& p : *points) {
    const auto usable = [](const Value& c) {
      // The magnitude must stay below ten million, so a finite but huge coordinate is refused with
      // the same message. Entries after the first two of a point are ignored.
      return finite_number(c) && std::abs(c.get<double>()) < 10000000.0;
    };
    if (!p.is_array() || p.size() < 2 || !usable(p[0]) || !usable(p[1]))
      return fail(bad(id, fmt::format("{} points must be pairs of finite numbers", owner)));
    out.emplace_back(p[0].get<double>(), p[1].get<double>());
  }
  return out;
}

// The four lasso names map straight to an Op and need `points`. The names expand and contract
// share Op::Grow and differ only in sign: contract by 3.4 rounds to 3 and is stored as -3.
EngineResult<FillEdit> fill_edit(const Value& entry, std::string_view id, std::size_t& remaining) {
  const std::string op = text_or(entry, "op", "");
  FillEdit edit;
  using Op = FillEdit::Op;
  static constexpr std::pair<std::string_view, Op> LASSO[] = {
      {"new", Op::New}, {"add", Op::Add}, {"subtract", Op::Subtract}, {"intersect", Op::Intersect}};
  for (const auto& [name, kind] : LASSO) {
    if (op != name) continue;
    auto points = points_param(entry, id, "a lasso edit", remaining);
    if (!points) return fail(std::move(points.error()));
    edit.op = kind;
    edit.points = std::move(*points);
    return edit;
  }
  if (op == "expand" || op == "contract") {
    const Value* by = member(entry, "by");
    // The range is tested on the unrounded value, and a negative `by` is refused, so the sign of
    // the amount comes from the operation name alone.
    if (!by || !finite_number(*by) || by->get<double>() < 0.0 || by->get<double>() > 1000.0)
      return fail(bad(id, "`by` must be 0..1000 px"));
    const std::int32_t amount = round_i32(by->get<double>());
    edit.op = Op::Grow;
    edit.amount = op == "expand" ? amount : -amount;
    return edit;
  }
  return fail(
      bad(id, fmt::format("unknown fill edit `{}` (new|add|subtract|intersect|expand|contract)", op)));
}

EngineResult<algo::content_aware::SamplingStroke> sampling_stroke(const Value& entry, std::string_view id,
                                                                  std::size_t& remaining) {
  algo::content_aware::SamplingStroke stroke;
  // A mode that is missing or not a string leaves the stroke's default for `add`. Only an
  // unrecognised string is an error.
  if (const Value* mode = member(entry, "mode"); mode && mode->is_string()) {
    const std::string& m = mode->get_ref<const std::string&>();
    if (m == "subtract") {
      stroke.add = false;
    } else if (m != "add") {
      return fail(bad(id, fmt::format("unknown stroke mode `{}` (add|subtract)", m)));
    }
  }
  const Value* size = member(entry, "size");
  if (!size || !finite_number(*size) || size->get<double>() < 1.0 || size->get<double>() > 5000.0)
    return fail(bad(id, "a stroke's `size` must be 1..5000 px"));
  stroke.size = size->get<double>();
  auto points = points_param(entry, id, "a sampling stroke", remaining);
  if (!points) return fail(std::move(points.error()));
  stroke.points = std::move(*points);
  return stroke;
}

}  // namespace

// Converts position and size into the corner form Rect holds: [10, 20, 30, 40] becomes corners 10,
// 20 and 40, 60. Position and size are rounded separately, so x 0.5 with w 10.5 gives 1 and 11,
// and a right edge of 12. Entries after the fourth are ignored.
EngineResult<Rect> rect_param(const Value& params, std::string_view id) {
  const Value* v = member(params, "area");
  if (!v || !v->is_array()) return fail(bad(id, "`area` must be [x, y, w, h]"));
  if (v->size() < 4 || !std::all_of(v->begin(), v->begin() + 4, finite_number))
    return fail(bad(id, "`area` must be four finite numbers"));
  const std::int32_t x = round_i32((*v)[0].get<double>()), y = round_i32((*v)[1].get<double>());
  const std::int32_t w = round_i32((*v)[2].get<double>()), h = round_i32((*v)[3].get<double>());
  // The sum is made in 64 bits and then clamped, so a large x plus a large w stops at the int32
  // limit and does not overflow. A negative size counts as 0 and gives a rectangle with no extent.
  return Rect{x, y, base::clamp_cast<std::int32_t>(std::int64_t{x} + std::max(w, 0)),
              base::clamp_cast<std::int32_t>(std::int64_t{y} + std::max(h, 0))};
}

float f32_or(const Value& params) {
  const Value* v = member(params, "amount");
  return v && v->is_number() ? static_cast<float>(v->get<double>()) : 100.0f;
}

// Returns a pointer into `channels`, valid only while that vector is unchanged; callers that need
// the mask for longer copy the surface. When two channels share a name the first one wins. A
// negative or fractional number, or an index past the end, gives null.
const raster::Surface* channel_mask(const std::vector<doc::AlphaChannel>& channels, const Value& value) {
  if (value.is_string()) {
    for (const doc::AlphaChannel& c : channels) {
      if (c.name == value.get_ref<const std::string&>()) return &c.surface;
    }
    return nullptr;
  }
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    const auto index = value.get<std::uint64_t>();
    // The comparison is made on the 64-bit index before it is narrowed, so a huge index cannot be
    // cut down to a valid one.
    if (index < channels.size()) return &channels[static_cast<std::size_t>(index)].surface;
  }
  return nullptr;
}

// Scans rows in parallel, then merges the per-row extents in order. The result is half-open: with
// width 4 and only byte 9 set, row 2 finds first 1 and last 2, giving x0 1, y0 2, x1 2, y1 3.
MaskBounds mask_bounds(std::size_t width, std::size_t height, std::span<const std::uint8_t> mask) {
  if (width == 0) return {};
  // Rounds up so that a short last row is still scanned: 10 bytes at width 4 make 3 rows, the last
  // holding 2 pixels. `end` below is cut to the mask size for the same reason.
  const std::size_t rows = std::min(height, (mask.size() + width - 1) / width);
  struct Row {
    std::size_t first = SIZE_MAX, last = 0;
  };
  // Each row writes only its own slot, so the parallel loop needs no lock. SIZE_MAX in `first`
  // marks a row with no set pixel.
  std::vector<Row> found(rows);
  base::parallel_for(rows, [&](std::size_t y) {
    const std::size_t begin = y * width, end = std::min(begin + width, mask.size());
    for (std::size_t i = begin; i < end; ++i) {
      if (!(mask[i] & 1)) continue;
      if (found[y].first == SIZE_MAX) found[y].first = i - begin;
      found[y].last = i - begin + 1;
    }
  });
  MaskBounds b{SIZE_MAX, 0, 0, 0};
  bool any = false;
  for (std::size_t y = 0; y < rows; ++y) {
    if (found[y].first == SIZE_MAX) continue;
    if (!any) b.y0 = y;
    any = true;
    b.x0 = std::min(b.x0, found[y].first);
    b.x1 = std::max(b.x1, found[y].last);
    b.y1 = y + 1;
  }
  // Without a set pixel `b` still holds its SIZE_MAX start value, so the all-zero default is
  // returned and empty() is true.
  return any ? b : MaskBounds{};
}

// The selection is checked first and the layer last, so a request with several problems reports
// the earliest in this order. The record holds its own surfaces and no pointer into the document
// or `params`.
EngineResult<CafParams> caf_params(const doc::Document& document, doc::LayerId layer_id, const Value& params,
                                   std::string_view id) {
  if (!document.selection) return fail(bad(id, "no selection"));
  CafParams out;
  out.selection_bounds = edit_cmds::clip_to_canvas(document, document.selection->content_bounds());
  if (out.selection_bounds.is_empty()) return fail(bad(id, "the selection is outside the canvas"));
  // One budget serves both loops below; resetting it between them would let a request carry twice
  // MAX_POINTS.
  std::size_t remaining = MAX_POINTS;
  auto edits = edits_param(params, "fillEdits", id);
  if (!edits) return fail(std::move(edits.error()));
  for (const Value* e : *edits) {
    auto edit = fill_edit(*e, id, remaining);
    if (!edit) return fail(std::move(edit.error()));
    out.edits.push_back(std::move(*edit));
  }
  auto strokes = edits_param(params, "samplingStrokes", id);
  if (!strokes) return fail(std::move(strokes.error()));
  for (const Value* e : *strokes) {
    auto stroke = sampling_stroke(*e, id, remaining);
    if (!stroke) return fail(std::move(stroke.error()));
    out.strokes.push_back(std::move(*stroke));
  }
  out.sampling = text_or(params, "sampling", "auto");
  if (const Value* c = member(params, "channel")) {
    // A channel that cannot be found is not an error here. It stays unset, and custom sampling
    // then needs an area or an adding stroke.
    if (const raster::Surface* mask = channel_mask(document.channels, *c)) out.channel = *mask;
  }
  // The area is read whenever it is present, so a malformed one fails the request even when
  // sampling is auto.
  if (member(params, "area")) {
    auto area = rect_param(params, id);
    if (!area) return fail(std::move(area.error()));
    out.area_given = true;
    out.area = *area;
  }
  if (out.sampling == "custom") {
    // Strokes that only subtract give custom sampling nothing to start from, so at least one
    // adding stroke is needed when neither area nor channel is set.
    const bool adds = std::ranges::any_of(out.strokes, [](const auto& s) { return s.add; });
    if (!out.area_given && !out.channel && !adds) {
      return fail(bad(id,
                      "custom sampling needs `area` [x,y,w,h], `channel` (alpha channel index or name) or "
                      "`samplingStrokes`"));
    }
  } else if (out.sampling != "auto" && out.sampling != "rectangular") {
    return fail(bad(id, fmt::format("unknown sampling `{}` (auto|rectangular|custom)", base::echoed(out.sampling))));
  }
  out.options.color_level = algo::content_aware::color_level(text_or(params, "colorAdaptation", "default"));
  out.options.angles = algo::content_aware::rotation_level(text_or(params, "rotationAdaptation", "none"));
  out.options.scale = flag(params, "scale");
  out.options.mirror = flag(params, "mirror");
  // A seed that is negative, fractional or not a number keeps the value 1, so such requests share
  // one fixed seed.
  out.options.seed = 1;
  if (const Value* seed = member(params, "seed"); seed && seed->is_number_unsigned()) {
    out.options.seed = seed->get<std::uint64_t>();
  } else if (seed && seed->is_number_integer() && seed->get<std::int64_t>() >= 0) {
    out.options.seed = seed->get<std::uint64_t>();
  }
  out.output = text_or(params, "output", "current");
  if (out.output != "current" && out.output != "new" && out.output != "duplicate")
    return fail(bad(id, "`output` must be current|new|duplicate"));
  const doc::Layer* layer = document.layer(layer_id);
  if (!layer || !layer->surface()) return fail(EngineError::no_such_layer(layer_id));
  out.layer = *layer->surface();
  out.selection = *document.selection;
  return out;
}

}  // namespace ostrel::cmds::edit_menu_cmds

namespace ostrel::cmds::edit_cmds {

// Errors are plain strings, so an availability check can return them directly and a command can
// wrap them in an EngineError. Locks are the effective ones for the layer, and either a pixel lock
// or a full lock refuses it.
std::expected<doc::LayerId, std::string> pixel_layer_id(const engine::Session& session, doc::LayerId id) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Document& d = state->document();
  const doc::Layer* layer = d.layer(id);
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (layer->content.raster()) {
    const doc::Locks locks = d.effective_locks(id);
    if (locks.pixels || locks.all)
      return std::unexpected(fmt::format("the layer \"{}\" is locked", layer->name));
    return id;
  }
  std::string kind = engine::paint_target::kind_phrase(layer->content.kind());
  return std::unexpected(fmt::format("active layer is {} layer, not a pixel layer", kind));
}

std::expected<doc::LayerId, std::string> pixel_layer(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  if (!state->active) return std::unexpected(std::string("no active layer"));
  return pixel_layer_id(session, *state->active);
}

// Repeats the lock and type checks at the moment of writing, because the layer may have been
// locked, changed or removed since a job was planned. The pointer belongs to the document and
// should not outlive the edit that asked for it.
EngineResult<raster::Surface*> writable_surface(doc::Document& document, doc::LayerId id) {
  const doc::Locks locks = document.effective_locks(id);
  doc::Layer* layer = document.layer_mut(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  if (locks.pixels || locks.all) {
    return fail(EngineError::failed(
        fmt::format("Could not complete your request because the layer \"{}\" is locked", layer->name)));
  }
  raster::Surface* surface = layer->content.raster();
  if (!surface) return fail(EngineError::failed("not a pixel layer"));
  return surface;
}

}  // namespace ostrel::cmds::edit_cmds
