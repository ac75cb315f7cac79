/*
 * Builds, inverts and clears a document's selection on behalf of four commands, and describes
 * those commands in the list that specs returns. Each handler makes its change in a callback given
 * to Session::edit, and that callback writes document.selection. The marquee command first turns
 * its JSON parameters into a plain record, so bad input is refused before an edit starts, and then
 * merges the drawn shape with the current selection. Canvas-wide work is preceded by a tile count
 * check. No selection and a selection of nothing are separate states: an unfeathered marquee drops
 * an empty result, while inverse keeps it.
 */
#include "ostrel/engine/selection_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <new>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::engine::selection_cmds {
namespace {

using base::json::Value;
using commands::member;
using raster::Surface;

// Used for both the error texts and the command's entry in specs, so the two cannot drift apart.
constexpr std::string_view RECT = "select.rect";
// Held in 64 bits so that it can be compared directly with the 64-bit edge sums in read_marquee.
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();


geom::Rect canvas_of(const doc::Document& document) {
  return geom::Rect::from_size(document.size.width, document.size.height);
}

// The tile lists of a canvas-wide pass are taken before the pass: a huge canvas fails here, cleanly.
EngineResult<void> check_tiles(const geom::Rect& canvas, std::string_view what) {
  // Each side is rounded up to whole tiles of 256 pixels: a 257 by 256 canvas gives 2 * 1 = 2.
  // Going to 64 bits before adding 255 keeps the sum from wrapping.
  const std::uint64_t count =
      (std::uint64_t{canvas.width()} + 255) / 256 * ((std::uint64_t{canvas.height()} + 255) / 256);
  // Guards the cast below where size_t is narrower than 64 bits; elsewhere it cannot be true.
  if (count > SIZE_MAX) return fail(allocation::error(what));
  auto room = allocation::capacity_tiles(static_cast<std::size_t>(count), what);
  if (!room) return fail(room.error());
  return {};
}

// Taking the larger coverage keeps overlaps stable: 0.5 added to 0.5 stays 0.5 instead of growing
// to 1.
float add_rule(float a, float b) {
  return std::max(a, b);
}
// Keeps the share of a that b leaves uncovered: 1.0 less 0.25 gives 0.75. Unlike its two
// neighbours it is not symmetric, so the argument order matters.
float subtract_rule(float a, float b) {
  return a * (1.0f - b);
}
float intersect_rule(float a, float b) {
  return std::min(a, b);
}

// The codes are shared by the branches of apply_marquee and by marquee::combine. An unknown name
// is not an error but falls back to 0, which replaces the selection.
std::uint8_t mode_code(std::string_view mode) {
  if (mode == "add") return 1;
  if (mode == "subtract") return 2;
  if (mode == "intersect") return 3;
  return 0;
}

// Every sample v of the canvas becomes 1 − v in a fresh surface; whatever lay outside the canvas goes.
Surface inverted(const Surface& source_in, const geom::Rect& canvas) {
  // The loop below reads one byte per sample, so any other format has to be converted first.
  const Surface source =
      source_in.format() == marquee::SELECTION ? source_in : source_in.convert(marquee::SELECTION);
  Surface out(marquee::SELECTION);
  if (canvas.is_empty()) return out;
  // A flat list lets parallel_for address tiles by index. Each job writes only its own slot of
  // `made`, so no lock is needed.
  std::vector<geom::TileCoord> coords;
  for (geom::TileCoord c : canvas.tiles()) coords.push_back(c);
  const std::uint8_t d = source.default_bytes()[0];
  const float one = 1.0f;
  // One tile of full coverage, shared by all tiles that turn out wholly selected.
  const std::shared_ptr<raster::Tile> solid = out.solid_tile(std::span(&one, 1));
  std::vector<std::optional<raster::TileEntry>> made(coords.size());
  base::parallel_for(coords.size(), [&](std::size_t k) {
    const geom::TileCoord c = coords[k];
    const geom::Rect tile = c.rect();
    const geom::Rect part = tile.intersect(canvas);
    const auto it = source.tiles().find(c);
    const raster::Tile* in = it == source.tiles().end() ? nullptr : it->second.get();
    // A missing tile stands for the default value. With default 0 and no canvas edge crossing it,
    // the inverse is full coverage, so no buffer is needed.
    if (!in && part == tile && d == 0) {
      made[k] = raster::TileEntry{c, solid};
      return;
    }
    auto t = std::make_shared<raster::Tile>();
    // 256 * 256 one-byte samples. Those beyond the canvas edge are never written and stay 0.
    t->data.assign(65536, 0);
    std::uint8_t any = 0;
    // `any` gathers bits by OR and `all` by AND, so they end at 0 or 255 only when the whole tile
    // is empty or full. A tile cut by the canvas edge starts at 0 and therefore never becomes the
    // solid tile.
    std::uint8_t all = part == tile ? 255 : 0;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(y - tile.y0) * 256;
      for (std::int32_t x = part.x0; x < part.x1; ++x) {
        const std::size_t at = row + static_cast<std::size_t>(x - tile.x0);
        const std::uint8_t v = static_cast<std::uint8_t>(255 - (in ? in->data[at] : d));
        t->data[at] = v;
        any |= v;
        all &= v;
      }
    }
    // Leaves the slot without an entry, so a tile with nothing selected is not stored.
    if (any == 0) return;
    made[k] = raster::TileEntry{c, all == 255 ? solid : std::move(t)};
  });
  out.put_tiles(std::move(made));
  out.prune();
  return out;
}

