/*
 * Computes a layer's vector and pixel masks, feathered and multiplied together over the canvas,
 * and caches the results. combined_mask() looks a key up under one lock, and on a miss joins or
 * starts a shared computation that runs outside that lock, so concurrent callers do the work once.
 * Finished surfaces go into a map limited by entry count and bytes, with the least recently used
 * dropped first. The memory account can also ask the cache to give bytes back, and purging
 * advances a generation number so that results begun earlier are not stored.
 */
#include "ostrel/compose/masks_cache.hpp"

#include "cache_giving.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/masks_blur.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/vector/render_mask.hpp"
#include "ostrel/base/siphash.hpp"

namespace ostrel::compose::masks {

using geom::Rect;

namespace {

// One computation shared by the callers that arrive while it runs. `surface` is set inside
// call_once, so it may be read only after that call returns.
struct Result {
  std::once_flag once;
  std::optional<raster::Surface> surface;
};

struct Finished {
  std::uint64_t stamp = 0;
  raster::Surface surface;
  // Keeps the pixel mask's tiles alive, so the tile identities in the key cannot be reused while the
  // entry exists.
  std::optional<raster::Surface> source;
  // The exact amount this entry added to the cache's total; each removal must subtract the same
  // number.
  std::uint64_t bytes = 0;
};

// `lock` guards all the fields, and `total` equals the sum of the entries' `bytes`. `in_flight`
// holds weak pointers, so a computation's record lives only as long as some caller holds it.
struct Cache {
  std::mutex lock;
  std::unordered_map<std::uint64_t, Finished> entries;
  std::unordered_map<std::uint64_t, std::weak_ptr<Result>> in_flight;
  std::uint64_t counter = 0;
  std::uint64_t total = 0;
  std::uint64_t generation = 0;
};

std::uint64_t give_masks(std::uint64_t wanted, bool wait);

Cache& cache() {
  static Cache c;
  // A static initialiser runs once, so the cache joins the memory account on first use and not
  // again.
  static const bool enlisted = (base::memory_account::enlist({&cache_bytes, &give_masks}), true);
  (void)enlisted;
  return c;
}

std::uint64_t give_masks(std::uint64_t wanted, bool wait) {
  Cache& c = cache();
  const auto guard = base::memory_account::lock_to_give(c.lock, wait);
  // Without the lock nothing can be given, and 0 says so.
  if (!guard) return 0;
  return detail::drop_oldest(c.entries, wanted, [&](const Finished& e) {
    c.total -= e.bytes;
    return e.bytes;
  });
}

std::atomic<std::uint64_t> g_computations{0};

constexpr color::PixelFormat kFormat{color::ColorMode::Grayscale, color::SampleType::U16, false};

std::string values_text(const std::vector<float>& v) {
  std::string s;
  for (float x : v) {
    s += base::format_number(x);
    s += ',';
  }
  return s;
}

// The key covers whatever compute() reads: the canvas, the vector mask's text, and the pixel
// mask's settings, default value and tiles.
std::uint64_t key_of(const doc::Layer& layer, const Rect& canvas) {
  base::SipHasher13 h;
  h.write_u64(layer.id.value);
  h.write_i32(canvas.x0);
  h.write_i32(canvas.y0);
  h.write_i32(canvas.x1);
  h.write_i32(canvas.y1);
  h.write_str(layer.vector_mask ? "Some(" + layer.vector_mask->debug_string() + ")" : std::string("None"));
  // The end marker keeps a string from running into the bytes that follow it.
  h.write_u8(0xFF);
  if (const auto& pm = layer.mask) {
    h.write_u8(pm->enabled ? 1 : 0);
    h.write_f32(pm->density);
    h.write_f32(pm->feather);
    h.write_str(values_text(pm->surface.default_pixel()));
    h.write_u8(0xFF);
    for (const auto& [coord, tile] : pm->surface.tiles()) {
      h.write_i32(coord.tx);
      h.write_i32(coord.ty);
      // Tiles are told apart by address, which avoids hashing samples. The key therefore changes
      // only when an edit puts a different tile in place.
      h.write_u64(reinterpret_cast<std::uintptr_t>(tile.get()));
    }
  }
  return h.finish();
}

std::uint64_t surface_bytes(const raster::Surface& s) {
  std::uint64_t n = s.default_bytes().size();
  for (const auto& [coord, tile] : s.tiles()) n = base::sat_add<std::uint64_t>(n, tile->data.size());
  return n;
}

std::int32_t spread(float feather) {
  // How far a blur may reach beyond the content: a feather of 10 gives 30 + 2 = 32 pixels.
  return base::sat_add(base::saturating_cast<std::int32_t>(std::ceil(3.0f * feather)), std::int32_t{2});
}

// Finds the constant value far from any content first, then renders only the region that can
// differ from it.
raster::Surface compute(const doc::Layer& layer, const Rect& canvas) {
  g_computations.fetch_add(1, std::memory_order_relaxed);
  const auto& vm = layer.vector_mask;
  const auto& pm = layer.mask;
  const bool vector_part = vm && vm->enabled;
  const bool raster_part = pm && pm->enabled;
  const float z = vector_part ? feather_of(vm->feather) : 0.0f;
  const float f = raster_part ? feather_of(pm->feather) : 0.0f;
  std::optional<vector::CompiledVectorMask> compiled;
  if (vector_part) compiled.emplace(*vm);

  using base::sat_add, base::sat_sub;
  float g = 1.0f;
  if (compiled) {
    // One pixel a million units up and left of the canvas stands for the outside of the shape, so
    // `g` tells whether the surroundings are shown or hidden.
    const std::int32_t fx = sat_sub(canvas.x0, std::int32_t{1000000}), fy = sat_sub(canvas.y0, std::int32_t{1000000});
    g = compiled->render_sequential({fx, fy, sat_add(fx, std::int32_t{1}), sat_add(fy, std::int32_t{1})})[0];
  }
  float dv = g;
  if (raster_part) {
    const float d = pm->surface.default_pixel()[0];
    // Density pulls the default towards 1: a default of 0 with density 0.75 gives 0.25, which is
    // then multiplied by `g`.
    dv = g * (1.0f - (1.0f - d) * pm->density);
  }

  Rect region{};
  if (vector_part) {
    if (const auto cb = vm->path.control_bounds()) {
      Rect r{sat_sub(base::saturating_cast<std::int32_t>(std::floor((*cb)[0])), std::int32_t{2}),
             sat_sub(base::saturating_cast<std::int32_t>(std::floor((*cb)[1])), std::int32_t{2}),
             sat_add(base::saturating_cast<std::int32_t>(std::ceil((*cb)[2])), std::int32_t{2}),
             sat_add(base::saturating_cast<std::int32_t>(std::ceil((*cb)[3])), std::int32_t{2})};
      if (!r.is_empty()) region = r.inflate(spread(z));
    }
  }
  // When the vector mask is 0 outside its shape, the product is 0 there whatever the pixel mask
  // holds, so its bounds need not widen the region.
  if (raster_part && g > 0.0f) {
    const Rect r = bounds::content_bounds(pm->surface);
    if (!r.is_empty()) region = region.union_with(r.inflate(spread(f)));
  }
  region = region.intersect(canvas);

  raster::Surface out = raster::Surface::with_default(kFormat, std::array<float, 1>{dv});
  if (!region.is_empty()) {
    const std::size_t w = region.width(), h = region.height(), n = static_cast<std::size_t>(region.area());
    std::vector<float> v = compiled ? compiled->render_sequential(region) : std::vector<float>(n, 1.0f);
    // Each mask is blurred with its own feather before the two are multiplied; blurring the
    // product would mix the feathers. A feather of 0 leaves the values as they are.
    gaussian(v.data(), v.size(), w, h, z);
    if (raster_part) {
      std::vector<float> r;
      pm->values_into(region, r);
      gaussian(r.data(), r.size(), w, h, f);
      for (std::size_t i = 0; i < n && i < r.size(); ++i) v[i] *= r[i];
    }
    out.write_region(region, v);
  }
  return out;
}

// Called from inside call_once with the cache lock free, since it takes the lock itself.
void insert(std::uint64_t key, const std::shared_ptr<Result>& result, std::uint64_t generation,
            const doc::Layer& layer) {
  const raster::Surface& surface = *result->surface;
  std::uint64_t bytes = surface_bytes(surface);
  if (layer.mask) bytes = base::sat_add(bytes, surface_bytes(layer.mask->surface));
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  const auto flight = c.in_flight.find(key);
  // Stores the result only if it is still the one registered for this key.
  if (flight == c.in_flight.end() || flight->second.lock() != result) return;
  // A purge since the lookup makes this result stale for the cache; the callers waiting for it
  // still receive it.
  if (generation != c.generation) return;
  if (const auto old = c.entries.find(key); old != c.entries.end()) {
    c.total -= old->second.bytes;
    c.entries.erase(old);
  }
  const std::uint64_t limit = base::memory_account::keep_within(CACHE_BYTES, base::sat_add(c.total, bytes));
  // A result larger than the whole limit is not cached. This check also keeps `limit - bytes`
  // below from wrapping around.
  if (bytes > limit) return;
  // Drops the oldest stamps until the new entry fits: with a limit of 100 and 30 new bytes, the
  // total must fall to 70 or less. The count test leaves one place free.
  while (!c.entries.empty() && (c.entries.size() > CACHE_ENTRIES - 1 || c.total > limit - bytes)) {
    auto oldest = c.entries.begin();
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    }
    c.total -= oldest->second.bytes;
    c.entries.erase(oldest);
  }
  c.counter = base::sat_add<std::uint64_t>(c.counter, 1);
  std::optional<raster::Surface> source;
  if (layer.mask) source = layer.mask->surface;
  c.entries.emplace(key, Finished{c.counter, surface, std::move(source), bytes});
  c.total += bytes;
}

}  // namespace

