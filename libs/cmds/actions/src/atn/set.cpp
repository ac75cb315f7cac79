// Set: the selection, Quick Mask, a layer's properties and label colour, the Background made a
// layer, and the settings of an adjustment or pattern fill layer. The reference's class and form
// say which.
#include <array>
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Translates the Set event, whose meaning depends on what it targets, to and from selection, Quick
// Mask, layer, adjustment and pattern commands. set_from looks at the first item of the "null"
// reference and hands over to one helper per kind of target, which then reads the new value under
// "T   ". set_to goes by command id and builds the matching pair of target and value. Opacity and
// fill are percentages in descriptors and fractions in JSON, so both directions scale by 100.
// Helpers return unmapped rather than guess when a needed value is missing.
constexpr std::array<NamePair, 8> LABEL_COLORS = {{{"None", "none"},
                                                   {"Rd", "red"},
                                                   {"Orng", "orange"},
                                                   {"Ylw", "yellow"},
                                                   {"Grn", "green"},
                                                   {"Bl", "blue"},
                                                   {"Vlt", "violet"},
                                                   {"Gry", "gray"}}};

// The selection is addressed as a property of the channel class, the same pair that set_from tests
// for.
d::Value selection_ref() {
  d::val::Reference r;
  r.items.push_back(d::ref::Property{chnl_class(), code("fsel")});
  return r;
}

// A missing value or one of another kind gives false, so this alone does not prove that a number
// is there.
bool is_unit(const d::Value* v, std::string_view u) { return unit_float(v, u) != nullptr; }

// Gives the conversion step first and, if the new layer differs from the defaults, a second step
// for its properties. The order matters, as the second step addresses a layer that the first one
// makes.
FromResult layer_from_background(const Descriptor& desc) {
  StepList list{{"layer.new.layerFromBackground", Value{{"ifPresent", true}, {"select", false}}}};
  Value props{{"layer", "Layer 0"}};
  if (const Descriptor* t = object_of(item(desc, "T   "))) {
    if (auto name = get_text(*t, "Nm  ")) props["name"] = *name;
    // An opacity of 100 is the default and is dropped, within a small tolerance; 50 is passed on
    // as 0.5.
    if (auto opacity = get_num(*t, "Opct"); opacity && std::fabs(*opacity - 100) > 1e-9) props["opacity"] = *opacity / 100;
    // Normal is the default as well and adds nothing, whereas an unknown mode makes the whole
    // event unmapped.
    if (auto mode = get_enum(*t, "Md  "); mode && *mode != "Nrml") {
      auto label = blend_label(*mode);
      if (!label) return unmapped();
      props["blend"] = *label;
    }
  }
  // The layer name is always in there, so more than one entry means that a property was added.
  if (props.size() > 1) list.push_back({"layer.setProps", std::move(props)});
  return steps(std::move(list));
}

// Splits one event into at most two steps, because the label colour has a command of its own.
// Name, opacity, fill, blend and visibility share the other.
FromResult layer_properties(const Descriptor& desc, const std::vector<d::ReferenceItem>& ref) {
  auto props = layer_target(ref);
  if (!props) return unmapped();
  const Descriptor* t = object_of(item(desc, "T   "));
  if (!t) return unmapped();
  StepList list;
  if (auto color = get_enum(*t, "Clr ")) {
    for (const NamePair& c : LABEL_COLORS) {
      if (rtrim(c.ps) == *color) {
        // The copy is taken while props holds just the target, so the label step carries no other
        // property. It is also queued ahead of the step that may rename the layer, while the old
        // name in its parameters still fits. An unknown label colour adds no step and is no
        // failure.
        Value params = *props;
        params["color"] = c.engine;
        list.push_back({"layer.setLabelColor", std::move(params)});
      }
    }
  }
  if (auto name = get_text(*t, "Nm  ")) (*props)["name"] = *name;
  if (auto opacity = get_num(*t, "Opct")) (*props)["opacity"] = *opacity / 100;
  if (auto fill = get_num(*t, "fillOpacity")) (*props)["fill"] = *fill / 100;
  if (auto mode = get_enum(*t, "Md  ")) {
    auto label = blend_label(*mode);
    if (!label) return unmapped();
    (*props)["blend"] = *label;
  }
  if (auto visible = get_bool(*t, "Vsbl")) (*props)["visible"] = *visible;
  bool more = false;
  // Counting entries would not do here: for the targeted layer props starts out empty, and for a
  // named one it starts with "layer". Hence the search for any key besides the target.
  for (const auto& [k, v] : props->items()) more = more || k != "layer";
  if (more) list.push_back({"layer.setProps", std::move(*props)});
  // Reached empty when the descriptor held no property known here.
  if (list.empty()) return unmapped();
  return steps(std::move(list));
}

