// Free Transform of a layer or of the selection, the rotations and the flips of the canvas or of a
// layer.
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Gives the reference that stands for the selection: the property `fsel` on chnl_class().
// transform_from tests for that same pair to recognise a selection, so a change here has to be
// matched there.
d::Value selection_ref() {
  d::val::Reference r;
  r.items.push_back(d::ref::Property{chnl_class(), code("fsel")});
  return r;
}

}  // namespace

// Collects the numbers into `p` first and picks the command last, because the same values can end
// up in select.transformSelection, layer.translate or edit.transform. Whatever cannot be expressed
// in one of them makes the whole event unmapped, not half converted.
FromResult transform_from(const Descriptor& desc) {
  const auto* ref = ref_at(desc, "null");
  if (!ref) return unmapped();
  Value p = Value::object();
  if (const Descriptor* ofst = object_of(item(desc, "Ofst"))) {
    // An offset that is present has to yield both pixel components. An absent one is accepted and
    // leaves dx and dy out of `p`.
    if (ofst->items.empty()) return unmapped();
    const auto* h = unit_float(item(*ofst, "Hrzn"), "#Pxl");
    const auto* v = unit_float(item(*ofst, "Vrtc"), "#Pxl");
    if (!h || !v) return unmapped();
    // A NaN or infinite component is dropped, not refused, so a later reader of `p` sees it as
    // absent.
    if (std::isfinite(h->v)) p["dx"] = h->v;
    if (std::isfinite(v->v)) p["dy"] = v->v;
  }
  if (auto x = get_num(desc, "Wdth")) p["scaleX"] = *x;
  if (auto x = get_num(desc, "Hght")) p["scaleY"] = *x;
  if (auto x = get_num(desc, "Angl")) p["rotate"] = *x;
  // No parameter built here can carry these two, so the event is given up instead of losing part
  // of its effect.
  if (item(desc, "Skew") || item(desc, "Usng")) return unmapped();
  bool translation = true;
  // An empty `p` also counts as a translation, so an event without offset, scale or angle becomes
  // a layer.translate by 0, 0. A scale or angle that is present clears the flag, even at a value
  // that changes nothing.
  for (const auto& [k, v] : p.items()) translation = translation && (k == "dx" || k == "dy");
  const d::ReferenceItem* it = first(ref);
  if (!it) return unmapped();
  const std::string cls = *ref_class(it);
  const Target t = target(it);
  // This has to come before the `Lyr ` test, which would turn the selection away. The selection
  // keeps fractional offsets and takes no interpolation.
  if (cls == "Chnl" && t.kind == Target::Kind::Property && t.text == "fsel")
    return step("select.transformSelection", std::move(p));
  if (cls != "Lyr") return unmapped();
  auto layer = layer_target(*ref);
  if (!layer) return unmapped();
  // A pure move is rounded to whole pixels, halves going away from zero: dx 10.4 and dy -2.5
  // become 10 and -3. A move combined with a scale or an angle keeps its fractions below.
  if (translation) {
    (*layer)["dx"] = std::round(p.value("dx", 0.0));
    (*layer)["dy"] = std::round(p.value("dy", 0.0));
    return step("layer.translate", std::move(*layer));
  }
  for (const auto& [k, v] : p.items()) (*layer)[k] = v;
  if (auto intr = get_enum(desc, "Intr")) {
    auto name = interpolation_of(*intr);
    // Another interpolation name does not make the step fail; the step simply goes without the
    // parameter.
    if (name == "bicubic" || name == "bilinear" || name == "nearest") (*layer)["interpolation"] = *name;
  }
  return step("edit.transform", std::move(*layer));
}

// Goes the other way for two of the three commands; layer.translate gets nullopt here. A quad,
// matrix or rect has no counterpart in the descriptor built below, so those parameters give
// nullopt as well.
std::optional<Descriptor> transform_to(std::string_view id, const Value& params) {
  if (member(params, "quad") || member(params, "matrix") || member(params, "rect")) return std::nullopt;
  d::Value ref;
  if (id == "select.transformSelection") {
    ref = selection_ref();
  } else if (id == "edit.transform") {
    ref = layer_ref(params);
  } else {
    return std::nullopt;
  }
  // The offset is written even when the step has none, with 0 for a missing component. Parameters
  // of just scaleX 50 give an `Ofst` of 0, 0 and a `Wdth` of 50 percent, and no `Hght` or `Angl`.
  Descriptor out = event_descriptor()
                       .with("null", std::move(ref))
                       .with("FTcs", enm("QCSt", "Qcsa"))
                       .with("Ofst", obj(object("Ofst")
                                             .with("Hrzn", unit("#Pxl", jnum(params, "dx").value_or(0)))
                                             .with("Vrtc", unit("#Pxl", jnum(params, "dy").value_or(0)))));
  if (auto x = jnum(params, "scaleX")) out = std::move(out).with("Wdth", unit("#Prc", *x));
  if (auto x = jnum(params, "scaleY")) out = std::move(out).with("Hght", unit("#Prc", *x));
  if (auto x = jnum(params, "rotate")) out = std::move(out).with("Angl", unit("#Ang", *x));
  if (auto name = jstr(params, "interpolation")) {
    if (auto ps = lookup_back(*name)) out = std::move(out).with("Intr", enm("Intp", *ps));
  }
  return out;
}