// Gives nullopt when there is no enabled vector mask and no enabled pixel mask with a feather; an
// unfeathered pixel mask alone is not handled here.
std::optional<raster::Surface> combined_mask(const doc::Layer& layer, const Rect& canvas) {
  const bool vector_on = layer.vector_mask && layer.vector_mask->enabled;
  const bool raster_on = layer.mask && layer.mask->enabled && feather_of(layer.mask->feather) > 0.0f;
  if (!vector_on && !raster_on) return std::nullopt;

  const std::uint64_t key = key_of(layer, canvas);
  std::shared_ptr<Result> result;
  std::uint64_t generation = 0;
  {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.counter = base::sat_add<std::uint64_t>(c.counter, 1);
    if (const auto it = c.entries.find(key); it != c.entries.end()) {
      // Refreshing the stamp on a hit is what makes eviction follow last use rather than
      // insertion.
      it->second.stamp = c.counter;
      return it->second.surface;
    }
    std::erase_if(c.in_flight, [](const auto& kv) { return kv.second.expired(); });
    if (const auto it = c.in_flight.find(key); it != c.in_flight.end()) result = it->second.lock();
    // lock() can return null even after the sweep above, because the last holder may let go
    // without taking the cache lock.
    if (!result) {
      result = std::make_shared<Result>();
      c.in_flight[key] = result;
    }
    generation = c.generation;
  }
  // Late arrivals block here until the first caller is done. If compute() throws, the flag stays
  // unset and a waiting caller tries again.
  std::call_once(result->once, [&] {
    result->surface = compute(layer, canvas);
    insert(key, result, generation, layer);
  });
  return *result->surface;
}

