// Deleting, duplicating, renaming and configuring comps, their missing-layer warnings, the list
// and one exported file per comp.

#include <algorithm>

#include <fmt/format.h>

#include "comps_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"

namespace ostrel::cmds::comps {
namespace {

using doc::LayerComp;
using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

// Null covers both a missing key and a value that isn't a string. The pointer leads into the
// params, so it must not outlive them.
const std::string* text_at(const Value& params, const char* key) {
  const Value* v = member(params, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// The comp the params name, then a change to it as one step.
template <class F>
EngineResult<std::uint32_t> change_comp(Session& session, const Value& params, std::string_view id,
                                        std::string_view label, F change) {
  // The comp is resolved before the edit begins, so a bad "comp" returns its error without
  // starting one. The callback gets the document and an iterator into its list, which lets it
  // erase or insert as well as modify.
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto comp = comp_param(state->document(), params, id);
  if (!comp) return fail(std::move(comp.error()));
  auto done = session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) {
    // Searched again by id, because the iterator has to belong to the document the edit hands
    // over.
    const auto it = std::ranges::find(d.layer_comps, *comp, &LayerComp::id);
    if (it != d.layer_comps.end()) change(d, it);
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return *comp;
}

// The id must hold a value, as it is read unchecked here; callers return on an error first.
Value comp_result(const EngineResult<std::uint32_t>& id, const char* key = "comp") {
  return Value{{key, *id}};
}

}  // namespace

EngineResult<Value> remove(Session& session, const Value& params) {
  auto id = change_comp(session, params, "layerComp.delete", "Delete Layer Comp", [](doc::Document& d, auto it) {
    // The id has to be read before the erase, which invalidates the iterator. Clearing the mark
    // keeps a deleted comp from staying the last applied one; an empty mark equals no id.
    if (d.last_applied_comp == it->id) d.last_applied_comp.reset();
    d.layer_comps.erase(it);
  });
  if (!id) return fail(std::move(id.error()));
  return comp_result(id, "deleted");
}

EngineResult<Value> duplicate(Session& session, const Value& params) {
  // change_comp returns the id of the original, so the id of the copy is brought out through this
  // variable.
  std::uint32_t copy_id = 0;
  auto id = change_comp(session, params, "layerComp.duplicate", "Duplicate Layer Comp", [&](doc::Document& d, auto it) {
    LayerComp copy = *it;
    // The name isn't made unique. Duplicating "Dark" twice gives two comps named "Dark copy", and
    // since each goes right after the original, a lookup by name finds the newer one.
    copy.name = fmt::format("{} copy", it->name);
    copy.id = copy_id = fresh_id(d.layer_comps);
    // Must come last, because growing the list can invalidate the iterator that the lines above
    // read from.
    d.layer_comps.insert(it + 1, std::move(copy));
  });
  if (!id) return fail(std::move(id.error()));
  return Value{{"comp", copy_id}};
}

EngineResult<Value> rename(Session& session, const Value& params) {
  const std::string* name = text_at(params, "name");
  if (!name || name->empty()) return fail(bad("layerComp.rename", "missing \"name\""));
  auto id = change_comp(session, params, "layerComp.rename", "Rename Layer Comp",
                        [&](doc::Document&, auto it) { it->name = *name; });
  if (!id) return fail(std::move(id.error()));
  return comp_result(id);
}

EngineResult<Value> set_comment(Session& session, const Value& params) {
  const std::string* comment = text_at(params, "comment");
  // Only a missing comment or one that isn't a string is refused; an empty string is valid and
  // clears the text.
  if (!comment) return fail(bad("layerComp.setComment", "missing \"comment\""));
  auto id = change_comp(session, params, "layerComp.setComment", "Layer Comp Options",
                        [&](doc::Document&, auto it) { it->comment = *comment; });
  if (!id) return fail(std::move(id.error()));
  return comp_result(id);
}

EngineResult<Value> set_options(Session& session, const Value& params) {
  constexpr std::string_view ID = "layerComp.setOptions";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Checked ahead of the options so that an unknown comp is reported first; change_comp resolves
  // the same params again for the edit.
  if (auto comp = comp_param(state->document(), params, ID); !comp) return fail(std::move(comp.error()));
  // Three outcomes: true, false, or not given. The last leaves the comp's setting alone, which a
  // plain bool couldn't express; a value that isn't a boolean counts as not given.
  const auto flag = [&](const char* key) -> std::optional<bool> {
    const Value* v = member(params, key);
    return v && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
  };
  const std::optional<bool> visibility = flag("visibility"), position = flag("position"), appearance = flag("appearance");
  const std::string* name = text_at(params, "name");
  const std::string* comment = text_at(params, "comment");
  if (!visibility && !position && !appearance && !name && !member(params, "comment"))
    return fail(bad(ID, "give \"visibility\", \"position\", \"appearance\", \"name\" or \"comment\""));
  // However many options are given, they are set in one edit, so they form a single step.
  auto id = change_comp(session, params, ID, "Layer Comp Options", [&](doc::Document&, auto it) {
    if (visibility) it->apply_visibility = *visibility;
    if (position) it->apply_position = *position;
    if (appearance) it->apply_appearance = *appearance;
    if (name) it->name = *name;
    if (comment) it->comment = *comment;
  });
  if (!id) return fail(std::move(id.error()));
  return comp_result(id);
}

EngineResult<Value> update_warnings(Session& session, const Value& params) {
  constexpr std::string_view ID = "layerComp.updateWarnings";
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  std::optional<std::uint32_t> only;
  // A missing or null comp means all comps. It is tested here because comp_param would fall back
  // to the last applied or first one.
  if (const Value* c = member(params, "comp"); c && !c->is_null()) {
    auto id = comp_param(d, params, ID);
    if (!id) return fail(std::move(id.error()));
    only = *id;
  }
  Value warnings = Value::array();
  // Collected before anything is cleared, so the answer describes the warnings that a clear
  // removes.
  for (const LayerComp& comp : d.layer_comps) {
    if (only && comp.id != *only) continue;
    const std::vector<doc::LayerId> missing = comp.missing_layers(d);
    if (missing.empty()) continue;
    Value ids = Value::array();
    for (const doc::LayerId l : missing) ids.push_back(l.value);
    warnings.push_back(Value{{"comp", comp.id}, {"missingLayers", std::move(ids)}, {"name", comp.name}});
  }
  // Read now because the array is moved into the answer at the end.
  const std::size_t count = warnings.size();
  const Value* clear = member(params, "clear");
  // Only a literal true clears, and with no warnings no edit is made, so the document doesn't gain
  // an empty step.
  if (clear && clear->is_boolean() && clear->get<bool>() && count > 0) {
    auto done = session.edit(only ? "Clear Layer Comp Warning" : "Clear All Layer Comp Warnings",
                             [&](doc::Document& changed, std::optional<doc::LayerId>&) {
                               for (LayerComp& comp : changed.layer_comps) {
                                 if (only && comp.id != *only) continue;
                                 // Just the records of layers that no longer exist go: with
                                 // records for layers 1, 2 and 3 and layer 2 deleted, 1 and 3
                                 // stay. Should such a layer come back later, the comp has nothing
                                 // recorded for it.
                                 std::erase_if(comp.states, [&](const doc::CompLayerState& s) { return !changed.layer(s.layer); });
                               }
                               return EngineResult<void>{};
                             });
    if (!done) return fail(std::move(done.error()));
  }
  return Value{{"count", count}, {"warnings", std::move(warnings)}};
}

EngineResult<Value> list(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  Value comps = Value::array();
  for (const LayerComp& c : d.layer_comps) {
    // "layers" counts the stored records, those of deleted layers included, so it can exceed the
    // number of layers the comp still affects.
    comps.push_back(Value{{"appearance", c.apply_appearance}, {"comment", c.comment},
                          {"id", c.id},                       {"layers", c.states.size()},
                          {"missingLayers", c.missing_layers(d).size()}, {"name", c.name},
                          {"position", c.apply_position},     {"visibility", c.apply_visibility}});
  }
  return Value{{"comps", std::move(comps)},
               {"hasLastDocumentState", d.last_document_state.has_value()},
               {"lastApplied", d.last_applied_comp ? Value(*d.last_applied_comp) : Value()}};
}

EngineResult<Value> export_to_files(Session& session, const Value& params) {
  constexpr std::string_view ID = "file.export.layerCompsToFiles";
  auto folder = file_routines::export_folder(params, ID);
  if (!folder) return fail(std::move(folder.error()));
  auto opts = file_routines::SaveOpts::from_params(session, params, ID);
  if (!opts) return fail(std::move(opts.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  const std::string* given_prefix = text_at(params, "prefix");
  const std::string prefix = given_prefix ? *given_prefix : file_routines::stem(d.name);

  std::vector<std::uint32_t> chosen;
  // Unknown ids aren't refused one by one, they just match nothing; the export fails only when no
  // id matches. An entry that isn't a valid id does stop it.
  if (const Value* ids = member(params, "comps"); ids && ids->is_array()) {
    for (const Value& e : *ids) {
      auto id = engine::params::u32_id(ID, "comps", e);
      if (!id) return fail(std::move(id.error()));
      chosen.push_back(*id);
    }
  } else if (const Value* only = member(params, "selectedOnly"); only && only->is_boolean() && only->get<bool>()) {
    // The empty object hides any "comp" in the params, so this picks the last applied comp or else
    // the first.
    auto id = comp_param(d, Value::object(), ID);
    if (!id) return fail(std::move(id.error()));
    chosen.push_back(*id);
  } else {
    for (const LayerComp& c : d.layer_comps) chosen.push_back(c.id);
  }
  // Testing membership instead of walking the chosen ids puts the files in list order and exports
  // a repeated id once.
  const auto selected = [&](const LayerComp& c) { return std::ranges::find(chosen, c.id) != chosen.end(); };
  const std::size_t total = static_cast<std::size_t>(std::ranges::count_if(d.layer_comps, selected));
  if (total == 0) return fail(bad(ID, "no matching layer comps"));
  Value files = Value::array();
  for (std::size_t i = 0; i < d.layer_comps.size(); ++i) {
    const LayerComp& comp = d.layer_comps[i];
    if (!selected(comp)) continue;
    // Each comp starts from a new copy of the untouched document. Reusing one copy would let
    // aspects that a comp doesn't apply leak in from the comp before it, and the open document
    // isn't changed by the export.
    doc::Document copy = d;
    auto applied = apply_comp(copy, comp, false);
    // The number is the comp's place in the full list, counted from 0, not among the chosen ones.
    // Exporting only the third comp, "Dark", with prefix "Ad" and extension "png" gives
    // "Ad_0002_Dark.png" if the cleaning changes neither part. It also keeps comps of the same
    // name from sharing a file.
    const std::string name = fmt::format("{}_{:04}_{}.{}", file_routines::clean_name(prefix), i,
                                         file_routines::clean_name(comp.name), folder->extension);
    const std::string path = file_routines::join(folder->dir, name);
    if (applied) {
      // A failed save is put into the same result as a failed apply, so both leave through the
      // exit below.
      if (auto saved = file_routines::save_doc(copy, path, *opts); !saved) applied = fail(std::move(saved.error()));
    }
    // The first failure ends the export. If the third of five fails, the error is built with 2
    // files done out of 5.
    if (!applied) return fail(file_routines::partial_export(applied.error(), files.size(), total));
    // Added only after the save succeeded, so the size used in the error above is the number of
    // files really written.
    files.push_back(path);
  }
  return Value{{"files", std::move(files)}};
}

}  // namespace ostrel::cmds::comps
