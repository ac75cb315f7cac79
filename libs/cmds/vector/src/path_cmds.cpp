// The document's own paths: saved paths, the work path and the clipping path, and how a "name"
// finds one of them or the active layer's path.

#include <fmt/format.h>

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {
namespace {

using base::json::Value;
using doc::vector::NamedPath;
using doc::vector::Path;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// Shared wording for a saved path that cannot be found, so reading, deleting, renaming and editing
// refuse alike. The name goes through base::echoed because it comes straight from the request.
EngineError no_path_named(std::string_view name) {
  return EngineError::failed(fmt::format("no path named \"{}\"", base::echoed(name)));
}

// A saved path called "layer" could never be read back by that name, which always means the active
// layer's own path; so no command gives a saved path that name.
constexpr std::string_view RESERVED_LAYER_NAME =
    "\"layer\" names the active layer's path; give the saved path another name";

// Gives a copy of the path, so changing the result leaves the document as it was. A layer with
// both a shape and a vector mask answers with the shape's path. No active layer, an id that finds
// no layer, and a layer with neither path all end in the same refusal.
EngineResult<Path> active_layer_path(const engine::DocState& state) {
  const doc::Layer* layer = state.active ? state.document().layer(*state.active) : nullptr;
  if (layer) {
    if (const auto* shape = layer->content.shape()) return shape->path;
    if (layer->vector_mask) return layer->vector_mask->path;
  }
  return fail(EngineError::failed("active layer has no shape path or vector mask"));
}

// Sums over the subpaths: two subpaths of 4 and 3 knots count 7, and a path without subpaths
// counts 0.
std::size_t knot_count(const Path& path) {
  std::size_t n = 0;
  for (const auto& s : path.subpaths) n += s.knots.size();
  return n;
}

Value counts(const Path& path) {
  return Value{{"knots", knot_count(path)}, {"subpaths", path.subpaths.size()}};
}

// Takes the first match in list order, or null. The pointer leads into document.paths, so use it
// before adding to or erasing from that list.
NamedPath* first_saved(doc::Document& document, std::string_view name) {
  for (NamedPath& saved : document.paths) {
    if (saved.name == name) return &saved;
  }
  return nullptr;
}

// Only reads, so it never goes through session.edit. Parts the document lacks are answered as null
// rather than refused, while `paths` is an array even when it is empty.
EngineResult<Value> list(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  Value paths = Value::array();
  for (const NamedPath& saved : document.paths) {
    Value entry = counts(saved.path);
    entry["name"] = saved.name;
    paths.push_back(std::move(entry));
  }
  Value layer_path;
  // Tests the shape before the vector mask, in the same order as active_layer_path, so the path
  // listed here is the one that the name "layer" resolves to.
  if (const doc::Layer* layer = state->active ? document.layer(*state->active) : nullptr) {
    // The listed name is made up for display: a layer called "Badge" gives "Badge Shape Path" or
    // "Badge Vector Mask". Commands reach this path by the name "layer", not by that text.
    const auto entry = [&](std::string_view kind, const Path& path, std::string_view suffix) {
      return Value{{"kind", kind},
                   {"knots", knot_count(path)},
                   {"layer", layer->id.value},
                   {"name", fmt::format("{} {}", layer->name, suffix)}};
    };
    if (const auto* shape = layer->content.shape()) {
      layer_path = entry("shape", shape->path, "Shape Path");
    } else if (layer->vector_mask) {
      layer_path = entry("vectorMask", layer->vector_mask->path, "Vector Mask");
    }
  }
  Value clipping;
  if (document.clipping_path) {
    clipping = Value{{"flatness", static_cast<double>(document.clipping_path->flatness)},
                     {"name", document.clipping_path->name}};
  }
  return Value{{"clippingPath", std::move(clipping)},
               {"layerPath", std::move(layer_path)},
               {"paths", std::move(paths)},
               {"workPath", document.work_path ? counts(*document.work_path) : Value()}};
}

// An absent name is answered as "work". When there is no work path, resolve_path falls back to the
// active layer's path, and the answer still carries the name asked for.
EngineResult<Value> info(Session& session, const Value& params) {
  const std::optional<std::string> name = name_param(params);
  auto path = resolve_path(session, name);
  if (!path) return fail(std::move(path.error()));
  return Value{{"name", name.value_or("work")}, {"path", doc::vector::path_json(*path)}};
}

// Reads and judges every parameter before session.edit, so a malformed path or an unknown op never
// starts an edit. With an op the given subpaths join the stored path; without one they replace it.
EngineResult<Value> set(Session& session, const Value& params) {
  constexpr std::string_view ID = "path.set";
  const Value* given = engine::params::member(params, "path");
  if (!given) return fail(bad(ID, "missing `path`"));
  auto read = doc::vector::parse_path(*given);
  if (!read) return fail(bad(ID, read.error()));
  const std::optional<std::string> name = name_param(params);
  std::optional<doc::vector::PathOp> op;
  // An op that is not a string counts as not given; a string that op_from does not know is
  // refused.
  if (const Value* v = engine::params::member(params, "op"); v && v->is_string()) {
    op = doc::vector::op_from(v->get_ref<const std::string&>());
    if (!op)
      return fail(bad(ID, fmt::format("unknown op `{}`", base::echoed(v->get_ref<const std::string&>()))));
  }
  // An absent name compares unequal here and goes on to mean the work path.
  if (name == LAYER_NAME) return fail(bad(ID, RESERVED_LAYER_NAME));
  if (!session.active_doc()) return fail(EngineError::no_document());
  const bool work = is_work_name(name);
  auto stored = session.edit(work ? "Work Path" : "Save Path",
                             [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
                               // Stays null when there is nothing to replace or add to, which
                               // leads to the two creating branches below. `*name` is read only
                               // when `work` is false, so a name is present by then.
                               Path* existing = nullptr;
                               if (work && document.work_path) existing = &*document.work_path;
                               if (NamedPath* saved = work ? nullptr : first_saved(document, *name)) existing = &saved->path;
                               // Adding to a path touches only its subpaths. A stored path of 2
                               // subpaths given 1 more with an op ends with 3; the new one carries
                               // that op in place of its own, and the stored path's other settings
                               // stay. When no path exists yet, the op is not used and the
                               // subpaths keep the ops they were read with.
                               if (existing && op) {
                                 for (doc::vector::Subpath& s : read->subpaths) {
                                   s.op = *op;
                                   existing->subpaths.push_back(std::move(s));
                                 }
                               } else if (existing) {
                                 *existing = std::move(*read);
                               } else if (work) {
                                 document.work_path = std::move(*read);
                               } else {
                                 document.paths.push_back(NamedPath{*name, std::move(*read), nullptr});
                               }
                               return {};
                             });
  if (!stored) return fail(std::move(stored.error()));
  // Read back from the document because `read` has been moved from, and because after an op the
  // stored path holds more than the request gave.
  auto back = resolve_path(session, name);
  if (!back) return fail(std::move(back.error()));
  return Value{{"name", name.value_or("work")}, {"path", doc::vector::path_json(*back)}};
}

// Without a name this deletes the work path. Unlike resolve_path it never falls back to the active
// layer, so a layer's own path cannot be deleted by leaving the name out.
EngineResult<Value> remove(Session& session, const Value& params) {
  const std::optional<std::string> name = name_param(params);
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto removed = session.edit("Delete Path", [&](doc::Document& document,
                                                 std::optional<doc::LayerId>&) -> EngineResult<void> {
    if (is_work_name(name)) {
      if (!document.work_path) return fail(EngineError::failed("no work path"));
      document.work_path.reset();
      return {};
    }
    // Erases every saved path of this name, while the lookups stop at the first. A count of zero
    // means the name was not there.
    if (std::erase_if(document.paths, [&](const NamedPath& p) { return p.name == *name; }) == 0) {
      return fail(no_path_named(*name));
    }
    // The clipping path refers to a saved path by name, so it goes together with that path;
    // otherwise it would name one that is gone.
    if (document.clipping_path && document.clipping_path->name == *name) document.clipping_path.reset();
    return {};
  });
  if (!removed) return fail(std::move(removed.error()));
  return Value();
}

// Does two jobs: a saved path gets a new name, while the work path becomes a saved path under `to`
// and stops being the work path.
EngineResult<Value> rename(Session& session, const Value& params) {
  constexpr std::string_view ID = "path.rename";
  const Value* to_value = engine::params::member(params, "to");
  if (!to_value || !to_value->is_string() || to_value->get_ref<const std::string&>().empty()) {
    return fail(bad(ID, "missing `to`"));
  }
  const std::string to = to_value->get<std::string>();
  if (is_work_name(to)) return fail(bad(ID, "`to` cannot name the work path"));
  if (to == LAYER_NAME) return fail(bad(ID, RESERVED_LAYER_NAME));
  const std::optional<std::string> name = name_param(params);
  if (!session.active_doc()) return fail(EngineError::no_document());
  const bool from_work = is_work_name(name);
  auto renamed = session.edit(from_work ? "Save Path" : "Rename Path", [&](doc::Document& document,
                                                                           std::optional<doc::LayerId>&)
                                                                           -> EngineResult<void> {
    // Comes before both branches so that neither can create a second path of the same name. It
    // also refuses renaming a path to the name it already has, since the search finds the path
    // itself.
    if (first_saved(document, to)) return fail(EngineError::failed(fmt::format("a path named \"{}\" already exists", to)));
    if (from_work) {
      if (!document.work_path) return fail(EngineError::failed("no work path"));
      document.paths.push_back(NamedPath{to, std::move(*document.work_path), nullptr});
      // Moving the contents out leaves the optional engaged, so without this reset the document
      // would still have a work path.
      document.work_path.reset();
      return {};
    }
    NamedPath* saved = first_saved(document, *name);
    if (!saved) return fail(no_path_named(*name));
    saved->name = to;
    // Keeps the clipping path attached to the renamed path. `*name` is the request's own copy, so
    // it still holds the old name after the line above.
    if (document.clipping_path && document.clipping_path->name == *name) document.clipping_path->name = to;
    return {};
  });
  if (!renamed) return fail(std::move(renamed.error()));
  return Value{{"name", to}};
}

// Stores a name and a flatness, not a copy of the path, so later edits to the saved path count for
// clipping too. This is why rename and remove look after the clipping path's name.
EngineResult<Value> set_clipping(Session& session, const Value& params) {
  constexpr std::string_view ID = "path.clippingPath.set";
  const Value* name_value = engine::params::member(params, "name");
  if (!name_value || !name_value->is_string() || name_value->get_ref<const std::string&>().empty()) {
    return fail(bad(ID, "missing saved path `name`"));
  }
  const std::string name = name_value->get<std::string>();
  float flatness = 0;
  // Flatness is set afresh on each call: leaving it out gives 0 even if the clipping path being
  // replaced had another value.
  if (const Value* v = engine::params::member(params, "flatness")) {
    const double f = v->is_number() ? v->get<double>() : std::nan("");
    // Written as a negated range so that NaN, which stands in for a value that is not a number,
    // fails it as well. 0 and 100 are both accepted.
    if (!(f >= 0 && f <= 100)) return fail(bad(ID, "`flatness` must be between 0 and 100"));
    // Negative zero is stored as zero.
    flatness = f == 0 ? 0.0f : static_cast<float>(f);
  }
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto set = session.edit("Clipping Path", [&](doc::Document& document,
                                                 std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Looks among the saved paths only, so the work path must be saved under a name before it can
    // serve here.
    if (!first_saved(document, name)) return fail(EngineError::failed(fmt::format("no saved path named \"{}\"", base::echoed(name))));
    document.clipping_path = doc::vector::ClippingPath{name, flatness};
    return {};
  });
  if (!set) return fail(std::move(set.error()));
  return Value{{"flatness", static_cast<double>(flatness)}, {"name", name}};
}

EngineResult<Value> clear_clipping(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Tested before session.edit, so asking to clear nothing is refused without starting an edit.
  if (!state->document().clipping_path) return fail(EngineError::failed("no clipping path"));
  auto cleared = session.edit("Clear Clipping Path", [](doc::Document& document,
                                                         std::optional<doc::LayerId>&) -> EngineResult<void> {
    document.clipping_path.reset();
    return {};
  });
  if (!cleared) return fail(std::move(cleared.error()));
  return Value();
}

}  // namespace

// Answers with a copy, for reading only; path_mut is the way to change a path. Later lines read
// `*name` unguarded, which relies on is_work_name accepting an absent name as the work path.
EngineResult<Path> resolve_path(const Session& session, const std::optional<std::string>& name) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (is_work_name(name)) {
    if (state->document().work_path) return *state->document().work_path;
    // The work path comes first and the active layer's path is the fallback. If both are lacking,
    // the refusal speaks of the work path, since that is what was asked for.
    auto layer = active_layer_path(*state);
    if (layer) return layer;
    return fail(EngineError::failed("no work path"));
  }
  if (*name == LAYER_NAME) return active_layer_path(*state);
  for (const NamedPath& saved : state->document().paths) {
    if (saved.name == *name) return saved.path;
  }
  return fail(no_path_named(*name));
}

