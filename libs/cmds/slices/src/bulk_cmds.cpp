// Dividing a slice into a grid, deleting and clearing slices, and slices from the guides.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "slice_cmds.hpp"

namespace ostrel::cmds::slice_cmds {

using engine::EngineError;
using engine::fail;
using engine::Session;
using doc::slices::Slice;
using doc::slices::SliceOrigin;

namespace {

// Upper bound on the pieces of one division. It is needed besides the cap of 1000 on each
// direction: 200 x 50 = 10000 still passes, 200 x 51 = 10200 is refused, though both counts are
// below 1000.
constexpr std::int64_t MAX_PARTS = 10000;

// A count as given: rounded, 1 when missing or not a finite number.
double count_given(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (!v || !v->is_number()) return 1;
  // Rounding goes half away from zero, so 2.5 counts as 3. Zero and negative counts come through
  // unchanged, because divide tests the given values before it relies on the clamped ones.
  const double d = v->get<double>();
  return std::isfinite(d) ? std::round(d) : 1;
}

// The clamp comes before the cast because converting a double outside the int32 range is undefined
// in C++. A guide at 3e9 ends up at 2147483647. NaN must be filtered out by the caller, as
// from_guides does.
std::int32_t nearest_i32(double d) {
  return static_cast<std::int32_t>(std::clamp(std::round(d), -2147483648.0, 2147483647.0));
}

}  // namespace

// Replaces one slice, stored or auto, by a grid of user slices that takes its place in the list.
// Target, counts and size are checked before the edit opens, so a refused request never starts
// one. "horizontal" is the number of rows and "vertical" the number of columns.
EngineResult<Value> divide(Session& session, const Value& params) {
  constexpr std::string_view id = "slice.divide";
  auto target = find(session, params, id);
  if (!target) return fail(std::move(target.error()));
  const double rows_given = count_given(params, "horizontal");
  const double columns_given = count_given(params, "vertical");
  const std::int64_t rows = static_cast<std::int64_t>(std::clamp(rows_given, 1.0, 1000.0));
  const std::int64_t columns = static_cast<std::int64_t>(std::clamp(columns_given, 1.0, 1000.0));
  // One direction may be left out or be 0 as long as the other is above 1: vertical 3 alone gives
  // 1 x 3. The test uses the given values, since after the clamp a 0 looks like a 1.
  if (rows_given <= 1 && columns_given <= 1)
    return fail(bad(id, R"(give "horizontal" (slices down) and/or "vertical" (slices across) > 1)"));
  if (rows * columns > MAX_PARTS)
    return fail(bad(id, fmt::format("{} x {} = {} parts is more than one division makes ({})", rows, columns,
                                    rows * columns, MAX_PARTS)));
  const doc::Document& current = session.active_doc()->document();
  // An auto slice carries its rectangle in the target, while a stored one is looked up by id. The
  // rectangle is copied, so the edit below doesn't depend on the slice that it erases.
  geom::Rect rect;
  if (const auto* a = std::get_if<AutoTarget>(&*target)) {
    rect = a->rect;
  } else {
    const Slice* s = stored(current.slices, std::get<StoredTarget>(*target).id);
    if (!s) return fail(bad(id, "no such slice"));
    rect = s->rect;
  }
  // At least one pixel for each column and row keeps the integer division below from producing an
  // empty piece.
  if (rect.width() < columns || rect.height() < rows)
    return fail(bad(id, "the slice is too small to divide that many times"));

  auto done = session.edit("Divide Slice", [&](doc::Document& document, auto&) -> EngineResult<std::vector<std::uint32_t>> {
    auto& list = document.slices.list;
    // An auto slice is first stored as a user slice, so both kinds of target go through the same
    // erase and insert.
    auto slice_id = store(document.slices, *target);
    if (!slice_id) return fail(std::move(slice_id.error()));
    auto it = std::ranges::find(list, *slice_id, &Slice::id);
    if (it == list.end()) return fail(bad(id, "no such slice"));
    // The slice and its index are copied before the erase, which invalidates the iterator. The
    // copy becomes the first piece, and the index says where the pieces go in.
    const Slice divided = *it;
    const auto at = it - list.begin();
    list.erase(it);
    std::uint32_t largest = 0;
    for (const Slice& s : list) largest = std::max(largest, s.id);
    std::vector<Slice> pieces;
    pieces.reserve(static_cast<std::size_t>(rows * columns));
    // Counted in 64 bits so that running past the last 32-bit id is noticed below instead of
    // wrapping to 0.
    std::uint64_t next = std::uint64_t{largest} + 1;
    const std::int64_t w = rect.width(), h = rect.height();
    for (std::int64_t r = 0; r < rows; ++r) {
      for (std::int64_t c = 0; c < columns; ++c) {
        Slice piece;
        // The first piece keeps the divided slice's id, name, link and other options. The later
        // pieces start from a default Slice and take fresh ids.
        if (pieces.empty()) {
          piece = divided;
        } else {
          // The divided slice was erased before the largest id was taken, so its id can come up
          // again here. With 1 and 2 remaining and slice 3 divided, the pieces get 3, 4, 5 and so
          // on.
          if (next == divided.id) ++next;
          if (next > std::numeric_limits<std::uint32_t>::max())
            return fail(EngineError::failed("slice id space exhausted"));
          piece.id = static_cast<std::uint32_t>(next++);
        }
        piece.origin = SliceOrigin::User;
        // Without this, pieces of a layer-based slice would keep their tie to the layer, and
        // follow_layers would set them all to the layer's bounds.
        piece.layer.reset();
        // Each edge is computed from the whole width or height, so neighbours share an edge
        // exactly and the remainder is spread out. A width of 10 in 3 columns from x 0 gives edges
        // 0, 3, 6, 10.
        piece.rect = {static_cast<std::int32_t>(rect.x0 + c * w / columns),
                      static_cast<std::int32_t>(rect.y0 + r * h / rows),
                      static_cast<std::int32_t>(rect.x0 + (c + 1) * w / columns),
                      static_cast<std::int32_t>(rect.y0 + (r + 1) * h / rows)};
        pieces.push_back(std::move(piece));
      }
    }
    std::vector<std::uint32_t> ids;
    for (const Slice& p : pieces) ids.push_back(p.id);
    list.insert(list.begin() + at, std::make_move_iterator(pieces.begin()), std::make_move_iterator(pieces.end()));
    return ids;
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"slices", *done}, {"count", rows * columns}};
}

// Takes either a "slices" array of ids or a single target as find reads it. In the array, ids that
// don't exist are skipped, but an entry that is no valid id fails the whole command.
EngineResult<Value> remove(Session& session, const Value& params) {
  constexpr std::string_view id = "slice.delete";
  std::vector<std::uint32_t> ids;
  if (const Value* listed = engine::params::member(params, "slices"); listed && listed->is_array()) {
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    std::vector<std::uint32_t> given;
    for (const Value& e : *listed) {
      auto one = engine::params::u32_id(id, "slices", e);
      if (!one) return fail(std::move(one.error()));
      given.push_back(*one);
    }
    for (std::uint32_t one : given) {
      // A slice named twice is still one slice removed.
      if (stored(state->document().slices, one) && std::ranges::find(ids, one) == ids.end()) ids.push_back(one);
    }
    // Failing here keeps an edit that removes nothing from being made. With only slice 4 stored,
    // the list 4, 4, 9 deletes one slice, while 9 alone is refused.
    if (ids.empty()) return fail(bad(id, "none of the slices exist"));
  } else {
    auto target = find(session, params, id);
    if (!target) return fail(std::move(target.error()));
    const auto* s = std::get_if<StoredTarget>(&*target);
    // Auto slices have no entry in the list, so there is nothing to erase.
    if (!s) return fail(bad(id, "that is an auto slice"));
    ids.push_back(s->id);
  }
  auto done = session.edit("Delete Slice", [&](doc::Document& document, auto&) -> EngineResult<void> {
    std::erase_if(document.slices.list, [&](const Slice& s) { return std::ranges::find(ids, s.id) != ids.end(); });
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"deleted", ids.size()}};
}

EngineResult<Value> clear(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Taken before the edit, which empties the list that it counts.
  const std::size_t count = state->document().slices.list.size();
  auto done = session.edit("Clear Slices", [&](doc::Document& document, auto&) -> EngineResult<void> {
    document.slices.list.clear();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"cleared", count}};
}

// Replaces all slices by the grid that the guides cut out of the canvas, numbering ids from 1 row
// by row.
EngineResult<Value> from_guides(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& current = state->document();
  const geom::Rect canvas = geom::Rect::from_size(current.size.width, current.size.height);
  auto edges = [](const std::vector<double>& guides, std::int32_t end, bool& added) {
    // The canvas borders are always edges, and guides on or outside them are ignored. For a width
    // of 100, guides at 0, 30, 30.4 and 150 leave 0, 30, 100.
    std::vector<std::int32_t> out{0, end};
    for (double g : guides) {
      if (!std::isfinite(g)) continue;
      const std::int32_t at = nearest_i32(g);
      if (at > 0 && at < end) {
        out.push_back(at);
        added = true;
      }
    }
    std::ranges::sort(out);
    // Guides that round to the same pixel would otherwise give slices of no width; unique needs
    // the sorted order made just above.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
  };
  bool added = false;
  const std::vector<std::int32_t> columns = edges(current.guides.vertical, canvas.x1, added);
  const std::vector<std::int32_t> rows = edges(current.guides.horizontal, canvas.y1, added);
  // A guide in one direction is enough, since both calls share the flag. Without any, the existing
  // slices stay instead of giving way to a single slice over the canvas.
  if (!added) return fail(EngineError::failed("the document has no guides inside the canvas"));
  const std::size_t count = (columns.size() - 1) * (rows.size() - 1);
  auto done = session.edit("Slices From Guides", [&](doc::Document& document, auto&) -> EngineResult<void> {
    document.slices.list.clear();
    std::uint32_t next = 1;
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
      for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
        Slice slice;
        slice.id = next++;
        slice.origin = SliceOrigin::User;
        slice.rect = {columns[c], rows[r], columns[c + 1], rows[r + 1]};
        document.slices.list.push_back(std::move(slice));
      }
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"slices", count}};
}

}  // namespace ostrel::cmds::slice_cmds
