/*
 * Answers caret queries on type layers: where a character index sits, which character lies under a
 * point, and where a keyboard move leads. Each command checks its params, then calls frame to lay
 * the layer out afresh and bundle the layout with the layer's transform. Callers speak in
 * character indices and document coordinates, while the layout works in byte offsets and text
 * space, so the helpers here convert between the two. The commands only read the document.
 */
#include "type_caret_cmds.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/layout_geometry.hpp"
#include "type_text_kit.hpp"

namespace ostrel::cmds::type {

namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

constexpr std::string_view CARET = "type.caret";
constexpr std::string_view HIT = "type.hitTest";
constexpr std::string_view NAVIGATE = "type.navigate";

// Checks the form only. The upper bound needs the text, so check_index tests it once the frame
// exists.
EngineResult<std::size_t> req_index(const Value& params, std::string_view id) {
  const Value* v = engine::params::member(params, "index");
  if (!v) return fail(bad(id, "missing `index`"));
  const auto index = engine::params::non_negative(*v);
  if (!index) return fail(bad(id, "`index` must be a character index"));
  return static_cast<std::size_t>(*index);
}

EngineResult<double> req_f64(const Value& params, std::string_view key, std::string_view id) {
  const Value* v = engine::params::member(params, key);
  if (!v) return fail(bad(id, fmt::format("missing `{}`", key)));
  // The type is tested before the value is read as a double; infinities and NaN are refused so
  // that they never reach the transform arithmetic.
  if (!v->is_number() || !std::isfinite(v->get<double>())) return fail(bad(id, fmt::format("`{}` must be a finite number", key)));
  return v->get<double>();
}

// A null "layer" counts as absent and falls back to the active layer. Whether a named id exists
// and is a type layer is left to frame.
EngineResult<doc::LayerId> resolve_layer(const engine::Session& session, const Value& params, std::string_view id) {
  const Value* v = engine::params::member(params, "layer");
  if (v && !v->is_null()) {
    const auto layer = engine::params::non_negative(*v);
    if (!layer) return fail(bad(id, "`layer` must be a layer id"));
    return doc::LayerId{*layer};
  }
  const engine::DocState* state = session.active_doc();
  // Without a document this already fails here, so the callers' own no-document error is reached
  // only when a layer was named.
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  return *state->active;
}

// One type layer ready for geometry queries. The layout is in text space, transform leads from
// there to document space, and pixels is already in document space. pixels stays unset when the
// layer has no cached drawing or an empty one.
struct Frame {
  std::string text;
  text::TextLayout layout;
  geom::Affine transform;
  doc::LayerId layer;
  std::optional<geom::Rect> pixels;

  // Text space from document space; the point itself when the transform cannot be inverted.
  std::array<double, 2> to_text(double x, double y) const {
    // The forward map is x' = a*x + c*y + e and y' = b*x + d*y + f; this solves it for x and y.
    // With a = d = 2, b = c = 0, e = 10 and f = 20, the document point (14, 26) gives det 4 and
    // the text point (2, 3).
    const auto& [a, b, c, d, e, f] = transform.m;
    const double det = a * d - b * c;
    if (std::abs(det) < 1e-12) return {x, y};
    return {(d * (x - e) - c * (y - f)) / det, (a * (y - f) - b * (x - e)) / det};
  }

