// Select (a layer, a neighbour in the stack, the targeted channel, a history step, a tool) and Hide
// and Show (the visibility of the layers a list of references names).
#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Translates Select, Hide and Show between events and commands for layers, channels and history.
// Select is decided by the class and form of the first item in the "null" reference, with an
// optional modifier that adds to or removes from the layer selection. Hide and Show run through
// one shared reader, which gives one step per reference and fails as a whole if any of them is not
// a layer it can name. The writers build the same shapes back from a command id and its
// parameters.
bool ends_with(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.ends_with(tail); }

// Both ids are made directly from their long names, which need no padding.
Descriptor with_modifier(Descriptor d, std::string_view value) {
  return std::move(d).with("selectionModifier",
                           d::val::Enumerated{d::Id::make("selectionModifierType"), d::Id::make(value)});
}

}  // namespace

FromResult select_from(const Descriptor& desc) {
  const auto* ref = ref_at(desc, "null");
  const d::ReferenceItem* it = first(ref);
  if (!it) return unmapped();
  // The item is known to be non-null here, so ref_class has a value to dereference.
  const std::string cls = *ref_class(it);
  const Target f = target(it);
  // An absent modifier becomes empty text, which matches neither known value and so means a plain
  // selection.
  const std::string modifier = get_enum(desc, "selectionModifier").value_or("");
  const bool add = modifier == "addToSelection";
  const bool enumerated = f.kind == Target::Kind::Enumerated;
  if (cls == "Lyr") {
    if (f.kind == Target::Kind::Name) {
      Value params{{"layer", f.text}};
      if (add) params["mode"] = "add";
      // With any other modifier no mode is set, which select_to treats the same as "replace".
      if (modifier == "removeFromSelection") params["mode"] = "remove";
      return step("layer.select", std::move(params));
    }
    // The modifier matters for the two neighbours, where adding has a command of its own; the top
    // and bottom cases below do not look at it.
    if (enumerated && f.text == "Frwr") return step(add ? "layer.addAboveToSelection" : "layer.selectAbove", Value::object());
    if (enumerated && f.text == "Bckw") return step(add ? "layer.addBelowToSelection" : "layer.selectBelow", Value::object());
    if (enumerated && f.text == "Frnt") return step("layer.selectTop", Value::object());
    if (enumerated && f.text == "Back") return step("layer.selectBottom", Value::object());
  }
  if (cls == "Chnl" && enumerated) {
    // The composite goes by the document's colour mode, so four codes lead to the same parameter.
    if (f.text == "RGB" || f.text == "Lab" || f.text == "Gry" || f.text == "CMYK")
      return step("channel.target", Value{{"channel", "composite"}});
    if (f.text == "Msk") return step("channel.target", Value{{"channel", "mask"}});
    // Targeting the channel that is already targeted gives no step, and is reported with the flag
    // set, as the choice of a tool is.
    if (f.text == "Trgt") return unmapped(true);
  }
  // Only the two relative moves have a command; other history states reach the end and are
  // unmapped.
  if (cls == "HstS" && enumerated) {
    if (f.text == "Prvs") return step("edit.undo", Value::object());
    if (f.text == "Nxt") return step("edit.redo", Value::object());
  }
  // The choice of a tool changes no document.
  if (f.kind == Target::Kind::Class && (ends_with(cls, "Tl") || ends_with(cls, "Tool"))) return unmapped(true);
  return unmapped();
}

