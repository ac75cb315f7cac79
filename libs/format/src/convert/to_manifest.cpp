/*
 * Turns document layers and comps into manifest records, handing tile and blob bytes to the sink
 * and keeping only the references it returns. A layer and its content call each other to walk down
 * through groups, so one call on a top-level layer covers its whole subtree. These conversions
 * neither limit depth nor report errors themselves; nesting is tested by a separate walk, which
 * has to come first if the result is to be loadable.
 */
#include "ostrel/format/convert/to_manifest.hpp"

#include <utility>

#include "fields.hpp"
#include "ostrel/format/convert/hex.hpp"

namespace ostrel::format::convert {

namespace {

// Empty bytes leave the field unset and put nothing in the sink, which the loader reads back as
// empty bytes.
std::optional<std::string> opt_blob(const doc::SharedBytes& bytes, store::Sink& sink) {
  if (!bytes) return std::nullopt;
  return sink.blob(bytes);
}

std::optional<manifest::SurfaceM> opt_surface(const std::optional<raster::Surface>& s, store::Sink& sink) {
  if (!s) return std::nullopt;
  return surface_m(*s, sink);
}

manifest::MaskM mask_m(const doc::LayerMask& mask, store::Sink& sink) {
  return manifest::MaskM{surface_m(mask.surface, sink), mask.enabled, mask.linked, mask.density,
                         mask.feather};
}

manifest::ContentM content_m(const doc::LayerContent& content, store::Sink& sink) {
  return std::visit(
      [&](const auto& c) -> manifest::ContentM {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, raster::Surface>) {
          return manifest::RasterM{surface_m(c, sink)};
        } else if constexpr (std::is_same_v<C, doc::GroupContent>) {
          manifest::GroupM g;
          g.children.reserve(c.children.size());
          // Children keep their order in the list, and each is converted completely, with its
          // tiles and blobs, before the next.
          for (const doc::Layer& child : c.children) g.children.push_back(layer_m(child, sink));
          g.expanded = c.expanded;
          g.artboard = c.artboard;
          return g;
        } else if constexpr (std::is_same_v<C, doc::adjust::Adjustment>) {
          return manifest::AdjustmentM{c};
        } else if constexpr (std::is_same_v<C, doc::Fill>) {
          return manifest::FillM{c};
        } else if constexpr (std::is_same_v<C, doc::TextLayer>) {
          manifest::TextM t;
          copy_text_fields(t, c);
          t.cache = opt_surface(c.cache, sink);
          t.psd_raw = opt_blob(c.psd_raw, sink);
          return t;
        } else if constexpr (std::is_same_v<C, doc::vector::ShapeLayer>) {
          manifest::ShapeM s;
          copy_shape_fields(s, c);
          s.cache = opt_surface(c.cache, sink);
          s.psd_raw = opt_blob(c.psd_raw, sink);
          return s;
        } else {
          // A content type added to the variant without its own branch stops the build here
          // instead of being written as a smart object.
          static_assert(std::is_same_v<C, doc::SmartObject>);
          manifest::SmartM s;
          // The id is written for linked and embedded objects alike, so objects that share
          // contents can still be recognised as sharing after loading.
          s.contents_id = c.contents_id;
          if (const auto* e = c.source.embedded()) {
            s.source = manifest::EmbeddedSourceM{e->file_name, sink.blob(e->blob)};
          } else {
            // A source that is not embedded has to be linked, because the pointer is used without
            // a test.
            s.source = manifest::LinkedSourceM{c.source.linked()->path};
          }
          copy_smart_fields(s, c);
          s.cache = opt_surface(c.cache, sink);
          s.psd_raw = opt_blob(c.psd_raw, sink);
          if (c.filter_mask) s.filter_mask = mask_m(*c.filter_mask, sink);
          s.warp = c.warp;
          s.perspective = c.perspective;
          return s;
        }
      },
      content.variant());
}

}  // namespace

manifest::EffectsM effects_m(const doc::Effects& effects, store::Sink& sink) {
  manifest::EffectsM m;
  m.enabled = effects.enabled;
  m.items = effects.items;
  m.psd_raw = opt_blob(effects.psd_raw, sink);
  if (effects.reference) m.reference = std::pair{effects.reference->x, effects.reference->y};
  return m;
}

