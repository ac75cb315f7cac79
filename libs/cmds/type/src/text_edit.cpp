/*
 * Edits the text of type layers and keeps their character runs, paragraph runs, name and rendered
 * cache in step with it. The two edit frames, with_text_layer and edit_text_layers, wrap a
 * caller's change in one session edit: the change alters the layer, refresh lays it out and
 * redraws the cache, and the cache extents from before and after become the step's damage.
 * replace_text is the building block for such changes and works in bytes, while the JSON that info
 * returns counts characters. Layout and rendering go through one shared text engine, so layout and
 * refresh hold its mutex while they use it.
 */
#include "text_edit.hpp"

#include "formatting.hpp"
#include "missing_fonts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/doc/text/json.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/step_notes.hpp"
#include "ostrel/text/engine.hpp"
#include "ostrel/text/layout_types.hpp"
#include "ostrel/text/psd.hpp"

namespace ostrel::cmds::type {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

namespace {

// UTF-8 bytes after the first of a character have the top bits 10. In "é", stored as C3 A9, C3 &
// C0 is C0 and starts a character, while A9 & C0 is 80 and continues it.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// ASCII blanks only. A line holding just a no-break space therefore counts as text for layer_name.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// Counts the bytes that start a character, so for well-formed text the result never falls inside
// one. In "aéb", index 2 skips the second byte of "é" and gives offset 3.
std::size_t byte_of(std::string_view text, std::uint64_t index) {
  std::uint64_t seen = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (continuation(text[at])) continue;
    if (seen++ == index) return at;
  }
  return text.size();
}

// The inverse of byte_of at character starts. An offset inside a character counts that character
// as a whole: one byte into "é" gives 1.
std::uint64_t chars_before(std::string_view text, std::size_t byte) {
  const std::size_t end = std::min(byte, text.size());
  std::uint64_t n = 0;
  for (std::size_t at = 0; at < end; ++at)
    if (!continuation(text[at])) ++n;
  return n;
}

// The result is never longer than the input, so the one reservation is enough. "a\r\n\rb" becomes
// "a\n\nb": the pair gives one break and the lone '\r' another.
std::string norm_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else {
      out += '\n';
      // Steps over the '\n' of a pair, which would otherwise be copied as a second line break.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    }
  }
  return out;
}

std::string layer_name(std::string_view text) {
  std::size_t at = 0;
  // The bound includes the text's length, where substr still gives an empty line. After the last
  // line `at` is one past the length, which ends the loop before substr could throw.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    std::size_t a = 0, b = line.size();
    while (a < b && blank(line[a])) ++a;
    while (b > a && blank(line[b - 1])) --b;
    line = line.substr(a, b - a);
    // byte_of turns 40 characters into a byte count, so the cut does not split a multi-byte
    // character. Trimming comes before the cut, so a shortened name may still end in a blank.
    if (!line.empty()) return std::string(line.substr(0, byte_of(line, 40)));
    at = end + 1;
  }
  return "Type Layer";
}

// Nothing records whether a name was typed by hand, so a typed name that equals the automatic one
// counts as automatic. Ask before the text changes, because the answer compares the name with the
// current text.
bool is_auto_named(const doc::Layer& layer) {
  const doc::TextLayer* text = layer.content.text();
  return text && layer.name.str() == layer_name(text->text);
}

// Only the lock-all flag refuses the edit; a layer with other locks passes.
EngineResult<void> check_text_unlocked(const doc::Document& document, doc::LayerId id) {
  const doc::Layer* layer = document.layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  if (document.effective_locks(id).all)
    return fail(EngineError::failed(
        fmt::format("Could not complete your request because the layer \"{}\" is locked", layer->name.str())));
  return {};
}