// The new selection comes in one of three forms: an ordinal for all, none or the previous one, a
// reference to a channel to load, or an object with a shape. Each form is tried in turn by its
// type.
FromResult selection(const Descriptor& desc) {
  const d::Value* t = item(desc, "T   ");
  if (!t) return unmapped();
  if (const auto* e = t->as<d::val::Enumerated>()) {
    const std::string v = trimmed(e->value);
    if (v == "Al") return step("select.all", Value::object());
    if (v == "None") return step("select.deselect", Value::object());
    if (v == "Prvs") return step("select.reselect", Value::object());
    return unmapped();
  }
  if (const auto* r = t->as<d::val::Reference>()) {
    const d::ReferenceItem* it = first(&r->items);
    // Only channels can be loaded as a selection; an empty reference fails here too.
    if (!it || ref_class(it) != "Chnl") return unmapped();
    const Target g = target(it);
    if (g.kind == Target::Kind::Enumerated && g.text == "Trsp")
      return step("select.loadSelection", Value{{"channel", "transparency"}});
    if (g.kind == Target::Kind::Enumerated && g.text == "Trgt")
      return step("select.loadSelection", Value{{"channel", "targeted"}});
    // Any other channel is passed on by its name, untrimmed.
    if (g.kind == Target::Kind::Name) return step("select.loadSelection", Value{{"channel", g.text}});
    return unmapped();
  }
  const auto* o = t->as<d::val::Object>();
  if (!o) return unmapped();
  const Descriptor& shape = o->d;
  if (shape.class_id.bytes == "Plgn") {
    // A missing list of points leaves the array empty and is caught by the count check below.
    const auto* pts = get_list(shape);
    Value points = Value::array();
    if (pts) {
      for (const d::Value& p : *pts) {
        const auto* po = p.as<d::val::Object>();
        if (!po) return unmapped();
        const auto x = get_num(po->d, "Hrzn");
        const auto y = get_num(po->d, "Vrtc");
        // Edges relative to the canvas need its size, which only playback knows.
        if (!x || !y || is_unit(item(po->d, "Hrzn"), "#Prc") || is_unit(item(po->d, "Vrtc"), "#Prc"))
          return unmapped();
        // Coordinates are kept as read, without the rounding that rectangles get.
        points.push_back(Value::array({*x, *y}));
      }
    }
    // Fewer than three points enclose no area.
    if (points.size() < 3) return unmapped();
    return step("select.lasso", Value{{"points", std::move(points)}});
  }
  if (shape.class_id.bytes == "Rctn" || shape.class_id.bytes == "Elps") {
    const auto top = get_num(shape, "Top ");
    const auto left = get_num(shape, "Left");
    const auto bottom = get_num(shape, "Btom");
    const auto right = get_num(shape, "Rght");
    if (!top || !left || !bottom || !right) return unmapped();
    // get_num has dropped the units, so the edges are checked again here: a percentage would
    // otherwise be taken for a plain coordinate.
    for (std::string_view edge : {"Top ", "Left", "Btom", "Rght"}) {
      if (is_unit(item(shape, edge), "#Prc")) return unmapped();
    }
    // The size is rounded from the unrounded edges, not from the rounded ones: left 10.4 and right
    // 20.6 give x 10 and width 10. Edges in reverse order give a size of 0 instead of a negative
    // one.
    Value params{{"x", std::round(*left)},
                 {"y", std::round(*top)},
                 {"width", std::max(std::round(*right - *left), 0.0)},
                 {"height", std::max(std::round(*bottom - *top), 0.0)}};
    // The flag is added for ellipses alone, and set_to treats its absence as a rectangle.
    if (shape.class_id.bytes == "Elps") params["ellipse"] = true;
    return step("select.rect", std::move(params));
  }
  return unmapped();
}

