// Make: new layers, groups, fill and adjustment layers, layers via copy or cut, a layer copied into
// a new document, and new documents, each an engine command of its own.
#include <array>
#include <cmath>

#include "atn/atn.hpp"
#include "atn/converters.hpp"

namespace ostrel::cmds::atn_cmds {
namespace {

// Read by code in new_document and by engine name in document_descriptor, so one row covers both
// directions.
constexpr std::array<NamePair, 5> DOC_MODES = {
    {{"RGBM", "rgb"}, {"Grys", "grayscale"}, {"CMYM", "cmyk"}, {"LbCM", "lab"}, {"Mltc", "multichannel"}}};

// A layer or group descriptor holding the name when the parameters give one.
Descriptor named(std::string_view cls, const Value& params) {
  Descriptor out = object(cls);
  if (auto name = jstr(params, "name")) out = std::move(out).with("Nm  ", text_value(*name));
  return out;
}

// Width and height are required. The other members are copied only when the descriptor has them,
// except resolution, which falls back to 72.
FromResult new_document(const Descriptor& n) {
  const auto w = get_num(n, "Wdth");
  const auto h = get_num(n, "Hght");
  if (!w || !h) return unmapped();
  const double r = get_num(n, "Rslt").value_or(72.0);
  const auto pixels = [&n, r](std::string_view key, double v) {
    // A size not given in pixels is taken as points, 72 to the inch: 144 at a resolution of 300
    // becomes 144 * 300 / 72 = 600 pixels. The resolution must therefore be known before this
    // runs.
    return std::round(unit_float(item(n, key), "#Pxl") ? v : v * r / 72.0);
  };
  Value params{{"width", pixels("Wdth", *w)}, {"height", pixels("Hght", *h)}, {"resolution", r}};
  if (auto name = get_text(n, "Nm  ")) params["name"] = *name;
  if (const d::Value* md = item(n, "Md  ")) {
    if (const auto* t = md->as<d::val::Type>()) {
      const std::string cls = trimmed(t->c.id);
      // A mode outside the table leaves "mode" unset instead of failing the whole document.
      for (const NamePair& m : DOC_MODES) {
        if (m.ps == cls) params["mode"] = m.engine;
      }
    }
  }
  if (auto depth = get_num(n, "Dpth")) params["depth"] = *depth;
  if (auto fill = get_enum(n, "Fl  ")) {
    // Any other fill is read as white, but with no fill entry at all "background" stays unset.
    params["background"] = *fill == "BckC" ? "backgroundColor" : *fill == "Trns" ? "transparent" : "white";
  }
  return step("file.new", std::move(params));
}

// Fills each gap with a default, so empty parameters still describe a complete document of 1920 by
// 1080 at 72, 8 bits deep, on white. Sizes are written in pixels, so new_document reads them back
// without scaling.
Descriptor document_descriptor(const Value& params) {
  Descriptor doc = object("Dcmn");
  if (auto name = jstr(params, "name")) doc = std::move(doc).with("Nm  ", text_value(*name));
  if (auto mode = jstr(params, "mode")) {
    // The short name "gray" is accepted too; on import the mode comes back as "grayscale".
    const std::string_view m = *mode == "gray" ? "grayscale" : std::string_view(*mode);
    for (const NamePair& row : DOC_MODES) {
      if (row.engine == m) doc = std::move(doc).with("Md  ", d::val::Type{class_of(row.ps)});
    }
  }
  std::string_view fill = "Wht ";
  if (auto bg = jstr(params, "background")) {
    if (*bg == "transparent") fill = "Trns";
    if (*bg == "backgroundColor") fill = "BckC";
  }
  return std::move(doc)
      .with("Wdth", unit("#Pxl", jnum(params, "width").value_or(1920)))
      .with("Hght", unit("#Pxl", jnum(params, "height").value_or(1080)))
      .with("Rslt", unit("#Rsl", jnum(params, "resolution").value_or(72)))
      .with("Fl  ", enm("Fl  ", fill))
      .with("Dpth", integer(jnum(params, "depth").value_or(8)));
}

// The class in the "null" reference says what is made, and the object under "Usng" holds its
// settings. Plain layers and groups can do without that object; adjustment and fill layers need it
// for their "Type".
FromResult layer_shapes(const Descriptor& desc) {
  const auto* ref = ref_at(desc, "null");
  if (!ref) return unmapped();
  const Descriptor* u = object_of(item(desc, "Usng"));
  const Descriptor* t = u ? object_of(item(*u, "Type")) : nullptr;
  const auto cls = ref_class(first(ref));
  if (!cls) return unmapped();
  if (*cls == "Lyr") {
    Value params = Value::object();
    if (u) {
      if (auto name = get_text(*u, "Nm  ")) params["name"] = *name;
      // Photoshop stores a percentage and the engine a fraction: 50 becomes 0.5, and make_to
      // multiplies by 100 again.
      if (auto opacity = get_num(*u, "Opct")) params["opacity"] = *opacity / 100.0;
      if (auto mode = get_enum(*u, "Md  ")) {
        // A blend mode without a label is left out and the layer is still made, so it gets the
        // command's own default.
        if (auto label = blend_label(*mode)) params["mode"] = *label;
      }
    }
    return step("layer.new.layer", std::move(params));
  }
  if (*cls == "layerSection") {
    Value params = Value::object();
    if (u) {
      if (auto name = get_text(*u, "Nm  ")) params["name"] = *name;
    }
    // A reference to source layers separates grouping existing layers from making an empty group.
    // make_to writes one under "From" for layer.groupLayers alone.
    return step(get_ref(desc) ? "layer.groupLayers" : "layer.new.group", std::move(params));
  }
  if (*cls == "AdjL") {
    if (!t) return unmapped();
    const AdjustmentRow* row = adjustment_by_class(trimmed(t->class_id));
    if (!row) return unmapped();
    return adjustment_steps(*row, "layer.newAdjustmentLayer.", *t);
  }
  if (*cls == "contentLayer") {
    // The fill kinds handled below are string ids, so a class given as a four-letter code is
    // refused before its text is compared. A string id matching neither kind falls through to
    // unmapped.
    if (!t || t->class_id.kind != d::Id::Kind::String) return unmapped();
    if (t->class_id.bytes == "solidColorLayer") {
      Value params = Value::object();
      if (const Descriptor* c = object_of(item(*t, "Clr "))) {
        // A colour that cannot be turned into hex is omitted, and the fill layer is still created
        // without it.
        if (auto hex = color_hex(*c)) params["color"] = *hex;
      }
      return step("layer.newFillLayer.solidColor", std::move(params));
    }
    if (t->class_id.bytes == "patternLayer") {
      auto params = pattern_params(*t);
      if (!params) return unmapped();
      return step("layer.newFillLayer.pattern", std::move(*params));
    }
  }
  return unmapped();
}

}  // namespace

FromResult make_from(const Descriptor& desc) {
  if (desc.items.empty()) return unmapped();
  // A layer copied into a new document.
  const auto* null_ref = ref_at(desc, "null");
  const auto* using_ref = ref_at(desc, "Usng");
  const d::ReferenceItem* null_first = first(null_ref);
  // Tested first because "null" holds a document class here and layer_shapes has no case for that.
  // If the source is not a usable layer or group, the checks below still get their turn.
  if (null_first && ref_class(null_first) == "Dcmn" && std::holds_alternative<d::ref::ClassRef>(*null_first) &&
      first(using_ref)) {
    const auto cls = ref_class(first(using_ref));
    auto layer = cls == "Lyr" || cls == "layerSection" ? layer_target(*using_ref) : std::nullopt;
    if (layer) {
      (*layer)["document"] = "new";
      if (auto name = get_text(desc, "Nm  ")) (*layer)["documentName"] = *name;
      // In this event "Nm  " names the new document and "LyrN" the copied layer, while in a plain
      // Duplicate event "Nm  " names the layer.
      if (auto name = get_text(desc, "LyrN")) (*layer)["name"] = *name;
      return step("layer.duplicate", std::move(*layer));
    }
  }
  if (const Descriptor* n = object_of(item(desc, "Nw  "))) {
    // "Usng" was read as a reference above; here it is an enumerated value saying that the new
    // layer comes from the selection.
    if (get_enum(desc, "Usng") == "Slct") {
      // A missing or false copy flag means a cut. Neither command is given a name, so a named
      // layer becomes two steps: the copy or cut, then a rename of the result.
      StepList list{{get_bool(desc, "Cpy ") == true ? "layer.new.layerViaCopy" : "layer.new.layerViaCut", Value::object()}};
      if (auto name = get_text(*n, "Nm  ")) list.push_back({"layer.renameLayer", Value{{"name", *name}}});
      return steps(std::move(list));
    }
    for (const d::Item& it : n->items) {
      // Only the first string key "preset" is looked at. If it holds text, whatever the text, the
      // document comes from the clipboard; otherwise it is built from its sizes.
      if (it.key.kind != d::Id::Kind::String || it.key.bytes != "preset") continue;
      if (it.value.as<d::val::Text>()) return step("file.newFromClipboard", Value::object());
      break;
    }
    return new_document(*n);
  }
  return layer_shapes(desc);
}

std::optional<Descriptor> make_to(std::string_view id, const Value& params) {
  Descriptor out = event_descriptor();
  if (id == "layer.new.layer") {
    Descriptor layer = named("Lyr ", params);
    if (auto opacity = jnum(params, "opacity")) layer = std::move(layer).with("Opct", unit("#Prc", *opacity * 100));
    if (auto mode = jstr(params, "mode")) {
      if (auto ps = blend_ps(*mode)) layer = std::move(layer).with("Md  ", enm("BlnM", *ps));
    }
    return std::move(out).with("null", class_ref("Lyr ")).with("Usng", obj(std::move(layer)));
  }
  if (id == "layer.new.group") {
    return std::move(out).with("null", class_ref("layerSection")).with("Usng", obj(named("layerSection", params)));
  }
  if (id == "layer.groupLayers") {
    return std::move(out)
        .with("null", class_ref("layerSection"))
        .with("From", target_ref("Lyr "))
        .with("Usng", obj(named("layerSection", params)));
  }
  if (id == "layer.duplicate") {
    // The other half of the split with duplicate_to: a copy within the same document is refused
    // here and written there.
    if (jstr(params, "document") != "new") return std::nullopt;
    out = std::move(out).with("null", class_ref("Dcmn")).with("Usng", layer_ref(params));
    if (auto name = jstr(params, "documentName")) out = std::move(out).with("Nm  ", text_value(*name));
    if (auto name = jstr(params, "name")) out = std::move(out).with("LyrN", text_value(*name));
    return out;
  }
  if (id == "layer.new.layerViaCut" || id == "layer.new.layerViaCopy") {
    out = std::move(out).with("Nw  ", obj(object("Lyr "))).with("Usng", enm("ArSl", "Slct"));
    // The flag is written for a copy only, as make_from takes its absence to mean a cut.
    if (id == "layer.new.layerViaCopy") out = std::move(out).with("Cpy ", boolean(true));
    return out;
  }
  if (id == "layer.newFillLayer.solidColor") {
    Descriptor fill = object("solidColorLayer");
    if (auto hex = jstr(params, "color")) {
      if (auto c = color_desc(*hex)) fill = std::move(fill).with("Clr ", obj(std::move(*c)));
    }
    return std::move(out)
        .with("null", class_ref("contentLayer"))
        .with("Usng", obj(object("contentLayer").with("Type", obj(std::move(fill)))));
  }
  if (id == "layer.newFillLayer.pattern") {
    // A pattern given by "path" is refused before pattern_desc is asked, so the step is reported
    // or skipped by export_actions.
    if (member(params, "path")) return std::nullopt;
    auto pattern = pattern_desc(params);
    if (!pattern) return std::nullopt;
    return std::move(out)
        .with("null", class_ref("contentLayer"))
        .with("Usng", obj(object("contentLayer").with("Type", obj(std::move(*pattern)))));
  }
  constexpr std::string_view ADJUSTMENT = "layer.newAdjustmentLayer.";
  if (id.starts_with(ADJUSTMENT)) {
    // The rest of the id after the prefix selects the row, so "layer.newAdjustmentLayer.levels" is
    // looked up as "levels".
    const AdjustmentRow* row = adjustment_by_suffix(id.substr(ADJUSTMENT.size()));
    if (!row) return std::nullopt;
    std::optional<Descriptor> settings;
    // An empty object means a layer with default settings, so just the class and the default
    // preset kind are written. Anything else, null included, goes to the row's converter, which
    // may refuse it.
    if (params.is_object() && params.empty()) {
      settings = object(row->cls).with(
          "presetKind", d::val::Enumerated{d::Id::make("presetKindType"), d::Id::make("presetKindDefault")});
    } else {
      settings = row->to(params);
    }
    if (!settings) return std::nullopt;
    return std::move(out)
        .with("null", class_ref("AdjL"))
        .with("Usng", obj(object("AdjL").with("Type", obj(std::move(*settings)))));
  }
  if (id == "file.new") return std::move(out).with("Nw  ", obj(document_descriptor(params)));
  if (id == "file.newFromClipboard") {
    return std::move(out).with("Nw  ", obj(object("Dcmn").with("preset", text_value("Clipboard"))));
  }
  // Reached by ids that no branch above handles; converted then tries the next row that lists the
  // command.
  return std::nullopt;
}

}  // namespace ostrel::cmds::atn_cmds
