/*
 * Turns laid-out glyphs into vector paths and uses them for a shape layer or for the document's
 * work path. text_path lays the text out, takes the outlines with deformation and transform
 * applied, and passes them glyph by glyph to glyph_subpaths, which builds closed contours and
 * sorts out the holes. Converting replaces the layer's content, so whatever is needed from the
 * text must be read before that; making a work path leaves the type layer alone.
 */
#include "type_shape_cmds.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <variant>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/render.hpp"
#include "type_text_kit.hpp"

namespace ostrel::cmds::type {

namespace {

using base::json::Value;
using doc::vector::Knot;
using doc::vector::Subpath;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
namespace render = text::render;

geom::Point pt(const std::array<double, 2>& p) { return {p[0], p[1]}; }

bool coincide(const geom::Point& a, const geom::Point& b) {
  return std::abs(a.x - b.x) < 1e-9 && std::abs(a.y - b.y) < 1e-9;
}

// Ends the current contour and leaves knots empty for the next. An outline often returns to its
// starting point, so a square arrives as five knots; the last is dropped and its incoming handle
// moves to the first, or the closing curve would lose its shape. Contours with fewer than two
// knots are discarded.
void finish(std::vector<Knot>& knots, std::vector<Subpath>& out) {
  if (knots.size() >= 2 && coincide(knots.front().anchor, knots.back().anchor)) {
    knots.front().in_ctrl = knots.back().in_ctrl;
    knots.pop_back();
    if (knots.size() < 2) knots.clear();
  }
  if (knots.size() >= 2) out.push_back(Subpath{true, std::move(knots), doc::vector::PathOp::Combine});
  knots.clear();
}

// Shoelace formula over the anchors, with the handles ignored. The sign tells the winding: (0,0),
// (10,0), (10,10), (0,10) gives 100, and the same square in reverse order gives -100.
double signed_area(const Subpath& s) {
  double sum = 0;
  const std::size_t n = s.knots.size();
  for (std::size_t i = 0; i < n; ++i) {
    const geom::Point& p = s.knots[i].anchor;
    const geom::Point& q = s.knots[(i + 1) % n].anchor;
    sum += p.x * q.y - p.y * q.x;
  }
  return sum / 2;
}

}  // namespace

std::vector<Subpath> glyph_subpaths(const std::vector<render::PathEl>& elements) {
  std::vector<Subpath> contours;
  std::vector<Knot> knots;
  for (const render::PathEl& el : elements) {
    if (const auto* m = std::get_if<render::MoveTo>(&el)) {
      finish(knots, contours);
      knots.push_back(Knot::corner(pt(m->p)));
    } else if (const auto* l = std::get_if<render::LineTo>(&el)) {
      knots.push_back(Knot::corner(pt(l->p)));
    } else if (const auto* q = std::get_if<render::QuadTo>(&el)) {
      if (knots.empty()) continue;
      Knot& last = knots.back();
      const geom::Point c = pt(q->c), p = pt(q->p);
      // Raises the quadratic curve to a cubic without changing its form: each handle lies two
      // thirds of the way from its anchor to the single control point. From (0,0) through control
      // (3,3) to (6,0) the handles are (2,2) and (4,2). This must come before the push_back, which
      // may reallocate and invalidate last.
      last.out_ctrl = {last.anchor.x + (c.x - last.anchor.x) * 2 / 3, last.anchor.y + (c.y - last.anchor.y) * 2 / 3};
      knots.push_back(Knot{p, {p.x + (c.x - p.x) * 2 / 3, p.y + (c.y - p.y) * 2 / 3}, p, false});
    } else if (const auto* c = std::get_if<render::CurveTo>(&el)) {
      // A curve with no knot before it has no start to carry its outgoing handle, so it is
      // skipped.
      if (knots.empty()) continue;
      knots.back().out_ctrl = pt(c->c1);
      knots.push_back(Knot{pt(c->p), pt(c->c2), pt(c->p), false});
    } else {
      finish(knots, contours);
    }
  }
  // The last contour may end without a closing element, so it is finished here.
  finish(knots, contours);
  if (contours.empty()) return contours;

  std::vector<double> areas;
  areas.reserve(contours.size());
  std::size_t reference = 0;
  for (std::size_t i = 0; i < contours.size(); ++i) {
    areas.push_back(signed_area(contours[i]));
    // The contour with the largest absolute area sets the outer direction, so fonts of either
    // winding work: areas 100 and -40 give one outer contour and one hole, and so do -100 and 40.
    // On a tie the later contour wins.
    if (std::abs(areas[i]) >= std::abs(areas[reference])) reference = i;
  }
  const bool outer_sign = std::signbit(areas[reference]);
  std::vector<Subpath> out;
  out.reserve(contours.size());
  for (std::size_t i = 0; i < contours.size(); ++i)
    if (std::signbit(areas[i]) == outer_sign) out.push_back(contours[i]);
  for (std::size_t i = 0; i < contours.size(); ++i) {
    if (std::signbit(areas[i]) == outer_sign) continue;
    out.push_back(std::move(contours[i]));
    out.back().op = doc::vector::PathOp::Subtract;
  }
  return out;
}

doc::vector::Path text_path(const doc::Document& document, const doc::TextLayer& layer) {
  const text::TextLayout laid = layout(layer, resolution_of(document));
  const auto deform = render::layout_deform(laid, layer);
  const auto& m = layer.transform.m;
  const text::raster::Affine transform{m[0], m[1], m[2], m[3], m[4], m[5]};
  doc::vector::Path path;
  for (const auto& glyph : render::outlines(laid, transform, deform ? &*deform : nullptr)) {
    // Holes are judged within one glyph, so the winding of one glyph cannot turn a neighbour's
    // contours into holes.
    for (Subpath& s : glyph_subpaths(glyph)) path.subpaths.push_back(std::move(s));
  }
  return path;
}

EngineResult<Value> convert_to_shape(engine::Session& session, const Value& params) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(id.error());
  if (!session.active_doc()) return fail(EngineError::no_document());
  std::size_t count = 0;
  auto done = session.edit("Convert to Shape", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    const doc::TextLayer* text = layer->content.text();
    if (!text) return fail(EngineError::failed("not a type layer"));
    const std::vector<doc::text::TextRun> runs = text->char_runs();
    // A shape has one fill, so text in several colours takes the colour of its first run. Empty
    // text, or text without runs, uses the layer's own colour.
    const color::Color color = !text->text.empty() && !runs.empty() ? runs.front().style.color : text->color;
    doc::vector::ShapeLayer shape;
    shape.path = text_path(d, *text);
    shape.fill = doc::Fill(color);
    constexpr std::uint32_t max_side = std::numeric_limits<std::int32_t>::max();
    // The sides are unsigned and are capped before the cast, or a width above 2147483647 would
    // turn negative.
    const geom::Rect canvas{0, 0, static_cast<std::int32_t>(std::min(d.size.width, max_side)),
                            static_cast<std::int32_t>(std::min(d.size.height, max_side))};
    shape.cache = ::ostrel::vector::render_shape(shape, text_format(d), canvas);
    // Counted before shape is moved into the layer. That assignment also destroys the text layer,
    // so text must not be used after it.
    count = shape.path.subpaths.size();
    layer->content = doc::LayerContent(std::move(shape));
    // The Photoshop type data would bring the text back in another editor.
    std::erase_if(layer->psd_blocks, [](const doc::PsdBlock& b) {
      return b.key == std::array<std::uint8_t, 4>{'T', 'y', 'S', 'h'};
    });
    return {};
  });
  if (!done) return fail(done.error());
  return Value{{"layer", id->value}, {"subpaths", count}};
}

EngineResult<Value> create_work_path(engine::Session& session, const Value& params) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(id.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(*id);
  if (!layer || !layer->content.text()) return fail(EngineError::failed("not a type layer"));
  // The outlines are built from the current document before the edit opens; the edit itself just
  // replaces any work path already there. The count is taken next because the edit moves the path
  // away.
  doc::vector::Path path = text_path(state->document(), *layer->content.text());
  const std::size_t count = path.subpaths.size();
  auto done = session.edit("Create Work Path", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    d.work_path = std::move(path);
    return {};
  });
  if (!done) return fail(done.error());
  return Value{{"subpaths", count}};
}

}  // namespace ostrel::cmds::type
