/*
 * Clears or paints the pixels of a region on a tiled surface, weighted by mask, optional selection
 * and opacity. magic_erase checks the input, then hands the tile driver a kernel that skips tiles
 * the mask does not touch and edits a new tile for the others. The pixel work is in process,
 * instantiated per sample type. Without a colour it lowers alpha; with one it blends the colour
 * channels and leaves alpha alone.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "ostrel/algo/erase.hpp"
#include <memory>
#include <new>

#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::algo::erase {
namespace {

using color::SampleType;
using geom::Rect;

template <SampleType T>
float load(const std::uint8_t* p) {
  if constexpr (T == SampleType::U8) {
    return static_cast<float>(*p) / 255.0f;
  } else if constexpr (T == SampleType::U16) {
    // Assembled low byte first, matching store, so the pointer needs no alignment.
    return static_cast<float>(static_cast<std::uint16_t>(p[0] | (p[1] << 8))) / 65535.0f;
  } else {
    std::uint32_t u;
    std::memcpy(&u, p, 4);
    return std::bit_cast<float>(std::uint32_t{u});
  }
}

// Integer samples are clamped to 0..1 and rounded half up; float samples are stored as they are.
template <SampleType T>
void store(std::uint8_t* p, float v) {
  if constexpr (T == SampleType::U8) {
    const float b = std::min(std::max(v, 0.0f), 1.0f) * 255.0f + 0.5f;
    *p = static_cast<std::uint8_t>(std::min(b, 255.0f));
  } else if constexpr (T == SampleType::U16) {
    const float b = std::min(std::max(v, 0.0f), 1.0f) * 65535.0f + 0.5f;
    const auto s = static_cast<std::uint16_t>(std::min(b, 65535.0f));
    p[0] = static_cast<std::uint8_t>(s & 0xff);
    p[1] = static_cast<std::uint8_t>(s >> 8);
  } else {
    const auto u = std::bit_cast<std::uint32_t>(v);
    std::memcpy(p, &u, 4);
  }
}

// Holds references to the region and the paint vector, so it must not outlive either.
struct Work {
  const selection::Region& region;
  const raster::Surface* selection;
  const std::vector<float>& colour;  // c values in colour mode, empty in erase mode
  float opacity;
  std::size_t channels;              // colour channels
  bool alpha;
};

// Edits the part T of one tile's bytes in place; `origin` is the tile's top-left pixel.
template <SampleType T>
void process(const Work& w, const Rect& part, geom::TileCoord origin, std::uint8_t* bytes, const std::vector<float>& sel) {
  constexpr std::size_t B = color::bytes(T);
  const std::size_t bpp = (w.channels + (w.alpha ? 1 : 0)) * B;
  const std::size_t rw = w.region.rect.width();
  const bool erase = w.colour.empty();
  const Rect tile = origin.rect();
  std::size_t i = 0;
  for (std::int32_t y = part.y0; y < part.y1; ++y) {
    const std::uint8_t* row = w.region.mask.data() + static_cast<std::size_t>(y - w.region.rect.y0) * rw;
    // i advances in the loop header so that it stays in step with x when a pixel is skipped.
    for (std::int32_t x = part.x0; x < part.x1; ++x, ++i) {
      const std::uint8_t b = row[x - w.region.rect.x0];
      if (b == 0) continue;
      const float s = w.selection ? (i < sel.size() ? sel[i] : 0.0f) : 1.0f;
      // Selection 0.5, mask 255 and opacity 0.8 give a strength of 0.4.
      const float J = s * ((static_cast<float>(b) / 255.0f) * w.opacity);
      if (!(J > 0.0f)) continue;
      std::uint8_t* px =
          bytes + (static_cast<std::size_t>(y - tile.y0) * 256 + static_cast<std::size_t>(x - tile.x0)) * bpp;
      if (erase) {
        std::uint8_t* a = px + w.channels * B;
        // Alpha 0.8 at strength 0.25 becomes 0.6.
        const float v = (1.0f - J) * load<T>(a);
        if (J >= 1.0f || !(v > 0.0f)) {
          // A pixel that ends fully transparent loses its colour as well, so no hidden colour
          // stays behind.
          std::memset(px, 0, bpp);
        } else {
          store<T>(a, T == SampleType::F32 ? v : std::min(v, 1.0f));
        }
      } else {
        for (std::size_t k = 0; k < w.channels; ++k) {
          const float xv = load<T>(px + k * B);
          store<T>(px + k * B, xv + J * (w.colour[k] - xv));
        }
      }
    }
  }
}

}  // namespace

// Returns the union of the tile parts that held a nonzero mask value, which can be larger than the
// pixels changed; it is empty if nothing was done.
Rect magic_erase(raster::Surface& surface, const selection::Region& region, const raster::Surface* selection,
                 std::optional<std::span<const float>> colour, float opacity) {
  float o = std::isfinite(opacity) ? std::min(std::max(opacity, 0.0f), 1.0f) : 0.0f;
  const Rect& R = region.rect;
  const color::PixelFormat format = surface.format();
  // Erasing works through alpha, so a format without it needs a colour. The mask must hold exactly
  // one byte per pixel of the region.
  if (o == 0.0f || R.is_empty() || region.mask.size() != R.area() || (!format.alpha && !colour)) return {};
  const std::size_t c = color::channels(format.mode);
  std::vector<float> paint;
  if (colour) {
    // A colour with too few values is padded with 0, and surplus values are ignored.
    paint.assign(c, 0.0f);
    std::copy_n(colour->begin(), std::min(c, colour->size()), paint.begin());
  }
  const Work work{region, selection, paint, o, c, format.alpha};
  auto positions = raster::tile_driver::positions(R);
  if (!positions) throw std::bad_alloc();
  const raster::tile_driver::Source source(surface);
  // One char per position: vector<bool> would pack neighbours into shared storage, where kernels
  // running at once could clash.
  std::vector<char> written(positions->size(), 0);
  const std::size_t rw = R.width();
  auto kernel = [&](const raster::tile_driver::Position& p) {
    const Rect& T = p.rect;
    bool any = false;
    for (std::int32_t y = T.y0; y < T.y1 && !any; ++y) {
      const std::uint8_t* row = region.mask.data() + static_cast<std::size_t>(y - R.y0) * rw;
      any = std::any_of(row + (T.x0 - R.x0), row + (T.x1 - R.x0), [](std::uint8_t v) { return v != 0; });
    }
    if (!any) return raster::tile_driver::Result::keep();
    auto tile = std::make_shared<raster::Tile>(*source.at(p.coord));
    std::vector<float> sel;
    if (selection) {
      sel = selection->read_region(T);
      const std::size_t sc = selection->format().channels();
      if (sc > 1) {
        // Keeps the first channel of each selection pixel. Packing in place works because the read
        // index i * sc is never behind the write index i.
        for (std::size_t i = 0; i * sc < sel.size(); ++i) sel[i] = sel[i * sc];
        sel.resize(sel.size() / sc);
      }
    }
    switch (format.sample) {
      case SampleType::U8: process<SampleType::U8>(work, T, p.coord, tile->data.data(), sel); break;
      case SampleType::U16: process<SampleType::U16>(work, T, p.coord, tile->data.data(), sel); break;
      case SampleType::F32: process<SampleType::F32>(work, T, p.coord, tile->data.data(), sel); break;
    }
    // The index comes from the address, so p must refer to an element of positions itself, not to
    // a copy.
    written[static_cast<std::size_t>(&p - positions->data())] = 1;
    return raster::tile_driver::Result::put(std::move(tile));
  };
  if (!raster::tile_driver::run(surface, *positions, kernel, {.prune = !colour})) throw std::bad_alloc();
  Rect damage;
  for (std::size_t k = 0; k < positions->size(); ++k) {
    if (written[k]) damage = damage.union_with((*positions)[k].rect);
  }
  return damage;
}

}  // namespace ostrel::algo::erase
