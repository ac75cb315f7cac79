/*
 * Turns the parameters of a column and row layout into guide positions and puts them into the
 * document as one edit. calculate reads and checks the parameters, picks the target rectangles,
 * and lays out each one through axis, which sends its positions through push_unique so that
 * coinciding guides merge. It works on a copy of the document's guides, and new_guide_layout
 * stores that copy only when the whole calculation has succeeded. Errors travel back as results,
 * and the first one found ends the work.
 */
#include "guide_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::guide_layout {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

constexpr std::string_view ID = "view.newGuideLayout";
constexpr std::uint64_t MOST_CELLS = 1000;
// Limits the estimate of lines over all targets, counted before merging. With 1000 columns and
// 1000 rows one target counts 2 · (1000 + 1000 + 4) = 4008, so three targets (12024) pass and four
// (16032) are refused.
constexpr std::uint64_t MOST_LINES = 16000;
constexpr double SAME = 0.01;    // guides closer than this are one guide
constexpr double SLACK = 0.001;  // what a layout may overrun its span by, for rounding

EngineError bad(std::string_view message) {
  return engine::params::bad(ID, message);
}

// A missing key means 0, which axis takes as nothing to lay out. The value must be stored as an
// integer, so 3.0 is refused.
EngineResult<std::uint64_t> count(const Value& params, const char* key) {
  const Value* v = engine::params::member(params, key);
  if (!v) return 0;
  const std::optional<std::uint64_t> n =
      v->is_number_integer() ? engine::params::non_negative(*v) : std::nullopt;
  if (!n) return fail(bad(fmt::format("{} must be a whole number", key)));
  if (*n > MOST_CELLS) return fail(bad(fmt::format("{} must be {} or fewer (got {})", key, MOST_CELLS, *n)));
  return *n;
}

bool finite_non_negative(const Value& v) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  return std::isfinite(d) && d >= 0;  // −0 passes
}

// Missing and null both give the fallback; a value of the wrong kind is an error, not a fallback.
EngineResult<double> number(const Value& params, const char* key, double fallback) {
  const Value* v = engine::params::member(params, key);
  if (!v || v->is_null()) return fallback;
  if (!finite_non_negative(*v)) return fail(bad(fmt::format("{} must be a finite non-negative number", key)));
  return v->get<double>();
}

EngineResult<bool> flag(const Value& params, const char* key) {
  const Value* v = engine::params::member(params, key);
  if (!v) return false;
  if (!v->is_boolean()) return fail(bad(fmt::format("{} must be a boolean", key)));
  return v->get<bool>();
}

struct Margins {
  double top = 0, left = 0, bottom = 0, right = 0;
  // Zero on all sides means no margin was asked for, and calculate then adds no edge guides.
  bool any() const { return top != 0 || left != 0 || bottom != 0 || right != 0; }
};

// Takes either one number for all four sides or an array in the order top, left, bottom, right:
// [10, 20, 30, 40] puts 20 on the left and 40 on the right.
EngineResult<Margins> margins(const Value& params) {
  const Value* v = engine::params::member(params, "margin");
  if (v && v->is_array()) {
    if (v->size() != 4) return fail(bad("margin must contain top, left, bottom and right"));
    for (const Value& side : *v) {
      if (!finite_non_negative(side)) return fail(bad("margins must be finite non-negative numbers"));
    }
    return Margins{(*v)[0].get<double>(), (*v)[1].get<double>(), (*v)[2].get<double>(),
                   (*v)[3].get<double>()};
  }
  // Reached for a missing margin too, which gives 0 on each side; a value that is neither an array
  // nor a number gets its error from here.
  auto all = number(params, "margin", 0);
  if (!all) return fail(std::move(all.error()));
  return Margins{*all, *all, *all, *all};
}

// The artboards holding the selected layers, each once, in document order.
std::vector<geom::Rect> selected_artboards(const engine::DocState& state) {
  const doc::Document& document = state.document();
  std::vector<doc::LayerId> held;
  for (doc::LayerId id : state.selected_layers()) {
    if (const auto board = document.artboard_of(id)) held.push_back(*board);
  }
  std::vector<geom::Rect> out;
  // Walking the document's boards, not the held ids, is what gives document order and lists a
  // board once even when several selected layers sit in it.
  for (const doc::ArtboardEntry& board : document.artboards()) {
    if (std::ranges::find(held, board.id) != held.end()) out.push_back(board.artboard->rect);
  }
  return out;
}

