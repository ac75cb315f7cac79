// Debug texts of the effect records: the type or variant name, then every field by name in
// declaration order. They feed logs and cache fingerprints, so no field may be left out.

#include <fmt/format.h>

#include "../debug_text.hpp"
#include "ostrel/doc/effects/bevel.hpp"
#include "ostrel/doc/effects/contour.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/effects/fx_common.hpp"
#include "ostrel/doc/effects/global_light.hpp"
#include "ostrel/doc/effects/glow.hpp"
#include "ostrel/doc/effects/gradient.hpp"
#include "ostrel/doc/effects/paint.hpp"
#include "ostrel/doc/effects/satin.hpp"
#include "ostrel/doc/effects/shadow.hpp"
#include "ostrel/doc/effects/stroke.hpp"

namespace ostrel::doc::effects {

using detail::flag;
using detail::num;
using detail::quoted;

namespace {

// The type name is a parameter so that a paint can show the record under its variant name. Name
// and id are quoted, so a comma or brace inside them cannot pass for the start of another field.
std::string pattern_text(std::string_view type, const PatternPaint& p) {
  return fmt::format("{} {{ name: {}, id: {}, scale: {} }}", type, detail::quoted(p.name), detail::quoted(p.id),
                     num(p.scale));
}

}  // namespace

std::string FxCommon::debug_string() const {
  // Doubled braces are how fmt writes a literal brace; a single one would open a placeholder.
  // Placeholders are filled by position, so a field added to the text needs its argument at the
  // same place, and two swapped arguments would only show up as mislabelled values.
  return fmt::format("FxCommon {{ enabled: {}, blend: {}, opacity: {} }}", flag(enabled),
                     base::enum_name(blend), num(opacity));
}

// Both stop lists are printed in stored order, so gradients with the same stops in a different
// order get different texts.
std::string Gradient::debug_string() const {
  return fmt::format(
      "Gradient {{ stops: {}, opacity_stops: {}, style: {}, angle: {}, scale: {}, reverse: {}, align: {}, "
      "offset: {} }}",
      detail::list_text(
          stops, [](const auto& s) { return "(" + num(s.first) + ", " + s.second.debug_string() + ")"; }),
      detail::list_text(opacity_stops, detail::pair_text), base::enum_name(style), num(angle), num(scale),
      flag(reverse), flag(align), detail::pair_text(offset));
}

std::string Contour::debug_string() const {
  const CustomContour* c = custom();
  // A null from custom() means the linear contour, which has no fields to print, so the bare word
  // is its whole text.
  if (!c) return "Linear";
  // Points and corners are printed as two separate lists, so lists of different lengths still show
  // up as they are.
  return fmt::format("Custom {{ name: {}, points: {}, corners: {} }}", detail::quoted(c->name),
                     detail::list_text(c->points,
                                       [](const adjust::CurvePoint& p) {
                                         // This string is joined with plain concatenation, so its
                                         // braces are single, unlike those in the fmt strings.
                                         return "CurvePoint { input: " + num(p.input) +
                                                ", output: " + num(p.output) + " }";
                                       }),
                     detail::list_text(c->corners, [](bool b) { return flag(b); }));
}

// Tries the alternatives in turn. Once colour and gradient are ruled out the pattern must be held,
// which is why its pointer is dereferenced without a test; a further kind of paint would need its
// own branch before that line.
std::string FxPaint::debug_string() const {
  if (const auto* c = color()) return "Color(" + c->debug_string() + ")";
  if (const auto* g = gradient()) return "Gradient(" + g->debug_string() + ")";
  return pattern_text("Pattern", *pattern());
}

// Drop and inner shadows share this record, and its text does not say which one it is.
// Effect::debug_string puts the kind in front.
std::string Shadow::debug_string() const {
  return fmt::format(
      "Shadow {{ common: {}, color: {}, angle: {}, use_global_light: {}, distance: {}, spread: {}, size: {}, "
      "contour: {}, anti_alias: {}, noise: {}, knocks_out: {} }}",
      common.debug_string(), color.debug_string(), num(angle), flag(use_global_light), num(distance),
      num(spread), num(size), contour.debug_string(), flag(anti_alias), num(noise), flag(knocks_out));
}

// The paint text starts with its own variant name, which keeps a colour glow apart from a gradient
// glow. As with shadows, inner or outer is told only by the enclosing effect.
std::string Glow::debug_string() const {
  return fmt::format(
      "Glow {{ common: {}, paint: {}, technique: {}, spread: {}, size: {}, contour: {}, anti_alias: {}, "
      "range: {}, jitter: {}, noise: {}, source: {} }}",
      common.debug_string(), paint.debug_string(), base::enum_name(technique), num(spread), num(size),
      contour.debug_string(), flag(anti_alias), num(range), num(jitter), num(noise), base::enum_name(source));
}

// The position is printed by enumerator name, so renaming an enumerator changes this text and the
// fingerprints built from it.
std::string StrokeFx::debug_string() const {
  return fmt::format("StrokeFx {{ common: {}, size: {}, position: {}, paint: {} }}", common.debug_string(),
                     num(size), base::enum_name(position), paint.debug_string());
}

std::string Satin::debug_string() const {
  return fmt::format(
      "Satin {{ common: {}, color: {}, angle: {}, distance: {}, size: {}, contour: {}, anti_alias: {}, "
      "invert: {} }}",
      common.debug_string(), color.debug_string(), num(angle), num(distance), num(size),
      contour.debug_string(), flag(anti_alias), flag(invert));
}

// Bevel prints this part only when it is present and writes None otherwise.
std::string BevelContour::debug_string() const {
  return fmt::format("BevelContour {{ contour: {}, range: {}, anti_alias: {} }}", contour.debug_string(),
                     num(range), flag(anti_alias));
}

// Does not use pattern_text, which closes its braces after the scale, while a texture has further
// fields to list.
std::string BevelTexture::debug_string() const {
  return fmt::format(
      "BevelTexture {{ name: {}, id: {}, scale: {}, depth: {}, invert: {}, link: {}, phase: {} }}",
      detail::quoted(name), detail::quoted(id), num(scale), num(depth), flag(invert), flag(link), detail::pair_text(phase));
}

// A bevel prints its own enabled flag where the other effects print a common block. Contour and
// texture are optional and appear as Some(...) or None, so a missing texture reads differently
// from one with default values.
std::string Bevel::debug_string() const {
  return fmt::format(
      "Bevel {{ enabled: {}, style: {}, technique: {}, depth: {}, up: {}, size: {}, soften: {}, angle: {}, "
      "altitude: {}, use_global_light: {}, gloss_contour: {}, highlight: {}, highlight_color: {}, shadow: "
      "{}, "
      "shadow_color: {}, contour: {}, texture: {} }}",
      flag(enabled), base::enum_name(style), base::enum_name(technique), num(depth), flag(up), num(size),
      num(soften), num(angle), num(altitude), flag(use_global_light), gloss_contour.debug_string(),
      highlight.debug_string(), highlight_color.debug_string(), shadow.debug_string(),
      shadow_color.debug_string(),
      detail::optional_text(contour, [](const auto& c) { return c.debug_string(); }),
      detail::optional_text(texture, [](const auto& t) { return t.debug_string(); }));
}

// Shadow and Bevel print their own angle even with use_global_light set, so a change of the global
// light shows in this text and not in theirs.
std::string GlobalLight::debug_string() const {
  return fmt::format("GlobalLight {{ angle: {}, altitude: {} }}", num(angle), num(altitude));
}

std::string Effect::debug_string() const {
  // The kind comes from the effect because the body type alone cannot tell a drop shadow from an
  // inner one.
  const std::string_view name = base::enum_name(kind());
  return std::visit(
      [&](const auto& body) -> std::string {
        using B = std::remove_cvref_t<decltype(body)>;
        // The overlays are written out here field by field, with the kind name standing where a
        // record would print its type name.
        if constexpr (std::is_same_v<B, ColorOverlay>) {
          return fmt::format("{} {{ common: {}, color: {} }}", name, body.common.debug_string(),
                             body.color.debug_string());
        } else if constexpr (std::is_same_v<B, GradientOverlay>) {
          return fmt::format("{} {{ common: {}, gradient: {}, dither: {} }}", name,
                             body.common.debug_string(), body.gradient.debug_string(), flag(body.dither));
        } else if constexpr (std::is_same_v<B, PatternOverlay>) {
          // Unlike the pattern of a paint, the overlay also has common settings, an angle, a link
          // flag and a phase, so pattern_text would not cover it.
          return fmt::format(
              "{} {{ common: {}, name: {}, id: {}, scale: {}, angle: {}, link: {}, phase: {} }}", name,
              body.common.debug_string(), detail::quoted(body.name), detail::quoted(body.id), num(body.scale),
              num(body.angle), flag(body.link), detail::pair_text(body.phase));
        } else {
          // Wraps the body's own text in the kind name. A new body type without a debug_string
          // fails to compile here instead of dropping out of the text.
          return fmt::format("{}({})", name, body.debug_string());
        }
      },
      v_);
}

}  // namespace ostrel::doc::effects
