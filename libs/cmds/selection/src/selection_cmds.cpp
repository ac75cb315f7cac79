/*
 * Replaces, clears, inverts or combines the selection of the active document, each inside a single
 * session.edit call. The marquee works in two stages: read_marquee turns the JSON into a plain
 * struct before any edit starts, then apply_marquee draws the shape and merges it with the current
 * selection. Passes that cover the canvas first call check_tiles, so a lack of memory is reported
 * before the selection is touched. No selection and an empty selection are distinct states: the
 * unfeathered marquee turns an empty result into no selection, while inverse keeps it.
 */
#include "selection_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "ostrel/algo/selection/invert.hpp"
#include "ostrel/algo/selection/marquee.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/algo/selection/modify.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::selection_cmds {

using namespace engine;

namespace {

using base::json::Value;
using params::member;
using raster::Surface;

constexpr std::string_view RECT = "select.rect";
// Right and bottom edges are computed in 64 bits and capped here before being narrowed.
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();

// The tile lists of a canvas-wide pass are taken before the pass: a huge canvas fails here, cleanly.
EngineResult<void> check_tiles(const geom::Rect& canvas, std::string_view what) {
  // Tiles of 256 pixels, rounded up on each axis: 1000 by 600 needs 4 * 3 = 12. The 64-bit
  // arithmetic keeps the product from wrapping.
  const std::uint64_t count =
      (std::uint64_t{canvas.width()} + 255) / 256 * ((std::uint64_t{canvas.height()} + 255) / 256);
  if (count > SIZE_MAX) return fail(allocation::error(what));
  auto room = allocation::capacity_tiles(static_cast<std::size_t>(count), what);
  if (!room) return fail(room.error());
  return {};
}

// Anything unrecognised, "replace" included, gives 0, which replaces the selection. apply_marquee
// relies on these exact codes.
std::uint8_t mode_code(std::string_view mode) {
  if (mode == "add") return 1;
  if (mode == "subtract") return 2;
  if (mode == "intersect") return 3;
  return 0;
}

// The checked form of the marquee parameters. The rectangle holds corners rather than a size, mode
// is a mode_code value, feather lies in 0 to 1000, and label names the history step.
struct Marquee {
  geom::Rect rect;
  std::uint8_t mode = 0;
  bool ellipse = false;
  bool anti_alias = true;
  float feather = 0;
  std::string label;
};

// The four integers are required, and an unknown line string is refused. Other optional values of
// the wrong type quietly fall back to their defaults.
EngineResult<Marquee> read_marquee(const Value& params) {
  std::array<std::int32_t, 4> v{};
  constexpr std::array<std::string_view, 4> KEYS{"x", "y", "width", "height"};
  for (std::size_t k = 0; k < KEYS.size(); ++k) {
    auto n = params::int_i32(RECT, params, KEYS[k]);
    if (!n) return fail(n.error());
    // The outer result reports a bad value; an empty inner one means the key is absent.
    if (!*n) return fail(params::bad(RECT, fmt::format("missing `{}`", KEYS[k])));
    v[k] = **n;
  }
  Marquee m;
  // A negative width counts as zero, and the sum cannot overflow: x = 2147483600 with width 100
  // would reach 2147483700 and is capped at 2147483647.
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{v[0]} + std::max(v[2], 0), I32_MAX);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{v[1]} + std::max(v[3], 0), I32_MAX);
  m.rect = {v[0], v[1], static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)};
  const Value* mode = member(params, "mode");
  m.mode = mode && mode->is_string() ? mode_code(mode->get_ref<const std::string&>()) : 0;
  const Value* ellipse = member(params, "ellipse");
  m.ellipse = ellipse && ellipse->is_boolean() && ellipse->get<bool>();
  const Value* line = member(params, "line");
  if (line && line->is_string()) {
    // The line kind affects only the label; the shape still comes from the given width and height.
    if (*line == "row") {
      m.label = "Single Row Marquee";
    } else if (*line == "column") {
      m.label = "Single Column Marquee";
    } else {
      // The replace handler lets invalid UTF-8 be printed in the message instead of making dump
      // throw.
      return fail(
          params::bad(RECT, fmt::format("unknown `line` {} (row|column)",
                                          line->dump(-1, ' ', false, Value::error_handler_t::replace))));
    }
  } else {
    m.label = m.ellipse ? "Elliptical Marquee" : "Rectangular Marquee";
  }
  const Value* aa = member(params, "antiAlias");
  // On unless an explicit false is given.
  m.anti_alias = !(aa && aa->is_boolean()) || aa->get<bool>();
  const Value* feather = member(params, "feather");
  if (feather && feather->is_number())
    m.feather = static_cast<float>(std::clamp(feather->get<double>(), 0.0, 1000.0));
  return m;
}

