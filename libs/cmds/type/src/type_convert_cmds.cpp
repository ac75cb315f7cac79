/*
 * Converts type layers between point and paragraph form, inserts placeholder text and refreshes
 * type layers in bulk. Both conversions run through convert, which does the layer checks, the
 * edit, the redraw and the renaming, while they supply only the change to the text layer. They
 * measure the old layout first, then swap the shape and shift the transform's origin to make up
 * for it. Placeholder text goes into an existing layer, or into a new one made by the
 * "type.create" command.
 */
#include "type_convert_cmds.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/text_layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/layout_types.hpp"
#include "type_predicates.hpp"
#include "type_text_kit.hpp"

namespace ostrel::cmds::type {

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const without one would be visible in this source only.
const std::string_view LOREM_IPSUM =
    "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et "
    "dolore magna aliqua. Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip "
    "ex ea commodo consequat. Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu "
    "fugiat nulla pariatur. Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt "
    "mollit anim id est laborum.";

namespace {

using base::json::Value;
using doc::text::TextAlign;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

// The conversions treat an alignment matched by neither this nor right as anchored at the start of
// the line.
bool centred(TextAlign a) { return a == TextAlign::Center || a == TextAlign::JustifyCenter; }
bool right(TextAlign a) { return a == TextAlign::Right || a == TextAlign::JustifyRight; }

// The first paragraph speaks for the whole layer, because a layer has a single origin to place.
TextAlign first_align(const doc::TextLayer& text) {
  const auto paragraphs = text.paragraph_runs();
  return paragraphs.empty() ? TextAlign::Left : paragraphs.front().style.align;
}

// Moves the origin of text space to the local point (px, py) of the old text space.
void move_origin(doc::TextLayer& text, double px, double py) {
  // Only the translation changes, so scale and rotation survive. With m = [2, 0, 0, 2, 10, 20],
  // moving to (3, 4) sets the last two to 16 and 28.
  auto& m = text.transform.m;
  m[4] += m[0] * px + m[2] * py;
  m[5] += m[1] * px + m[3] * py;
}

// JSON has no number for infinity or NaN.
Value finite_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

// The shared frame of both conversions: the layer named or active, unlocked, with text in the copy;
// a layer that had its automatic name follows its new text.
template <class Change>
EngineResult<Value> convert(engine::Session& session, const Value& params, std::string_view label, Change&& change) {
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(id.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Tested before the edit begins, so a locked layer is refused without one being started.
  if (auto unlocked = check_text_unlocked(state->document(), *id); !unlocked) return fail(unlocked.error());
  Value result;
  auto done = session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    doc::TextLayer* text = layer->content.text();
    if (!text) return fail(not_type_layer(*layer));
    // Asked before change runs, since the change may alter the text that the automatic name goes
    // by.
    const bool auto_named = is_auto_named(*layer);
    auto value = change(d, *text);
    if (!value) return fail(value.error());
    result = std::move(*value);
    // Comes after the change, so the layer is drawn from its new text, shape and transform.
    if (auto drawn = refresh_layer(d, *layer); !drawn) return fail(drawn.error());
    if (auto_named) layer->name = layer_name(layer->content.text()->text);
    return {};
  });
  if (!done) return fail(done.error());
  return result;
}

}  // namespace

