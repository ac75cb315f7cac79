/*
 * Checks the JSON keys for character and paragraph formatting, writes them into styles, and finds
 * the layers and bytes a command works on. The validators only produce messages; the readers do
 * not call them and skip or coerce what does not fit, so a caller that wants a refusal has to
 * validate first. A reader changes one style, and the two run operations apply such a change to
 * part of a layer by rebuilding its run list. Lookups of faces go through the shared text engine
 * under its mutex.
 */
#include "formatting.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/text/engine.hpp"
#include "ostrel/text/layouter.hpp"
#include "text_edit.hpp"

namespace ostrel::cmds::type {

using base::json::Value;
using doc::text::CharStyle;
using doc::text::ParagraphStyle;
using engine::EngineError;
using engine::fail;

namespace {

const Value* key_of(const Value& params, std::string_view key) { return engine::params::member(params, key); }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Tests the pointer too, so an absent key counts as no number.
bool finite_number(const Value* v) { return v && v->is_number() && std::isfinite(v->get<double>()); }

std::string num(double v) { return base::format_number(v); }

// A present key outside [lo, hi] (or not a finite number) gives the message.
std::optional<std::string> check_range(const Value& params, std::string_view key, double lo, double hi,
                                       std::string message) {
  // An absent key passes, since formatting keys are optional. Both bounds are inclusive: for
  // "size", 0.1 and 1296 pass and 1296.5 gives the message.
  const Value* v = key_of(params, key);
  if (!v) return std::nullopt;
  if (finite_number(v) && v->get<double>() >= lo && v->get<double>() <= hi) return std::nullopt;
  return message;
}

// Rounds a face's float weight to the integer form that styles hold, so the two can be compared:
// 399.6 becomes 400. The negated test sends NaN to 0 along with zero and negative weights, and the
// upper limit keeps the cast in range.
std::uint16_t face_weight(float weight) {
  const float r = std::round(weight);
  if (!(r > 0)) return 0;
  return r >= 65535.0f ? 65535 : static_cast<std::uint16_t>(r);
}

// A "wght" entry left from earlier formatting would stand beside the newly chosen weight with
// another value, so the keys that set a weight remove it.
void drop_weight_axis(CharStyle& style) {
  std::erase_if(style.variations, [](const doc::text::FontVariation& v) { return v.axis == "wght"; });
}

// Turns percent into a factor with a floor of 0.01: 150 gives 1.5, and 0, which
// check_size_tracking accepts, gives 0.01 so that the scale does not collapse to nothing.
float percent_scale(double v) { return std::max(static_cast<float>(v) / 100.0f, 0.01f); }

}  // namespace

std::optional<std::string> check_kerning(const Value& params) {
  const Value* v = key_of(params, "kerning");
  if (!v) return std::nullopt;
  if (v->is_number()) {
    const double k = v->get<double>();
    // NaN fails both comparisons and so gets the message.
    if (k >= -1000 && k <= 10000) return std::nullopt;
    return fmt::format("kerning must be between {} and {} (1/1000 em)", num(-1000), num(10000));
  }
  if (v->is_string()) {
    const std::string word = ascii_lower(v->get_ref<const std::string&>());
    // These are the words apply_char_props tells apart, compared without regard to ASCII case. A
    // numeric string other than "0", such as "25", is refused.
    if (word == "0" || word == "off" || word == "none" || word == "metrics" || word == "optical") return std::nullopt;
  }
  return std::string(R"(kerning must be a number (1/1000 em) or "metrics", "optical" or "off")");
}

std::optional<std::string> check_size_tracking(const Value& params) {
  if (auto m = check_range(params, "size", 0.1, 1296, fmt::format("size must be between {} and {} pt", num(0.1), num(1296))))
    return m;
  if (auto m = check_range(params, "tracking", -1000, 10000,
                           fmt::format("tracking must be between {} and {} (1/1000 em)", num(-1000), num(10000))))
    return m;
  // Null and "auto" both mean automatic leading and have no range to check; any other string goes
  // on to check_range and is refused there.
  if (const Value* v = key_of(params, "leading"); v && !v->is_null() && !(v->is_string() && *v == "auto")) {
    // The bound is 0.01 as a float widened to double, about 0.0099999998, so a leading of 0.01
    // that has been stored as a float and read back still passes.
    if (auto m = check_range(params, "leading", static_cast<double>(0.01f), 5000,
                             fmt::format(R"(leading must be between {} and {} pt, or "auto")", num(0.01), num(5000))))
      return m;
  }
  if (auto m = check_range(params, "baselineShift", -5000, 5000,
                           fmt::format("baselineShift must be between -{} and {} pt", num(5000), num(5000))))
    return m;
  for (const char* key : {"horizontalScale", "verticalScale"}) {
    if (auto m = check_range(params, key, 0, 1000, fmt::format("{} must be between 0 and {} %", key, num(1000))))
      return m;
  }
  return std::nullopt;
}

std::optional<std::string> check_steps(const Value& params) {
  // The limits follow the spans of the absolute values: a baseline shift from -5000 to 5000 can
  // move by 10000, and tracking from -1000 to 10000 by 11000.
  const std::pair<const char*, double> steps[] = {{"leadingBy", 5000}, {"baselineShiftBy", 10000}, {"trackingBy", 11000}};
  for (const auto& [key, limit] : steps) {
    if (auto m = check_range(params, key, -limit, limit,
                             fmt::format("{} must be a number between -{} and {}", key, num(limit), num(limit))))
      return m;
  }
  return std::nullopt;
}

namespace {

// What a map of tags under `key` refuses: anything but an object, a tag that is no OpenType tag, or a
// value `takes` refuses.
std::optional<std::string> tags_refusal(const Value& map, std::string_view key, std::string_view taken,
                                        bool (*takes)(const Value&)) {
  if (!map.is_object()) return fmt::format("`{}` must be an object of OpenType tags, not {}", key, base::json::shown(map));
  for (auto it = map.begin(); it != map.end(); ++it) {
    const std::string& tag = it.key();
    // The size counts bytes, so a tag with a non-ASCII character fails on its length or on the
    // range test. "liga" passes and "lig" does not.
    const bool four = tag.size() == 4 && std::ranges::all_of(tag, [](char c) { return c >= 0x20 && c <= 0x7E; });
    if (!four)
      return fmt::format("`{}` takes OpenType tags of four ASCII characters, not `{}`", key, base::echoed(tag));
    // Reached only with a well-formed tag, which is why the tag goes into the message as it is.
    // The first bad entry ends the check.
    if (!takes(*it)) return fmt::format("`{}.{}` must be {}, not {}", key, tag, taken, base::json::shown(*it));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> features_refusal(const Value& features) {
  return tags_refusal(features, "features", "a number or a boolean",
                      [](const Value& v) { return v.is_number() || v.is_boolean(); });
}

std::optional<std::string> variations_refusal(const Value& variations) {
  // Null is accepted here because apply_char_props takes it as a request to remove the axis.
  return tags_refusal(variations, "variations", "a number, or null to leave the axis at its default",
                      [](const Value& v) { return v.is_number() || v.is_null(); });
}

// install() builds the "TextRun" keys by inserting its "start" and "end" at index 1, so this text
// has to begin with the opening brace directly followed by a key.
const std::string_view CHARACTER_KEYS =
    R"({"font":str,"family":str,"fontStyle":str,"postscriptName":str,"weight":number,"italic":bool,)"
    R"("size":pt,"color":color,"tracking":number,"leading":pt|"auto","baselineShift":pt,)"
    R"("horizontalScale":%,"verticalScale":%,"underline":bool,"strikethrough":bool,"fauxBold":bool,)"
    R"("fauxItalic":bool,"ligatures":bool,"discretionaryLigatures":bool,"kerning":number|"metrics",)"
    R"("caps":str,"features":@FontFeatures,"variations":@FontVariations,"language":str})";

const std::string_view PARAGRAPH_KEYS =
    R"({"align":str,"firstLineIndent":pt,"startIndent":pt,"endIndent":pt,"spaceBefore":pt,)"
    R"("spaceAfter":pt,"autoLeading":%,"direction":str,"hyphenate":bool})";

// Applies keys in the order of the code, not of the JSON object, and later steps rely on earlier
// ones: family, named style, weight and slant come first, then an explicit PostScript name, then
// the search for a matching face. Keys that are absent leave their attribute as it was.
bool apply_char_props(CharStyle& style, const Value& params, const color::light::ColorIntake& intake) {
  if (!params.is_object()) return false;
  bool applied = false;
  // Font keys.
  const Value* font = key_of(params, "font");
  // "font" wins whenever it is present: if it is not a string, "family" is not tried instead.
  const Value* family = font ? font : key_of(params, "family");
  if (family && family->is_string()) {
    style.font_family = family->get<std::string>();
    // The old name points at a face of the previous family; the search further down fills it again
    // when the new family has a match.
    style.postscript_name.reset();
    applied = true;
  }
  if (const Value* v = key_of(params, "fontStyle"); v && v->is_string()) {
    const std::string& name = v->get_ref<const std::string&>();
    style.font_style = name;
    style.postscript_name.reset();
    drop_weight_axis(style);
    const std::string lower = ascii_lower(name);
    style.italic = lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos;
    // The guess expects the form family-style, so a dummy family is put in front and spaces are
    // dropped: "Semi Bold Italic" becomes "X-SemiBoldItalic". Weight and slant read from the name
    // stand when the family has no face of that style.
    std::string compact = "X-";
    for (char c : name)
      if (c != ' ') compact += c;
    style.weight = text::fonts::guess_from_postscript(compact).weight;
    text::SharedEngine& shared = text::shared_engine();
    // The guard ends with this block, so the lock is free again before the face search below takes
    // it.
    const std::lock_guard lock(shared.mutex);
    // A real face overrides the guesses, as its own weight and slant need not agree with its style
    // name.
    if (const auto face = shared.engine.fonts.named_face(style.font_family, name)) {
      style.weight = face_weight(face->weight);
      style.italic = face->italic;
      style.postscript_name = face->postscript_name;
    }
    applied = true;
  }
  if (const Value* v = key_of(params, "weight"); v && v->is_number()) {
    // Limits the weight to 1 to 1000, so 0 becomes 1 and 1200 becomes 1000. NaN passes through
    // clamp unchanged and is replaced by 400, because casting it to an integer would be undefined.
    const double w = std::clamp(v->get<double>(), 1.0, 1000.0);
    const auto weight = static_cast<std::uint16_t>(std::isfinite(w) ? w : 400.0);
    // Only a real change of weight invalidates the named face; asking for the current weight keeps
    // the style name and PostScript name.
    if (weight != style.weight) {
      style.postscript_name.reset();
      style.font_style.clear();
    }
    // "variations" is read later, so with {"weight":700,"variations":{"wght":650}} the old axis
    // entry goes and the 650 is then added.
    drop_weight_axis(style);
    style.weight = weight;
    applied = true;
  }
  if (const Value* v = key_of(params, "italic"); v && v->is_boolean()) {
    if (v->get<bool>() != style.italic) {
      style.postscript_name.reset();
      style.font_style.clear();
    }
    style.italic = v->get<bool>();
    applied = true;
  }
  // Read after the font keys, whose resets would otherwise wipe it. Once set, it also keeps the
  // face search below from choosing another name.
  if (const Value* v = key_of(params, "postscriptName"); v && v->is_string()) {
    style.postscript_name = v->get<std::string>();
    applied = true;
  }
  const bool font_asked = std::ranges::any_of(std::initializer_list<const char*>{"font", "family", "fontStyle", "weight", "italic"},
                                              [&](const char* key) { return key_of(params, key) != nullptr; });
  // Runs only when a font key was given, so a change of size or colour does no font lookup.
  // Without a match the name stays empty, and family, weight and slant alone describe the font.
  if (font_asked && !style.postscript_name) {
    // The face the family has for this weight and slant, so that the run names it exactly.
    text::SharedEngine& shared = text::shared_engine();
    const std::lock_guard lock(shared.mutex);
    for (const text::FaceInfo& face : shared.engine.fonts.faces(style.font_family)) {
      if (face.italic == style.italic && face_weight(face.weight) == style.weight) {
        style.postscript_name = face.postscript_name;
        break;
      }
    }
  }
  if (const Value* v = key_of(params, "size"); v && v->is_number()) {
    style.size_pt = std::max(static_cast<float>(v->get<double>()), 0.01f);
    applied = true;
  }
  if (const Value* v = key_of(params, "color")) {
    std::optional<std::array<float, 4>> rgba;
    if (v->is_string()) {
      rgba = engine::params::parse_hex(v->get_ref<const std::string&>());
    } else if (v->is_array() && v->size() >= 3) {
      const auto at = [&](std::size_t i) {
        // A component that is no number counts as 0, and a missing fourth one as opaque: [1, 0.5,
        // 0] is read as 1, 0.5, 0 with alpha 1.
        return (*v)[i].is_number() ? static_cast<float>((*v)[i].get<double>()) : 0.0f;
      };
      rgba = std::array<float, 4>{at(0), at(1), at(2), v->size() > 3 ? at(3) : 1.0f};
    }
    // A colour that could not be read leaves the style's colour alone and does not count as
    // applied.
    if (rgba) {
      style.color = intake.stored(
          color::Color{color::ColorMode::Rgb, {(*rgba)[0], (*rgba)[1], (*rgba)[2], 0.0f}, (*rgba)[3]});
      applied = true;
    }
  }
  if (const Value* v = key_of(params, "tracking"); v && v->is_number()) {
    style.tracking = static_cast<float>(v->get<double>());
    applied = true;
  }
  if (const Value* v = key_of(params, "leading")) {
    if (v->is_null() || (v->is_string() && *v == "auto")) {
      // An empty leading_pt is how the style holds automatic leading.
      style.leading_pt.reset();
      applied = true;
    } else if (v->is_number()) {
      style.leading_pt = static_cast<float>(v->get<double>());
      applied = true;
    }
  }
  if (const Value* v = key_of(params, "baselineShift"); v && v->is_number()) {
    style.baseline_shift_pt = static_cast<float>(v->get<double>());
    applied = true;
  }
  if (const Value* v = key_of(params, "horizontalScale"); v && v->is_number()) {
    // The style holds a factor while the key is in percent, so 80 is stored as 0.8.
    style.horizontal_scale = percent_scale(v->get<double>());
    applied = true;
  }
  if (const Value* v = key_of(params, "verticalScale"); v && v->is_number()) {
    style.vertical_scale = percent_scale(v->get<double>());
    applied = true;
  }
  const std::pair<const char*, bool CharStyle::*> flags[] = {
      {"underline", &CharStyle::underline},
      {"strikethrough", &CharStyle::strikethrough},
      {"fauxBold", &CharStyle::faux_bold},
      {"fauxItalic", &CharStyle::faux_italic},
      {"ligatures", &CharStyle::ligatures},
      {"discretionaryLigatures", &CharStyle::discretionary_ligatures}};
  for (const auto& [key, field] : flags) {
    if (const Value* v = key_of(params, key); v && v->is_boolean()) {
      style.*field = v->get<bool>();
      applied = true;
    }
  }
  if (const Value* v = key_of(params, "kerning")) {
    if (finite_number(v)) {
      // A number replaces the font's own kerning: 25 sets the mode to Off and kern to 25.
      style.kerning = doc::text::Kerning::Off;
      style.kern = static_cast<float>(v->get<double>());
      applied = true;
    } else if (v->is_string()) {
      const std::string word = ascii_lower(v->get_ref<const std::string&>());
      // Words outside the Off group and "optical" all end up as Metrics; check_kerning is what
      // refuses unknown ones.
      style.kerning = word == "0" || word == "off" || word == "none" ? doc::text::Kerning::Off
                      : word == "optical"                             ? doc::text::Kerning::Optical
                                                                      : doc::text::Kerning::Metrics;
      // Clears the amount an earlier numeric kerning may have left, which would otherwise remain
      // beside the new mode.
      style.kern = 0;
      applied = true;
    }
  }
  if (const Value* v = key_of(params, "caps"); v && v->is_string()) {
    const std::string& caps = v->get_ref<const std::string&>();
    // Any other string, "none" or a misspelling alike, switches caps back to Normal.
    style.caps = caps == "allCaps" || caps == "all"       ? doc::text::Caps::AllCaps
                 : caps == "smallCaps" || caps == "small" ? doc::text::Caps::SmallCaps
                                                          : doc::text::Caps::Normal;
    applied = true;
  }
  if (const Value* v = key_of(params, "features"); v && v->is_object()) {
    for (auto it = v->begin(); it != v->end(); ++it) {
      const std::string& tag = it.key();
      // Removing the tag before adding it keeps one entry per tag, so the new value cannot compete
      // with an old one. {"liga":false,"ss01":3} stores 0 for liga and 3 for ss01.
      std::erase_if(style.features, [&](const doc::text::FontFeature& f) { return f.tag == tag; });
      std::uint16_t value = 1;
      if (it->is_boolean()) {
        value = it->get<bool>() ? 1 : 0;
      } else if (const auto n = engine::params::non_negative(*it)) {
        value = static_cast<std::uint16_t>(*n);
      }
      style.features.push_back({tag, value});
    }
    applied = true;
  }
  if (const Value* v = key_of(params, "variations"); v && v->is_object()) {
    for (auto it = v->begin(); it != v->end(); ++it) {
      const std::string& axis = it.key();
      std::erase_if(style.variations, [&](const doc::text::FontVariation& f) { return f.axis == axis; });
      // The old entry is already gone here, so null, or anything else that is no number, leaves
      // the axis without a setting.
      if (it->is_number()) style.variations.push_back({axis, static_cast<float>(it->get<double>())});
    }
    applied = true;
  }
  if (const Value* v = key_of(params, "language")) {
    if (v->is_string()) {
      style.language = v->get<std::string>();
    } else {
      // A value that is no string, null included, removes the language and counts as applied,
      // unlike most keys, which skip a wrong type.
      style.language.reset();
    }
    applied = true;
  }
  return applied;
}

// Works like apply_char_props on a paragraph style, but needs no font lookup and therefore no
// lock.
bool apply_para_props(ParagraphStyle& style, const Value& params) {
  if (!params.is_object()) return false;
  bool applied = false;
  if (const Value* v = key_of(params, "align"); v && v->is_string()) {
    using A = doc::text::TextAlign;
    const std::string& a = v->get_ref<const std::string&>();
    // "justify" is short for "justifyLeft", and an unknown string falls back to Left rather than
    // being skipped.
    style.align = a == "center"                            ? A::Center
                  : a == "right"                           ? A::Right
                  : a == "justify" || a == "justifyLeft"   ? A::JustifyLeft
                  : a == "justifyCenter"                   ? A::JustifyCenter
                  : a == "justifyRight"                    ? A::JustifyRight
                  : a == "justifyAll"                      ? A::JustifyAll
                                                           : A::Left;
    applied = true;
  }
  const std::pair<const char*, float ParagraphStyle::*> lengths[] = {
      {"firstLineIndent", &ParagraphStyle::first_line_indent_pt},
      {"startIndent", &ParagraphStyle::start_indent_pt},
      {"endIndent", &ParagraphStyle::end_indent_pt},
      {"spaceBefore", &ParagraphStyle::space_before_pt},
      {"spaceAfter", &ParagraphStyle::space_after_pt}};
  for (const auto& [key, field] : lengths) {
    if (const Value* v = key_of(params, key); v && v->is_number()) {
      style.*field = static_cast<float>(v->get<double>());
      applied = true;
    }
  }
  if (const Value* v = key_of(params, "autoLeading"); v && v->is_number()) {
    // Stored as a factor: 120 percent becomes 1.2.
    style.auto_leading = static_cast<float>(v->get<double>()) / 100.0f;
    applied = true;
  }
  if (const Value* v = key_of(params, "direction"); v && v->is_string()) {
    using D = doc::text::TextDirection;
    const std::string& d = v->get_ref<const std::string&>();
    // Anything but "ltr" or "rtl" gives Auto.
    style.direction = d == "ltr" ? D::Ltr : d == "rtl" ? D::Rtl : D::Auto;
    applied = true;
  }
  if (const Value* v = key_of(params, "hyphenate"); v && v->is_boolean()) {
    style.hyphenate = v->get<bool>();
    applied = true;
  }
  return applied;
}

// Resolves the layers in two ways. A named layer, or a range without "layers", yields exactly one
// layer, which must be a type layer. A list or the selection may mix kinds of layer and is
// filtered down to the type layers.
engine::EngineResult<std::vector<doc::LayerId>> format_targets(const engine::Session& session, const Value& params,
                                                               bool takes_range) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const Value* layers = key_of(params, "layers");
  // "layer" wins over "layers", but a "layers" that is no list is refused beside it too, rather
  // than passed over in silence.
  if (layers && !layers->is_null() && !layers->is_array())
    return fail(EngineError::failed("layers must be an array of layer IDs"));
  // A range refers to the characters of one text, so without a list it goes through target_layer
  // instead of taking the whole selection.
  if (key_of(params, "layer") || (takes_range && key_of(params, "range") && !layers)) {
    const auto id = target_layer(session, params);
    if (!id) return fail(id.error());
    const doc::Layer* layer = document.layer(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    if (!layer->content.text()) return fail(not_type_layer(*layer));
    return std::vector<doc::LayerId>{*id};
  }
  std::vector<doc::LayerId> candidates;
  if (layers) {
    if (!layers->is_array()) return fail(EngineError::failed("layers must be an array of layer IDs"));
    for (const Value& v : *layers) {
      const auto id = engine::params::non_negative(v);
      if (!id) return fail(EngineError::failed("layers must contain layer IDs"));
      candidates.push_back(doc::LayerId{*id});
    }
  } else {
    candidates = state->selected_layers();
  }
  std::vector<doc::LayerId> out;
  for (const doc::LayerId id : candidates) {
    const doc::Layer* layer = document.layer(id);
    // An unknown ID fails the whole call, whereas a layer that exists but holds no text is merely
    // left out below.
    if (!layer) return fail(EngineError::no_such_layer(id));
    // Keeps the first occurrence of each ID: [7, 3, 7] with 3 an image layer gives [7], so a
    // relative step is not applied twice to one layer.
    if (layer->content.text() && std::ranges::find(out, id) == out.end()) out.push_back(id);
  }
  // Covers an empty list, an empty selection and one without type layers, so callers get at least
  // one layer on success.
  if (out.empty()) return fail(EngineError::failed("select a type layer"));
  return out;
}

std::expected<void, std::string> has_format_target(const engine::Session& session) {
  // Null params name no layer, so the selection decides the answer.
  const auto targets = format_targets(session, Value(nullptr));
  if (!targets) return std::unexpected(targets.error().message());
  return {};
}

std::pair<std::size_t, std::size_t> range_param(std::string_view text, const Value& params) {
  const Value* range = key_of(params, "range");
  if (!range || !range->is_array() || range->size() != 2) return {0, text.size()};
  const std::uint64_t s = engine::params::non_negative((*range)[0]).value_or(0);
  // An unusable end falls back to the start and gives a caret: [4, "x"] is 4 to 4. An unusable
  // start counts as 0.
  const std::uint64_t e = engine::params::non_negative((*range)[1]).value_or(s);
  // The ends are ordered while they are still character indices, so [5, 2] means the same as [2,
  // 5], and only then turned into byte offsets.
  return {byte_of(text, std::min(s, e)), byte_of(text, std::max(s, e))};
}

// Rebuilds the run list, cutting each run into a part before the range, a part inside it and a
// part after it. It does not lay the text out again; unlike replace_fonts it makes no call to
// refresh_layer.
void style_range(doc::TextLayer& layer, std::size_t a, std::size_t b,
                 base::FunctionRef<void(CharStyle&)> change) {
  const std::vector<doc::text::TextRun> runs = layer.char_runs();
  if (layer.text.empty()) {
    // With no bytes to cover, the range is ignored and the change goes to the first run's style,
    // or to a default style if there is no run.
    CharStyle style = runs.empty() ? CharStyle{} : runs.front().style;
    change(style);
    layer.runs = {{0, std::move(style)}};
  } else {
    std::vector<doc::text::TextRun> out;
    std::uint64_t g = 0;
    for (const doc::text::TextRun& run : runs) {
      const std::uint64_t e = g + run.len;
      // Here g and e bound the run, h and l the part of it to change. For runs of 5 and 5 and the
      // range [3, 7), the first gives 3 kept and 2 changed, the second 2 changed and 3 kept. The
      // parts always add up to the run's length.
      const std::uint64_t h = std::clamp<std::uint64_t>(a, g, e);
      // Taking the larger of a and b turns a reversed range into an empty one, which changes
      // nothing.
      const std::uint64_t l = std::clamp<std::uint64_t>(std::max(a, b), g, e);
      push_merge(out, h - g, run.style);
      if (l > h) {
        // Works on a copy, because the part after the range still needs the run's original style.
        CharStyle changed = run.style;
        change(changed);
        push_merge(out, l - h, std::move(changed));
      }
      push_merge(out, e - l, run.style);
      g = e;
    }
    layer.runs = std::move(out);
  }
  // Has to follow the assignment of the runs in both branches, as the summary is brought in line
  // with them.
  layer.sync_summary();
}

void style_paragraphs(doc::TextLayer& layer, std::size_t a, std::size_t b,
                      base::FunctionRef<void(ParagraphStyle&)> change) {
  const std::vector<doc::text::ParagraphRun> runs = layer.paragraph_runs();
  // Runs store only lengths, so their starting offsets are summed up here: lengths 3 and 4 start
  // at 0 and 3.
  std::vector<std::uint64_t> starts;
  std::uint64_t at = 0;
  for (const doc::text::ParagraphRun& run : runs) {
    starts.push_back(at);
    at += run.len;
  }
  const std::string_view text = layer.text;
  // After a closing line break the caret at the end of the text belongs to the empty last
  // paragraph, not to the one the break ends.
  const bool final_break = !text.empty() && (text.back() == '\n' || text.back() == '\r');
  std::vector<doc::text::ParagraphRun> out;
  std::optional<ParagraphStyle> last;
  for (const auto& [h, n] : text::split_paragraphs(text)) {
    ParagraphStyle style;
    // Takes the last run that starts at or before the paragraph, so a paragraph gets one style
    // even if a run boundary falls inside it, and one beyond the last run's start keeps that run's
    // style.
    for (std::size_t k = 0; k < runs.size() && starts[k] <= h; ++k) style = runs[k].style;
    // With paragraphs [0, 3) and [3, 5) and no final break, a caret at 3 hits the second, and so
    // does one at 5, the end of the text. The range [2, 4) hits both, while [0, 3) stops short of
    // the second.
    const bool hit = a == b ? h <= a && (a < n || h == n || (!final_break && n == text.size())) : h < b && a < n;
    if (hit) change(style);
    if (h == n && final_break && n == text.size()) {
      // Added directly instead of through push_merge, so the empty paragraph after the final break
      // keeps a run and a style of its own.
      out.push_back({0, style});
    } else {
      push_merge(out, n - h, style);
    }
    last = std::move(style);
  }
  // Leaves the layer with at least one paragraph run; when the text gave none, a run of length 0
  // carries the last style computed, including any change made to it.
  if (out.empty()) out.push_back({0, last.value_or(ParagraphStyle{})});
  layer.paragraphs = std::move(out);
}

}  // namespace ostrel::cmds::type
