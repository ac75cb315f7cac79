// Character and paragraph style dictionaries of Photoshop text, both ways.

#include <cmath>
#include <limits>

#include <algorithm>

#include "ostrel/base/saturating.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/text/fonts.hpp"
#include "ostrel/text/psd.hpp"
#include "text_words.hpp"

namespace ostrel::text::psd {
namespace {

using engine_data::Value;
namespace tx = doc::text;

// The own dictionary's entry when it has the key, else the base's.
const Value* lookup(const Value* base, const Value& own, std::string_view key) {
  // A key found here wins even if its value has the wrong type. The base is then not consulted,
  // and the caller's default applies.
  if (own.dict()) {
    if (const Value* v = own.get(key)) return v;
  }
  if (base && base->dict()) return base->get(key);
  return nullptr;
}

std::optional<double> number(const Value* v) {
  if (!v) return std::nullopt;
  return v->as_f64();
}

// A number that stays finite in single precision.
std::optional<float> number_f(const Value* v) {
  const auto d = number(v);
  if (!d) return std::nullopt;
  const auto f = static_cast<float>(*d);
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

// Also takes a float, such as a font index stored as 2.0. Conversion saturates, so callers still
// have to check the range.
std::optional<std::int64_t> index_number(const Value* v) {
  if (!v) return std::nullopt;
  if (const auto* i = v->as_int()) return *i;
  if (const auto* f = v->as_float()) return base::saturating_cast<std::int64_t>(*f);
  return std::nullopt;
}

// Accepts a boolean or an integer, where any non-zero integer is true. Other types give no value,
// which leaves the choice to the caller's default.
std::optional<bool> flag(const Value* v) {
  if (!v) return std::nullopt;
  if (const auto* b = v->as_bool()) return *b;
  if (const auto* i = v->as_int()) return *i != 0;
  return std::nullopt;
}

std::optional<float> scaled(const Value* v, float scale) {
  const auto f = number_f(v);
  if (!f) return std::nullopt;
  const float r = *f * scale;
  // Checked again after the multiplication, since two finite floats can have an infinite product.
  if (!std::isfinite(r)) return std::nullopt;
  return r;
}

// Pairs a style dictionary key with an OpenType feature tag. char_style and style_sheet_data both
// walk the table, so a row added here works for reading and writing alike.
struct FeatureKey {
  std::string_view key;
  std::string_view tag;
};
constexpr FeatureKey kFeatureKeys[] = {
    {"ContextualLigatures", "calt"}, {"Swash", "swsh"},    {"OldStyle", "onum"}, {"StylisticAlternates", "salt"},
    {"Titling", "titl"},             {"Ornaments", "ornm"}, {"Ordinals", "ordn"}, {"Fractions", "frac"},
};

// The number of values picks the colour mode, and the first value is alpha: 1, 0.5 is opaque mid
// grey. The Type entry is not read. A wrong count, or one entry that is not a finite number, gives
// the default colour.
color::Color fill_color(const Value* v) {
  color::Color black;
  if (!v || !v->dict()) return black;
  const Value* values = v->get("Values");
  if (!values || !values->array()) return black;
  std::vector<float> n;
  for (const Value& e : values->array()->items) {
    const auto d = e.as_f64();
    if (!d) return black;
    const auto f = static_cast<float>(*d);
    if (!std::isfinite(f)) return black;
    n.push_back(f);
  }
  color::Color c;
  switch (n.size()) {
    case 2:
      c.mode = color::ColorMode::Grayscale;
      c.c = {n[1], 0, 0, 0};
      break;
    case 4:
      c.mode = color::ColorMode::Rgb;
      c.c = {n[1], n[2], n[3], 0};
      break;
    case 5:
      c.mode = color::ColorMode::Cmyk;
      c.c = {n[1], n[2], n[3], n[4]};
      break;
    default:
      return black;
  }
  c.alpha = n[0];
  return c;
}

Value floats(std::initializer_list<float> values) {
  engine_data::Array a;
  for (const float f : values) a.items.push_back(Value::real(f));
  return Value(std::move(a));
}

// 2.5 gives 3 and -2.5 gives -3. NaN has no integer counterpart and becomes 0.
std::int64_t round_half_away(float v) {
  if (std::isnan(v)) return 0;
  return base::saturating_cast<std::int64_t>(std::round(static_cast<double>(v)));
}

}  // namespace

// Factor from document units to points: at a resolution of 300 it is 0.24, so a size of 50 reads
// as 12 pt. A zero, negative or non-finite resolution gives 1, which leaves lengths unscaled.
float unit_scale(float resolution) {
  return std::isfinite(resolution) && resolution > 0 ? 72.0f / resolution : 1.0f;
}

// Settings in own override those in base. A key that is missing or unusable in the end leaves the
// field at its default.
tx::CharStyle char_style(const Value* base, const Value& own, std::span<const std::string> fonts, float scale) {
  tx::CharStyle s;
  // The index refers to the font list, whose order must therefore match the document's. An index
  // outside it leaves the font fields untouched.
  if (const auto i = index_number(lookup(base, own, "Font")); i && *i >= 0 && static_cast<std::uint64_t>(*i) < fonts.size()) {
    const std::string& name = fonts[static_cast<std::size_t>(*i)];
    s.postscript_name = name;
    // Only the PostScript name is stored, so family, weight and slant are inferred from it.
    const ResolvedFont guess = fonts::guess_from_postscript(name);
    s.font_family = guess.family;
    s.weight = guess.weight;
    s.italic = guess.italic;
  }
  if (const auto v = scaled(lookup(base, own, "FontSize"), scale)) s.size_pt = *v;
  // A fixed leading is read only when automatic leading is explicitly off, as false or 0.
  // Otherwise leading_pt is left alone, and style_sheet_data writes an empty one as automatic.
  if (const Value* auto_leading = lookup(base, own, "AutoLeading")) {
    const bool off = (auto_leading->as_bool() && !*auto_leading->as_bool()) ||
                     (auto_leading->as_int() && *auto_leading->as_int() == 0);
    if (off)
      if (const auto v = scaled(lookup(base, own, "Leading"), scale)) s.leading_pt = *v;
  }
  // Tracking, kerning and the glyph scales are not lengths in document units, so they bypass scale
  // here and in style_sheet_data.
  if (const auto v = number_f(lookup(base, own, "Tracking"))) s.tracking = *v;
  if (const auto v = scaled(lookup(base, own, "BaselineShift"), scale)) s.baseline_shift_pt = *v;
  if (const auto v = number_f(lookup(base, own, "HorizontalScale"))) s.horizontal_scale = *v;
  if (const auto v = number_f(lookup(base, own, "VerticalScale"))) s.vertical_scale = *v;
  s.faux_bold = flag(lookup(base, own, "FauxBold")).value_or(false);
  s.faux_italic = flag(lookup(base, own, "FauxItalic")).value_or(false);
  s.underline = flag(lookup(base, own, "Underline")).value_or(false);
  s.strikethrough = flag(lookup(base, own, "Strikethrough")).value_or(false);
  // Ligatures default to on when the key is missing, unlike the switches around them.
  s.ligatures = flag(lookup(base, own, "Ligatures")).value_or(true);
  s.discretionary_ligatures = flag(lookup(base, own, "DLigatures")).value_or(false);
  // When a whole layer is read, rebuild_kerning later replaces both kerning fields run by run.
  s.kerning = flag(lookup(base, own, "AutoKerning")).value_or(true) ? tx::Kerning::Metrics : tx::Kerning::Off;
  if (const auto v = number_f(lookup(base, own, "Kerning"))) s.kern = *v;
  if (const auto caps = index_number(lookup(base, own, "FontCaps"))) {
    if (*caps == 1) s.caps = tx::Caps::SmallCaps;
    if (*caps == 2) s.caps = tx::Caps::AllCaps;
  }
  s.color = fill_color(lookup(base, own, "FillColor"));
  for (const FeatureKey& f : kFeatureKeys)
    if (flag(lookup(base, own, f.key)).value_or(false)) s.features.push_back(tx::FontFeature{std::string(f.tag), 1});
  return s;
}

tx::ParagraphStyle para_style(const Value* base, const Value& own, float scale) {
  tx::ParagraphStyle p;
  if (const Value* j = lookup(base, own, "Justification")) {
    std::optional<std::int64_t> n;
    if (const auto* i = j->as_int()) n = *i;
    if (const auto* f = j->as_float(); f && std::isfinite(*f)) n = base::saturating_cast<std::int64_t>(*f);
    // Indexed by the stored number, so 2 is Center. The order must agree with the switch in
    // paragraph_properties, or alignments change between reading and writing.
    static constexpr tx::TextAlign kAlign[] = {tx::TextAlign::Left,         tx::TextAlign::Right,
                                               tx::TextAlign::Center,       tx::TextAlign::JustifyLeft,
                                               tx::TextAlign::JustifyRight, tx::TextAlign::JustifyCenter,
                                               tx::TextAlign::JustifyAll};
    if (n && *n >= 0 && *n <= 6) p.align = kAlign[*n];
  }
  p.first_line_indent_pt = scaled(lookup(base, own, "FirstLineIndent"), scale).value_or(0);
  p.start_indent_pt = scaled(lookup(base, own, "StartIndent"), scale).value_or(0);
  p.end_indent_pt = scaled(lookup(base, own, "EndIndent"), scale).value_or(0);
  p.space_before_pt = scaled(lookup(base, own, "SpaceBefore"), scale).value_or(0);
  p.space_after_pt = scaled(lookup(base, own, "SpaceAfter"), scale).value_or(0);
  // In a paragraph this key holds a factor, 1.2 by default. In a character style the same key is
  // an on/off switch.
  p.auto_leading = number_f(lookup(base, own, "AutoLeading")).value_or(1.2f);
  p.hyphenate = flag(lookup(base, own, "AutoHyphenate")).value_or(false);
  return p;
}

// Counterpart of char_style: lengths are divided by scale where that function multiplies, so 12 pt
// at 0.24 becomes 50 again. Both directions need the same scale, and it must not be zero. font is
// the index of the style's font in the font list.
Value style_sheet_data(const tx::CharStyle& s, std::uint32_t font, float scale) {
  Value d;
  d.set("Font", Value::integer(font));
  d.set("FontSize", Value::real(s.size_pt / scale));
  d.set("FauxBold", Value::boolean(s.faux_bold));
  d.set("FauxItalic", Value::boolean(s.faux_italic));
  d.set("AutoLeading", Value::boolean(!s.leading_pt));
  // The key is written in either case, with 0 when leading is automatic. AutoLeading tells a
  // reader to disregard it.
  d.set("Leading", Value::real(s.leading_pt ? *s.leading_pt / scale : 0.0f));
  d.set("HorizontalScale", Value::real(s.horizontal_scale));
  d.set("VerticalScale", Value::real(s.vertical_scale));
  d.set("Tracking", Value::integer(round_half_away(s.tracking)));
  d.set("AutoKerning", Value::boolean(s.kerning != tx::Kerning::Off));
  // Infinity would pass through rounding as a saturated integer, so non-finite kerning is turned
  // into 0 before the clamp.
  const std::int64_t kern = std::isfinite(s.kern) ? std::clamp<std::int64_t>(round_half_away(s.kern), -10000, 10000) : 0;
  d.set("Kerning", Value::integer(kern));
  d.set("BaselineShift", Value::real(s.baseline_shift_pt / scale));
  d.set("FontCaps", Value::integer(s.caps == tx::Caps::SmallCaps ? 1 : s.caps == tx::Caps::AllCaps ? 2 : 0));
  d.set("Underline", Value::boolean(s.underline));
  d.set("Strikethrough", Value::boolean(s.strikethrough));
  d.set("Ligatures", Value::boolean(s.ligatures));
  d.set("DLigatures", Value::boolean(s.discretionary_ligatures));
  d.set("FillFlag", Value::boolean(true));
  Value color;
  const color::Color& c = s.color;
  if (c.mode == color::ColorMode::Grayscale) {
    color.set("Type", Value::integer(0));
    color.set("Values", floats({c.alpha, c.c[0]}));
  } else if (c.mode == color::ColorMode::Cmyk) {
    color.set("Type", Value::integer(2));
    color.set("Values", floats({c.alpha, c.c[0], c.c[1], c.c[2], c.c[3]}));
  } else {
    // Modes other than grey and CMYK are converted to RGB. Alpha comes first in each list, and the
    // counts 2, 4 and 5 are what fill_color uses to tell the modes apart.
    const auto rgb = c.to_rgb();
    color.set("Type", Value::integer(1));
    color.set("Values", floats({c.alpha, rgb[0], rgb[1], rgb[2]}));
  }
  d.set("FillColor", std::move(color));
  // Only features listed in the table are written. Their value is reduced to on or off, so a
  // feature value of 3 reads back as 1.
  for (const FeatureKey& f : kFeatureKeys)
    for (const tx::FontFeature& feature : s.features)
      if (feature.tag == f.tag && feature.value != 0) {
        d.set(f.key, Value::boolean(true));
        break;
      }
  return d;
}

// Counterpart of para_style, dividing the indents and spacings by scale. The leading factor is a
// ratio and is written unscaled.
Value paragraph_properties(const tx::ParagraphStyle& p, float scale) {
  Value d;
  std::int64_t j = 0;
  switch (p.align) {
    case tx::TextAlign::Left: j = 0; break;
    case tx::TextAlign::Right: j = 1; break;
    case tx::TextAlign::Center: j = 2; break;
    case tx::TextAlign::JustifyLeft: j = 3; break;
    case tx::TextAlign::JustifyRight: j = 4; break;
    case tx::TextAlign::JustifyCenter: j = 5; break;
    case tx::TextAlign::JustifyAll: j = 6; break;
  }
  d.set("Justification", Value::integer(j));
  d.set("FirstLineIndent", Value::real(p.first_line_indent_pt / scale));
  d.set("StartIndent", Value::real(p.start_indent_pt / scale));
  d.set("EndIndent", Value::real(p.end_indent_pt / scale));
  d.set("SpaceBefore", Value::real(p.space_before_pt / scale));
  d.set("SpaceAfter", Value::real(p.space_after_pt / scale));
  d.set("AutoHyphenate", Value::boolean(p.hyphenate));
  d.set("AutoLeading", Value::real(p.auto_leading));
  d.set("LeadingType", Value::integer(0));
  return d;
}

// Builds one entry of the font set. When reading, only Name is used.
Value font_entry(std::string_view name) {
  Value d;
  d.set("Name", Value::string(std::string(name)));
  d.set("Script", Value::integer(0));
  d.set("FontType", Value::integer(1));
  d.set("Synthetic", Value::integer(0));
  return d;
}

// A stored PostScript name is returned unchanged. Otherwise one is built from the family without
// spaces and the weight's name.
std::string postscript_for(const tx::CharStyle& s) {
  if (s.postscript_name) return *s.postscript_name;
  std::string family;
  for (const char c : s.font_family)
    if (c != ' ') family.push_back(c);
  if (family.empty()) family = "Inter";
  const std::uint16_t w = s.weight;
  std::string word = weight_name(w);
  // Italic replaces the word Regular but is appended to other weights: "Open Sans" in regular
  // italic becomes "OpenSans-Italic".
  if (s.italic) word = word == "Regular" ? "Italic" : word + "Italic";
  return family + "-" + word;
}

// The first item that matches the key decides. If it is not an enumeration, the result is empty
// and later items are not tried.
std::optional<std::string> enum_value(std::span<const pd::Item> items, std::string_view key) {
  for (const pd::Item& item : items) {
    if (!item.key.matches(key)) continue;
    const auto* e = item.value.as<pd::val::Enumerated>();
    if (!e) return std::nullopt;
    return base::utf8_lossy(e->value.bytes);
  }
  return std::nullopt;
}

}  // namespace ostrel::text::psd
