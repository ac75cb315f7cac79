/*
 * Binds the commands that duplicate and delete layers, and routes each call by its parameters and
 * the selection. With no `layer` given and several layers selected, the work goes to
 * layer_delete_dup; otherwise one layer is handled here in a single session step. Duplicating with
 * the document "new" takes a separate path that builds a whole document and adds it to the
 * session. Copies into another open document are refused, with a pointer to the command for it.
 */
#include "ostrel/engine/background.hpp"
#include "layer_dup_cmds.hpp"

#include <fmt/format.h>

#include <string>
#include <unordered_map>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/canvas_change/artboard_fit.hpp"
#include "ostrel/canvas_change/layer_moves.hpp"
#include "ostrel/engine/clip_group.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "layer_delete_dup.hpp"
#include "layer_multi_cmds.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/step_notes.hpp"

namespace ostrel::cmds::layer_dup_cmds {

namespace clip_group = engine::clip_group;

using namespace engine;
using namespace engine::commands;
using namespace engine::params;

namespace {

using base::json::Value;
using doc::Layer;
using doc::LayerId;

constexpr std::string_view DUPLICATE = "layer.duplicate";


// Gives nothing for -1, 1.0 or a string. Unsigned values are taken first, so one too large for
// int64 is never read as a signed number.
std::optional<std::uint64_t> index_of(const Value& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

// Copies that shared contents in the source keep sharing them with each other, never with the source.
void fresh_contents_ids(std::vector<Layer>& list, std::unordered_map<std::uint64_t, std::uint64_t>& fresh) {
  // The same map is passed down into groups, so two smart objects with equal contents ids still
  // match after renumbering even when they sit in different groups.
  for (Layer& layer : list) {
    if (doc::SmartObject* smart = layer.content.smart()) {
      auto [it, added] = fresh.try_emplace(smart->contents_id, 0);
      if (added) it->second = doc::draw_id();
      smart->contents_id = it->second;
    }
    if (doc::GroupContent* group = layer.content.group()) fresh_contents_ids(group->children, fresh);
  }
}

// Builds the new document completely before the session sees it, so an error on the way adds
// nothing. The source is only read.
EngineResult<Value> duplicate_to_new_document(Session& session, const Value& params,
                                              const std::optional<std::string>& name) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& source = state->document();
  auto given = params::explicit_layer(session, params);
  if (!given) return fail(given.error());
  // A layer named in the parameters wins over the selection, which is used only when none is
  // named.
  const std::vector<LayerId> wanted = *given ? std::vector<LayerId>{**given} : state->selected_layers();
  for (LayerId id : wanted) {
    if (!source.layer(id)) return fail(EngineError::no_such_layer(id));
  }
  const std::vector<LayerId> kept = layer_multi_cmds::top_level(source.layers, wanted);
  if (kept.empty()) return fail(params::bad("layer.copyToDocument", "no layers to copy"));
  using color::ColorMode;
  if (source.mode != ColorMode::Grayscale && source.mode != ColorMode::Rgb &&
      source.mode != ColorMode::Cmyk && source.mode != ColorMode::Lab) {
    return fail(EngineError::failed(
        fmt::format("layers can't be duplicated with a {} document", base::enum_name(source.mode))));
  }
  const Value* doc_name = member(params, "documentName");
  std::string title = doc_name && doc_name->is_string() && !doc_name->get_ref<const std::string&>().empty()
                          ? doc_name->get<std::string>()
                          : fmt::format("{} copy", source.name);
  // The target has the source's size, mode, depth and profiles, so the copies need neither a
  // colour conversion nor a move, and they keep their positions.
  doc::Document target(std::move(title), source.size.width, source.size.height, source.mode, source.depth);
  target.resolution_dpi = source.resolution_dpi;
  target.resolution_given = source.resolution_given;
  doc::give_profiles(source, target);
  target.patterns = source.patterns;
  target.global_light = source.global_light;
  std::vector<LayerId> copies;
  for (LayerId id : kept) {
    Layer copy = source.layer(id)->duplicate();
    // The id is noted before the layer is moved into the target, because `copy` should not be read
    // after that.
    copies.push_back(copy.id);
    target.layers.push_back(std::move(copy));
  }
  if (copies.size() == 1 && name) target.layers.front().name = *name;
  // Runs once all copies are in the target, with one map for them all, so that sharing between
  // separately copied layers is kept too.
  std::unordered_map<std::uint64_t, std::uint64_t> fresh;
  fresh_contents_ids(target.layers, fresh);

  // Room is asked for while the target is still local; a refusal simply drops it, and the
  // session's documents are unchanged.
  if (auto room = allocation::admit_document(session, target, "creating a document"); !room)
    return fail(std::move(room.error()));
  const std::size_t index = session.add_document(std::move(target), std::nullopt);
  layer_multi_cmds::reselect(session, copies, copies.back());
  Value out = Value::object();
  out["document"] = index;
  Value list = Value::array();
  for (LayerId id : copies) list.push_back(id.value);
  out["layers"] = std::move(list);
  if (copies.size() == 1) out["layer"] = copies.front().value;
  return out;
}

}  // namespace


// The order of the tests decides the path: a new document first, then a selection of several
// layers, then a single layer. The active document's own index in `document` means the same as
// leaving it out.
EngineResult<Value> duplicate(Session& session, const Value& params) {
  bool to_new = false;
  if (const Value* d = member(params, "document")) {
    if (*d == "new") {
      to_new = true;
    } else if (const auto index = index_of(*d)) {
      // The test for an active document must come first, since it guards the dereference of
      // session.active.
      if (!session.active_doc() || *index != *session.active) {
        return fail(
            params::bad(DUPLICATE, "the destination is another open document (use layer.copyToDocument)"));
      }
    } else {
      return fail(params::bad(DUPLICATE, "`document` must be a document index or \"new\""));
    }
  }
  const Value* in_place_v = member(params, "inPlace");
  // Only a boolean true counts; a missing `inPlace` or one of another type means false, and the
  // copy is passed to place_copy.
  const bool in_place = in_place_v && in_place_v->is_boolean() && in_place_v->get<bool>();
  const Value* name_v = member(params, "name");
  const std::optional<std::string> name =
      name_v && name_v->is_string() && !name_v->get_ref<const std::string&>().empty()
          ? std::optional(name_v->get<std::string>())
          : std::nullopt;
  if (to_new) return duplicate_to_new_document(session, params, name);

  const DocState* state = session.active_doc();
  if (!member(params, "layer") && state && state->selected_layers().size() > 1)
    return layer_delete_dup::duplicate_selected(session, in_place, "Duplicate Layers");
  auto source = params::layer_param(session, params);
  if (!source) return fail(source.error());
  if (!state) return fail(EngineError::no_document());
  // Holds on to the document from before the step, because note_insert needs it after the edit has
  // already changed the state.
  const ops::DocumentRef before = state->doc;
  std::optional<LayerId> made;
  auto done = session.edit("Duplicate Layer", [&](doc::Document& document, std::optional<LayerId>& active) {
    auto copy = canvas_change::layer_copy(document, *source);
    // This lambda declares no return type, so all its returns must have exactly the type
    // EngineResult<void>; that is why the error is built in place with std::unexpect.
    if (!copy) return EngineResult<void>(std::unexpect, copy.error());
    if (name) copy->name = *name;
    const LayerId id = document.insert_above(*source, std::move(*copy));
    if (!in_place) {
      if (auto placed = canvas_change::place_copy(document, id); !placed) return placed;
    }
    active = id;
    made = id;
    return EngineResult<void>{};
  });
  if (!done) return fail(done.error());
  step_notes::note_insert(session, *before);
  Value out = Value::object();
  // `made` is set just before the step's successful return, so it holds a value whenever `done`
  // does.
  out["layer"] = made->value;
  return out;
}

// Deletes the named or active single layer and answers null; several selected layers go to
// delete_selected, which answers with a count.
EngineResult<Value> remove(Session& session, const Value& params) {
  const DocState* state = session.active_doc();
  if (!member(params, "layer") && state && state->selected_layers().size() > 1)
    return layer_delete_dup::delete_selected(session);
  auto target = params::layer_param(session, params);
  if (!target) return fail(target.error());
  auto done = session.edit("Delete Layer", [&](doc::Document& document, std::optional<LayerId>& active) {
    // Both the neighbours and the clip group state have to be read while the target is still in
    // the tree: afterwards its row can't be found, and settle needs the state from before the
    // removal.
    const std::vector<LayerId> neighbours = layer_delete_dup::deletion_neighbours(document.layers, *target);
    const clip_group::Before before = clip_group::Before::read(document, {*target});
    if (!document.remove(*target))
      return EngineResult<void>(std::unexpect, EngineError::no_such_layer(*target));
    clip_group::settle(document, {}, before, false);
    // Tested after the removal, so it also covers a group that held everything else in the
    // document: what counts is whether any top-level layer is left.
    if (document.layers.empty())
      return EngineResult<void>(std::unexpect,
                                EngineError::failed("a document must keep at least one layer"));
    // The active layer changes only if it went too, either as the target or inside a deleted
    // group. Deleting some other layer by its id leaves it active.
    if (active && !document.layer(*active)) {
      active.reset();
      for (LayerId n : neighbours) {
        if (document.layer(n)) {
          active = n;
          break;
        }
      }
    }
    return EngineResult<void>{};
  });
  if (!done) return fail(done.error());
  return Value();
}

void install(engine::Installer& in) {
  in.bind(DUPLICATE, commands::has_layer, duplicate).own_words(DUPLICATE, {"layer", "document"});
  in.bind("layer.delete", commands::has_layer, remove).own_words("layer.delete", {"layer"});
}

}  // namespace ostrel::cmds::layer_dup_cmds
