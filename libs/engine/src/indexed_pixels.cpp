#include "indexed_pixels.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/step_notes.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::engine::indexed_pixels {
namespace {

constexpr std::size_t MOST_ENTRIES = 256;

// ---- The alpha a transparent entry allows: none or all ----

bool differs(float a, float b) {
  // Less than half a 16-bit step: a sample that already holds the value is left alone.
  return !(std::abs(a - b) <= 1e-6f);
}

// One tile's samples, pixels of three colour samples and alpha. True when any changed.
bool hold(std::span<float> samples, std::size_t stride) {
  bool changed = false;
  for (std::size_t at = 0; at + stride <= samples.size(); at += stride) {
    float* p = samples.data() + at;
    const float a = p[3];
    if (!(a > 0.0f)) continue;
    if (a < 0.5f) {
      std::fill_n(p, 4, 0.0f);
      changed = true;
    } else if (differs(a, 1.0f)) {
      p[3] = 1.0f;
      changed = true;
    }
  }
  return changed;
}

// The same on the bytes of an 8-bit tile, the form Indexed documents' layers have: no conversion
// to samples and back, and a copy of the tile only when a pixel changes.
raster::tile_driver::Result hold_bytes(const raster::tile_driver::Source& source, geom::TileCoord coord) {
  const std::shared_ptr<raster::Tile>& tile = source.at(coord);
  const std::uint8_t* in = tile->data.data();
  std::shared_ptr<raster::Tile> out;
  for (std::size_t k = 0; k < raster::TILE_PIXELS; ++k) {
    const std::uint8_t a = in[k * 4 + 3];
    if (a == 0 || a == 255) continue;
    if (!out) out = std::make_shared<raster::Tile>(*tile);
    std::uint8_t* p = out->data.data() + k * 4;
    if (a < 128) {
      std::fill_n(p, 4, std::uint8_t{0});
    } else {
      p[3] = 255;
    }
  }
  return out ? raster::tile_driver::Result::put(std::move(out)) : raster::tile_driver::Result::keep();
}

bool colour_layout(const color::PixelFormat& format) {
  return format.alpha && format.channels() == 4 &&
         (format.mode == color::ColorMode::Rgb || format.mode == color::ColorMode::Indexed);
}

// The tiles of `now` that `was` does not hold at the same place; all of them without `was`.
std::vector<geom::TileCoord> written(const raster::Surface* was, const raster::Surface& now) {
  std::vector<geom::TileCoord> out;
  for (const auto& [coord, tile] : now.tiles()) {
    if (was) {
      const auto it = was->tiles().find(coord);
      if (it != was->tiles().end() && it->second == tile) continue;
    }
    out.push_back(coord);
  }
  return out;
}

// Every raster layer's pixels that `before` does not share (all of them without `before`) made
// fully transparent or opaque.
void hold_alpha(const doc::Document* before, doc::Document& after) {
  for (const doc::WalkEntry& entry : after.walk()) {
    const doc::LayerId id = entry.layer->id;
    doc::Layer* layer = after.layer_mut(id);
    raster::Surface* pixels = layer ? layer->content.raster() : nullptr;
    if (!pixels || pixels->tiles().empty() || !colour_layout(pixels->format())) continue;
    const doc::Layer* old_layer = before ? before->layer(id) : nullptr;
    const raster::Surface* old_pixels = old_layer ? old_layer->content.raster() : nullptr;
    if (old_pixels && old_pixels->format() != pixels->format()) old_pixels = nullptr;
    const std::vector<geom::TileCoord> coords = written(old_pixels, *pixels);
    if (coords.empty()) continue;

    const color::PixelFormat format = pixels->format();
    const std::size_t stride = format.channels();
    const raster::tile_driver::Source source(*pixels);
    const bool bytes = format.sample == color::SampleType::U8;
    auto kernel = [&](const raster::tile_driver::Position& p) {
      if (bytes) return hold_bytes(source, p.coord);
      return raster::tile_driver::edit_samples(source, p,
                                               [&](std::span<float> samples) { return hold(samples, stride); });
    };
    const auto positions = raster::tile_driver::whole_tiles(coords);
    if (!raster::tile_driver::run(*pixels, positions, kernel)) throw std::bad_alloc();
  }
}

// ---- The colours of the composite ----

// A composite pixel as the palette PNG writer takes it: below half alpha it is the transparent
// entry, otherwise its colour to the nearest byte.
constexpr std::uint32_t CLEAR = 0xffffffffu;
constexpr std::uint32_t NO_KEY = CLEAR - 1;

std::uint32_t byte_of(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return 255;
  return static_cast<std::uint32_t>(v * 255.0f + 0.5f);
}

std::uint32_t key_of(const compose::Rgba& p) {
  if (!(p[3] >= 0.5f)) return CLEAR;
  return byte_of(p[0]) << 16 | byte_of(p[1]) << 8 | byte_of(p[2]);
}

std::uint32_t key_of(const std::uint8_t* p) {
  if (p[3] < 128) return CLEAR;
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// The 8-bit layer the composite is, pixel for pixel, when it is (what an Indexed document opened
// from a palette file holds), with nothing where it stores no tile.
const raster::Surface* shown_alone(const doc::Document& document) {
  const raster::Surface* surface = compose::single_layer(document);
  if (!surface || !colour_layout(surface->format()) || surface->format().sample != color::SampleType::U8)
    return nullptr;
  const auto none = surface->default_bytes();
  if (std::any_of(none.begin(), none.end(), [](std::uint8_t b) { return b != 0; })) return nullptr;
  return surface;
}

// Hands the keys of the composite's pixels in `region` to `visit`, a run at a time, on the pool;
// a key may come more than once. False when the composite cannot be had.
bool visit_keys(const doc::Document& document, const geom::Rect& region,
                base::FunctionRef<void(std::span<const std::uint32_t>)> visit) {
  if (region.is_empty()) return true;
  constexpr std::size_t RUN = 256;
  if (const raster::Surface* alone = shown_alone(document)) {
    // The layer's tiles as they are stored; where there is none, the canvas is transparent.
    std::vector<geom::TileCoord> coords(region.tiles().begin(), region.tiles().end());
    base::parallel_for(coords.size(), [&](std::size_t k) {
      const auto it = alone->tiles().find(coords[k]);
      if (it == alone->tiles().end()) {
        const std::uint32_t clear = CLEAR;
        visit(std::span(&clear, 1));
        return;
      }
      const geom::Rect tile = coords[k].rect();
      const geom::Rect part = tile.intersect(region);
      const std::uint8_t* data = it->second->data.data();
      std::array<std::uint32_t, RUN> keys;
      for (std::int32_t y = part.y0; y < part.y1; ++y) {
        const std::uint8_t* row = data + (static_cast<std::size_t>(y - tile.y0) * geom::TILE_SIZE +
                                          static_cast<std::size_t>(part.x0 - tile.x0)) * 4;
        const auto n = static_cast<std::size_t>(part.x1 - part.x0);
        for (std::size_t x = 0; x < n; ++x) keys[x] = key_of(row + x * 4);
        visit(std::span<const std::uint32_t>(keys.data(), n));
      }
    });
    return true;
  }
  const compose::pattern::PreparedPatterns patterns(document);
  const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
  // A band of a few megabytes of float pixels: the pass keeps nothing of it.
  const std::int32_t rows = compose::band_rows(region.width(), std::uint64_t{1} << 18);
  compose::Buffer band;
  for (std::int64_t y = region.y0; y < region.y1; y += rows) {
    const geom::Rect r{region.x0, static_cast<std::int32_t>(y), region.x1,
                       static_cast<std::int32_t>(std::min<std::int64_t>(region.y1, y + rows))};
    if (!compose::render_tiled_into(document, r, 256, ctx, band)) return false;
    base::parallel_for_ranges(band.pixels.size(), 16384, [&](std::size_t begin, std::size_t end) {
      std::array<std::uint32_t, RUN> keys;
      for (std::size_t at = begin; at < end; at += RUN) {
        const std::size_t n = std::min(RUN, end - at);
        for (std::size_t i = 0; i < n; ++i) keys[i] = key_of(band.pixels[at + i]);
        visit(std::span<const std::uint32_t>(keys.data(), n));
      }
    });
  }
  return true;
}

// The opaque entries of a table, looked up by colour: a small open-addressed set.
class Entries {
 public:
  explicit Entries(const doc::ColorTable& table) {
    slots_.fill(EMPTY);
    for (std::size_t i = 0; i < table.colors.size(); ++i) {
      if (table.transparent && *table.transparent == i) continue;
      const auto& c = table.colors[i];
      const std::uint32_t key = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
      std::size_t slot = hash(key);
      while (slots_[slot] != EMPTY && slots_[slot] != key) slot = (slot + 1) % SLOTS;
      slots_[slot] = key;
    }
  }
  bool contains(std::uint32_t key) const {
    for (std::size_t slot = hash(key);; slot = (slot + 1) % SLOTS) {
      if (slots_[slot] == key) return true;
      if (slots_[slot] == EMPTY) return false;
    }
  }

 private:
  static constexpr std::size_t SLOTS = 1024;  // at most a quarter full
  static constexpr std::uint32_t EMPTY = CLEAR;
  static std::size_t hash(std::uint32_t key) { return (key * 2654435761u) >> 22; }
  std::array<std::uint32_t, SLOTS> slots_{};
};

// Whether the composite of `region` shows a colour the table's opaque entries lack, or transparency
// where the table has no transparent entry.
bool shows_more(const doc::Document& document, const geom::Rect& region, const doc::ColorTable& table) {
  const Entries entries(table);
  const bool has_clear = table.transparent.has_value();
  std::atomic<bool> more{false};
  const bool seen = visit_keys(document, region, [&](std::span<const std::uint32_t> keys) {
    if (more.load(std::memory_order_relaxed)) return;
    std::uint32_t last = NO_KEY;
    for (const std::uint32_t key : keys) {
      if (key == last) continue;
      last = key;
      if (key == CLEAR ? !has_clear : !entries.contains(key)) {
        more.store(true, std::memory_order_relaxed);
        return;
      }
    }
  });
  return seen && more.load();
}

// Every colour of the whole composite, as one bit of 2^24, and whether any pixel is transparent.
struct Census {
  std::unique_ptr<std::atomic<std::uint64_t>[]> bits;
  bool clear = false;
  std::uint64_t count = 0;
};

constexpr std::size_t WORDS = (std::size_t{1} << 24) / 64;

std::optional<Census> census(const doc::Document& document) {
  Census out;
  out.bits.reset(new std::atomic<std::uint64_t>[WORDS]());
  std::atomic<bool> clear{false};
  const geom::Rect canvas = geom::Rect::from_size(document.size.width, document.size.height);
  const bool seen = visit_keys(document, canvas, [&](std::span<const std::uint32_t> keys) {
    std::uint32_t last = NO_KEY;
    for (const std::uint32_t key : keys) {
      if (key == last) continue;
      last = key;
      if (key == CLEAR) {
        clear.store(true, std::memory_order_relaxed);
        continue;
      }
      std::atomic<std::uint64_t>& word = out.bits[key >> 6];
      const std::uint64_t bit = std::uint64_t{1} << (key & 63);
      // Most colours are met again and again: the word is read before it is written.
      if (!(word.load(std::memory_order_relaxed) & bit)) word.fetch_or(bit, std::memory_order_relaxed);
    }
  });
  if (!seen) return std::nullopt;
  out.clear = clear.load();
  for (std::size_t i = 0; i < WORDS; ++i)
    out.count += static_cast<std::uint64_t>(std::popcount(out.bits[i].load(std::memory_order_relaxed)));
  return out;
}

std::vector<std::uint32_t> colours_of(const Census& c) {
  std::vector<std::uint32_t> out;
  out.reserve(c.count);
  for (std::size_t i = 0; i < WORDS; ++i) {
    for (std::uint64_t w = c.bits[i].load(std::memory_order_relaxed); w; w &= w - 1)
      out.push_back(static_cast<std::uint32_t>(i * 64 + static_cast<std::size_t>(std::countr_zero(w))));
  }
  return out;
}

// The same question of the census of the whole canvas.
bool shows_more(const Census& seen, const doc::ColorTable& table) {
  if (seen.clear && !table.transparent) return true;
  if (seen.count > MOST_ENTRIES) return true;
  const Entries entries(table);
  for (std::uint32_t colour : colours_of(seen))
    if (!entries.contains(colour)) return true;
  return false;
}

std::array<std::uint8_t, 3> bytes_of(std::uint32_t key) {
  return {static_cast<std::uint8_t>(key >> 16), static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
}

}  // namespace

doc::ColorTable rebuilt(const doc::ColorTable& old, std::span<const std::uint32_t> colours, bool clear) {
  using Entry = std::optional<std::array<std::uint8_t, 3>>;
  std::vector<Entry> places(old.colors.size());
  std::vector<bool> placed(colours.size(), false);
  // The place of the transparent entry that stays; none of the places otherwise.
  const std::size_t NONE = std::numeric_limits<std::size_t>::max();
  const std::size_t old_clear = old.transparent ? std::size_t{*old.transparent} : NONE;
  for (std::size_t i = 0; i < old.colors.size(); ++i) {
    if (old_clear == i) {
      if (clear) places[i] = old.colors[i];
      continue;
    }
    const auto& c = old.colors[i];
    const std::uint32_t key = std::uint32_t{c[0]} << 16 | std::uint32_t{c[1]} << 8 | c[2];
    const auto it = std::lower_bound(colours.begin(), colours.end(), key);
    if (it == colours.end() || *it != key) continue;
    const auto k = static_cast<std::size_t>(it - colours.begin());
    if (placed[k]) continue;  // a second entry of the same colour
    placed[k] = true;
    places[i] = c;
  }
  std::size_t free = 0;
  for (std::size_t k = 0; k < colours.size(); ++k) {
    if (placed[k]) continue;
    while (free < places.size() && places[free]) ++free;
    if (free < places.size()) {
      places[free] = bytes_of(colours[k]);
    } else {
      places.push_back(bytes_of(colours[k]));
    }
  }

  doc::ColorTable out;
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (!places[i]) continue;
    if (clear && old_clear == i) out.transparent = static_cast<std::uint8_t>(out.colors.size());
    out.colors.push_back(*places[i]);
  }
  if (clear && !out.transparent) {
    out.transparent = static_cast<std::uint8_t>(out.colors.size());
    out.colors.push_back({255, 255, 255});
  }
  return out;
}

std::optional<std::string> keep_to_table(const doc::Document& before, doc::Document& after) {
  if (after.mode != color::ColorMode::Indexed || !after.color_table) return std::nullopt;
  const doc::ColorTable& table = *after.color_table;
  if (table.colors.empty() || table.colors.size() > MOST_ENTRIES) return std::nullopt;
  // A new table, or a document new to the mode, is held as a whole.
  const bool whole = before.mode != after.mode || before.color_table != after.color_table;
  if (table.transparent) hold_alpha(whole ? nullptr : &before, after);

  const geom::Rect canvas = geom::Rect::from_size(after.size.width, after.size.height);
  const std::optional<geom::Rect> damage = whole ? std::nullopt : step_notes::step_damage(before, after);
  const geom::Rect region = damage ? damage->intersect(canvas) : canvas;
  // A change of part of the canvas is looked at alone first; of all of it, counted at once.
  if (region != canvas && !shows_more(after, region, table)) return std::nullopt;
  const std::optional<Census> seen = census(after);
  if (!seen) return std::nullopt;
  if (region == canvas && !shows_more(*seen, table)) return std::nullopt;
  const std::uint64_t entries = seen->count + (seen->clear ? 1 : 0);
  if (entries > MOST_ENTRIES) {
    after.mode = color::ColorMode::Rgb;
    after.color_table.reset();
    return fmt::format("the picture now has {} colours{}, more than the {} entries of a colour table: the document "
                       "is now RGB",
                       seen->count, seen->clear ? " and transparency" : "", MOST_ENTRIES);
  }
  const bool had_clear = table.transparent.has_value();
  after.color_table = rebuilt(table, colours_of(*seen), seen->clear);
  // Pixels written before the table had a transparent entry may still be partly transparent.
  if (seen->clear && !had_clear) hold_alpha(nullptr, after);
  return std::nullopt;
}

}  // namespace ostrel::engine::indexed_pixels
