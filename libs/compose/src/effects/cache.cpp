/*
 * Hands out a layer's effect maps, building them when neither the render's memo nor the
 * process-wide cache holds them. A request is reduced to a region; the region, the layer's
 * fingerprint and the global light are hashed into a key, which is looked up in the memo and then
 * in the cache. Building runs with no lock held, so a cell may be evicted or replaced meanwhile,
 * and its bytes are counted after a check that it is still in the table. One lock guards the
 * cache's table, insertion order and byte total together.
 */
#include "effects/cache.hpp"

#include "cache_giving.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "effects/entry.hpp"
#include "effects/maps.hpp"
#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/siphash.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/effects/cache.hpp"
#include "ostrel/compose/fingerprint.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose {

using geom::Rect;

namespace effects {

namespace {

struct FxEntry {
  // The tiles whose identities went into the key: while one of them lives no other tile can take its
  // identity, and an entry whose tiles are gone cannot describe any live layer.
  std::vector<std::weak_ptr<raster::Tile>> tile_refs;
  std::shared_ptr<const FxMaps> maps;
  std::uint64_t cost = 0;

  bool stale() const noexcept {
    return std::ranges::any_of(tile_refs, [](const std::weak_ptr<raster::Tile>& t) { return t.expired(); });
  }
};

// Filled at most once; requests that find it empty build maps side by side and the first to finish
// fills it.
class Cell {
 public:
  // The acquire load pairs with the release store in try_fill: a reader that sees true sees the
  // whole entry. The entry is not written again after that, so the pointer stays good without the
  // lock for as long as the cell is held.
  const FxEntry* get() const noexcept { return filled_.load(std::memory_order_acquire) ? &entry_ : nullptr; }
  bool try_fill(FxEntry&& entry) {
    std::lock_guard guard(lock_);
    if (filled_.load(std::memory_order_relaxed)) return false;
    entry_ = std::move(entry);
    filled_.store(true, std::memory_order_release);
    return true;
  }