// The parameters of one marquee after parsing. The rectangle is not yet clipped to the canvas, and
// the label becomes the name of the edit.
struct Marquee {
  geom::Rect rect;
  std::uint8_t mode = 0;
  bool ellipse = false;
  bool anti_alias = true;
  float feather = 0;
  std::string label;
};

// Strict about the four numbers and about an unknown `line` text, lenient elsewhere: an optional
// key of the wrong type counts as absent.
EngineResult<Marquee> read_marquee(const Value& params) {
  std::array<std::int32_t, 4> v{};
  constexpr std::array<std::string_view, 4> KEYS{"x", "y", "width", "height"};
  for (std::size_t k = 0; k < KEYS.size(); ++k) {
    auto n = commands::int_i32(RECT, params, KEYS[k]);
    if (!n) return fail(n.error());
    // The result has two layers: an error for a bad value, and an empty optional for an absent
    // key.
    if (!*n) return fail(commands::bad(RECT, fmt::format("missing `{}`", KEYS[k])));
    v[k] = **n;
  }
  Marquee m;
  // The far edge is summed in 64 bits and then capped: x 2147483600 with width 100 ends at
  // 2147483647. A negative width counts as 0 and gives an empty rectangle.
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{v[0]} + std::max(v[2], 0), I32_MAX);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{v[1]} + std::max(v[3], 0), I32_MAX);
  m.rect = {v[0], v[1], static_cast<std::int32_t>(x1), static_cast<std::int32_t>(y1)};
  const Value* mode = member(params, "mode");
  m.mode = mode && mode->is_string() ? mode_code(mode->get_ref<const std::string&>()) : 0;
  const Value* ellipse = member(params, "ellipse");
  m.ellipse = ellipse && ellipse->is_boolean() && ellipse->get<bool>();
  // `line` picks only the label; the geometry still comes from the rectangle.
  const Value* line = member(params, "line");
  if (line && line->is_string()) {
    if (*line == "row") {
      m.label = "Single Row Marquee";
    } else if (*line == "column") {
      m.label = "Single Column Marquee";
    } else {
      // The replace handler keeps dump from throwing when the text holds invalid UTF-8.
      return fail(
          commands::bad(RECT, fmt::format("unknown `line` {} (row|column)",
                                          line->dump(-1, ' ', false, Value::error_handler_t::replace))));
    }
  } else {
    m.label = m.ellipse ? "Elliptical Marquee" : "Rectangular Marquee";
  }
  const Value* aa = member(params, "antiAlias");
  m.anti_alias = !(aa && aa->is_boolean()) || aa->get<bool>();
  const Value* feather = member(params, "feather");
  if (feather && feather->is_number())
    m.feather = static_cast<float>(std::clamp(feather->get<double>(), 0.0, 1000.0));
  return m;
}

