// The anchor, handle and segment edits of the path tools (Direct Selection, Add and Delete Anchor
// Point, Convert Point, the Curvature Pen). Each edits one path of the active document: the work
// path, a saved path, a shape layer's path or a layer's vector mask.

#include <fmt/format.h>

#include <cmath>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/edit.hpp"
#include "ostrel/vector/vector_transform.hpp"
#include "shape_layers.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::path_edit_cmds {
namespace {

using base::json::Value;
using doc::vector::Path;
using doc::vector::Point;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using ostrel::vector::edit::EditError;
using ostrel::vector::edit::KnotAddress;
using ostrel::vector::edit::Offset;
using vector_cmds::bad;

// What an edit does to the path: nothing more to report (null), extra result keys (an object), or
// the refusal.
using Operation = base::FunctionRef<std::expected<Value, EditError>(Path&)>;

// Largest coordinate or offset taken, in either direction. The refusal texts below spell out
// 1000000 themselves, so change them together with this value.
constexpr double COORD_LIMIT = 1'000'000.0;

// The limit itself is accepted: 1000000 and -1000000 pass, 1000000.5 does not.
bool in_range(double v) {
  return std::isfinite(v) && std::abs(v) <= COORD_LIMIT;
}

// A lacking value and one that is not a non-negative integer get the same refusal. Whether the
// path has such a subpath or knot is not known yet; that is left to the edit operation, which sees
// the path.
EngineResult<std::uint64_t> index(std::string_view id, const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  const std::optional<std::uint64_t> n = v ? engine::params::non_negative(*v) : std::nullopt;
  if (!n) return fail(bad(id, fmt::format("missing `{}` index", key)));
  return *n;
}

// Has two levels: an error means the value was given but is no usable point, while an empty
// optional means it was not given. Each caller decides what absence means: move_handle refuses it,
// convert_point passes it on.
EngineResult<std::optional<Point>> point(std::string_view id, const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (!v) return std::optional<Point>();
  const std::optional<Point> p = doc::vector::pt(*v);
  if (!p || !in_range(p->x) || !in_range(p->y)) {
    return fail(
        bad(id, fmt::format("`{}` must be [x, y] with finite numbers of magnitude at most 1000000", key)));
  }
  return p;
}

// The offset is required, so a lacking `move` is refused like a malformed one. The limit holds for
// dx and dy separately, not for the length of the move.
EngineResult<Offset> offset(std::string_view id, const Value& params) {
  const std::optional<std::array<double, 2>> d = vector_cmds::nums(params, "move");
  if (!d || !in_range((*d)[0]) || !in_range((*d)[1])) {
    return fail(bad(id, "`move` must be [dx, dy] with finite numbers of magnitude at most 1000000"));
  }
  return Offset{(*d)[0], (*d)[1]};
}

// Reads the subpath first, so a request lacking both indexes hears only about the subpath.
EngineResult<KnotAddress> address(std::string_view id, const Value& params) {
  auto subpath = index(id, params, "subpath");
  if (!subpath) return fail(std::move(subpath.error()));
  auto knot = index(id, params, "knot");
  if (!knot) return fail(std::move(knot.error()));
  return KnotAddress{*subpath, *knot};
}

// Only a JSON true switches a flag on; 1, "true" and null all read as off.
bool flag(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Runs the operation on the named path as one step labelled `label` (the command's title) and
// answers {"name", "path"} with the operation's extra keys. A shape layer's path also loses its
// live-shape parameters and its kept Photoshop data, and is drawn again.
EngineResult<Value> edit_path(Session& session, const Value& params, std::string_view id,
                              std::string_view label, Operation operation) {
  const std::optional<std::string> name = vector_cmds::name_param(params);
  std::optional<doc::LayerId> layer;
  bool shape = false;
  // Only the name "layer" leads to a layer. For other names `layer` stays empty and path_mut goes
  // by the name alone.
  if (name == vector_cmds::LAYER_NAME) {
    auto resolved = vector_cmds::layer_id(session, params);
    if (!resolved) return fail(std::move(resolved.error()));
    layer = *resolved;
    if (const engine::DocState* state = session.active_doc()) {
      const doc::Layer* found = state->document().layer(*layer);
      // Settled once, before the edit, since it decides both the lock check here and which way the
      // callback finds its path.
      shape = found && found->content.shape();
      if (shape && state->document().effective_locks(*layer).pixels_locked()) {
        return fail(EngineError::failed("shape layer is locked"));
      }
    }
  }
  // Both are filled inside the callback, which itself returns no value, and read only once the
  // edit has succeeded.
  Value extra;
  Value written;
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        Path* path = nullptr;
        doc::vector::ShapeLayer* content = nullptr;
        if (shape) {
          // Relies on the lookup above having found this layer with a shape in it, hence no null
          // checks.
          content = document.layer_mut(*layer)->content.shape();
          path = &content->path;
        } else {
          // Covers the work path, saved paths and vector masks. `content` stays null for these, so
          // the shape's follow-up steps are skipped.
          auto found = vector_cmds::path_mut(document, name, layer);
          if (!found) return fail(std::move(found.error()));
          path = *found;
        }
        auto result = operation(*path);
        // The operation's refusal is reported as a bad parameter of the command, since what
        // usually fails here is an address or value the request gave.
        if (!result) return fail(bad(id, result.error().message()));
        extra = std::move(*result);
        if (content) {
          // Dropped only after the operation has succeeded, as these describe the outline from
          // before the edit. The redraw comes last so that it works from the new path, and its
          // failure fails the whole edit.
          content->live.reset();
          content->psd_raw.reset();
          if (auto drawn = vector_cmds::redraw(document, *content); !drawn) return drawn;
        }
        // Taken inside the callback because `path` points into the document being edited.
        written = doc::vector::path_json(*path);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  // Operations with nothing to add return null, which becomes an empty object here so that the two
  // keys below can be set on it.
  Value out = extra.is_object() ? std::move(extra) : Value::object();
  out["name"] = name.value_or("work");
  out["path"] = std::move(written);
  return out;
}

// Fits an edit function to Operation by dropping its success value, of whatever type, and keeping
// its error.
template <class R>
std::expected<Value, EditError> no_extra(std::expected<R, EditError> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Value();
}

// The whole anchor list is read before the edit begins, so one bad pair refuses the request and no
// anchor moves.
EngineResult<Value> move_anchors(Session& session, const Value& params) {
  constexpr std::string_view ID = "path.moveAnchors";
  const Value* anchors = engine::params::member(params, "anchors");
  if (!anchors || !anchors->is_array() || anchors->empty()) {
    return fail(bad(ID, "`anchors` must list [subpath, knot] pairs"));
  }
  std::vector<KnotAddress> knots;
  knots.reserve(anchors->size());
  for (const Value& pair : *anchors) {
    // Items past the second are ignored: [0, 3, 9] addresses knot 3 of subpath 0.
    const std::optional<std::uint64_t> s =
        pair.is_array() && pair.size() >= 2 ? engine::params::non_negative(pair[0]) : std::nullopt;
    // Read only when `s` was found, so the single test of `k` below covers both indexes.
    const std::optional<std::uint64_t> k = s ? engine::params::non_negative(pair[1]) : std::nullopt;
    if (!k) return fail(bad(ID, "each anchor is [subpath, knot]"));
    knots.push_back({*s, *k});
  }
  auto delta = offset(ID, params);
  if (!delta) return fail(std::move(delta.error()));
  const bool curvature = flag(params, "curvature");
  // The callback captures locals by reference, which holds because edit_path runs it before
  // returning.
  return edit_path(session, params, ID, "Drag Anchor Points", [&](Path& path) {
    return no_extra(curvature ? ostrel::vector::edit::move_anchors_curvature(path, knots, *delta)
                              : ostrel::vector::edit::move_anchors(path, knots, *delta));
  });
}

EngineResult<Value> move_handle(Session& session, const Value& params) {
  constexpr std::string_view ID = "path.moveHandle";
  auto at = address(ID, params);
  if (!at) return fail(std::move(at.error()));
  const Value* handle = engine::params::member(params, "handle");
  // The handle reaches the edit as one flag, true for "out". `in` exists only to tell a proper
  // "in" from a lacking or misspelt handle, which would otherwise be taken for it.
  const bool out = handle && handle->is_string() && handle->get_ref<const std::string&>() == "out";
  const bool in = handle && handle->is_string() && handle->get_ref<const std::string&>() == "in";
  if (!out && !in) return fail(bad(ID, "`handle` must be \"in\" or \"out\""));
  auto to = point(ID, params, "to");
  if (!to) return fail(std::move(to.error()));
  // The first test catches a malformed point, this one a lacking point. Both must pass before the
  // `**to` below is valid.
  if (!*to) return fail(bad(ID, "missing `to`"));
  const bool independent = flag(params, "independent");
  return edit_path(session, params, ID, "Drag Direction Point", [&](Path& path) {
    return no_extra(ostrel::vector::edit::move_handle(path, *at, out, independent, **to));
  });
}

EngineResult<Value> bend_segment(Session& session, const Value& params) {
  constexpr std::string_view ID = "path.bendSegment";
  auto at = address(ID, params);
  if (!at) return fail(std::move(at.error()));
  double t = 0.5;
  if (const Value* v = engine::params::member(params, "t")) {
    t = v->is_number() ? v->get<double>() : std::nan("");
    // Both ends are accepted here, unlike in add_anchor. NaN marks a value that is not a number
    // and fails the negated range, so text gets the same refusal as 1.5.
    if (!(t >= 0 && t <= 1)) return fail(bad(ID, "`t` must be between 0 and 1"));
  }
  auto delta = offset(ID, params);
  if (!delta) return fail(std::move(delta.error()));
  return edit_path(session, params, ID, "Drag Segment", [&](Path& path) {
    return no_extra(ostrel::vector::edit::bend_segment(path, *at, *delta, t));
  });
}

EngineResult<Value> convert_point(Session& session, const Value& params) {
  constexpr std::string_view ID = "path.convertPoint";
  auto at = address(ID, params);
  if (!at) return fail(std::move(at.error()));
  // The Curvature Pen's toggle takes no handle, so an "out" beside it is never read; one that could
  // be no point at all is still refused rather than passed over in silence.
  if (flag(params, "curvature")) {
    // Looks at the kind of value only: 5 or "left" is refused, while null, an object or even a
    // one-number array passes unread.
    if (const Value* v = engine::params::member(params, "out");
        v && !v->is_null() && !v->is_array() && !v->is_object())
      return fail(bad(ID, "`out` must be [x, y] with finite numbers of magnitude at most 1000000"));
    return edit_path(session, params, ID, "Convert Point", [&](Path& path) {
      return no_extra(ostrel::vector::edit::toggle_curvature_point(path, *at));
    });
  }
  // An absent `out` is not an error: the empty optional goes on to the edit function, which tells
  // the two cases apart.
  auto out = point(ID, params, "out");
  if (!out) return fail(std::move(out.error()));
  return edit_path(session, params, ID, "Convert Point", [&](Path& path) {
    return no_extra(ostrel::vector::edit::convert_point(path, *at, *out));
  });
}

EngineResult<Value> add_anchor(Session& session, const Value& params) {
  constexpr std::string_view ID = "path.addAnchor";
  auto at = address(ID, params);
  if (!at) return fail(std::move(at.error()));
  double t = 0.5;
  if (const Value* v = engine::params::member(params, "t")) {
    t = v->is_number() ? v->get<double>() : std::nan("");
    // The ends are excluded because a split at 0 or 1 would fall on a knot that is already there.
    // The default of 0.5 splits at the middle of the curve's parameter, which need not be the
    // middle of its length.
    if (!(t > 0 && t < 1)) return fail(bad(ID, "`t` must be strictly between 0 and 1"));
  }
  return edit_path(session, params, ID, "Add Anchor Point",
                   [&](Path& path) -> std::expected<Value, EditError> {
                     auto added = ostrel::vector::edit::add_anchor(path, *at, t);
                     if (!added) return std::unexpected(std::move(added.error()));
                     // Reports where the new anchor ended up, so the caller can address it in a
                     // following edit without working out the index.
                     return Value{{"anchor", Value{{"knot", added->knot}, {"subpath", added->subpath}}}};
                   });
}

EngineResult<Value> delete_anchor(Session& session, const Value& params) {
  constexpr std::string_view ID = "path.deleteAnchor";
  auto at = address(ID, params);
  if (!at) return fail(std::move(at.error()));
  return edit_path(session, params, ID, "Delete Anchor Point",
                   [&](Path& path) -> std::expected<Value, EditError> {
                     auto removed = ostrel::vector::edit::delete_anchor(path, *at);
                     if (!removed) return std::unexpected(std::move(removed.error()));
                     // Tells the caller whether the subpath went along with the anchor, which
                     // matters to anyone still holding addresses into this path.
                     return Value{{"subpathRemoved", *removed}};
                   });
}

}  // namespace

// The names bound here must match the ID constants in the handlers, since those IDs are what the
// refusals are reported under.
void install(engine::Installer& in) {
  using engine::commands::has_doc;
  in.bind("path.moveAnchors", has_doc, move_anchors).own_words("path.moveAnchors", {"anchors", "move"});
  in.bind("path.moveHandle", has_doc, move_handle).own_words("path.moveHandle", {"handle", "to"});
  in.bind("path.bendSegment", has_doc, bend_segment).own_words("path.bendSegment", {"t", "move"});
  in.bind("path.convertPoint", has_doc, convert_point).own_words("path.convertPoint", {"out"});
  in.bind("path.addAnchor", has_doc, add_anchor);
  in.bind("path.deleteAnchor", has_doc, delete_anchor);
}

}  // namespace ostrel::cmds::path_edit_cmds