EngineResult<Value> to_point(engine::Session& session, const Value& params) {
  return convert(session, params, "Convert to Point Text", [](const doc::Document& d, doc::TextLayer& text) -> EngineResult<Value> {
    const doc::text::TextShape::Box* box = text.shape.as_box();
    if (!box) return fail(EngineError::failed("already point text"));
    // A copy, because the shape that box points into is replaced below while the old measurements
    // are still needed.
    const doc::text::TextShape::Box frame = *box;
    // Taken before any change: the line starts are byte offsets into the text as it is now, and
    // the first baseline is the one to preserve.
    const text::TextLayout laid = layout(text, resolution_of(d));
    // Every line that wrapping began becomes a hard break.
    std::vector<std::uint64_t> wraps;
    // Neighbouring lines of the same paragraph were split by wrapping, not by a break in the text.
    // With lines in paragraphs 0, 0 and 1, only the second line's start is recorded.
    for (std::size_t i = 1; i < laid.lines.size(); ++i)
      if (laid.lines[i].paragraph == laid.lines[i - 1].paragraph) wraps.push_back(laid.lines[i].start);
    std::ranges::sort(wraps);
    // A repeated offset would insert two breaks at one place.
    wraps.erase(std::unique(wraps.begin(), wraps.end()), wraps.end());
    // Inserted from the back, so the offsets still to come stay right. With wraps at 10 and 20,
    // inserting at 10 first would push the other to 21.
    for (auto it = wraps.rbegin(); it != wraps.rend(); ++it) replace_text(text, *it, *it, "\n");
    const bool vertical = text.orientation == doc::text::Orientation::Vertical;
    double anchor = vertical ? frame.y : frame.x;
    const double extent = vertical ? frame.height : frame.width;
    const TextAlign align = first_align(text);
    // The origin goes to the point that the alignment holds fixed. A box at 10 with extent 100
    // gives 10 for start, 60 for centred and 110 for right alignment.
    if (centred(align)) anchor += extent / 2;
    else if (right(align)) anchor += extent;
    const double baseline = laid.lines.empty() ? 0 : laid.lines.front().baseline;
    // In vertical text the lines advance towards negative x, so the baseline is negated and the
    // anchor becomes the y coordinate.
    if (vertical) move_origin(text, -baseline, anchor);
    else move_origin(text, anchor, baseline);
    text.shape = doc::text::TextShape::Point{};
    return Value{{"inserted", wraps.size()}};
  });
}

EngineResult<Value> to_paragraph(engine::Session& session, const Value& params) {
  return convert(session, params, "Convert to Paragraph Text", [](const doc::Document& d, doc::TextLayer& text) -> EngineResult<Value> {
    const double res = resolution_of(d);
    const text::TextLayout laid = layout(text, resolution_of(d));
    double size = text.size_pt;
    // The largest run sets the em, so the padding below suits the biggest glyphs. At 144 pixels
    // per inch, 12 pt gives an em of 24.
    for (const doc::text::TextRun& r : text.char_runs()) size = std::max<double>(size, r.style.size_pt);
    const double em = size * res / 72;
    const auto paragraphs = text.paragraph_runs();
    // Indents take room inside the box, so they are added to its length. A negative sum counts as
    // 0 and does not shorten the box.
    const double indents =
        paragraphs.empty()
            ? 0
            : std::max<double>(double(paragraphs.front().style.start_indent_pt) + paragraphs.front().style.end_indent_pt, 0) *
                  res / 72;
    const TextAlign align = first_align(text);
    const bool vertical = text.orientation == doc::text::Orientation::Vertical;
    double x0, y0, x1, y1;
    if (const auto b = laid.line_bounds()) {
      x0 = b->x0, y0 = b->y0, x1 = b->x1, y1 = b->y1;
    } else if (!vertical) {
      x0 = 0, y0 = -double(text.size_pt), x1 = text.size_pt, y1 = 0;
    } else {
      x0 = 0, y0 = -em / 2, x1 = em, y1 = em / 2;
    }
    const double along = std::max(x1 - x0, 1.0) + indents + std::max(em / 2, 4.0);
    const double across = std::max(y1 - y0, 1.0) + em / 2;
    double x = 0, y = 0, width = 0, height = 0;
    if (!vertical) {
      width = along;
      height = across;
      // Places the box so that the old origin keeps its role for the alignment: for a width of
      // 212, x is -106 when centred, -212 when right-aligned and 0 otherwise.
      x = centred(align) ? -width / 2 : right(align) ? -width : 0;
      // A copy is laid out in a trial box to learn where its first baseline falls; the real layer
      // is still untouched.
      doc::TextLayer probe = text;
      probe.shape = doc::text::TextShape::Box{float(x), float(y0), float(width), float(height)};
      const text::TextLayout placed = layout(probe, resolution_of(d));
      // Puts the first baseline back at 0, where the point text had it. If the trial box starts at
      // -9 and its baseline lands at 1, y becomes -10.
      y = placed.lines.empty() ? y0 : y0 - placed.lines.front().baseline;
    } else {
      width = across;
      height = along;
      // The first vertical line is the rightmost, so the box's right edge is fixed at -y0. With y0
      // = -12 and width 62, x is -50 and the right edge is 12.
      x = -y0 - width;
      y = centred(align) ? -height / 2 : right(align) ? -height : 0;
    }
    // The box itself starts at 0, 0; its offset goes into the transform instead. The returned
    // "box" still gives x and y in the old text space.
    text.shape = doc::text::TextShape::Box{0, 0, float(width), float(height)};
    move_origin(text, x, y);
    return Value{{"box", Value::array({finite_or_null(x), finite_or_null(y), finite_or_null(width), finite_or_null(height)})}};
  });
}

