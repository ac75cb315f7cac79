/*
 * Describes the gallery filters in one constant table and holds the settings of a chosen effect
 * against it. A filter's notation string is the source of its parameters: params() parses it
 * afresh on each call, and the effect's constructor, getters and setters take kinds, limits and
 * defaults from that result. Settings are floats stored under the parameter's name, with a switch
 * as 0 or 1 and a choice as the index into its list. Colours marked json are not among them and
 * live in separate members. The codec writes a stack of effects as JSON and walks the stored
 * floats.
 */
#include "ostrel/algo/artistic/gallery.hpp"

#include <cmath>
#include <cstdlib>

#include "ostrel/base/json.hpp"
#include "ostrel/base/saturating.hpp"

namespace ostrel::algo::artistic {
namespace {

// One row per filter, found by position: the enum value is the index, so the rows must stand in
// the order of GalleryFilter. A row left out would still compile and leave empty strings in the
// last slot.
struct Entry {
  // Written to JSON as the filter's identity and matched exactly by from_key, so renaming one
  // changes what a written stack contains.
  std::string_view key;
  std::string_view name;
  // Parsed by params(): min..max=default is a range, a quoted list split by | is a choice that
  // starts at its first word, bool is a switch, and json yields no parameter. Choices are stored
  // by index, so reordering a list changes both its default and the meaning of stored values.
  std::string_view notation;
};

// The same notations the command listing shows for "filter.gallery.<key>".
constexpr std::array<Entry, GALLERY_FILTER_COUNT> kTable{{
    {"coloredPencil", "Colored Pencil", "{\"pencilWidth\":1..24=4,\"strokePressure\":0..15=8,\"paperBrightness\":0..50=25}"},
    {"cutout", "Cutout", "{\"numberOfLevels\":2..8=4,\"edgeSimplicity\":0..10=4,\"edgeFidelity\":1..3=2}"},
    {"dryBrush", "Dry Brush", "{\"brushSize\":0..10=2,\"brushDetail\":0..10=8,\"texture\":1..3=1}"},
    {"filmGrain", "Film Grain", "{\"grain\":0..20=4,\"highlightArea\":0..20=0,\"intensity\":0..10=10}"},
    {"fresco", "Fresco", "{\"brushSize\":0..10=2,\"brushDetail\":0..10=8,\"texture\":1..3=1}"},
    {"neonGlow", "Neon Glow", "{\"glowSize\":-24..24=5,\"glowBrightness\":0..50=15,\"glowColor\":json}"},
    {"paintDaubs", "Paint Daubs", "{\"brushSize\":1..50=8,\"sharpness\":0..40=7,\"brushType\":\"simple|lightRough|darkRough|wideSharp|wideBlurry|sparkle\"}"},
    {"paletteKnife", "Palette Knife", "{\"strokeSize\":1..50=25,\"strokeDetail\":1..3=3,\"softness\":0..10=0}"},
    {"plasticWrap", "Plastic Wrap", "{\"highlightStrength\":0..20=15,\"detail\":1..15=9,\"smoothness\":1..15=7}"},
    {"posterEdges", "Poster Edges", "{\"edgeThickness\":0..10=2,\"edgeIntensity\":0..10=1,\"posterization\":0..6=2}"},
    {"roughPastels", "Rough Pastels", "{\"strokeLength\":0..40=6,\"strokeDetail\":1..20=4,\"texture\":\"canvas|brick|burlap|sandstone\",\"scaling\":50..200=100,\"relief\":0..50=20,\"light\":\"bottom|bottomLeft|left|topLeft|top|topRight|right|bottomRight\",\"invert\":bool}"},
    {"smudgeStick", "Smudge Stick", "{\"strokeLength\":0..10=2,\"highlightArea\":0..20=0,\"intensity\":0..10=10}"},
    {"sponge", "Sponge", "{\"brushSize\":0..10=2,\"definition\":0..25=12,\"smoothness\":1..15=5}"},
    {"underpainting", "Underpainting", "{\"brushSize\":0..40=6,\"textureCoverage\":0..40=16,\"texture\":\"canvas|brick|burlap|sandstone\",\"scaling\":50..200=100,\"relief\":0..50=4,\"light\":\"top|topRight|right|bottomRight|bottom|bottomLeft|left|topLeft\",\"invert\":bool}"},
    {"watercolor", "Watercolor", "{\"brushDetail\":1..14=9,\"shadowIntensity\":0..10=1,\"texture\":1..3=1}"},
    {"accentedEdges", "Accented Edges", "{\"edgeWidth\":1..14=2,\"edgeBrightness\":0..50=38,\"smoothness\":1..15=5}"},
    {"angledStrokes", "Angled Strokes", "{\"directionBalance\":0..100=50,\"strokeLength\":3..50=15,\"sharpness\":0..10=3}"},
    {"crosshatch", "Crosshatch", "{\"strokeLength\":3..50=9,\"sharpness\":0..20=6,\"strength\":1..3=1}"},
    {"darkStrokes", "Dark Strokes", "{\"balance\":0..10=5,\"blackIntensity\":0..10=6,\"whiteIntensity\":0..10=2}"},
    {"inkOutlines", "Ink Outlines", "{\"strokeLength\":1..50=4,\"darkIntensity\":0..50=20,\"lightIntensity\":0..50=10}"},
    {"spatter", "Spatter", "{\"sprayRadius\":0..25=10,\"smoothness\":1..15=5}"},
    {"sprayedStrokes", "Sprayed Strokes", "{\"strokeLength\":0..20=12,\"sprayRadius\":0..25=7,\"strokeDirection\":\"rightDiagonal|horizontal|leftDiagonal|vertical\"}"},
    {"sumiE", "Sumi-e", "{\"strokeWidth\":3..15=10,\"strokePressure\":0..15=2,\"contrast\":0..40=16}"},
    {"diffuseGlow", "Diffuse Glow", "{\"graininess\":0..10=6,\"glowAmount\":0..20=10,\"clearAmount\":0..20=15,\"background\":json}"},
    {"glass", "Glass", "{\"distortion\":0..20=5,\"smoothness\":1..15=3,\"texture\":\"frosted|blocks|canvas|tinyLens\",\"scaling\":50..200=100,\"invert\":bool}"},
    {"oceanRipple", "Ocean Ripple", "{\"rippleSize\":1..15=9,\"rippleMagnitude\":0..20=9}"},
    {"basRelief", "Bas Relief", "{\"detail\":1..15=13,\"smoothness\":1..15=3,\"light\":\"bottom|bottomLeft|left|topLeft|top|topRight|right|bottomRight\",\"foreground\":json,\"background\":json}"},
    {"chalkCharcoal", "Chalk & Charcoal", "{\"charcoalArea\":0..20=6,\"chalkArea\":0..20=6,\"strokePressure\":0..5=1,\"foreground\":json,\"background\":json}"},
    {"charcoal", "Charcoal", "{\"charcoalThickness\":1..7=1,\"detail\":0..5=5,\"lightDarkBalance\":0..100=50,\"foreground\":json,\"background\":json}"},
    {"chrome", "Chrome", "{\"detail\":0..10=4,\"smoothness\":0..10=7}"},
    {"conteCrayon", "Conté Crayon", "{\"foregroundLevel\":1..15=11,\"backgroundLevel\":1..15=7,\"texture\":\"canvas|brick|burlap|sandstone\",\"scaling\":50..200=100,\"relief\":0..50=4,\"light\":\"top|topRight|right|bottomRight|bottom|bottomLeft|left|topLeft\",\"invert\":bool,\"foreground\":json,\"background\":json}"},
    {"graphicPen", "Graphic Pen", "{\"strokeLength\":1..15=15,\"lightDarkBalance\":0..100=50,\"strokeDirection\":\"rightDiagonal|horizontal|leftDiagonal|vertical\",\"foreground\":json,\"background\":json}"},
    {"halftonePattern", "Halftone Pattern", "{\"size\":1..12=1,\"contrast\":0..50=5,\"patternType\":\"dot|circle|line\",\"foreground\":json,\"background\":json}"},
    {"notePaper", "Note Paper", "{\"imageBalance\":0..50=25,\"graininess\":0..20=10,\"relief\":0..25=11,\"foreground\":json,\"background\":json}"},
    {"photocopy", "Photocopy", "{\"detail\":1..24=7,\"darkness\":1..50=8,\"foreground\":json,\"background\":json}"},
    {"plaster", "Plaster", "{\"imageBalance\":0..50=20,\"smoothness\":1..15=2,\"light\":\"top|topRight|right|bottomRight|bottom|bottomLeft|left|topLeft\",\"foreground\":json,\"background\":json}"},
    {"reticulation", "Reticulation", "{\"density\":0..50=12,\"foregroundLevel\":0..50=40,\"backgroundLevel\":0..50=5,\"foreground\":json,\"background\":json}"},
    {"stamp", "Stamp", "{\"lightDarkBalance\":0..50=25,\"smoothness\":1..50=5,\"foreground\":json,\"background\":json}"},
    {"tornEdges", "Torn Edges", "{\"imageBalance\":0..50=25,\"smoothness\":1..15=11,\"contrast\":1..25=17,\"foreground\":json,\"background\":json}"},
    {"waterPaper", "Water Paper", "{\"fiberLength\":3..50=15,\"brightness\":0..100=60,\"contrast\":0..100=80}"},
    {"glowingEdges", "Glowing Edges", "{\"edgeWidth\":1..14=2,\"edgeBrightness\":0..20=6,\"smoothness\":1..15=5}"},
    {"craquelure", "Craquelure", "{\"crackSpacing\":2..100=15,\"crackDepth\":0..10=6,\"crackBrightness\":0..10=9}"},
    {"grain", "Grain", "{\"intensity\":0..100=40,\"contrast\":0..100=50,\"grainType\":\"regular|soft|sprinkles|clumped|contrasty|enlarged|stippled|horizontal|vertical|speckle\",\"foreground\":json,\"background\":json}"},
    {"mosaicTiles", "Mosaic Tiles", "{\"tileSize\":2..100=12,\"groutWidth\":1..15=3,\"lightenGrout\":0..10=9}"},
    {"patchwork", "Patchwork", "{\"squareSize\":0..10=4,\"relief\":0..25=8}"},
    {"stainedGlass", "Stained Glass", "{\"cellSize\":2..50=10,\"borderThickness\":1..20=4,\"lightIntensity\":0..10=3,\"foreground\":json}"},
    {"texturizer", "Texturizer", "{\"texture\":\"canvas|brick|burlap|sandstone\",\"scaling\":50..200=100,\"relief\":0..50=4,\"light\":\"top|topRight|right|bottomRight|bottom|bottomLeft|left|topLeft\",\"invert\":bool}"},
}};

// No range check: the value must be an enumerator that the table covers.
const Entry& entry(GalleryFilter f) { return kTable[static_cast<std::size_t>(f)]; }

// Leaves bytes outside A to Z unchanged whatever the locale, so the é in "Conté Crayon" must match
// byte for byte.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto b = s.find_first_not_of(ws);
  // Blank text has to leave here, since substr throws when it starts at npos.
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::string_view trim_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

// A number that does not read becomes 0.
float number(std::string_view s) {
  // strtof needs a terminated string, while a view into the notation runs on into the text behind
  // it, so the piece is copied first.
  const std::string text(trim(s));
  if (text.empty()) return 0;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // The whole text must be consumed: "12" gives 12, but "12px" stops early and gives 0.
  return end == text.c_str() + text.size() ? v : 0.0f;
}

// The pointer leads into the caller's vector, so the callers keep the result of params() in a
// local for as long as they use it.
const GalleryParam* find(const std::vector<GalleryParam>& ps, std::string_view name) {
  for (const auto& p : ps) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// A choice falls through to 0, its first word: the default light is "bottom" for Rough Pastels but
// "top" for Underpainting.
float default_of(const GalleryParam& p) {
  if (const auto* r = std::get_if<GalleryParam::Range>(&p.kind)) return r->def;
  if (const auto* b = std::get_if<GalleryParam::Bool>(&p.kind)) return b->def ? 1.0f : 0.0f;
  return 0.0f;
}

}  // namespace

// Accepts a key or a display name, with or without the command prefix. Keys are case-sensitive and
// names are not: "dryBrush" and "dry brush" are both found, while "DryBrush" matches neither
// column and gives none.
std::optional<GalleryFilter> from_key(std::string_view text) {
  constexpr std::string_view prefix = "filter.gallery.";
  if (text.size() > 14 && text.starts_with(prefix)) text.remove_prefix(prefix.size());
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (text == kTable[i].key || equal_ascii_case(text, kTable[i].name)) return static_cast<GalleryFilter>(i);
  }
  return std::nullopt;
}

std::string_view key(GalleryFilter f) { return entry(f).key; }
std::string_view name(GalleryFilter f) { return entry(f).name; }
std::string_view notation(GalleryFilter f) { return entry(f).notation; }

// Cuts the notation at commas, then each piece at its first colon. This holds only while no value
// contains a comma; choice lists use | for that reason. Names and words in the result are views
// into the table's literals, so they outlive the returned vector.
std::vector<GalleryParam> params(GalleryFilter f) {
  std::string_view s = trim(notation(f));
  while (!s.empty() && s.front() == '{') s.remove_prefix(1);
  while (!s.empty() && s.back() == '}') s.remove_suffix(1);
  std::vector<GalleryParam> out;
  while (true) {
    const auto comma = s.find(',');
    const std::string_view piece = s.substr(0, comma);
    const auto colon = piece.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view pname = trim_char(trim(piece.substr(0, colon)), '"');
      const std::string_view value = trim(piece.substr(colon + 1));
      if (value.starts_with('"')) {
        std::string_view list = value.substr(1);
        while (!list.empty() && list.back() == '"') list.remove_suffix(1);
        GalleryParam::Choice choice;
        // Runs at least once, so a choice never has an empty list, which choice() relies on when
        // it falls back to the first word. "dot|circle|line" gives the indices 0, 1 and 2.
        while (true) {
          const auto bar = list.find('|');
          choice.choices.push_back(list.substr(0, bar));
          if (bar == std::string_view::npos) break;
          list.remove_prefix(bar + 1);
        }
        out.push_back({pname, std::move(choice)});
      } else if (value == "bool") {
        out.push_back({pname, GalleryParam::Bool{}});
      } else if (const auto eq = value.find('='); eq != std::string_view::npos) {
        // "-24..24=5" splits into the limits -24 and 24 and the default 5. A json value has no
        // equals sign, does not get here and adds no parameter.
        const std::string_view range = value.substr(0, eq);
        GalleryParam::Range r;
        if (const auto dots = range.find(".."); dots != std::string_view::npos) {
          r.min = number(range.substr(0, dots));
          r.max = number(range.substr(dots + 2));
        }
        r.def = number(value.substr(eq + 1));
        out.push_back({pname, r});
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  return out;
}

// Goes by the notation alone. The quotes in the search text keep it to whole names, so
// foregroundLevel does not count, and neither does Neon Glow's glowColor.
bool uses_colours(GalleryFilter f) {
  const std::string_view s = notation(f);
  return s.find("\"foreground\"") != std::string_view::npos || s.find("\"background\"") != std::string_view::npos;
}

// Goes by a fixed list instead of the notation: Colored Pencil takes its paper from the
// background, and Neon Glow uses both colours besides glowColor, though their notations name
// neither.
bool uses_colour(GalleryFilter f, std::string_view key) {
  using G = GalleryFilter;
  if (key == "glowColor") return f == G::NeonGlow;
  if (key == "foreground" && (f == G::NeonGlow || f == G::StainedGlass)) return true;
  if (key == "background" && (f == G::ColoredPencil || f == G::NeonGlow || f == G::DiffuseGlow)) return true;
  // Past this test the key is one of the two colours, and the filters below use both alike. The
  // range comparison needs the enumerators from BasRelief to TornEdges to stay together and in
  // order.
  if (key != "foreground" && key != "background") return false;
  // The Sketch effects that ink in the two colours (Chrome and Water Paper keep the image's own),
  // and Grain's sprinkled, stippled and speckled kinds.
  return (f >= G::BasRelief && f <= G::TornEdges && f != G::Chrome) || f == G::Grain;
}

GalleryEffect::GalleryEffect(GalleryFilter f) : filter(f) {
  for (const auto& p : params(f)) values.emplace(std::string(p.name), default_of(p));
}

// A stored value comes back as it is, without clamping. A parameter missing from the map gives its
// default, and a name the filter does not have gives 0, so a misspelt name looks like a real 0.
float GalleryEffect::get(std::string_view param) const {
  if (const auto it = values.find(param); it != values.end()) return it->second;
  const auto ps = params(filter);
  const GalleryParam* p = find(ps, param);
  return p ? default_of(*p) : 0.0f;
}

void GalleryEffect::set(std::string_view param, float x) {
  const auto ps = params(filter);
  const GalleryParam* p = find(ps, param);
  if (!p) return;
  float v = 0;
  if (const auto* r = std::get_if<GalleryParam::Range>(&p->kind)) {
    // Only the limits apply and fractions are kept: in a 0..10 range 2.5 stays 2.5 and 12 becomes
    // 10.
    v = x < r->min ? r->min : (x > r->max ? r->max : x);
  } else if (std::holds_alternative<GalleryParam::Bool>(p->kind)) {
    v = x == 0 ? 0.0f : 1.0f;
  } else {
    const auto& c = std::get<GalleryParam::Choice>(p->kind);
    // A choice is rounded to the nearest index and held to the list: with the six brush types 1.6
    // becomes 2, 9 becomes 5, and -3 or NaN becomes 0.
    const double n = std::round(static_cast<double>(x));
    const double hi = static_cast<double>(c.choices.size()) - 1;
    v = static_cast<float>(std::isnan(n) ? 0.0 : (n < 0 ? 0.0 : (n > hi ? hi : n)));
  }
  values.insert_or_assign(std::string(param), v);
}

// Stores a choice by its word, ignoring ASCII case. Returns false, with nothing changed, for an
// unknown parameter, one that is not a choice, or a word outside its list.
bool GalleryEffect::set_choice(std::string_view param, std::string_view text) {
  const auto ps = params(filter);
  const GalleryParam* p = find(ps, param);
  if (!p) return false;
  const auto* c = std::get_if<GalleryParam::Choice>(&p->kind);
  if (!c) return false;
  for (std::size_t i = 0; i < c->choices.size(); ++i) {
    if (equal_ascii_case(c->choices[i], text)) {
      values.insert_or_assign(std::string(param), static_cast<float>(i));
      return true;
    }
  }
  return false;
}

// Turns the stored index back into its word; the result is empty when the parameter is unknown or
// not a choice. The view stays valid after ps is gone because it points into the table's text.
std::string_view GalleryEffect::choice(std::string_view param) const {
  const auto ps = params(filter);
  const GalleryParam* p = find(ps, param);
  if (!p) return {};
  const auto* c = std::get_if<GalleryParam::Choice>(&p->kind);
  if (!c) return {};
  const float v = get(param);
  // The negated comparison sends NaN to 0 along with negative values. An index past the end reads
  // as the first word.
  const auto i = static_cast<std::size_t>(!(v >= 0) ? 0.0f : std::trunc(v));
  return i < c->choices.size() ? c->choices[i] : c->choices.front();
}

// Half the brush size, or three quarters for the two wide brushes, and never below 1: size 8 gives
// 4, or 6 when wide, and size 1 gives 1.
std::uint32_t daubs_radius(const GalleryEffect& effect) {
  const std::string_view type = effect.choice("brushType");
  const float factor = type == "wideSharp" || type == "wideBlurry" ? 0.75f : 0.5f;
  const float r = std::fmax(effect.get("brushSize") * factor, 1.0f);
  return base::saturating_cast<std::uint32_t>(r);
}

// Choices go out as index numbers, not words, so a reader needs the same list order to understand
// them.
void GalleryStackCodec::write(base::json::Writer& w, const std::vector<GalleryEffect>& effects) {
  w.begin_array();
  for (const auto& e : effects) {
    w.begin_object();
    w.key("filter");
    w.string(key(e.filter));
    w.key("values");
    w.begin_object();
    for (const auto& [k, v] : e.values) {
      w.key(k);
      w.f32(v);
    }
    w.end_object();
    for (const auto& [k, c] : {std::pair<std::string_view, const Rgba4*>{"foreground", &e.foreground},
                                {"background", &e.background}, {"color", &e.color}}) {
      w.key(k);
      base::json::write(w, *c);
    }
    w.end_object();
  }
  w.end_array();
}

// Pushes and pops are paired, so the path is back where it began after each value and each effect.
// Failure is tested between effects, so the remaining values of the current one are still visited.
void GalleryStackCodec::walk(base::json::FloatWalk& w, const std::vector<GalleryEffect>& effects) {
  for (std::size_t i = 0; i < effects.size() && !w.failed(); ++i) {
    w.push_index(i);
    for (const auto& [k, v] : effects[i].values) {
      w.push_key(k);
      w.check(v);
      w.pop();
    }
    w.pop();
  }
}

}  // namespace ostrel::algo::artistic