EngineError not_type_layer(const doc::Layer& layer) {
  // Indexed by the numeric value of the layer's kind, so the entries must follow the order of that
  // enumeration and cover each of its values.
  static constexpr std::string_view kinds[] = {"Pixel", "Group", "Adjustment", "Fill",
                                               "Type",  "Shape", "Smart Object"};
  const std::string_view kind = kinds[static_cast<std::size_t>(layer.content.kind())];
  return EngineError::failed(fmt::format("layer {} is {} {} layer, not a type layer", layer.id.value,
                                         kind == "Adjustment" ? "an" : "a", kind));
}

EngineError bad(std::string_view id, std::string_view message) { return engine::params::bad(id, message); }

namespace {

// The run that takes inserted text: the one holding the byte before `s` (the first run at the start).
template <class Run>
std::size_t receiving_run(const std::vector<Run>& runs, std::uint64_t s) {
  // Treats each run as the range (g, f], which gives a boundary to the run on its left. With runs
  // of 3 and 4 bytes, s = 3 picks run 0 and s = 4 picks run 1. An empty run can never match, since
  // g < s <= g is impossible.
  if (s == 0) return 0;
  std::uint64_t g = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::uint64_t f = g + runs[k].len;
    if (g < s && s <= f) return k;
    g = f;
  }
  // Reached when `s` lies past the sum of the run lengths, or when there are no runs.
  return 0;
}

// The runs after [s, e) is replaced by n bytes that run `receiver` takes.
template <class Run>
std::vector<Run> rebuild(const std::vector<Run>& runs, std::uint64_t s, std::uint64_t e, std::uint64_t n,
                         std::size_t receiver) {
  // Each run keeps its bytes before `s` and from `e` on, and the receiver adds `n`. With runs A =
  // 3 and B = 4, s = 2, e = 5, n = 1 and receiver 0, A keeps 2 and gains 1, and B keeps 2. The
  // total of 5 is 7 - 3 + 1.
  std::vector<Run> out;
  std::uint64_t g = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const std::uint64_t f = g + runs[k].len;
    // The test on `s` and the clamps here and in `after` keep these unsigned subtractions from
    // wrapping for runs that lie wholly on one side of the range.
    const std::uint64_t before = s >= g ? std::min(s, f) - g : 0;
    const std::uint64_t after = f - std::min(std::max(e, g), f);
    // A run left with no bytes is dropped and equal neighbours join. Deleting the whole text thus
    // returns an empty list, which replace_text has to fill again.
    push_merge(out, before + after + (k == receiver ? n : 0), runs[k].style);
    g = f;
  }
  return out;
}

// Accepts '\r' too, because only inserted text is normalised by replace_text; the layer's existing
// text is taken as it is.
bool ends_with_break(std::string_view text) { return !text.empty() && (text.back() == '\n' || text.back() == '\r'); }

}  // namespace

