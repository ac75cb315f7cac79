// Shape layers: making one from live-shape parameters or a path, changing its outline, paint and
// name, and describing it.

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/flatten.hpp"
#include "ostrel/vector/shapes.hpp"
#include "ostrel/vector/vector_transform.hpp"
#include "shape_cmds.hpp"
#include "shape_layers.hpp"
#include "shape_live.hpp"
#include "shape_paint.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using doc::vector::LiveShape;
using doc::vector::Path;
using doc::vector::ShapeLayer;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

constexpr std::string_view CREATE = "shape.create";
constexpr std::string_view EDIT = "shape.edit";

// Looks a key up through the shared params helper. A null pointer stands for no value, so callers
// test the pointer before reading.
const Value* member(const Value& params, std::string_view key) {
  return engine::params::member(params, key);
}

// A value that is not a string counts as missing instead of as an error: `"kind": 5` in a create
// request ends up as the default "rect".
std::optional<std::string> text(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Gives the stem for the automatic layer name when the request has no `name`. Both spellings of
// the rounded rectangle share one stem, and a kind without a row here, "rect" included, becomes
// "Rectangle".
std::string_view base_name(std::string_view kind) {
  if (kind == "roundedRect" || kind == "roundRect") return "Rounded Rectangle";
  if (kind == "ellipse") return "Ellipse";
  if (kind == "polygon") return "Polygon";
  if (kind == "star") return "Star";
  if (kind == "line") return "Line";
  if (kind == "path") return "Shape";
  return "Rectangle";
}

// Turns the flattening check's message into a bad-params error that carries the id of the calling
// command, so creating and editing share one check.
EngineResult<void> validate(std::string_view id, const ShapeLayer& shape) {
  if (auto err = ostrel::vector::flatten::validate_shape(shape.path, shape.stroke)) {
    return fail(engine::params::bad(id, *err));
  }
  return {};
}

// Builds the whole shape in a local `ShapeLayer` first and opens an edit only once outline, paint
// and stroke have passed their checks. The shape then either gives its subpaths to the layer in
// `addTo` or becomes a new layer. Both routes answer with the info record of the layer that was
// changed or made.
EngineResult<Value> create(Session& session, const Value& params) {
  const std::string kind = text(params, "kind").value_or("rect");
  const auto bad = [](std::string_view message) { return fail(engine::params::bad(CREATE, message)); };

  ShapeLayer shape;
  // A path shape leaves `live` empty; the other kinds keep their parameters beside the outline
  // computed from them.
  if (kind == "path") {
    const Value* given = member(params, "path");
    if (!given) return bad("kind \"path\" needs `path`");
    auto path = doc::vector::parse_path(*given);
    if (!path) return bad(path.error());
    shape.path = std::move(*path);
  } else {
    auto live = live_from_params(CREATE, kind, params, std::nullopt);
    if (!live) return fail(std::move(live.error()));
    // The outline is computed before the next line moves the parameters away.
    shape.path = ostrel::vector::shapes::live_path(*live);
    shape.live = std::move(*live);
  }
  const color::Color fg = foreground(session);
  // Must come before the colour intake, which dereferences the active document.
  if (!session.active_doc()) return fail(EngineError::no_document());
  const color::light::ColorIntake intake = doc::color_intake(session.active_doc()->document());
  if (const Value* f = member(params, "fill")) {
    auto fill = parse_fill(*f, intake);
    if (!fill) return bad(fill.error());
    shape.fill = std::move(*fill);
  } else {
    // Without `fill` the shape is painted in the foreground colour, put through the document's
    // intake first. Without `stroke` it simply has none.
    shape.fill = doc::Fill(intake.stored(fg));
  }
  if (const Value* s = member(params, "stroke")) {
    auto stroke = parse_stroke(*s, std::nullopt, fg, intake);
    if (!stroke) return bad(stroke.error());
    shape.stroke = std::move(*stroke);
  }
  if (auto ok = validate(CREATE, shape); !ok) return fail(std::move(ok.error()));

  const Value* add_to = member(params, "addTo");
  if (const auto to = add_to ? engine::params::non_negative(*add_to) : std::nullopt) {
    // One operation goes on every added subpath and replaces whatever the given path set on its
    // own. Adding a two-part path with "subtract" to a layer of one subpath leaves three, the last
    // two of them subtracting.
    auto op = doc::vector::PathOp::Combine;
    if (const auto word = text(params, "op")) {
      const auto found = doc::vector::op_from(*word);
      if (!found) return bad("unknown `op`");
      op = *found;
    }
    const doc::LayerId target{*to};
    // Just the subpaths are taken over: the target keeps its own paint, stroke and name.
    // `with_shape` does the lock check, the pattern copies and the redraw, so the callback changes
    // only the outline.
    auto done =
        with_shape(session, target, "Add Shape", [&](doc::Document&, ShapeLayer& t) -> EngineResult<void> {
          for (doc::vector::Subpath sp : shape.path.subpaths) {
            sp.op = op;
            t.path.subpaths.push_back(std::move(sp));
          }
          // The joined outline no longer follows from one set of live parameters. A later edit
          // with live keys must therefore name a `kind`.
          t.live.reset();
          t.psd_raw.reset();
          // The new subpaths passed on their own, but the joined outline with the target's stroke
          // is a different input and is checked again.
          return validate(CREATE, t);
        });
    if (!done) return fail(std::move(done.error()));
    return shape_info(session, target);
  }

  const std::optional<std::string> name = text(params, "name");
  auto added =
      session.edit("New Shape Layer",
                   [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<doc::LayerId> {
                     // Patterns are copied in before drawing, because the drawing uses the
                     // document's copies. Both steps need `shape` intact, so they come before it
                     // is moved into the layer.
                     adopt_patterns(session, d, shape);
                     if (auto drawn = redraw(d, shape); !drawn) return fail(std::move(drawn.error()));
                     doc::Layer layer(name ? *name : d.next_layer_name(base_name(kind)), std::move(shape));
                     const doc::LayerId id = d.insert_above(active, std::move(layer));
                     // Making the new layer active means that the next shape created is inserted
                     // above this one.
                     active = id;
                     return id;
                   });
  if (!added) return fail(std::move(added.error()));
  return shape_info(session, *added);
}

// Tells whether the request touches live parameters at all. A key left out of this list would not
// start the rebuild in `edit_shape` by itself.
bool has_live_keys(const Value& params) {
  for (std::string_view key :
       {"kind", "rect", "radii", "radius", "sides", "starRatio", "from", "to", "weight"}) {
    if (member(params, key)) return true;
  }
  return false;
}

// Applies the changes in a fixed order: outline, live parameters, transform, move, operations,
// fill rule, paint, name. Each step sees the result of those before it, so a request with both
// `rect` and `move` places the rectangle first and then shifts it. Validation and redraw run once,
// on the final state.
EngineResult<void> edit_shape(const Session& session, const Value& params, doc::Document& d,
                              doc::Layer& layer, ShapeLayer& shape) {
  const auto bad = [](std::string_view message) { return fail(engine::params::bad(EDIT, message)); };
  if (const Value* given = member(params, "path")) {
    auto path = doc::vector::parse_path(*given);
    if (!path) return bad(path.error());
    shape.path = std::move(*path);
    shape.live.reset();
    shape.psd_raw.reset();
  }
  if (has_live_keys(params)) {
    std::string kind;
    // Without `kind` the shape keeps its present one, so sending just `rect` to a live ellipse
    // leaves it an ellipse. When `path` came in the same request, the parameters were cleared
    // above and `kind` is required.
    if (const auto k = text(params, "kind")) {
      kind = *k;
    } else if (shape.live) {
      kind = kind_word(shape.live);
    } else {
      return bad("this shape has no live-shape parameters; pass `kind` or `path`");
    }
    auto live = live_from_params(EDIT, kind, params, shape.live);
    if (!live) return fail(std::move(live.error()));
    // Parameters equal to the present ones leave the outline and `psd_raw` as they are, instead of
    // computing the path again.
    if (!shape.live || *live != *shape.live) {
      shape.path = ostrel::vector::shapes::live_path(*live);
      shape.psd_raw.reset();
    }
    shape.live = std::move(*live);
  }
  // The transform comes before the move, so the move is not scaled: doubling and then moving by 10
  // takes x = 5 to 20, where the reverse order would give 30.
  if (const auto m = leading_numbers<6>(member(params, "transform"))) {
    ostrel::vector::transform_shape(shape, geom::Affine{*m});
  }
  if (const auto by = leading_numbers<2>(member(params, "move"))) {
    ostrel::vector::transform_shape(shape, geom::Affine::translate((*by)[0], (*by)[1]));
  }
  if (const auto word = text(params, "op")) {
    const auto op = doc::vector::op_from(*word);
    if (!op) return bad(fmt::format("unknown op `{}`", base::echoed(*word)));
    const Value* index = member(params, "subpath");
    // `subpath` counts from zero: with three subpaths, 0 to 2 are accepted and 3 is refused.
    if (const auto at = index ? engine::params::non_negative(*index) : std::nullopt) {
      const std::uint64_t i = *at;
      if (i >= shape.path.subpaths.size()) return bad("no such subpath");
      shape.path.subpaths[i].op = *op;
    } else {
      // Without a usable `subpath` the operation goes on each subpath but the first, which has
      // nothing before it to combine with. With three subpaths, 1 and 2 change and 0 keeps its
      // own.
      for (std::size_t i = 1; i < shape.path.subpaths.size(); ++i) shape.path.subpaths[i].op = *op;
    }
    shape.live.reset();
  }
  if (const auto rule = text(params, "fillRule")) {
    std::string lower = *rule;
    // Case is ignored, so "evenOdd" matches; other words select the non-zero rule. The cast
    // matters because `std::tolower` is undefined for negative `char` values.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    shape.path.fill_rule =
        lower == "evenodd" ? doc::vector::FillRule::EvenOdd : doc::vector::FillRule::NonZero;
  }
  const color::light::ColorIntake intake = doc::color_intake(d);
  if (const Value* f = member(params, "fill")) {
    auto fill = parse_fill(*f, intake);
    if (!fill) return bad(fill.error());
    shape.fill = std::move(*fill);
  }
  if (const Value* s = member(params, "stroke")) {
    auto stroke = parse_stroke(*s, std::move(shape.stroke), foreground(session), intake);
    if (!stroke) return bad(stroke.error());
    shape.stroke = std::move(*stroke);
  }
  if (const auto name = text(params, "name")) layer.name = *name;
  if (auto ok = validate(EDIT, shape); !ok) return ok;
  adopt_patterns(session, d, shape);
  return redraw(d, shape);
}

}  // namespace

EngineResult<Value> edit(Session& session, const Value& params) {
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  const engine::DocState* state = session.active_doc();
  // The lock is tested before the edit opens. An id without a layer skips this test and gets the
  // no-such-layer error inside the edit.
  if (state && state->document().layer(*id) && shape_locked(state->document(), *id)) {
    return fail(EngineError::failed("shape layer is locked"));
  }
  auto done =
      session.edit("Edit Shape", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
        doc::Layer* layer = d.layer_mut(*id);
        if (!layer) return fail(EngineError::no_such_layer(*id));
        ShapeLayer* shape = layer->content.shape();
        if (!shape) return fail(EngineError::failed(not_a_shape(*id, *layer)));
        return edit_shape(session, params, d, *layer, *shape);
      });
  if (!done) return fail(std::move(done.error()));
  return shape_info(session, *id);
}

namespace {

// Reads only, so it answers for locked layers too.
EngineResult<Value> info(Session& session, const Value& params) {
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  return shape_info(session, *id);
}

}  // namespace

void install_shapes(engine::Installer& in) {
  // Creating needs just a document, while editing and describing are bound to having a layer.
  in.bind(CREATE, engine::commands::has_doc, create).own_words(CREATE, {"rect", "fill", "stroke"});
  in.bind(EDIT, engine::commands::has_layer, edit);
  in.bind("shape.info", engine::commands::has_layer, info);
  install_shape_styles(in);
  install_combine(in);
}

}  // namespace ostrel::cmds::vector_cmds
