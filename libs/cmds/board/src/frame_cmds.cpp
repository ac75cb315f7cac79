// Frames: groups whose layer mask shows their content only inside a rectangle or an ellipse.

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "board_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::board {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

constexpr std::string_view NEW_FRAME = "layer.new.frame";
constexpr std::int64_t MAX_SIDE = doc::MAX_CANVAS_SIDE;
// These are the centres of four equal parts of a pixel's side. Used in both directions they give
// the 16 samples of the ellipse mask.
constexpr double SAMPLES[4] = {0.125, 0.375, 0.625, 0.875};

// Hidden everywhere but inside the rectangle, with hard edges.
doc::LayerMask rectangle_mask(const geom::Rect& rect) {
  doc::LayerMask mask = doc::LayerMask::hide_all();
  const float shown[1] = {1};
  // The rectangle is empty when a new frame lies wholly off the canvas; the mask then hides
  // everything.
  if (!rect.is_empty()) mask.surface.fill_rect(rect, shown);
  mask.surface.prune();
  return mask;
}

// The ellipse inscribed in the frame, each pixel covered by the share of its 16 samples inside.
// Whole spans inside the ellipse are filled at once; only the pixels near its edge are sampled.
doc::LayerMask ellipse_mask(const geom::Rect& frame, const geom::Rect& canvas) {
  doc::LayerMask mask = doc::LayerMask::hide_all();
  // Only rows and columns on the canvas are visited, but the centre and radii come from the whole
  // frame. A frame hanging over the edge therefore shows part of its true ellipse, not a smaller
  // one squeezed into the visible area.
  const geom::Rect area = frame.intersect(canvas);
  const double cx = (double(frame.x0) + frame.x1) / 2, cy = (double(frame.y0) + frame.y1) / 2;
  // Both radii are divisors below, so the frame needs sides of at least 1, which `new_frame`
  // checks beforehand. The conversion to double comes before the arithmetic, so coordinates far
  // apart do not overflow 32 bits.
  const double rx = (double(frame.x1) - frame.x0) / 2, ry = (double(frame.y1) - frame.y0) / 2;
  const auto inside = [&](double x, double y) {
    const double u = (x - cx) / rx, v = (y - cy) / ry;
    return u * u + v * v <= 1;
  };
  const float shown[1] = {1};
  for (std::int64_t py = area.y0; py < area.y1; ++py) {
    // These hold the smallest and largest half-width among the row's four sample lines. A line
    // that misses the ellipse counts as -1, so a negative `narrowest` means at least one line
    // misses, and a negative `widest` means they all do.
    double narrowest = std::numeric_limits<double>::infinity(), widest = -1;
    for (double sy : SAMPLES) {
      const double v = (py + sy - cy) / ry, t = 1 - v * v;
      const double half = t >= 0 ? rx * std::sqrt(t) : -1;
      narrowest = std::min(narrowest, half);
      widest = std::max(widest, half);
    }
    if (widest < 0) continue;
    // Pixels a whole pixel inside the narrowest sub-row are certainly covered; a margin of one pixel
    // keeps rounding from deciding any pixel that the samples themselves must decide.
    const std::int64_t inner0 = narrowest < 0 ? 0 : static_cast<std::int64_t>(std::ceil(cx - narrowest)) + 1;
    // For a frame from 0 to 100 both ways and row 20, the half-widths run from about 40.09 to
    // 40.64. The inner span is then 11 to 89 and the outer one 8 to 92, end excluded, so only
    // pixels 8 to 10 and 89 to 91 are sampled.
    const std::int64_t inner1 = narrowest < 0 ? 0 : static_cast<std::int64_t>(std::floor(cx + narrowest)) - 1;
    const std::int64_t outer0 = std::max<std::int64_t>(area.x0, static_cast<std::int64_t>(std::floor(cx - widest)) - 1);
    const std::int64_t outer1 = std::min<std::int64_t>(area.x1, static_cast<std::int64_t>(std::ceil(cx + widest)) + 1);
    // When a sample line misses the ellipse, both inner ends are 0, which makes `fill0` at least 0
    // and `fill1` at most 0. The span is then empty and every pixel of the row is sampled.
    const std::int64_t fill0 = std::max(inner0, outer0), fill1 = std::min(inner1, outer1);
    for (std::int64_t px = outer0; px < outer1; ++px) {
      if (px >= fill0 && px < fill1) {
        // This jumps over the solid span: the loop's own increment then lands on `fill1`. The
        // skipped pixels are filled in one go after the loop.
        px = fill1 - 1;
        continue;
      }
      int n = 0;
      for (double sy : SAMPLES)
        for (double sx : SAMPLES) n += inside(px + sx, py + sy);
      // Six samples inside give 6 / 16 = 0.375. A pixel with none is not written, because the mask
      // already hides it.
      if (n > 0) {
        const float value[1] = {float(n) / 16};
        mask.surface.write_pixel(static_cast<std::int32_t>(px), static_cast<std::int32_t>(py), value);
      }
    }
    if (fill0 < fill1) {
      mask.surface.fill_rect({static_cast<std::int32_t>(fill0), static_cast<std::int32_t>(py), static_cast<std::int32_t>(fill1),
                              static_cast<std::int32_t>(py + 1)},
                             shown);
    }
  }
  mask.surface.prune();
  return mask;
}

