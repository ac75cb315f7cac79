/*
 * Works out which rectangle a surface, a layer or a whole document can touch. Pixel extents come
 * from content_bounds, which looks tiles up in one process-wide memo behind a mutex; layer_bounds
 * builds on it for each layer kind, and composite_bounds adds effect margins and clips to the
 * canvas. From composite_bounds an empty rectangle means that nothing is touched, while nullopt
 * means that no bound can be given. Visibility is tested by the code that walks the layers, so a
 * direct call for a hidden layer answers as if it were shown.
 */
#include "ostrel/compose/bounds.hpp"

#include "ostrel/base/memory_account.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

using doc::LayerKind;
using geom::Rect;

namespace bounds {

namespace {

// Tiles that only the memo still holds are dropped once the memo holds this much more than the
// live bytes it held after the last sweep: a memo that grew with the documents must not keep as
// much again of tiles that nobody holds any more, and a sweep visits every entry only once per
// this many bytes of new tiles.
constexpr std::uint64_t kSweepBytes = std::uint64_t{64} << 20;


struct Entry {
  // A surface writes a tile in place when it is the tile's only holder, so the identity of a tile
  // says nothing about its pixels unless the tile stays shared: the memo holds each tile it
  // describes, which turns every later write into a copy with an identity of its own.
  std::shared_ptr<raster::Tile> tile;
  // The default pixel the bounds were measured against; content_bounds copies it whole, so it must
  // fit in these 20 bytes.
  std::array<std::uint8_t, 20> default_bytes{};
  std::size_t default_len = 0;
  std::optional<raster::TileBounds> bounds;
};

struct Memo {
  std::mutex lock;
  // Keyed by address, which stays unique because the entry keeps its tile alive, so no other tile
  // can be given that address.
  std::unordered_map<const raster::Tile*, Entry> entries;
  std::uint64_t bytes = 0;
  std::size_t sweep_at = 65536;
  std::uint64_t sweep_bytes = kSweepBytes;
};

Memo& memo() {
  static Memo m;
  return m;
}

bool same_default(const Entry& e, std::span<const std::uint8_t> d) {
  return e.default_len == d.size() && std::memcmp(e.default_bytes.data(), d.data(), d.size()) == 0;
}

// Drops the entries whose tile nobody but the memo holds any more; the bytes they held.
std::uint64_t sweep(Memo& m) {
  const std::uint64_t before = m.bytes;
  for (auto it = m.entries.begin(); it != m.entries.end();) {
    // The memo gives out no copy of its pointer, so a tile it holds alone stays that way while the
    // lock is held. The bytes are subtracted first because the erase destroys the tile.
    if (it->second.tile.use_count() == 1) {
      m.bytes -= it->second.tile->data.size();
      it = m.entries.erase(it);
    } else {
      ++it;
    }
  }
  // The limit follows the survivors: 100000 entries left move it to 200000, while a small memo
  // keeps 65536.
  m.sweep_at = std::max<std::size_t>(65536, 2 * m.entries.size());
  m.sweep_bytes = base::sat_add(m.bytes, kSweepBytes);
  return before - m.bytes;
}

}  // namespace

Rect content_bounds(const raster::Surface& surface) {
  if (surface.tiles().empty()) return {};
  const std::span<const std::uint8_t> d = surface.default_bytes();
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  if (m.entries.size() > m.sweep_at || m.bytes > m.sweep_bytes) sweep(m);
  Rect out{};
  for (const auto& [coord, tile] : surface.tiles()) {
    auto [it, fresh] = m.entries.try_emplace(tile.get());
    Entry& e = it->second;
    // An entry serves one default at a time: a tile shared by surfaces with different defaults is
    // measured anew when the default changes, but its bytes are counted once.
    if (fresh || !same_default(e, d)) {
      if (fresh) {
        e.tile = tile;
        m.bytes += tile->data.size();
      }
      std::memcpy(e.default_bytes.data(), d.data(), d.size());
      e.default_len = d.size();
      e.bounds = raster::Tile::content_bounds(*tile, d);
    }
    if (!e.bounds) continue;
    using base::sat_add, base::sat_mul;
    // Saturating arithmetic holds tiles at extreme coordinates at the end of the int32 range
    // instead of letting them wrap to the other side.
    const std::int32_t tx = sat_mul(coord.tx, geom::TILE_SIZE), ty = sat_mul(coord.ty, geom::TILE_SIZE);
    const Rect r{sat_add(tx, std::int32_t{e.bounds->x0}), sat_add(ty, std::int32_t{e.bounds->y0}),
                 sat_add(tx, std::int32_t{e.bounds->x1}), sat_add(ty, std::int32_t{e.bounds->y1})};
    out = out.union_with(r);
  }
  return out;
}

std::uint64_t release_unheld(bool wait) {
  Memo& m = memo();
  const auto guard = base::memory_account::lock_to_give(m.lock, wait);
  return guard ? sweep(m) : 0;
}

bool memo_holds(const raster::Tile* tile) {
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  return m.entries.contains(tile);
}

std::size_t memo_entries() {
  Memo& m = memo();
  std::lock_guard guard(m.lock);
  return m.entries.size();
}

}  // namespace bounds