  // Two tests in turn: the line box in text space, then the drawn pixels in document space, so ink
  // that reaches outside the line box still counts as a hit.
  bool contains(double x_doc, double y_doc) const {
    const auto [x, y] = to_text(x_doc, y_doc);
    if (const auto box = layout.line_bounds()) {
      const double left = box->x0, right = box->x1, top = box->y0, bottom = box->y1;
      // In a vertical layout the box has x along the line and y across the lines, and text space
      // turns that into (-across, along). A box with y from 5 to 20 therefore covers text x from
      // -20 to -5.
      const bool inside = layout.vertical ? (-bottom <= x && x <= -top && left <= y && y <= right)
                                          : (left <= x && x <= right && top <= y && y <= bottom);
      if (inside) return true;
    }
    return pixels && pixels->x0 <= x_doc && x_doc <= pixels->x1 && pixels->y0 <= y_doc && y_doc <= pixels->y1;
  }
};

EngineResult<Frame> frame(const doc::Document& document, doc::LayerId id, std::string_view cmd) {
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  const doc::TextLayer* text = layer->content.text();
  if (!text) return fail(bad(cmd, not_type_layer(*layer).message()));
  Frame f{text->text, {}, text->transform, id, std::nullopt};
  if (text->cache) {
    const geom::Rect r = text->cache->content_bounds();
    // The edges in contains are inclusive, so an empty rectangle kept here could still match a
    // point lying on it.
    if (!r.is_empty()) f.pixels = r;
  }
  // Laid out at the document's resolution on each call, so the answer follows the current text and
  // not an earlier drawing.
  f.layout = layout(*text, resolution_of(document));
  return f;
}

EngineResult<void> check_index(std::string_view text, std::size_t index, std::string_view id) {
  const std::size_t count = kit::char_count(text);
  // An index equal to the count is valid, being the caret after the last character: a text of 3
  // characters accepts 0 to 3 and refuses 4.
  if (index > count)
    return fail(bad(id, fmt::format("index {} is past the end of the text ({} characters)", index, count)));
  return {};
}

EngineResult<std::array<double, 2>> doc_point(const geom::Affine& t, float x, float y) {
  const auto& [a, b, c, d, e, f] = t.m;
  // Computed in double and then checked, because a huge transform can overflow and the caller must
  // get an error instead of an infinite coordinate.
  const double X = a * double(x) + c * double(y) + e;
  const double Y = b * double(x) + d * double(y) + f;
  if (!std::isfinite(X) || !std::isfinite(Y)) return fail(bad(CARET, "the caret is not a finite point"));
  return std::array<double, 2>{X, Y};
}

// The text-space column a line move keeps: where the caret's mid-height meets the document x.
float column(const Frame& f, std::size_t index, std::optional<double> x_doc) {
  const auto caret = f.layout.caret(text::byte_index(f.text, index));
  if (!x_doc) return caret.x;
  const auto& [a, b, c, d, e, ff] = f.transform.m;
  // Solves the forward map for the position along the line. Horizontally the point is (col, m), so
  // col = (x - e - c*m) / a; vertically it is (-m, col), so col = (x - e + a*m) / c. With a = 2, c
  // = 0, e = 10 and a document x of 30, the column is 10.
  const double q = f.layout.vertical ? c : a;
  // Here document x hardly changes along the line, as in upright vertical text where c is 0, so
  // the caret's own column is used.
  if (std::abs(q) < 1e-8) return caret.x;
  const double m = (double(caret.top) + caret.bottom) / 2;
  const double k = f.layout.vertical ? a : -c;
  const double col = (m * k + (*x_doc - e)) / q;
  return std::isfinite(col) ? float(col) : caret.x;
}

const engine::DocState* require_doc(const engine::Session& session) { return session.active_doc(); }

}  // namespace

EngineResult<Value> type_caret(engine::Session& session, const Value& params) {
  auto index = req_index(params, CARET);
  if (!index) return fail(index.error());
  auto id = resolve_layer(session, params, CARET);
  if (!id) return fail(id.error());
  const engine::DocState* state = require_doc(session);
  if (!state) return fail(EngineError::no_document());
  auto f = frame(state->document(), *id, CARET);
  if (!f) return fail(f.error());
  // Must pass before the index is turned into a byte offset for the layout.
  if (auto ok = check_index(f->text, *index, CARET); !ok) return fail(ok.error());
  const std::uint64_t byte = text::byte_index(f->text, *index);
  // Both ends go through the transform separately, so a rotated or skewed layer gets a slanted
  // caret.
  const auto [p0, p1] = f->layout.caret_segment(byte);
  auto q0 = doc_point(f->transform, p0.x, p0.y);
  if (!q0) return fail(q0.error());
  auto q1 = doc_point(f->transform, p1.x, p1.y);
  if (!q1) return fail(q1.error());
  std::size_t line = 0;
  const auto& lines = f->layout.lines;
  if (!lines.empty()) {
    line = lines.size() - 1;
    for (std::size_t i = lines.size(); i-- > 0;) {
      if (lines[i].start <= byte && byte <= lines[i].end) {
        line = i;
        break;
      }
    }
  }
  return Value{{"index", *index},
               {"line", line},
               {"segment", Value::array({Value::array({(*q0)[0], (*q0)[1]}), Value::array({(*q1)[0], (*q1)[1]})})}};
}