std::uint64_t cache_bytes() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  return c.total;
}

// Drops entries whose pixel mask tiles nobody else holds, and returns the bytes freed. Entries
// without such tiles stay.
std::uint64_t release_unheld() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  const std::uint64_t before = c.total;
  std::erase_if(c.entries, [&](const auto& kv) {
    const Finished& e = kv.second;
    if (!e.source || e.source->tiles().empty()) return false;
    // The combined mask scanned the pixel mask's bounds, so the memo may hold its tiles too.
    const bool gone = std::ranges::all_of(e.source->tiles(), [](const auto& t) {
      // One count is the entry's own `source`, plus one if the bounds memo holds the tile. Any
      // further owner means the mask is still in use.
      return t.second.use_count() == 1 + (bounds::memo_holds(t.second.get()) ? 1 : 0);
    });
    if (gone) c.total -= e.bytes;
    return gone;
  });
  return before - c.total;
}

std::uint64_t purge_cache() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  const std::uint64_t held = c.total;
  c.entries.clear();
  c.total = 0;
  c.counter = 0;
  // Computations still running carry the old number, so insert() will turn them away and the cache
  // stays empty of earlier results.
  ++c.generation;
  return held;
}

std::uint64_t computations() { return g_computations.load(std::memory_order_relaxed); }

}  // namespace ostrel::compose::masks
