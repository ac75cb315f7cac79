// Layer comps (resource 1065 with each layer's 'cmls' settings), artboards ('artb') and the guides
// an artboard lists.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/base/saturating.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/metadata.hpp"
#include "psd/blocks.hpp"
#include "psd/resource_maps.hpp"

namespace ostrel::io::comps_map {
namespace {

namespace d = psd::descriptor;
using blocks::find;
using blocks::Items;

// A whole number: floats rounded half away from zero and saturated, integers as they are.
std::optional<std::int64_t> whole(const d::Value* v, bool comp_too = true) {
  // A null value gives nullopt, so callers can pass a lookup result without checking it. With
  // comp_too false a LargeInteger is refused, which parse_artboard asks for on its rectangle
  // edges.
  if (!v) return std::nullopt;
  const auto from_float = [](double x) -> std::optional<std::int64_t> {
    return base::saturating_cast<std::int64_t>(std::round(x));
  };
  if (const auto* x = v->as<d::val::Double>()) return from_float(x->v);
  if (const auto* x = v->as<d::val::UnitFloat>()) return from_float(x->v);
  if (const auto* x = v->as<d::val::Integer>()) return x->v;
  if (comp_too)
    if (const auto* x = v->as<d::val::LargeInteger>()) return x->v;
  return std::nullopt;
}

// A missing value and one of another type both read as an empty string, so callers cannot tell
// them from empty text.
std::string text_or_empty(const d::Value* v) {
  const auto* t = v ? v->as<d::val::Text>() : nullptr;
  return t ? t->s.to_string_lossy() : std::string();
}

// An object without items is treated like an absent one, so callers test a single null pointer.
const d::Descriptor* obj_with_items(const d::Value* v) {
  const d::Descriptor* o = blocks::object_of(v);
  return o && !o->items.empty() ? o : nullptr;
}

d::Descriptor nul_class_object() {
  return blocks::make_desc("null");
}

// A parse failure becomes nullopt. Bytes left over after the descriptor are not checked here,
// which matters because the writers may add a padding byte.
std::optional<d::VersionedDescriptor> versioned(std::span<const std::uint8_t> bytes) {
  psd::Reader r(bytes);
  auto v = d::VersionedDescriptor::read(r);
  if (!v) return std::nullopt;
  return std::move(*v);
}

// The array type makes the compiler insist on a four-character key. The result points into
// layer.psd_blocks and is valid only while that list is unchanged.
const doc::PsdBlock* first_block(const doc::Layer& layer, const char (&key)[5]) {
  for (const doc::PsdBlock& b : layer.psd_blocks)
    if (b.key == psd::code(key)) return &b;
  return nullptr;
}

// The top-left corner the layer's positions are measured from.
std::optional<std::pair<std::int32_t, std::int32_t>> origin_of(const doc::Layer& layer) {
  // decode_comps adds this corner to stored offsets and write_cmls subtracts it, so both must
  // derive it the same way. Text, shape and smart layers have one only when their cache is filled,
  // and groups only when they are artboards.
  std::optional<geom::Rect> r;
  const doc::LayerContent& c = layer.content;
  if (const raster::Surface* s = c.raster())
    r = s->content_bounds();
  else if (const auto* t = c.text(); t && t->cache)
    r = t->cache->content_bounds();
  else if (const auto* sh = c.shape(); sh && sh->cache)
    r = sh->cache->content_bounds();
  else if (const auto* so = c.smart(); so && so->cache)
    r = so->cache->content_bounds();
  else if (const auto* g = c.group(); g && g->artboard)
    r = g->artboard->rect;
  // Empty bounds have no meaningful corner, so such a layer gets no comp positions.
  if (!r || r->is_empty()) return std::nullopt;
  return std::pair{r->x0, r->y0};
}

// One entry of a layer's settings list. It can apply to several comps at once, and offset is
// relative to the layer's origin, not a canvas position. An unset visible or offset means the
// entry said nothing about it.
struct Setting {
  std::vector<std::int64_t> comps;
  std::optional<bool> visible;
  std::optional<std::pair<std::int64_t, std::int64_t>> offset;
};

// Goes from the 'shmd' block to its first 'cmls' item, then to the layerSettings list in that
// item's descriptor. Any step that is absent or unreadable ends in an empty list, so the layer
// simply adds no comp states.
std::vector<Setting> settings_of(const doc::Layer& layer) {
  const doc::PsdBlock* shmd = first_block(layer, "shmd");
  if (!shmd || !shmd->data) return {};
  auto items = psd::metadata::parse_shmd(*shmd->data);
  if (!items) return {};
  const psd::metadata::MetadataItem* cmls = nullptr;
  for (const psd::metadata::MetadataItem& i : *items)
    if (i.key == psd::code("cmls")) {
      cmls = &i;
      break;
    }
  if (!cmls) return {};
  const auto root = versioned(cmls->data);
  if (!root) return {};
  const d::Value* list_v = root->descriptor.get("layerSettings");
  const auto* list = list_v ? list_v->as<d::val::List>() : nullptr;
  if (!list) return {};
  std::vector<Setting> out;
  for (const d::Value& v : list->values) {
    const auto* o = v.as<d::val::Object>();
    if (!o) continue;
    Setting s;
    // Ids that are not plain integers are skipped. An entry left with no ids is still returned,
    // and the loop over comps in visit then does nothing with it.
    if (const d::Value* ids = find(o->d.items, "compList"))
      if (const auto* l = ids->as<d::val::List>())
        for (const d::Value& id : l->values)
          if (const auto* n = id.as<d::val::Integer>()) s.comps.push_back(n->v);
    if (const d::Value* e = find(o->d.items, "enab"))
      if (const auto* b = e->as<d::val::Boolean>()) s.visible = b->v;
    if (const d::Descriptor* ofst = obj_with_items(find(o->d.items, "Ofst"))) {
      const auto h = whole(find(ofst->items, "Hrzn"));
      const auto v2 = whole(find(ofst->items, "Vrtc"));
      // An offset needs both axes; with one of them absent the whole offset is dropped instead of
      // assuming zero.
      if (h && v2) s.offset = std::pair{*h, *v2};
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Appends a state to each comp that a layer's settings name, handling a group before its children.
// out.comps must already be filled, because ids are looked up there.
void visit(std::span<const doc::Layer> layers, Decoded& out, doc::LayerComp& last) {
  for (const doc::Layer& layer : layers) {
    const auto origin = origin_of(layer);
    for (const Setting& s : settings_of(layer)) {
      // An entry with neither value is what setting_value writes for a layer that has no state in
      // a comp, so skipping it keeps empty states from appearing after a save and reload.
      if (!s.offset && !s.visible) continue;
      std::optional<std::pair<std::int32_t, std::int32_t>> position;
      // Comp states hold absolute corners: an origin x of 100 with a stored Hrzn of -30 becomes
      // 70. Without an origin the position stays unset, but the visibility is still recorded.
      if (origin && s.offset) {
        const std::int64_t x = std::int64_t{origin->first} + s.offset->first;
        const std::int64_t y = std::int64_t{origin->second} + s.offset->second;
        const auto fits = [](std::int64_t v) {
          return v >= std::numeric_limits<std::int32_t>::min() &&
                 v <= std::numeric_limits<std::int32_t>::max();
        };
        if (fits(x) && fits(y)) {
          position = std::pair{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
        } else {
          out.warnings.push_back(
              fmt::format("layer \"{}\": layer comp position offset ({}, {}) is out of range; that position "
                          "was not imported",
                          std::string(layer.name), s.offset->first, s.offset->second));
        }
      }
      for (std::int64_t id : s.comps) {
        doc::LayerComp* comp = nullptr;
        // Id 0 stands for the last document state, which has no entry in the resource's own list.
        if (id == 0) {
          comp = &last;
        } else {
          // The first comp with the id wins and unknown ids are ignored. The cast matches the one
          // in decode_comps, so a stored -1 is 4294967295 on both sides and still matches.
          for (doc::LayerComp& c : out.comps)
            if (c.id == static_cast<std::uint32_t>(id)) {
              comp = &c;
              break;
            }
        }
        if (comp) comp->states.push_back(doc::CompLayerState{layer.id, s.visible, position, std::nullopt});
      }
    }
    if (const doc::GroupContent* g = layer.content.group()) visit(g->children, out, last);
  }
}

// Builds one layerSettings entry for a single comp, the reverse of what settings_of and visit
// read. A null state still gives an entry, holding just compList, so the comp stays listed for the
// layer.
d::Value setting_value(std::uint32_t comp, const doc::CompLayerState* state,
                       const std::optional<std::pair<std::int32_t, std::int32_t>>& origin) {
  d::Descriptor s = nul_class_object();
  s.name = d::UnicodeString::new_nul("");
  if (state && state->visible) s = std::move(s).with("enab", blocks::boolean(*state->visible));
  if (state && state->position && origin) {
    // Turns the absolute corner back into an offset: position 70 with origin 100 gives -30. The
    // difference of two 32-bit values can need 33 bits, so it is taken in 64.
    const std::int64_t dx = std::int64_t{state->position->first} - origin->first;
    const std::int64_t dy = std::int64_t{state->position->second} - origin->second;
    // An offset that does not fit the 32-bit field is left out, while visibility and the comp id
    // are still written.
    if (dx >= INT32_MIN && dx <= INT32_MAX && dy >= INT32_MIN && dy <= INT32_MAX) {
      d::Descriptor ofst = nul_class_object();
      ofst.name = d::UnicodeString::new_nul("");
      s = std::move(s).with("Ofst",
                            blocks::object(std::move(ofst)
                                               .with("Hrzn", blocks::lng(static_cast<std::int32_t>(dx)))
                                               .with("Vrtc", blocks::lng(static_cast<std::int32_t>(dy)))));
    }
  }
  return blocks::object(
      std::move(s).with("compList", d::val::List{{blocks::lng(static_cast<std::int32_t>(comp))}}));
}

// Includes the per-layer states, so moving or hiding a layer within a comp counts as a change even
// when the comp's own fields are equal.
bool same_comp(const doc::LayerComp& a, const doc::LayerComp& b) {
  return a.id == b.id && a.apply_visibility == b.apply_visibility && a.apply_position == b.apply_position &&
         a.apply_appearance == b.apply_appearance && a.name == b.name && a.comment == b.comment &&
         a.states == b.states;
}

}  // namespace

// Reads the comps from the resource first, then checks the last applied id against them, then lets
// visit attach states from the layers. With no readable resource the layers are not looked at and
// the result is empty.
Decoded decode_comps(const std::vector<std::uint8_t>* resource, std::span<const doc::Layer> layers) {
  Decoded out;
  if (!resource) return out;
  const auto root = versioned(*resource);
  if (!root) return out;
  const Items items = root->descriptor.items;
  if (const d::Value* list_v = find(items, "list"))
    if (const auto* list = list_v->as<d::val::List>())
      for (const d::Value& v : list->values) {
        const auto* o = v.as<d::val::Object>();
        if (!o) continue;
        const auto id = whole(find(o->d.items, "compID"));
        // States and the last applied comp are matched by id, so an entry without one could not be
        // referred to and is dropped.
        if (!id) continue;
        doc::LayerComp c;
        c.id = static_cast<std::uint32_t>(*id);
        c.name = text_or_empty(find(o->d.items, "Nm  "));
        c.comment = text_or_empty(find(o->d.items, "comment"));
        // A bit mask: 5 is 4 + 1, so visibility and appearance are captured and position is not.
        // An absent value reads as 0, which clears all three.
        const auto captured = static_cast<std::uint32_t>(whole(find(o->d.items, "capturedInfo")).value_or(0));
        c.apply_visibility = captured & 1;
        c.apply_position = captured & 2;
        c.apply_appearance = captured & 4;
        out.comps.push_back(std::move(c));
      }
  if (const auto applied = whole(find(items, "lastAppliedComp"))) {
    const auto id = static_cast<std::uint32_t>(*applied);
    // An id that names none of the decoded comps is dropped, so last_applied can be resolved
    // within comps.
    if (std::ranges::any_of(out.comps, [&](const doc::LayerComp& c) { return c.id == id; }))
      out.last_applied = id;
  }
  // The resource has no record for this state, so its name and flags are filled in here. It is
  // kept only when some layer had settings for id 0.
  doc::LayerComp last;
  last.id = 0;
  last.name = "Last Document State";
  last.apply_visibility = true;
  last.apply_position = true;
  visit(layers, out, last);
  if (!last.states.empty()) out.last_document_state = std::move(last);
  return out;
}

// Decodes the imported resource again with the current layers and compares the result with the
// document. Because positions are rebuilt from current origins, moving a layer can also make this
// false. With no kept resource it is true only if the document has no comps, no last applied comp
// and no last state.
bool comps_unchanged(const doc::Document& document) {
  const std::vector<std::uint8_t>* kept = nullptr;
  for (const doc::PsdResource& r : document.metadata.psd_resources)
    if (r.id == 1065 && r.data) {
      kept = r.data.get();
      break;
    }
  const Decoded decoded = decode_comps(kept, document.layers);
  // Comps are compared by index, so the sizes must agree first, and reordering them counts as a
  // change.
  if (decoded.comps.size() != document.layer_comps.size()) return false;
  for (std::size_t i = 0; i < decoded.comps.size(); ++i)
    if (!same_comp(decoded.comps[i], document.layer_comps[i])) return false;
  if (decoded.last_applied != document.last_applied_comp) return false;
  if (decoded.last_document_state.has_value() != document.last_document_state.has_value()) return false;
  // Presence was compared just above, so when the decoded state exists the document's does too and
  // both can be dereferenced.
  return !decoded.last_document_state ||
         same_comp(*decoded.last_document_state, *document.last_document_state);
}

// Without comps there is no resource at all, even if a last document state is present.
std::optional<psd::Bytes> write_comps_resource(const doc::Document& document) {
  if (document.layer_comps.empty()) return std::nullopt;
  d::val::List list;
  for (const doc::LayerComp& c : document.layer_comps) {
    d::Descriptor o = blocks::make_desc("Comp");
    o = std::move(o).with("Nm  ", blocks::text(c.name));
    if (!c.comment.empty()) o = std::move(o).with("comment", blocks::text(c.comment));
    // The same bits that decode_comps tests: visibility and position without appearance give 1 + 2
    // = 3.
    const std::uint32_t info =
        (c.apply_visibility ? 1u : 0u) | (c.apply_position ? 2u : 0u) | (c.apply_appearance ? 4u : 0u);
    o = std::move(o)
            .with("compID", blocks::lng(static_cast<std::int32_t>(c.id)))
            .with("capturedInfo", blocks::lng(static_cast<std::int32_t>(info)));
    list.values.push_back(blocks::object(std::move(o)));
  }
  d::Descriptor root = blocks::make_desc("CompList");
  root = std::move(root).with("list", std::move(list));
  // Left out when no comp was applied, which decode_comps reads back as an unset last_applied.
  if (document.last_applied_comp)
    root = std::move(root).with("lastAppliedComp",
                                blocks::lng(static_cast<std::int32_t>(*document.last_applied_comp)));
  return d::VersionedDescriptor{16, std::move(root)}.to_bytes();
}

// Writes one layer's settings: an entry for each comp in order, then one for id 0. The id 0 entry
// is written even when last is empty. An empty comps list gives nullopt, which comp_settings takes
// as the order to remove the old item.
std::optional<psd::Bytes> write_cmls(std::span<const doc::LayerComp> comps,
                                     const std::optional<doc::LayerComp>& last, const doc::Layer& layer,
                                     std::int32_t psd_id) {
  if (comps.empty()) return std::nullopt;
  const auto origin = origin_of(layer);
  // If a comp holds several states for the layer, the first is the one written.
  const auto state_in = [&](const doc::LayerComp& c) -> const doc::CompLayerState* {
    for (const doc::CompLayerState& s : c.states)
      if (s.layer == layer.id) return &s;
    return nullptr;
  };
  d::val::List settings;
  for (const doc::LayerComp& c : comps) settings.values.push_back(setting_value(c.id, state_in(c), origin));
  settings.values.push_back(setting_value(0, last ? state_in(*last) : nullptr, origin));
  d::Descriptor reference = nul_class_object();
  reference.name = d::UnicodeString::new_nul("");
  reference = std::move(reference).with("Hrzn", blocks::dbl(0.0)).with("Vrtc", blocks::dbl(0.0));
  d::Descriptor root = nul_class_object();
  root = std::move(root)
             .with("origFXRefPoint", blocks::object(std::move(reference)))
             .with("LyrI", blocks::lng(psd_id))
             .with("layerSettings", std::move(settings));
  return d::VersionedDescriptor{16, std::move(root)}.to_bytes();
}

// The rectangle is required with all four edges; without it the block is rejected. Background and
// preset fall back to defaults instead.
std::optional<doc::Artboard> parse_artboard(std::span<const std::uint8_t> block) {
  const auto root = versioned(block);
  if (!root) return std::nullopt;
  const Items items = root->descriptor.items;
  const d::Descriptor* rect = obj_with_items(find(items, "artboardRect"));
  if (!rect) return std::nullopt;
  const auto edge = [&](std::string_view key) -> std::optional<std::int32_t> {
    const auto v = whole(find(rect->items, key), false);
    if (!v) return std::nullopt;
    // Edges beyond 32 bits are pinned to the nearest limit: 3000000000 becomes 2147483647.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(*v, INT32_MIN, INT32_MAX));
  };
  const auto left = edge("Left"), top = edge("Top "), right = edge("Rght"), bottom = edge("Btom");
  if (!left || !top || !right || !bottom) return std::nullopt;
  doc::Artboard a;
  a.rect = geom::Rect{*left, *top, *right, *bottom};
  // A missing type counts as 1, and that and any unlisted number end up as White through the
  // default case.
  switch (whole(find(items, "artboardBackgroundType")).value_or(1)) {
    case 2:
      a.background = doc::ArtboardBackground::Black{};
      break;
    case 3:
      a.background = doc::ArtboardBackground::Transparent{};
      break;
    case 4: {
      std::optional<color::Color> c;
      if (const d::Descriptor* clr = blocks::object_of(find(items, "Clr ")))
        c = blocks::color_from_desc(*clr);
      // An unreadable colour becomes opaque white but stays a custom background, so it is not the
      // same as White when artboard_block compares kinds.
      a.background = c.value_or(color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1});
      break;
    }
    default:
      a.background = doc::ArtboardBackground::White{};
  }
  a.preset = text_or_empty(find(items, "artboardPresetName"));
  return a;
}

psd::Bytes write_artboard(const doc::Artboard& artboard, std::span<const std::uint32_t> guides) {
  d::Descriptor rect = blocks::make_desc("classFloatRect");
  rect = std::move(rect)
             .with("Top ", blocks::dbl(artboard.rect.y0))
             .with("Left", blocks::dbl(artboard.rect.x0))
             .with("Btom", blocks::dbl(artboard.rect.y1))
             .with("Rght", blocks::dbl(artboard.rect.x1));
  d::val::List indices;
  // These are positions in the numbering that guides_in produces, not coordinates.
  for (std::uint32_t g : guides) indices.values.push_back(blocks::lng(static_cast<std::int32_t>(g)));
  // White and type 1 are the starting values for a White background. Transparent changes just the
  // type, so its 'Clr ' entry is still written as white.
  color::Color colour{color::ColorMode::Rgb, {1, 1, 1, 0}, 1};
  std::int32_t type = 1;
  std::visit(
      [&](const auto& bg) {
        using B = std::remove_cvref_t<decltype(bg)>;
        if constexpr (std::is_same_v<B, doc::ArtboardBackground::Black>) {
          colour = color::Color{color::ColorMode::Rgb, {0, 0, 0, 0}, 1};
          type = 2;
        } else if constexpr (std::is_same_v<B, doc::ArtboardBackground::Transparent>) {
          type = 3;
        } else if constexpr (std::is_same_v<B, color::Color>) {
          colour = bg;
          type = 4;
        }
      },
      artboard.background.variant());
  d::Descriptor root = blocks::make_desc("artboard");
  root = std::move(root)
             .with("artboardRect", blocks::object(std::move(rect)))
             .with("guideIndeces", std::move(indices))
             .with("artboardPresetName", blocks::text(artboard.preset))
             .with("Clr ", blocks::object(blocks::color_to_desc(colour)))
             .with("artboardBackgroundType", blocks::lng(type));
  psd::Bytes out = d::VersionedDescriptor{16, std::move(root)}.to_bytes();
  // Pads the block to an even length with one zero byte.
  if (out.size() % 2) out.push_back(0);
  return out;
}

// Vertical and horizontal guides share one numbering, vertical first. With vertical guides at 10
// and 500, a horizontal one at 50 and a rectangle from 0 to 100 both ways, the result is 0 and 2.
// A guide lying exactly on an edge is left out.
std::vector<std::uint32_t> guides_in(const doc::Guides& guides, const geom::Rect& rect) {
  std::vector<std::uint32_t> out;
  std::uint32_t index = 0;
  for (double x : guides.vertical) {
    if (rect.x0 < x && x < rect.x1) out.push_back(index);
    // The index advances for skipped guides too, since it counts places in the full list.
    ++index;
  }
  for (double y : guides.horizontal) {
    if (rect.y0 < y && y < rect.y1) out.push_back(index);
    ++index;
  }
  return out;
}

}  // namespace ostrel::io::comps_map
