/*
 * Turns JSON parameters into layer effects and supplies the tables of kinds, contour presets and
 * default values behind them. A new effect starts as a filled-in template for its kind, and the
 * parameters are then laid over it; the same overlay step also edits an existing effect in place.
 * Each overlay routine goes through small typed readers that leave a field alone when its key is
 * absent or has the wrong type, so partial parameter sets are normal input. Percentages arrive as
 * 0 to 100 style numbers and are kept as fractions. Colours from the parameters pass through a
 * ColorIntake before they are stored.
 */
#include "layer_style.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/effects/bevel.hpp"
#include "ostrel/doc/effects/glow.hpp"
#include "ostrel/doc/effects/shadow.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/io/gradient_bake.hpp"

namespace ostrel::cmds::layer_style {

namespace {

using base::json::Value;
using color::Color;
using color::blend::BlendMode;
using namespace doc::effects;

// Ties an effect kind to its parameter key and its display name. The views point at string
// literals, so they stay valid for the life of the program.
struct KindRow {
  EffectKind kind;
  std::string_view key;
  std::string_view name;
};

// The first row doubles as the fallback of row_of. A new kind needs a row here and a larger array
// size, plus cases in template_of and overlay_effect and an entry in effect_defaults.
constexpr std::array<KindRow, 10> KINDS{{
    {EffectKind::DropShadow, "dropShadow", "Drop Shadow"},
    {EffectKind::InnerShadow, "innerShadow", "Inner Shadow"},
    {EffectKind::OuterGlow, "outerGlow", "Outer Glow"},
    {EffectKind::InnerGlow, "innerGlow", "Inner Glow"},
    {EffectKind::Stroke, "stroke", "Stroke"},
    {EffectKind::ColorOverlay, "colorOverlay", "Color Overlay"},
    {EffectKind::GradientOverlay, "gradientOverlay", "Gradient Overlay"},
    {EffectKind::PatternOverlay, "patternOverlay", "Pattern Overlay"},
    {EffectKind::Satin, "satin", "Satin"},
    {EffectKind::BevelEmboss, "bevelEmboss", "Bevel & Emboss"},
}};

// A linear scan; a kind without a row gets the first one, Drop Shadow, so the returned reference
// is valid for any input.
const KindRow& row_of(EffectKind kind) {
  for (const KindRow& r : KINDS) {
    if (r.kind == kind) return r;
  }
  return KINDS.front();
}

// Builds an opaque RGB colour from channels in 0 to 1; the fourth channel is unused in this mode
// and set to zero.
Color rgb(float r, float g, float b) { return Color{color::ColorMode::Rgb, {r, g, b, 0}, 1.0f}; }

// JSON numbers become 32-bit floats; magnitudes past the float range become infinities, never
// undefined conversions.
float to_f32(double d) {
  // For example, 1e39 becomes infinity: read_percent then clamps it to its upper bound, while
  // contour_from_param rejects the point that holds it.
  if (d > FLT_MAX) return INFINITY;
  if (d < -FLT_MAX) return -INFINITY;
  return static_cast<float>(d);
}

// Returns null both when params is not an object and when the key is missing, so the readers below
// need one check for either case. The pointer refers into params and must not outlive it.
const Value* key_of(const Value& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const Value* it = engine::params::member(params, std::string(key));
  return !it ? nullptr : &*it;
}

// A numeric string such as "5" does not count as a number and gives nullopt, as a missing key
// does.
std::optional<float> number(const Value& params, std::string_view key) {
  const Value* v = key_of(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  return to_f32(v->get<double>());
}

// Writes out only when a number was found, which is what lets an overlay keep the template's or
// the existing effect's value. No range is applied here.
void read_number(const Value& params, std::string_view key, float& out) {
  if (auto n = number(params, key)) out = *n;
}

// Divides before clamping, so lo and hi are fractions, not percentages: with bounds 0 and 1, 75 is
// stored as 0.75 and 150 as 1.
void read_percent(const Value& params, std::string_view key, float& out, float lo, float hi) {
  if (auto n = number(params, key)) out = std::clamp(*n / 100.0f, lo, hi);
}

void read_bool(const Value& params, std::string_view key, bool& out) {
  const Value* v = key_of(params, key);
  if (v && v->is_boolean()) out = v->get<bool>();
}

std::optional<std::string> text(const Value& params, std::string_view key) {
  const Value* v = key_of(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Returns -1 for anything but a hex digit, which color_of uses to zero the channel concerned.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the three settings shared by the effects that hold a single FxCommon. A blend name that
// blend_from_str does not recognise leaves the current mode in place.
void common(FxCommon& c, const Value& params) {
  read_bool(params, "enabled", c.enabled);
  if (auto t = text(params, "blend")) {
    if (auto mode = engine::params::blend_from_str(*t)) c.blend = *mode;
  }
  read_percent(params, "opacity", c.opacity, 0.0f, 1.0f);
}

using color::light::ColorIntake;

// A colour the parameters give, as the effect keeps it.
std::optional<Color> given(const Value& params, std::string_view key, const ColorIntake& in) {
  // Only colours that come from the parameters go through the intake; colours already in the
  // template or the effect are not converted again.
  auto c = color_of(params, key);
  if (c) c = in.stored(*c);
  return c;
}

// Serves both shadow kinds. The inner flag picks which key feeds the shared spread field and
// whether knocksOut is read at all.
void overlay_shadow(Shadow& s, const Value& p, bool inner, const ColorIntake& in) {
  common(s.common, p);
  if (auto c = given(p, "color", in)) s.color = *c;
  read_number(p, "angle", s.angle);
  read_bool(p, "useGlobalLight", s.use_global_light);
  read_number(p, "distance", s.distance);
  // Both kinds store this in spread; only the key differs, so "spread" sent to an inner shadow has
  // no effect.
  read_percent(p, inner ? "choke" : "spread", s.spread, 0.0f, 1.0f);
  read_number(p, "size", s.size);
  set_contour(p, "contour", s.contour);
  read_bool(p, "antiAlias", s.anti_alias);
  read_percent(p, "noise", s.noise, 0.0f, 1.0f);
  if (!inner) read_bool(p, "knocksOut", s.knocks_out);
}

// Serves both glow kinds; "source" is read for the inner glow alone.
void overlay_glow(Glow& g, const Value& p, bool inner, const ColorIntake& in) {
  common(g.common, p);
  // Replaces the whole paint with a solid colour, whatever kind of paint was there before.
  if (auto c = given(p, "color", in)) g.paint = FxPaint(*c);
  // Unlike an unknown blend name, an unknown technique is not ignored: any text other than
  // "precise" selects Softer.
  if (auto t = text(p, "technique")) g.technique = *t == "precise" ? GlowTechnique::Precise : GlowTechnique::Softer;
  read_percent(p, inner ? "choke" : "spread", g.spread, 0.0f, 1.0f);
  read_number(p, "size", g.size);
  set_contour(p, "contour", g.contour);
  read_bool(p, "antiAlias", g.anti_alias);
  // The lower bound keeps the range above zero: 0 is stored as 0.01.
  read_percent(p, "range", g.range, 0.01f, 1.0f);
  read_percent(p, "noise", g.noise, 0.0f, 1.0f);
  if (inner) {
    if (auto t = text(p, "source")) g.source = *t == "center" ? GlowSource::Center : GlowSource::Edge;
  }
}

// Chooses between a gradient and a solid paint by whether "from" is present; with neither "from"
// nor "color" the current paint stays.
void overlay_stroke(StrokeFx& s, const Value& p, const ColorIntake& in) {
  common(s.common, p);
  read_number(p, "size", s.size);
  if (auto t = text(p, "position")) {
    s.position = *t == "inside" ? StrokePosition::Inside : *t == "center" ? StrokePosition::Center : StrokePosition::Outside;
  }
  // Presence alone selects the gradient, so a "from" that is not a readable colour still does,
  // with black as the start. A "color" given alongside it is not used.
  if (key_of(p, "from")) {
    // The colours go through the intake first and are then rebuilt as opaque RGB, so both ends of
    // the gradient share one colour mode whatever mode the intake returned.
    const auto start_c = in.stored(color_of(p, "from").value_or(rgb(0, 0, 0))).to_rgb();
    const auto end_c = in.stored(color_of(p, "to").value_or(rgb(1, 1, 1))).to_rgb();
    // The gradient is built from scratch, not merged with the stroke's current one: without
    // "style" and "angle" it becomes linear at 90 degrees even if the old paint differed.
    Gradient g;
    g.stops = gradient_stops(p, rgb(start_c[0], start_c[1], start_c[2]), rgb(end_c[0], end_c[1], end_c[2]));
    g.style = gradient_style(text(p, "style").value_or("linear"));
    g.angle = number(p, "angle").value_or(90.0f);
    if (auto n = number(p, "scale")) g.scale = *n / 100.0f;
    read_bool(p, "reverse", g.reverse);
    g.align = true;
    g.offset = {0, 0};
    s.paint = FxPaint(std::move(g));
  } else if (auto c = given(p, "color", in)) {
    s.paint = FxPaint(*c);
  }
}

// Edits the gradient already in the effect. A recognised "method" regenerates all stops between
// two end colours; otherwise "from" and "to" only recolour the end stops.
void overlay_gradient(GradientOverlay& o, const Value& p, const ColorIntake& in) {
  common(o.common, p);
  Gradient& g = o.gradient;
  const auto from = given(p, "from", in);
  const auto to = given(p, "to", in);
  if (auto m = text(p, "method")) {
    std::string lower = *m;
    // The lambda takes unsigned char because std::tolower has undefined behaviour for negative
    // values other than EOF, which a plain char can hold.
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "classic" || lower == "perceptual" || lower == "linear" || lower == "smooth") {
      // An end the parameters leave out keeps its present colour, taken from the first or last
      // stop; black and white serve only when there are no stops. This has to be read before the
      // next assignment overwrites the stops.
      const Color start = from ? *from : !g.stops.empty() ? g.stops.front().second : rgb(0, 0, 0);
      const Color end = to ? *to : !g.stops.empty() ? g.stops.back().second : rgb(1, 1, 1);
      g.stops = gradient_stops(p, start, end);
    }
  }
  // Without a method, the inner stops survive: black, red, white with a blue "from" becomes blue,
  // red, white. After a bake, it puts the exact given colours on the ends.
  if (from && !g.stops.empty()) g.stops.front().second = *from;
  if (to && !g.stops.empty()) g.stops.back().second = *to;
  if (auto t = text(p, "style")) g.style = gradient_style(*t);
  read_number(p, "angle", g.angle);
  read_percent(p, "scale", g.scale, 0.01f, 10.0f);
  read_bool(p, "reverse", g.reverse);
  read_bool(p, "dither", o.dither);
}

// Takes no ColorIntake, since a pattern overlay has no colour parameter.
void overlay_pattern(PatternOverlay& o, const Value& p) {
  common(o.common, p);
  if (auto t = text(p, "pattern")) {
    o.name = *t;
    // The old id belongs to the previous pattern, so it is dropped when a new name is set; keeping
    // it would pair the new name with another pattern's id.
    o.id.clear();
  }
  read_percent(p, "scale", o.scale, 0.01f, 10.0f);
  read_number(p, "angle", o.angle);
  read_bool(p, "link", o.link);
  read_number(p, "phaseX", o.phase.first);
  read_number(p, "phaseY", o.phase.second);
}

void overlay_satin(Satin& s, const Value& p, const ColorIntake& in) {
  common(s.common, p);
  if (auto c = given(p, "color", in)) s.color = *c;
  read_number(p, "angle", s.angle);
  read_number(p, "distance", s.distance);
  read_number(p, "size", s.size);
  read_bool(p, "invert", s.invert);
  set_contour(p, "contour", s.contour);
  read_bool(p, "antiAlias", s.anti_alias);
}

// Does not use common(), because a bevel holds two FxCommon values, highlight and shadow, rather
// than one. Those and their colours keep the values they had.
void overlay_bevel(Bevel& b, const Value& p) {
  read_bool(p, "enabled", b.enabled);
  if (auto t = text(p, "style")) {
    // Text that matches none of the four names selects InnerBevel instead of leaving the style as
    // it was; technique falls back to Smooth in the same way.
    b.style = *t == "outer"    ? BevelStyle::OuterBevel
              : *t == "emboss" ? BevelStyle::Emboss
              : *t == "pillow" ? BevelStyle::PillowEmboss
              : *t == "stroke" ? BevelStyle::StrokeEmboss
                               : BevelStyle::InnerBevel;
  }
  if (auto t = text(p, "technique")) {
    b.technique = *t == "chiselHard"   ? BevelTechnique::ChiselHard
                  : *t == "chiselSoft" ? BevelTechnique::ChiselSoft
                                       : BevelTechnique::Smooth;
  }
  // A depth of 100 is stored as 1 and 250 as 2.5; no clamp is applied.
  if (auto n = number(p, "depth")) b.depth = *n / 100.0f;
  if (auto t = text(p, "direction")) b.up = *t != "down";
  read_number(p, "size", b.size);
  read_number(p, "soften", b.soften);
  read_number(p, "angle", b.angle);
  read_number(p, "altitude", b.altitude);
  read_bool(p, "useGlobalLight", b.use_global_light);
  set_contour(p, "glossContour", b.gloss_contour);
  // In a bevel, "contour" is an on/off switch and the curve itself comes from "contourName". A
  // value that is not a boolean is ignored.
  if (const Value* v = key_of(p, "contour"); v && v->is_boolean()) {
    if (!v->get<bool>()) {
      b.contour.reset();
    } else if (!b.contour) {
      b.contour = BevelContour{Contour{}, 0.5f, false};
    }
  }
  // Runs after the switch so that one call can turn the contour on and set its details. With the
  // contour off, these keys have no effect.
  if (b.contour) {
    set_contour(p, "contourName", b.contour->contour);
    read_percent(p, "contourRange", b.contour->range, 0.01f, 1.0f);
    read_bool(p, "contourAntiAlias", b.contour->anti_alias);
  }
  // An empty or missing name leaves the existing texture alone. A non-empty one replaces the
  // texture entirely, so scale and depth restart at 1 unless given in the same call, and the other
  // texture keys do nothing on their own.
  if (auto t = text(p, "texture"); t && !t->empty()) {
    BevelTexture tex;
    tex.name = *t;
    tex.id = *t;
    tex.scale = 1.0f;
    tex.depth = 1.0f;
    read_percent(p, "textureScale", tex.scale, 0.01f, 10.0f);
    // Negative depth is allowed: -200 is stored as -2.
    read_percent(p, "textureDepth", tex.depth, -10.0f, 10.0f);
    read_bool(p, "textureInvert", tex.invert);
    read_bool(p, "textureLink", tex.link);
    b.texture = std::move(tex);
  }
}

// Shared by both shadow kinds, which differ here only in knocks_out. Opacity and spread are in
// stored form, so 0.75 corresponds to a parameter of 75.
Shadow shadow_template(bool knocks_out) {
  Shadow s;
  s.common = FxCommon{true, BlendMode::Multiply, 0.75f};
  s.color = rgb(0, 0, 0);
  s.angle = 120;
  s.use_global_light = true;
  s.distance = 5;
  s.spread = 0;
  s.size = 5;
  s.anti_alias = false;
  s.noise = 0;
  s.knocks_out = knocks_out;
  return s;
}

Glow glow_template() {
  Glow g;
  g.common = FxCommon{true, BlendMode::Screen, 0.75f};
  // The blue channel 190/255 is the same value as the "be" in the "#ffffbe" that effect_defaults
  // lists.
  g.paint = FxPaint(rgb(1, 1, 190.0f / 255.0f));
  g.technique = GlowTechnique::Softer;
  g.spread = 0;
  g.size = 5;
  g.range = 0.5f;
  g.source = GlowSource::Edge;
  return g;
}

// Fills in a complete, enabled effect for the kind, so the overlay that follows may skip any
// field. Contours are not set here and keep their default-constructed value.
Effect template_of(EffectKind kind) {
  switch (kind) {
    case EffectKind::DropShadow:
      return Effect::make<EffectKind::DropShadow>(shadow_template(true));
    case EffectKind::InnerShadow:
      return Effect::make<EffectKind::InnerShadow>(shadow_template(false));
    case EffectKind::OuterGlow:
      return Effect::make<EffectKind::OuterGlow>(glow_template());
    case EffectKind::InnerGlow:
      return Effect::make<EffectKind::InnerGlow>(glow_template());
    case EffectKind::Stroke: {
      StrokeFx s;
      s.common = FxCommon{true, BlendMode::Normal, 1.0f};
      s.size = 3;
      s.position = StrokePosition::Outside;
      s.paint = FxPaint(rgb(1, 0, 0));
      return Effect::make<EffectKind::Stroke>(s);
    }
    case EffectKind::ColorOverlay:
      return Effect::make<EffectKind::ColorOverlay>(ColorOverlay{FxCommon{true, BlendMode::Normal, 1.0f}, rgb(1, 0, 0)});
    case EffectKind::GradientOverlay: {
      GradientOverlay o;
      o.common = FxCommon{true, BlendMode::Normal, 1.0f};
      o.gradient.stops = {{0.0f, rgb(0, 0, 0)}, {1.0f, rgb(1, 1, 1)}};
      o.gradient.style = doc::GradientStyle::Linear;
      o.gradient.angle = 90;
      o.gradient.scale = 1;
      o.gradient.align = true;
      return Effect::make<EffectKind::GradientOverlay>(o);
    }
    case EffectKind::PatternOverlay: {
      PatternOverlay o;
      o.common = FxCommon{true, BlendMode::Normal, 1.0f};
      return Effect::make<EffectKind::PatternOverlay>(o);
    }
    case EffectKind::Satin: {
      Satin s;
      s.common = FxCommon{true, BlendMode::Multiply, 0.5f};
      s.color = rgb(0, 0, 0);
      s.angle = 19;
      s.distance = 11;
      s.size = 14;
      s.anti_alias = true;
      s.invert = true;
      return Effect::make<EffectKind::Satin>(s);
    }
    case EffectKind::BevelEmboss: {
      Bevel b;
      b.enabled = true;
      b.style = BevelStyle::InnerBevel;
      b.technique = BevelTechnique::Smooth;
      b.depth = 1;
      b.up = true;
      b.size = 5;
      b.soften = 0;
      b.angle = 120;
      b.altitude = 30;
      b.use_global_light = true;
      b.highlight = FxCommon{true, BlendMode::Screen, 0.75f};
      b.highlight_color = rgb(1, 1, 1);
      b.shadow = FxCommon{true, BlendMode::Multiply, 0.75f};
      b.shadow_color = rgb(0, 0, 0);
      return Effect::make<EffectKind::BevelEmboss>(b);
    }
  }
  // Reached only for a value outside the listed kinds; it gives a drop shadow, the same fallback
  // as row_of.
  return Effect::make<EffectKind::DropShadow>(shadow_template(true));
}

// The presets' points; every preset of the first group has its inner points as corners.
struct Preset {
  std::string_view name;
  // Alternating x and y values, so the length must be even. Points must be written in ascending x,
  // because builtin_contour copies them without sorting.
  std::vector<float> xy;
  bool inner_corners;
};

// The table is built once, on the first call, and shared afterwards. Names are matched exactly,
// including case, spaces and punctuation.
const std::vector<Preset>& presets() {
  static const std::vector<Preset> table{
      {"Cone", {0, 0, 0.172f, 0.477f, 0.195f, 0.555f, 0.266f, 0.711f, 0.383f, 0.922f, 0.43f, 0.969f, 0.477f, 0.992f,
                0.523f, 0.992f, 0.57f, 0.969f, 0.664f, 0.859f, 0.703f, 0.789f, 0.742f, 0.711f, 0.836f, 0.477f, 0.859f,
                0.398f, 0.914f, 0.266f, 0.945f, 0.156f, 0.977f, 0.078f, 1, 0},
       true},
      {"Cone - Inverted",
       {0, 1, 0.031f, 0.922f, 0.07f, 0.789f, 0.172f, 0.523f, 0.195f, 0.445f, 0.266f, 0.289f, 0.383f, 0.078f, 0.43f,
        0.031f, 0.477f, 0.008f, 0.523f, 0.008f, 0.57f, 0.031f, 0.664f, 0.141f, 0.703f, 0.211f, 0.742f, 0.289f, 0.836f,
        0.523f, 0.859f, 0.602f, 0.914f, 0.734f, 0.945f, 0.844f, 0.977f, 0.922f, 1, 1},
       true},
      {"Cove - Deep",
       {0, 0.258f, 0.344f, 0.289f, 0.383f, 0.297f, 0.477f, 0.352f, 0.57f, 0.43f, 0.617f, 0.484f, 0.664f, 0.57f, 0.703f,
        0.711f, 0.742f, 0.906f, 0.773f, 1, 1, 1},
       true},
      {"Cove - Shallow",
       {0, 0, 0.008f, 0.164f, 0.016f, 0.477f, 0.039f, 0.508f, 0.172f, 0.57f, 0.305f, 0.688f, 0.344f, 0.734f, 0.477f,
        0.945f, 0.523f, 1, 1, 1},
       true},
      {"Gaussian",
       {0, 0, 0.117f, 0.023f, 0.172f, 0.055f, 0.234f, 0.117f, 0.305f, 0.234f, 0.383f, 0.414f, 0.523f, 0.688f, 0.617f,
        0.812f, 0.703f, 0.891f, 0.805f, 0.953f, 1, 1},
       true},
      {"Half Round",
       {0, 0, 0.07f, 0.18f, 0.195f, 0.445f, 0.266f, 0.555f, 0.383f, 0.703f, 0.523f, 0.828f, 0.617f, 0.883f, 0.773f,
        0.945f, 1, 1},
       true},
      {"Ring",
       {0, 0, 0.031f, 0.078f, 0.039f, 0.117f, 0.117f, 0.383f, 0.172f, 0.609f, 0.195f, 0.734f, 0.266f, 0.953f, 0.305f, 1,
        0.344f, 0.992f, 0.383f, 0.922f, 0.43f, 0.805f, 0.477f, 0.641f, 0.57f, 0.281f, 0.617f, 0.141f, 0.664f, 0.055f,
        0.703f, 0.016f, 0.742f, 0.016f, 0.773f, 0.062f, 0.836f, 0.234f, 0.859f, 0.344f, 0.891f, 0.445f, 0.914f, 0.547f,
        0.945f, 0.734f, 0.977f, 0.875f, 1, 1},
       true},
      {"Ring - Double",
       {0, 0, 0.055f, 0.086f, 0.094f, 0.172f, 0.117f, 0.242f, 0.172f, 0.477f, 0.195f, 0.625f, 0.266f, 0.891f, 0.305f,
        0.945f, 0.344f, 0.891f, 0.383f, 0.695f, 0.43f, 0.367f, 0.477f, 0.07f, 0.523f, 0.047f, 0.57f, 0.32f, 0.617f,
        0.648f, 0.664f, 0.867f, 0.703f, 0.93f, 0.742f, 0.852f, 0.773f, 0.641f, 0.805f, 0.375f, 0.836f, 0.156f, 0.859f,
        0.031f, 0.891f, 0.023f, 0.914f, 0.109f, 0.977f, 0.703f, 0.984f, 0.82f, 1, 1},
       true},
      {"Rolling Slope - Descending",
       {0, 1, 0.008f, 1, 0.031f, 0.93f, 0.039f, 0.883f, 0.07f, 0.758f, 0.141f, 0.539f, 0.195f, 0.406f, 0.266f, 0.352f,
        0.305f, 0.352f, 0.523f, 0.57f, 0.57f, 0.602f, 0.617f, 0.617f, 0.703f, 0.602f, 0.742f, 0.562f, 0.836f, 0.391f,
        0.914f, 0.211f, 0.945f, 0.109f, 0.977f, 0.039f, 0.984f, 0.008f, 1, 0},
       true},
      {"Rounded Steps",
       {0, 0.234f, 0.031f, 0.305f, 0.039f, 0.336f, 0.094f, 0.43f, 0.141f, 0.477f, 0.234f, 0.492f, 0.266f, 0.516f, 0.305f,
        0.602f, 0.344f, 0.664f, 0.383f, 0.711f, 0.477f, 0.734f, 0.523f, 0.797f, 0.57f, 0.898f, 0.617f, 0.953f, 0.664f,
        0.984f, 0.773f, 0.984f, 0.836f, 0.906f, 0.891f, 0.891f, 0.914f, 0.898f, 1, 1},
       true},
      {"Sawtooth 1",
       {0, 0, 0.031f, 0.047f, 0.195f, 0.375f, 0.266f, 0.492f, 0.477f, 0.047f, 0.523f, 0.055f, 0.742f, 0.469f, 0.773f,
        0.445f, 0.914f, 0.18f, 0.945f, 0.102f, 1, 0},
       true},
      {"Cone (Inverted)", {0, 1, 0.5f, 0, 1, 0}, false},
      {"Domed", {0, 0, 0.25f, 1, 0.75f, 1, 1, 0}, false},
      {"Domed (Inverted)", {0, 1, 0.25f, 0, 0.75f, 0, 1, 1}, false},
      {"Diagonal (Descending)", {0, 1, 1, 0}, false},
  };
  return table;
}

// Wraps points and flags as a named custom contour; callers pass one flag per point, in the same
// order.
Contour preset_contour(std::string_view name, const std::vector<doc::adjust::CurvePoint>& points,
                       const std::vector<bool>& corners) {
  CustomContour c;
  c.name = std::string(name);
  c.points = points;
  // Flags are stored only if at least one point is a corner; a contour without corners keeps the
  // default corners value.
  if (std::ranges::find(corners, true) != corners.end()) c.corners = corners;
  return Contour(std::move(c));
}

}  // namespace

// The match is case-sensitive: "dropShadow" is found, "dropshadow" gives nullopt.
std::optional<EffectKind> kind_from_key(std::string_view key) noexcept {
  for (const KindRow& r : KINDS) {
    if (r.key == key) return r.kind;
  }
  return std::nullopt;
}

std::string_view kind_key(EffectKind kind) noexcept { return row_of(kind).key; }
std::string_view display_name(EffectKind kind) noexcept { return row_of(kind).name; }

// Accepts a hex string or an array of at least three elements. "#FF8000" gives 1, 128/255 and 0;
// characters after the sixth digit are ignored, and fewer than six give nullopt.
std::optional<Color> color_of(const Value& params, std::string_view key) {
  const Value* v = key_of(params, key);
  if (!v) return std::nullopt;
  if (v->is_string()) {
    // A view into the string held by params, so stripping leading '#' characters copies nothing.
    std::string_view t = v->get_ref<const std::string&>();
    while (!t.empty() && t.front() == '#') t.remove_prefix(1);
    if (t.size() < 6) return std::nullopt;
    std::array<float, 3> ch{};
    for (std::size_t i = 0; i < 3; ++i) {
      const int hi = hex_digit(t[2 * i]);
      const int lo = hex_digit(t[2 * i + 1]);
      // One bad digit zeroes its own channel only, so "GG80FF" still yields a colour, with red at
      // 0.
      ch[i] = hi < 0 || lo < 0 ? 0.0f : static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return rgb(ch[0], ch[1], ch[2]);
  }
  if (v->is_array() && v->size() >= 3) {
    std::array<float, 3> ch{};
    for (std::size_t i = 0; i < 3; ++i) {
      const Value& e = (*v)[i];
      // Array elements are taken as channel values directly, without division by 255 or clamping;
      // an element that is not a number counts as 0.
      ch[i] = e.is_number() ? to_f32(e.get<double>()) : 0.0f;
    }
    return rgb(ch[0], ch[1], ch[2]);
  }
  return std::nullopt;
}

// "linear" is matched in any case and gives a LinearContour; other names must equal a preset's
// name exactly.
std::optional<Contour> builtin_contour(std::string_view name) {
  // Comparing the length first avoids a lowercase copy for names that cannot be "linear".
  if (name.size() == 6) {
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "linear") return Contour(LinearContour{});
  }
  for (const Preset& p : presets()) {
    if (p.name != name) continue;
    const std::size_t n = p.xy.size() / 2;
    std::vector<doc::adjust::CurvePoint> points;
    std::vector<bool> corners;
    for (std::size_t i = 0; i < n; ++i) {
      points.push_back({p.xy[2 * i], p.xy[2 * i + 1]});
      // The first and last points are never corners. "Half Round" has 18 numbers, hence 9 points,
      // of which indices 1 to 7 are flagged.
      corners.push_back(p.inner_corners && i > 0 && i + 1 < n);
    }
    return preset_contour(p.name, points, corners);
  }
  return std::nullopt;
}

// Takes a preset name or an object with "points" and optional "corners" and "name". One malformed
// point rejects the whole contour, so callers never get a partly read curve.
std::optional<Contour> contour_from_param(const Value& value) {
  if (value.is_string()) return builtin_contour(value.get_ref<const std::string&>());
  if (!value.is_object()) return std::nullopt;
  const Value* pts = key_of(value, "points");
  if (!pts || !pts->is_array() || pts->size() < 2 || pts->size() > 64) return std::nullopt;
  const Value* corners = key_of(value, "corners");
  // Keeps each flag with its point, so that sorting and dropping duplicates cannot shift the flags
  // onto other points.
  struct P {
    doc::adjust::CurvePoint point;
    bool corner;
  };
  std::vector<P> list;
  for (std::size_t i = 0; i < pts->size(); ++i) {
    const Value& e = (*pts)[i];
    if (!e.is_array() || e.size() < 2 || !e[0].is_number() || !e[1].is_number()) return std::nullopt;
    const float x = to_f32(e[0].get<double>());
    const float y = to_f32(e[1].get<double>());
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    bool corner = false;
    // A corners array that is short or holds something other than booleans is tolerated; the
    // points concerned become non-corners.
    if (corners && corners->is_array() && corners->size() > i && (*corners)[i].is_boolean()) corner = (*corners)[i].get<bool>();
    // Clamping comes before duplicate removal, so inputs of -0.5 and 0 both land on 0 and count as
    // the same position.
    list.push_back({{std::clamp(x, 0.0f, 1.0f), std::clamp(y, 0.0f, 1.0f)}, corner});
  }
  // The stable sort keeps points of equal input in the order given, which makes the first one the
  // survivor below.
  std::ranges::stable_sort(list, [](const P& a, const P& b) { return a.point.input < b.point.input; });
  std::vector<doc::adjust::CurvePoint> points;
  std::vector<bool> flags;
  for (const P& p : list) {
    // Compares with the last kept point. For (1,1), (0,0), (0,0.5) the sorted list starts (0,0),
    // (0,0.5); the second is dropped, leaving (0,0) and (1,1).
    if (!points.empty() && std::fabs(p.point.input - points.back().input) <= 0.000001f) continue;
    points.push_back(p.point);
    flags.push_back(p.corner);
  }
  // Checked again because duplicates may have reduced the list to a single point, which cannot
  // form a curve.
  if (points.size() < 2) return std::nullopt;
  const Value* name = key_of(value, "name");
  return preset_contour(name && name->is_string() ? name->get<std::string>() : std::string("Custom"), points, flags);
}

// A contour that cannot be read leaves the current one unchanged, with no error reported to the
// caller.
void set_contour(const Value& params, std::string_view key, Contour& contour) {
  const Value* v = key_of(params, key);
  if (!v) return;
  if (auto c = contour_from_param(*v)) contour = std::move(*c);
}

// Gives the two plain end stops unless "method" names a known bake method; in that case the bake
// spreads the transition over the stops it returns.
std::vector<std::pair<float, Color>> gradient_stops(const Value& params, const Color& start, const Color& end) {
  std::vector<std::pair<float, Color>> plain{{0.0f, start}, {1.0f, end}};
  const Value* m = params.is_object() ? key_of(params, "method") : nullptr;
  if (!m || !m->is_string()) return plain;
  const auto method = io::gradient_bake::method_from_name(m->get_ref<const std::string&>());
  if (!method) return plain;
  const Value* sm = key_of(params, "smoothness");
  // A smoothness of 50 becomes 0.5 and a missing one counts as 100 percent. Out-of-range values
  // are clamped before the narrowing to float.
  const double smooth = sm && sm->is_number() ? sm->get<double>() / 100.0 : 1.0;
  const float smoothness = static_cast<float>(std::clamp(smooth, 0.0, 1.0));
  // One midpoint for the single interval between the two stops, placed halfway.
  const float midpoint[1] = {0.5f};
  return io::gradient_bake::bake(plain, midpoint, *method, smoothness);
}

// Ignores case; an unknown name gives Linear, so a caller that wants to keep the current style
// must check that the text is present first.
doc::GradientStyle gradient_style(std::string_view t) {
  std::string lower(t);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "radial") return doc::GradientStyle::Radial;
  if (lower == "angle") return doc::GradientStyle::Angle;
  if (lower == "reflected") return doc::GradientStyle::Reflected;
  if (lower == "diamond") return doc::GradientStyle::Diamond;
  return doc::GradientStyle::Linear;
}

// Only an unknown kind gives nullopt. Unusable parameters still produce an effect, with the
// template's values in the affected fields. The overlay runs with a default-constructed
// ColorIntake.
std::optional<Effect> effect_from_params(std::string_view kind, const Value& params) {
  const auto k = kind_from_key(kind);
  if (!k) return std::nullopt;
  Effect effect = template_of(*k);
  overlay_effect(effect, params, {});
  return effect;
}

// Changes the effect in place and never its kind. Parameters that are not an object leave it
// untouched.
void overlay_effect(Effect& effect, const Value& p, const ColorIntake& in) {
  if (!p.is_object()) return;
  // Each case must ask get for the same kind it matched, since the returned pointer is
  // dereferenced without a check.
  switch (effect.kind()) {
    case EffectKind::DropShadow:
      overlay_shadow(*effect.get<EffectKind::DropShadow>(), p, false, in);
      break;
    case EffectKind::InnerShadow:
      overlay_shadow(*effect.get<EffectKind::InnerShadow>(), p, true, in);
      break;
    case EffectKind::OuterGlow:
      overlay_glow(*effect.get<EffectKind::OuterGlow>(), p, false, in);
      break;
    case EffectKind::InnerGlow:
      overlay_glow(*effect.get<EffectKind::InnerGlow>(), p, true, in);
      break;
    case EffectKind::Stroke:
      overlay_stroke(*effect.get<EffectKind::Stroke>(), p, in);
      break;
    case EffectKind::ColorOverlay: {
      ColorOverlay& o = *effect.get<EffectKind::ColorOverlay>();
      common(o.common, p);
      if (auto c = given(p, "color", in)) o.color = *c;
      break;
    }
    case EffectKind::GradientOverlay:
      overlay_gradient(*effect.get<EffectKind::GradientOverlay>(), p, in);
      break;
    case EffectKind::PatternOverlay:
      overlay_pattern(*effect.get<EffectKind::PatternOverlay>(), p);
      break;
    case EffectKind::Satin:
      overlay_satin(*effect.get<EffectKind::Satin>(), p, in);
      break;
    case EffectKind::BevelEmboss:
      overlay_bevel(*effect.get<EffectKind::BevelEmboss>(), p);
      break;
  }
}

// Values are in parameter form, with percentages and hex colours, not in the stored form
// template_of uses. effect_from_params does not read this table, so a change here does not alter
// the effects it builds.
Value effect_defaults(std::string_view kind) {
  // Parsed once, on the first call; callers receive a copy of an entry and can modify it freely.
  static const Value table = Value::parse(R"({
    "dropShadow": {"blend":"Multiply","color":"#000000","opacity":75,"angle":120,"useGlobalLight":true,"distance":5,"spread":0,"size":5,"contour":"Linear","antiAlias":false,"noise":0,"knocksOut":true},
    "innerShadow": {"blend":"Multiply","color":"#000000","opacity":75,"angle":120,"useGlobalLight":true,"distance":5,"choke":0,"size":5,"contour":"Linear","antiAlias":false,"noise":0},
    "outerGlow": {"blend":"Screen","opacity":75,"color":"#ffffbe","spread":0,"size":5,"range":50,"contour":"Linear","antiAlias":false,"noise":0},
    "innerGlow": {"blend":"Screen","opacity":75,"color":"#ffffbe","source":"edge","choke":0,"size":5,"contour":"Linear","antiAlias":false,"noise":0},
    "stroke": {"size":3,"position":"outside","blend":"Normal","opacity":100,"color":"#000000"},
    "colorOverlay": {"blend":"Normal","color":"#ff0000","opacity":100},
    "gradientOverlay": {"blend":"Normal","opacity":100,"from":"#000000","to":"#ffffff","reverse":false,"style":"linear","angle":90,"scale":100},
    "patternOverlay": {"blend":"Normal","opacity":100,"pattern":"","angle":0,"scale":100,"link":true},
    "satin": {"blend":"Multiply","color":"#000000","opacity":50,"angle":19,"distance":11,"size":14,"contour":"Linear","antiAlias":true,"invert":true},
    "bevelEmboss": {"style":"inner","technique":"smooth","depth":100,"direction":"up","size":5,"soften":0,"angle":120,"useGlobalLight":true,"altitude":30,"glossContour":"Linear","contour":false,"contourName":"Linear","contourRange":50,"contourAntiAlias":false}
  })");
  auto it = table.find(std::string(kind));
  // An unknown kind yields an empty object rather than null, so the result is an object for
  // unknown kinds too.
  return it == table.end() ? Value::object() : *it;
}

}  // namespace ostrel::cmds::layer_style
