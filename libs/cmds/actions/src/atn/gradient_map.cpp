// Gradient Map: only the colour stops and the two flags cross; the rest of Photoshop's gradient is
// written with fixed values.
#include <algorithm>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {

// A missing gradient or stop list, or one stop that cannot be read, fails the whole conversion, so
// a gradient never arrives with some of its stops lost. An empty list is accepted and gives an
// empty "stops".
std::optional<Value> gradient_map_from(const Descriptor& desc) {
  const Descriptor* grad = object_of(item(desc, "Grad"));
  if (!grad) return std::nullopt;
  const d::Value* colors = item(*grad, "Clrs");
  const auto* list = colors ? colors->as<d::val::List>() : nullptr;
  if (!list) return std::nullopt;
  Value stops = Value::array();
  for (const d::Value& e : list->values) {
    const auto* o = e.as<d::val::Object>();
    if (!o) return std::nullopt;
    const auto at = get_num(o->d, "Lctn");
    const Descriptor* c = object_of(item(o->d, "Clr "));
    if (!at || !c) return std::nullopt;
    auto hex = color_hex(*c);
    if (!hex) return std::nullopt;
    // Locations run from 0 to 4096 and become fractions: 2048 gives 0.5. The clamp holds stray
    // locations within 0 to 1.
    stops.push_back(Value::array({std::clamp(*at / 4096.0, 0.0, 1.0), *hex}));
  }
  Value out{{"stops", std::move(stops)}};
  // The flags are copied only when present; gradient_map_to writes both and uses false for a
  // missing one.
  if (auto reverse = get_bool(desc, "Rvrs")) out["reverse"] = *reverse;
  if (auto dither = get_bool(desc, "Dthr")) out["dither"] = *dither;
  return out;
}

std::optional<Descriptor> gradient_map_to(const Value& params) {
  const Value* stops = member(params, "stops");
  if (!stops || !stops->is_array()) return std::nullopt;
  d::val::List colors;
  for (const Value& s : *stops) {
    // A stop is a pair of position and colour text. Further elements are ignored, but one
    // malformed stop fails the export.
    if (!s.is_array() || s.size() < 2 || !s[0].is_number() || !s[1].is_string()) return std::nullopt;
    auto c = color_desc(s[1].get_ref<const std::string&>());
    if (!c) return std::nullopt;
    // This reverses the import's division, so 0.25 is written as 1024. The midpoint is fixed at 50
    // because gradient_map_from does not keep it.
    colors.values.push_back(obj(object("Clrt")
                                    .with("Clr ", obj(std::move(*c)))
                                    .with("Type", enm("Clry", "UsrS"))
                                    .with("Lctn", integer(s[0].get<double>() * 4096.0))
                                    .with("Mdpn", integer(50))));
  }
  // Two stops at full opacity, one at each end, make the gradient opaque along its whole length.
  d::val::List transparency;
  for (double at : {0.0, 4096.0}) {
    transparency.values.push_back(
        obj(object("TrnS").with("Opct", unit("#Prc", 100)).with("Lctn", integer(at)).with("Mdpn", integer(50))));
  }
  Descriptor gradient = object("Grdn")
                            .with("Nm  ", text_value("Custom"))
                            .with("GrdF", enm("GrdF", "CstS"))
                            .with("Intr", dbl(4096))
                            .with("Clrs", std::move(colors))
                            .with("Trns", std::move(transparency));
  return object("GdMp")
      .with("Grad", obj(std::move(gradient)))
      .with("Rvrs", boolean(jbool(params, "reverse").value_or(false)))
      .with("Dthr", boolean(jbool(params, "dither").value_or(false)));
}

}  // namespace ostrel::cmds::atn_cmds