// Gives a pointer into the document being edited, to be used inside that same edit. A layer id
// takes precedence over the name and reaches only a vector mask; edit_path takes a shape layer's
// path itself. A lacking work path is refused here, with no fallback to the active layer.
EngineResult<Path*> path_mut(doc::Document& document, const std::optional<std::string>& name,
                             std::optional<doc::LayerId> layer_id) {
  if (layer_id) {
    doc::Layer* layer = document.layer_mut(*layer_id);
    if (!layer) return fail(EngineError::no_such_layer(*layer_id));
    if (!layer->vector_mask) return fail(EngineError::failed("active layer has no shape path or vector mask"));
    return &layer->vector_mask->path;
  }
  if (is_work_name(name)) {
    if (!document.work_path) return fail(EngineError::failed("no work path"));
    return &*document.work_path;
  }
  NamedPath* saved = first_saved(document, *name);
  if (!saved) return fail(no_path_named(*name));
  return &saved->path;
}

// The handlers also look for the active document themselves, directly or through resolve_path, so
// each can refuse on its own when there is none.
void install_paths(engine::Installer& in) {
  using engine::commands::has_doc;
  in.bind("path.list", has_doc, list);
  in.bind("path.info", has_doc, info);
  in.bind("path.set", has_doc, set).own_words("path.set", {"path"});
  in.bind("path.delete", has_doc, remove);
  in.bind("path.rename", has_doc, rename).own_words("path.rename", {"to"});
  in.bind("path.clippingPath.set", has_doc, set_clipping).own_words("path.clippingPath.set", {"flatness"});
  in.bind("path.clippingPath.clear", has_doc, clear_clipping);
  install_transform(in);
  install_conversions(in);
  install_fill(in);
}

}  // namespace ostrel::cmds::vector_cmds