// Only the tiles the surface holds are listed; the rest of the plane is described by the default
// pixel alone. A surface without tiles gives an empty list, not an error.
manifest::SurfaceM surface_m(const raster::Surface& surface, store::Sink& sink) {
  manifest::SurfaceM m;
  m.format = surface.format();
  // The stored default bytes are exactly what decoding and re-encoding the default pixel gives for
  // every value a surface can hold, and always one pixel long.
  m.default_pixel = hex(surface.default_bytes());
  m.tiles.reserve(surface.tiles().size());
  for (const auto& [coord, tile] : surface.tiles())
    m.tiles.push_back(manifest::TileRef{coord.tx, coord.ty, sink.tile(surface.format(), tile)});
  return m;
}

manifest::LayerCompM comp_m(const doc::LayerComp& comp, store::Sink& sink) {
  manifest::LayerCompM m;
  copy_comp_fields(m, comp);
  m.states.reserve(comp.states.size());
  for (const doc::CompLayerState& s : comp.states) {
    manifest::CompStateM st;
    // The id is written as it stands, without looking for the layer, so a state pointing to a
    // missing layer is saved as well.
    st.layer = s.layer.value;
    st.visible = s.visible;
    if (s.position) st.position = std::array{s.position->first, s.position->second};
    if (s.appearance) {
      st.appearance =
          manifest::CompAppearanceM{s.appearance->blend, s.appearance->opacity, s.appearance->fill_opacity,
                                    effects_m(s.appearance->effects, sink)};
    }
    m.states.push_back(std::move(st));
  }
  return m;
}

manifest::LayerM layer_m(const doc::Layer& layer, store::Sink& sink) {
  manifest::LayerM m;
  m.id = layer.id.value;
  m.name = layer.name;
  copy_layer_fields(m, layer);
  if (layer.mask) m.mask = mask_m(*layer.mask, sink);
  m.effects = effects_m(layer.effects, sink);
  m.content = content_m(layer.content, sink);
  m.psd_blocks.reserve(layer.psd_blocks.size());
  // The four key bytes become eight hex digits, the form `key4` requires on loading. A list of
  // pairs keeps the blocks' order and allows repeated keys.
  for (const doc::PsdBlock& b : layer.psd_blocks) m.psd_blocks.emplace_back(hex(b.key), sink.blob(b.data));
  if (layer.fill_cache)
    m.fill_cache = manifest::FillCacheM{layer.fill_cache->fill, surface_m(layer.fill_cache->surface, sink)};
  if (layer.video) {
    manifest::VideoDataM v;
    v.frames.reserve(layer.video->frames.size());
    for (const raster::Surface& f : layer.video->frames) v.frames.push_back(surface_m(f, sink));
    // The list is created even when it holds no frames, because an empty list and an absent one
    // mean different things. Its length is copied unchanged, and loading refuses a count that
    // differs from that of `frames`.
    if (layer.video->original_frames) {
      v.original_frames.emplace();
      v.original_frames->reserve(layer.video->original_frames->size());
      for (const raster::Surface& f : *layer.video->original_frames)
        v.original_frames->push_back(surface_m(f, sink));
    }
    copy_video_fields(v, *layer.video);
    m.video = std::move(v);
  }
  return m;
}

// Returns true when something in this subtree lies too deep. `depth` is the layer's own level and
// its children sit one lower. If the limit were 2, groups at levels 0, 1 and 2 would pass while
// the innermost is empty; one child in it would be at level 3 and give true. The walk does not go
// past that point, so its own recursion is bounded too.
bool too_deep_at(std::size_t depth, const doc::Layer& layer) {
  const doc::GroupContent* group = layer.content.group();
  if (!group) return false;
  const std::size_t level = depth + 1;
  if (level > MAX_GROUP_DEPTH && !group->children.empty()) return true;
  for (const doc::Layer& child : group->children)
    if (too_deep_at(level, child)) return true;
  return false;
}

// True means the nesting is too deep and false means it is acceptable, which is easy to read the
// wrong way round at a call. Top-level layers count as level 0, and an empty list gives false.
bool check_nesting(std::span<const doc::Layer> layers) {
  for (const doc::Layer& layer : layers)
    if (too_deep_at(0, layer)) return true;
  return false;
}

}  // namespace ostrel::format::convert