// An `end` before `start` becomes a plain insertion at `start`, and an empty `text` makes this a
// deletion. Both run lists are worked out from the old text and its offsets before the text itself
// is replaced.
void replace_text(doc::TextLayer& layer, std::uint64_t start, std::uint64_t end, std::string_view text) {
  const std::uint64_t len = layer.text.size();
  const std::uint64_t s = std::min(start, len);
  const std::uint64_t e = std::max(s, std::min(end, len));
  const std::string inserted = norm_text(text);
  const std::uint64_t n = inserted.size();

  const std::vector<doc::text::TextRun> chars = layer.char_runs();
  std::vector<doc::text::TextRun> new_chars = rebuild(chars, s, e, n, receiving_run(chars, s));

  const std::vector<doc::text::ParagraphRun> paras = layer.paragraph_runs();
  std::optional<doc::text::ParagraphStyle> trailing;
  // The empty paragraph after a final break is a run of length 0, which rebuild would drop. Its
  // style is saved here so that it can be put back once the new text is known.
  if (ends_with_break(layer.text) && !paras.empty() && paras.back().len == 0) trailing = paras.back().style;
  std::vector<doc::text::ParagraphRun> new_paras;
  if (!paras.empty()) {
    // This finds the paragraph before the insertion point and can never find the empty last one,
    // which is why insertion at the very end is handled separately below.
    std::size_t receiver = receiving_run(paras, s);
    std::uint64_t sum = 0;
    for (const doc::text::ParagraphRun& run : paras) sum += run.len;
    // Typing at the very end of a text that ends with a line break fills its empty last paragraph.
    if (start >= std::min(end, len) && paras.back().len == 0 && s == sum) receiver = paras.size() - 1;
    // For "ab\n" with paragraph runs 3 and 0, inserting "x" at byte 3 makes the last run the
    // receiver, and the lengths become 3 and 1.
    new_paras = rebuild(paras, s, e, n, receiver);
  }

  layer.text.replace(s, e - s, inserted);
  // Tests the new text: after "x" is added to "ab\n" there is no empty last paragraph any more,
  // but after "x\n" there is one again and it gets the saved style.
  if (trailing && ends_with_break(layer.text)) new_paras.push_back({0, *trailing});
  // Even empty text keeps one run, so that the style of the first old run is still there for
  // whatever is typed next.
  if (new_chars.empty())
    new_chars.push_back({layer.text.size(), chars.empty() ? doc::text::CharStyle{} : chars.front().style});
  if (new_paras.empty())
    new_paras.push_back({layer.text.size(), paras.empty() ? doc::text::ParagraphStyle{} : paras.front().style});
  layer.runs = std::move(new_chars);
  layer.paragraphs = std::move(new_paras);
  // Comes last, when the text and both run lists already agree.
  layer.sync_summary();
}

// Zero, negative, infinite and NaN resolutions all fall back to 72, at which one point is one
// pixel.
float resolution_of(const doc::Document& document) {
  const float r = document.resolution_dpi;
  return std::isfinite(r) && r > 0 ? r : 72.0f;
}

color::PixelFormat text_format(const doc::Document& document) {
  return doc::layer_format(document);
}

// The layouter and the fonts belong to the shared engine, so the lock has to span the whole call.
// The layer's cache is neither read nor written.
text::TextLayout layout(const doc::TextLayer& layer, float resolution) {
  text::SharedEngine& shared = text::shared_engine();
  const std::lock_guard lock(shared.mutex);
  return shared.engine.layouter.layout(shared.engine.fonts, layer, resolution);
}

std::optional<std::array<float, 4>> text_bounds(const text::TextLayout& layout) {
  if (layout.lines.empty()) return std::nullopt;
  // Starts from the first line instead of zeros; otherwise text that lies away from the origin
  // would have bounds stretched to include it.
  float left = layout.lines.front().x0, right = layout.lines.front().x1;
  float top = layout.lines.front().baseline - layout.lines.front().ascent;
  float bottom = layout.lines.front().baseline + layout.lines.front().descent;
  for (const text::LineInfo& line : layout.lines) {
    left = std::min(left, line.x0);
    right = std::max(right, line.x1);
    top = std::min(top, line.baseline - line.ascent);
    bottom = std::max(bottom, line.baseline + line.descent);
  }
  // Turns the box by a quarter, taking (x, y) to (-y, x). Left 0, top -10, right 50 and bottom 4
  // become {-4, 0, 10, 50}.
  if (layout.vertical) return std::array<float, 4>{-bottom, left, -top, right};
  return std::array<float, 4>{left, top, right, bottom};
}

