#include "indexed_pixels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "ostrel/algo/palette.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::engine::indexed_pixels {
namespace {

using algo::palette::Rgb8;

// The entries a pixel may take: those of the table but the transparent one, in table order, as the
// palette PNG writer matches them, so that what it writes is what the layers hold.
struct Table {
  std::vector<Rgb8> bytes;
  std::vector<std::array<float, 3>> colors;
  std::optional<algo::palette::Nearest> nearest;
  bool transparent = false;
};

Table table_of(const doc::ColorTable& table) {
  Table out;
  for (std::size_t i = 0; i < table.colors.size(); ++i) {
    if (table.transparent && *table.transparent == i) {
      out.transparent = true;
      continue;
    }
    out.bytes.push_back(table.colors[i]);
    out.colors.push_back({static_cast<float>(table.colors[i][0]) / 255.0f,
                          static_cast<float>(table.colors[i][1]) / 255.0f,
                          static_cast<float>(table.colors[i][2]) / 255.0f});
  }
  if (!out.bytes.empty()) out.nearest.emplace(out.bytes);
  return out;
}

bool differs(float a, float b) {
  // Less than half a 16-bit step: a sample that already holds the entry is left alone.
  return !(std::abs(a - b) <= 1e-6f);
}

// One tile's samples, pixels of three colour samples and maybe alpha. True when any changed.
bool hold(std::span<float> samples, std::size_t stride, bool alpha, const Table& table) {
  bool changed = false;
  // Neighbouring pixels mostly share their colour: the last answer is kept.
  std::array<float, 3> last{-1.0f, -1.0f, -1.0f};
  std::size_t last_entry = 0;
  for (std::size_t at = 0; at + stride <= samples.size(); at += stride) {
    float* p = samples.data() + at;
    if (alpha) {
      const float a = p[3];
      if (!(a > 0.0f)) continue;
      if (table.transparent) {
        if (a < 0.5f) {
          std::fill_n(p, 4, 0.0f);
          changed = true;
          continue;
        }
        if (differs(a, 1.0f)) {
          p[3] = 1.0f;
          changed = true;
        }
      }
    }
    if (!table.nearest) continue;
    if (p[0] != last[0] || p[1] != last[1] || p[2] != last[2]) {
      last = {p[0], p[1], p[2]};
      last_entry = (*table.nearest)(p[0], p[1], p[2]);
    }
    const std::array<float, 3>& entry = table.colors[last_entry];
    for (std::size_t c = 0; c < 3; ++c) {
      if (differs(p[c], entry[c])) {
        p[c] = entry[c];
        changed = true;
      }
    }
  }
  return changed;
}

// The same on the bytes of an 8-bit tile, the form Indexed documents' layers have: no conversion
// to samples and back, and a copy of the tile only when a pixel changes. The answers of the
// nearest-colour search are kept in a small table by colour, since a tile mostly repeats a few.
raster::tile_driver::Result hold_bytes(const raster::tile_driver::Source& source, geom::TileCoord coord,
                                       std::size_t pixel_bytes, bool alpha, const Table& table) {
  const std::shared_ptr<raster::Tile>& tile = source.at(coord);
  const std::uint8_t* in = tile->data.data();
  std::shared_ptr<raster::Tile> out;
  std::uint8_t* written = nullptr;
  constexpr std::size_t SLOTS = 4096;
  std::array<std::uint32_t, SLOTS> keys{};  // colour + 1 << 24; 0 is an empty slot
  std::array<std::uint8_t, SLOTS> answers{};
  for (std::size_t k = 0; k < raster::TILE_PIXELS; ++k) {
    const std::uint8_t* p = in + k * pixel_bytes;
    std::array<std::uint8_t, 4> want{p[0], p[1], p[2], alpha ? p[3] : std::uint8_t{255}};
    if (alpha) {
      if (want[3] == 0) continue;
      if (table.transparent) {
        // Below a half.
        if (want[3] < 128) {
          want = {0, 0, 0, 0};
        } else {
          want[3] = 255;
        }
      }
    }
    if (table.nearest && want[3] != 0) {
      const std::uint32_t key = (std::uint32_t{1} << 24) | (std::uint32_t{p[0]} << 16) |
                                (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
      const std::size_t slot = (key * 2654435761u) >> 20;
      if (keys[slot] != key) {
        keys[slot] = key;
        answers[slot] = (*table.nearest)(static_cast<float>(p[0]) / 255.0f, static_cast<float>(p[1]) / 255.0f,
                                         static_cast<float>(p[2]) / 255.0f);
      }
      const Rgb8& entry = table.bytes[answers[slot]];
      want[0] = entry[0];
      want[1] = entry[1];
      want[2] = entry[2];
    }
    if (std::equal(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(pixel_bytes), p)) continue;
    if (!out) {
      out = std::make_shared<raster::Tile>(*tile);
      written = out->data.data();
    }
    std::copy_n(want.begin(), pixel_bytes, written + k * pixel_bytes);
  }
  return out ? raster::tile_driver::Result::put(std::move(out)) : raster::tile_driver::Result::keep();
}

bool colour_layout(const color::PixelFormat& format) {
  return format.mode == color::ColorMode::Rgb || format.mode == color::ColorMode::Indexed;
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

}  // namespace

void keep_to_table(const doc::Document& before, doc::Document& after) {
  if (after.mode != color::ColorMode::Indexed || !after.color_table) return;
  const doc::ColorTable& color_table = *after.color_table;
  if (color_table.colors.empty() || color_table.colors.size() > 256) return;
  // A new table, or a document new to the mode, is held as a whole.
  const bool whole = before.mode != after.mode || before.color_table != after.color_table;

  std::optional<Table> table;
  for (const doc::WalkEntry& entry : after.walk()) {
    const doc::LayerId id = entry.layer->id;
    doc::Layer* layer = after.layer_mut(id);
    raster::Surface* pixels = layer ? layer->content.raster() : nullptr;
    if (!pixels || pixels->tiles().empty() || !colour_layout(pixels->format())) continue;
    const doc::Layer* old_layer = whole ? nullptr : before.layer(id);
    const raster::Surface* old_pixels = old_layer ? old_layer->content.raster() : nullptr;
    if (old_pixels && old_pixels->format() != pixels->format()) old_pixels = nullptr;
    const std::vector<geom::TileCoord> coords = written(old_pixels, *pixels);
    if (coords.empty()) continue;

    if (!table) table = table_of(color_table);
    const color::PixelFormat format = pixels->format();
    const std::size_t stride = format.channels();
    const bool alpha = format.alpha;
    const raster::tile_driver::Source source(*pixels);
    const bool bytes = format.sample == color::SampleType::U8;
    auto kernel = [&](const raster::tile_driver::Position& p) {
      if (bytes) return hold_bytes(source, p.coord, format.bytes_per_pixel(), alpha, *table);
      return raster::tile_driver::edit_samples(
          source, p, [&](std::span<float> samples) { return hold(samples, stride, alpha, *table); });
    };
    const auto positions = raster::tile_driver::whole_tiles(coords);
    if (!raster::tile_driver::run(*pixels, positions, kernel)) throw std::bad_alloc();
  }
}

}  // namespace ostrel::engine::indexed_pixels
