// Move (a layer's offset or its place in the stack), Align, Duplicate, Delete and Merge Visible.
#include <array>
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Each row serves both directions: move_to writes value, while move_from accepts value or, where
// offset is not 0, a relative reference. Both "Nxt " and +1 import as bringForward, but export
// writes "Nxt ".
struct Arrange {
  std::string_view command;
  std::string_view value;
  int offset;  // the offset form accepted on import, 0 for none
};
constexpr std::array<Arrange, 4> ARRANGE = {{{"layer.arrange.bringToFront", "Frnt", 0},
                                             {"layer.arrange.bringForward", "Nxt ", 1},
                                             {"layer.arrange.sendBackward", "Prvs", -1},
                                             {"layer.arrange.sendToBack", "Back", 0}}};

constexpr std::array<NamePair, 6> ALIGN = {{{"AdLf", "layer.align.leftEdges"},
                                            {"AdCH", "layer.align.horizontalCenters"},
                                            {"AdRg", "layer.align.rightEdges"},
                                            {"AdTp", "layer.align.topEdges"},
                                            {"AdCV", "layer.align.verticalCenters"},
                                            {"AdBt", "layer.align.bottomEdges"}}};

}  // namespace

// The type found under "T   " decides the meaning: a reference is a change of stacking place, an
// object is a distance. Whatever fits neither is unmapped, which makes import_actions keep the
// event as a step of its own.
FromResult move_from(const Descriptor& desc) {
  const auto* ref = ref_at(desc, "null");
  if (!first(ref) || ref_class(first(ref)) != "Lyr") return unmapped();
  auto layer = layer_target(*ref);
  if (!layer) return unmapped();
  const d::Value* t = item(desc, "T   ");
  if (!t) return unmapped();
  if (const auto* r = t->as<d::val::Reference>()) {
    const Target g = target(first(&r->items));
    for (const Arrange& a : ARRANGE) {
      // Table values keep the padding that move_to writes, so it is trimmed here: "Nxt " has to
      // match "Nxt".
      const bool by_value = g.kind == Target::Kind::Enumerated && g.text == rtrim(a.value);
      // The test for a non-zero table offset matters: without it a file offset of 0 would match
      // the bringToFront row.
      const bool by_offset = g.kind == Target::Kind::Offset && a.offset != 0 && g.offset == a.offset;
      if (by_value || by_offset) return step(a.command, std::move(*layer));
    }
    return unmapped();
  }
  const auto* o = t->as<d::val::Object>();
  if (!o) return unmapped();
  const d::Value* h = item(o->d, "Hrzn");
  const d::Value* v = item(o->d, "Vrtc");
  const auto x = num_of(h);
  const auto y = num_of(v);
  if (!x || !y || !v->as<d::val::UnitFloat>()) return unmapped();
  // Both axes must share a unit because the command has a single units member. Pixel distances are
  // rounded, so 10.4 becomes 10; points keep their fraction and are marked "pt", since move_to
  // takes missing units as pixels.
  if (unit_float(h, "#Pxl") && unit_float(v, "#Pxl")) {
    (*layer)["dx"] = std::round(*x);
    (*layer)["dy"] = std::round(*y);
  } else if (unit_float(h, "#Rlt") && unit_float(v, "#Rlt")) {
    (*layer)["dx"] = *x;
    (*layer)["dy"] = *y;
    (*layer)["units"] = "pt";
  } else {
    return unmapped();
  }
  return step("layer.translate", std::move(*layer));
}

std::optional<Descriptor> move_to(std::string_view id, const Value& params) {
  for (const Arrange& a : ARRANGE) {
    if (a.command == id) {
      return event_descriptor().with("null", layer_ref(params)).with("T   ", layer_ordinal_ref(a.value));
    }
  }
  if (id != "layer.translate") return std::nullopt;
  std::string_view u = "#Pxl";
  // Missing units, or units that are not a string, count as pixels. A string other than "px" or
  // "pt" refuses the step rather than writing a distance in the wrong unit.
  if (const Value* units = member(params, "units"); units && units->is_string()) {
    if (*units == "pt") {
      u = "#Rlt";
    } else if (*units != "px") {
      return std::nullopt;
    }
  }
  // An axis that is not given is written as 0, so {"dx": 12} moves by 12 across and 0 down.
  const Descriptor offset = object("Ofst")
                                .with("Hrzn", unit(u, jnum(params, "dx").value_or(0)))
                                .with("Vrtc", unit(u, jnum(params, "dy").value_or(0)));
  return event_descriptor().with("null", layer_ref(params)).with("T   ", obj(offset));
}

