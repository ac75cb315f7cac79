/*
 * Turns the pixels of a tiled surface into single planes or into black-and-white levels, working
 * on 256 by 256 tiles and only inside the requested rectangles. For a plane, extract chooses one
 * fully specialised loop through the pick chain, and the tile driver then calls it for each
 * position. For a bitmap, BitmapReducer reads rows as floats from 0 to 1, lets a screen or an
 * error diffusion turn them into levels, and packs these as grey with alpha. Screening handles
 * each tile alone, while diffusion needs complete band rows from top to bottom.
 */
#include "ostrel/algo/modes/ink_planes.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

namespace ostrel::algo::ink_planes {
namespace {

using color::SampleType;
using raster::Tile;
using raster::tile_driver::Result;
using raster::tile_driver::Source;

// Integer samples are scaled so that their largest value becomes 1; float samples come back as
// stored, so they may lie outside 0 to 1 and callers clamp where it matters.
template <SampleType S>
inline float load(const std::uint8_t* p) noexcept {
  if constexpr (S == SampleType::U8) {
    return static_cast<float>(*p) / 255.0f;
  } else if constexpr (S == SampleType::U16) {
    // Low byte first, put together by hand, so the result depends on neither the host's byte order
    // nor the pointer's alignment.
    return static_cast<float>(static_cast<std::uint16_t>(p[0] | (p[1] << 8))) / 65535.0f;
  } else {
    float v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

// As Surface::write_region quantises: clamp, scale, add a half, truncate.
template <SampleType S>
inline void store(float v, std::uint8_t* out) noexcept {
  if constexpr (S == SampleType::F32) {
    std::memcpy(out, &v, 4);
  } else {
    constexpr float scale = S == SampleType::U8 ? 255.0f : 65535.0f;
    // For 8 bits, 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, which truncates to 255. The
    // clamp must come first because converting a negative or oversized float to an integer is
    // undefined.
    const auto q = static_cast<std::uint32_t>(std::clamp(v, 0.0f, 1.0f) * scale + 0.5f);
    out[0] = static_cast<std::uint8_t>(q);
    if constexpr (S == SampleType::U16) out[1] = static_cast<std::uint8_t>(q >> 8);
  }
}

struct Rows {
  std::size_t lx0, ly0, width, height;  // the part of the tile, in tile pixels
};

// The mask turns surface coordinates into tile coordinates: x0 = 300 lies in the second tile at
// column 44. The rectangle must stay within one tile, since the row loops never move to a
// neighbour.
Rows rows_of(const Position& p) {
  return {static_cast<std::size_t>(p.rect.x0 & 255), static_cast<std::size_t>(p.rect.y0 & 255), p.rect.width(),
          p.rect.height()};
}

// One plane over one tile part; true when any value is not zero.
template <SampleType In, SampleType Out, bool Alpha, Take T>
bool plane_rows(const Tile& src, std::size_t channels, std::size_t sample, float paper,
                std::span<const CurvePoint> curve, const Rows& r, Tile& dst) {
  constexpr std::size_t in_bytes = color::bytes(In), out_bytes = color::bytes(Out);
  const std::size_t in_pixel = channels * in_bytes;
  // Collected over the whole part without an early exit, because every pixel still has to be
  // written.
  bool any = false;
  for (std::size_t y = r.ly0; y < r.ly0 + r.height; ++y) {
    const std::size_t first = y * 256 + r.lx0;
    const std::uint8_t* in = src.data.data() + first * in_pixel;
    std::uint8_t* out = dst.data.data() + first * out_bytes;
    for (std::size_t x = 0; x < r.width; ++x, in += in_pixel, out += out_bytes) {
      float s = load<In>(in + sample * in_bytes);
      if constexpr (Alpha) {
        const float a = load<In>(in + (channels - 1) * in_bytes);
        // Colour is not premultiplied here: a sample of 0.2 at alpha 0.5 over paper 1.0 becomes
        // 0.1 + 0.5 = 0.6. Alpha is taken from the last channel.
        s = a * s + (1.0f - a) * paper;
      }
      float v;
      if constexpr (T == Take::Keep) {
        v = s;
      } else if constexpr (T == Take::Invert) {
        v = 1.0f - s;
      } else {
        // The curve is fed the inverted sample, so a sample of 0.25 looks up 0.75. The clamp keeps
        // out-of-range float input within 0 to 1 before the lookup.
        v = apply_curve(curve, std::clamp(1.0f - s, 0.0f, 1.0f));
      }
      v = std::clamp(v, 0.0f, 1.0f);
      // Tested on the clamped float, before store rounds it to the output type.
      any |= v > 0.0f;
      store<Out>(v, out);
    }
  }
  return any;
}

using PlaneRows = bool (*)(const Tile&, std::size_t, std::size_t, float, std::span<const CurvePoint>, const Rows&,
                           Tile&);

template <SampleType In, SampleType Out, bool Alpha>
PlaneRows pick_take(Take t) {
  // Curve leaves the switch and shares the final return, so the function returns a loop for any
  // value of t.
  switch (t) {
    case Take::Keep:
      return plane_rows<In, Out, Alpha, Take::Keep>;
    case Take::Invert:
      return plane_rows<In, Out, Alpha, Take::Invert>;
    case Take::Curve:
      break;
  }
  return plane_rows<In, Out, Alpha, Take::Curve>;
}

template <SampleType In, SampleType Out>
PlaneRows pick_alpha(bool alpha, Take t) {
  return alpha ? pick_take<In, Out, true>(t) : pick_take<In, Out, false>(t);
}

template <SampleType In>
PlaneRows pick_out(SampleType out, bool alpha, Take t) {
  switch (out) {
    case SampleType::U8:
      return pick_alpha<In, SampleType::U8>(alpha, t);
    case SampleType::U16:
      return pick_alpha<In, SampleType::U16>(alpha, t);
    case SampleType::F32:
      break;
  }
  return pick_alpha<In, SampleType::F32>(alpha, t);
}

// Run-time formats become template arguments one at a time, through pick_out, pick_alpha and
// pick_take. The choice is made once per extract, which keeps format tests out of the pixel loop.
PlaneRows pick(SampleType in, SampleType out, bool alpha, Take t) {
  switch (in) {
    case SampleType::U8:
      return pick_out<SampleType::U8>(out, alpha, t);
    case SampleType::U16:
      return pick_out<SampleType::U16>(out, alpha, t);
    case SampleType::F32:
      break;
  }
  return pick_out<SampleType::F32>(out, alpha, t);
}

// A grey with alpha is laid on white and taken to grey as the compositor's grey encoder does, so
// a lone layer gives what its render would.
template <SampleType In, bool Alpha>
void grey_row(const Tile& src, std::size_t channels, std::size_t first, std::size_t n, float* out) {
  // first counts pixels from the start of the tile, not bytes, so it is multiplied by the full
  // pixel size.
  const std::size_t step = channels * color::bytes(In);
  const std::uint8_t* in = src.data.data() + first * step;
  for (std::size_t i = 0; i < n; ++i, in += step) {
    const float g = load<In>(in);
    if constexpr (Alpha) {
      const float a = load<In>(in + color::bytes(In));
      const float v = a * g + (1.0f - a) * 1.0f;
      // The weights add up to one, but the sum is not shortened to v: float rounding could then
      // differ in the last bits from the encoder's result.
      out[i] = (0.299f * v + 0.587f * v) + 0.114f * v;
    } else {
      out[i] = g;
    }
  }
}

using GreyRow = void (*)(const Tile&, std::size_t, std::size_t, std::size_t, float*);

template <bool Alpha>
GreyRow grey_row_for(SampleType s) {
  switch (s) {
    case SampleType::U8:
      return grey_row<SampleType::U8, Alpha>;
    case SampleType::U16:
      return grey_row<SampleType::U16, Alpha>;
    case SampleType::F32:
      break;
  }
  return grey_row<SampleType::F32, Alpha>;
}

// Levels 0 or 1 as opaque 8-bit grey-with-alpha pixels.
void put_levels(const float* level, std::size_t n, std::uint8_t* out) {
  // Two bytes are written per pixel, so out needs room for 2 * n bytes and the target must be
  // 8-bit grey with alpha.
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = level[i] >= 0.5f ? 255 : 0;
    out[2 * i + 1] = 255;
  }
}

}  // namespace

// Linear interpolation between neighbouring points, which must be in rising order of input. With
// points (0, 0), (0.5, 0.8) and (1, 1), v = 0.25 gives 0.25 * 0.8 / 0.5 = 0.4. Outside the points
// the end outputs are held; an empty curve returns v and a single point is a constant.
float apply_curve(std::span<const CurvePoint> curve, float v) noexcept {
  if (curve.empty()) return v;
  if (curve.size() == 1 || v <= curve.front().input) return curve.front().output;
  for (std::size_t k = 1; k < curve.size(); ++k) {
    const CurvePoint& a = curve[k - 1];
    const CurvePoint& b = curve[k];
    // The lower bound on the divisor keeps the slope finite when two inputs nearly coincide.
    if (v <= b.input) return a.output + (v - a.input) * (b.output - a.output) / std::max(b.input - a.input, 0.000001f);
  }
  return curve.back().output;
}

std::expected<void, Stop> extract(const raster::Surface& source, std::span<const float> paper, const Plane& plane,
                                  std::span<const Position> positions, raster::Surface& target) {
  const color::PixelFormat in = source.format();
  const color::PixelFormat out = target.format();
  const std::size_t channels = in.channels();
  // A plane without a paper entry is laid on 0.
  const float paper_value = plane.sample < paper.size() ? paper[plane.sample] : 0.0f;
  const PlaneRows run_rows = pick(in.sample, out.sample, in.alpha, plane.take);
  const std::size_t out_tile_bytes = raster::TILE_PIXELS * out.bytes_per_pixel();
  const Source src(source);
  return raster::tile_driver::run(
      target, positions,
      [&](const Position& p) -> Result {
        auto tile = std::make_shared<Tile>();
        // A position may cover only part of its tile; the pixels outside it stay zero.
        tile->data.assign(out_tile_bytes, 0);
        // A part whose values are all zero yields a removal instead of a stored tile of zeros.
        if (!run_rows(*src.at(p.coord), channels, plane.sample, paper_value, plane.curve, rows_of(p), *tile))
          return Result::remove();
        return Result::put(std::move(tile));
      },
      {.prune = false});
}

// The diffusion gets the row width only when its method is chosen, and zero otherwise.
BitmapReducer::BitmapReducer(const bitmap::Settings& settings, std::size_t width)
    : settings_(settings), screen_(settings), diffusion_(settings.method == bitmap::Method::Diffusion ? width : 0) {}

std::expected<void, Stop> BitmapReducer::reduce(const raster::Surface& grey, const geom::Rect& band,
                                                raster::Surface& target) {
  const color::PixelFormat in = grey.format();
  const std::size_t channels = in.channels();
  const GreyRow read_row = in.alpha ? grey_row_for<true>(in.sample) : grey_row_for<false>(in.sample);
  const std::size_t out_tile_bytes = raster::TILE_PIXELS * target.format().bytes_per_pixel();
  const Source src(grey);
  auto positions = raster::tile_driver::positions(band);
  if (!positions) return std::unexpected(Stop(positions.error()));

  if (settings_.method != bitmap::Method::Diffusion) {
    return raster::tile_driver::run(target, *positions, [&](const Position& p) -> Result {
      const Rows r = rows_of(p);
      auto tile = std::make_shared<Tile>();
      tile->data.assign(out_tile_bytes, 0);
      // Local to the call, so no two tiles share a row buffer; 256 is the widest row a tile can
      // hold.
      std::array<float, 256> row{};
      const Tile& s = *src.at(p.coord);
      for (std::size_t y = r.ly0; y < r.ly0 + r.height; ++y) {
        const std::size_t first = y * 256 + r.lx0;
        read_row(s, channels, first, r.width, row.data());
        const std::span<float> values(row.data(), r.width);
        // The screen receives surface coordinates, not tile coordinates, so each tile's rows are
        // placed by their position in the whole image. Values are replaced in place.
        screen_.row(values, p.rect.x0, p.rect.y0 + static_cast<std::int64_t>(y - r.ly0), values);
        put_levels(row.data(), r.width, tile->data.data() + first * 2);
      }
      return Result::put(std::move(tile));
    });
  }

  // Diffusion walks whole rows in order; the band's tiles are made first and filled row by row.
  std::vector<std::shared_ptr<Tile>> made(positions->size());
  // The target is not touched until every row is done, so running out of memory here leaves it as
  // it was.
  try {
    for (auto& t : made) {
      t = std::make_shared<Tile>();
      t->data.assign(out_tile_bytes, 0);
    }
    std::vector<float> row(band.width());
    for (std::int64_t y = band.y0; y < band.y1; ++y) {
      std::size_t at = 0;
      // Gathers one band row from all tiles that cross y. The pieces are joined in the order of
      // positions, with at as the running offset.
      for (std::size_t i = 0; i < positions->size(); ++i) {
        const Position& p = (*positions)[i];
        if (y < p.rect.y0 || y >= p.rect.y1) continue;
        const Rows r = rows_of(p);
        const std::size_t first = static_cast<std::size_t>(y & 255) * 256 + r.lx0;
        read_row(*src.at(p.coord), channels, first, r.width, row.data() + at);
        at += r.width;
      }
      // Runs once per row on the joined pieces, so the diffusion sees no tile borders.
      diffusion_.row(std::span<float>(row.data(), at));
      at = 0;
      // Must visit the same positions in the same order as the gathering loop, or the levels would
      // land in the wrong tiles.
      for (std::size_t i = 0; i < positions->size(); ++i) {
        const Position& p = (*positions)[i];
        if (y < p.rect.y0 || y >= p.rect.y1) continue;
        const Rows r = rows_of(p);
        const std::size_t first = static_cast<std::size_t>(y & 255) * 256 + r.lx0;
        put_levels(row.data() + at, r.width, made[i]->data.data() + first * 2);
        at += r.width;
      }
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(Stop(raster::AllocationError(raster::AllocationError::OutOfMemory{out_tile_bytes})));
  }
  for (std::size_t i = 0; i < positions->size(); ++i) target.put_tiles(raster::TileEntry{(*positions)[i].coord, made[i]});
  return {};
}

}  // namespace ostrel::algo::ink_planes