namespace {

constexpr std::string_view RENDERING = "rendering the text";

// Splits a failed render into three messages: more than the session's room, within the room but
// not available on the machine, and, for any other kind of error, a drawing that is too large.
EngineError render_refused(const raster::AllocationError& error, std::uint64_t byte_limit) {
  constexpr std::string_view what = RENDERING;
  if (const auto* memory = std::get_if<raster::AllocationError::OutOfMemory>(&error.value)) {
    // More than the room the session's budget leaves: refused before anything was drawn.
    if (memory->bytes > byte_limit) return engine::allocation::refused_past(what, memory->bytes, byte_limit);
    return EngineError::failed(
        fmt::format("not enough memory for {} (not enough memory for {} bytes); the document was not changed",
                    what, memory->bytes));
  }
  return EngineError::failed(
      "the text would be wider or taller than the 300000 px a document's side may be; the document was not changed");
}

// A step that redraws a type layer writes only the tiles that changed: where the new drawing equals
// the old one, the old tile stays, shared with the states before the step.
void keep_unchanged_tiles(raster::Surface& drawn, const std::optional<raster::Surface>& before) {
  // Tiles are compared only between surfaces of the same pixel format and default bytes. On a
  // first render there is nothing to share.
  if (!before || before->format() != drawn.format() || !std::ranges::equal(before->default_bytes(), drawn.default_bytes()))
    return;
  const raster::TileMap& old = before->tiles();
  std::vector<raster::TileEntry> kept;
  for (const auto& [at, tile] : drawn.tiles()) {
    const auto it = old.find(at);
    // Compares the pointers first, so a tile that is already shared skips the comparison of its
    // contents. The replacements are gathered in `kept` and put in after the loop, so the tile map
    // does not change while it is being walked.
    if (it != old.end() && it->second != tile && *it->second == *tile) kept.emplace_back(at, it->second);
  }
  drawn.put_tiles(std::move(kept));
}

}  // namespace

// The margin is added in 64 bits and the sum is capped at the largest 32-bit signed value, so a
// huge canvas side cannot wrap to a negative edge. A side of 1000 spans -MARGIN to 1000 + MARGIN.
geom::Rect raster_window(const doc::Document& document) {
  constexpr std::int32_t MARGIN = compose::MAX_EFFECT_MARGIN;
  const auto side = [](std::uint32_t v) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(std::int64_t{v} + MARGIN, std::numeric_limits<std::int32_t>::max()));
  };
  return {-MARGIN, -MARGIN, side(document.size.width), side(document.size.height)};
}

std::uint64_t text_room(const engine::Session& session) {
  const std::uint64_t budget = engine::allocation::documents_budget(session);
  const std::uint64_t held = engine::allocation::documents_held(session);
  // Documents that already hold more than the budget leave 0, where a plain unsigned subtraction
  // would wrap to an enormous room. With 0, refresh refuses any text that is not empty.
  return budget > held ? budget - held : 0;
}

EngineResult<void> refresh(const doc::Document& document, doc::TextLayer& layer, std::uint64_t byte_limit) {
  // Laying out holds glyph, cluster and line records for every character before a pixel is drawn.
  const std::uint64_t layout_bytes = base::sat_mul(std::uint64_t{layer.text.size()}, LAYOUT_BYTES_PER_TEXT_BYTE);
  // 1000 bytes of text count as 2,048,000 bytes of layout. The product saturates instead of
  // wrapping, so a very long text cannot slip under the limit. The refusal comes before the
  // engine's lock is taken.
  if (layout_bytes > byte_limit) return fail(engine::allocation::refused_past(RENDERING, layout_bytes, byte_limit));
  text::SharedEngine& shared = text::shared_engine();
  // Held until the function returns, so it also covers building the Photoshop type data from the
  // fresh layout.
  const std::lock_guard lock(shared.mutex);
  auto rendered = shared.engine.render(layer, text_format(document), resolution_of(document), byte_limit,
                                       raster_window(document));
  if (!rendered) return fail(render_refused(rendered.error(), byte_limit));
  // Must run before the new surface moves into layer.cache, because it reads the old cache from
  // there.
  keep_unchanged_tiles(rendered->surface, layer.cache);
  layer.cache = std::move(rendered->surface);
  // Type data kept from a Photoshop file follows the edit, so that a save writes the text as it is now.
  if (layer.psd_raw)
    layer.psd_raw = doc::share_bytes(
        text::psd::build_tysh(layer, text_bounds(rendered->layout), resolution_of(document)));
  return {};
}

