/*
 * Paints a colour, a block of pixels or generated rows onto a tiled surface through an optional
 * mask, and reads windows of a surface as floats. blend_into prepares a shared solid tile and the
 * encoded bytes of one pixel where the fill allows it, then gives td::run a kernel that tries the
 * cheapest route first: share the solid tile, leave the tile alone, reuse the result for a uniform
 * tile, copy encoded bytes, or convert rows to RGBA and mix each pixel. Both mixing routes end in
 * compose_with and so follow the same alpha rules. An empty coverage list means full coverage
 * throughout.
 */
#include "ostrel/algo/fill/blend.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

#include "ostrel/base/parallel.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::algo::fill {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::blend::BlendMode;
using geom::Rect;
using geom::TileCoord;
using raster::Surface;
namespace td = raster::tile_driver;

// The coverage of the clip from the mask's first sample, row-major; empty without a mask.
void mask_values(const Surface* mask, const Rect& clip, std::vector<float>& out, std::vector<float>& scratch) {
  out.clear();
  if (!mask) return;
  const std::size_t n = mask->format().channels();
  // A one-channel mask reads straight into place: a canvas-wide flood passes through here once per
  // tile, and a copy would double its traffic.
  if (n == 1) {
    mask->read_region_into(clip, out);
    return;
  }
  mask->read_region_into(clip, scratch);
  const std::size_t count = static_cast<std::size_t>(clip.width()) * static_cast<std::size_t>(clip.height());
  out.resize(count, 0.0f);
  // A wider mask counts by its first channel alone. Should the read come back short, the remaining
  // pixels keep zero coverage and are not painted.
  for (std::size_t i = 0; i < count && i * n < scratch.size(); ++i) out[i] = scratch[i * n];
}

// The result of a composite whose alpha came out as nothing.
constexpr Rgba CLEAR{0.0f, 0.0f, 0.0f, 0.0f};

// One pixel given the blend-mode colour `b` of (d, s) already computed.
inline Rgba compose_with(const Rgba& d, const Rgba& s, const Rgba& b, float c, const FillBlend& blend,
                         bool keep_alpha, std::int32_t x, std::int32_t y) noexcept {
  float sa = s[3];
  bool normal = blend.mode == BlendMode::Normal;
  if (blend.mode == BlendMode::Dissolve) {
    // Dissolve never mixes: a pixel is either left as it was or painted at full strength, with
    // coverage times alpha as the odds. At 0.25 about a quarter of the pixels are painted.
    if (!(dissolve_threshold(x, y) < c * sa)) return d;
    c = 1.0f;
    sa = 1.0f;
    normal = true;
  }
  const float da = d[3];
  Rgba out;
  if (normal && blend.replace) {
    // Replace moves both alpha and colour towards the source, weighting colours by alpha, so a
    // transparent source erases. With sa = 0, c = 0.5 and da = 1 the alpha falls to 0.5 and the
    // colour stays that of d.
    const float a = sa * c + (1.0f - c) * da;
    if (a <= 0.0f) {
      out = CLEAR;
    } else {
      for (int k = 0; k < 3; ++k) out[k] = (s[k] * sa * c + d[k] * da * (1.0f - c)) / a;
      out[3] = a;
    }
  } else {
    const float as = sa * c;
    if (as <= 0.0f) {
      out = d;
    } else {
      // Three weighted parts make up the result: source where the backdrop is absent, backdrop
      // where the source is absent, and the blend colour where they meet. With as = 0.5 and da =
      // 0.5 each part weighs 0.25 and a is 0.75, so each contributes a third.
      const float w = (1.0f - as) * da;
      const float a = as + w;
      if (a <= 0.0f) {
        out = CLEAR;
      } else {
        for (int k = 0; k < 3; ++k) {
          const float bk = normal ? s[k] : b[k];
          out[k] = (s[k] * as * (1.0f - da) + d[k] * w + bk * as * da) / a;
        }
        out[3] = a;
      }
    }
  }
  if (keep_alpha) out[3] = da;
  return out;
}