// The class of the new value picks the row of the adjustment table, whose from function reads the
// settings. An unknown class, or settings that function refuses, leaves the event unmapped.
FromResult adjustment_settings(const Descriptor& desc) {
  const Descriptor* t = object_of(item(desc, "T   "));
  if (!t) return unmapped();
  const AdjustmentRow* row = adjustment_by_class(trimmed(t->class_id));
  if (!row) return unmapped();
  auto params = row->from(*t);
  if (!params) return unmapped();
  return step("layer.setAdjustment", std::move(*params));
}

FromResult pattern_settings(const Descriptor& desc) {
  const Descriptor* t = object_of(item(desc, "T   "));
  // The class must be stored as a string id. The check on the kind comes on top of the text, so
  // the same letters under another kind of id do not match.
  if (!t || t->class_id.kind != d::Id::Kind::String || t->class_id.bytes != "patternLayer") return unmapped();
  auto params = pattern_params(*t);
  // A descriptor without any known pattern setting would give a step that changes nothing, so it
  // is refused.
  if (!params || params->empty()) return unmapped();
  return step("layer.fill.pattern.set", std::move(*params));
}

// Writes whichever layer properties are present into one event. "layer" picks the target and
// "name" is the new name, so a rename needs both unless it is meant for the targeted layer.
std::optional<Descriptor> layer_properties_to(const Value& params) {
  Descriptor t = object("Lyr ");
  if (auto name = jstr(params, "name")) t = std::move(t).with("Nm  ", text_value(*name));
  // The inverse of the reader's division: 0.5 is written as 50 percent.
  if (auto opacity = jnum(params, "opacity")) t = std::move(t).with("Opct", unit("#Prc", *opacity * 100));
  if (auto fill = jnum(params, "fill")) t = std::move(t).with("fillOpacity", unit("#Prc", *fill * 100));
  if (auto blend = jstr(params, "blend")) {
    // An unknown blend mode fails the command as a whole, and so does an unknown label colour
    // further down; neither is dropped silently.
    auto ps = blend_ps(*blend);
    if (!ps) return std::nullopt;
    t = std::move(t).with("Md  ", enm("BlnM", *ps));
  }
  if (auto visible = jbool(params, "visible")) t = std::move(t).with("Vsbl", boolean(*visible));
  if (auto color = jstr(params, "color")) {
    const NamePair* row = nullptr;
    for (const NamePair& c : LABEL_COLORS) {
      if (c.engine == *color) row = &c;
    }
    if (!row) return std::nullopt;
    t = std::move(t).with("Clr ", enm("Clr ", row->ps));
  }
  // With nothing to set there is no event to write. This also catches properties of the wrong JSON
  // type, which the readers treat as missing.
  if (t.items.empty()) return std::nullopt;
  return event_descriptor().with("null", layer_ref(params)).with("T   ", obj(std::move(t)));
}

}  // namespace

FromResult set_from(const Descriptor& desc) {
  const auto* ref = ref_at(desc, "null");
  const d::ReferenceItem* it = first(ref);
  if (!it) return unmapped();
  const std::string cls = *ref_class(it);
  const Target f = target(it);
  if (cls == "Lyr") {
    // The Background must be singled out before the general case, because layer_target accepts
    // this property too and would turn the conversion into a plain change of properties.
    if (f.kind == Target::Kind::Property && f.text == "Bckg") return layer_from_background(desc);
    return layer_properties(desc, *ref);
  }
  if (cls == "Chnl" && f.kind == Target::Kind::Property && f.text == "fsel") return selection(desc);
  if (cls == "Prpr" && f.kind == Target::Kind::Property && f.text == "QucM")
    return step("select.editInQuickMaskMode", Value{{"on", true}});
  // Adjustment and pattern settings are read for the targeted layer alone; other forms of these
  // references are unmapped.
  if (cls == "AdjL" && f.kind == Target::Kind::Enumerated && f.text == "Trgt") return adjustment_settings(desc);
  if (cls == "contentLayer" && f.kind == Target::Kind::Enumerated && f.text == "Trgt") return pattern_settings(desc);
  return unmapped();
}