// There is no session here to ask for its room, so refresh's default limit applies.
EngineResult<void> refresh_layer(const doc::Document& document, doc::Layer& layer) {
  if (doc::TextLayer* text = layer.content.text()) return refresh(document, *text);
  return {};
}

std::optional<geom::Rect> cache_bounds(const doc::TextLayer& layer) {
  if (!layer.cache) return std::nullopt;
  return layer.cache->tile_bounds();
}

// Replaces the damage on the active document's state, so the edit frames call it only after
// session.edit has succeeded. Without an active document it does nothing.
void set_damage(engine::Session& session, const std::optional<geom::Rect>& rect) {
  if (engine::DocState* state = session.active_doc()) state->damage = engine::step_notes::damage_of(rect);
}

// A "layer" that is not a non-negative integer is passed over, not refused, and the active layer
// is used. The missing-document error is given only for a usable "layer"; otherwise the answer is
// "no active layer".
EngineResult<doc::LayerId> target_layer(const engine::Session& session, const Value& params) {
  if (const Value* v = engine::params::member(params, "layer"))
    if (const auto id = engine::params::non_negative(*v)) {
      if (!session.active_doc()) return fail(EngineError::no_document());
      // The id is not looked up here, so callers must handle one that names no layer.
      return doc::LayerId{*id};
    }
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  return *state->active;
}

EngineResult<doc::LayerId> with_text_layer(engine::Session& session, const Value& params, std::string_view label,
                                           const std::optional<std::string>& name, TextChange change) {
  const auto id = target_layer(session, params);
  if (!id) return fail(id.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // Checked before session.edit, so a locked or unknown layer is refused without beginning an
  // edit.
  if (auto ok = check_text_unlocked(state->document(), *id); !ok) return fail(ok.error());
  // Stays empty, meaning unbounded, unless the layer has a cache both before and after the change.
  std::optional<geom::Rect> damage;
  const std::uint64_t room = text_room(session);
  auto done = session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = document.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    doc::TextLayer* text = layer->content.text();
    if (!text) return fail(not_type_layer(*layer));
    // The old name state and the old cache extent must both be read before `change` and refresh
    // run, since those replace the text and the cache they are taken from.
    const bool auto_named = is_auto_named(*layer);
    const std::optional<geom::Rect> before = cache_bounds(*text);
    if (auto ok = change(document, *layer, *text); !ok) return ok;
    if (auto ok = refresh(document, *text, room); !ok) return ok;
    const std::optional<geom::Rect> after = cache_bounds(*text);
    // Both extents count: the old place has to be repainted where text vanished and the new one
    // where it appeared.
    if (before && after) damage = before->union_with(*after);
    // A given name wins even over an automatic one. With neither case true, the name the user
    // chose is left alone.
    if (name) {
      layer->name = *name;
    } else if (auto_named) {
      layer->name = layer_name(text->text);
    }
    return {};
  });
  if (!done) return fail(done.error());
  set_damage(session, damage);
  return *id;
}