// Gives the rectangles to lay out and sets `artboards`, which later decides whether clearing
// touches the whole document or just the guides within those rectangles.
EngineResult<std::vector<geom::Rect>> targets(const engine::DocState& state, const Value& params,
                                              bool& artboards) {
  const Value* v = engine::params::member(params, "target");
  artboards = false;
  if (v && !v->is_string()) return fail(bad("target must be a string"));
  const std::string word = v ? v->get<std::string>() : "document";
  if (word == "document") {
    // The document's sides are unsigned, so they are capped at what a signed 32-bit coordinate can
    // hold before the cast.
    constexpr std::uint64_t MAX = std::numeric_limits<std::int32_t>::max();
    const doc::Document& d = state.document();
    return std::vector<geom::Rect>{{0, 0,
                                    static_cast<std::int32_t>(std::min<std::uint64_t>(d.size.width, MAX)),
                                    static_cast<std::int32_t>(std::min<std::uint64_t>(d.size.height, MAX))}};
  }
  if (word != "selectedArtboards") return fail(bad("target must be document or selectedArtboards"));
  artboards = true;
  std::vector<geom::Rect> boards = selected_artboards(state);
  if (boards.empty()) return fail(bad("select an artboard or a layer inside one"));
  return boards;
}

// Skipping a near duplicate is a success; only a value that is not finite fails. With 100 in the
// list, 100.005 is dropped and 100.02 is added.
EngineResult<void> push_unique(std::vector<double>& list, double value) {
  if (!std::isfinite(value)) return fail(bad("guide coordinates exceed the supported range"));
  if (std::ranges::any_of(list, [&](double p) { return std::abs(p - value) < SAME; })) return {};
  list.push_back(value);
  return {};
}

// `n` cells of `size` (0: as wide as fit) with gutters between them, from `start` to `end`.
EngineResult<void> axis(std::uint64_t n, bool center, std::vector<double>& list, double start, double end,
                        double size, double gutter) {
  if (n == 0) return {};
  const double cells = static_cast<double>(n);
  // n cells have n - 1 gutters between them: 3 cells with a gutter of 10 spend 20 on gutters.
  const double span = end - start, gutters = (cells - 1) * gutter;
  const auto no_fit = [] { return fail(bad("count, size and gutter must fit inside the target margins")); };
  if (size > 0) {
    // Three cells of 100 with gutters of 10 take 320; centred in a span of 400 they start (400 -
    // 320) / 2 = 40 further on.
    const double total = size * cells + gutters;
    if (!std::isfinite(total) || total > span + SLACK) return no_fit();
    if (center) start += (span - total) / 2;
  } else {
    // Cells without a size share what the gutters leave: a span of 320 gives (320 - 20) / 3 = 100
    // each. Gutters that use up the span make this zero or negative, which is refused. Centring
    // has no effect here, as the cells fill the span.
    size = (span - gutters) / cells;
    if (!(size > 0) || gutters + size * cells > span + SLACK || !std::isfinite(size)) return no_fit();
  }
  const double step = size + gutter;
  for (std::uint64_t i = 0; i < n; ++i) {
    // Worked out from the start each time, so rounding errors do not add up over many cells.
    const double p = start + static_cast<double>(i) * step;
    if (auto ok = push_unique(list, p); !ok) return ok;
    // Without a gutter this is also the start of the next cell, and push_unique keeps one of the
    // two: 3 cells then make 4 guides instead of 6.
    if (auto ok = push_unique(list, p + size); !ok) return ok;
  }
  return {};
}

}  // namespace

