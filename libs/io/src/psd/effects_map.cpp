/*
 * Translates layer effects between the document model and the descriptors of a PSD layer-style
 * block, in both directions. Reading goes from parse_lfx2 through parse_one to one parser per
 * effect, where an absent or mistyped key falls back to a default instead of failing. Writing goes
 * from write_lfx2 through write_one to the matching descriptor builders. Both directions walk the
 * same table of kinds and share one table of blend mode names, so a change to a row affects import
 * and export alike. The model holds fractions where the descriptors hold percentages, and the
 * small helpers at the top do that conversion. The only state shared between calls is these
 * constant tables.
 */
#include "psd/effects_map.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "psd/blocks.hpp"
#include "ostrel/io/gradient_bake.hpp"

namespace ostrel::io::effects_map {
namespace {

namespace fx = doc::effects;
using fx::EffectKind;
using blocks::boolean;
using blocks::dbl;
using blocks::enumerated;
using blocks::find;
using blocks::make_desc;
using blocks::object;
using blocks::object_of;
using blocks::unit;

// One blend mode in its three spellings. Comparison is exact, so the padding spaces in keys such
// as "mul " are part of the name.
struct ModeIds {
  std::string_view descriptor;
  std::string_view long_id;
  std::string_view layer_key;
};

// Indexed by BlendMode; the modes from Reflect on have no Photoshop form.
constexpr std::array<ModeIds, 28> kModes{{
    {"passThrough", "passThrough", "pass"},
    {"Nrml", "normal", "norm"},
    {"Dslv", "dissolve", "diss"},
    {"Drkn", "darken", "dark"},
    {"Mltp", "multiply", "mul "},
    {"CBrn", "colorBurn", "idiv"},
    {"linearBurn", "linearBurn", "lbrn"},
    {"darkerColor", "darkerColor", "dkCl"},
    {"Lghn", "lighten", "lite"},
    {"Scrn", "screen", "scrn"},
    {"CDdg", "colorDodge", "div "},
    {"linearDodge", "linearDodge", "lddg"},
    {"lighterColor", "lighterColor", "lgCl"},
    {"Ovrl", "overlay", "over"},
    {"SftL", "softLight", "sLit"},
    {"HrdL", "hardLight", "hLit"},
    {"vividLight", "vividLight", "vLit"},
    {"linearLight", "linearLight", "lLit"},
    {"pinLight", "pinLight", "pLit"},
    {"hardMix", "hardMix", "hMix"},
    {"Dfrn", "difference", "diff"},
    {"Xclu", "exclusion", "smud"},
    {"blendSubtraction", "blendSubtraction", "fsub"},
    {"blendDivide", "blendDivide", "fdiv"},
    {"H   ", "hue", "hue "},
    {"Strt", "saturation", "sat "},
    {"Clr ", "color", "colr"},
    {"Lmns", "luminosity", "lum "},
}};

// Ties an effect kind to the key of its single form and, where several may exist, to the key of
// its list form.
struct Kind {
  std::string_view key;
  std::string_view list_key;  // empty: one effect of the kind at most
  EffectKind kind;
};
// Row order is the order in which kinds are returned on reading and emitted on writing. Effects of
// one kind keep their relative order, but the interleaving of different kinds is not preserved.
constexpr std::array<Kind, 10> kKinds{{
    {"DrSh", "dropShadowMulti", EffectKind::DropShadow},
    {"IrSh", "innerShadowMulti", EffectKind::InnerShadow},
    {"OrGl", "", EffectKind::OuterGlow},
    {"IrGl", "", EffectKind::InnerGlow},
    {"ebbl", "", EffectKind::BevelEmboss},
    {"ChFX", "", EffectKind::Satin},
    {"SoFi", "solidFillMulti", EffectKind::ColorOverlay},
    {"GrFl", "gradientFillMulti", EffectKind::GradientOverlay},
    {"patternFill", "", EffectKind::PatternOverlay},
    {"FrFX", "frameFXMulti", EffectKind::Stroke},
}};

// Returns a reference into the static table, so it stays valid for the whole run. A kind without a
// row gets the first one.
const Kind& kind_row(EffectKind k) {
  for (const Kind& row : kKinds)
    if (row.kind == k) return row;
  return kKinds[0];
}

// The fallback is in the same unit as the stored number, since nothing is converted here.
float number(Items items, std::string_view key, float fallback) {
  if (auto v = blocks::num(find(items, key))) return static_cast<float>(*v);
  return fallback;
}
// The default is given as stored, in percent, and is divided too: fraction(items, "Inpr", 50)
// yields 0.5 when the key is absent.
float fraction(Items items, std::string_view key, float stored_default) {
  return number(items, key, stored_default) / 100.0f;
}
// A value of another type counts as absent and gives the fallback.
bool flag(Items items, std::string_view key, bool fallback) {
  if (const desc::Value* v = find(items, key))
    if (const auto* b = v->as<desc::val::Boolean>()) return b->v;
  return fallback;
}
// An absent value becomes an empty string, which matches none of the ids the parsers compare with,
// so their last branch acts as the default.
std::string enum_value(Items items, std::string_view key) { return blocks::enum_of(items, key).value_or(""); }

// The fallback covers both an absent key and an id that blend_from_id does not know.
BlendMode blend(Items items, std::string_view key, BlendMode fallback) {
  if (auto id = blocks::enum_of(items, key))
    if (auto m = blend_from_id(*id)) return *m;
  return fallback;
}

// A gray with full alpha: 0 is black and 1 is white.
color::Color opaque(float v) { return color::Color{color::ColorMode::Rgb, {v, v, v, 0}, 1}; }

// Falls back when the key is absent, is not an object, or holds a color that color_from_desc
// cannot turn into one.
color::Color color_at(Items items, std::string_view key, color::Color fallback) {
  if (const desc::Descriptor* d = object_of(find(items, key)))
    if (auto c = blocks::color_from_desc(*d)) return *c;
  return fallback;
}

// The inverse of the division in fraction(): 0.75 becomes 75.
float pct(float v) { return v * 100.0f; }
// Takes a fraction and scales it, unlike pxl and ang, which store their argument unchanged.
// Passing a percentage here would scale it twice.
desc::Value prc(float fraction_value) { return unit("#Prc", pct(fraction_value)); }
desc::Value pxl(float v) { return unit("#Pxl", v); }
desc::Value ang(float v) { return unit("#Ang", v); }

}  // namespace

// Tries the descriptor spelling over the whole table before the long one, so both are accepted on
// import. "Mltp" matches row 4 in the first pass; "multiply" reaches the same row in the second.
// The row index is the enum value, so rows must stay in enum order.
std::optional<BlendMode> blend_from_id(std::string_view id) {
  for (std::size_t i = 0; i < kModes.size(); ++i)
    if (kModes[i].descriptor == id) return static_cast<BlendMode>(i);
  for (std::size_t i = 0; i < kModes.size(); ++i)
    if (kModes[i].long_id == id) return static_cast<BlendMode>(i);
  return std::nullopt;
}

// Modes past the end of the table are written as Normal, row 1, because they have no name to
// store.
std::string_view blend_descriptor_id(BlendMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  return i < kModes.size() ? kModes[i].descriptor : kModes[1].descriptor;
}

// Same fallback to row 1 as blend_descriptor_id, but with the spelling that blend_options needs.
std::string_view blend_long_id(BlendMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  return i < kModes.size() ? kModes[i].long_id : kModes[1].long_id;
}

// Unlike blend_from_id this cannot report an unknown key: the caller gets Normal and cannot tell
// it from a stored "norm".
BlendMode blend_from_layer_key(std::string_view key) {
  for (std::size_t i = 0; i < kModes.size(); ++i)
    if (kModes[i].layer_key == key) return static_cast<BlendMode>(i);
  return BlendMode::Normal;
}

std::string_view blend_layer_key(BlendMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  return i < kModes.size() ? kModes[i].layer_key : kModes[1].layer_key;
}

// ---- Reading ----

fx::FxCommon common(Items items, BlendMode default_blend, float default_opacity) {
  fx::FxCommon c;
  c.enabled = flag(items, "enab", true);
  c.blend = blend(items, "Md  ", default_blend);
  // default_opacity is already a fraction, so it is applied after the division: a stored 75 gives
  // 0.75, and an absent key gives the default untouched. This differs from fraction(), whose
  // default is in percent.
  c.opacity = blocks::num(find(items, "Opct")).transform([](double v) { return static_cast<float>(v) / 100.0f; }).value_or(default_opacity);
  return c;
}

// Black stands in for an absent or unreadable color.
color::Color color(Items items) { return color_at(items, "Clr ", opaque(0)); }

// Anything that does not describe a real curve comes back as LinearContour: no object under the
// key, no usable points, or a plain diagonal. Otherwise the result is a CustomContour with
// coordinates scaled from 0..255 to 0..1.
fx::Contour contour(Items items, std::string_view key) {
  const desc::Descriptor* d = object_of(find(items, key));
  if (!d) return fx::LinearContour{};
  const Items ci(d->items);
  fx::CustomContour c;
  c.name = blocks::text_of(find(ci, "Nm  ")).value_or("");
  if (const desc::Value* v = find(ci, "Crv "))
    if (const auto* list = v->as<desc::val::List>())
      for (const desc::Value& e : list->values) {
        // Entries that are not objects are skipped before either vector grows, which keeps points
        // and corners parallel.
        const auto* o = e.as<desc::val::Object>();
        if (!o) continue;
        const Items pi(o->d.items);
        c.points.push_back({number(pi, "Hrzn", 0) / 255.0f, number(pi, "Vrtc", 0) / 255.0f});
        // The stored flag means "continuous", the model's means "corner", hence the negation. An
        // absent flag means a smooth point.
        c.corners.push_back(!flag(pi, "Cnty", true));
      }
  // An empty corner list stands for "all smooth"; contour_value checks the length before indexing,
  // so it accepts this short form.
  if (std::none_of(c.corners.begin(), c.corners.end(), [](bool b) { return b; })) c.corners.clear();
  if (c.points.empty()) return fx::LinearContour{};
  // The diagonal from (0,0) to (255,255) scales to exactly 0 and 1, so the equality tests hold. A
  // diagonal with a name other than "Linear" stays custom, which keeps its name for writing.
  if (c.points.size() == 2 && c.points[0].input == 0 && c.points[0].output == 0 && c.points[1].input == 1 &&
      c.points[1].output == 1 && (c.name.empty() || c.name == "Linear"))
    return fx::LinearContour{};
  return c;
}

// Only the stops come from the "Grad" object; angle, scale, offset and the flags are read from
// `items`, the descriptor of the effect that contains it.
fx::Gradient gradient_from(Items items) {
  fx::Gradient g;
  if (const desc::Descriptor* grad = object_of(find(items, "Grad"))) {
    blocks::RawStops raw = blocks::gradient_stops_raw(grad->items);
    std::optional<std::string_view> code;
    std::string method_id;
    // The first of the two keys that holds an enumerated value wins; if neither does, `code` stays
    // empty and method_from_code decides.
    for (std::string_view key : {"gradientsInterpolationMethod", "gs99"})
      if (const desc::Value* v = find(items, key))
        if (const auto* e = v->as<desc::val::Enumerated>()) {
          // `code` is a view into method_id, so the string is declared outside the loop and must
          // not change until method_from_code has used the view.
          method_id = e->value.bytes;
          code = method_id;
          break;
        }
    const auto method = gradient_bake::method_from_code(code);
    // Baking replaces the stops with ones that already include midpoints, method and smoothness.
    // It needs at least one pair of stops, so a shorter list is passed through as it is.
    g.stops = raw.stops.size() > 1 ? gradient_bake::bake(raw.stops, raw.midpoints, method, raw.smoothness)
                                   : std::move(raw.stops);
    g.opacity_stops = std::move(raw.opacity_stops);
  }
  // Also reached when "Grad" is missing altogether: the gradient then runs from black to white, so
  // callers always get at least one stop.
  if (g.stops.empty()) g.stops = {{0.0f, opaque(0)}, {1.0f, opaque(1)}};
  g.style = blocks::gradient_style(items);
  g.angle = number(items, "Angl", 90);
  g.scale = fraction(items, "Scl ", 100);
  g.reverse = flag(items, "Rvrs", false);
  g.align = flag(items, "Algn", true);
  if (const desc::Descriptor* o = object_of(find(items, "Ofst"))) {
    const Items oi(o->items);
    // Offsets are percentages in the descriptor: 25 becomes 0.25.
    g.offset = {number(oi, "Hrzn", 0) / 100.0f, number(oi, "Vrtc", 0) / 100.0f};
  }
  return g;
}

// Serves drop and inner shadows, which share their keys and defaults; only the concealment flag
// depends on `inner`. The defaults apply key by key, so a partial descriptor still gives a full
// shadow.
fx::Shadow parse_shadow(Items items, bool inner) {
  fx::Shadow s;
  s.common = common(items, BlendMode::Multiply, 0.75f);
  s.color = color(items);
  s.angle = number(items, "lagl", 120);
  s.use_global_light = flag(items, "uglg", true);
  s.distance = number(items, "Dstn", 5);
  s.spread = fraction(items, "Ckmt", 0);
  s.size = number(items, "blur", 5);
  s.contour = contour(items, "TrnS");
  s.anti_alias = flag(items, "AntA", false);
  s.noise = fraction(items, "Nose", 0);
  if (inner) {
    s.knocks_out = false;
  } else {
    // For a drop shadow an absent "layerConceals" means true. The flag is looked up only here,
    // matching shadow_desc, which writes it only for drop shadows.
    const desc::Value* v = find(items, "layerConceals");
    const auto* b = v ? v->as<desc::val::Boolean>() : nullptr;
    s.knocks_out = b ? b->v : true;
  }
  return s;
}

fx::Glow parse_glow(Items items, bool inner) {
  fx::Glow g;
  g.common = common(items, BlendMode::Screen, 0.75f);
  // The mere presence of "Grad" selects a gradient; if it is not a usable object, gradient_from
  // supplies its black-to-white stops.
  if (find(items, "Grad"))
    g.paint = gradient_from(items);
  else
    g.paint = color(items);
  g.technique = enum_value(items, "GlwT") == "PrBL" ? fx::GlowTechnique::Precise : fx::GlowTechnique::Softer;
  g.spread = fraction(items, "Ckmt", 0);
  g.size = number(items, "blur", 5);
  g.contour = contour(items, "TrnS");
  g.anti_alias = flag(items, "AntA", false);
  g.range = fraction(items, "Inpr", 50);
  g.jitter = fraction(items, "ShdN", 0);
  g.noise = fraction(items, "Nose", 0);
  // Only an inner glow can start from the center; for an outer glow the key is ignored and the
  // source is Edge.
  g.source = inner && enum_value(items, "glwS") == "SrcC" ? fx::GlowSource::Center : fx::GlowSource::Edge;
  return g;
}

// A bevel has no blend mode or opacity of its own. It carries two such sets, for highlight and
// shadow, so common() is not used and only "enab" is read for the whole effect.
fx::Bevel parse_bevel(Items items) {
  fx::Bevel b;
  b.enabled = flag(items, "enab", true);
  const std::string style = enum_value(items, "bvlS");
  // An absent or unknown style becomes InnerBevel; the technique below falls back to Smooth in the
  // same way.
  b.style = style == "OtrB"           ? fx::BevelStyle::OuterBevel
            : style == "Embs"         ? fx::BevelStyle::Emboss
            : style == "PlEb"         ? fx::BevelStyle::PillowEmboss
            : style == "strokeEmboss" ? fx::BevelStyle::StrokeEmboss
                                      : fx::BevelStyle::InnerBevel;
  const std::string tech = enum_value(items, "bvlT");
  b.technique = tech == "PrBL"   ? fx::BevelTechnique::ChiselHard
                : tech == "Slmt" ? fx::BevelTechnique::ChiselSoft
                                 : fx::BevelTechnique::Smooth;
  b.depth = fraction(items, "srgR", 100);
  // Only an explicit "Out " turns the bevel down; an absent direction counts as up.
  b.up = enum_value(items, "bvlD") != "Out ";
  b.size = number(items, "blur", 5);
  b.soften = number(items, "Sftn", 0);
  b.angle = number(items, "lagl", 120);
  b.altitude = number(items, "Lald", 30);
  b.use_global_light = flag(items, "uglg", true);
  b.gloss_contour = contour(items, "TrnS");
  // The highlight and shadow have no switch in the descriptor, so their enabled flag is set to
  // true here and bevel_desc does not write it.
  b.highlight = fx::FxCommon{true, blend(items, "hglM", BlendMode::Screen), fraction(items, "hglO", 75)};
  b.highlight_color = color_at(items, "hglC", opaque(1));
  b.shadow = fx::FxCommon{true, blend(items, "sdwM", BlendMode::Multiply), fraction(items, "sdwO", 75)};
  b.shadow_color = color_at(items, "sdwC", opaque(0));
  // "MpgS", "Inpr" and "AntA" matter only while "useShape" is set. With the flag set but the curve
  // missing, the bevel still gets a contour, a linear one.
  if (flag(items, "useShape", false))
    b.contour = fx::BevelContour{contour(items, "MpgS"), fraction(items, "Inpr", 50), flag(items, "AntA", false)};
  if (flag(items, "useTexture", false)) {
    fx::BevelTexture t;
    const blocks::PatternRef ref = blocks::pattern_ref(items);
    t.name = ref.name;
    t.id = ref.id;
    // The placement's link and phase are used but not its angle; bevel_desc correspondingly writes
    // an angle of 0.
    const blocks::PatternPlacement placement = blocks::pattern_placement(items);
    t.link = placement.link;
    t.phase = placement.phase;
    t.scale = fraction(items, "Scl ", 100);
    t.depth = fraction(items, "textureDepth", 100);
    t.invert = flag(items, "InvT", false);
    b.texture = std::move(t);
  }
  return b;
}

// Chooses the paint from "PntT" first, because the keys that describe the paint differ for each
// type.
fx::StrokeFx parse_stroke(const desc::Descriptor& d) {
  const Items items(d.items);
  fx::StrokeFx s;
  s.common = common(items, BlendMode::Normal, 1.0f);
  // Any value other than "Ptrn" or "GrFl", including none, is read as a solid color.
  const std::string paint = enum_value(items, "PntT");
  if (paint == "Ptrn") {
    fx::PatternPaint p;
    // A missing pattern object leaves name and id empty but keeps the pattern paint, so the stroke
    // does not turn into a solid one.
    if (const desc::Descriptor* ptrn = object_of(find(items, "Ptrn"))) {
      p.name = blocks::text_of(find(ptrn->items, "Nm  ")).value_or("");
      p.id = blocks::text_of(find(ptrn->items, "Idnt")).value_or("");
    }
    p.scale = fraction(items, "Scl ", 100);
    s.paint = std::move(p);
  } else if (paint == "GrFl") {
    s.paint = gradient_from(items);
  } else {
    s.paint = color(items);
  }
  s.size = number(items, "Sz  ", 3);
  const std::string pos = enum_value(items, "Styl");
  s.position = pos == "InsF" ? fx::StrokePosition::Inside
               : pos == "CtrF" ? fx::StrokePosition::Center
                               : fx::StrokePosition::Outside;
  return s;
}

// Dispatches on the single-form key even for list entries, since parse_lfx2 passes row.key for
// both. An unknown key gives no effect.
std::optional<fx::Effect> parse_one(std::string_view key, const desc::Descriptor& d) {
  const Items items(d.items);
  // "present" set to false drops the effect entirely, whereas "enab" set to false keeps it as a
  // disabled effect. A missing "present" counts as true.
  if (const desc::Value* v = find(items, "present"))
    if (const auto* b = v->as<desc::val::Boolean>(); b && !b->v) return std::nullopt;
  using fx::Effect;
  if (key == "DrSh") return Effect::make<EffectKind::DropShadow>(parse_shadow(items, false));
  if (key == "IrSh") return Effect::make<EffectKind::InnerShadow>(parse_shadow(items, true));
  if (key == "OrGl") return Effect::make<EffectKind::OuterGlow>(parse_glow(items, false));
  if (key == "IrGl") return Effect::make<EffectKind::InnerGlow>(parse_glow(items, true));
  if (key == "ebbl") return Effect::make<EffectKind::BevelEmboss>(parse_bevel(items));
  if (key == "FrFX") return Effect::make<EffectKind::Stroke>(parse_stroke(d));
  if (key == "ChFX") {
    // Satin has its own defaults, and its curve is stored under "MpgS" rather than the "TrnS" used
    // by shadows and glows.
    fx::Satin s;
    s.common = common(items, BlendMode::Multiply, 0.5f);
    s.color = color(items);
    s.angle = number(items, "lagl", 19);
    s.distance = number(items, "Dstn", 11);
    s.size = number(items, "blur", 14);
    s.contour = contour(items, "MpgS");
    s.anti_alias = flag(items, "AntA", false);
    s.invert = flag(items, "Invr", false);
    return Effect::make<EffectKind::Satin>(std::move(s));
  }
  if (key == "SoFi") return Effect::make<EffectKind::ColorOverlay>(fx::ColorOverlay{common(items, BlendMode::Normal, 1.0f), color(items)});
  if (key == "GrFl")
    return Effect::make<EffectKind::GradientOverlay>(
        fx::GradientOverlay{common(items, BlendMode::Normal, 1.0f), gradient_from(items), flag(items, "Dthr", false)});
  if (key == "patternFill") {
    fx::PatternOverlay p;
    p.common = common(items, BlendMode::Normal, 1.0f);
    const blocks::PatternRef ref = blocks::pattern_ref(items);
    p.name = ref.name;
    p.id = ref.id;
    p.scale = fraction(items, "Scl ", 100);
    const blocks::PatternPlacement placement = blocks::pattern_placement(items);
    p.angle = placement.angle;
    p.link = placement.link;
    p.phase = placement.phase;
    return Effect::make<EffectKind::PatternOverlay>(std::move(p));
  }
  return std::nullopt;
}

namespace {

// Skips the four bytes that write_lfx2 puts before the versioned descriptor. The size test comes
// first because subspan(4) needs at least four bytes.
std::optional<desc::Descriptor> outer_descriptor(psd::ByteView block) {
  if (block.size() <= 3) return std::nullopt;
  psd::Reader r(block.subspan(4));
  auto vd = desc::VersionedDescriptor::read(r);
  if (!vd) return std::nullopt;
  return std::move(vd->descriptor);
}

// Effects count as switched on unless the descriptor holds an explicit false.
bool master_switch(const desc::Descriptor& d) {
  if (const desc::Value* v = find(d.items, "masterFXSwitch"))
    if (const auto* b = v->as<desc::val::Boolean>()) return b->v;
  return true;
}

}  // namespace

// Returns nothing only when the outer descriptor cannot be read. A readable one without effects
// gives an empty list with the master switch, and single effects that parse_one rejects are left
// out without failing the rest.
std::optional<std::pair<bool, std::vector<fx::Effect>>> parse_lfx2(psd::ByteView block) {
  auto d = outer_descriptor(block);
  if (!d) return std::nullopt;
  const Items items(d->items);
  std::vector<fx::Effect> out;
  for (const Kind& row : kKinds) {
    // The list form takes precedence over the single form of the same kind.
    if (!row.list_key.empty())
      if (const desc::Value* v = find(items, row.list_key))
        if (const auto* list = v->as<desc::val::List>()) {
          for (const desc::Value& e : list->values)
            if (const auto* o = e.as<desc::val::Object>())
              if (auto effect = parse_one(row.key, o->d)) out.push_back(std::move(*effect));
          // Skips the single key once a list was found, even an empty one; otherwise an effect
          // stored in both forms would be added twice.
          continue;
        }
    if (const desc::Descriptor* one = object_of(find(items, row.key)))
      if (auto effect = parse_one(row.key, *one)) out.push_back(std::move(*effect));
  }
  return std::pair{master_switch(*d), std::move(out)};
}

// Reads just the master switch without parsing the effects; an unreadable block counts as enabled.
bool effects_enabled(psd::ByteView block) {
  auto d = outer_descriptor(block);
  return d ? master_switch(*d) : true;
}

// ---- Writing ----

desc::Descriptor with_common(desc::Descriptor d, const fx::FxCommon& c) {
  // Appends the keys that common() reads, plus two that are true for every effect written.
  // "present" must be true, or parse_one would drop the effect on the next import.
  return std::move(d)
      .with("enab", boolean(c.enabled))
      .with("present", boolean(true))
      .with("showInDialog", boolean(true))
      .with("Md  ", enumerated("BlnM", blend_descriptor_id(c.blend)))
      .with("Opct", prc(c.opacity));
}

// The counterpart of contour(): coordinates go from 0..1 to 0..255, so an input of 0.5 is stored
// as 127.5.
desc::Value contour_value(const fx::Contour& c) {
  desc::Descriptor d = make_desc("ShpC");
  desc::val::List points;
  auto point = [&](float in, float out, bool corner) {
    desc::Descriptor p = make_desc("CrPt").with("Hrzn", dbl(in * 255.0f)).with("Vrtc", dbl(out * 255.0f));
    // Only corners carry the flag; contour() takes its absence as a smooth point.
    if (corner) p = std::move(p).with("Cnty", boolean(false));
    points.values.push_back(object(std::move(p)));
  };
  if (const auto* custom = c.custom()) {
    d = std::move(d).with("Nm  ", blocks::text(custom->name));
    // The corner list may be shorter than the point list, and is empty when all points are smooth,
    // so the index is checked before each access.
    for (std::size_t i = 0; i < custom->points.size(); ++i)
      point(custom->points[i].input, custom->points[i].output, i < custom->corners.size() && custom->corners[i]);
  } else {
    // A linear contour is written as a named curve with two points, (0,0) and (255,255), which
    // contour() recognizes and turns back into LinearContour.
    d = std::move(d).with("Nm  ", blocks::text("Linear"));
    point(0, 0, false);
    point(1, 1, false);
  }
  return object(std::move(d).with("Crv ", std::move(points)));
}

// Adds the gradient's keys beside "Grad", in the places gradient_from looks for them. For a
// gradient imported with several stops, g.stops are the baked ones, not those of the source file.
desc::Descriptor gradient_keys(desc::Descriptor d, const fx::Gradient& g) {
  return std::move(d)
      .with("Grad", object(blocks::gradient_desc_with(g.stops, g.opacity_stops, {})))
      .with("Angl", ang(g.angle))
      .with("Type", enumerated("GrdT", blocks::gradient_style_id(g.style)))
      .with("Rvrs", boolean(g.reverse))
      .with("Algn", boolean(g.align))
      .with("Scl ", prc(g.scale))
      .with("Ofst", object(make_desc("Pnt ").with("Hrzn", prc(g.offset.first)).with("Vrtc", prc(g.offset.second))));
}

namespace {

desc::Descriptor shadow_desc(std::string_view key, const fx::Shadow& s, bool drop) {
  // Spread is stored as a percentage number with a pixel unit: 0.3 becomes 30 "#Pxl", and
  // parse_shadow divides it by 100 again. Distance and size are true pixel values and are not
  // scaled.
  desc::Descriptor d = with_common(make_desc(key), s.common)
                           .with("Clr ", object(blocks::color_to_desc(s.color)))
                           .with("uglg", boolean(s.use_global_light))
                           .with("lagl", ang(s.angle))
                           .with("Dstn", pxl(s.distance))
                           .with("Ckmt", pxl(pct(s.spread)))
                           .with("blur", pxl(s.size))
                           .with("Nose", prc(s.noise))
                           .with("AntA", boolean(s.anti_alias))
                           .with("TrnS", contour_value(s.contour));
  if (drop) d = std::move(d).with("layerConceals", boolean(s.knocks_out));
  return d;
}

desc::Descriptor glow_desc(std::string_view key, const fx::Glow& g, bool inner) {
  desc::Descriptor d = with_common(make_desc(key), g.common);
  // A glow can be written with a gradient or a color only. Pattern paint has neither, so it ends
  // up white; write_lfx2 adds the warning for that case.
  if (const auto* grad = g.paint.gradient())
    d = gradient_keys(std::move(d), *grad);
  else
    d = std::move(d).with("Clr ", object(blocks::color_to_desc(g.paint.color() ? *g.paint.color() : opaque(1))));
  d = std::move(d)
          .with("GlwT", enumerated("BETE", g.technique == fx::GlowTechnique::Precise ? "PrBL" : "SfBL"))
          .with("Ckmt", pxl(pct(g.spread)))
          .with("blur", pxl(g.size))
          .with("Nose", prc(g.noise))
          .with("ShdN", prc(g.jitter))
          .with("AntA", boolean(g.anti_alias))
          .with("TrnS", contour_value(g.contour))
          .with("Inpr", prc(g.range));
  // The source key exists for inner glows alone, as in parse_glow.
  if (inner) d = std::move(d).with("glwS", enumerated("IGSr", g.source == fx::GlowSource::Center ? "SrcC" : "SrcE"));
  return d;
}

desc::Descriptor bevel_desc(const fx::Bevel& b) {
  // Both tables are indexed by the enum value, so their order must follow the enum declarations;
  // the remainder at the point of use keeps the index inside the table.
  static constexpr std::array<std::string_view, 3> kTech{"SfBL", "PrBL", "Slmt"};
  static constexpr std::array<std::string_view, 5> kStyle{"OtrB", "InrB", "Embs", "PlEb", "strokeEmboss"};
  desc::Descriptor d = make_desc("ebbl")
                           .with("enab", boolean(b.enabled))
                           .with("present", boolean(true))
                           .with("showInDialog", boolean(true))
                           .with("hglM", enumerated("BlnM", blend_descriptor_id(b.highlight.blend)))
                           .with("hglC", object(blocks::color_to_desc(b.highlight_color)))
                           .with("hglO", prc(b.highlight.opacity))
                           .with("sdwM", enumerated("BlnM", blend_descriptor_id(b.shadow.blend)))
                           .with("sdwC", object(blocks::color_to_desc(b.shadow_color)))
                           .with("sdwO", prc(b.shadow.opacity))
                           .with("bvlT", enumerated("bvlT", kTech[static_cast<std::size_t>(b.technique) % 3]))
                           .with("bvlS", enumerated("BESl", kStyle[static_cast<std::size_t>(b.style) % 5]))
                           .with("uglg", boolean(b.use_global_light))
                           .with("lagl", ang(b.angle))
                           .with("Lald", ang(b.altitude))
                           .with("srgR", prc(b.depth))
                           .with("blur", pxl(b.size))
                           .with("bvlD", enumerated("BESs", b.up ? "In  " : "Out "))
                           .with("TrnS", contour_value(b.gloss_contour))
                           .with("Sftn", pxl(b.soften))
                           .with("useShape", boolean(b.contour.has_value()));
  // These keys are read back only when "useShape" is true, so they are written only together with
  // it.
  if (b.contour)
    d = std::move(d)
            .with("MpgS", contour_value(b.contour->contour))
            .with("AntA", boolean(b.contour->anti_alias))
            .with("Inpr", prc(b.contour->range));
  // The switch is written in both cases, while the texture's own keys follow only when there is a
  // texture.
  d = std::move(d).with("useTexture", boolean(b.texture.has_value()));
  if (b.texture) {
    const fx::BevelTexture& t = *b.texture;
    d = std::move(d)
            .with("InvT", boolean(t.invert))
            .with("Scl ", prc(t.scale))
            .with("textureDepth", prc(t.depth))
            .with("Ptrn", object(blocks::pattern_ref_desc(t.name, t.id)));
    // The texture has no angle, so 0 fills that argument of the shared placement helper.
    d = blocks::with_pattern_placement(std::move(d), t.link, 0, t.phase);
  }
  return d;
}

desc::Descriptor stroke_desc(const fx::StrokeFx& s) {
  // Indexed by StrokePosition, so the order must follow that enum.
  static constexpr std::array<std::string_view, 3> kPos{"OutF", "InsF", "CtrF"};
  desc::Descriptor d = with_common(make_desc("FrFX"), s.common)
                           .with("Styl", enumerated("FStl", kPos[static_cast<std::size_t>(s.position) % 3]))
                           .with("Sz  ", pxl(s.size));
  // Each paint type writes its own "PntT" id, which parse_stroke needs to choose how the remaining
  // keys are read.
  if (const auto* g = s.paint.gradient()) {
    d = std::move(d).with("PntT", enumerated("FrFl", "GrFl"));
    return gradient_keys(std::move(d), *g);
  }
  if (const auto* p = s.paint.pattern()) {
    return std::move(d)
        .with("PntT", enumerated("FrFl", "Ptrn"))
        .with("Ptrn", object(make_desc("Ptrn").with("Nm  ", blocks::text(p->name)).with("Idnt", blocks::text(p->id))))
        .with("Scl ", prc(p->scale));
  }
  // Reached only when the paint is neither gradient nor pattern; color() is dereferenced
  // unchecked, so a color must then be present.
  return std::move(d).with("PntT", enumerated("FrFl", "SClr")).with("Clr ", object(blocks::color_to_desc(*s.paint.color())));
}

}  // namespace

// The key comes from the kind table and serves both as the returned name and as the class id of
// the descriptor. Each case calls get() with the kind just switched on, which is why the results
// are dereferenced without a test.
std::pair<std::string, desc::Descriptor> write_one(const fx::Effect& effect) {
  const std::string key(kind_row(effect.kind()).key);
  switch (effect.kind()) {
    case EffectKind::DropShadow: return {key, shadow_desc(key, *effect.get<EffectKind::DropShadow>(), true)};
    case EffectKind::InnerShadow: return {key, shadow_desc(key, *effect.get<EffectKind::InnerShadow>(), false)};
    case EffectKind::OuterGlow: return {key, glow_desc(key, *effect.get<EffectKind::OuterGlow>(), false)};
    case EffectKind::InnerGlow: return {key, glow_desc(key, *effect.get<EffectKind::InnerGlow>(), true)};
    case EffectKind::BevelEmboss: return {key, bevel_desc(*effect.get<EffectKind::BevelEmboss>())};
    case EffectKind::Stroke: return {key, stroke_desc(*effect.get<EffectKind::Stroke>())};
    case EffectKind::Satin: {
      const fx::Satin& s = *effect.get<EffectKind::Satin>();
      return {key, with_common(make_desc(key), s.common)
                       .with("Clr ", object(blocks::color_to_desc(s.color)))
                       .with("AntA", boolean(s.anti_alias))
                       .with("Invr", boolean(s.invert))
                       .with("lagl", ang(s.angle))
                       .with("Dstn", pxl(s.distance))
                       .with("blur", pxl(s.size))
                       .with("MpgS", contour_value(s.contour))};
    }
    case EffectKind::ColorOverlay: {
      const fx::ColorOverlay& c = *effect.get<EffectKind::ColorOverlay>();
      return {key, with_common(make_desc(key), c.common).with("Clr ", object(blocks::color_to_desc(c.color)))};
    }
    case EffectKind::GradientOverlay: {
      const fx::GradientOverlay& g = *effect.get<EffectKind::GradientOverlay>();
      return {key, gradient_keys(with_common(make_desc(key), g.common), g.gradient).with("Dthr", boolean(g.dither))};
    }
    case EffectKind::PatternOverlay: {
      const fx::PatternOverlay& p = *effect.get<EffectKind::PatternOverlay>();
      desc::Descriptor d = with_common(make_desc(key), p.common)
                               .with("Ptrn", object(blocks::pattern_ref_desc(p.name, p.id)))
                               .with("Scl ", prc(p.scale));
      // Unlike the bevel texture, a pattern overlay has an angle and passes it to the placement
      // helper.
      return {key, blocks::with_pattern_placement(std::move(d), p.link, p.angle, p.phase)};
    }
  }
  // A kind without a case still yields a descriptor, holding its class id and no settings.
  return {key, make_desc(key)};
}

// Groups the effects by kind, since the format has one slot per kind. The slot is a single object
// or, for several effects of a kind that allows it, a list. What cannot be stored is reported in
// `warnings` and does not stop the export.
psd::Bytes write_lfx2(bool enabled, std::span<const fx::Effect> effects, std::vector<std::string>& warnings) {
  // The outer scale is 100 percent, as prc turns 1.0 into 100.
  desc::Descriptor outer = make_desc("null").with("Scl ", prc(1.0f)).with("masterFXSwitch", boolean(enabled));
  for (const Kind& row : kKinds) {
    std::vector<desc::Descriptor> of_kind;
    for (const fx::Effect& e : effects) {
      if (e.kind() != row.kind) continue;
      // At most one of the two lookups below succeeds; for other kinds the pointer stays null and
      // no paint check is made.
      const fx::FxPaint* paint = nullptr;
      if (const auto* g = e.get<EffectKind::OuterGlow>()) paint = &g->paint;
      if (const auto* g = e.get<EffectKind::InnerGlow>()) paint = &g->paint;
      if (paint && paint->pattern())
        warnings.push_back(fmt::format("{} painted with a pattern is written to PSD as a white glow",
                                       fx::label(row.kind)));
      of_kind.push_back(write_one(e).second);
    }
    if (of_kind.empty()) continue;
    // A lone effect uses the single key even where a list key exists; parse_lfx2 looks for that
    // key when it finds no list.
    if (of_kind.size() == 1) {
      outer = std::move(outer).with(row.key, object(std::move(of_kind.front())));
    } else if (!row.list_key.empty()) {
      desc::val::List list;
      for (desc::Descriptor& d : of_kind) list.values.push_back(object(std::move(d)));
      outer = std::move(outer).with(row.list_key, std::move(list));
    } else {
      // Kinds without a list key keep their first effect. With three satin effects the message
      // says that 2 of 3 were not written.
      warnings.push_back(fmt::format("PSD holds one {} effect per layer; {} of {} were not written", fx::label(row.kind),
                                     of_kind.size() - 1, of_kind.size()));
      outer = std::move(outer).with(row.key, object(std::move(of_kind.front())));
    }
  }
  // The four zero bytes come first because outer_descriptor skips exactly that many before reading
  // the versioned descriptor.
  psd::Bytes out;
  psd::put_u32(out, 0);
  desc::VersionedDescriptor vd;
  vd.version = 16;
  vd.descriptor = std::move(outer);
  const psd::Bytes body = vd.to_bytes();
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

}  // namespace ostrel::io::effects_map

namespace ostrel::io::smart_map {

// Builds the blend settings of a smart object entry. It uses the long mode ids, such as
// "multiply", where the layer effects use the short "Mltp".
psd::descriptor::Value blend_options(color::blend::BlendMode mode, float opacity) {
  // The finite test must come before the clamp, because clamping NaN gives NaN back. NaN and
  // infinities become 100 percent, 1.7 is limited to 100, and 0.5 gives 50.
  const double percent = std::isfinite(opacity) ? static_cast<double>(std::clamp(opacity, 0.0f, 1.0f)) * 100.0 : 100.0;
  psd::descriptor::Descriptor d;
  d.class_id = psd::descriptor::Id::string("blendOptions");
  d = std::move(d)
          .with("Opct", blocks::unit("#Prc", percent))
          .with("Md  ", blocks::enumerated("BlnM", effects_map::blend_long_id(mode)));
  return blocks::object(std::move(d));
}

}  // namespace ostrel::io::smart_map
