// New Type Layer and Edit Type.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "formatting.hpp"
#include "missing_fonts.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/engine.hpp"
#include "text_edit.hpp"
#include "type_cmds.hpp"

namespace ostrel::cmds::type {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

namespace {

constexpr std::string_view EDIT = "type.edit";

const Value* edit_key(const Value& params, std::string_view key) { return engine::params::member(params, key); }

// An array of exactly `n` elements, or null.
const Value* array_of(const Value& params, std::string_view key, std::size_t n) {
  const Value* v = edit_key(params, key);
  return v && v->is_array() && v->size() == n ? v : nullptr;
}

float number_or_zero(const Value& v) { return v.is_number() ? static_cast<float>(v.get<double>()) : 0.0f; }

// Half away from zero, as the kerning a caret pair shows is read.
double round_half_away(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

// Adds `by` to the kerning the pair has now and stores the sum as a fixed amount on the character
// before the caret. `validate_edit` must have passed: `at` and `by` are read here without a check.
// A pair at −12.4 with `by` 20 becomes −12 + 20 = 8.
EngineResult<void> kern_pair(const doc::Document& document, doc::TextLayer& text, const Value& pair) {
  const std::uint64_t at = *engine::params::non_negative(pair["at"]);
  const double by = pair["by"].get<double>();
  // In "AV" the one valid caret is 1: 0 has no character on its left, 2 none on its right.
  if (at == 0 || at >= chars_before(text.text, text.text.size()))
    return fail(bad(EDIT, "kernPair needs a caret between two characters"));
  // Character indices come in, byte offsets go to the text; `first` is the start of the character
  // left of the caret.
  const std::size_t first = byte_of(text.text, at - 1);
  std::optional<float> current;
  {
    text::SharedEngine& shared = text::shared_engine();
    // The layout engine is shared, so it is locked; the block ends the lock before the text is
    // restyled.
    const std::lock_guard lock(shared.mutex);
    current = shared.engine.pair_kerning(text, first, resolution_of(document));
  }
  if (!current) return fail(bad(EDIT, "no kerning pair at the caret (line break or line end)"));
  const float kern = static_cast<float>(std::clamp(round_half_away(*current) + by, -1000.0, 10000.0));
  style_range(text, first, byte_of(text.text, at), [&](doc::text::CharStyle& style) {
    // The measured amount is already in `kern`, so automatic kerning goes off or the pair would be
    // moved twice.
    style.kerning = doc::text::Kerning::Off;
    style.kern = kern;
  });
  return {};
}

// Missing keys have defaults: start 0, end the text's end, text empty. In "Hello", start 1 and end
// 3 without text leaves "Hlo".
void replace_part(doc::TextLayer& text, const Value& replace) {
  const Value none;
  const auto get = [&](std::string_view key) -> const Value& {
    const Value* v = edit_key(replace, key);
    return v ? *v : none;
  };
  const std::uint64_t start = engine::params::non_negative(get("start")).value_or(0);
  const std::size_t s = byte_of(text.text, start);
  const auto end = engine::params::non_negative(get("end"));
  const std::size_t e = end ? byte_of(text.text, *end) : text.text.size();
  const Value& inserted = get("text");
  // An end before the start is raised to it, so nothing is removed and the text is inserted at
  // start.
  replace_text(text, s, std::max(s, e), inserted.is_string() ? inserted.get_ref<const std::string&>() : std::string());
}

// The change of Edit Type, in its fixed order.
EngineResult<void> edit_change(const doc::Document& document, doc::TextLayer& text, const Value& params) {
  // Comes first because its caret counts in the text as it was before `text` and `replace` change
  // it; `kerning` follows for the same reason.
  if (const Value* pair = edit_key(params, "kernPair")) {
    if (auto ok = kern_pair(document, text, *pair); !ok) return ok;
  }
  if (const Value* kerning = edit_key(params, "kerning")) {
    const auto [a, b] = range_param(text.text, params);
    // Passing just this key keeps the other entries of `params` from being applied as character
    // properties.
    const Value only{{"kerning", *kerning}};
    style_range(text, a, b, [&](doc::text::CharStyle& style) { apply_char_props(style, only); });
  }
  if (const Value* whole = edit_key(params, "text"); whole && whole->is_string())
    replace_text(text, 0, text.text.size(), whole->get_ref<const std::string&>());
  if (const Value* replace = edit_key(params, "replace")) replace_part(text, *replace);
  // Run positions count in the text after `text` and `replace`. Runs are applied in order, so
  // where two overlap and set the same property the later one wins.
  if (const Value* runs = edit_key(params, "runs"); runs && runs->is_array()) {
    const color::light::ColorIntake intake = doc::color_intake(document);
    for (const Value& run : *runs) {
      const Value none;
      const Value* sv = edit_key(run, "start");
      const Value* ev = edit_key(run, "end");
      const std::size_t a = byte_of(text.text, engine::params::non_negative(sv ? *sv : none).value_or(0));
      const auto end = engine::params::non_negative(ev ? *ev : none);
      const std::size_t b = end ? byte_of(text.text, *end) : text.text.size();
      style_range(text, a, b, [&](doc::text::CharStyle& style) { apply_char_props(style, run, intake); });
    }
  }
  auto& m = text.transform.m;
  // The place goes into the translation and the size into the shape, which starts at 0, 0. A box
  // of [10, 20, 0, 50] sits at (10, 20), 1 wide and 50 high.
  if (const Value* box = array_of(params, "box", 4)) {
    const float w = std::max(number_or_zero((*box)[2]), 1.0f), h = std::max(number_or_zero((*box)[3]), 1.0f);
    text.shape = doc::text::TextShape::Box{0, 0, w, h};
    m[4] = number_or_zero((*box)[0]);
    m[5] = number_or_zero((*box)[1]);
  }
  // Given along with a box, the point wins, since it overwrites both shape and position.
  if (const Value* point = array_of(params, "point", 2)) {
    text.shape = doc::text::TextShape::Point{};
    m[4] = number_or_zero((*point)[0]);
    m[5] = number_or_zero((*point)[1]);
  }
  // Relative to what the steps above left: point [10, 20] with move [5, 0] ends at (15, 20).
  if (const Value* move = array_of(params, "move", 2)) {
    m[4] += number_or_zero((*move)[0]);
    m[5] += number_or_zero((*move)[1]);
  }
  // Last, so its numbers replace the position set above; an element that is not a number keeps its
  // current value.
  if (const Value* transform = array_of(params, "transform", 6)) {
    for (std::size_t i = 0; i < 6; ++i)
      if ((*transform)[i].is_number()) m[i] = (*transform)[i].get<double>();
  }
  if (const Value* aa = edit_key(params, "antialias"); aa && aa->is_string()) {
    using A = doc::text::AntiAlias;
    const std::string& mode = aa->get_ref<const std::string&>();
    // A string that matches none of the names reads as Smooth.
    text.antialias = mode == "none" ? A::None : mode == "sharp" ? A::Sharp : mode == "crisp" ? A::Crisp
                   : mode == "strong" ? A::Strong : A::Smooth;
  }
  return {};
}

}  // namespace

// Runs before the edit starts, so a refusal leaves the document alone and `kern_pair` can rely on
// its input. It looks at the values, not at the text: whether a caret lies between two characters
// is decided later.
EngineResult<void> validate_edit(const Value& params) {
  if (auto m = check_kerning(params)) return fail(bad(EDIT, *m));
  if (auto m = check_size_tracking(params)) return fail(bad(EDIT, *m));
  if (const Value* runs = edit_key(params, "runs"); runs && runs->is_array()) {
    for (std::size_t i = 0; i < runs->size(); ++i) {
      const Value& run = (*runs)[i];
      if (auto m = check_kerning(run)) return fail(bad(EDIT, *m));
      const auto start =
          engine::params::non_negative(run.is_object() && run.contains("start") ? run["start"] : Value());
      const auto end =
          engine::params::non_negative(run.is_object() && run.contains("end") ? run["end"] : Value());
      // Compared only when both are given; equal values pass as an empty range.
      if (start && end && *end < *start)
        return fail(bad(EDIT, fmt::format("runs[{}]: `end` ({}) is before `start` ({})", i, *end, *start)));
      if (auto m = check_size_tracking(run)) return fail(bad(EDIT, *m));
    }
  }
  if (const Value* pair = edit_key(params, "kernPair")) {
    const Value* at = edit_key(*pair, "at");
    if (!at || !engine::params::non_negative(*at))
      return fail(bad(EDIT, "kernPair.at must be a caret position (character index)"));
    const Value* by = edit_key(*pair, "by");
    if (!by || !by->is_number() || !std::isfinite(by->get<double>()) || std::abs(by->get<double>()) > 10000)
      return fail(bad(EDIT, "kernPair.by must be a number of 1/1000 em"));
  }
  return {};
}

TypeResult create(engine::Session& session, const Value& params) {
  auto built = new_text_layer(session, params, "type.create");
  if (!built) return fail(built.error());
  const Value* given = edit_key(params, "name");
  const std::string name = given && given->is_string() ? given->get<std::string>() : layer_name(built->text);
  if (!session.active_doc()) return fail(EngineError::no_document());
  doc::LayerId id;
  // Read before the edit, whose callback gets the document and not the session.
  const std::uint64_t room = text_room(session);
  auto done = session.edit("New Type Layer", [&](doc::Document& document,
                                                 std::optional<doc::LayerId>& active) -> EngineResult<void> {
    doc::TextLayer text = *built;
    // Laid out before insertion, so a failure adds no layer.
    if (auto ok = refresh(document, text, room); !ok) return ok;
    doc::Layer layer(name, std::move(text));
    // Taken now, as the layer is moved away in the next statement.
    id = layer.id;
    document.insert_above(active, std::move(layer));
    active = id;
    return {};
  });
  if (!done) return fail(done.error());
  const doc::Layer* layer = session.active_doc()->document().layer(id);
  const doc::TextLayer* text = layer ? layer->content.text() : nullptr;
  Value bounds = nullptr;
  // Bounds stay null without a cache; laid-out text that covers no pixels gives four zeros.
  if (text && text->cache) {
    const geom::Rect r = text->cache->content_bounds();
    bounds = r.is_empty() ? Value{0, 0, 0, 0} : Value{r.x0, r.y0, r.x1, r.y1};
  }
  Value out{{"layer", id.value}, {"bounds", std::move(bounds)}};
  if (text) {
    if (const auto warnings = fonts_to_warnings(missing_fonts_in_layer(*text)); !warnings.empty())
      out["warnings"] = warnings;
  }
  return out;
}

TypeResult edit(engine::Session& session, const Value& params) {
  // Checked before the parameters, so a wrong target is reported ahead of a bad value.
  if (auto target = target_layer(session, params); !target) return fail(target.error());
  const Value* given = edit_key(params, "name");
  const std::optional<std::string> name =
      given && given->is_string() ? std::optional<std::string>(given->get<std::string>()) : std::nullopt;
  if (auto ok = validate_edit(params); !ok) return fail(ok.error());
  const std::string_view label = edit_key(params, "kernPair") ? "Kerning" : "Edit Type";
  auto id = with_text_layer(session, params, label, name,
                            [&](doc::Document& document, doc::Layer&, doc::TextLayer& text) {
                              return edit_change(document, text, params);
                            });
  if (!id) return fail(id.error());
  return info(session, Value{{"layer", id->value}});
}

}  // namespace ostrel::cmds::type
