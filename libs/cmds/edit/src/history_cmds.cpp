// Transform Again, Transform Again on a Copy and Toggle Last State.
//
// The transform commands repeat the last Free Transform the journal holds: its mapping of its frame
// is applied once more to whatever the active layer covers now, so repeating keeps stepping.
#include <vector>

#include "edit_cmds.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/layer_transform/layer_transform.hpp"

namespace ostrel::cmds::edit_cmds {

using base::json::Value;
using engine::EngineError;
using engine::fail;
using engine::Session;

namespace {

// Shared by the cases where the journalled parameters are incomplete, malformed or give no usable
// mapping.
constexpr std::string_view CANT_REPEAT = "the last transform can't be repeated";

// Elements that are not numbers are dropped, not reported: [1, "x", 3] gives {1, 3}. Callers must
// therefore check the size before they index the result; a value that is no array gives an empty
// vector.
std::vector<double> numbers(const Value& v) {
  std::vector<double> out;
  if (!v.is_array()) return out;
  for (const Value& e : v) {
    if (e.is_number()) out.push_back(e.get<double>());
  }
  return out;
}

// Builds parameters for a new edit.transform. If the last one took rect 0, 0, 100, 100 ten pixels
// to the right and the layer now covers 10, 0, 110, 100, the new quad runs from x = 20 to x = 120.
EngineResult<Value> transform_again_params(const Session& session) {
  const engine::JournalEntry* last = nullptr;
  // Searched from the newest entry back, so commands run since the last transform do not prevent a
  // repeat.
  for (auto it = session.journal.rbegin(); it != session.journal.rend(); ++it) {
    if (it->id == "edit.transform") {
      last = &*it;
      break;
    }
  }
  if (!last) return fail(EngineError::failed("there is no transform to repeat"));
  // A reference into the journal. What is needed from it is copied into `q` before a caller
  // executes further commands, which could change the journal.
  const Value& p = last->params.get();
  const auto get = [&](std::string_view key) -> const Value* {
    if (!p.is_object()) return nullptr;
    const auto it = p.find(key);
    return it == p.end() ? nullptr : &*it;
  };
  Value q = Value::object();
  const Value* interpolation = get("interpolation");
  q["interpolation"] = interpolation ? *interpolation : Value("bicubic");
  const Value* rect = get("rect");
  const Value* quad = get("quad");
  // Without both frame and quad there is no mapping to derive, so a recorded matrix is reused as
  // it stands, with no look at the layer bounds.
  if (!rect || !quad) {
    if (const Value* matrix = get("matrix")) {
      q["matrix"] = *matrix;
      return q;
    }
    return fail(EngineError::failed(std::string(CANT_REPEAT)));
  }
  const std::vector<double> r = numbers(*rect);
  if (r.size() != 4 || !quad->is_array() || quad->size() != 4)
    return fail(EngineError::failed(std::string(CANT_REPEAT)));
  algo::transform::Quad corners;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::vector<double> c = numbers((*quad)[i]);
    if (c.size() < 2) return fail(EngineError::failed(std::string(CANT_REPEAT)));
    corners[i] = geom::Point{c[0], c[1]};
  }
  const auto h = algo::transform::Homography::rect_to_quad(r[0], r[1], r[2], r[3], corners);
  if (!h) return fail(EngineError::failed(std::string(CANT_REPEAT)));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto id = active_id(session);
  if (!id) return fail(std::move(id.error()));
  const doc::Layer* layer = state->document().layer(*id);
  if (!layer) return fail(EngineError::failed("no active layer"));
  const geom::Rect b = layer_transform::transform_bounds(state->document(), *layer);
  if (b.is_empty()) return fail(EngineError::failed("nothing to transform"));
  q["rect"] = {b.x0, b.y0, b.x1, b.y1};
  Value mapped = Value::array();
  // The corners go around the rectangle, not row by row; swapping two of them would give a crossed
  // quad.
  for (const geom::Point& corner :
       {geom::Point{double(b.x0), double(b.y0)}, geom::Point{double(b.x1), double(b.y0)},
        geom::Point{double(b.x1), double(b.y1)}, geom::Point{double(b.x0), double(b.y1)}}) {
    const geom::Point m = h->apply(corner);
    mapped.push_back({m.x, m.y});
  }
  q["quad"] = std::move(mapped);
  return q;
}

EngineResult<Value> transform_again(Session& session, const Value&) {
  auto q = transform_again_params(session);
  if (!q) return q;
  return session.execute("edit.transform", std::move(*q));
}

// Runs two commands, duplicate and transform, and presents them as one. The parameters are worked
// out first, so a transform that can't be repeated fails before a copy exists.
EngineResult<Value> transform_again_copy(Session& session, const Value&) {
  auto q = transform_again_params(session);
  if (!q) return q;
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  // Taken before the duplicate runs, so that a failed transform can cut the journal back to this
  // point.
  const std::size_t journal_length = session.journal.size();
  Value duplicate = Value::object();
  // With several layers selected the active one is named explicitly; otherwise the command gets
  // empty parameters.
  if (state->selected_layers().size() >= 2) duplicate["layer"] = state->active->value;
  if (auto copied = session.execute("layer.duplicate", std::move(duplicate)); !copied) return copied;
  auto transformed = session.execute("edit.transform", std::move(*q));
  // Fetched again because the commands just executed may have changed the session's state.
  engine::DocState* after = session.active_doc();
  if (!transformed) {
    // Nothing of the repeat stays: the copy goes and cannot be redone.
    session.undo();
    // The min keeps resize from growing the journal: if undo already left 4 entries and the saved
    // length is 5, it stays at 4.
    session.journal.resize(std::min(session.journal.size(), journal_length));
    if (after) after->history.clear_redo();
    return transformed;
  }
  if (!after) return fail(EngineError::no_document());
  // Both commands have run by now; the history is trimmed and relabelled so that the pair reads as
  // a single step.
  after->history.purge_last();
  after->history.set_current_label("Transform Again");
  return transformed;
}

// Prefers redo when there is something to redo, so after an undo a second call goes forward again.
// The result tells whether the history moved.
EngineResult<Value> toggle_last_state(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const bool moved = state->history.redo_entries().empty() ? session.undo() : session.redo();
  return Value(moved);
}

}  // namespace

void install_history(engine::Installer& in) {
  in.bind("edit.toggleLastState", engine::commands::has_doc, toggle_last_state);
  in.bind("edit.transform.again", engine::commands::has_doc, transform_again);
  in.bind("edit.transform.againCopy", engine::commands::has_doc, transform_again_copy);
}

}  // namespace ostrel::cmds::edit_cmds
