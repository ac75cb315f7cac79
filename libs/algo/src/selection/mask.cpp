/*
 * Converts between float masks, byte regions and tiled selection surfaces, and combines a new mask
 * or region with the current selection. Float masks are row-major over a rectangle, while surfaces
 * hold 256 × 256 tiles in canvas coordinates, so the conversions translate between the two.
 * combine reads the current selection as floats and builds a surface covering just the rectangle;
 * combine_region works on bytes and, when adding or subtracting, keeps the current selection
 * outside the region. Both return nullopt when nothing is left selected.
 */
#include "ostrel/base/big_buffer.hpp"
#include "ostrel/algo/selection/mask.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ostrel/algo/photo_util/par_rows.hpp"
#include "tile_builder.hpp"

namespace ostrel::algo::selection {

using geom::Rect;
using raster::Surface;

// Maps 0..1 to 0..255, halves up: 0.5 gives 127.5 + 0.5 = 128. The negated comparison also sends
// NaN to 0, and values above 1, infinity included, become 255.
std::uint8_t mask_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) v = 1.0f;
  const float b = v * 255.0f + 0.5f;
  return b >= 255.0f ? 255 : static_cast<std::uint8_t>(b);
}

// Differs from mask_byte in rounding the product itself: for a product just below a half, the
// float sum with 0.5 can round up to the next whole number.
std::uint8_t region_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v > 1.0f) v = 1.0f;
  const float b = std::round(v * 255.0f);
  return b >= 255.0f ? 255 : static_cast<std::uint8_t>(b);
}

// Reads as 0 outside the rectangle and also where the mask is shorter than the rectangle's area.
// The differences are taken in 64 bits because two distant 32-bit coordinates could overflow.
float Region::at(std::int32_t x, std::int32_t y) const {
  if (!rect.contains(x, y)) return 0.0f;
  const std::size_t i = static_cast<std::size_t>(static_cast<std::int64_t>(y) - rect.y0) * rect.width() +
                        static_cast<std::size_t>(static_cast<std::int64_t>(x) - rect.x0);
  return i < mask.size() ? static_cast<float>(mask[i]) / 255.0f : 0.0f;
}

// Gives one float per pixel of the rectangle; a null selection reads as all 0. Surfaces in another
// format go through the generic read, and only the first channel of each pixel is kept.
std::vector<float> mask_from_surface(const Surface* selection, const Rect& rect) {
  if (!selection) return std::vector<float>(static_cast<std::size_t>(rect.area()), 0.0f);
  if (selection->format() != SELECTION || rect.is_empty()) {
    std::vector<float> samples;
    selection->read_region_into(rect, samples);
    const std::size_t channels = selection->format().channels();
    if (channels == 1) return samples;
    std::vector<float> out(static_cast<std::size_t>(rect.area()));
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = samples[i * channels];
    return out;
  }
  std::array<float, 256> table;
  for (std::size_t i = 0; i < 256; ++i) table[i] = static_cast<float>(i) / 255.0f;
  // A tile that is not stored stands for the surface's default byte, which need not be assumed to
  // be 0.
  const float missing = table[selection->default_bytes()[0]];
  auto out = base::mapped_vector<float>(static_cast<std::size_t>(rect.area()));
  const auto& tiles = selection->tiles();
  photo_util::par_rows(std::span(out), rect.width(), [&](std::size_t r, std::span<float> row) {
    const std::int32_t y = rect.y0 + static_cast<std::int32_t>(r);
    std::int64_t x = rect.x0;
    std::size_t i = 0;
    while (i < row.size()) {
      // The shift rounds down for negative coordinates too, so x = -1 falls in tile -1 at column
      // 255. Each run stops at the tile border: from x = 300 it covers 212 pixels, up to 512, with
      // a single tile lookup.
      const auto tx = static_cast<std::int32_t>(x >> 8);
      const std::size_t run = static_cast<std::size_t>(
          std::min<std::int64_t>((std::int64_t{tx} + 1) * 256 - x, static_cast<std::int64_t>(row.size() - i)));
      const auto it = tiles.find({tx, y >> 8});
      if (it == tiles.end()) {
        std::fill_n(row.data() + i, run, missing);
      } else {
        const std::uint8_t* p = it->second->data.data() + static_cast<std::size_t>(y & 255) * 256 +
                                static_cast<std::size_t>(x & 255);
        for (std::size_t k = 0; k < run; ++k) row[i + k] = table[p[k]];
      }
      i += run;
      x += static_cast<std::int64_t>(run);
    }
  });
  return out;
}

