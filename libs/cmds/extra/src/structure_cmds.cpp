// Deleting every hidden or empty layer at once, and dissolving a group into its parent list.
#include <algorithm>
#include <functional>

#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/clip_group.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using doc::Layer;
using doc::LayerId;
using engine::EngineError;
using engine::fail;
using engine::Session;

namespace {

using Test = bool (*)(const Layer&);

// Removes layers by a predicate, and replaces a group by its children. Both bulk deletions share
// delete_where(), which is given this test or is_empty_layer() and lets remove_where() walk the
// tree. Ungrouping works on a single list instead, the one that holds the group. Both kinds of
// change run inside a session edit and must leave the active layer pointing at one that still
// exists.
bool is_hidden(const Layer& layer) {
  return !layer.visible;
}

// A level is filtered before its groups are entered: a removed group takes its children with it and
// counts once.
std::size_t remove_where(std::vector<Layer>& list, Test test) {
  const std::size_t before = list.size();
  std::erase_if(list, [&](const Layer& layer) { return test(layer); });
  // A removed group with three hidden children adds 1; a visible group that stays and loses two
  // hidden children adds 2. A group that stays isn't tested again after its children go, so it can
  // end up empty.
  std::size_t removed = before - list.size();
  for (Layer& layer : list) {
    if (doc::GroupContent* group = layer.content.group()) removed += remove_where(group->children, test);
  }
  return removed;
}

// When nothing matches, the edit still runs and the result reports 0 deleted. The count lives
// outside the lambda because it is needed after the edit ends.
EngineResult<Value> delete_where(Session& session, std::string_view label, Test test) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  std::size_t removed = 0;
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
        std::vector<LayerId> passing;
        for (const doc::WalkEntry& e : document.walk()) {
          if (test(*e.layer)) passing.push_back(e.layer->id);
        }
        // Has to be read while the layers are still in place; settle() below compares against this
        // state once they are gone.
        const engine::clip_group::Before before = engine::clip_group::Before::read(document, passing);
        removed = remove_where(document.layers, test);
        // The edit works on a copy, so refusing here leaves the document as it was.
        if (document.layers.empty())
          return fail(EngineError::failed("a document must keep at least one layer"));
        engine::clip_group::settle(document, {}, before, false);
        // The active layer may have been removed itself or gone with its group. The last top-level
        // layer takes over, which exists because an empty list was refused above.
        if (!active || !document.layer(*active)) active = document.layers.back().id;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"deleted", removed}};
}

// Only the children survive: the group's own mask, effects and other settings go with its layer
// and aren't passed on to them.
EngineResult<Value> ungroup(Session& session, const Value& params) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(std::move(id.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  auto done = session.edit(
      "Ungroup Layers", [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
        const auto path = document.path_of(*id);
        if (!path) return fail(EngineError::no_such_layer(*id));
        std::vector<Layer>* list = &document.layers;
        // The last index of the path is the position in the parent's list, and those before it
        // lead to the parent: for {2, 0, 1} the parent is at {2, 0} and the group is its child 1.
        // A parent on a path is a group, so its content isn't checked again.
        if (path->size() > 1) {
          Layer* parent = doc::layer_at_mut(document.layers, std::span(path->data(), path->size() - 1));
          list = &parent->content.group()->children;
        }
        const std::size_t at = path->back();
        doc::GroupContent* group = (*list)[at].content.group();
        if (!group) return fail(EngineError::failed("the active layer is not a group"));
        // Moved out first, because erasing the group destroys the list that `group` points into.
        std::vector<Layer> children = std::move(group->children);
        list->erase(list->begin() + static_cast<std::ptrdiff_t>(at));
        // Taken before the insert, which moves the layers out of `children`.
        const std::optional<LayerId> top =
            children.empty() ? std::nullopt : std::optional(children.back().id);
        // The children keep their order in the group's old place: A, G(x, y), B with G at 1
        // becomes A, x, y, B, and y becomes active.
        list->insert(list->begin() + static_cast<std::ptrdiff_t>(at),
                     std::make_move_iterator(children.begin()), std::make_move_iterator(children.end()));
        if (top) {
          active = top;
        } else if (!document.layers.empty()) {
          active = document.layers.back().id;
        } else {
          active.reset();
        }
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace

// A pixel layer with a mask or any effect isn't empty even without pixels. A group depends on its
// children alone, so one without children is empty, as is one holding only empty groups. Other
// kinds of layer never count as empty.
bool is_empty_layer(const Layer& layer) {
  if (const raster::Surface* pixels = layer.content.raster())
    return pixels->content_bounds().is_empty() && !layer.mask && layer.effects.items.empty();
  if (const doc::GroupContent* group = layer.content.group())
    return std::ranges::all_of(group->children, [](const Layer& child) { return is_empty_layer(child); });
  return false;
}

void install_delete_where(engine::Installer& in) {
  in.bind(
      "layer.delete.hiddenLayers", engine::commands::has_doc,
      +[](Session& s, const Value&) { return delete_where(s, "Delete Hidden Layers", is_hidden); });
  in.bind(
      "file.scripts.deleteAllEmptyLayers", engine::commands::has_doc,
      +[](Session& s, const Value&) { return delete_where(s, "Delete All Empty Layers", is_empty_layer); });
}

void install_ungroup(engine::Installer& in) {
  in.bind("layer.ungroupLayers", has_group, ungroup).own_words("layer.ungroupLayers", {"layer"});
}

}  // namespace ostrel::cmds::extra_cmds