// Unlike with_text_layer, this leaves layer names alone, so a change that alters text has to deal
// with an automatic name itself. The first failing layer fails the whole edit, and no damage is
// set.
EngineResult<void> edit_text_layers(engine::Session& session, std::string_view label,
                                    const std::vector<doc::LayerId>& ids, DamageRule rule, LayerChange change) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  geom::Rect noted;
  bool bounded = true;
  const std::uint64_t room = text_room(session);
  auto done = session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    for (const doc::LayerId id : ids) {
      doc::Layer* layer = document.layer_mut(id);
      doc::TextLayer* text = layer ? layer->content.text() : nullptr;
      // A missing layer and a layer that is not type give the same error here.
      if (!text) return fail(EngineError::no_such_layer(id));
      const std::optional<geom::Rect> before = cache_bounds(*text);
      if (auto ok = change(document, *layer, *text); !ok) return ok;
      if (auto ok = refresh(document, *text, room); !ok) return ok;
      const std::optional<geom::Rect> after = cache_bounds(*text);
      if (!before || !after) bounded = false;
      if (before) noted = noted.union_with(*before);
      if (after) noted = noted.union_with(*after);
    }
    return {};
  });
  if (!done) return fail(done.error());
  // If one of two layers had no cache before the step, AllCached passes no rectangle, while Noted
  // passes the union of the extents that were known.
  set_damage(session, rule == DamageRule::AllCached && !bounded ? std::nullopt : std::optional<geom::Rect>(noted));
  return {};
}

// Styles build up in layers: the session's defaults or the built-in style, then the foreground
// colour, then the keys in `params`, so later sources override earlier ones. The parameter checks
// that can refuse kerning, size or tracking run before any of this.
EngineResult<doc::TextLayer> new_text_layer(const engine::Session& session, const Value& params,
                                            std::string_view id) {
  doc::TextLayer layer;
  if (const Value* v = engine::params::member(params, "orientation")) {
    if (v->is_string() && v->get_ref<const std::string&>() == "vertical") {
      layer.orientation = doc::text::Orientation::Vertical;
    } else if (!v->is_string() || v->get_ref<const std::string&>() != "horizontal") {
      return fail(bad(id, "orientation must be horizontal or vertical"));
    }
  }
  if (auto message = check_kerning(params)) return fail(bad(id, *message));
  if (auto message = check_size_tracking(params)) return fail(bad(id, *message));
  const Value* text = engine::params::member(params, "text");
  // Missing text or a value that is not a string gives an empty layer, not an error.
  layer.text = text && text->is_string() ? norm_text(text->get_ref<const std::string&>()) : std::string();

  doc::text::CharStyle character;
  doc::text::ParagraphStyle paragraph;
  if (session.default_type_styles) {
    character = session.default_type_styles->character;
    paragraph = session.default_type_styles->paragraph;
  } else {
    character.font_family = "Inter";
  }
  const engine::Rgba& fg = session.tools.foreground;
  const engine::DocState* state = session.active_doc();
  const color::light::ColorIntake intake =
      state ? doc::color_intake(state->document()) : color::light::ColorIntake();
  // Set even when the session has default type styles, so new text takes the current foreground
  // colour and not the colour stored in those defaults.
  character.color = intake.stored(color::Color{color::ColorMode::Rgb, {fg[0], fg[1], fg[2], 0.0f}, fg[3]});
  apply_char_props(character, params, intake);
  apply_para_props(paragraph, params);

  // A missing value or one that is not a number reads as 0. For a box's width or height that leads
  // to the refusal below.
  const auto number = [](const Value* v) { return v && v->is_number() ? static_cast<float>(v->get<double>()) : 0.0f; };
  float x = 0, y = 0;
  const Value* box = engine::params::member(params, "box");
  // A "box" that is not an array of four is ignored and point text is made from "x" and "y".
  if (box && box->is_array() && box->size() == 4) {
    x = number(&(*box)[0]);
    y = number(&(*box)[1]);
    const float w = number(&(*box)[2]), h = number(&(*box)[3]);
    // Written as !(w > 0) so that NaN is refused along with zero and negative sizes.
    if (!(w > 0) || !(h > 0)) return fail(bad(id, "box width and height must be positive"));
    // The box itself starts at the origin and its position goes into the transform: [10, 20, 200,
    // 50] gives a 200 by 50 box moved by (10, 20).
    layer.shape = doc::text::TextShape::Box{0, 0, w, h};
  } else {
    x = number(engine::params::member(params, "x"));
    y = number(engine::params::member(params, "y"));
    layer.shape = doc::text::TextShape::Point{};
  }
  layer.transform = geom::Affine{{1, 0, 0, 1, x, y}};
  layer.antialias = doc::text::AntiAlias::Smooth;
  // One run covers the whole text. For empty text its length is 0, yet it still carries the style
  // that the first text inserted by replace_text will take.
  layer.runs = {{layer.text.size(), std::move(character)}};
  layer.paragraphs = {{layer.text.size(), std::move(paragraph)}};
  layer.sync_summary();
  return layer;
}