FromResult align_from(const Descriptor& desc) {
  const auto value = get_enum(desc, "Usng");
  if (!value) return unmapped();
  for (const NamePair& a : ALIGN) {
    if (a.ps != *value) continue;
    bool canvas = false;
    for (const d::Item& it : desc.items) {
      // This key is a string id, so both its kind and its text are compared. The first match ends
      // the scan, and a value that is not a boolean counts as false.
      if (it.key.kind != d::Id::Kind::String || it.key.bytes != "alignToCanvas") continue;
      const auto* b = it.value.as<d::val::Boolean>();
      canvas = b && b->v;
      break;
    }
    return step(a.engine, canvas ? Value{{"to", "canvas"}} : Value::object());
  }
  return unmapped();
}

std::optional<Descriptor> align_to(std::string_view id, const Value& params) {
  for (const NamePair& a : ALIGN) {
    if (a.engine != id) continue;
    // The event refers to the targeted layer whatever the parameters say, and alignToCanvas is
    // written even when false.
    return event_descriptor()
        .with("null", target_ref("Lyr "))
        .with("Usng", enm("ADSt", a.ps))
        .with("alignToCanvas", boolean(jstr(params, "to") == "canvas"));
  }
  return std::nullopt;
}

// The class of the referenced item picks the command, layer or document. Other classes are
// unmapped and so kept as they are.
FromResult duplicate_from(const Descriptor& desc) {
  const auto* ref = ref_at(desc, "null");
  const auto cls = ref_class(first(ref));
  if (!cls) return unmapped();
  if (*cls == "Lyr") {
    // A reference here names a destination, which the layer.duplicate parameters built below would
    // silently lose.
    if (ref_at(desc, "T   ")) return unmapped();
    auto layer = layer_target(*ref);
    if (!layer) return unmapped();
    if (auto name = get_text(desc, "Nm  ")) (*layer)["name"] = *name;
    return step("layer.duplicate", std::move(*layer));
  }
  if (*cls == "Dcmn") {
    Value params = Value::object();
    if (auto name = get_text(desc, "Nm  ")) params["name"] = *name;
    if (auto merged = get_bool(desc, "Mrgd")) params["mergedOnly"] = *merged;
    return step("image.duplicate", std::move(params));
  }
  return unmapped();
}

std::optional<Descriptor> duplicate_to(std::string_view id, const Value& params) {
  Descriptor out = event_descriptor();
  if (id == "layer.duplicate") {
    // Copying into a new document is a Make event, written by make_to. Returning nothing lets
    // converted go on to the row that can write it.
    if (jstr(params, "document") == "new") return std::nullopt;
    out = std::move(out).with("null", layer_ref(params));
  } else if (id == "image.duplicate") {
    d::val::Reference r;
    r.items.push_back(d::ref::Enumerated{class_of("Dcmn"), code("Ordn"), code("Frst")});
    out = std::move(out).with("null", std::move(r));
  } else {
    return std::nullopt;
  }
  if (auto name = jstr(params, "name")) out = std::move(out).with("Nm  ", text_value(*name));
  if (auto merged = jbool(params, "mergedOnly")) out = std::move(out).with("Mrgd", boolean(*merged));
  return out;
}

FromResult delete_from(const Descriptor& desc) {
  const auto* ref = ref_at(desc, "null");
  // A Delete event that names nothing clears the selected content; delete_to writes the same bare
  // event for edit.clear.
  if (!ref) return step("edit.clear", Value::object());
  const d::ReferenceItem* it = first(ref);
  if (!it) return unmapped();
  const std::string cls = *ref_class(it);
  if (cls == "Lyr") {
    auto layer = layer_target(*ref);
    if (!layer) return unmapped();
    return step("layer.delete", std::move(*layer));
  }
  const Target t = target(it);
  // Only the targeted channel is read as the layer mask, the same reference that delete_to writes.
  // A channel named in some other way stays unmapped, so it cannot turn into a mask deletion.
  if (cls == "Chnl" && t.kind == Target::Kind::Enumerated && t.text == "Trgt")
    return step("layer.layerMask.delete", Value::object());
  return unmapped();
}

std::optional<Descriptor> delete_to(std::string_view id, const Value& params) {
  if (id == "layer.layerMask.delete") return event_descriptor().with("null", target_ref("Chnl"));
  if (id == "layer.delete") return event_descriptor().with("null", layer_ref(params));
  if (id == "edit.clear") return event_descriptor();
  return std::nullopt;
}

FromResult merge_visible_from(const Descriptor& desc) {
  // get_bool gives an optional, and comparing it with true makes a missing flag the same as false:
  // a plain merge.
  return step(get_bool(desc, "Dplc") == true ? "layer.stampVisible" : "layer.mergeVisible", Value::object());
}

std::optional<Descriptor> merge_visible_to(std::string_view id, const Value&) {
  // Only stamping needs the flag; the other command is the bare event, which merge_visible_from
  // reads back as a merge.
  if (id == "layer.stampVisible") return event_descriptor().with("Dplc", boolean(true));
  return event_descriptor();
}

}  // namespace ostrel::cmds::atn_cmds