 private:
  std::mutex lock_;
  std::atomic<bool> filled_{false};
  FxEntry entry_;
};

// All fields need the lock. A key enters order and entries together, with an empty cell that adds
// nothing to total_bytes until its builder has filled it.
struct FxCache {
  std::mutex lock;
  std::deque<std::uint64_t> order;  // keys by insertion
  std::unordered_map<std::uint64_t, std::shared_ptr<Cell>> entries;
  std::uint64_t total_bytes = 0;
};

void subtract(FxCache& c, const Cell& cell) noexcept {
  // Stops at zero, since an unsigned total would otherwise wrap round to a huge one and make the
  // eviction loop drop nearly everything.
  if (const FxEntry* e = cell.get()) c.total_bytes = e->cost > c.total_bytes ? 0 : c.total_bytes - e->cost;
}

std::uint64_t give_maps(std::uint64_t wanted, bool wait);

FxCache& fx_cache() {
  static FxCache* cache = [] {
    base::memory_account::enlist({&effect_cache_bytes, &give_maps});
    return new FxCache;  // never destroyed: renders may still run on other threads at exit
  }();
  return *cache;
}

// The oldest maps first; those a render still uses live until it ends.
std::uint64_t give_maps(std::uint64_t wanted, bool wait) {
  FxCache& cache = fx_cache();
  std::vector<std::shared_ptr<Cell>> dropped;
  std::uint64_t given = 0;
  {
    const auto guard = base::memory_account::lock_to_give(cache.lock, wait);
    if (!guard) return 0;
    while (given < wanted && !cache.order.empty()) {
      const std::uint64_t k = cache.order.front();
      cache.order.pop_front();
      const auto it = cache.entries.find(k);
      if (it == cache.entries.end()) continue;
      // A cell still being built gives no bytes. Its builder holds its own reference, finds the
      // cell gone from the table afterwards and does not add the cost.
      if (const FxEntry* e = it->second->get()) given = base::sat_add(given, e->cost);
      subtract(cache, *it->second);
      dropped.push_back(std::move(it->second));
      cache.entries.erase(it);
    }
  }
  dropped.clear();
  return given;
}

// Estimates bytes: one plane more than plane_count(), each as large as the alpha plane at 4 bytes
// a value, plus 32 a tile reference. With 65536 values, 3 planes and 10 tiles that is 4 * 65536 *
// 4 + 320 = 1048896.
std::uint64_t cost_of(const FxMaps& maps, std::size_t tiles) noexcept {
  using base::sat_add, base::sat_mul;
  const std::uint64_t planes = sat_add<std::uint64_t>(1, maps.plane_count());
  const std::uint64_t values = maps.alpha.data.size();
  return sat_add(sat_mul(sat_mul<std::uint64_t>(4, values), planes), sat_mul<std::uint64_t>(32, tiles));
}

std::uint64_t key_of(std::uint64_t fingerprint, const Rect& r, float angle, float altitude) {
  base::SipHasher13 h;
  h.write_u64(fingerprint);
  h.write_i32(r.x0);
  h.write_i32(r.y0);
  h.write_i32(r.x1);
  h.write_i32(r.y1);
  h.write_f32(angle);
  h.write_f32(altitude);
  return h.finish();
}

bool inside(const Rect& r, const Rect& g) noexcept {
  return r.x0 >= g.x0 && r.y0 >= g.y0 && r.x1 <= g.x1 && r.y1 <= g.y1;
}

std::atomic<std::uint64_t> g_built{0};

// An empty region skips reading the coverage. The counter includes builds whose result later loses
// to another thread's.
std::shared_ptr<const FxMaps> build(const doc::Layer& layer, const Rect& r, const Ctx& ctx) {
  g_built.fetch_add(1, std::memory_order_relaxed);
  std::vector<float> coverage;
  if (!r.is_empty()) coverage = effect_shape(layer, r, ctx);
  return std::make_shared<const FxMaps>(build_maps_prepared(layer, std::move(coverage), r, effects_origin(layer, ctx.canvas),
                                                            *ctx.patterns, ctx.global_light.angle,
                                                            ctx.global_light.altitude));
}

}  // namespace

std::uint64_t maps_built() noexcept { return g_built.load(std::memory_order_relaxed); }

MapRegion map_region(const doc::Layer& layer, const Rect& rect, const Ctx& ctx) {
  using base::sat_add, base::sat_sub;
  // The layer's bounds and the canvas, each grown by the margin, are intersected. With x bounds
  // 100 to 300, a canvas 0 to 200 and a margin of 20 the region runs from 80 to 220.
  const std::int32_t P = margin(layer.effects);
  const Rect S = effect_source_bounds(layer, ctx.canvas, &ctx);
  const Rect& c = ctx.canvas;
  Rect R{std::max(sat_sub(S.x0, P), sat_sub(c.x0, P)), std::max(sat_sub(S.y0, P), sat_sub(c.y0, P)),
         std::min(sat_add(S.x1, P), sat_add(c.x1, P)), std::min(sat_add(S.y1, P), sat_add(c.y1, P))};
  // Every empty result becomes the same rectangle, so all of them share one key for a given layer
  // and light.
  if (R.is_empty()) R = Rect{};
  std::optional<Rect> G;
  {
    std::lock_guard guard(ctx.fx_region.lock);
    G = ctx.fx_region.rect;
  }
  // Maps of local effects within the region depend only on coverage within their reach of it, so
  // they are built for the region and twice the reach around it rather than for the whole layer.
  const bool clampable = (!layer.advanced.transparency_shapes && layer.advanced.knockout != doc::Knockout::None) ||
                         has_effects(layer);
  // A request reaching outside the render's region takes the full rectangle, since cut maps might
  // not cover it. Continuing the example, a region of 150 to 200 grows by 40 to 110 to 240 and
  // cuts the maps to 110 to 220.
  if (G && (rect.is_empty() || inside(rect, *G)) && clampable && maps_are_local(layer.effects.items)) {
    const Rect cut = R.intersect(G->inflate(base::sat_mul<std::int32_t>(2, P)));
    const bool clamped = !(cut == R);
    return {cut, clamped};
  }
  return {R, false};
}

Origin effects_origin(const doc::Layer& layer, const Rect& canvas) {
  if (const auto& ref = layer.effects.reference) return {ref->x, ref->y};
  if (const auto p = paint_bounds(layer)) return {static_cast<double>(p->x0), static_cast<double>(p->y0)};
  const Rect b = layer_bounds(layer, canvas);
  return {static_cast<double>(b.x0), static_cast<double>(b.y0)};
}

std::shared_ptr<const FxMaps> effect_maps(const doc::Layer& layer, const Rect& rect, const Ctx& ctx) {
  // Read once for the process; setting it bypasses the memo and the cache, so each request builds
  // anew.
  static const bool no_cache = std::getenv("OSTREL_FX_NOCACHE") != nullptr;
  const MapRegion region = map_region(layer, rect, ctx);
  if (no_cache) return build(layer, region.rect, ctx);

  const std::uint64_t K =
      key_of(layer_keys::get(layer, ctx), region.rect, ctx.global_light.angle, ctx.global_light.altitude);
  {
    std::lock_guard guard(ctx.fx_maps.lock);
    if (const auto it = ctx.fx_maps.maps.find(K); it != ctx.fx_maps.maps.end()) return it->second.first;
  }
  // Cut maps of such a render go to the memo alone and take no room in the process-wide cache.
  if (region.clamped && ctx.regions_once) {
    // Tiles of the region that miss together build side by side; the first in the memo is kept.
    std::shared_ptr<const FxMaps> maps = build(layer, region.rect, ctx);
    std::lock_guard guard(ctx.fx_maps.lock);
    return ctx.fx_maps.maps.try_emplace(K, std::move(maps), true).first->second.first;
  }

  FxCache& cache = fx_cache();
  std::shared_ptr<Cell> cell;
  {
    std::lock_guard guard(cache.lock);
    auto it = cache.entries.find(K);
    if (it != cache.entries.end()) {
      const FxEntry* e = it->second->get();
      // The key leaves order too; otherwise it would be listed twice after the fresh cell is added
      // below.
      if (e && e->stale()) {
        subtract(cache, *it->second);
        cache.entries.erase(it);
        std::erase(cache.order, K);
        it = cache.entries.end();
      }
    }
    if (it == cache.entries.end()) {
      it = cache.entries.emplace(K, std::make_shared<Cell>()).first;
      cache.order.push_back(K);
    }
    // This reference keeps the cell alive if it is evicted during the build.
    cell = it->second;
  }

  std::shared_ptr<const FxMaps> maps;
  if (const FxEntry* e = cell->get()) {
    maps = e->maps;
  } else {
    FxEntry entry;
    entry.maps = build(layer, region.rect, ctx);
    (void)layer_keys::compute(layer, [&](const std::shared_ptr<raster::Tile>& t) { entry.tile_refs.emplace_back(t); });
    entry.cost = cost_of(*entry.maps, entry.tile_refs.size());
    const std::uint64_t cost = entry.cost;
    if (cell->try_fill(std::move(entry))) {
      std::lock_guard guard(cache.lock);
      // Eviction, a purge or a replacement may have removed the cell during the build; counting it
      // then would leave bytes that nothing subtracts.
      if (const auto it = cache.entries.find(K); it != cache.entries.end() && it->second == cell) {
        cache.total_bytes = base::sat_add(cache.total_bytes, cost);
      }
    }
    // Cannot be null: either this thread filled the cell or try_fill failed because another had.
    maps = cell->get()->maps;
  }

  {
    std::lock_guard guard(cache.lock);
    const std::uint64_t budget =
        base::memory_account::keep_within(FX_CACHE_BUDGET.load(std::memory_order_relaxed), cache.total_bytes);
    while (cache.total_bytes > budget && cache.order.size() >= 2) {
      const std::uint64_t k = cache.order.front();
      cache.order.pop_front();
      // The key in use moves to the back: [K, a, b] becomes [a, b, K] and a goes next. With two or
      // more keys the next front differs, so the loop moves on.
      if (k == K) {
        cache.order.push_back(K);
        continue;
      }
      if (const auto it = cache.entries.find(k); it != cache.entries.end()) {
        subtract(cache, *it->second);
        cache.entries.erase(it);
      }
    }
  }

  std::lock_guard guard(ctx.fx_maps.lock);
  return ctx.fx_maps.maps.try_emplace(K, std::move(maps), region.clamped).first->second.first;
}

}  // namespace effects