// A named layer is used even when the point lies outside it, and "inside" tells the caller so.
// Without a name the point must fall within a layer, so "inside" is then true.
EngineResult<Value> type_hit_test(engine::Session& session, const Value& params) {
  auto x = req_f64(params, "x", HIT);
  if (!x) return fail(x.error());
  auto y = req_f64(params, "y", HIT);
  if (!y) return fail(y.error());
  const engine::DocState* state = require_doc(session);
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  std::optional<Frame> hit;
  const Value* layer = engine::params::member(params, "layer");
  if (layer && !layer->is_null()) {
    const auto named = engine::params::non_negative(*layer);
    if (!named) return fail(bad(HIT, "`layer` must be a layer id"));
    auto f = frame(document, doc::LayerId{*named}, HIT);
    if (!f) return fail(f.error());
    hit = std::move(*f);
  } else {
    // Visible type layers whose groups are all visible, topmost first, as the Type tool picks.
    std::vector<doc::LayerId> candidates;
    std::vector<bool> shown;
    for (const doc::WalkEntry& e : document.walk()) {
      // shown[d] says whether the current entry at depth d and all its ancestors are visible. The
      // resize drops what a deeper branch left behind. This relies on the walk giving a group
      // before its children: below a hidden group at depth 0, shown[1] is false.
      shown.resize(e.depth + 1);
      shown[e.depth] = e.layer->visible && (e.depth == 0 || shown[e.depth - 1]);
      if (shown[e.depth] && e.layer->content.text()) candidates.push_back(e.layer->id);
    }
    for (auto it = candidates.rbegin(); it != candidates.rend() && !hit; ++it) {
      auto f = frame(document, *it, HIT);
      // A layer that cannot be framed is passed over instead of ending the search. Layers after
      // the first hit are not laid out at all.
      if (f && f->contains(*x, *y)) hit = std::move(*f);
    }
    if (!hit) return fail(bad(HIT, "no type layer under the point"));
  }
  const auto [tx, ty] = hit->to_text(*x, *y);
  const text::CharHit c = text::hit_char(hit->layout, hit->text, {float(tx), float(ty)});
  return Value{{"layer", hit->layer.value}, {"index", c.index}, {"line", c.line}, {"inside", hit->contains(*x, *y)}};
}

EngineResult<Value> type_navigate(engine::Session& session, const Value& params) {
  auto index = req_index(params, NAVIGATE);
  if (!index) return fail(index.error());
  const Value* move = engine::params::member(params, "move");
  if (!move || !move->is_string()) return fail(bad(NAVIGATE, "missing `move`"));
  std::optional<double> x;
  // x is checked whenever it is given, though only linePrev and lineNext use it. Sending the same
  // x with repeated line moves keeps the column even when a short line lies between.
  if (const Value* v = engine::params::member(params, "x"); v && !v->is_null()) {
    auto got = req_f64(params, "x", NAVIGATE);
    if (!got) return fail(got.error());
    x = *got;
  }
  auto id = resolve_layer(session, params, NAVIGATE);
  if (!id) return fail(id.error());
  const engine::DocState* state = require_doc(session);
  if (!state) return fail(EngineError::no_document());
  auto f = frame(state->document(), *id, NAVIGATE);
  if (!f) return fail(f.error());
  if (auto ok = check_index(f->text, *index, NAVIGATE); !ok) return fail(ok.error());
  const std::string& m = move->get_ref<const std::string&>();
  const std::size_t i = *index;
  std::size_t to = 0;
  // Word moves need only the text, while line moves need the layout, since wrapping decides where
  // lines begin. An unknown move is an error, not a caret left in place.
  if (m == "start") to = 0;
  else if (m == "end") to = kit::char_count(f->text);
  else if (m == "lineStart") to = text::line_edge(f->layout, f->text, i, false);
  else if (m == "lineEnd") to = text::line_edge(f->layout, f->text, i, true);
  else if (m == "wordPrev") to = text::word_boundary(f->text, i, false);
  else if (m == "wordNext") to = text::word_boundary(f->text, i, true);
  else if (m == "linePrev") to = text::line_step(f->layout, f->text, i, -1, column(*f, i, x));
  else if (m == "lineNext") to = text::line_step(f->layout, f->text, i, 1, column(*f, i, x));
  else
    return fail(bad(NAVIGATE, fmt::format("move {} must be wordPrev, wordNext, linePrev, lineNext, lineStart, "
                                          "lineEnd, start or end",
                                          kit::quoted(m))));
  return Value{{"index", to}};
}

}  // namespace ostrel::cmds::type