// The layer selection of the active document after a step: this layer alone, kept with the step.
void reselect(Session& session, doc::LayerId id) {
  // An active document is required here. The selection is stored in the history only after
  // `fix_selection` has run, so that the step records the settled selection.
  engine::DocState& state = *session.active_doc();
  state.selected = {id};
  state.active = id;
  state.anchor = id;
  engine::fix_selection(state);
  state.history.set_current_selection(state.selection());
}

}  // namespace

std::expected<void, std::string> has_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document"));
  // Either an active layer or a non-empty selection is enough.
  if (!state->active && state->selected.empty()) return std::unexpected(std::string("select a layer"));
  return {};
}

// The parameters are checked before the edit begins; only questions about the content layer wait
// until the document is at hand. The mask goes on a new group, and an existing layer, if named, is
// moved inside it.
EngineResult<Value> new_frame(Session& session, const Value& params) {
  std::array<std::int64_t, 4> v{};
  constexpr std::array<const char*, 4> KEYS = {"x", "y", "width", "height"};
  for (std::size_t k = 0; k < 4; ++k) {
    // The result has two levels: an error for a value that cannot be used, and an empty optional
    // for a missing key. Both must be ruled out before the double dereference.
    auto read = engine::params::int_i32(NEW_FRAME, params, KEYS[k]);
    if (!read) return fail(std::move(read.error()));
    if (!*read) return fail(bad(NEW_FRAME, fmt::format("missing `{}`", KEYS[k])));
    v[k] = **read;
  }
  const auto [x, y, w, h] = v;
  if (w < 1 || w > MAX_SIDE || h < 1 || h > MAX_SIDE)
    return fail(bad(NEW_FRAME, fmt::format("`width` and `height` must be 1..={}", MAX_SIDE)));
  // The sums are made in 64 bits, so they can be compared with the limit. With x = 2147483600 and
  // a width of 100 the right edge would be 2147483700, beyond 2147483647, and the frame is
  // refused. The casts to 32 bits below depend on this check.
  if (x + w > std::numeric_limits<std::int32_t>::max() || y + h > std::numeric_limits<std::int32_t>::max())
    return fail(bad(NEW_FRAME, "the frame is outside the 32-bit coordinate range"));
  bool ellipse = false;
  if (const Value* s = member(params, "shape")) {
    if (!s->is_string() || (*s != "rectangle" && *s != "ellipse"))
      return fail(bad(NEW_FRAME, "`shape` must be \"rectangle\" or \"ellipse\""));
    ellipse = *s == "ellipse";
  }
  std::optional<doc::LayerId> content;
  // A null `layer` counts as none given, and the frame is then created empty.
  if (const Value* l = member(params, "layer"); l && !l->is_null()) {
    const auto id = engine::params::non_negative(*l);
    if (!id) return fail(bad(NEW_FRAME, fmt::format("`layer` = {} is not a layer id", engine::params::compact(*l))));
    content = doc::LayerId{*id};
  }
  const Value* name_v = member(params, "name");
  const geom::Rect frame{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(x + w),
                         static_cast<std::int32_t>(y + h)};
  doc::LayerId group_id;
  auto done = session.edit("New Frame", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
    const geom::Rect canvas = doc::canvas_of(d);
    // The ellipse needs the uncut frame to find its centre and radii, whereas a rectangle can be
    // cut to the canvas first without changing what it shows.
    doc::LayerMask mask = ellipse ? ellipse_mask(frame, canvas) : rectangle_mask(frame.intersect(canvas));
    doc::Layer group(name_v && name_v->is_string() ? name_v->get<std::string>() : d.next_layer_name("Frame"), doc::GroupContent{});
    group.mask = std::move(mask);
    group_id = group.id;
    if (!content) {
      d.insert_above(active, std::move(group));
    } else {
      const doc::Layer* layer = d.layer(*content);
      if (!layer) return fail(EngineError::no_such_layer(*content));
      const doc::LayerKind kind = layer->content.kind();
      const bool allowed = kind == doc::LayerKind::Raster || kind == doc::LayerKind::Text ||
                           kind == doc::LayerKind::Shape || kind == doc::LayerKind::Smart;
      if (!allowed || engine::background::is_background(d, *content))
        return fail(bad(NEW_FRAME, "only a pixel, type, shape or smart object layer (not the Background) can go in a frame"));
      // The group goes in while the content layer still marks the place; removing that layer first
      // would lose the position. The local `group` has been moved from by then, so the one in the
      // document is found again by its id.
      d.insert_above(*content, std::move(group));
      std::optional<doc::Layer> taken = d.remove(*content);
      d.layer_mut(group_id)->content.group()->children.push_back(std::move(*taken));
      // The depth is measured with the content already inside the group: 100 levels pass, 101
      // fail.
      if (d.max_group_depth() > 100) return fail(EngineError::failed("New Frame would nest layers deeper than 100 groups"));
    }
    active = group_id;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  reselect(session, group_id);
  // The result reports the frame as requested, even where the mask was cut to the canvas.
  return Value{{"frame", Value::array({x, y, w, h})}, {"layer", group_id.value}, {"shape", ellipse ? "ellipse" : "rectangle"}};
}

// This runs the grouping command and then masks the new group in a second edit. The two are folded
// into one history step on success and both undone on failure.
EngineResult<Value> frame_from_layers(Session& session, const Value& params) {
  // The length is noted before the grouping, so that a failure can cut the journal back to this
  // point.
  const std::size_t journal = session.journal.size();
  Value group_params = Value::object();
  if (const Value* name = member(params, "name")) group_params["name"] = *name;
  auto grouped = session.execute("layer.new.groupFromLayers", std::move(group_params));
  if (!grouped) return fail(std::move(grouped.error()));
  // A step after the grouping failed: the grouping goes as if it had never been.
  const auto roll_back = [&](EngineError error) -> EngineResult<Value> {
    // The undo comes first, so the cut also removes anything journalled since the start. The
    // minimum keeps `resize` from lengthening a journal that is already shorter, and clearing the
    // redo list stops the undone grouping from being brought back.
    session.undo();
    session.journal.resize(std::min(session.journal.size(), journal));
    if (engine::DocState* state = session.active_doc()) state->history.clear_redo();
    return fail(std::move(error));
  };
  const Value* layer_v = member(*grouped, "layer");
  const auto layer = layer_v ? engine::params::non_negative(*layer_v) : std::nullopt;
  if (!layer) return roll_back(EngineError::failed("grouping did not return a layer"));
  const doc::LayerId id{*layer};
  const engine::DocState* state = session.active_doc();
  if (!state) return roll_back(EngineError::no_document());
  const doc::Layer* group = state->document().layer(id);
  if (!group) return roll_back(EngineError::no_such_layer(id));
  const std::optional<geom::Rect> bounds = canvas_change::layer_bounds(*group);
  // A group without bounds gets the whole canvas as its frame. Bounds reaching past the canvas are
  // not cut, unlike in `new_frame`.
  const geom::Rect frame = bounds ? *bounds : doc::canvas_of(state->document());
  auto done = session.edit("Frame from Layers", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* g = d.layer_mut(id);
    if (!g) return fail(EngineError::no_such_layer(id));
    g->mask = rectangle_mask(frame);
    return {};
  });
  if (!done) return roll_back(std::move(done.error()));
  // One step from before the grouping: the grouping's own state goes.
  session.active_doc()->history.purge_last();
  // The rectangle is turned from corners into a position and size: corners (10, 20) and (110, 70)
  // give [10, 20, 100, 50]. The subtraction is done in 64 bits, and a negative side becomes 0.
  return Value{{"frame", Value::array({frame.x0, frame.y0, std::max<std::int64_t>(std::int64_t{frame.x1} - frame.x0, 0),
                                       std::max<std::int64_t>(std::int64_t{frame.y1} - frame.y0, 0)})},
               {"layer", id.value}};
}

}  // namespace ostrel::cmds::board