EngineResult<Value> paste_lorem(engine::Session& session, const Value& params) {
  const Value* fresh = engine::params::member(params, "new");
  bool new_layer = fresh && fresh->is_boolean() && fresh->get<bool>();
  // A new layer leaves "layer" unread; one that is neither an id nor a name is refused all the same.
  if (const Value* layer = engine::params::member(params, "layer");
      new_layer && layer && !layer->is_null() && !layer->is_number() && !layer->is_string()) {
    if (auto named = engine::params::explicit_layer(session, params); !named) return fail(named.error());
  }
  if (!new_layer) {
    auto named = engine::params::explicit_layer(session, params);
    if (!named) return fail(named.error());
    // With no layer named and no active type layer there is nothing to paste into, so a new layer
    // is made.
    if (!*named && !active_text(session)) new_layer = true;
  }
  if (new_layer) {
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    const doc::Document& d = state->document();
    double size = 0;
    if (const Value* s = engine::params::member(params, "size"); s && s->is_number()) {
      size = s->get<double>();
    } else {
      const double res = resolution_of(d);
      // A twentieth of the document height, converted to points and held between 6 and 72. A
      // height of 1000 at 300 pixels per inch gives 50 pixels, which is 12 pt.
      size = std::clamp(double(d.size.height) / 20 * 72 / res, 6.0, 72.0);
    }
    const double w = d.size.width, h = d.size.height;
    // Leaves a margin of a tenth on each side: a 1000 by 800 document gets a box at 100, 80 that
    // is 800 by 640.
    Value create{{"box", Value::array({0.1 * w, 0.1 * h, 0.8 * w, 0.8 * h})},
                 {"text", std::string(LOREM_IPSUM)},
                 {"size", finite_or_null(size)}};
    auto ran = session.execute("type.create", std::move(create));
    if (!ran) return fail(ran.error());
    const Value* layer = ran->is_object() && ran->contains("layer") ? &(*ran)["layer"] : nullptr;
    return Value{{"layer", layer ? *layer : Value(nullptr)}};
  }
  auto id = engine::params::layer_param(session, params);
  if (!id) return fail(id.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (auto unlocked = check_text_unlocked(state->document(), *id); !unlocked) return fail(unlocked.error());
  std::size_t caret = 0;
  auto done = session.edit("Paste Lorem Ipsum", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    const bool auto_named = is_auto_named(*layer);
    doc::TextLayer* text = layer->content.text();
    if (!text) return fail(not_type_layer(*layer));
    std::size_t at = text->text.size();
    // "at" counts characters and is converted to a byte offset. When it is missing or not a valid
    // index, the text goes at the end.
    if (const Value* a = engine::params::member(params, "at"))
      if (const auto index = engine::params::non_negative(*a)) at = byte_of(text->text, static_cast<std::size_t>(*index));
    replace_text(*text, at, at, LOREM_IPSUM);
    // The caret goes just after the inserted text and is reported in characters. Pasting at the
    // start of a text gives 445.
    caret = chars_before(text->text, std::min(at + LOREM_IPSUM.size(), text->text.size()));
    if (auto drawn = refresh_layer(d, *layer); !drawn) return fail(drawn.error());
    if (auto_named) layer->name = layer_name(layer->content.text()->text);
    return {};
  });
  if (!done) return fail(done.error());
  return Value{{"caret", caret}};
}

EngineResult<Value> update_all_text_layers(engine::Session& session, const Value&) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  std::size_t updated = 0;
  auto done = session.edit("Update All Text Layers", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Ids are gathered first, so no layer is changed while the walk is still running. Hidden type
    // layers are included.
    std::vector<doc::LayerId> ids;
    for (const doc::WalkEntry& e : d.walk())
      if (e.layer->content.text()) ids.push_back(e.layer->id);
    for (doc::LayerId id : ids) {
      // The first layer that fails ends the whole command with its error.
      if (auto drawn = refresh_layer(d, *d.layer_mut(id)); !drawn) return fail(drawn.error());
      ++updated;
    }
    return {};
  });
  if (!done) return fail(done.error());
  return Value{{"updated", updated}};
}

}  // namespace ostrel::cmds::type