namespace {

bool alpha_default_transparent(const raster::Surface& s) {
  if (!s.format().alpha) return false;
  const std::vector<float> d = s.default_pixel();
  return !(d.back() > 0.0f);
}

const raster::Surface* cached_surface(const doc::Layer& layer) {
  if (const auto* t = layer.content.text()) return t->cache ? &*t->cache : nullptr;
  if (const auto* s = layer.content.shape()) return s->cache ? &*s->cache : nullptr;
  if (const auto* s = layer.content.smart()) return s->cache ? &*s->cache : nullptr;
  return nullptr;
}

std::int32_t floor_i32(double v) { return base::saturating_cast<std::int32_t>(std::floor(v)); }
std::int32_t ceil_i32(double v) { return base::saturating_cast<std::int32_t>(std::ceil(v)); }

Rect shape_bounds(const doc::Layer& layer, const doc::vector::ShapeLayer& shape, const Rect& canvas) {
  const Rect b = shape.cache ? bounds::content_bounds(*shape.cache) : Rect{};
  const bool stroked = shape.stroke && shape.stroke->width > 0.0f && shape.stroke->opacity > 0.0f;
  Rect p{};
  if (shape.fill || stroked) {
    if (const auto cb = shape.path.control_bounds()) {
      // A stroke 2.5 wide widens the box by 3 on each side: its full width rounded up, whatever
      // its alignment.
      const std::int32_t widen = stroked ? ceil_i32(shape.stroke->width) : 0;
      Rect r{floor_i32((*cb)[0]), floor_i32((*cb)[1]), ceil_i32((*cb)[2]), ceil_i32((*cb)[3])};
      p = r.inflate(widen).intersect(canvas);
    }
  }
  Rect out = b.union_with(p);
  // Unlike stroked above, this ignores the opacity, so a fully transparent centred stroke still
  // rules out the step below.
  const bool outer_stroke = shape.stroke && shape.stroke->width > 0.0f &&
                            shape.stroke->align != doc::vector::StrokeAlign::Inside;
  const bool has_knots = std::ranges::any_of(shape.path.subpaths, [](const auto& s) { return !s.knots.empty(); });
  if (shape.fill && !outer_stroke && has_knots && !shape.path.inverted && has_enabled_effects(layer)) {
    if (const auto cb = shape.path.control_bounds()) {
      // Floors all four edges and is not clipped to the canvas. A box from 1.2 to 5.7 gives 1 to
      // 5, which lies within the path box above, so this can add only area beyond the canvas.
      const Rect fl{floor_i32((*cb)[0]), floor_i32((*cb)[1]), floor_i32((*cb)[2]), floor_i32((*cb)[3])};
      if (!fl.is_empty()) out = out.union_with(fl);
    }
  }
  return out;
}

}  // namespace

Rect layer_bounds(const doc::Layer& layer, const Rect& canvas) {
  if (!layer.advanced.transparency_shapes &&
      (layer.advanced.knockout != doc::Knockout::None || has_enabled_effects(layer))) {
    return canvas;
  }
  switch (layer.content.kind()) {
    case LayerKind::Raster:
      return bounds::content_bounds(*layer.content.raster());
    case LayerKind::Group: {
      const auto& g = *layer.content.group();
      if (g.artboard) return g.artboard->rect;
      Rect r{};
      for (const doc::Layer& c : g.children) {
        if (c.visible) r = r.union_with(layer_bounds(c, canvas));
      }
      return r.is_empty() ? Rect{} : r;
    }
    case LayerKind::Adjustment:
      return {};
    case LayerKind::Fill:
      return canvas;
    case LayerKind::Text:
    case LayerKind::Smart: {
      const raster::Surface* s = cached_surface(layer);
      return s ? bounds::content_bounds(*s) : Rect{};
    }
    case LayerKind::Shape:
      return shape_bounds(layer, *layer.content.shape(), canvas);
  }
  return {};
}