EngineResult<void> apply_marquee(doc::Document& document, const Marquee& m) {
  const geom::Rect canvas = canvas_of(document);
  if (auto room = check_tiles(canvas, "selecting"); !room) return room;
  Surface shape(algo::selection::SELECTION);
  if (m.ellipse) {
    // The ellipse receives its full rectangle along with the canvas. Intersecting first, as the
    // rectangle branch does, would fit a different ellipse into the part that remains.
    shape = algo::selection::marquee::ellipse_surface(m.rect, canvas, m.anti_alias);
  } else if (const geom::Rect r = m.rect.intersect(canvas); !r.is_empty()) {
    const float one = 1.0f;
    shape.fill_rect(r, std::span(&one, 1));
  }
  // Points into the document, so it is valid only until the selection is replaced; every
  // combination below is computed before that assignment.
  const Surface* current = document.selection ? &*document.selection : nullptr;
  if (m.feather > 0) {
    // The mask, its blurred copy and the row pass each hold about one float per canvas pixel.
    if (auto room = allocation::capacity(
            canvas.area() > SIZE_MAX / 3 ? SIZE_MAX : static_cast<std::size_t>(canvas.area() * 3),
            "feathering the selection");
        !room) {
      return fail(room.error());
    }
    // The capacity check does not reserve the memory for these vectors, so an allocation can still
    // fail. The selection is assigned last, so a failure in the steps before it leaves the old
    // one.
    try {
      const std::vector<float> mask = algo::selection::mask_from_surface(&shape, canvas);
      const std::vector<float> soft = algo::selection::feather(mask, canvas.width(), canvas.height(), m.feather);
      document.selection = algo::selection::combine(current, soft, canvas, m.mode);
    } catch (const std::bad_alloc&) {
      return fail(allocation::error("feathering the selection"));
    }
    return {};
  }
  Surface result(algo::selection::SELECTION);
  // Adding to no selection is the same as replacing. Subtracting from or intersecting with none
  // matches neither branch and leaves the result empty.
  if (m.mode == 0 || (m.mode == 1 && !current)) {
    result = std::move(shape);
  } else if (current) {
    namespace marquee = algo::selection::marquee;
    const marquee::Rule rule = m.mode == 1   ? marquee::Rule(marquee::add_rule)
                               : m.mode == 2 ? marquee::Rule(marquee::subtract_rule)
                                             : marquee::Rule(marquee::intersect_rule);
    result = marquee::combine_surfaces(*current, shape, canvas, rule);
  }
  // Dragging an empty rectangle in replace mode therefore deselects.
  if (result.content_bounds().is_empty()) {
    document.selection.reset();
  } else {
    document.selection = std::move(result);
  }
  return {};
}

}  // namespace

EngineResult<Value> select_all(Session& session, const Value&) {
  auto done = session.edit("Select All", [](doc::Document& document, std::optional<doc::LayerId>&) {
    if (auto room = check_tiles(canvas_of(document), "selecting"); !room) return room;
    Surface all(algo::selection::SELECTION);
    const float one = 1.0f;
    // On an empty canvas nothing is filled, but a selection is still set.
    if (const geom::Rect canvas = canvas_of(document); !canvas.is_empty())
      all.fill_rect(canvas, std::span(&one, 1));
    document.selection = std::move(all);
    return EngineResult<void>{};
  });
  if (!done) return fail(done.error());
  return Value();
}

EngineResult<Value> deselect(Session& session, const Value&) {
  auto done = session.edit("Deselect", [](doc::Document& document, std::optional<doc::LayerId>&) {
    document.selection.reset();
    return EngineResult<void>{};
  });
  if (!done) return fail(done.error());
  return Value();
}

EngineResult<Value> inverse(Session& session, const Value&) {
  auto done = session.edit("Inverse", [](doc::Document& document, std::optional<doc::LayerId>&) {
    if (auto room = check_tiles(canvas_of(document), "inverting the selection"); !room) return room;
    // With no selection the source is an empty surface, so inverting starts from nothing selected.
    const Surface source = document.selection ? *document.selection : Surface(algo::selection::SELECTION);
    // Kept even when it selects nothing: an inverted full selection is still a selection.
    document.selection = algo::selection::inverted(source, canvas_of(document));
    return EngineResult<void>{};
  });
  if (!done) return fail(done.error());
  return Value();
}

// Parameters are read outside the edit, so a bad one returns before session.edit is called.
EngineResult<Value> rect(Session& session, const Value& params) {
  auto m = read_marquee(params);
  if (!m) return fail(m.error());
  auto done = session.edit(m->label, [&](doc::Document& document, std::optional<doc::LayerId>&) {
    return apply_marquee(document, *m);
  });
  if (!done) return fail(done.error());
  return Value();
}

}  // namespace ostrel::cmds::selection_cmds
