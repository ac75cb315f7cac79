/*
 * Adds solid colour and gradient fill layers to a document. Each of the two handlers bound by
 * install reads its parameters into local values first, with the session's tool colours standing
 * in for colours not given, then passes new_fill_layer a callable that builds the fill. That
 * callable runs inside the one given to layer_masks::add_masked_layer, so the layer name and the
 * colours are worked out from the document it hands over. A missing or mistyped style, angle or
 * reverse falls back to a default instead of failing.
 */
#include "fill_layer_cmds.hpp"

#include "fill_family.hpp"

#include <cctype>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/layer_masks.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::fill_layer_cmds {

using namespace engine;

namespace {

using base::json::Value;

constexpr std::string_view SOLID_ID = "layer.newFillLayer.solidColor";
constexpr std::string_view GRADIENT_ID = "layer.newFillLayer.gradient";

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // std::tolower is undefined for negative values other than EOF, so a plain char with its high
  // bit set must pass through unsigned char.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

doc::GradientStyle gradient_style(const Value& params) {
  if (const Value* it = params::member(params, "style"); it && it->is_string()) {
    const std::string s = ascii_lower(it->get_ref<const std::string&>());
    if (s == "radial") return doc::GradientStyle::Radial;
    if (s == "angle") return doc::GradientStyle::Angle;
    if (s == "reflected") return doc::GradientStyle::Reflected;
    if (s == "diamond") return doc::GradientStyle::Diamond;
  }
  // A missing or non-string style ends here, and so does an unknown name: "spiral" gives Linear,
  // not an error.
  return doc::GradientStyle::Linear;
}

// The fill of the new layer from the document.
template <class MakeFill>
EngineResult<Value> new_fill_layer(Session& session, const Value& params, std::string_view id,
                                   std::string_view label, std::string_view prefix, MakeFill make_fill) {
  // Captures by reference, so prefix and make_fill, and the colours make_fill itself refers to,
  // have to live until add_masked_layer has finished with the callable.
  return layer_masks::add_masked_layer(session, params, id, label, [&](const doc::Document& document) {
    return doc::Layer(document.next_layer_name(prefix), make_fill(document));
  });
}

EngineResult<Value> solid_color(Session& session, const Value& params) {
  const params::ColorValue color = params::color_param(params, "color", session.tools.foreground);
  return new_fill_layer(
      session, params, SOLID_ID, "New Color Fill Layer", "Color Fill",
      [&](const doc::Document& document) { return doc::Fill(solid_fill_cmds::in_document(color, document)); });
}

EngineResult<Value> gradient(Session& session, const Value& params) {
  const params::ColorValue from = params::color_param(params, "from", session.tools.foreground);
  const params::ColorValue to = params::color_param(params, "to", session.tools.background);
  float angle = 90.0f;
  bool reverse = false;
  if (const Value* it = params::member(params, "angle"); it && it->is_number()) angle = it->get<float>();
  if (const Value* it = params::member(params, "reverse"); it && it->is_boolean()) reverse = it->get<bool>();
  const doc::GradientStyle style = gradient_style(params);
  return new_fill_layer(session, params, GRADIENT_ID, "New Gradient Fill Layer", "Gradient Fill",
                        [&](const doc::Document& document) {
                          doc::GradientFill g;
                          // Just two stops, at the ends of the 0 to 1 range; the colours are
                          // converted here because the document is known only inside the callable.
                          g.stops = {{0.0f, solid_fill_cmds::in_document(from, document)},
                                     {1.0f, solid_fill_cmds::in_document(to, document)}};
                          g.angle = angle;
                          g.scale = 1.0f;
                          g.style = style;
                          g.reverse = reverse;
                          g.align = true;
                          return doc::Fill(std::move(g));
                        });
}

}  // namespace

void install(engine::Installer& in) {
  in.bind(SOLID_ID, commands::has_doc, solid_color);
  in.bind(GRADIENT_ID, commands::has_doc, gradient);
}

}  // namespace ostrel::cmds::fill_layer_cmds
