// Drawing one slice, its Slice Options, and promoting an auto or layer-based slice to a user slice.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "slice_cmds.hpp"

namespace ostrel::cmds::slice_cmds {

using engine::EngineError;
using engine::fail;
using engine::Session;
using doc::slices::Slice;
using doc::slices::SliceKind;
using doc::slices::SliceOrigin;

namespace {

// Words are matched exactly, including case. An unknown word gives nullopt, which apply_options
// turns into an error that names it.
std::optional<SliceKind> kind_of(std::string_view word) {
  if (word == "image" || word == "img") return SliceKind::Image;
  if (word == "noImage" || word == "none" || word == "no-image") return SliceKind::NoImage;
  if (word == "table") return SliceKind::Table;
  return std::nullopt;
}

// Reads an alignment as a whole number from 0 to 4. A missing, non-numeric, non-finite or negative
// value leaves the old one in place, while a larger one is held to 4: 2.5 becomes 3 and 9 becomes
// 4.
void read_align(const Value& params, std::string_view key, std::uint32_t& out) {
  const Value* v = engine::params::member(params, key);
  if (!v || !v->is_number()) return;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return;
  const double r = std::round(d);
  if (r < 0) return;
  out = r > 4 ? 4 : static_cast<std::uint32_t>(r);
}

// The Slice Options in their fixed order; a failure leaves the caller's edit to be dropped.
EngineResult<void> apply_options(Slice& slice, const Value& params, std::string_view command) {
  // Keys that are absent leave their field as it was, so the same code fills a new slice for
  // create and changes an existing one for set. Fields before a failing one have already been
  // written, so callers must pass the error out of their edit.
  if (!params.is_object()) return {};
  auto text = [&](std::string_view key, std::string& out) {
    const Value* v = engine::params::member(params, key);
    if (v && v->is_string()) out = v->get<std::string>();
  };
  text("name", slice.name);
  const Value* kind = engine::params::member(params, "kind");
  // "type" is a second spelling of "kind", read when "kind" is missing or not a string.
  if (!kind || !kind->is_string()) kind = engine::params::member(params, "type");
  if (kind && kind->is_string()) {
    const std::string word = kind->get<std::string>();
    const auto k = kind_of(word);
    if (!k) return fail(bad(command, fmt::format("unknown slice type `{}` (image|noImage|table)", word)));
    slice.kind = *k;
  }
  text("url", slice.url);
  text("target", slice.target);
  text("message", slice.message);
  text("alt", slice.alt);
  text("cellText", slice.cellText);
  if (const Value* v = engine::params::member(params, "cellTextIsHtml"); v && v->is_boolean())
    slice.cellTextIsHtml = v->get<bool>();
  read_align(params, "horizontalAlign", slice.horizontalAlign);
  read_align(params, "verticalAlign", slice.verticalAlign);
  if (const Value* v = engine::params::member(params, "background"); v && v->is_string()) {
    std::string_view s = v->get_ref<const std::string&>();
    if (s.empty() || s == "none") {
      slice.background.reset();
    } else {
      // Six digits only: a slice's background has no alpha of its own.
      const std::size_t digits = s.size() - std::min(s.find_first_not_of('#'), s.size());
      const auto colour = digits == 6 ? engine::params::parse_hex(s) : std::nullopt;
      if (!colour) return fail(bad(command, R"(background is "none" or "#rrggbb")"));
      auto byte = [&](std::size_t i) {
        return static_cast<std::uint8_t>(std::lround((*colour)[i] * 255.0f));
      };
      // Stored with alpha first and fully opaque: "#ff8000" becomes 255, 255, 128, 0.
      // resolved_json depends on this order when it writes the colour back.
      slice.background = std::array<std::uint8_t, 4>{255, byte(0), byte(1), byte(2)};
    }
  }
  if (const Value* v = engine::params::member(params, "outsets"); v && v->is_array()) {
    // Four whole pixels: a fraction or a list of another length would be read as nothing the
    // caller meant. A value of another type is the check's to refuse.
    const auto whole = [](const Value& e) {
      return e.is_number_integer() || (e.is_number_float() && std::isfinite(e.get<double>()) &&
                                       std::floor(e.get<double>()) == e.get<double>());
    };
    if (v->size() != 4 || !std::ranges::all_of(*v, whole))
      return fail(bad(command, fmt::format("`outsets` must be four whole numbers [top, left, bottom, right], not {}",
                                           engine::params::compact(*v))));
    for (std::size_t i = 0; i < 4; ++i) {
      const Value& e = (*v)[i];
      // Held to ±10000 px before it is narrowed, whatever its size.
      const double o = e.is_number_unsigned() ? static_cast<double>(std::min<std::uint64_t>(e.get<std::uint64_t>(), 10000))
                                              : e.get<double>();
      // The order is top, left, bottom, right, which widened unpacks by position. Negative values
      // are kept, down to -10000.
      slice.outsets[i] = static_cast<std::int32_t>(std::clamp(o, -10000.0, 10000.0));
    }
  }
  // A rectangle that rect_param can't read is ignored here, so create and set check for it
  // themselves beforehand.
  if (const auto rect = rect_param(params)) {
    slice.rect = *rect;
    // A slice with a rectangle of its own can't stay layer-based: follow_layers would put the
    // layer's bounds back after the command.
    if (slice.origin == SliceOrigin::Layer) {
      slice.origin = SliceOrigin::User;
      slice.layer.reset();
    }
  }
  return {};
}

}  // namespace

// Adds a user slice, cut to the canvas, and reports its id with the number it has once the slices
// are resolved again.
EngineResult<Value> create(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  constexpr std::string_view id = "slice.new";
  const auto rect = rect_param(params);
  if (!rect) return fail(bad(id, R"(give "rect":[x,y,w,h] (or x, y, width, height))"));
  const geom::Rect canvas = geom::Rect::from_size(state->document().size.width, state->document().size.height);
  // On a 100 x 80 canvas, a rect of -10, 20, 50, 100 has corners -10, 20 and 40, 120 and is cut to
  // 0, 20 and 40, 80. One that lies wholly outside comes out empty and is refused.
  const geom::Rect clipped{std::max(rect->x0, 0), std::max(rect->y0, 0), std::min(rect->x1, canvas.x1),
                           std::min(rect->y1, canvas.y1)};
  if (clipped.is_empty()) return fail(bad(id, "the slice is outside the canvas"));
  auto made = session.edit("Slice", [&](doc::Document& document, auto&) -> EngineResult<std::uint32_t> {
    auto new_slice_id = new_id(document.slices);
    if (!new_slice_id) return new_slice_id;
    Slice slice;
    slice.id = *new_slice_id;
    slice.origin = SliceOrigin::User;
    slice.rect = clipped;
    if (auto ok = apply_options(slice, params, id); !ok) return fail(std::move(ok.error()));
    // apply_options reads the same params and has just written the uncut rectangle, so the clipped
    // one must be set again after it.
    slice.rect = clipped;
    document.slices.list.push_back(std::move(slice));
    return new_slice_id;
  });
  if (!made) return fail(std::move(made.error()));
  // Stays null when the new slice doesn't appear among the resolved slices. Numbers come from
  // resolve, so they can be read only after the edit.
  Value number;
  for (const auto& r : resolve(session.active_doc()->document())) {
    if (r.id == *made) number = r.number;
  }
  return Value{{"slice", *made}, {"number", std::move(number)}};
}

// Changes the options of a slice. An auto slice becomes a stored user slice on the way, because
// options need an entry in the list to live in.
EngineResult<Value> set(Session& session, const Value& params) {
  constexpr std::string_view id = "slice.set";
  const bool names_rect = params.is_object() && std::ranges::any_of(std::array{"rect", "x", "y", "width", "height"},
                                                                     [&](const char* k) { return engine::params::has(params, k); });
  // apply_options would silently skip an unusable rectangle, so naming any of these keys demands a
  // complete one. "width" alone is refused, as all four values are needed.
  if (names_rect && !rect_param(params))
    return fail(bad(id, "give a finite rectangle with positive dimensions and representable corners"));
  auto target = find(session, params, id);
  if (!target) return fail(std::move(target.error()));
  auto done = session.edit("Slice Options", [&](doc::Document& document, auto&) -> EngineResult<std::uint32_t> {
    auto slice_id = store(document.slices, *target);
    if (!slice_id) return slice_id;
    // Looked up after store, which may grow the list and move its elements.
    Slice* slice = stored(document.slices, *slice_id);
    if (!slice) return fail(bad(id, "slice vanished"));
    if (auto ok = apply_options(*slice, params, id); !ok) return fail(std::move(ok.error()));
    // Checked inside the edit, on the changed document, so that a slice moved out of view makes
    // the edit fail rather than succeed with nothing to report.
    if (std::ranges::none_of(resolve(document), [&](const auto& r) { return r.id == *slice_id; }))
      return fail(bad(id, "slice is off the canvas"));
    return slice_id;
  });
  if (!done) return fail(std::move(done.error()));
  // Fetched again after the edit, so that the reply shows the new values.
  const doc::Document& document = session.active_doc()->document();
  for (const auto& r : resolve(document)) {
    if (r.id == *done) return resolved_json(document, r);
  }
  return Value();
}

// Turns an auto or layer-based slice into a user slice with the same rectangle.
EngineResult<Value> promote(Session& session, const Value& params) {
  constexpr std::string_view id = "slice.promote";
  auto target = find(session, params, id);
  if (!target) return fail(std::move(target.error()));
  if (const auto* s = std::get_if<StoredTarget>(&*target)) {
    const Slice* slice = stored(session.active_doc()->document().slices, s->id);
    // A user slice already is what was asked for, so its id is returned without making an edit.
    if (slice && slice->origin != SliceOrigin::Layer) return Value{{"slice", s->id}};
  }
  auto done =
      session.edit("Promote to User Slice", [&](doc::Document& document, auto&) -> EngineResult<std::uint32_t> {
        auto slice_id = store(document.slices, *target);
        if (!slice_id) return slice_id;
        if (Slice* slice = stored(document.slices, *slice_id)) {
          // For an auto slice store has already set this. For a layer-based one it ends the
          // following, and clearing the link lets the layer have a new layer-based slice.
          slice->origin = SliceOrigin::User;
          slice->layer.reset();
        }
        return slice_id;
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"slice", *done}};
}

}  // namespace ostrel::cmds::slice_cmds
