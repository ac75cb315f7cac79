/*
 * Holds what the slice commands share, along with the list and lock commands. The checks decide
 * whether a command may run on the session. A command then calls find, which turns its params into
 * a target: the id of a stored slice, or the rectangle of an auto slice that has no id. Inside its
 * edit it passes that target to store, which adds an auto slice to the list, so that from there on
 * an id is enough. Slice numbers are worked out by resolve from the current document and are not
 * kept here.
 */
#include "slice_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::slice_cmds {

using engine::EngineError;
using engine::fail;
using engine::Session;

namespace {

constexpr std::string_view LOCKED = "slices are locked (View › Lock Slices)";

// A finite JSON number rounded half away from zero; none for anything else.
std::optional<double> rounded(const Value* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return std::round(d);
}

// Limits the value before the cast, since converting a double outside the int32 range is
// undefined: 1e12 becomes 2147483647. Both limits are exact as doubles. NaN must not reach it,
// which rounded ensures for rect_param.
std::int32_t saturate_i32(double d) {
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(d, lo, hi));
}

}  // namespace

// The base check for commands that change slices. The other two checks here call it first and then
// use the active document without testing it again.
std::expected<void, std::string> unlocked(const Session& session) {
  if (!session.active_doc()) return std::unexpected("no document open");
  if (session.slice_options.locked) return std::unexpected(std::string(LOCKED));
  return {};
}

std::expected<void, std::string> has_slices(const Session& session) {
  if (auto ok = unlocked(session); !ok) return ok;
  if (session.active_doc()->document().slices.list.empty())
    return std::unexpected("the document has no user or layer-based slices");
  return {};
}

std::expected<void, std::string> has_layer_for_slice(const Session& session) {
  if (auto ok = unlocked(session); !ok) return ok;
  const engine::DocState& state = *session.active_doc();
  const doc::Document& document = state.document();
  // The active layer is optional and may also name a layer that the document doesn't have; both
  // end as "no active layer".
  const doc::Layer* layer = state.active ? document.layer(*state.active) : nullptr;
  if (!layer) return std::unexpected("no active layer");
  if (layer->content.kind() == doc::LayerKind::Adjustment)
    return std::unexpected("adjustment layers have no bounds to slice");
  if (engine::background::is_background(document, *layer))
    return std::unexpected("the Background layer can't have a layer-based slice");
  if (std::ranges::any_of(document.slices.list, [&](const auto& s) { return s.layer == layer->id; }))
    return std::unexpected("the layer already has a layer-based slice");
  return {};
}

EngineError bad(std::string_view command, std::string_view message) {
  return engine::params::bad(command, message);
}

// Reads a rectangle as x, y, width, height and returns its corners: 10.4, 20, 30, 40.5 is rounded
// to 10, 20, 30, 41 and gives 10, 20 and 40, 61. Anything incomplete, smaller than one pixel or
// out of range gives none.
std::optional<geom::Rect> rect_param(const Value& params) {
  if (!params.is_object()) return std::nullopt;
  std::optional<double> x, y, w, h;
  const Value* rect = engine::params::member(params, "rect");
  // An array of four takes precedence, and one bad element in it fails the whole rectangle. An
  // array of another length is passed over in favour of the separate keys.
  if (rect && rect->is_array() && rect->size() == 4) {
    x = rounded(&(*rect)[0]), y = rounded(&(*rect)[1]), w = rounded(&(*rect)[2]), h = rounded(&(*rect)[3]);
  } else {
    x = rounded(engine::params::member(params, "x"));
    y = rounded(engine::params::member(params, "y"));
    w = rounded(engine::params::member(params, "width"));
    h = rounded(engine::params::member(params, "height"));
  }
  if (!x || !y || !w || !h) return std::nullopt;
  // Held in 64 bits so that the sums below can't overflow before they are tested.
  const std::int64_t x0 = saturate_i32(*x), y0 = saturate_i32(*y);
  const std::int64_t sw = saturate_i32(*w), sh = saturate_i32(*h);
  if (sw < 1 || sh < 1) return std::nullopt;
  constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
  // Refused rather than cut: x 2147483600 with width 100 would end at 2147483700, past the int32
  // limit. A width of 1e12 saturates first, so it passes at x 0 and fails at x 1.
  if (x0 + sw > max || y0 + sh > max) return std::nullopt;
  return geom::Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                    static_cast<std::int32_t>(x0 + sw), static_cast<std::int32_t>(y0 + sh)};
}

std::vector<doc::slices::ResolvedSlice> resolve(const doc::Document& document) {
  return doc::slices::resolve(document.name.str(), document.size, document.slices);
}