std::uint64_t effect_maps_built() noexcept { return effects::maps_built(); }

std::uint64_t effect_cache_bytes() {
  effects::FxCache& cache = effects::fx_cache();
  std::lock_guard guard(cache.lock);
  return cache.total_bytes;
}

std::uint64_t release_stale_effect_maps() {
  effects::FxCache& cache = effects::fx_cache();
  std::vector<std::shared_ptr<effects::Cell>> dropped;
  std::uint64_t freed = 0;
  {
    std::lock_guard guard(cache.lock);
    for (auto it = cache.entries.begin(); it != cache.entries.end();) {
      const effects::FxEntry* e = it->second->get();
      if (e && e->stale()) {
        freed = base::sat_add(freed, e->cost);
        effects::subtract(cache, *it->second);
        dropped.push_back(std::move(it->second));
        it = cache.entries.erase(it);
      } else {
        ++it;
      }
    }
    if (!dropped.empty())
      std::erase_if(cache.order, [&](std::uint64_t k) { return !cache.entries.contains(k); });
  }
  // Freed outside the lock: maps a render still uses live until it ends.
  dropped.clear();
  return freed;
}

std::uint64_t purge_effect_cache() {
  effects::FxCache& cache = effects::fx_cache();
  std::unordered_map<std::uint64_t, std::shared_ptr<effects::Cell>> dropped;
  std::uint64_t freed;
  {
    std::lock_guard guard(cache.lock);
    freed = cache.total_bytes;
    // Swapping takes the whole table at once and leaves the freeing for after the lock. Builders
    // still at work find their cell missing and add no bytes.
    dropped.swap(cache.entries);
    cache.order.clear();
    cache.total_bytes = 0;
  }
  dropped.clear();
  effects::planes::release();
  return freed;
}

}  // namespace ostrel::compose
