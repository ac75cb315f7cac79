/*
 * Reads Filter Gallery effects from JSON and describes the available ones as JSON. `params_for` is
 * the way in for building a filter: the stack command goes through `effects_from_json`, which
 * calls `effect_from_json` for each visible entry, and a single-effect command calls
 * `effect_from_json` directly. That reader is lenient and skips what it cannot use, so
 * `check_choices` exists to refuse bad keywords with a message. Category and catalogue both depend
 * on the numeric order of `GalleryFilter`.
 */
#include "gallery_params.hpp"

#include <array>
#include <variant>

#include "ostrel/base/json.hpp"
#include "readers.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::gallery_cmds {
namespace {

namespace artistic = algo::artistic;
using base::json::Value;

// Paired by index with `CATEGORY_SIZES`, whose entries add up to 47. A new effect must raise the
// size of its category, or the effects after it slide into the wrong one.
constexpr std::array<std::string_view, 6> CATEGORIES{"Artistic", "Brush Strokes", "Distort", "Sketch", "Stylize", "Texture"};
// How many effects of the table, in order, each category holds.
constexpr std::array<std::size_t, 6> CATEGORY_SIZES{15, 8, 3, 14, 1, 6};

std::string words_of(const artistic::GalleryParam::Choice& c) {
  std::string out;
  for (std::size_t i = 0; i < c.choices.size(); ++i) {
    if (i) out += '|';
    out += c.choices[i];
  }
  return out;
}

// The colour under `key`, else the stack's colour under it, else the fallback.
artistic::Rgba4 colour_from(const Value& source, const Value* stack, std::string_view key,
                            const artistic::Rgba4& fallback) {
  // A value that `colour_value` cannot read counts as absent, so the search moves on to the next
  // source.
  if (auto c = filters::read::colour_value(filters::read::member(source, key))) return *c;
  if (stack) {
    if (auto c = filters::read::colour_value(filters::read::member(*stack, key))) return *c;
  }
  return fallback;
}

}  // namespace

// Walks the categories, taking each size off the index until it fits. Index 24 becomes 9 after
// Artistic (15) and 1 after Brush Strokes (8), which is below 3, so the answer is "Distort". An
// index past the table gets the last category.
std::string_view category(GalleryFilter f) {
  std::size_t i = static_cast<std::size_t>(f);
  for (std::size_t c = 0; c < CATEGORIES.size(); ++c) {
    if (i < CATEGORY_SIZES[c]) return CATEGORIES[c];
    i -= CATEGORY_SIZES[c];
  }
  return CATEGORIES.back();
}

// Starts from the effect's defaults and overwrites only what `source` gives in a usable form. The
// loop runs over the effect's own parameters, so unknown keys are ignored; a word given for a
// parameter that is not a choice is skipped, and a boolean is stored as 1 or 0.
GalleryEffect effect_from_json(GalleryFilter effect, const Value& source, const Value* stack) {
  GalleryEffect out(effect);
  if (source.is_object()) {
    for (const auto& p : artistic::params(effect)) {
      const Value* it = engine::params::member(source, p.name);
      if (!it) continue;
      if (it->is_string()) {
        if (std::holds_alternative<artistic::GalleryParam::Choice>(p.kind))
          out.set_choice(p.name, it->get_ref<const std::string&>());
      } else if (it->is_number()) {
        out.set(p.name, static_cast<float>(it->get<double>()));
      } else if (it->is_boolean()) {
        out.set(p.name, it->get<bool>() ? 1.0f : 0.0f);
      }
    }
  }
  // Only the colours the effect's pixels use are read: another is none of its parameters.
  const GalleryEffect defaults(effect);
  const auto colour = [&](std::string_view key, const artistic::Rgba4& fallback) {
    return artistic::uses_colour(effect, key) ? colour_from(source, stack, key, fallback) : fallback;
  };
  out.foreground = colour("foreground", defaults.foreground);
  out.background = colour("background", defaults.background);
  out.color = colour("glowColor", defaults.color);
  return out;
}

