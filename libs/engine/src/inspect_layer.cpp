/*
 * Describes one layer as a JSON object, calling itself for the children of a group so that a whole
 * subtree comes out nested. The keys shared by all kinds are written first, then those of the
 * layer's own kind, and last the settings that are mentioned only when they differ from the plain
 * case. The caller supplies the selection, the instance counts, the document's metadata and the
 * colour intake, and the same ones are passed down unchanged at each level. Adjustment parameters
 * and the names of embedded files come from the installed services.
 */
#include <algorithm>
#include <variant>

#include "inspect_values.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/doc/advanced_blending_json.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/metadata.hpp"
#include "ostrel/doc/stored_colors.hpp"
#include "ostrel/engine/inspect.hpp"
#include "ostrel/engine/services.hpp"

namespace ostrel::engine::inspect {
namespace {

using base::json::Value;
using values::number;

// The enumerator's value is the index, without a range check, so the names must stay in the order
// of LayerKind and a new kind needs its name at the matching place.
std::string_view kind_name(doc::LayerKind kind) {
  static constexpr std::array<std::string_view, 7> NAMES{"Pixel", "Group", "Adjustment",  "Fill",
                                                         "Type",  "Shape", "Smart Object"};
  return NAMES[static_cast<std::size_t>(kind)];
}

Value artboard(const doc::Artboard& a) {
  Value out = Value::object();
  out["rect"] = values::rect(a.rect);
  // A custom colour is named, not shown.
  static constexpr std::array<std::string_view, 4> BACKGROUNDS{"white", "black", "transparent", "custom"};
  // Picked by the position of the active alternative: index 2 gives "transparent". The names must
  // follow the order of the variant's alternatives.
  out["background"] = BACKGROUNDS[a.background.variant().index()];
  out["preset"] = a.preset;
  return out;
}

Value adjustment(const doc::adjust::Adjustment& a, const color::light::ColorIntake& colors) {
  Value out = Value::object();
  // A foreign adjustment has no kind of its own and reports as Invert, with no parameters.
  out["kind"] = doc::adjust::command_kind_id(a.kind()).value_or("invert");
  // Its parameters as the commands take them, colours included.
  doc::adjust::Adjustment given = a;
  // The visitor overwrites each colour in place with its shown form, which is why it works on a
  // copy and the layer keeps its stored colours.
  doc::for_each_adjustment_color(given, [&](std::array<float, 3>& rgb) { rgb = colors.shown_rgb(rgb); });
  out["params"] =
      a.kind() == doc::adjust::Kind::Unsupported ? Value::object() : services().adjustment_params(given);
  return out;
}

// A source is either embedded or linked, and the linked branch relies on that when it dereferences
// without a test.
Value smart_source(const doc::SmartSource& source, const doc::Metadata& metadata) {
  Value out = Value::object();
  if (const auto* embedded = source.embedded()) {
    out["kind"] = "embedded";
    out["fileName"] = embedded->file_name;
    return out;
  }
  const std::string& path = source.linked()->path;
  // A linked path can also be the key of a file the metadata holds. Such a source is reported as
  // embedded under the name found, with the path kept as its uuid; only when the lookup finds
  // nothing is it shown as linked.
  if (std::optional<std::string> name = services().embedded_file_name(metadata, path)) {
    out["kind"] = "embedded";
    out["fileName"] = std::move(*name);
    out["uuid"] = path;
    return out;
  }
  out["kind"] = "linked";
  out["path"] = path;
  return out;
}

void add_smart(Value& out, const doc::SmartObject& smart, const InstanceCounts& instances,
               const doc::Metadata& metadata) {
  Value filters = Value::array();
  for (const doc::SmartFilter& f : smart.smart_filters) {
    Value filter = Value::object();
    filter["command"] = f.command;
    filter["params"] = f.params.get();
    filter["visible"] = f.visible;
    filter["opacity"] = number(f.opacity);
    filter["blend"] = color::blend::label(f.blend);
    filters.push_back(std::move(filter));
  }
  out["smartFilters"] = std::move(filters);
  // Separate from each filter's own `visible`: a filter can be marked visible while the whole
  // stack is switched off.
  out["smartFiltersEnabled"] = smart.filters_enabled;
  out["smartSource"] = smart_source(smart.source, metadata);
  Value contents = Value::object();
  contents["id"] = smart.contents_id;
  const auto it = instances.find(smart.contents_id);
  // An id missing from the counts is reported as 1, since this layer itself is an instance; this
  // matters when the counts were gathered from a list that does not include it.
  contents["instances"] = it == instances.end() ? std::size_t{1} : it->second;
  out["smartContents"] = std::move(contents);
}

// Both pairs flattened into one array, the two black values before the two white ones.
Value slider(const doc::BlendRange& r) {
  return Value::array({r.black[0], r.black[1], r.white[0], r.white[1]});
}

// Each key here is left out when there is nothing to tell, so a missing key means the default and
// not an unknown value.
void add_tail(Value& out, const doc::Layer& layer) {
  if (layer.excluded_channels != 0) {
    Value channels = Value::array();
    // The stored bits mark excluded channels and the output marks included ones, so the sense is
    // inverted: a mask of binary 0010 gives [true, false, true, true].
    for (unsigned bit = 0; bit < 4; ++bit) channels.push_back((layer.excluded_channels & (1u << bit)) == 0);
    out["channels"] = std::move(channels);
  }
  if (layer.advanced != doc::AdvancedBlending{})
    out["advancedBlending"] = base::json::value_of(layer.advanced);
  Value blend_if = Value::array();
  for (std::size_t i = 0; i < layer.blend_if.ranges.size(); ++i) {
    const doc::BlendRangePair& pair = layer.blend_if.ranges[i];
    if (doc::is_full(pair)) continue;
    Value entry = Value::object();
    // The position among all ranges, not among the entries written. If only range 2 is narrowed,
    // the array has a single entry and its channel is 2.
    entry["channel"] = i;
    entry["thisLayer"] = slider(pair[0]);
    entry["underlying"] = slider(pair[1]);
    blend_if.push_back(std::move(entry));
  }
  if (!blend_if.empty()) out["blendIf"] = std::move(blend_if);
  if (!layer.effects.items.empty()) {
    Value items = Value::array();
    for (const doc::effects::Effect& e : layer.effects.items) {
      Value item = Value::object();
      item["kind"] = doc::effects::label(e.kind());
      item["enabled"] = e.enabled();
      items.push_back(std::move(item));
    }
    Value effects = Value::object();
    // The switch for all the effects together; each item carries its own `enabled` beside it, and
    // neither is folded into the other.
    effects["enabled"] = layer.effects.enabled;
    effects["items"] = std::move(items);
    out["effects"] = std::move(effects);
  }
  if (layer.video) {
    const doc::VideoData& video = *layer.video;
    Value v = Value::object();
    // The source takes two shapes: an object with the file's path, or the plain string "blank" for
    // any other alternative.
    if (const auto* file = std::get_if<doc::VideoFile>(&video.source)) {
      Value source = Value::object();
      source["file"] = file->path;
      v["source"] = std::move(source);
    } else {
      v["source"] = "blank";
    }
    v["frames"] = video.frames.size();
    v["fps"] = number(video.fps);
    v["showAltered"] = video.show_altered;
    out["video"] = std::move(v);
  }
}

}  // namespace

Value layer_sel(const doc::Layer& layer, const std::vector<doc::LayerId>& selected,
                const InstanceCounts& instances, const doc::Metadata& metadata,
                const color::light::ColorIntake& colors) {
  // Pixel layers always have bounds (an empty surface gives [0, 0, 0, 0]); text, shape and smart
  // layers only once rendered; the other kinds have no pixels of their own.
  const raster::Surface* pixels = layer.surface();

  Value out = Value::object();
  out["id"] = layer.id.value;
  out["name"] = layer.name;
  out["kind"] = kind_name(layer.content.kind());
  out["visible"] = layer.visible;
  out["labelColor"] = doc::label_color_id(layer.label);
  out["opacity"] = number(layer.opacity);
  out["fill"] = number(layer.fill_opacity);
  out["blend"] = color::blend::label(layer.blend);
  out["clipped"] = layer.clipped;
  out["hasMask"] = layer.mask.has_value();
  out["hasVectorMask"] = layer.vector_mask.has_value();
  // Null without a vector mask, so that a missing mask can be told from one that is switched off.
  out["vectorMaskEnabled"] = layer.vector_mask ? Value(layer.vector_mask->enabled) : Value();
  out["bounds"] = pixels ? values::rect(pixels->content_bounds()) : Value();
  // True only for a layer listed itself; a child of a selected group is not marked on that
  // account.
  out["selected"] = std::ranges::find(selected, layer.id) != selected.end();
  out["linkGroup"] = layer.link_group ? Value(*layer.link_group) : Value();

  const doc::LayerContent& content = layer.content;
  // At most one branch applies. A kind with no branch here, such as a pixel or fill layer, is
  // described by the common keys and the tail alone.
  if (const doc::GroupContent* group = content.group()) {
    Value children = Value::array();
    for (auto it = group->children.rbegin(); it != group->children.rend(); ++it) {
      children.push_back(layer_sel(*it, selected, instances, metadata, colors));
    }
    out["children"] = std::move(children);
    out["expanded"] = group->expanded;
    if (group->artboard) out["artboard"] = artboard(*group->artboard);
  } else if (const doc::adjust::Adjustment* a = content.adjustment()) {
    out["adjustment"] = adjustment(*a, colors);
  } else if (const doc::TextLayer* text = content.text()) {
    Value t = Value::object();
    t["text"] = text->text;
    t["font"] = text->font_family;
    t["sizePt"] = number(text->size_pt);
    out["text"] = std::move(t);
  } else if (const doc::SmartObject* smart = content.smart()) {
    add_smart(out, *smart, instances, metadata);
  }
  add_tail(out, layer);
  return out;
}

}  // namespace ostrel::engine::inspect