// Returns a pointer into the source, valid only as long as the source is, or null when the colour
// varies by pixel.
const Rgba* solid_color(const FillSource& source) {
  if (const auto* s = std::get_if<Solid>(&source)) return &s->color;
  if (const auto* i = std::get_if<Inks>(&source)) return &i->color;
  return nullptr;
}

// The scratch rows of one tile: every buffer sized once per tile, none per pixel.
struct Rows256 {
  std::vector<Rgba> dst, src;
  std::vector<float> d_rgb, s_rgb, b_rgb;
  explicit Rows256(std::size_t w) : dst(w), src(w), d_rgb(w * 3), s_rgb(w * 3), b_rgb(w * 3) {}
};

}  // namespace

// A hash of the coordinates alone, so the Dissolve pattern does not depend on tile order or
// threads and repeats exactly on a second fill. Casting to unsigned makes negative coordinates
// wrap in a defined way. The result lies in 0 to 1, and (0, 0) gives 0.
float dissolve_threshold(std::int32_t x, std::int32_t y) noexcept {
  std::uint32_t h = (static_cast<std::uint32_t>(x) * 0x9E3779B1u) ^ (static_cast<std::uint32_t>(y) * 0x85EBCA77u);
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  return static_cast<float>(h & 0xFFFFu) / 65535.0f;
}

// Mixes a single pixel. The blend colour is worked out only for modes that use it, as compose_with
// ignores b for Normal and Dissolve. The position matters to Dissolve alone.
Rgba compose(const Rgba& d, const Rgba& s, float c, const FillBlend& blend, bool keep_alpha, std::int32_t x,
             std::int32_t y) noexcept {
  Rgba b{};
  if (blend.mode != BlendMode::Normal && blend.mode != BlendMode::Dissolve) {
    const auto mixed = color::blend::blend_rgb_within(blend.mode, {d[0], d[1], d[2]}, {s[0], s[1], s[2]}, 1.0f);
    b = {mixed[0], mixed[1], mixed[2], 0.0f};
  }
  return compose_with(d, s, b, c, blend, keep_alpha, x, y);
}

