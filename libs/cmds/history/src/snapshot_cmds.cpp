/*
 * Creates, restores, renames and deletes the snapshots held in the active document's state. A
 * snapshot is found by its id, which is turned into a list position just before use, because
 * deletions shift positions. Creating, renaming and deleting touch only the snapshot list and its
 * id counter; restoring goes through an edit step, so it becomes a new history state that can be
 * undone.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/history_step.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "history_cmds.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::history_cmds {

using namespace engine;
namespace {

using base::json::Value;

constexpr std::string_view NEW_SNAPSHOT = "history.newSnapshot";
constexpr std::string_view SELECT_SNAPSHOT = "history.selectSnapshot";
constexpr std::string_view RENAME_SNAPSHOT = "history.renameSnapshot";
constexpr std::string_view DELETE_SNAPSHOT = "history.deleteSnapshot";

EngineError bad(std::string_view id, std::string message) {
  return EngineError::invalid_params(std::string(id), std::move(message));
}

enum class Source : std::uint8_t { FullDocument, MergedLayers, CurrentLayer };

// A missing or null key means the full document. The spelling is matched exactly, so
// "FullDocument" is refused.
EngineResult<Source> source_param(const Value& params) {
  const Value* it = engine::params::member(params, "from");
  if (!it || it->is_null()) return Source::FullDocument;
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    if (s == "fullDocument") return Source::FullDocument;
    if (s == "mergedLayers") return Source::MergedLayers;
    if (s == "currentLayer") return Source::CurrentLayer;
  }
  return fail(bad(NEW_SNAPSHOT, "`from` must be \"fullDocument\", \"mergedLayers\" or \"currentLayer\""));
}

// The current document with its layers replaced by this one; tiles stay shared.
ops::DocumentRef with_only(const doc::Document& document, doc::Layer layer) {
  // Everything but the layer tree is carried over, including the document's id, name and layer
  // comps.
  doc::Document copy = document;
  copy.layers.clear();
  copy.layers.push_back(std::move(layer));
  return std::make_shared<const doc::Document>(std::move(copy));
}

Value snapshot_result(const Snapshot& s) {
  Value result = Value::object();
  result["snapshot"] = s.id;
  result["name"] = s.name;
  return result;
}

}  // namespace

// Missing and null both give none, leaving the caller to choose a default or refuse. A blank
// string is an error and not a default: "  Before  " becomes "Before", but "  " fails.
EngineResult<std::optional<std::string>> name_param(std::string_view id, const Value& params) {
  const Value* it = engine::params::member(params, "name");
  if (!it || it->is_null()) return std::nullopt;
  if (it->is_string()) {
    const std::string_view trimmed = white_space::trim(it->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return fail(bad(id, "`name` must be a non-empty string"));
}

EngineResult<std::size_t> snapshot_index(const Session& session, std::string_view id, const Value& params) {
  const DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* it = engine::params::member(params, "snapshot");
  std::optional<std::uint64_t> wanted;
  if (it) {
    // Floating-point numbers are refused even when whole, so 1.0 names no snapshot. A non-negative
    // integer stored as signed is accepted below.
    if (it->is_number_unsigned()) {
      wanted = it->get<std::uint64_t>();
    } else if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      wanted = static_cast<std::uint64_t>(it->get<std::int64_t>());
    }
  }
  if (!wanted) return fail(bad(id, "`snapshot` must be a snapshot id"));
  // Searches by id because positions don't follow ids: after deleting 2 from 1, 2, 3, id 3 sits at
  // position 1.
  const auto found = std::ranges::find(state->snapshots, *wanted, &Snapshot::id);
  if (found == state->snapshots.end()) return fail(bad(id, fmt::format("no snapshot {}", *wanted)));
  return static_cast<std::size_t>(found - state->snapshots.begin());
}

// Name and source are read before the document is looked up, so a bad parameter is reported even
// when no document is open.
EngineResult<Value> new_snapshot(Session& session, const Value& params) {
  auto name = name_param(NEW_SNAPSHOT, params);
  if (!name) return fail(std::move(name.error()));
  auto source = source_param(params);
  if (!source) return fail(std::move(source.error()));
  DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();

  Snapshot snapshot;
  // Cases that fail return before an id is taken, so a refused snapshot leaves no gap in the
  // numbering.
  switch (*source) {
    case Source::FullDocument:
      // Recorded documents never change, so the snapshot can share the current one as it is.
      snapshot.doc = state->doc;
      snapshot.active = state->active;
      snapshot.selected = state->selected;
      break;
    case Source::MergedLayers: {
      // The canvas rectangle uses signed 32-bit edges, so larger sizes are clamped before the
      // casts to keep them from turning negative.
      constexpr std::uint32_t LIMIT = std::numeric_limits<std::int32_t>::max();
      const geom::Rect canvas{0, 0, static_cast<std::int32_t>(std::min(document.size.width, LIMIT)),
                              static_cast<std::int32_t>(std::min(document.size.height, LIMIT))};
      const color::PixelFormat format = doc::layer_format(document);
      compose::SurfaceResult merged = compose::composite_to_surface(document, canvas, format, std::nullopt);
      if (!merged) return fail(EngineError::failed(merged.error().message()));
      doc::Layer layer("Merged Layers", doc::LayerContent(std::move(*merged)));
      // Read before the layer is moved into the new document.
      const doc::LayerId id = layer.id;
      snapshot.doc = with_only(document, std::move(layer));
      snapshot.active = id;
      snapshot.selected = {id};
      break;
    }
    case Source::CurrentLayer: {
      // Looks inside groups too, so a nested layer can be taken; it then stands alone at the top
      // level.
      const doc::Layer* layer = state->active ? document.layer(*state->active) : nullptr;
      if (!layer) return fail(bad(NEW_SNAPSHOT, "no active layer"));
      const doc::LayerId id = layer->id;
      // The layer is copied with its id, unlike the merged one, which is a new layer.
      snapshot.doc = with_only(document, *layer);
      snapshot.active = id;
      snapshot.selected = {id};
      break;
    }
  }
  snapshot.id = state->next_snapshot_id;
  // Stops at the largest 64-bit value instead of wrapping round to 0.
  if (state->next_snapshot_id != std::numeric_limits<std::uint64_t>::max()) ++state->next_snapshot_id;
  // The default name uses the id and not the list length: after deleting snapshot 1, the next is
  // "Snapshot 2".
  snapshot.name = name->has_value() ? std::move(**name) : fmt::format("Snapshot {}", snapshot.id);
  state->snapshots.push_back(std::move(snapshot));
  return snapshot_result(state->snapshots.back());
}

EngineResult<Value> select_snapshot(Session& session, const Value& params) {
  auto at = snapshot_index(session, SELECT_SNAPSHOT, params);
  if (!at) return fail(std::move(at.error()));
  // Can't be null here, because the index lookup has already found a document.
  DocState* state = session.active_doc();
  if (history_step::job_on(session, *state)) {
    return fail(EngineError::failed("the document is busy with a background job"));
  }
  // Copied, not borrowed: the edit step may move the document state within the session's list.
  const Snapshot snapshot = state->snapshots[*at];

  EngineResult<void> stepped = session.edit(
      snapshot.name, [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        doc::Document restored = *snapshot.doc;
        // The snapshot may have been taken under another name; the open document keeps its own
        // identity and name, and only the rest is restored.
        restored.id = document.id;
        restored.name = document.name;
        document = std::move(restored);
        // Falls back to the topmost layer, the last in the list, when the snapshot's active layer
        // is missing, and to none when there are no layers.
        if (snapshot.active && document.layer(*snapshot.active)) {
          active = snapshot.active;
        } else if (!document.layers.empty()) {
          active = document.layers.back().id;
        } else {
          active.reset();
        }
        return {};
      });
  if (!stepped) return fail(std::move(stepped.error()));

  // Fetched again because the edit may have moved the document state.
  state = session.active_doc();
  // The snapshot's selection belongs to its active layer, so it is restored only if that layer
  // became active again.
  if (state && state->active == snapshot.active) {
    state->selected = snapshot.selected;
    fix_selection(*state);
  }
  return snapshot_result(snapshot);
}

// The snapshot is resolved before the name is read, so an unknown id is reported ahead of a bad
// name. A missing or null name is refused, since there is no default here.
EngineResult<Value> rename_snapshot(Session& session, const Value& params) {
  auto at = snapshot_index(session, RENAME_SNAPSHOT, params);
  if (!at) return fail(std::move(at.error()));
  auto name = name_param(RENAME_SNAPSHOT, params);
  if (!name) return fail(std::move(name.error()));
  if (!*name) return fail(bad(RENAME_SNAPSHOT, "`name` is required"));
  Snapshot& snapshot = session.active_doc()->snapshots[*at];
  snapshot.name = std::move(**name);
  return snapshot_result(snapshot);
}

EngineResult<Value> delete_snapshot(Session& session, const Value& params) {
  auto at = snapshot_index(session, DELETE_SNAPSHOT, params);
  if (!at) return fail(std::move(at.error()));
  std::vector<Snapshot>& snapshots = session.active_doc()->snapshots;
  // Copied before the erase, which destroys the snapshot or overwrites it with the next one.
  const std::uint64_t id = snapshots[*at].id;
  // The others keep their order and ids; only their positions shift.
  snapshots.erase(snapshots.begin() + static_cast<std::ptrdiff_t>(*at));
  Value result = Value::object();
  result["snapshot"] = id;
  result["snapshots"] = snapshots.size();
  return result;
}

}  // namespace ostrel::cmds::history_cmds