FromResult rotate_from(const Descriptor& desc) {
  const auto a = get_num(desc, "Angl");
  if (!a) return unmapped();
  // Brings the angle into 0 to 360 so that equal turns compare equal: -90 becomes 270, and 450
  // becomes 90. fmod keeps the sign of its input, hence the correction for negative results.
  double r = std::fmod(*a, 360.0);
  if (r < 0) r += 360.0;
  const bool layer = targets_layer(desc);
  // The tolerance lets an angle that is off by floating-point noise still count as an exact
  // quarter turn.
  if (std::fabs(r - 90) < 1e-6) return step(layer ? "edit.transform.rotate90Cw" : "image.imageRotation.90cw", Value::object());
  if (std::fabs(r - 270) < 1e-6)
    return step(layer ? "edit.transform.rotate90Ccw" : "image.imageRotation.90ccw", Value::object());
  if (std::fabs(r - 180) < 1e-6) return step(layer ? "edit.transform.rotate180" : "image.imageRotation.180", Value::object());
  if (layer) return unmapped();
  // Built from the angle as read, not from `r`: -30 gives 30 with `ccw`, where `r` would have been
  // 330. An angle of 0 ends up here too, as 0 with `cw`.
  return step("image.rotation.arbitrary", Value{{"angle", std::fabs(*a)}, {"direction", *a < 0 ? "ccw" : "cw"}});
}

// A counterclockwise quarter turn is written as -90, which rotate_from brings back to 270 and so
// to the same command. The layer form differs from the canvas form by its `null` reference.
std::optional<Descriptor> rotate_to(std::string_view id, const Value& params) {
  const auto canvas = [](double angle) { return event_descriptor().with("Angl", unit("#Ang", angle)); };
  const auto layer = [](double angle) {
    return event_descriptor().with("null", target_ref("Lyr ")).with("Angl", unit("#Ang", angle));
  };
  if (id == "image.imageRotation.90cw") return canvas(90);
  if (id == "image.imageRotation.90ccw") return canvas(-90);
  if (id == "image.imageRotation.180") return canvas(180);
  if (id == "edit.transform.rotate90Cw") return layer(90);
  if (id == "edit.transform.rotate90Ccw") return layer(-90);
  if (id == "edit.transform.rotate180") return layer(180);
  if (id == "image.rotation.arbitrary") {
    const auto angle = jnum(params, "angle");
    if (!angle) return std::nullopt;
    // A direction other than `ccw`, or none, leaves the sign of the angle as it is.
    return canvas(jstr(params, "direction") == "ccw" ? -*angle : *angle);
  }
  return std::nullopt;
}

FromResult flip_from(const Descriptor& desc) {
  const auto axis = get_enum(desc, "Axis");
  if (!axis) return unmapped();
  const bool layer = targets_layer(desc);
  // Each axis other than `Hrzn` takes the vertical branch below; a missing axis was already turned
  // away.
  if (*axis == "Hrzn")
    return step(layer ? "edit.transform.flipHorizontal" : "image.imageRotation.flipCanvasHorizontal", Value::object());
  return step(layer ? "edit.transform.flipVertical" : "image.imageRotation.flipCanvasVertical", Value::object());
}

// The command id alone decides the result. The layer reference is what separates a layer flip from
// a canvas flip when flip_from reads the event back.
std::optional<Descriptor> flip_to(std::string_view id, const Value&) {
  const auto flip = [](bool layer, std::string_view axis) {
    Descriptor out = event_descriptor();
    if (layer) out = std::move(out).with("null", target_ref("Lyr "));
    return std::move(out).with("Axis", enm("Ornt", axis));
  };
  if (id == "edit.transform.flipHorizontal") return flip(true, "Hrzn");
  if (id == "edit.transform.flipVertical") return flip(true, "Vrtc");
  if (id == "image.imageRotation.flipCanvasHorizontal") return flip(false, "Hrzn");
  if (id == "image.imageRotation.flipCanvasVertical") return flip(false, "Vrtc");
  return std::nullopt;
}

}  // namespace ostrel::cmds::atn_cmds