namespace {

// A single-precision number as the info object writes it: null when not finite.
Value f32(float v) { return std::isfinite(v) ? Value(static_cast<double>(v)) : Value(nullptr); }

// Run lengths are bytes, so both ends are converted to character indexes. For "éa" with runs of 2
// and 1 bytes, the output ranges are 0 to 1 and 1 to 2.
template <class Run>
Value runs_json(std::string_view text, const std::vector<Run>& runs) {
  Value out = Value::array();
  std::uint64_t total = 0;
  for (const Run& run : runs) {
    const std::uint64_t start = chars_before(text, total);
    total += run.len;
    out.push_back(Value{{"start", start}, {"end", chars_before(text, total)}, {"style", base::json::value_of(run.style)}});
  }
  return out;
}

}  // namespace

// Changes neither the document nor the cache. The lines and the scale come from a fresh layout,
// while the bounds describe what the cache currently holds.
EngineResult<Value> info(engine::Session& session, const Value& params) {
  const auto id = target_layer(session, params);
  if (!id) return fail(id.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const doc::Layer* layer = document.layer(*id);
  if (!layer) return fail(EngineError::no_such_layer(*id));
  const doc::TextLayer* text = layer->content.text();
  if (!text) return fail(EngineError::failed(fmt::format("layer {} is not a type layer", id->value)));

  const text::TextLayout laid = layout(*text, resolution_of(document));
  Value lines = Value::array();
  for (const text::LineInfo& line : laid.lines) {
    lines.push_back(Value{{"start", chars_before(text->text, line.start)},
                          {"end", chars_before(text->text, line.end)},
                          {"baseline", f32(line.baseline)},
                          {"x0", f32(line.x0)},
                          {"x1", f32(line.x1)},
                          {"ascent", f32(line.ascent)},
                          {"descent", f32(line.descent)}});
  }
  // Null means the layer has no cache, and four zeros mean a cache without content. The bounds are
  // those of the content, not the tile extents used for damage.
  Value bounds = nullptr;
  if (text->cache) {
    const geom::Rect r = text->cache->content_bounds();
    bounds = r.is_empty() ? Value{0, 0, 0, 0} : Value{r.x0, r.y0, r.x1, r.y1};
  }
  // The six numbers keep the order used in new_text_layer, with the translation in the last two.
  const auto& m = text->transform.m;
  Value out{{"layer", id->value},
            {"text", text->text},
            {"shape", base::json::value_of(text->shape)},
            {"transform", Value{m[0], m[1], m[2], m[3], m[4], m[5]}},
            {"antialias", base::json::value_of(text->antialias)},
            {"orientation", base::json::value_of(text->orientation)},
            {"warp", text->warp ? base::json::value_of(*text->warp) : Value(nullptr)},
            {"runs", runs_json(text->text, text->char_runs())},
            {"paragraphs", runs_json(text->text, text->paragraph_runs())},
            {"lines", std::move(lines)},
            {"bounds", std::move(bounds)},
            {"pxPerPt", f32(laid.scale)}};
  // The "warnings" key is present only when there is something to warn about, so readers must not
  // expect an empty list.
  if (const auto warnings = fonts_to_warnings(missing_fonts_in_layer(*text)); !warnings.empty())
    out["warnings"] = warnings;
  return out;
}

}  // namespace ostrel::cmds::type
