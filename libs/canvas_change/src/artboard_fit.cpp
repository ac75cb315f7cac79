/*
 * Keeps the canvas large enough for its artboards and finds room for a duplicated one. fit_canvas
 * measures the boards, moves the whole document when one starts left of or above the origin, then
 * resizes through set_canvas_size, which redraws what depends on the canvas. place_copy expects
 * the copy to be in the document already, slides it right to a free spot and finishes with
 * fit_canvas.
 */
#include "ostrel/canvas_change/artboard_fit.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "ostrel/canvas_change/canvas_change.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/vector/vector_transform.hpp"

namespace ostrel::canvas_change {
namespace {

using engine::EngineError;
using engine::fail;

constexpr std::int64_t I32_MIN = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t I32_MAX = std::numeric_limits<std::int32_t>::max();

// The shift that brings the low edge to 0, unless the boards spread too far for the canvas.
std::int64_t shift_of(std::int64_t low, std::int64_t high) {
  // Negating I32_MIN gives 2147483648, one more than a 32-bit shift can carry, so such an edge is
  // left where it is. With low -200 and high 1000 the result is 200.
  if (high - low > ARTBOARD_MAX_CANVAS || low == I32_MIN) return 0;
  return -low;
}

}  // namespace

engine::EngineResult<void> set_canvas_size(doc::Document& document, std::int64_t width, std::int64_t height) {
  const auto side = [](std::int64_t v) { return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, ARTBOARD_MAX_CANVAS)); };
  const geom::Size size{side(width), side(height)};
  if (size == document.size) return {};
  document.size = size;
  // refresh takes the canvas size from the snapshot, so the copy is made after the new size is
  // stored.
  const doc::Document snapshot = document;
  return refresh(snapshot, document.layers, false);
}

engine::EngineResult<void> fit_canvas(doc::Document& document) {
  // Measuring starts from the canvas itself, so boards lying inside it don't shrink it. A board
  // from -200 to 300 on a canvas 1000 wide gives dx 200 and a new width of 1200.
  std::int64_t min_x = 0, min_y = 0;
  std::int64_t max_x = document.size.width, max_y = document.size.height;
  for (const doc::ArtboardEntry& board : document.artboards()) {
    const geom::Rect& r = board.artboard->rect;
    min_x = std::min<std::int64_t>(min_x, r.x0);
    min_y = std::min<std::int64_t>(min_y, r.y0);
    max_x = std::max<std::int64_t>(max_x, r.x1);
    max_y = std::max<std::int64_t>(max_y, r.y1);
  }
  std::int64_t dx = shift_of(min_x, max_x), dy = shift_of(min_y, max_y);
  // The move changes nothing when it refuses; the boards then stay where they are.
  const bool moved = (dx != 0 || dy != 0) &&
                     translate_doc(document, "", static_cast<std::int32_t>(dx), static_cast<std::int32_t>(dy));
  if (!moved) dx = dy = 0;
  const geom::Size before = document.size;
  if (auto sized = set_canvas_size(document, max_x + dx, max_y + dy); !sized) return sized;
  if (moved && document.size == before) {
    const doc::Document snapshot = document;
    return refresh(snapshot, document.layers, false);
  }
  return {};
}

engine::EngineResult<void> place_copy(doc::Document& document, doc::LayerId id) {
  const doc::Layer* copy = document.layer(id);
  if (!copy) return fail(EngineError::no_such_layer(id));
  const auto* group = copy->content.group();
  if (!group || !group->artboard) return {};
  const geom::Rect r = group->artboard->rect;
  const std::int64_t w = std::max<std::int64_t>(std::int64_t{r.x1} - r.x0, 0);
  std::vector<geom::Rect> others;
  for (const doc::ArtboardEntry& board : document.artboards()) {
    if (board.id != id) others.push_back(board.artboard->rect);
  }
  // Only the source's row is searched, rightwards; each step jumps past every board in the way.
  std::int64_t cx = std::int64_t{r.x1} + ARTBOARD_GAP;
  // A jump puts cx beyond the right edge of at least one board, which can't collide again because
  // cx only grows; others.size() jumps and one last free check are therefore enough.
  for (std::size_t step = 0; step <= others.size(); ++step) {
    std::optional<std::int64_t> past;
    for (const geom::Rect& o : others) {
      if (o.x0 < cx + w && cx < o.x1 && o.y0 < r.y1 && r.y0 < o.y1) past = std::max(past.value_or(o.x1), std::int64_t{o.x1});
    }
    if (!past) break;
    cx = *past + ARTBOARD_GAP;
  }
  const std::int64_t d = cx - r.x0;
  if (d < I32_MIN || d > I32_MAX || cx + w > I32_MAX) {
    return fail(EngineError::failed("no room for a copy of artboard \"" + copy->name +
                                    "\" right of it; duplicate it in place (\"inPlace\": true) and move it"));
  }
  // The canvas is widened before the move because translate_layer lays text out only as far as the
  // canvas of its reference document shows it.
  if (auto sized = set_canvas_size(document, std::max<std::int64_t>(document.size.width, cx + w), document.size.height);
      !sized)
    return sized;
  const doc::Document reference = document;
  doc::Layer& layer = *document.layer_mut(id);
  if (auto moved = translate_layer(reference, layer, static_cast<std::int32_t>(d), 0); !moved) return moved;
  // translate_layer leaves shapes and vector masks alone, so they get the same offset here.
  vector::translate_vectors(reference, layer, static_cast<double>(d), 0);
  return fit_canvas(document);
}

}  // namespace ostrel::canvas_change