std::expected<void, BlendError> blend_into(Surface& target, const Rect& rect, const FillSource& source,
                                           const Surface* mask, const FillBlend& blend,
                                           const std::shared_ptr<const color::convert::CmykSpace>& cmyk) {
  if (rect.is_empty()) return {};
  const PixelFormat format = target.format();
  // A target without an alpha channel cannot store a new alpha, so it counts as keeping its own.
  // Code that touches the last sample must still test format.alpha too, because without alpha that
  // sample is a colour.
  const bool keep_alpha = blend.preserve_transparency || !format.alpha;
  const Rgba* solid = solid_color(source);
  const Inks* inks = std::get_if<Inks>(&source);
  const bool cmyk_inks = inks && format.mode == ColorMode::Cmyk;
  const std::size_t nch = format.channels();

  // A fully covered whole tile of an opaque colour becomes one shared tile.
  std::shared_ptr<raster::Tile> solid_tile;
  if (solid && (*solid)[3] >= 1.0f && blend.opacity >= 1.0f && blend.mode == BlendMode::Normal &&
      !(blend.preserve_transparency && format.alpha)) {
    std::array<float, color::MAX_CHANNELS> px{};
    try {
      color::convert::with_cmyk_space(cmyk, [&] {
        raster::from_rgba_into(format, *solid, px);
        // Puts the exact ink values over the converted ones, so a CMYK target does not receive
        // inks that went through RGB. An alpha sample after them keeps its converted value.
        if (cmyk_inks) std::copy(inks->cmyk.begin(), inks->cmyk.end(), px.begin());
      });
      solid_tile = target.solid_tile(std::span<const float>(px.data(), nch));
    } catch (const std::bad_alloc&) {
      return std::unexpected(BlendError{BlendError::Kind::Tile, raster::AllocationError::OutOfMemory{
                                                                    format.bytes_per_pixel() * raster::TILE_PIXELS}});
    }
  }

  // An opaque colour in Normal mode writes fully covered pixels as the same bytes everywhere: the
  // encoded colour (its colour samples only when the target keeps its alpha). Tiles whose every pixel
  // is fully covered or untouched are written byte by byte, without converting the tile to floats.
  std::vector<std::uint8_t> template_bytes;
  std::size_t template_len = 0;
  if (solid && (*solid)[3] >= 1.0f && blend.mode == BlendMode::Normal) {
    std::array<float, color::MAX_CHANNELS> px{};
    try {
      color::convert::with_cmyk_space(cmyk, [&] {
        raster::from_rgba_into(format, *solid, px);
        if (cmyk_inks) std::copy(inks->cmyk.begin(), inks->cmyk.end(), px.begin());
      });
      const std::shared_ptr<raster::Tile> one =
          solid_tile ? solid_tile : target.solid_tile(std::span<const float>(px.data(), nch));
      const std::size_t bpp = format.bytes_per_pixel();
      template_bytes.assign(one->data.begin(), one->data.begin() + static_cast<std::ptrdiff_t>(bpp));
      // Leaves off the last sample of the pixel, its alpha, so that copying the template cannot
      // change it: an RGBA pixel of 4 one-byte samples copies 3 bytes.
      template_len = blend.preserve_transparency && format.alpha ? bpp - color::bytes(format.sample) : bpp;
    } catch (const std::bad_alloc&) {
      return std::unexpected(BlendError{BlendError::Kind::Tile, raster::AllocationError::OutOfMemory{
                                                                    format.bytes_per_pixel() * raster::TILE_PIXELS}});
    }
  }

  auto positions = td::positions(rect);
  if (!positions) return std::unexpected(BlendError{BlendError::Kind::Positions, positions.error()});
  const td::Source from(target);
  std::mutex uniform_lock;
  // Keyed by tile address, not content: positions that share one tile object share one result,
  // while separate tiles with equal bytes are computed separately.
  std::map<std::pair<const raster::Tile*, float>, td::Result> uniform;

  auto kernel = [&](const td::Position& p) -> td::Result {
    const Rect& clip = p.rect;
    std::vector<float> cover, scratch;
    mask_values(mask, clip, cover, scratch);
    const bool whole = clip == p.coord.rect();
    // Without a mask the list is empty and this test holds, so an unmasked whole tile takes this
    // route.
    if (solid_tile && whole && std::ranges::all_of(cover, [](float v) { return v >= 1.0f; })) {
      return td::Result::put(solid_tile);
    }
    if (!(blend.opacity > 0.0f)) return td::Result::keep();
    // The mask test is needed because none_of is also true for an empty list, and an unmasked fill
    // would otherwise be skipped.
    if (mask && std::ranges::none_of(cover, [](float v) { return v > 0.0f; })) return td::Result::keep();

    // A whole tile of one pixel under one coverage and one colour becomes one pixel again: computed
    // once per distinct source tile and coverage and shared by every position, so filling a huge
    // uniform layer costs no memory per tile.
    if (solid && whole && blend.mode != BlendMode::Dissolve) {
      const std::shared_ptr<raster::Tile>& tile = from.at(p.coord);
      const float c0 = cover.empty() ? 1.0f : cover.front();
      const std::size_t bpp = format.bytes_per_pixel();
      const std::span<const std::uint8_t> first(tile->data.data(), bpp);
      if (std::ranges::all_of(cover, [&](float v) { return v == c0; }) &&
          !raster::Tile::content_bounds(*tile, first)) {
        // Held through the computation as well as the lookup, so a second task with the same key
        // waits for the finished result instead of reading the placeholder. That placeholder
        // already means no change, which is right when the coverage is zero.
        std::lock_guard lock(uniform_lock);
        auto [at, fresh] = uniform.try_emplace({tile.get(), c0}, td::Result::keep());
        if (fresh) {
          std::array<float, color::MAX_CHANNELS> px{};
          for (std::size_t k = 0; k < nch; ++k) px[k] = color::read_sample(first, format.sample, k);
          color::convert::with_cmyk_space(cmyk, [&] {
            Rgba d = raster::to_rgba(format, px);
            const float c = c0 * blend.opacity;
            if (c > 0.0f) {
              const Rgba r = compose(d, *solid, c, blend, keep_alpha, 0, 0);
              const float alpha_before = format.alpha ? px[nch - 1] : 1.0f;
              raster::from_rgba_into(format, r, px);
              // Only full coverage takes the inks verbatim; partial coverage keeps the colour
              // mixed in RGBA. The inks do not disturb a kept alpha, which is put back from the
              // value saved before the conversion.
              if (cmyk_inks && c >= 1.0f && blend.mode == BlendMode::Normal) {
                std::copy(inks->cmyk.begin(), inks->cmyk.end(), px.begin());
                if (keep_alpha && format.alpha) px[nch - 1] = alpha_before;
              }
              const std::shared_ptr<raster::Tile> made = target.solid_tile(std::span<const float>(px.data(), nch));
              // Painting a tile with the colour it already has keeps the existing tile.
              if (made->data != tile->data) at->second = td::Result::put(made);
            }
          });
        }
        return at->second;
      }
    }
    const std::size_t w = static_cast<std::size_t>(clip.width());
    // Requires every pixel to be fully covered or untouched, since a byte copy cannot mix. An
    // unmasked fill has no coverage values to check, so its opacity is tested separately: at 0.5
    // it must go on to the mixing route below.
    if (!template_bytes.empty() &&
        std::ranges::none_of(cover, [&](float v) {
          const float c = v * blend.opacity;
          return c > 0.0f && c < 1.0f;
        }) &&
        (mask || blend.opacity >= 1.0f)) {
      const std::shared_ptr<raster::Tile>& tile = from.at(p.coord);
      auto out = std::make_shared<raster::Tile>(*tile);
      const std::size_t bpp = format.bytes_per_pixel();
      const geom::Rect whole_rect = p.coord.rect();
      const std::size_t in_x = static_cast<std::size_t>(std::int64_t{clip.x0} - whole_rect.x0);
      const std::size_t in_y = static_cast<std::size_t>(std::int64_t{clip.y0} - whole_rect.y0);
      bool changed = false;
      for (std::size_t row = 0; row < static_cast<std::size_t>(clip.height()); ++row) {
        // Tiles are 256 pixels wide and the clip may start inside one. With in_x = 44, in_y = 2
        // and 4 bytes per pixel, the first row starts at (2 * 256 + 44) * 4 = 2224.
        std::uint8_t* dst = out->data.data() + ((in_y + row) * 256 + in_x) * bpp;
        const float* cov = cover.empty() ? nullptr : cover.data() + row * w;
        for (std::size_t i = 0; i < w; ++i, dst += bpp) {
          if (cov && !(cov[i] * blend.opacity >= 1.0f)) continue;
          std::memcpy(dst, template_bytes.data(), template_len);
          changed = true;
        }
      }
      return changed ? td::Result::put(std::move(out)) : td::Result::keep();
    }
    Rows256 rows(w);
    const bool plain = blend.mode == BlendMode::Normal || blend.mode == BlendMode::Dissolve;
    td::Result out = td::Result::keep();
    color::convert::with_cmyk_space(cmyk, [&] {
      out = td::edit_samples(from, p, [&](std::span<float> samples) {
        bool changed = false;
        for (std::int32_t y = clip.y0; y < clip.y1; ++y) {
          const std::size_t row = static_cast<std::size_t>(y - clip.y0);
          const float* cov = cover.empty() ? nullptr : cover.data() + row * w;
          std::span<float> srow = samples.subspan(row * w * nch, w * nch);
          raster::to_rgba_row(format, srow, rows.dst);
          // The source row.
          if (solid) {
            std::fill(rows.src.begin(), rows.src.end(), *solid);
          } else if (const auto* pixels = std::get_if<Pixels>(&source)) {
            const Rect& r = pixels->rect;
            const std::int64_t rw = static_cast<std::int64_t>(r.x1) - r.x0;
            for (std::size_t i = 0; i < w; ++i) {
              const std::int32_t x = clip.x0 + static_cast<std::int32_t>(i);
              Rgba s = CLEAR;
              // Positions outside the block, or past the end of a short buffer, act as
              // transparent: ordinary blending leaves the target alone there, while replace erases
              // it by coverage. For a block from (10, 5) that is 4 wide, pixel (12, 6) is at 1 * 4
              // + 2 = 6.
              if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) {
                const std::uint64_t at = static_cast<std::uint64_t>(y - static_cast<std::int64_t>(r.y0)) *
                                             static_cast<std::uint64_t>(rw) +
                                         static_cast<std::uint64_t>(x - static_cast<std::int64_t>(r.x0));
                if (at < pixels->pixels.size()) s = pixels->pixels[at];
              }
              rows.src[i] = s;
            }
          } else {
            // The generator must fill a row of w colours starting at clip.x0. It is asked for the
            // full row even where some or all of its coverage is zero.
            std::get<Rows>(source).row(clip.x0, y, rows.src);
          }
          if (!plain) {
            for (std::size_t i = 0; i < w; ++i) {
              std::memcpy(&rows.d_rgb[i * 3], rows.dst[i].data(), sizeof(float) * 3);
              std::memcpy(&rows.s_rgb[i * 3], rows.src[i].data(), sizeof(float) * 3);
            }
            // Blends the whole row at full strength; coverage and alpha are applied afterwards in
            // compose_with.
            color::blend::blend_rows(blend.mode, rows.d_rgb.data(), rows.s_rgb.data(), rows.b_rgb.data(), w, 1.0f);
          }
          bool row_changed = false;
          for (std::size_t i = 0; i < w; ++i) {
            const float c = (cov ? cov[i] : 1.0f) * blend.opacity;
            if (!(c > 0.0f)) continue;
            row_changed = true;
            const Rgba b = plain ? Rgba{} : Rgba{rows.b_rgb[i * 3], rows.b_rgb[i * 3 + 1], rows.b_rgb[i * 3 + 2], 0};
            rows.dst[i] = compose_with(rows.dst[i], rows.src[i], b, c, blend, keep_alpha,
                                       clip.x0 + static_cast<std::int32_t>(i), y);
          }
          if (!row_changed) continue;
          changed = true;
          // Untouched pixels are written back through the same conversion; keep their samples exact.
          std::vector<float>& kept = scratch;
          // The scratch buffer is free for reuse, as mask_values finished with it before the rows
          // began. The copy must be taken before from_rgba_row overwrites the samples.
          kept.assign(srow.begin(), srow.end());
          raster::from_rgba_row(format, rows.dst, srow);
          for (std::size_t i = 0; i < w; ++i) {
            const float c = (cov ? cov[i] : 1.0f) * blend.opacity;
            float* px = srow.data() + i * nch;
            if (!(c > 0.0f)) {
              std::copy_n(kept.data() + i * nch, nch, px);
            } else if (cmyk_inks && c >= 1.0f && blend.mode == BlendMode::Normal) {
              std::copy(inks->cmyk.begin(), inks->cmyk.end(), px);
              if (keep_alpha && format.alpha) px[nch - 1] = kept[i * nch + nch - 1];
            }
          }
        }
        return changed;
      });
    });
    return out;
  };
  if (auto ran = td::run(target, *positions, kernel); !ran) {
    if (const auto* memory = std::get_if<raster::AllocationError>(&ran.error())) {
      return std::unexpected(BlendError{BlendError::Kind::Tile, *memory});
    }
    // Any other failure of the run is reported as out of memory with a size of 0.
    return std::unexpected(BlendError{BlendError::Kind::Tile, raster::AllocationError::OutOfMemory{0}});
  }
  return {};
}

