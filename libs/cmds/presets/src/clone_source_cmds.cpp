// The Clone Source panel: five source slots the Clone Stamp and the Healing Brush sample through,
// the active one, and the overlay settings. None of these is part of any document, so they raise no
// revision and record no history.

#include <fmt/format.h>

#include <cmath>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "presets_family.hpp"

namespace ostrel::cmds::presets_cmds {

using namespace engine;
using base::json::Value;

namespace {

// Reads and edits the clone source slots, the active slot number and the overlay settings, which
// live in the session's presets. A slot handler first finds its slot, then changes it and replies
// with that slot as JSON. Optional parameters read through the small helpers count as absent when
// they have the wrong type, while a slot number past the end is an error. Setting a slot also
// makes it the active one unless told otherwise, and later calls without an index work on that
// active slot.
constexpr std::string_view SELECT = "cloneSource.select";
constexpr std::string_view SET = "cloneSource.set";
constexpr std::string_view RESET = "cloneSource.resetTransform";
constexpr std::string_view OVERLAY = "cloneSource.overlay";

EngineError out_of_range(std::string_view id, std::uint64_t index) {
  return presets::bad(id, fmt::format("index {} out of range (0..{})", index, CLONE_SOURCE_SLOTS));
}

// The slot a command works on: a given non-negative integer "index", else the active slot.
EngineResult<std::size_t> slot_index(const Session& session, const Value& params, std::string_view id) {
  if (const Value* v = params::member(params, "index"); v && v->is_number_integer()) {
    if (const auto n = params::non_negative(*v)) {
      if (*n >= CLONE_SOURCE_SLOTS) return fail(out_of_range(id, *n));
      return static_cast<std::size_t>(*n);
    }
  }
  // A stored slot number past the end is pulled back to the last slot, so the result can index the
  // array without a further check.
  return std::min(session.presets().active_clone_source, CLONE_SOURCE_SLOTS - 1);
}

// Extra elements are ignored, so `[10, 20, 5]` gives (10, 20); a missing or non-numeric pair
// counts as not given.
std::optional<CloneSource::Point> point(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_array() || v->size() < 2 || !(*v)[0].is_number() || !(*v)[1].is_number()) return std::nullopt;
  return CloneSource::Point{(*v)[0].get<double>(), (*v)[1].get<double>()};
}

std::optional<double> number(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<bool> boolean(const Value& params, std::string_view key) {
  const Value* v = params::member(params, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

Value point_json(const std::optional<CloneSource::Point>& p) {
  return p ? Value::array({p->first, p->second}) : Value();
}

Value slot_json(const CloneSource& s, std::size_t index) {
  Value offset;
  // The offset is derived, not stored: source (100, 50) with anchor (80, 20) gives [20, 30]. It is
  // null until both points exist.
  if (s.source && s.anchor) offset = Value::array({s.source->first - s.anchor->first, s.source->second - s.anchor->second});
  return Value{{"index", index},
               {"source", point_json(s.source)},
               {"anchor", point_json(s.anchor)},
               {"offset", std::move(offset)},
               {"layer", s.layer ? Value(*s.layer) : Value()},
               {"width", s.width},
               {"height", s.height},
               {"rotation", s.rotation},
               {"linked", s.linked},
               {"flipH", s.flip_h},
               {"flipV", s.flip_v}};
}

Value overlay_json(const CloneOverlay& o) {
  return Value{{"show", o.show},       {"opacity", static_cast<double>(o.opacity)},
               {"clipped", o.clipped}, {"auto_hide", o.auto_hide},
               {"invert", o.invert},   {"blend", o.blend}};
}

EngineResult<Value> list(Session& session, const Value&) {
  Value sources = Value::array();
  for (std::size_t i = 0; i < CLONE_SOURCE_SLOTS; ++i)
    sources.push_back(slot_json(session.presets().clone_sources[i], i));
  return Value{{"active", session.presets().active_clone_source},
               {"sources", std::move(sources)},
               {"overlay", overlay_json(session.presets().clone_overlay)}};
}

EngineResult<Value> select(Session& session, const Value& params) {
  const Value* v = params::member(params, "index");
  // Unlike the other slot commands, this has no fallback to the active slot: a negative or
  // non-integer index is reported as missing.
  const auto n = v && v->is_number_integer() ? params::non_negative(*v) : std::nullopt;
  if (!n) return fail(presets::bad(SELECT, "missing `index`"));
  if (*n >= CLONE_SOURCE_SLOTS) return fail(out_of_range(SELECT, *n));
  session.presets().active_clone_source = static_cast<std::size_t>(*n);
  return slot_json(session.presets().clone_sources[*n], *n);
}

EngineResult<Value> reset_transform(Session& session, const Value& params) {
  auto index = slot_index(session, params, RESET);
  if (!index) return fail(std::move(index.error()));
  CloneSource& s = session.presets().clone_sources[*index];
  // Restores size, rotation and flips; source, anchor, layer and the link setting stay.
  s.width = s.height = 100.0;
  s.rotation = 0.0;
  s.flip_h = s.flip_v = false;
  return slot_json(s, *index);
}

EngineResult<Value> set(Session& session, const Value& params) {
  auto index = slot_index(session, params, SET);
  if (!index) return fail(std::move(index.error()));
  if (!params.is_object()) {
    session.presets().active_clone_source = *index;
    return slot_json(session.presets().clone_sources[*index], *index);
  }
  // Changes go to a copy, so that a refused offset leaves the slot as it was.
  CloneSource s = session.presets().clone_sources[*index];
  if (const auto source = point(params, "source")) {
    s.source = source;
    // A new source drops the old anchor, so the next offset starts from the new source. The layer
    // is the given id, else the document's active layer, else none.
    s.anchor.reset();
    const Value* layer = params::member(params, "layer");
    if (const auto n = layer && layer->is_number_integer() ? params::non_negative(*layer) : std::nullopt) {
      s.layer = *n;
    } else if (const DocState* state = session.active_doc(); state && state->active) {
      s.layer = state->active->value;
    } else {
      s.layer.reset();
    }
  }
  if (const auto offset = point(params, "offset")) {
    if (!s.anchor && !s.source) return fail(presets::bad(SET, "set a `source` before an offset"));
    // The first offset turns the present source into the anchor, and later ones measure from that
    // anchor instead of adding up. Source (100, 50) with [20, -10] gives source (120, 40); a
    // following [5, 5] gives (105, 55).
    const CloneSource::Point pair = s.anchor ? *s.anchor : *s.source;
    s.anchor = pair;
    s.source = CloneSource::Point{pair.first + offset->first, pair.second + offset->second};
  }
  if (const Value* scale = params::member(params, "scale"); scale && scale->is_array()) {
    // A missing or non-numeric side becomes 100, so `[50]` means 50 wide and 100 high.
    s.width = scale->size() > 0 && (*scale)[0].is_number() ? (*scale)[0].get<double>() : 100.0;
    s.height = scale->size() > 1 && (*scale)[1].is_number() ? (*scale)[1].get<double>() : 100.0;
  }
  if (const auto linked = boolean(params, "linked")) s.linked = *linked;
  const auto w = number(params, "width");
  const auto h = number(params, "height");
  // Taken after `scale` and `linked`, so the proportion follows the values from this same call.
  // Linked at 100 by 50, a width of 200 gives a height of 50 × 200 / 100 = 100; an old width near
  // zero has no usable ratio and leaves the height alone.
  const double old_w = s.width, old_h = s.height;
  if (w && h) {
    s.width = *w;
    s.height = *h;
  } else if (w) {
    s.width = *w;
    if (s.linked && std::abs(old_w) > 1e-9) s.height = old_h * *w / old_w;
  } else if (h) {
    s.height = *h;
    if (s.linked && std::abs(old_h) > 1e-9) s.width = old_w * *h / old_h;
  }
  s.width = std::clamp(s.width, 1.0, 1000.0);
  s.height = std::clamp(s.height, 1.0, 1000.0);
  if (const auto r = number(params, "rotation")) {
    // Wraps the angle into -180 up to but not including 180: 270 gives 90 - 180 = -90, and 180
    // itself gives -180. std::fmod keeps the sign of its input, so a negative remainder is lifted
    // by 360; a tiny one can round to 360 in doing so, which the last check sets to 0.
    double m = std::fmod(*r + 180.0, 360.0);
    if (m < 0) m += 360.0;
    if (m >= 360.0) m = 0.0;
    s.rotation = m - 180.0;
  }
  if (const auto f = boolean(params, "flipH")) s.flip_h = *f;
  if (const auto f = boolean(params, "flipV")) s.flip_v = *f;
  // Comes after the other fields, so `clear` wins over values sent with it; an offset refused
  // earlier still ends the call first.
  if (boolean(params, "clear").value_or(false)) s = CloneSource{};
  session.presets().clone_sources[*index] = s;
  if (boolean(params, "select").value_or(true)) session.presets().active_clone_source = *index;
  return slot_json(s, *index);
}

EngineResult<Value> overlay(Session& session, const Value& params) {
  CloneOverlay& o = session.presets().clone_overlay;
  if (params.is_object()) {
    if (const auto b = boolean(params, "show")) o.show = *b;
    if (const auto n = number(params, "opacity")) o.opacity = std::clamp(static_cast<float>(*n), 0.0f, 100.0f);
    if (const auto b = boolean(params, "clipped")) o.clipped = *b;
    if (const auto b = boolean(params, "autoHide")) o.auto_hide = *b;
    if (const auto b = boolean(params, "invert")) o.invert = *b;
    if (const Value* blend = params::member(params, "blend"); blend && blend->is_string()) {
      const std::string& mode = blend->get_ref<const std::string&>();
      if (mode != "normal" && mode != "darken" && mode != "lighten" && mode != "difference")
        return fail(presets::bad(OVERLAY, fmt::format("unknown overlay mode `{}` (normal|darken|lighten|difference)", base::echoed(mode))));
      o.blend = mode;
    }
  }
  return overlay_json(o);
}

}  // namespace

void install_clone_sources(engine::Installer& in) {
  using engine::commands::always;
  // None of these handlers needs an open document: `set` looks one up for the active layer and
  // copes when there is none.
  in.bind("cloneSource.list", always, list);
  in.bind("cloneSource.select", always, select).own_words("cloneSource.select", {"index"});
  in.bind("cloneSource.set", always, set);
  in.bind("cloneSource.resetTransform", always, reset_transform);
  in.bind("cloneSource.overlay", always, overlay);
}

}  // namespace ostrel::cmds::presets_cmds
