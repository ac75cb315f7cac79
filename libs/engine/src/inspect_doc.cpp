/*
 * Turns an open session, or one document of it, into JSON trees that describe their state without
 * changing it. The session view is a short list of the open documents with the tool colours, while
 * the document view goes down through layers, history, snapshots, channels and the smaller
 * records. For the layers it first counts how often each smart object's contents are used across
 * the whole tree, then hands those counts, the selection and one colour intake to the per-layer
 * view. Optional parts mostly appear as null rather than being left out, so a reader finds the
 * same keys each time.
 */
#include <fmt/format.h>

#include "inspect_values.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/inspect.hpp"
#include "ostrel/engine/session.hpp"
#include "channels_json.hpp"

namespace ostrel::engine::inspect {
namespace {

using base::json::Value;
using values::number;

// Four numbers in stored order; a component that is not finite becomes null, so the array keeps
// its length.
Value rgba(const Rgba& c) {
  return Value::array({number(c[0]), number(c[1]), number(c[2]), number(c[3])});
}

Value optional_id(const std::optional<doc::LayerId>& id) {
  return id ? Value(id->value) : Value();
}

Value ids(const std::vector<doc::LayerId>& list) {
  Value out = Value::array();
  for (doc::LayerId id : list) out.push_back(id.value);
  return out;
}

// The switch has no default, so a compiler can warn when a sample type is added; the return after
// it answers for a value outside the enumerators.
unsigned depth_bits(color::SampleType depth) {
  switch (depth) {
    case color::SampleType::U8:
      return 8;
    case color::SampleType::U16:
      return 16;
    case color::SampleType::F32:
      return 32;
  }
  return 8;
}

// Adds to `counts` without clearing it, which lets the recursion into groups share one map. Two
// layers with the same contents_id, one at the top and one inside a group, give that id a count of
// 2. The contents of a smart object are not searched.
void count_instances(const std::vector<doc::Layer>& layers, InstanceCounts& counts) {
  for (const doc::Layer& layer : layers) {
    if (const doc::SmartObject* smart = layer.content.smart()) ++counts[smart->contents_id];
    if (const doc::GroupContent* group = layer.content.group()) count_instances(group->children, counts);
  }
}

// The scale is one ready-made sentence with the logical length at four decimals, so 2.5 reads as
// 2.5000. The ruler and its protractor point are null when absent.
Value measurement(const doc::analysis::Measurement& m) {
  Value out = Value::object();
  out["scale"] = fmt::format("{} pixels = {:.4f} {}", base::format_number(m.scale.pixel_length),
                             m.scale.logical_length, m.scale.units);
  if (m.ruler) {
    Value ruler = Value::object();
    ruler["start"] = values::point(m.ruler->start);
    ruler["end"] = values::point(m.ruler->end);
    ruler["protractor"] = m.ruler->protractor ? values::point(*m.ruler->protractor) : Value();
    out["ruler"] = std::move(ruler);
  } else {
    out["ruler"] = nullptr;
  }
  // Points are summed over the groups: groups of 3 and 2 points give a count of 5 and a
  // countGroups of 2.
  std::size_t count = 0;
  for (const auto& group : m.count_groups) count += group.points.size();
  out["count"] = count;
  out["countGroups"] = m.count_groups.size();
  return out;
}

Value notes(const std::vector<doc::analysis::Note>& list) {
  Value out = Value::array();
  for (const doc::analysis::Note& n : list) {
    Value note = Value::object();
    note["author"] = n.author;
    note["text"] = n.text;
    note["position"] = values::point(n.position);
    out.push_back(std::move(note));
  }
  return out;
}

Value timeline(const std::optional<doc::Timeline>& t) {
  if (!t) return nullptr;
  Value out = Value::object();
  out["fps"] = number(t->fps);
  out["duration"] = t->duration;
  out["current"] = t->current;
  return out;
}

// Null only when there are neither definitions nor data sets; with just one of the two, the other
// is an empty array. Data sets are given by name alone, without their values.
Value variables(const doc::variables::Variables& v) {
  if (v.defs.empty() && v.data_sets.empty()) return nullptr;
  Value defs = Value::array();
  for (const auto& def : v.defs) {
    Value d = Value::object();
    d["name"] = def.name;
    d["layer"] = def.layer.value;
    defs.push_back(std::move(d));
  }
  Value sets = Value::array();
  for (const auto& set : v.data_sets) sets.push_back(set.name);
  Value out = Value::object();
  out["defs"] = std::move(defs);
  out["dataSets"] = std::move(sets);
  out["active"] = v.active ? Value(*v.active) : Value();
  return out;
}

}  // namespace

Value session(const Session& s) {
  Value documents = Value::array();
  for (std::size_t i = 0; i < s.docs.size(); ++i) {
    const DocState& state = s.docs[i];
    const doc::Document& document = state.document();
    Value d = Value::object();
    // The position in `docs`, so it identifies a document only while that list keeps its order.
    d["index"] = i;
    d["name"] = document.name;
    d["path"] = state.path ? Value(state.path->string()) : Value();
    d["width"] = document.size.width;
    d["height"] = document.size.height;
    d["dirty"] = state.dirty();
    d["revision"] = state.revision;
    documents.push_back(std::move(d));
  }
  Value out = Value::object();
  out["documents"] = std::move(documents);
  out["active"] = s.active ? Value(*s.active) : Value();
  out["foreground"] = rgba(s.tools.foreground);
  out["background"] = rgba(s.tools.background);
  return out;
}

Value document(const DocState& state) {
  const doc::Document& document = state.document();
  InstanceCounts instances;
  // The count must cover the whole tree before any layer is written, since the first layer may
  // share its contents with one that comes much later.
  count_instances(document.layers, instances);
  const std::vector<doc::LayerId> selected = state.selected_layers();

  Value out = Value::object();
  out["name"] = document.name;
  out["path"] = state.path ? Value(state.path->string()) : Value();
  out["width"] = document.size.width;
  out["height"] = document.size.height;
  out["mode"] = base::enum_name(document.mode);
  out["depth"] = depth_bits(document.depth);
  out["resolution"] = number(document.resolution_dpi);
  out["activeLayer"] = optional_id(state.active);
  out["selectedLayers"] = ids(selected);
  out["isolatedLayers"] = ids(state.isolated_layers);
  out["hasSelection"] = document.selection.has_value();
  out["selectionBounds"] = document.selection ? values::rect(document.selection->content_bounds()) : Value();

  Value layers = Value::array();
  const color::light::ColorIntake colors = doc::color_intake(document);
  // Walked from the last stored layer to the first; layer_sel turns the children of groups round
  // in the same way, so the order agrees at every depth.
  for (auto it = document.layers.rbegin(); it != document.layers.rend(); ++it) {
    layers.push_back(layer_sel(*it, selected, instances, document.metadata, colors));
  }
  out["layers"] = std::move(layers);

  Value history = Value::array();
  // The labels are moved out of the list that entries() hands back, which spares a copy of each.
  for (std::string& label : state.history.entries()) history.push_back(std::move(label));
  out["history"] = std::move(history);
  Value snapshots = Value::array();
  for (const Snapshot& snap : state.snapshots) {
    Value entry = Value::object();
    entry["id"] = snap.id;
    entry["name"] = snap.name;
    snapshots.push_back(std::move(entry));
  }
  out["snapshots"] = std::move(snapshots);
  out["canUndo"] = !state.history.undo_entries().empty();
  out["canRedo"] = !state.history.redo_entries().empty();
  out["revision"] = state.revision;
  out["channels"] = channels_json::channels_json(state);
  out["quickMask"] = document.quick_mask.has_value();
  out["symmetry"] = state.symmetry ? state.symmetry->inspect() : Value();
  out["layerMaskView"] = channels_json::mask_view_json(state);

  Value comps = Value::array();
  for (const doc::LayerComp& comp : document.layer_comps) {
    Value entry = Value::object();
    entry["id"] = comp.id;
    entry["name"] = comp.name;
    comps.push_back(std::move(entry));
  }
  out["layerComps"] = std::move(comps);
  // Null when no comp is recorded as last applied, even if the document has comps.
  out["lastAppliedComp"] = document.last_applied_comp ? Value(*document.last_applied_comp) : Value();
  out["measurement"] = measurement(document.measurement);
  out["notes"] = notes(document.notes);
  out["timeline"] = timeline(document.timeline);
  out["variables"] = variables(document.variables);
  return out;
}

}  // namespace ostrel::engine::inspect