// Chooses a window around the part of area inside bounds, with a side of four times the geometric
// mean of its width and height, each counted as at least 50. A 10 by 10 area gives 200, and a 100
// by 400 area gives 800. An empty intersection gives an empty window.
Rect sampling_window(const Rect& area, const Rect& bounds) noexcept {
  const Rect i = area.intersect(bounds);
  if (i.is_empty()) return Rect{0, 0, 0, 0};
  const std::int64_t w = i.width(), h = i.height();
  const double side_f = std::round(4.0 * std::sqrt(static_cast<double>(std::max<std::int64_t>(w, 50)) *
                                                   static_cast<double>(std::max<std::int64_t>(h, 50))));
  const std::int64_t side = static_cast<std::int64_t>(std::min(side_f, 2147483647.0));
  auto axis = [](std::int64_t lo, std::int64_t hi, std::int64_t blo, std::int64_t bhi, std::int64_t s) {
    if (s < bhi - blo) {
      // Centres the span, then shifts it inside the bounds without shortening it. For 10 to 20 in
      // bounds 0 to 1000 with s = 200, the start is -85, moved to 0, and the window is 0 to 200.
      std::int64_t a = (lo + hi - s) / 2;
      a = std::clamp(a, blo, bhi - s);
      return std::pair{a, a + s};
    }
    return std::pair{blo, bhi};
  };
  // The side may be shorter than a long, thin area: 10000 by 50 gives only 2828. Taking the larger
  // value keeps the area inside the window.
  const auto [x0, x1] = axis(i.x0, i.x1, bounds.x0, bounds.x1, std::max(side, w));
  const auto [y0, y1] = axis(i.y0, i.y1, bounds.y0, bounds.y1, std::max(side, h));
  return Rect{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), static_cast<std::int32_t>(x1),
              static_cast<std::int32_t>(y1)};
}

