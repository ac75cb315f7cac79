/*
 * Compares two states of a layer stack or document and bounds the canvas area where their
 * composites may differ. step_damage::walk grows a rectangle over two layer lists,
 * same_pixels::walk gives a plain yes or no for them, and doc_pixels_equal covers document-wide
 * state without looking at layers. Both walks rest on layer_pixels_equal, which judges a layer's
 * own state and leaves a group's children to the recursion. The answers lean towards false: it
 * means that equality or a bound could not be shown, not that pixels surely differ.
 */
#include "ostrel/engine/pixel_changes.hpp"

#include <algorithm>
#include <bit>

#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/doc/document.hpp"

namespace ostrel::engine::pixel_changes {
namespace {

using doc::Layer;
using doc::LayerKind;
using geom::Rect;

// Nesting beyond this is not followed: the walks give up (unbounded, not equal) instead.
constexpr std::size_t MAX_DEPTH = 256;

// Empty rectangles take no part in a union, whatever their corners.
Rect unite(const Rect& r, const Rect& o) {
  if (o.is_empty()) return r;
  return r.union_with(o);
}

bool floats_equal(const std::vector<float>& a, const std::vector<float>& b) {
  // Compared as floats: 0 and -0 are equal, while a NaN makes even identical lists unequal.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool optional_surfaces_equal(const std::optional<raster::Surface>& a,
                             const std::optional<raster::Surface>& b) {
  if (!a || !b) return !a && !b;
  return surfaces_equal(*a, *b);
}

// An adjustment layer, or a pass-through group holding a layer that changes what lies below it:
// neither can say where its change ends.
bool unboundable(const Layer& layer) {
  if (layer.content.kind() == LayerKind::Adjustment) return true;
  return layer.content.group() && compose::change_bounds::reaches_below(layer);
}

// Looks at this level only, so a layer moved into another group counts as removed in one list and
// added in the other.
bool contains_id(const std::vector<Layer>& list, doc::LayerId id) {
  return std::ranges::any_of(list, [&](const Layer& l) { return l.id == id; });
}

// A layer present on one side only: its own composite extent bounds it, unless it moved, was a
// clipping base, routes channels or video, or cannot say where its pixels go.
bool grow_one_sided(const std::vector<Layer>& list, std::size_t i, const std::vector<Layer>& other,
                    const Rect& canvas, Rect& rect) {
  const Layer& layer = list[i];
  if (contains_id(other, layer.id)) return false;
  // An unclipped layer with a clipped one right after it is that layer's base. Adding or removing
  // it puts the clipped layers onto another base, and their change can reach beyond this layer's
  // own extent.
  if (!layer.clipped && i + 1 < list.size() && list[i + 1].clipped) return false;
  if (!one_sided_bounds::contained(layer, 0)) return false;
  if (unboundable(layer)) return false;
  const auto bounds = compose::composite_bounds(layer, canvas);
  if (!bounds) return false;
  rect = unite(rect, *bounds);
  return true;
}

bool walk_at(const std::vector<Layer>& before, const std::vector<Layer>& after, const Rect& canvas_before,
             const Rect& canvas_after, Rect& rect, std::size_t depth) {
  // False at any point means no bound, and rect may already have grown by then, so its value is of
  // use only after true.
  if (depth >= MAX_DEPTH) return false;
  std::size_t i = 0;
  std::size_t j = 0;
  const std::size_t nb = before.size();
  const std::size_t na = after.size();
  for (;;) {
    // Both lists are walked like a merge on ids. With before 1, 2, 3 and after 1, 4, 3, none of
    // them inert: 1 pairs up; 4 is unknown to before and counts as added; 3 is known, so 2 counts
    // as removed; then 3 pairs up.
    if (i < nb && j < na && before[i].id == after[j].id) {
      const Layer& a = before[i];
      const Layer& b = after[j];
      // Comes before the pixel comparison because these cases have no bound: a paired layer with
      // video gives up even when both sides are alike, and a changed clipped flag alters which
      // layers belong together.
      if (a.video || b.video || a.clipped != b.clipped || a.excluded_channels != b.excluded_channels)
        return false;
      if (!layer_pixels_equal(a, b)) {
        const auto bounds_before =
            unboundable(a) ? std::nullopt : compose::composite_bounds(a, canvas_before);
        if (unboundable(b)) return false;
        // Both extents are needed, each against its own canvas: a layer that shifted uncovers its
        // old place and covers the new one.
        const auto bounds_after = compose::composite_bounds(b, canvas_after);
        if (!bounds_before || !bounds_after) return false;
        rect = unite(unite(rect, *bounds_before), *bounds_after);
      }
      const auto* ga = a.content.group();
      const auto* gb = b.content.group();
      // Children are visited even when the groups compared equal, since layer_pixels_equal does
      // not look at them.
      if (ga) {
        if (!gb) return false;
        if (!walk_at(ga->children, gb->children, canvas_before, canvas_after, rect, depth + 1)) return false;
      } else if (gb) {
        return false;
      }
      ++i;
      ++j;
      continue;
    }
    if (i >= nb && j >= na) return true;
    // Tried after the id match but before the one-sided cases, so an empty layer that was added or
    // removed is passed over without growing rect.
    if (j < na && inert_at(after, j)) {
      ++j;
      continue;
    }
    if (i < nb && inert_at(before, i)) {
      ++i;
      continue;
    }
    // A next after layer that before also holds is not new, so the before layer must be the one
    // that went. For before 1, 2 and after 2, 1 this picks 1, which grow_one_sided refuses because
    // after still has it: reordering has no bound here.
    if (j >= na || contains_id(before, after[j].id)) {
      // The id was in before, yet before is used up: its old place has been passed already, so the
      // layer was reordered.
      if (i >= nb) return false;
      if (!grow_one_sided(before, i, after, canvas_before, rect)) return false;
      ++i;
    } else {
      if (!grow_one_sided(after, j, before, canvas_after, rect)) return false;
      ++j;
    }
  }
}

}  // namespace

bool blob_equal(const doc::SharedBytes& a, const doc::SharedBytes& b) noexcept {
  // Settles shared data without reading the bytes, and makes two null handles equal.
  if (a == b) return true;
  if (!a || !b) return false;
  return *a == *b;
}

bool blobs_equal(const doc::SharedBytes& a, const doc::SharedBytes& b) noexcept {
  if (!a || !b) return !a && !b;
  return blob_equal(a, b);
}

// Tiles are compared by key and by pointer, never by content. This stays cheap for large surfaces,
// but equal pixels held in separately allocated tiles count as a difference.
bool surfaces_equal(const raster::Surface& a, const raster::Surface& b) {
  const auto& fa = a.format();
  const auto& fb = b.format();
  if (fa.mode != fb.mode || fa.sample != fb.sample || fa.alpha != fb.alpha) return false;
  if (!floats_equal(a.default_pixel(), b.default_pixel())) return false;
  const auto& ta = a.tiles();
  const auto& tb = b.tiles();
  if (ta.size() != tb.size()) return false;
  return std::ranges::equal(ta, tb, [](const auto& x, const auto& y) {
    return x.first == y.first && x.second.get() == y.second.get();
  });
}

// Every setting counts, even on a disabled mask: two disabled masks with different surfaces are
// unequal.
bool masks_equal(const std::optional<doc::LayerMask>& a, const std::optional<doc::LayerMask>& b) {
  if (!a || !b) return !a && !b;
  return a->linked == b->linked && a->enabled == b->enabled && a->density == b->density &&
         a->feather == b->feather && surfaces_equal(a->surface, b->surface);
}

// The cached surface is part of the comparison, so unchanged text that was rendered again into new
// tiles counts as changed.
bool texts_equal(const doc::TextLayer& a, const doc::TextLayer& b) {
  return a.text == b.text && a.font_family == b.font_family && a.size_pt == b.size_pt && a.color == b.color &&
         a.transform == b.transform && a.orientation == b.orientation && a.antialias == b.antialias &&
         a.runs == b.runs && a.paragraphs == b.paragraphs && a.shape == b.shape && a.warp == b.warp &&
         optional_surfaces_equal(a.cache, b.cache) && blobs_equal(a.psd_raw, b.psd_raw);
}

bool smarts_equal(const doc::SmartObject& a, const doc::SmartObject& b) {
  if (a.filters_enabled != b.filters_enabled || a.transform != b.transform) return false;
  // The sizes must match before the loop indexes both lists. Filters are compared by position, so
  // swapping two different ones is a difference.
  if (a.smart_filters.size() != b.smart_filters.size()) return false;
  for (std::size_t i = 0; i < a.smart_filters.size(); ++i) {
    const auto& fa = a.smart_filters[i];
    const auto& fb = b.smart_filters[i];
    if (fa.opacity != fb.opacity || fa.blend != fb.blend || fa.command != fb.command ||
        !(fa.params == fb.params) || fa.visible != fb.visible) {
      return false;
    }
  }
  return a.stack_mode == b.stack_mode && a.perspective == b.perspective && a.warp == b.warp &&
         a.source == b.source && optional_surfaces_equal(a.cache, b.cache) &&
         blobs_equal(a.psd_raw, b.psd_raw) && masks_equal(a.filter_mask, b.filter_mask);
}

// Covers the layer's own state, not its children or its video, which callers check themselves. The
// name is left out, so a rename alone keeps the result true.
bool layer_pixels_equal(const Layer& a, const Layer& b) {
  if (a.id != b.id || a.visible != b.visible || a.blend != b.blend || a.opacity != b.opacity ||
      a.fill_opacity != b.fill_opacity || a.clipped != b.clipped) {
    return false;
  }
  if (!masks_equal(a.mask, b.mask) || a.vector_mask != b.vector_mask) return false;
  if (!(a.effects == b.effects) || a.excluded_channels != b.excluded_channels || a.blend_if != b.blend_if ||
      a.advanced != b.advanced) {
    return false;
  }
  // The switch goes by a's kind and dereferences the same accessor on b, which is valid only when
  // the kinds agree.
  if (a.content.kind() != b.content.kind()) return false;
  bool content_equal = false;
  switch (a.content.kind()) {
    case LayerKind::Raster:
      content_equal = surfaces_equal(*a.content.raster(), *b.content.raster());
      break;
    case LayerKind::Group:
      // Only the artboard is compared; the two walks descend into the children.
      content_equal = a.content.group()->artboard == b.content.group()->artboard;
      break;
    case LayerKind::Adjustment:
      content_equal = *a.content.adjustment() == *b.content.adjustment();
      break;
    case LayerKind::Fill:
      content_equal = *a.content.fill() == *b.content.fill();
      break;
    case LayerKind::Text:
      content_equal = texts_equal(*a.content.text(), *b.content.text());
      break;
    case LayerKind::Shape:
      content_equal = *a.content.shape() == *b.content.shape();
      break;
    case LayerKind::Smart:
      content_equal = smarts_equal(*a.content.smart(), *b.content.smart());
      break;
  }
  if (!content_equal) return false;
  // A fill cache on one side only is a difference, even when the fills themselves are equal.
  if (!a.fill_cache || !b.fill_cache) return !a.fill_cache && !b.fill_cache;
  return a.fill_cache->fill == b.fill_cache->fill &&
         surfaces_equal(a.fill_cache->surface, b.fill_cache->surface);
}

// Also used for the quick mask. Unlike with layers, a changed name makes two channels unequal.
bool alpha_channels_equal(const doc::AlphaChannel& a, const doc::AlphaChannel& b) {
  return a.name == b.name && a.spot == b.spot && a.color == b.color && a.opacity == b.opacity &&
         a.indicates == b.indicates && surfaces_equal(a.surface, b.surface);
}

// Tells whether the layer at index can come or go without changing the composite. It takes the
// list rather than the layer because the answer depends on what follows.
bool inert_at(const std::vector<Layer>& list, std::size_t index) {
  if (index >= list.size()) return false;
  const Layer& layer = list[index];
  switch (layer.content.kind()) {
    case LayerKind::Raster: {
      const raster::Surface& s = *layer.content.raster();
      // Without alpha, or with a non-zero default pixel, a surface paints something even when it
      // has no tiles.
      if (!s.format().alpha || !s.tiles().empty()) return false;
      const auto bytes = s.default_bytes();
      if (!std::ranges::all_of(bytes, [](std::uint8_t b) { return b == 0; })) return false;
      break;
    }
    case LayerKind::Group: {
      const auto& g = *layer.content.group();
      if (!g.children.empty() || g.artboard) return false;
      break;
    }
    default:
      return false;
  }
  using color::blend::BlendMode;
  if (layer.blend != BlendMode::PassThrough && layer.blend != BlendMode::Normal) return false;
  // Each of these can matter although the content is empty, so their presence alone rules the
  // layer out.
  if (layer.mask || layer.vector_mask || layer.fill_cache || layer.video) return false;
  if (compose::has_enabled_effects(layer) || layer.advanced != doc::AdvancedBlending{}) return false;
  // A clipped layer is no base: clipped layers after it hang on the same base below, so they do
  // not stand in the way. An unclipped one is inert only if the next layer is not clipped to it.
  if (layer.clipped) return true;
  return index + 1 == list.size() || !list[index + 1].clipped;
}

bool doc_pixels_equal(const doc::Document& a, const doc::Document& b) {
  if (a.size != b.size) return false;
  // Compares the exact bits, so 0 and -0 differ, while a NaN equals itself.
  if (std::bit_cast<std::uint32_t>(a.resolution_dpi) != std::bit_cast<std::uint32_t>(b.resolution_dpi))
    return false;
  if (a.depth != b.depth || a.mode != b.mode) return false;
  if (!blobs_equal(a.icc_profile, b.icc_profile)) return false;
  if (a.channels.size() != b.channels.size()) return false;
  for (std::size_t i = 0; i < a.channels.size(); ++i) {
    if (!alpha_channels_equal(a.channels[i], b.channels[i])) return false;
  }
  if (a.global_light.angle != b.global_light.angle || a.global_light.altitude != b.global_light.altitude)
    return false;
  // Presence must agree first, because the next line dereferences b's mask after testing only a's.
  if (a.quick_mask.has_value() != b.quick_mask.has_value()) return false;
  if (a.quick_mask && !alpha_channels_equal(*a.quick_mask, *b.quick_mask)) return false;
  if (a.patterns != b.patterns) return false;
  return a.color_table == b.color_table && a.duotone == b.duotone;
}

namespace same_pixels {

// Pairs layers strictly by position: unlike walk_at it does not skip inert layers, so one added
// empty layer makes the lists unequal. Video on either side gives false even if nothing changed.
bool walk(const std::vector<Layer>& a, const std::vector<Layer>& b, std::size_t depth) {
  if (depth >= MAX_DEPTH || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].video || b[i].video || !layer_pixels_equal(a[i], b[i])) return false;
    const auto* ga = a[i].content.group();
    const auto* gb = b[i].content.group();
    if (!ga != !gb) return false;
    if (ga && !walk(ga->children, gb->children, depth + 1)) return false;
  }
  return true;
}

}  // namespace same_pixels

namespace one_sided_bounds {

// Searches the whole subtree: one nested layer with video or excluded channels is enough to leave
// the group without a bound.
bool contained(const Layer& layer, std::size_t depth) {
  if (depth >= MAX_DEPTH) return false;
  if (layer.video || layer.excluded_channels != 0) return false;
  const auto* g = layer.content.group();
  return !g || std::ranges::all_of(g->children, [&](const Layer& c) { return contained(c, depth + 1); });
}

}  // namespace one_sided_bounds

namespace step_damage {

// rect is extended and not reset, so whatever area the caller passes in stays part of the union.
// Each canvas size goes with its own list, which lets the two states differ in size.
bool walk(const std::vector<Layer>& before, const std::vector<Layer>& after, std::uint32_t width_before,
          std::uint32_t height_before, std::uint32_t width_after, std::uint32_t height_after, Rect& rect) {
  return walk_at(before, after, Rect::from_size(width_before, height_before),
                 Rect::from_size(width_after, height_after), rect, 0);
}

}  // namespace step_damage
}  // namespace ostrel::engine::pixel_changes
