/*
 * Finds a free place for a copied artboard to the right of its source and moves the copy there.
 * place_copy searches along the source's row, widens the canvas, translates the layer and lets
 * fit_canvas have the last word. fit_canvas changes nothing itself and checks every artboard in
 * the document, not just the copy.
 */
#include "artboard_place.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "arrange_cmds.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::cmds::artboard_place {

using engine::EngineError;
using engine::fail;

namespace {

constexpr std::int64_t GAP = 100;
constexpr std::int64_t MAX_CANVAS = 300000;

}  // namespace

engine::EngineResult<void> place_copy(doc::Document& document, doc::LayerId id) {
  const doc::Layer* copy = document.layer(id);
  if (!copy) return fail(EngineError::no_such_layer(id));
  const auto* group = copy->content.group();
  if (!group || !group->artboard) return {};
  // The copy still has its source's rectangle here, so r serves as the source's position too.
  const geom::Rect r = group->artboard->rect;
  const std::int64_t w = std::max<std::int64_t>(std::int64_t{r.x1} - r.x0, 0);
  std::vector<geom::Rect> others;
  for (const doc::ArtboardEntry& board : document.artboards()) {
    if (board.id != id) others.push_back(board.artboard->rect);
  }
  // Only the source's row is searched, rightwards; each step jumps past every board in the way.
  std::int64_t cx = std::int64_t{r.x1} + GAP;
  // A board that blocked once ends left of the new cx and can't block again, so others.size()
  // jumps and one last check are enough. With a source at 0..1000 and a board at 1100..2000 in its
  // row, cx goes from 1100 to 2100.
  for (std::size_t step = 0; step <= others.size(); ++step) {
    std::optional<std::int64_t> past;
    for (const geom::Rect& o : others) {
      // The comparisons are strict, so boards that merely touch the candidate place don't block
      // it.
      if (o.x0 < cx + w && cx < o.x1 && o.y0 < r.y1 && r.y0 < o.y1) past = std::max(past.value_or(o.x1), std::int64_t{o.x1});
    }
    if (!past) break;
    cx = *past + GAP;
  }
  const std::int64_t d = cx - r.x0;
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  // Both the shift and the copy's new right edge must fit the int32 coordinates.
  if (d < lo || d > hi || cx + w > hi) {
    return fail(EngineError::failed("no room for a copy of artboard \"" + copy->name +
                                    "\" right of it; duplicate it in place (\"inPlace\": true) and move it"));
  }
  // The canvas never gets narrower than it was, unless it exceeds the cap. A copy ending past the
  // cap isn't refused here; fit_canvas finds it off the canvas and fails.
  const std::int64_t width = std::clamp<std::int64_t>(std::max<std::int64_t>(document.size.width, cx + w), 1, MAX_CANVAS);
  document.size.width = static_cast<std::uint32_t>(width);
  // Taken after the widening, so translate_layer reads a document with the new width while the
  // layer itself is being changed.
  const doc::Document reference = document;
  if (auto moved =
          arrange_cmds::translate_layer(reference, *document.layer_mut(id), static_cast<std::int32_t>(d), 0);
      !moved)
    return moved;
  return fit_canvas(document);
}

engine::EngineResult<void> fit_canvas(const doc::Document& document) {
  const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
  for (const doc::ArtboardEntry& board : document.artboards()) {
    const geom::Rect& rect = board.artboard->rect;
    // A board partly outside loses area in the intersection: 1900..2500 on a canvas 2000 wide
    // comes back as 1900..2000 and is refused.
    if (rect.intersect(canvas) != rect) {
      return fail(EngineError::failed("growing the canvas to fit artboards is not available in this build"));
    }
  }
  return {};
}

}  // namespace ostrel::cmds::artboard_place