// Reads the parameters in a fixed order, so with several bad ones the first in that order is
// reported. The session is const here, and the result holds both the new positions and the
// complete set of guides to store.
EngineResult<Layout> calculate(const engine::Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto columns = count(params, "columns");
  if (!columns) return fail(std::move(columns.error()));
  auto rows = count(params, "rows");
  if (!rows) return fail(std::move(rows.error()));
  auto width = number(params, "width", 0);
  if (!width) return fail(std::move(width.error()));
  auto height = number(params, "height", 0);
  if (!height) return fail(std::move(height.error()));
  auto gutter = number(params, "gutter", 0);
  if (!gutter) return fail(std::move(gutter.error()));
  // Rows take the column gutter unless they have one of their own.
  auto row_gutter = number(params, "rowGutter", *gutter);
  if (!row_gutter) return fail(std::move(row_gutter.error()));
  auto center = flag(params, "centerColumns");
  if (!center) return fail(std::move(center.error()));
  auto clear = flag(params, "clearExisting");
  if (!clear) return fail(std::move(clear.error()));
  auto margin = margins(params);
  if (!margin) return fail(std::move(margin.error()));
  bool on_artboards = false;
  auto rects = targets(*state, params, on_artboards);
  if (!rects) return fail(std::move(rects.error()));
  // At most 2000 cells and 8000 targets' worth: the product cannot overflow 64 bits.
  if (2 * (*columns + *rows + 4) * rects->size() > MOST_LINES) {
    return fail(bad("the selected targets would create too many guide lines"));
  }

  Layout out;
  const Margins& m = *margin;
  for (const geom::Rect& r : *rects) {
    const double left = r.x0 + m.left, top = r.y0 + m.top, right = r.x1 - m.right, bottom = r.y1 - m.bottom;
    // Margins that meet are refused as well: 50 left and 50 right on a width of 100 leave 50 < 50,
    // which is false.
    if (!(left < right) || !(top < bottom)) return fail(bad("margins must leave space inside the target"));
    // One non-zero margin brings guides on all four edges, those with a zero margin included. A
    // margin of [10, 0, 0, 0] on a 100 x 100 canvas gives horizontals at 10 and 100 and verticals
    // at 0 and 100.
    if (m.any()) {
      const std::pair<std::vector<double>*, double> edges[] = {
          {&out.vertical, left}, {&out.vertical, right}, {&out.horizontal, top}, {&out.horizontal, bottom}};
      for (const auto& [list, at] : edges) {
        if (auto ok = push_unique(*list, at); !ok) return fail(std::move(ok.error()));
      }
    }
    // The targets share the two lists, so artboards that line up get one guide where their edges
    // coincide.
    if (auto ok = axis(*columns, *center, out.vertical, left, right, *width, *gutter); !ok)
      return fail(std::move(ok.error()));
    if (auto ok = axis(*rows, *center, out.horizontal, top, bottom, *height, *row_gutter); !ok)
      return fail(std::move(ok.error()));
  }
  // Still empty when there is neither a count nor a margin, as each cell or edge would have added
  // at least one guide.
  if (out.vertical.empty() && out.horizontal.empty())
    return fail(bad(R"(give "columns", "rows" or a "margin")"));

  out.guides = state->document().guides;
  doc::Guides& g = out.guides;
  if (*clear) {
    if (on_artboards) {
      // A guide is tested along its own axis alone: a vertical guide goes when its x lies within a
      // selected board, edges included, wherever the board sits vertically.
      const auto inside = [&](double p, bool vertical) {
        return std::ranges::any_of(*rects, [&](const geom::Rect& r) {
          const double lo = vertical ? r.x0 : r.y0, hi = vertical ? r.x1 : r.y1;
          return lo <= p && p <= hi;
        });
      };
      std::erase_if(g.vertical, [&](double x) { return inside(x, true); });
      std::erase_if(g.horizontal, [&](double y) { return inside(y, false); });
    } else {
      g.vertical.clear();
      g.horizontal.clear();
      g.colors.clear();
    }
    g.prune_colors();
  }
  // The result can be ignored because these values passed the finite check on their way into
  // `out`. A new guide within 0.01 of one that was kept is left out, so the final count can be
  // lower than the number laid out.
  for (double x : out.vertical) (void)push_unique(g.vertical, x);
  for (double y : out.horizontal) (void)push_unique(g.horizontal, y);
  return out;
}

// The calculation runs before the edit, so a refused layout opens no edit at all.
EngineResult<Value> new_guide_layout(engine::Session& session, const Value& params) {
  auto layout = calculate(session, params);
  if (!layout) return fail(std::move(layout.error()));
  auto done = session.edit("New Guide Layout", [&](doc::Document& document, std::optional<doc::LayerId>&) {
    document.guides = layout->guides;
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"horizontal", layout->guides.horizontal.size()},
               {"vertical", layout->guides.vertical.size()}};
}

}  // namespace ostrel::cmds::guide_layout