std::optional<Descriptor> set_to(std::string_view id, const Value& params) {
  // The target is the same for all selection commands, so they differ just in the value passed in
  // here.
  const auto selection_to = [](d::Value value) {
    return event_descriptor().with("null", selection_ref()).with("T   ", std::move(value));
  };
  if (id == "select.all") return selection_to(enm("Ordn", "Al"));
  if (id == "select.deselect") return selection_to(enm("Ordn", "None"));
  if (id == "select.reselect") return selection_to(enm("Ordn", "Prvs"));
  if (id == "select.rect") {
    const auto x = jnum(params, "x");
    const auto y = jnum(params, "y");
    const auto w = jnum(params, "width");
    const auto h = jnum(params, "height");
    // All four numbers are required, as an edge cannot be worked out from a part of them.
    if (!x || !y || !w || !h) return std::nullopt;
    // Position and size are turned back into edges: x 10 and width 20 give left 10 and right 30.
    // An absent "ellipse" compares unequal to true and leaves a rectangle.
    const Descriptor shape = object(jbool(params, "ellipse") == true ? "Elps" : "Rctn")
                                 .with("Top ", unit("#Pxl", *y))
                                 .with("Left", unit("#Pxl", *x))
                                 .with("Btom", unit("#Pxl", *y + *h))
                                 .with("Rght", unit("#Pxl", *x + *w));
    return selection_to(obj(shape));
  }
  if (id == "select.lasso") {
    const Value* pts = member(params, "points");
    if (!pts || !pts->is_array()) return std::nullopt;
    d::val::List list;
    for (const Value& p : *pts) {
      // One malformed point fails the whole outline, since leaving it out would change the shape.
      // Elements after the first two are ignored.
      if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
      list.values.push_back(obj(
          object("Pnt ").with("Hrzn", unit("#Pxl", p[0].get<double>())).with("Vrtc", unit("#Pxl", p[1].get<double>()))));
    }
    return selection_to(obj(object("Plgn").with("Pts ", std::move(list))));
  }
  if (id == "select.loadSelection") {
    const auto channel = jstr(params, "channel");
    if (!channel) return std::nullopt;
    d::val::Reference r;
    // "targeted" and "transparency" are reserved words with references of their own; any other
    // text is taken as the name of a channel, matching what selection reads.
    if (*channel == "targeted") {
      r.items.push_back(d::ref::Enumerated{chnl_class(), code("Ordn"), code("Trgt")});
    } else if (*channel == "transparency") {
      r.items.push_back(d::ref::Enumerated{chnl_class(), code("Chnl"), code("Trsp")});
    } else {
      return selection_to(name_ref("Chnl", *channel));
    }
    return selection_to(std::move(r));
  }
  if (id == "select.editInQuickMaskMode") {
    // The event can express switching on alone, so false or a missing flag has no translation.
    if (jbool(params, "on") != true) return std::nullopt;
    return event_descriptor().with("null", quick_mask_ref());
  }
  // Renaming and labelling set parts of the same layer descriptor, so the three commands share one
  // writer.
  if (id == "layer.setProps" || id == "layer.renameLayer" || id == "layer.setLabelColor") {
    return layer_properties_to(params);
  }
  if (id == "layer.setAdjustment") {
    const auto kind = jstr(params, "kind");
    // A missing kind gives a null row and fails like an unknown one. Reading finds rows by
    // descriptor class, writing by this suffix.
    const AdjustmentRow* row = kind ? adjustment_by_suffix(*kind) : nullptr;
    if (!row) return std::nullopt;
    auto settings = row->to(params);
    if (!settings) return std::nullopt;
    return event_descriptor().with("null", target_ref("AdjL")).with("T   ", obj(std::move(*settings)));
  }
  if (id == "layer.fill.pattern.set") {
    // The event written here addresses the targeted content layer, so a command that names a layer
    // or document cannot be expressed and is refused.
    if (member(params, "layer") || member(params, "document")) return std::nullopt;
    auto pattern = pattern_desc(params);
    if (!pattern) return std::nullopt;
    return event_descriptor().with("null", target_ref("contentLayer")).with("T   ", obj(std::move(*pattern)));
  }
  // Written with full opacity and Normal whatever the parameters hold. layer_from_background drops
  // both as defaults, so the event reads back as the conversion step alone.
  if (id == "layer.new.layerFromBackground") {
    d::val::Reference r;
    r.items.push_back(d::ref::Property{class_of("Lyr "), code("Bckg")});
    return event_descriptor()
        .with("null", std::move(r))
        .with("T   ", obj(object("Lyr ").with("Opct", unit("#Prc", 100)).with("Md  ", enm("BlnM", "Nrml"))));
  }
  return std::nullopt;
}

}  // namespace ostrel::cmds::atn_cmds