// Reads rect as interleaved floats in bands of 64 rows; a height of 130 makes three bands, the
// last with 2 rows. Each band writes its own stretch of out, so no lock is needed. The cancelled
// callback is called from the band tasks and must tolerate concurrent calls. An empty rect gives
// an empty vector, not nullopt.
std::optional<std::vector<float>> read_window(const Surface& surface, const Rect& rect,
                                              base::FunctionRef<bool()> cancelled) {
  const std::size_t n = surface.format().channels();
  const std::size_t w = rect.is_empty() ? 0 : static_cast<std::size_t>(rect.width());
  const std::size_t h = rect.is_empty() ? 0 : static_cast<std::size_t>(rect.height());
  std::vector<float> out(w * h * n, 0.0f);
  const std::size_t bands = (h + 63) / 64;
  std::atomic<bool> stop{false};
  base::parallel_for(bands, [&](std::size_t b) {
    if (stop.load(std::memory_order_relaxed) || cancelled()) {
      stop = true;
      return;
    }
    const std::int32_t y0 = rect.y0 + static_cast<std::int32_t>(b * 64);
    const std::int32_t y1 = std::min<std::int32_t>(rect.y1, y0 + 64);
    std::vector<float> scratch;
    surface.read_region_into(Rect{rect.x0, y0, rect.x1, y1}, scratch);
    const std::size_t len = w * static_cast<std::size_t>(y1 - y0) * n;
    // A band whose read returns an unexpected size is left at zero instead of being copied out of
    // place.
    if (scratch.size() == len) std::copy(scratch.begin(), scratch.end(), out.begin() + static_cast<std::ptrdiff_t>(b * 64 * w * n));
  });
  // Asks once more after the last band, so a late cancellation also discards the result and a
  // partly filled window is never returned.
  if (stop || cancelled()) return std::nullopt;
  return out;
}

std::optional<std::vector<float>> read_window_mask(const Surface& surface, const Rect& rect,
                                                   base::FunctionRef<bool()> cancelled) {
  auto all = read_window(surface, rect, cancelled);
  if (!all) return std::nullopt;
  const std::size_t n = surface.format().channels();
  if (n <= 1) return all;
  std::vector<float> out(all->size() / n);
  base::parallel_for_ranges(out.size(), 1 << 16, [&](std::size_t a, std::size_t b) {
    // Keeps the first channel of each pixel, matching how mask_values reads coverage.
    for (std::size_t i = a; i < b; ++i) out[i] = (*all)[i * n];
  });
  return out;
}

}  // namespace ostrel::algo::fill
