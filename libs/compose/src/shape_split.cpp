#include "ostrel/compose/shape_split.hpp"

#include "cache_giving.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostrel/base/memory_account.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/compose/bounds.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/stack_hooks.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/doc/vector/shape.hpp"
#include "ostrel/vector/pattern.hpp"
#include "ostrel/vector/render.hpp"
#include "ostrel/base/siphash.hpp"

namespace ostrel::compose {

using geom::Rect;

namespace shape_split {

namespace {

using Pair = std::pair<raster::Surface, raster::Surface>;

struct Entry {
  std::uint64_t stamp = 0;
  Pair parts;
  // The shape's cached raster the pair was made from. Holding it keeps its tiles alive and shared,
  // so a hit can check tile by tile that the request's raster is this very one: the key itself
  // carries no tile identities.
  std::optional<raster::Surface> source;
  // Likewise the pixels of the patterns the paints drew, fill's then stroke's (None when a paint is
  // not a pattern or its pattern is missing): a pattern keeps its id when it is imported again with
  // other pixels.
  std::vector<std::optional<raster::Surface>> patterns;
  std::uint64_t bytes = 0;
};

struct Cache {
  std::mutex lock;
  std::unordered_map<std::uint64_t, Entry> entries;
  std::uint64_t counter = 0;