namespace {

// The tile builder of mask_to_surface and combine: rule(m, c) gives each byte inside `rect`, m and
// c read as 0 past the end of their lists.
template <class Rule>
Surface surface_from_masks(const Rect& rect, std::span<const float> m, std::span<const float> c, Rule rule) {
  Surface out(SELECTION);
  if (rect.is_empty()) return out;
  const auto solid = detail::solid_selection_tile();
  const std::size_t w = rect.width();
  detail::run(out, detail::positions(rect), [&](const detail::td::Position& p) {
    const Rect tile = p.coord.rect();
    const Rect& part = p.rect;
    const bool whole = part == tile;
    std::uint8_t* bytes = detail::tile_scratch(!whole);
    // A partial tile starts at lo = 0, so it can never be replaced by the solid tile, which would
    // select pixels beyond the rectangle.
    std::uint8_t lo = whole ? 255 : 0;
    std::uint8_t hi = 0;
    for (std::int32_t y = part.y0; y < part.y1; ++y) {
      const std::size_t row = static_cast<std::size_t>(static_cast<std::int64_t>(y) - rect.y0) * w;
      std::uint8_t* dst = bytes + static_cast<std::size_t>(y - tile.y0) * 256;
      for (std::int32_t x = part.x0; x < part.x1; ++x) {
        const std::size_t i = row + static_cast<std::size_t>(static_cast<std::int64_t>(x) - rect.x0);
        const float mv = i < m.size() ? m[i] : 0.0f;
        const float cv = i < c.size() ? c[i] : 0.0f;
        const std::uint8_t v = rule(mv, cv);
        dst[x - tile.x0] = v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    return detail::finish_tile(bytes, lo, hi, solid);
  });
  return out;
}

// Puts the new mask on the same 1/255 steps as a stored selection before the two meet. Subtracting
// 0.5 from a full pixel thus gives 255 - 128 = 127, where the raw value would give 128.
float quantized(float m) { return static_cast<float>(mask_byte(m)) / 255.0f; }

}  // namespace

Surface mask_to_surface(std::span<const float> mask, const Rect& rect) {
  return surface_from_masks(rect, mask, {}, [](float m, float) { return mask_byte(m); });
}

// The current selection outside the rectangle is not carried over. A null one counts as 0, so
// adding yields the mask itself, while subtracting and intersecting yield nullopt. A mode other
// than these three replaces the selection.
std::optional<Surface> combine(const Surface* current, std::span<const float> mask, const Rect& rect,
                               std::uint8_t mode) {
  if (rect.is_empty()) return std::nullopt;
  Surface out;
  if (mode == ADD || mode == SUBTRACT || mode == INTERSECT) {
    const std::vector<float> c = mask_from_surface(current, rect);
    if (mode == ADD) {
      out = surface_from_masks(rect, mask, c, [](float m, float cv) { return mask_byte(std::fmax(cv, quantized(m))); });
    } else if (mode == SUBTRACT) {
      out = surface_from_masks(rect, mask, c,
                               [](float m, float cv) { return mask_byte(std::fmax(cv - quantized(m), 0.0f)); });
    } else {
      out = surface_from_masks(rect, mask, c, [](float m, float cv) { return mask_byte(std::fmin(cv, quantized(m))); });
    }
  } else {
    out = mask_to_surface(mask, rect);
  }
  // This test is enough because the builder never stores an all-zero tile.
  if (out.tiles().empty()) return std::nullopt;
  return out;
}

namespace {

// The current selection over `rect` as bytes, first sample of each pixel, by the region rounding.
std::vector<std::uint8_t> selection_bytes(const Surface& current, const Rect& rect) {
  if (current.format() == SELECTION) return current.to_interleaved(rect);
  std::vector<float> samples;
  current.read_region_into(rect, samples);
  const std::size_t channels = current.format().channels();
  std::vector<std::uint8_t> out(static_cast<std::size_t>(rect.area()));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = region_byte(samples[i * channels]);
  return out;
}

}  // namespace

// A null region acts as an empty one. Without a current selection, subtract and intersect have
// nothing to work on, and add falls into the replace branch.
std::optional<Surface> combine_region(const Surface* current, const Region* region, std::uint8_t mode) {
  static const Region none;
  const Region& reg = region ? *region : none;
  const Rect& r = reg.rect;
  const bool has_content =
      !r.is_empty() && std::ranges::any_of(reg.mask, [](std::uint8_t b) { return b != 0; });
  if (mode == SUBTRACT || mode == INTERSECT) {
    if (!current) return std::nullopt;
  } else if (mode != ADD || !current) {
    if (!has_content) return std::nullopt;
    Surface out(SELECTION);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(r.area()), 0);
    // A short region mask leaves the remaining bytes 0, and surplus mask bytes are ignored.
    std::copy_n(reg.mask.begin(), std::min(bytes.size(), reg.mask.size()), bytes.begin());
    out.write_interleaved(r, bytes);
    out.prune();
    return out;
  }
  if (mode == INTERSECT) {
    if (r.is_empty()) return std::nullopt;
    std::vector<std::uint8_t> bytes = selection_bytes(*current, r);
    const std::size_t n = std::min(bytes.size(), reg.mask.size());
    bool any = false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      // Pixels past the end of the region's mask count as unselected, so the intersection clears
      // them.
      bytes[i] = i < n ? std::min(bytes[i], reg.mask[i]) : 0;
      any = any || bytes[i] != 0;
    }
    if (!any) return std::nullopt;
    Surface out = Surface::from_interleaved(SELECTION, r, bytes);
    out.prune();
    return out;
  }
  // Add or subtract onto a current selection, which is kept outside the region.
  if (r.is_empty()) {
    if (current->content_bounds().is_empty()) return std::nullopt;
    return *current;
  }
  std::vector<std::uint8_t> bytes = selection_bytes(*current, r);
  const std::size_t n = std::min(bytes.size(), reg.mask.size());
  // Stops at n, so pixels without a mask byte keep their current value. Subtraction stops at 0
  // instead of wrapping: 200 - 100 = 100, but 50 - 100 gives 0.
  for (std::size_t i = 0; i < n; ++i) {
    bytes[i] = mode == ADD ? std::max(bytes[i], reg.mask[i])
                           : static_cast<std::uint8_t>(bytes[i] > reg.mask[i] ? bytes[i] - reg.mask[i] : 0);
  }
  Surface out = current->format() == SELECTION ? *current : current->convert(SELECTION);
  out.write_interleaved(r, bytes);
  out.prune();
  if (out.content_bounds().is_empty()) return std::nullopt;
  return out;
}

}  // namespace ostrel::algo::selection