// Writes document.selection only as a last step, so a failure leaves the old selection in place.
EngineResult<void> apply_marquee(doc::Document& document, const Marquee& m) {
  const geom::Rect canvas = canvas_of(document);
  if (auto room = check_tiles(canvas, "selecting"); !room) return room;
  Surface shape(marquee::SELECTION);
  if (m.ellipse) {
    // The ellipse gets the unclipped rectangle, because clipping first would change its curve. A
    // plain rectangle can be clipped beforehand.
    shape = marquee::ellipse_surface(m.rect, canvas, m.anti_alias);
  } else if (const geom::Rect r = m.rect.intersect(canvas); !r.is_empty()) {
    const float one = 1.0f;
    shape.fill_rect(r, std::span(&one, 1));
  }
  // Points into the document, so it must not be used once the selection has been overwritten.
  const Surface* current = document.selection ? &*document.selection : nullptr;
  // An area above SIZE_MAX / 3 is passed on as SIZE_MAX, so that tripling it cannot wrap to a
  // small request.
  if (m.feather > 0) {
    // The mask, its blurred copy and the row pass each hold about one float per canvas pixel.
    if (auto room = allocation::capacity(
            canvas.area() > SIZE_MAX / 3 ? SIZE_MAX : static_cast<std::size_t>(canvas.area() * 3),
            "feathering the selection");
        !room) {
      return fail(room.error());
    }
    // The capacity check is made on an estimate; an allocation that still fails becomes an
    // ordinary error.
    try {
      std::vector<float> mask = marquee::mask_from_surface(&shape, canvas);
      mask = marquee::feather(mask, canvas.width(), canvas.height(), m.feather);
      document.selection = marquee::combine(current, mask, canvas, m.mode);
    } catch (const std::bad_alloc&) {
      return fail(allocation::error("feathering the selection"));
    }
    return {};
  }
  Surface result(marquee::SELECTION);
  // Adding to nothing is the same as replacing. Subtracting from nothing or intersecting with it
  // takes neither branch, so the result stays empty and the selection is cleared below.
  if (m.mode == 0 || (m.mode == 1 && !current)) {
    result = std::move(shape);
  } else if (current) {
    const marquee::Rule rule = m.mode == 1 ? add_rule : m.mode == 2 ? subtract_rule : intersect_rule;
    result = marquee::combine_surfaces(*current, shape, canvas, rule);
  }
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
    Surface all(marquee::SELECTION);
    const float one = 1.0f;
    if (const geom::Rect canvas = canvas_of(document); !canvas.is_empty())
      all.fill_rect(canvas, std::span(&one, 1));
    document.selection = std::move(all);
    // The callback declares no return type, so this must match the type of `room` above.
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
    // No selection is read as nothing selected, so its inverse is the whole canvas.
    const Surface source = document.selection ? *document.selection : Surface(marquee::SELECTION);
    // Kept even when it selects nothing: an inverted full selection is still a selection.
    document.selection = inverted(source, canvas_of(document));
    return EngineResult<void>{};
  });
  if (!done) return fail(done.error());
  return Value();
}

EngineResult<Value> rect(Session& session, const Value& params) {
  auto m = read_marquee(params);
  if (!m) return fail(m.error());
  // The label is known only after parsing. `m` is captured by reference, so edit has to run the
  // callback before it returns.
  auto done = session.edit(m->label, [&](doc::Document& document, std::optional<doc::LayerId>&) {
    return apply_marquee(document, *m);
  });
  if (!done) return fail(done.error());
  return Value();
}

std::vector<CommandSpec> specs() {
  std::vector<CommandSpec> out;
  out.push_back(
      CommandSpec{"select.all", "All", {"Select"}, "{}", commands::has_doc, select_all, "Cmd+A", true});
  out.push_back(
      CommandSpec{"select.deselect", "Deselect", {"Select"}, "{}", commands::has_selection, deselect, "Cmd+D", true});
  out.push_back(CommandSpec{
      "select.inverse", "Inverse", {"Select"}, "{}", commands::has_selection, inverse, "Cmd+Shift+I", true});
  // The parameter text is written by hand; a key added to read_marquee has to be added here too.
  out.push_back(
      CommandSpec{std::string(RECT),
                  "Rectangular Selection",
                  {},
                  "{\"x\":i32,\"y\":i32,\"width\":u32,\"height\":u32,\"mode\":\"replace|add|subtract|"
                  "intersect\"=\"replace\",\"ellipse\":bool=false,\"line\":\"row|column\"?,\"antiAlias\":"
                  "bool=true,\"feather\":px=0}",
                  commands::has_doc,
                  rect,
                  std::nullopt,
                  true});
  return out;
}

}  // namespace ostrel::engine::selection_cmds