  // The caller holds the lock.
  std::uint64_t held_bytes() const {
    std::uint64_t held = 0;
    for (const auto& [k, e] : entries) held = base::sat_add(held, e.bytes);
    return held;
  }
};

std::uint64_t give_parts(std::uint64_t wanted, bool wait);

Cache& cache() {
  static Cache c;
  static const bool enlisted = (base::memory_account::enlist({&cache_bytes, &give_parts}), true);
  (void)enlisted;
  return c;
}

std::uint64_t give_parts(std::uint64_t wanted, bool wait) {
  Cache& c = cache();
  const auto guard = base::memory_account::lock_to_give(c.lock, wait);
  if (!guard) return 0;
  return detail::drop_oldest(c.entries, wanted, [](const auto& e) { return e.bytes; });
}

std::atomic<std::uint64_t> g_renders{0};

std::uint64_t stored_bytes(const raster::Surface& s) {
  std::uint64_t n = 0;
  for (const auto& [coord, tile] : s.tiles()) n = base::sat_add<std::uint64_t>(n, tile->data.size());
  return n;
}

// Whether the surface's tiles are held by this copy alone (and the bounds memo): the layer it was
// taken from is gone.
bool only_held_here(const raster::Surface& s) {
  return !s.tiles().empty() && std::ranges::all_of(s.tiles(), [](const auto& entry) {
    return entry.second.use_count() == 1 + (bounds::memo_holds(entry.second.get()) ? 1 : 0);
  });
}

std::uint64_t pair_bytes(const Pair& p) {
  return base::sat_add(stored_bytes(p.first), stored_bytes(p.second));
}

// The patterns a shape's fill and stroke draw, in that order.
std::vector<std::optional<raster::Surface>> patterns_of(const doc::vector::ShapeLayer& shape,
                                                        const pattern::PreparedPatterns* patterns) {
  std::vector<std::optional<raster::Surface>> out;
  const auto add = [&](const std::optional<doc::Fill>& paint) {
    const doc::PatternFill* p = paint ? paint->pattern() : nullptr;
    if (!p) return;
    const doc::Pattern* found = patterns ? patterns->find(p->id, p->name) : nullptr;
    out.push_back(found ? std::optional<raster::Surface>(found->surface) : std::nullopt);
  };
  add(shape.fill);
  add(shape.stroke ? std::optional<doc::Fill>(shape.stroke->paint) : std::nullopt);
  return out;
}

std::uint64_t key_of(const doc::vector::ShapeLayer& shape, const Rect& canvas, color::SampleType depth,
                     const std::vector<std::optional<raster::Surface>>& patterns, color::ColorMode mode,
                     const color::light::ColorIntake& colors) {
  base::SipHasher13 h;
  h.write_u64(colors.key());
  h.write_i32(canvas.x0);
  h.write_i32(canvas.y0);
  h.write_i32(canvas.x1);
  h.write_i32(canvas.y1);
  h.write_u64(static_cast<std::uint64_t>(depth));
  h.write_str(shape.path.debug_string());
  h.write_str(shape.fill ? "Some(" + shape.fill->debug_string() + ")" : std::string("None"));
  h.write_str(shape.stroke ? "Some(" + shape.stroke->debug_string() + ")" : std::string("None"));
  h.write_str(shape.live ? "Some(" + doc::vector::debug_string(*shape.live) + ")" : std::string("None"));
  h.write_u8(0xFF);
  // The gamut a pattern is reduced to follows the document's mode.
  h.write_u64(static_cast<std::uint64_t>(mode));
  for (const auto& p : patterns) {
    h.write_u8(p ? 1 : 0);
    if (!p) continue;
    h.write_str(p->format().debug_string());
    for (const auto& [coord, tile] : p->tiles()) {
      h.write_i32(coord.tx);
      h.write_i32(coord.ty);
    }
  }
  h.write_u8(0xFF);
  if (const auto& c = shape.cache) {
    std::string text = c->format().debug_string();
    for (float v : c->default_pixel()) {
      text += ',';
      text += base::format_number(v);
    }
    h.write_str(text);
    h.write_u8(0xFF);
    for (const auto& [coord, tile] : c->tiles()) {
      h.write_i32(coord.tx);
      h.write_i32(coord.ty);
    }
  }
  return h.finish();
}

// The entry was made from this very raster: the same tiles, shared, at the same places.
bool same_source(const std::optional<raster::Surface>& held, const std::optional<raster::Surface>& asked) {
  if (held.has_value() != asked.has_value()) return false;
  if (!held) return true;
  if (held->format() != asked->format() ||
      !std::ranges::equal(held->default_bytes(), asked->default_bytes())) {
    return false;
  }
  // The held tiles are alive, so no other tile can have the address of one of them.
  return std::ranges::equal(held->tiles(), asked->tiles(), [](const auto& a, const auto& b) {
    return a.first == b.first && a.second.get() == b.second.get();
  });
}

// Where the fill is not opaque, the stroke becomes what has to lie over the fill for the two to
// give the cached pixels: a shape read from a file keeps its stroke as the file drew it.
void recover_stroke(raster::Surface& stroke, const raster::Surface& fill, const raster::Surface& cached,
                    const Rect& canvas, bool hdr) {
  Rect raster_bounds = bounds::content_bounds(cached);
  const Rect region = raster_bounds.union_with(stroke.content_bounds()).intersect(canvas);
  if (region.is_empty()) return;
  const auto space = color::convert::current_cmyk_space();
  vector::render_bands(stroke, region, [&](const Rect& band) {
    return color::convert::with_cmyk_space(space, [&] {
      const std::size_t n = static_cast<std::size_t>(band.area());
      std::vector<Rgba> f(n), s(n), c(n);
      fill.read_rgba_into(band, f);
      stroke.read_rgba_into(band, s);
      cached.read_rgba_into(band, c);
      std::vector<float> out(n * 4);
      for (std::size_t i = 0; i < n; ++i) {
        Rgba r = s[i];
        const Rgba& fp = f[i];
        const Rgba& cp = c[i];
        if (!(fp[3] >= 0.999f)) {
          const float y = std::clamp((cp[3] - fp[3]) / (1.0f - fp[3]), 0.0f, 1.0f);
          if (!(s[i][3] > 0.0f)) {
            r = cp;
          } else if (y > 0.001f) {
            for (int k = 0; k < 3; ++k) {
              const float v = (cp[k] * cp[3] - fp[k] * fp[3] * (1.0f - y)) / y;
              r[k] = hdr ? v : std::clamp(v, 0.0f, 1.0f);
            }
          }
          r[3] = y;
        }
        std::copy_n(r.begin(), 4, out.begin() + static_cast<std::ptrdiff_t>(4 * i));
      }
      std::vector<vector::BandPiece> pieces;
      pieces.emplace_back(band, std::move(out));
      return pieces;
    });
  });
}

bool same_patterns(const std::vector<std::optional<raster::Surface>>& held,
                   const std::vector<std::optional<raster::Surface>>& asked) {
  return std::ranges::equal(held, asked, [](const auto& a, const auto& b) { return same_source(a, b); });
}

Pair render_pair(const doc::vector::ShapeLayer& shape, const Rect& canvas, color::SampleType depth,
                 const pattern::PreparedPatterns* patterns, const color::light::ColorIntake& colors) {
  g_renders.fetch_add(1, std::memory_order_relaxed);
  const color::PixelFormat format{color::ColorMode::Rgb, depth, true};
  doc::vector::ShapeLayer fill_only = shape;
  fill_only.stroke.reset();
  fill_only.cache.reset();
  doc::vector::ShapeLayer stroke_only = shape;
  stroke_only.fill.reset();
  stroke_only.cache.reset();
  Pair p{vector::render_shape(fill_only, format, canvas, patterns, colors),
         vector::render_shape(stroke_only, format, canvas, patterns, colors)};
  if (shape.cache) recover_stroke(p.second, p.first, *shape.cache, canvas, depth == color::SampleType::F32);
  return p;
}

void insert(std::uint64_t key, const Pair& parts, const std::optional<raster::Surface>& source,
            std::vector<std::optional<raster::Surface>> pattern_sources) {
  const std::uint64_t bytes = pair_bytes(parts);
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  c.entries.erase(key);
  const std::uint64_t limit = base::memory_account::keep_within(CACHE_BYTES, base::sat_add(c.held_bytes(), bytes));
  if (bytes > limit) return;
  while (!c.entries.empty() && (c.entries.size() > CACHE_ENTRIES - 1 || c.held_bytes() > limit - bytes)) {
    auto oldest = c.entries.begin();
    for (auto it = c.entries.begin(); it != c.entries.end(); ++it) {
      if (it->second.stamp < oldest->second.stamp) oldest = it;
    }
    c.entries.erase(oldest);
  }
  c.entries.emplace(key, Entry{c.counter, parts, source, std::move(pattern_sources), bytes});
}

}  // namespace

std::optional<Pair> split(const doc::vector::ShapeLayer& shape, const Rect& canvas, color::SampleType depth,
                          const pattern::PreparedPatterns* patterns, const color::light::ColorIntake& colors) {
  if (!shape.stroke) return std::nullopt;
  std::vector<std::optional<raster::Surface>> pattern_sources = patterns_of(shape, patterns);
  const color::ColorMode mode = patterns ? patterns->mode() : color::ColorMode::Rgb;
  const std::uint64_t key = key_of(shape, canvas, depth, pattern_sources, mode, colors);
  {
    Cache& c = cache();
    std::lock_guard guard(c.lock);
    c.counter = base::sat_add<std::uint64_t>(c.counter, 1);
    if (const auto it = c.entries.find(key);
        it != c.entries.end() && same_source(it->second.source, shape.cache) &&
        same_patterns(it->second.patterns, pattern_sources)) {
      it->second.stamp = c.counter;
      return it->second.parts;
    }
  }
  // Rendered outside the lock: two tiles that miss at once both render, and the later insertion
  // replaces the earlier one.
  Pair parts = render_pair(shape, canvas, depth, patterns, colors);
  insert(key, parts, shape.cache, std::move(pattern_sources));
  return parts;
}

std::uint64_t purge_cache() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  const std::uint64_t held = c.held_bytes();
  c.entries.clear();
  return held;
}

std::uint64_t release_unheld() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  std::uint64_t freed = 0;
  std::erase_if(c.entries, [&](const auto& kv) {
    const Entry& e = kv.second;
    if (!e.source || !only_held_here(*e.source)) return false;
    freed = base::sat_add(freed, e.bytes);
    return true;
  });
  return freed;
}

std::uint64_t cache_bytes() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  return c.held_bytes();
}

std::size_t cache_entries() {
  Cache& c = cache();
  std::lock_guard guard(c.lock);
  return c.entries.size();
}

std::uint64_t renders() {
  return g_renders.load(std::memory_order_relaxed);
}

}  // namespace shape_split

std::optional<SplitParts> split_parts(const doc::Layer& layer, const Rect& rect, const Ctx& ctx) {
  const auto* shape = layer.content.shape();
  if (!shape || !shape->stroke) return std::nullopt;
  auto pair = shape_split::split(*shape, ctx.canvas, ctx.depth, ctx.patterns, ctx.colors);
  if (!pair) return std::nullopt;
  SplitParts out{Buffer::uninitialized(rect), Buffer::uninitialized(rect), std::nullopt};
  pair->first.read_rgba_into(rect, out.fill.pixels);
  pair->second.read_rgba_into(rect, out.stroke.pixels);
  out.mask = mask_vals(layer, rect, ctx);
  return out;
}

}  // namespace ostrel::compose
