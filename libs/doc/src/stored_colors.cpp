/*
 * Walks the colours stored in fills, effects, layers, text style sheets and adjustments, and
 * converts them between colour intakes. The for_each functions find the colours and pass them by
 * reference, so a visitor can rewrite them in place. store_given_colors and carry_colors are built
 * on those walks and supply the conversion as the visitor. A colour field that the walks do not
 * reach is therefore not converted either.
 */
#include "ostrel/doc/stored_colors.hpp"

#include <type_traits>
#include <variant>

#include "ostrel/base/json.hpp"
#include "ostrel/color/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::doc {

using Visit = base::FunctionRef<void(color::Color&)>;

// A solid fill gives one visit and a gradient one per stop, in stop order. A pattern fill holds
// neither alternative, so nothing is visited.
void for_each_fill_color(Fill& fill, Visit visit) {
  if (color::Color* solid = std::get_if<color::Color>(&fill.variant())) visit(*solid);
  if (GradientFill* gradient = std::get_if<GradientFill>(&fill.variant()))
    for (auto& stop : gradient->stops) visit(stop.second);
}

namespace {

void visit_paint(effects::FxPaint& paint, Visit visit) {
  if (color::Color* solid = std::get_if<color::Color>(&paint.variant())) visit(*solid);
  if (effects::Gradient* gradient = std::get_if<effects::Gradient>(&paint.variant()))
    for (auto& stop : gradient->stops) visit(stop.second);
}

}  // namespace

// The branches are chosen at compile time by the effect's type. A new effect type that carries a
// colour needs its own branch, since an unmatched type compiles and is silently skipped.
void for_each_effect_color(effects::Effect& effect, Visit visit) {
  using namespace effects;
  std::visit(
      [&](auto& body) {
        using B = std::remove_cvref_t<decltype(body)>;
        if constexpr (std::is_same_v<B, Shadow> || std::is_same_v<B, ColorOverlay> ||
                      std::is_same_v<B, Satin>) {
          visit(body.color);
        } else if constexpr (std::is_same_v<B, Glow> || std::is_same_v<B, StrokeFx>) {
          visit_paint(body.paint, visit);
        } else if constexpr (std::is_same_v<B, GradientOverlay>) {
          for (auto& stop : body.gradient.stops) visit(stop.second);
        } else if constexpr (std::is_same_v<B, Bevel>) {
          visit(body.highlight_color);
          visit(body.shadow_color);
        }
      },
      effect.variant());
}

// Covers the layer's effects, its content and, for groups, all descendants by recursion.
// Adjustment colours are left out because they are plain float triples; for_each_adjustment_color
// walks those.
void for_each_stored_color(Layer& layer, Visit visit) {
  for (auto& effect : layer.effects.items) for_each_effect_color(effect, visit);
  LayerContent& content = layer.content;
  if (Fill* fill = content.fill()) for_each_fill_color(*fill, visit);
  if (TextLayer* text = content.text()) {
    // The text layer's base colour and the colours of its runs are separate values, so both need a
    // visit.
    visit(text->color);
    for (auto& run : text->runs) visit(run.style.color);
  }
  if (vector::ShapeLayer* shape = content.shape()) {
    if (shape->fill) for_each_fill_color(*shape->fill, visit);
    if (shape->stroke) for_each_fill_color(shape->stroke->paint, visit);
  }
  if (GroupContent* group = content.group()) {
    if (group->artboard) {
      // An artboard background is visited just when its variant holds a custom colour.
      if (color::Color* custom = std::get_if<color::Color>(&group->artboard->background.variant()))
        visit(*custom);
    }
    for (Layer& child : group->children) for_each_stored_color(child, visit);
  }
}

void for_each_sheet_color(text_styles::TextStyles& sheet, Visit visit) {
  // The attributes are kept as their JSON: only a colour that reads as one is visited.
  const auto one = [&](text_styles::JsonBox& attrs) {
    base::json::Value& v = attrs.get();
    if (!v.is_object()) return;
    const auto it = v.find("color");
    if (it == v.end()) return;
    // The read produces a separate value, so the visitor changes a copy that must be written back
    // afterwards. A colour that fails to read leaves the attributes untouched, while one that
    // reads is rewritten even if the visitor changed nothing.
    auto c = base::json::read<color::Color>(*it);
    if (!c) return;
    visit(*c);
    *it = base::json::value_of(*c);
  };
  for (auto& def : sheet.character) one(def.attrs);
  for (auto& def : sheet.paragraph) one(def.char_attrs);
  one(sheet.basic.char_attrs);
}

void for_each_adjustment_color(adjust::Adjustment& adjustment,
                               base::FunctionRef<void(std::array<float, 3>&)> visit) {
  // A black-and-white adjustment without a tint has nothing to visit.
  if (auto* bw = std::get_if<adjust::BlackWhite>(&adjustment.variant()); bw && bw->tint) visit(*bw->tint);
  if (auto* map = std::get_if<adjust::GradientMap>(&adjustment.variant()))
    for (auto& stop : map->stops) visit(stop.second);
}

void for_each_adjustment_color(Layer& layer, base::FunctionRef<void(std::array<float, 3>&)> visit) {
  if (adjust::Adjustment* adjustment = layer.content.adjustment())
    for_each_adjustment_color(*adjustment, visit);
  // The recursion reaches adjustment layers nested in groups at any depth.
  if (GroupContent* group = layer.content.group())
    for (Layer& child : group->children) for_each_adjustment_color(child, visit);
}

// Nothing records that a fill has been converted, so call this once for newly given colours: a
// second call would run stored on values that are already stored. When the document's intake does
// not decode, the fill stays as it is.
void store_given_colors(const Document& document, Fill& fill) {
  const color::light::ColorIntake intake = color_intake(document);
  if (intake.decodes()) for_each_fill_color(fill, [&](color::Color& c) { c = intake.stored(c); });
}

void store_given_colors(const Document& document, effects::Effect& effect) {
  const color::light::ColorIntake intake = color_intake(document);
  if (intake.decodes()) for_each_effect_color(effect, [&](color::Color& c) { c = intake.stored(c); });
}

void store_given_colors(const Document& document, Layer& layer) {
  const color::light::ColorIntake intake = color_intake(document);
  if (!intake.decodes()) return;
  // Two walks are needed because the first sees color::Color values and the second the float
  // triples of adjustments.
  for_each_stored_color(layer, [&](color::Color& c) { c = intake.stored(c); });
  for_each_adjustment_color(layer, [&](std::array<float, 3>& rgb) { rgb = intake.stored_rgb(rgb); });
}

void carry_colors(effects::Effect& effect, const color::light::ColorIntake& from,
                  const color::light::ColorIntake& to) {
  // Equal intakes return early, so the values stay bit for bit the same instead of going through a
  // needless round trip.
  if (from == to) return;
  // Goes through the shown colour: from turns the stored value into what is shown, and to turns
  // that into its own stored form. Exchanging from and to would convert the opposite way.
  for_each_effect_color(effect, [&](color::Color& c) { c = to.stored(from.shown(c)); });
}

void carry_colors(Fill& fill, const color::light::ColorIntake& from, const color::light::ColorIntake& to) {
  if (from == to) return;
  for_each_fill_color(fill, [&](color::Color& c) { c = to.stored(from.shown(c)); });
}

}  // namespace ostrel::doc