// Works out which slice a command means without changing anything, so it can run before the edit.
// Success also tells the caller that a document is open. "slice" wins over "number" when both are
// given, and a bad id is an error, not a reason to try the number.
EngineResult<SliceTarget> find(const Session& session, const Value& params, std::string_view command) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  if (const Value* slice = engine::params::member(params, "slice")) {
    auto id = engine::params::u32_id(command, "slice", *slice);
    if (!id) return fail(std::move(id.error()));
    if (!stored(document.slices, *id)) return fail(bad(command, fmt::format("no slice with id {}", *id)));
    return StoredTarget{*id};
  }
  const std::optional<double> number = rounded(engine::params::member(params, "number"));
  if (!number || *number < 1) return fail(bad(command, R"(give "slice" (id) or "number")"));
  for (const doc::slices::ResolvedSlice& r : resolve(document)) {
    // Compared as doubles, so a huge number needs no narrowing and simply matches nothing.
    if (static_cast<double>(r.number) != *number) continue;
    // A numbered slice with an id is in the list. One without is an auto slice, known by its
    // rectangle alone.
    if (r.id) return StoredTarget{*r.id};
    return AutoTarget{r.rect};
  }
  // The limit is the largest double below 2 to the power of 64, which keeps the conversion for the
  // message defined for any size of number.
  return fail(bad(command, fmt::format("no slice number {}", static_cast<std::uint64_t>(
                                                                 std::min(*number, 18446744073709549568.0)))));
}

// Gives one more than the largest id in use, so gaps are not filled: 2 and 7 lead to 8, and an
// empty list to 1. At the largest 32-bit value it fails, since adding one would wrap to 0.
EngineResult<std::uint32_t> new_id(const doc::slices::Slices& slices) {
  std::uint32_t largest = 0;
  for (const doc::slices::Slice& s : slices.list) largest = std::max(largest, s.id);
  if (largest == std::numeric_limits<std::uint32_t>::max())
    return fail(EngineError::failed("slice id space exhausted"));
  return largest + 1;
}

// Returns an id for either kind of target. A stored target's id is passed on without a lookup, so
// callers still test the result of stored. An auto target is appended as a user slice with default
// options, which can move the list's elements: take pointers into the list afterwards.
EngineResult<std::uint32_t> store(doc::slices::Slices& slices, const SliceTarget& target) {
  if (const auto* s = std::get_if<StoredTarget>(&target)) return s->id;
  auto id = new_id(slices);
  if (!id) return id;
  doc::slices::Slice slice;
  slice.id = *id;
  slice.origin = doc::slices::SliceOrigin::User;
  slice.rect = std::get<AutoTarget>(target).rect;
  slices.list.push_back(std::move(slice));
  return id;
}

// Null when no slice has the id. The pointer leads into the vector and lasts until the list is
// next changed.
doc::slices::Slice* stored(doc::slices::Slices& slices, std::uint32_t id) {
  auto it = std::ranges::find(slices.list, id, &doc::slices::Slice::id);
  return it == slices.list.end() ? nullptr : &*it;
}

const doc::slices::Slice* stored(const doc::slices::Slices& slices, std::uint32_t id) {
  auto it = std::ranges::find(slices.list, id, &doc::slices::Slice::id);
  return it == slices.list.end() ? nullptr : &*it;
}

// Describes one resolved slice. Number, name, rectangle and kind come from the resolved form;
// link, texts and background come from the stored slice. An auto slice has none, so its texts are
// empty and its id, layer and background are null.
Value resolved_json(const doc::Document& document, const doc::slices::ResolvedSlice& r) {
  const doc::slices::Slice* s = r.id ? stored(document.slices, *r.id) : nullptr;
  Value out = Value::object();
  out["number"] = r.number;
  out["id"] = r.id ? Value(*r.id) : Value();
  out["origin"] = std::string(base::EnumNames<doc::slices::SliceOrigin>::names[static_cast<std::size_t>(r.origin)]);
  out["name"] = r.name;
  // Written as x, y, width, height, the same form that rect_param reads.
  out["rect"] = Value::array({r.rect.x0, r.rect.y0, r.rect.width(), r.rect.height()});
  out["kind"] = std::string(base::EnumNames<doc::slices::SliceKind>::names[static_cast<std::size_t>(r.kind)]);
  out["layer"] = s && s->layer ? Value(s->layer->value) : Value();
  out["url"] = s ? s->url : std::string();
  out["target"] = s ? s->target : std::string();
  out["message"] = s ? s->message : std::string();
  out["alt"] = s ? s->alt : std::string();
  out["cellText"] = s ? s->cellText : std::string();
  if (s && s->background) {
    const auto& b = *s->background;
    // The first byte is the alpha and is left out: 255, 255, 128, 0 is written as "#ff8000", which
    // apply_options accepts again.
    out["background"] = fmt::format("#{:02x}{:02x}{:02x}", b[1], b[2], b[3]);
  } else {
    out["background"] = Value();
  }
  return out;
}

// Lists the resolved slices, auto ones included, together with the lock, which doesn't prevent
// listing.
EngineResult<Value> list(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  Value slices = Value::array();
  for (const auto& r : resolve(state->document())) slices.push_back(resolved_json(state->document(), r));
  return Value{{"slices", std::move(slices)}, {"locked", session.slice_options.locked}};
}

EngineResult<Value> lock(Session& session, const Value& params) {
  const Value* on = engine::params::member(params, "on");
  bool& locked = session.slice_options.locked;
  // A boolean "on" sets the lock, and anything else toggles it, so even a number 1 flips the
  // present state. The flag belongs to the session's options and is written directly, without a
  // document edit.
  locked = on && on->is_boolean() ? on->get<bool>() : !locked;
  return Value{{"locked", locked}};
}

}  // namespace ostrel::cmds::slice_cmds