std::optional<Descriptor> select_to(std::string_view id, const Value& params) {
  // Shared start of the neighbour, top and bottom commands, which differ just in the ordinal and a
  // possible modifier.
  const auto ordinal = [](std::string_view value) { return event_descriptor().with("null", layer_ordinal_ref(value)); };
  if (id == "layer.select") {
    const auto layer = jstr(params, "layer");
    if (!layer) return std::nullopt;
    Descriptor out = event_descriptor().with("null", name_ref("Lyr ", *layer));
    // A missing mode and "replace" both write no modifier, while unknown text fails so that it is
    // not mistaken for a plain selection.
    if (auto mode = jstr(params, "mode")) {
      if (*mode == "add") {
        out = with_modifier(std::move(out), "addToSelection");
      } else if (*mode == "remove") {
        out = with_modifier(std::move(out), "removeFromSelection");
      } else if (*mode != "replace") {
        return std::nullopt;
      }
    }
    return std::move(out).with("MkVs", boolean(false));
  }
  if (id == "layer.selectAbove") return ordinal("Frwr");
  if (id == "layer.selectBelow") return ordinal("Bckw");
  if (id == "layer.selectTop") return ordinal("Frnt");
  if (id == "layer.selectBottom") return ordinal("Back");
  if (id == "layer.addAboveToSelection") return with_modifier(ordinal("Frwr"), "addToSelection");
  if (id == "layer.addBelowToSelection") return with_modifier(ordinal("Bckw"), "addToSelection");
  if (id == "channel.target") {
    // The composite is the default and is written with the RGB code, one of the four that
    // select_from reads back as "composite".
    std::string_view value = "RGB ";
    if (auto channel = jstr(params, "channel")) {
      if (*channel == "mask") {
        value = "Msk ";
      } else if (*channel != "composite") {
        return std::nullopt;
      }
    }
    d::val::Reference r;
    r.items.push_back(d::ref::Enumerated{chnl_class(), code("Chnl"), code(value)});
    return event_descriptor().with("null", std::move(r)).with("MkVs", boolean(false));
  }
  if (id == "edit.undo" || id == "edit.redo") {
    d::val::Reference r;
    // The padded "Nxt " is trimmed on reading, which is why select_from compares with "Nxt".
    r.items.push_back(d::ref::Enumerated{class_of("HstS"), code("Ordn"), code(id == "edit.undo" ? "Prvs" : "Nxt ")});
    return event_descriptor().with("null", std::move(r));
  }
  return std::nullopt;
}

// Accepts a single reference or a list of them and emits one step per reference, in order. The id
// says whether the steps hide or show.
FromResult visibility_from(const Descriptor& desc, std::string_view id) {
  const d::Value* v = item(desc, "null");
  if (!v) return unmapped();
  std::vector<const std::vector<d::ReferenceItem>*> targets;
  if (const auto* r = v->as<d::val::Reference>()) {
    targets.push_back(&r->items);
  } else if (const auto* list = v->as<d::val::List>()) {
    for (const d::Value& e : list->values) {
      // List entries that are not references are skipped; if none is left, the event is unmapped.
      if (const auto* r = e.as<d::val::Reference>()) targets.push_back(&r->items);
    }
    if (targets.empty()) return unmapped();
  } else {
    return unmapped();
  }
  StepList out;
  for (const auto* ref : targets) {
    // Only a layer's visibility is a layer command: hiding a channel must not hide the active layer.
    if (ref_class(first(ref)) != "Lyr") return unmapped();
    // One target that cannot be expressed discards the steps gathered so far, so a partial change
    // of visibility is not returned. An empty reference has already failed the class test above.
    auto layer = layer_target(*ref);
    if (!layer) return unmapped();
    out.push_back({std::string(id), std::move(*layer)});
  }
  return steps(std::move(out));
}

FromResult hide_from(const Descriptor& d) { return visibility_from(d, "layer.hideLayers"); }
FromResult show_from(const Descriptor& d) { return visibility_from(d, "layer.showLayers"); }

// Hide and Show take the same target, so the id is not needed here. The reference goes into a list
// even though there is one; visibility_from reads that form as well.
std::optional<Descriptor> visibility_to(std::string_view, const Value& params) {
  d::val::List list;
  list.values.push_back(layer_ref(params));
  return event_descriptor().with("null", std::move(list));
}

}  // namespace ostrel::cmds::atn_cmds
