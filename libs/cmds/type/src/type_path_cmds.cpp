/*
 * Lays type along a path, releases it again, and sets or clears a named warp, leaving the
 * characters as they are. The commands check parameters and document first, then change the text
 * layer inside a session edit and answer with a small JSON value. Attaching copies one subpath
 * into the type layer's own coordinates and stores it as the text's shape; releasing drops that
 * shape and moves the layer's transform to make up for it. Both redraw through refresh_layer
 * before their edit reports success, while warping hands the work on several layers to
 * edit_text_layers.
 */
#include "type_path_cmds.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/warp.hpp"
#include "type_predicates.hpp"
#include "formatting.hpp"
#include "text_edit.hpp"

namespace ostrel::cmds::type {

namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

constexpr std::string_view ATTACH = "type.attachToPath";
constexpr std::string_view WARP = "type.warpText";
constexpr std::size_t MAX_KNOTS = 100'000;

// An explicit JSON null counts as a missing key, so {"shape": null} selects the work path just as
// leaving "shape" out does.
const Value* given(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  return v && !v->is_null() ? v : nullptr;
}

}  // namespace

EngineResult<Value> attach_to_path(engine::Session& session, const Value& params) {
  // Everything that depends on the parameters alone or on the current path is settled before the
  // edit opens, so a bad request is refused without session.edit being called.
  float start = 0;
  if (const Value* v = given(params, "start")) {
    if (!v->is_number() || !std::isfinite(v->get<double>()))
      return fail(bad(ATTACH, "\"start\" must be a finite number of pixels"));
    start = static_cast<float>(v->get<double>());
  }
  bool flip = false;
  if (const Value* v = given(params, "flip")) {
    if (!v->is_boolean()) return fail(bad(ATTACH, "\"flip\" must be true or false"));
    flip = v->get<bool>();
  }
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(id.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  // The lock test is skipped for an id that names no layer; the edit below then answers with
  // no_such_layer, which is the more useful error.
  if (document.layer(*id) && document.effective_locks(*id).all) return fail(EngineError::failed("the type layer is locked"));

  const doc::vector::Path* source = nullptr;
  if (const Value* shape = given(params, "shape")) {
    const std::optional<std::uint64_t> shape_number = engine::params::non_negative(*shape);
    if (!shape_number) return fail(bad(ATTACH, "\"shape\" must be a layer id"));
    const doc::LayerId shape_id{*shape_number};
    const doc::Layer* layer = document.layer(shape_id);
    if (!layer) return fail(EngineError::no_such_layer(shape_id));
    if (!layer->content.shape()) return fail(bad(ATTACH, "\"shape\" is not a shape layer"));
    source = &layer->content.shape()->path;
  } else {
    if (!document.work_path)
      return fail(bad(ATTACH, "the document has no work path; draw a path or pass \"shape\":layerId"));
    source = &*document.work_path;
  }
  // Without "subpath" the first one is taken, which is why an empty path needs its own refusal:
  // index 0 would otherwise be read from an empty list. A given index is compared in 64 bits
  // before it is narrowed to size_t.
  std::size_t index = 0;
  if (const Value* v = given(params, "subpath")) {
    const std::optional<std::uint64_t> given_index = engine::params::non_negative(*v);
    if (!given_index) return fail(bad(ATTACH, "\"subpath\" must be a non-negative index"));
    const std::uint64_t i = *given_index;
    if (i >= source->subpaths.size()) return fail(bad(ATTACH, "the path has no such subpath"));
    index = static_cast<std::size_t>(i);
  } else if (source->subpaths.empty()) {
    return fail(bad(ATTACH, "the path has no such subpath"));
  }
  const doc::vector::Subpath& subpath = source->subpaths[index];
  if (subpath.knots.size() < 2) return fail(bad(ATTACH, "the subpath needs at least two anchor points"));
  // Bounds the copy made below, where each knot costs three point mappings.
  if (subpath.knots.size() > MAX_KNOTS) return fail(bad(ATTACH, "the subpath has too many anchor points"));

  auto done = session.edit("Type on a Path", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    doc::TextLayer* text = layer->content.text();
    if (!text) return fail(not_type_layer(*layer));
    // Read before the layer is changed, so the answer describes the layer as the command found it;
    // the name is rewritten at the end only if it was automatic.
    const bool auto_named = is_auto_named(*layer);
    // The transform maps x' = a*x + c*y + e and y' = b*x + dd*y + f. The fourth entry is called dd
    // because d is already the document.
    const auto& [a, b, c, dd, e, f] = text->transform.m;
    const double det = a * dd - b * c;
    if (std::abs(det) < 1e-12) return fail(EngineError::failed("the type layer's transform cannot be inverted"));
    // The path is in document pixels but the text's shape lives before the layer's transform, so
    // the points go through the inverse; drawing then applies the transform and puts them back.
    // With a = dd = 2, b = c = 0, e = 10 and f = 20, det is 4 and the point (30, 40) becomes (10,
    // 10).
    const auto inverse = [&](const geom::Point& p) {
      return geom::Point{(dd * (p.x - e) - c * (p.y - f)) / det, (a * (p.y - f) - b * (p.x - e)) / det};
    };
    const auto finite = [](const geom::Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
    // Only the knots and the closed flag come from the source. The operation is set to Combine
    // whatever it was there, so a hole of a shape can carry text too.
    doc::vector::Subpath mapped{subpath.closed, {}, doc::vector::PathOp::Combine};
    mapped.knots.reserve(subpath.knots.size());
    for (const doc::vector::Knot& k : subpath.knots) {
      const doc::vector::Knot m{inverse(k.anchor), inverse(k.in_ctrl), inverse(k.out_ctrl), k.smooth};
      // A determinant just above the limit can still push large coordinates past the range of a
      // double, so each mapped point is tested before it is stored.
      if (!finite(m.anchor) || !finite(m.in_ctrl) || !finite(m.out_ctrl))
        return fail(EngineError::failed("the path cannot be mapped into the type layer"));
      mapped.knots.push_back(m);
    }
    text->shape = doc::text::TextShape::Path{std::move(mapped), start, flip};
    if (auto drawn = refresh_layer(d, *layer); !drawn) return fail(drawn.error());
    if (auto_named) layer->name = layer_name(layer->content.text()->text);
    return {};
  });
  if (!done) return fail(done.error());
  // The start goes back as the float that was stored, so 0.1 is reported as about 0.100000001.
  return Value{{"layer", id->value}, {"start", static_cast<double>(start)}, {"flip", flip}};
}

EngineResult<Value> detach_from_path(engine::Session& session, const Value& params) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(id.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (auto unlocked = check_text_unlocked(state->document(), *id); !unlocked) return fail(unlocked.error());
  auto done = session.edit("Release Type from Path",
                           [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    doc::TextLayer* text = layer->content.text();
    if (!text) return fail(not_type_layer(*layer));
    if (!text->shape.as_path()) return fail(EngineError::failed("the type layer is not on a path"));
    // Like the warp below, this has to be read while the text still has its path shape.
    const bool auto_named = is_auto_named(*layer);
    std::array<double, 2> p{0, 0};
    // p is where the path carries the text's origin (0, 0). If no warp can be built from the
    // shape, p stays (0, 0) and the transform keeps its translation.
    if (const auto warp = text::warp::Warp::on_path(text->shape)) p = warp->apply(0, 0);
    auto& m = text->transform.m;
    // Sends p through the full transform and makes the result the new translation, so the point
    // text starts where the path had put its origin. With m = {2, 0, 0, 2, 10, 20} and p = (5, 3)
    // the translation becomes (20, 26). Scale and rotation in m[0] to m[3] are untouched.
    const double e = m[0] * p[0] + m[2] * p[1] + m[4];
    const double f = m[1] * p[0] + m[3] * p[1] + m[5];
    m[4] = e;
    m[5] = f;
    text->shape = doc::text::TextShape::Point{};
    if (auto drawn = refresh_layer(d, *layer); !drawn) return fail(drawn.error());
    if (auto_named) layer->name = layer_name(layer->content.text()->text);
    return {};
  });
  if (!done) return fail(done.error());
  return Value{{"layer", id->value}};
}

EngineResult<Value> warp_text(engine::Session& session, const Value& params) {
  // A style that is missing or not a string means an arc; a string that psd_style does not know is
  // an error.
  std::string keyword = "warpArc";
  if (const Value* s = engine::params::member(params, "style"); s && s->is_string()) {
    const std::string& name = s->get_ref<const std::string&>();
    const auto found = text::warp::psd_style(name);
    if (!found) return fail(bad(WARP, fmt::format("unknown warp style \"{}\"", base::echoed(name))));
    keyword = std::string(*found);
  }
  // Stays empty for warpNone, and assigning the empty value to a layer is what removes its warp.
  std::optional<doc::text::TextWarp> warp;
  if (keyword != "warpNone") {
    // Missing, non-numeric and NaN values take the fallback, and the rest is clamped, so a bend of
    // 250 becomes 100. NaN is tested first because std::clamp would let it through.
    const auto number = [&](std::string_view key, double fallback) {
      const Value* v = engine::params::member(params, key);
      const double x = v && v->is_number() ? v->get<double>() : fallback;
      return static_cast<float>(std::clamp(std::isnan(x) ? fallback : x, -100.0, 100.0));
    };
    const Value* o = engine::params::member(params, "orientation");
    // The last field is true for horizontal; just the exact string "vertical" makes it false.
    warp = doc::text::TextWarp{keyword, number("bend", 50), number("horizontalDistortion", 0),
                               number("verticalDistortion", 0), !(o && o->is_string() && o->get<std::string>() == "vertical")};
  }
  auto targets = format_targets(session, params);
  if (!targets) return fail(targets.error());
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = edit_text_layers(session, "Warp Text", *targets, DamageRule::AllCached,
                               [&](doc::Document&, doc::Layer&, doc::TextLayer& text) -> EngineResult<void> {
                                 text.warp = warp;
                                 return {};
                               });
  if (!done) return fail(done.error());
  return Value{{"warp", warp ? base::json::value_of(*warp) : Value(nullptr)}};
}

std::expected<void, std::string> is_path_text(const engine::Session& session) {
  auto text = active_text(session);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!(*text)->shape.as_path()) return std::unexpected(std::string("the type layer is not on a path"));
  return {};
}

}  // namespace ostrel::cmds::type