Rect layer_bounds(const doc::Layer& layer, const Ctx& ctx) {
  // Slots are keyed by address, so a layer outside the document, such as a temporary copy, is
  // worked out each time; its address could later belong to another layer.
  if (!ctx.owns(layer)) return layer_bounds(layer, ctx.canvas);
  LayerExtentSlot* slot = nullptr;
  {
    std::lock_guard guard(ctx.extents.lock);
    // Only the lookup needs the lock. The pointer is used after the lock is released, so the
    // container must keep its values in place while others are added.
    slot = &ctx.extents.slots.try_emplace(&layer).first->second;
  }
  // Different layers can be measured at the same time, while threads asking for the same one wait
  // for the first. The canvas overload recurses only into itself, so measuring a group never
  // enters the slot of a child.
  std::call_once(slot->once, [&] { slot->rect = layer_bounds(layer, ctx.canvas); });
  return slot->rect;
}

std::optional<Rect> paint_bounds(const doc::Layer& layer) {
  const auto* shape = layer.content.shape();
  if (!shape) return std::nullopt;
  const auto cb = shape->path.control_bounds();
  if (!cb) return std::nullopt;
  // The upper edges are floored too, so a path from 2.2 to 2.9 becomes 2 to 2, counts as empty and
  // gives nullopt.
  const Rect r{floor_i32((*cb)[0]), floor_i32((*cb)[1]), floor_i32((*cb)[2]), floor_i32((*cb)[3])};
  if (r.is_empty()) return std::nullopt;
  return r;
}

bool transparent_outside(const doc::Layer& layer) {
  switch (layer.content.kind()) {
    case LayerKind::Raster:
      return alpha_default_transparent(*layer.content.raster());
    case LayerKind::Group:
      return std::ranges::all_of(layer.content.group()->children,
                                 [](const doc::Layer& c) { return !c.visible || transparent_outside(c); });
    case LayerKind::Adjustment:
    case LayerKind::Fill:
      return true;
    case LayerKind::Text:
    case LayerKind::Shape:
    case LayerKind::Smart: {
      const raster::Surface* s = cached_surface(layer);
      // Without a cached surface there are no pixels that could show outside the bounds.
      return !s || alpha_default_transparent(*s);
    }
  }
  return false;
}

std::optional<Rect> composite_bounds(const doc::Layer& layer, const Rect& canvas) {
  if (!transparent_outside(layer)) return std::nullopt;
  const auto* group = layer.content.group();
  if (group && !group->artboard) {
    Rect r{};
    for (const doc::Layer& c : group->children) {
      if (!c.visible) continue;
      const auto cb = composite_bounds(c, canvas);
      if (!cb) return std::nullopt;
      r = r.union_with(*cb);
    }
    return r.is_empty() ? Rect{} : r;
  }
  if (layer.content.kind() == LayerKind::Adjustment) return Rect{};
  Rect r = layer_bounds(layer, canvas);
  // Must come before the margin, which could turn an empty rectangle into one with area.
  if (r.is_empty()) return Rect{};
  // Grown before it is clipped, so effects of a layer outside the canvas can still reach in: -20
  // to -5 with a margin of 10 becomes -30 to 5 and is clipped to 0 to 5.
  if (has_enabled_effects(layer)) r = r.inflate(effects_renderer().margin(layer));
  return r.intersect(canvas);
}

std::optional<Rect> document_composite_bounds(const doc::Document& document, const Rect& canvas) {
  Rect r{};
  for (const doc::Layer& layer : document.layers) {
    if (!layer.visible) continue;
    const auto cb = composite_bounds(layer, canvas);
    if (!cb) return std::nullopt;
    r = r.union_with(*cb);
  }
  return r.is_empty() ? Rect{} : r;
}

namespace change_bounds {

// An unclipped adjustment acts on what lies beneath it, and a PassThrough group lets its children
// do so, while a group with another blend mode stops them. Hidden children count too.
bool reaches_below(const doc::Layer& layer) {
  if (layer.content.kind() == LayerKind::Adjustment) return !layer.clipped;
  if (const auto* g = layer.content.group(); g && layer.blend == color::blend::BlendMode::PassThrough) {
    return std::ranges::any_of(g->children, [](const doc::Layer& c) { return reaches_below(c); });
  }
  return false;
}

}  // namespace change_bounds

}  // namespace ostrel::compose