std::expected<std::vector<GalleryEffect>, std::string> effects_from_json(const Value& params) {
  const Value* effects = filters::read::member(params, "effects");
  // A missing or wrongly typed list is an empty stack here, not an error; the caller decides what
  // that means.
  if (!effects || !effects->is_array()) return std::vector<GalleryEffect>{};
  // Hidden entries count towards the limit as well, since it is tested before they are dropped.
  if (effects->size() > MAX_EFFECTS) return std::unexpected("too many effects in filterGallery stack (max 32)");
  std::vector<GalleryEffect> out;
  for (std::size_t i = 0; i < effects->size(); ++i) {
    const Value& e = (*effects)[i];
    const std::string missing = "effect " + std::to_string(i) + ": missing `filter`";
    if (!e.is_object()) return std::unexpected(missing);
    // Hidden entries are skipped before their `filter` is looked at, so an unknown name in one
    // does no harm. They still count in the index shown in messages, which is the position in the
    // array.
    if (const auto v = e.find("visible"); v != e.end() && v->is_boolean() && !v->get<bool>()) continue;
    const auto f = e.find("filter");
    if (f == e.end() || !f->is_string()) return std::unexpected(missing);
    const auto& name = f->get_ref<const std::string&>();
    const auto effect = artistic::from_key(name);
    if (!effect) return std::unexpected("effect " + std::to_string(i) + ": unknown gallery filter `" + name + "`");
    const auto p = e.find("params");
    // An entry may hold its parameters in a nested `params` object or directly beside `filter`;
    // the nested object wins when there is one.
    const Value& source = p != e.end() && p->is_object() ? *p : e;
    out.push_back(effect_from_json(*effect, source, &params));
  }
  return out;
}

std::optional<std::string> check_choices(GalleryFilter effect, const Value& params) {
  if (!params.is_object()) return std::nullopt;
  for (const auto& p : artistic::params(effect)) {
    const auto* choice = std::get_if<artistic::GalleryParam::Choice>(&p.kind);
    if (!choice) continue;
    const Value* it = engine::params::member(params, p.name);
    if (!it || it->is_number()) continue;
    // The word is tried on a throwaway effect, so it is accepted here exactly when `set_choice`
    // would take it in `effect_from_json`. Numbers were let through above without a range test.
    if (it->is_string() && GalleryEffect(effect).set_choice(p.name, it->get_ref<const std::string&>())) continue;
    return "`" + std::string(p.name) + "` must be one of " + words_of(*choice);
  }
  return std::nullopt;
}

std::optional<algo::FilterParams> params_for(std::string_view id, const Value& params) {
  if (id == "filter.filterGallery") {
    auto stack = effects_from_json(params);
    // A stack that cannot be read becomes a gallery without effects, and its message is lost here;
    // `run_gallery` reads the stack beforehand and reports the error.
    return algo::FilterParams{algo::filters::FilterGallery{stack ? std::move(*stack) : std::vector<GalleryEffect>{}}};
  }
  if (id.size() >= COMMAND_PREFIX.size() && id.starts_with(COMMAND_PREFIX)) {
    if (const auto effect = artistic::from_key(id)) {
      // A single-effect command has no surrounding stack, so a colour missing from its own
      // parameters goes straight to the effect's default.
      return algo::FilterParams{algo::filters::FilterGallery{{effect_from_json(*effect, params, nullptr)}}};
    }
  }
  return std::nullopt;
}

// `command` is put together in the same way as the ids in `checked_rows`, so each entry names a
// command that `install` binds.
Value catalogue() {
  Value filters = Value::array();
  for (std::size_t i = 0; i < artistic::GALLERY_FILTER_COUNT; ++i) {
    const auto f = static_cast<GalleryFilter>(i);
    filters.push_back({{"key", artistic::key(f)},
                       {"name", artistic::name(f)},
                       {"category", category(f)},
                       {"command", std::string(COMMAND_PREFIX) + std::string(artistic::key(f))},
                       {"params", artistic::notation(f)}});
  }
  Value categories = Value::array();
  for (const auto c : CATEGORIES) categories.push_back(c);
  return {{"categories", std::move(categories)}, {"filters", std::move(filters)}};
}

}  // namespace ostrel::cmds::gallery_cmds
