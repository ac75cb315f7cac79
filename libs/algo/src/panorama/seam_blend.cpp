/*
 * Joins overlapping surfaces into one composite and, for each source, a surface of corrected
 * pixels with a seam mask. Exposure gains and vignetting are estimated first, since every later
 * read divides by them. The corrected images are then averaged on a coarse grid where seams are
 * chosen, and the grid's labels are refined into masks of one byte per pixel. Finally the blend
 * asks for pixels and masks in blocks and hands back bands of finished rows, which are written out
 * as they arrive. Pixels are read again from the sources in each pass, so the sources must stay
 * unchanged throughout.
 */
#include "ostrel/algo/panorama/seam_blend.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/algo/panorama/registration.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "resample_rows.hpp"
#include "tile_runs.hpp"

namespace ostrel::algo::panorama {
namespace {

// The rank of an image that the given order leaves out; being the largest value, it loses to any
// real position.
constexpr std::size_t LAST = std::numeric_limits<std::size_t>::max();

geom::Rect clip(const geom::Rect& a, const geom::Rect& b) {
  const geom::Rect r{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
  return r.is_empty() ? geom::Rect{} : r;
}

// One level, plus one for each limit that the shorter side exceeds: a side of 100 passes 16, 33
// and 67 but not 135, which gives 4. Sides above 543 get 7, the most there can be.
std::size_t levels_for(std::size_t w, std::size_t h) {
  const std::size_t m = std::min(w, h);
  constexpr std::size_t LIMITS[] = {16, 33, 67, 135, 271, 543};
  std::size_t levels = 1;
  for (const std::size_t limit : LIMITS) {
    if (m <= limit) return levels;
    ++levels;
  }
  return levels;
}

// `count` stored pixels of `colours` samples, followed by alpha when `with_alpha`, split into colour
// and alpha (1 where the format has none). The common layouts get loops of a known stride.
template <std::size_t C, bool WithAlpha>
void split_known(const float* in, std::size_t count, float* pixels, float* alpha) {
  constexpr std::size_t CH = C + (WithAlpha ? 1 : 0);
  for (std::size_t p = 0; p < count; ++p) {
    for (std::size_t c = 0; c < C; ++c) pixels[p * C + c] = in[p * CH + c];
    alpha[p] = WithAlpha ? in[p * CH + C] : 1.0f;
  }
}

void split(const float* in, std::size_t count, std::size_t colours, bool with_alpha, float* pixels,
           float* alpha) {
  if (colours == 3)
    return with_alpha ? split_known<3, true>(in, count, pixels, alpha)
                      : split_known<3, false>(in, count, pixels, alpha);
  if (colours == 1)
    return with_alpha ? split_known<1, true>(in, count, pixels, alpha)
                      : split_known<1, false>(in, count, pixels, alpha);
  if (colours == 4)
    return with_alpha ? split_known<4, true>(in, count, pixels, alpha)
                      : split_known<4, false>(in, count, pixels, alpha);
  // Other colour counts, such as two, take the stride at run time.
  const std::size_t ch = colours + (with_alpha ? 1 : 0);
  for (std::size_t p = 0; p < count; ++p) {
    for (std::size_t c = 0; c < colours; ++c) pixels[p * colours + c] = in[p * ch + c];
    alpha[p] = with_alpha ? in[p * ch + colours] : 1.0f;
  }
}

// `count` pixels of cc colour bytes (then alpha where WithAlpha), bpp bytes apart, through the tables.
template <std::size_t CC, bool WithAlpha>
void bytes_to_floats(const std::uint8_t* from, std::size_t bpp, std::size_t count, std::size_t cc, const float* colour,
                     const float* alpha_of, float* px, float* al) {
  // A `CC` of 0 stands for a count known only at run time, passed in `cc`; otherwise the constant
  // fixes the loop below.
  const std::size_t c = CC == 0 ? cc : CC;
  for (std::size_t p = 0; p < count; ++p, from += bpp) {
    // Each channel has its own 256 entries, so byte 200 of channel 1 is found at 1 · 256 + 200 =
    // 456.
    for (std::size_t k = 0; k < c; ++k) px[p * c + k] = colour[k * 256 + from[k]];
    al[p] = WithAlpha ? alpha_of[from[c]] : 1.0f;
  }
}

// Rows of an 8-bit surface's rectangle as colour samples and alpha through tables of the 256 values
// each channel and the alpha take (`colour` holds 256 a channel): one look-up a sample where a read
// decodes, splits off the alpha and corrects each sample.
void read_bytes(const raster::Surface& source, const geom::Rect& want, std::size_t colours,
                std::span<const float> colour, std::span<const float, 256> alpha_of, float* pixels, float* alpha) {
  const color::PixelFormat& format = source.format();
  const std::size_t bpp = format.bytes_per_pixel(), w = want.width();
  const std::uint8_t* fallback = source.default_bytes().data();
  using Run = void (*)(const std::uint8_t*, std::size_t, std::size_t, std::size_t, const float*, const float*, float*,
                       float*);
  const bool a = format.alpha;
  const Run run = colours == 3   ? (a ? bytes_to_floats<3, true> : bytes_to_floats<3, false>)
                  : colours == 1 ? (a ? bytes_to_floats<1, true> : bytes_to_floats<1, false>)
                  : colours == 4 ? (a ? bytes_to_floats<4, true> : bytes_to_floats<4, false>)
                                 : (a ? bytes_to_floats<0, true> : bytes_to_floats<0, false>);
  each_tile_run(source, want, [&](std::int32_t y, std::int32_t x, std::size_t count, const std::uint8_t* from) {
    // Runs are placed by their canvas position relative to `want`, so the order in which they
    // arrive does not matter.
    const std::size_t at = static_cast<std::size_t>(y - want.y0) * w + static_cast<std::size_t>(x - want.x0);
    float* px = pixels + at * colours;
    float* al = alpha + at;
    if (from) return run(from, bpp, count, colours, colour.data(), alpha_of.data(), px, al);
    // A run without stored bytes repeats the surface's default pixel. The kernel moves its input
    // on by `bpp` after each pixel and there is only one default pixel to read, hence a call of
    // length 1 for each.
    for (std::size_t p = 0; p < count; ++p) run(fallback, bpp, 1, colours, colour.data(), alpha_of.data(), px + p * colours, al + p);
  });
}

}  // namespace

// Puts the anchor first and the others by how far the centre of their content lies from the
// anchor's. The sort is stable, so sources at equal distances keep their index order. An anchor
// beyond the end has distances measured from the last source instead, and then distance alone
// decides.
std::vector<std::size_t> seam_order(std::span<const raster::Surface* const> sources, std::size_t anchor) {
  const std::size_t n = sources.size();
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (n == 0) return order;
  const auto centre = [&](std::size_t i) {
    const geom::Rect b = sources[i]->content_bounds();
    return std::pair((static_cast<double>(b.x0) + b.x1) / 2, (static_cast<double>(b.y0) + b.y1) / 2);
  };
  const auto [ax, ay] = centre(std::min(anchor, n - 1));
  std::vector<double> distance(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto [x, y] = centre(i);
    distance[i] = std::hypot(x - ax, y - ay);
  }
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const bool fa = a != anchor, fb = b != anchor;
    // Only the anchor has a false flag, so it precedes even a source whose centre coincides with
    // its own.
    if (fa != fb) return !fa;
    return distance[a] < distance[b];
  });
  return order;
}

Blended seam_blend(std::span<const raster::Surface* const> sources, const geom::Rect& rect,
                   std::span<const std::size_t> order, bool multi_band, bool compensation,
                   const PanoramaLayout* layout, bool with_composite) {
  Blended out;
  const std::size_t n = sources.size();
  if (n == 0 || rect.is_empty()) return out;
  // The first source's format decides how the samples of all sources are split and how the results
  // are stored, so the sources have to share one channel layout.
  const color::PixelFormat format = sources.front()->format();
  const std::size_t colours = color::channels(format.mode), ch = format.channels();
  const bool floats = format.sample == color::SampleType::F32;
  const std::size_t W = rect.width(), H = rect.height();

  // Each source's content inside the rectangle, origins relative to it. Its pixels are read from
  // the source whenever a pass needs them rather than held beside it.
  std::vector<BlendImage> images(n);
  std::vector<geom::Rect> rects(n);
  for (std::size_t i = 0; i < n; ++i) {
    rects[i] = clip(sources[i]->content_bounds(), rect);
    // A source with nothing inside the rectangle is skipped but keeps its slot, so that index i
    // means the same source in every list below.
    if (rects[i].is_empty()) continue;
    images[i] = {rects[i].width(), rects[i].height(), rects[i].x0 - rect.x0, rects[i].y0 - rect.y0};
  }
  // Rows [begin, end) and columns [x0, x1) of image i as stored: colour samples and alpha.
  const auto read_stored = [&](std::size_t i, std::size_t begin, std::size_t end, std::size_t x0, std::size_t x1,
                               std::span<float> pixels, std::span<float> alpha) {
    const geom::Rect& r = rects[i];
    base::RawFloats samples;  // every sample is decoded into it
    sources[i]->read_region_into({r.x0 + static_cast<std::int32_t>(x0), r.y0 + static_cast<std::int32_t>(begin),
                                  r.x0 + static_cast<std::int32_t>(x1), r.y0 + static_cast<std::int32_t>(end)},
                                 samples);
    split(samples.data(), (end - begin) * (x1 - x0), colours, format.alpha, pixels.data(), alpha.data());
  };

  std::vector<Placement> placed;
  PhotometricGeometry geometry;
  if (layout) {
    placed.reserve(layout->placements.size());
    for (const Placement& p : layout->placements) placed.push_back(shifted(p, layout->dx, layout->dy));
    geometry = {placed, layout->sizes};
  }
  // Both lists need an entry for each source, since `placed[i]` and `sizes[i]` are indexed by
  // source further down. A shorter layout is treated as if there were none for the vignetting.
  const bool with_layout = layout && placed.size() >= n && layout->sizes.size() >= n;
  // The estimate reads the pixels as stored, one row at a time; the correcting readers below
  // depend on its result and cannot be used yet.
  const Photometric photo = photometric(
      images, colours,
      [&](std::size_t i, std::size_t row, std::span<float> pixels, std::span<float> alpha) {
        read_stored(i, row, row + 1, 0, images[i].width, pixels, alpha);
      },
      with_layout ? &geometry : nullptr, multi_band && compensation, with_layout);
  out.gains = photo.gains;
  out.vignetting = photo.vignetting;
  const bool cmyk = format.mode == color::ColorMode::Cmyk;
  const bool vignetted = with_layout && (photo.vignetting[0] != 0 || photo.vignetting[1] != 0);
  std::vector<bool> corrected(n, false);
  for (std::size_t i = 0; i < n && i < photo.gains.size(); ++i) {
    const std::vector<float>& g = photo.gains[i];
    // Gains within a millionth of 1 count as no correction, which lets the readers skip the
    // division. Vignetting makes every image with gains count as corrected, because its factor
    // varies from pixel to pixel even where the gains are 1.
    corrected[i] =
        vignetted || !std::all_of(g.begin(), g.end(), [](float v) { return std::fabs(v - 1.0f) <= 1e-6f; });
  }
  // Without vignetting every pixel of a row is divided by the same gains: one row of them per image,
  // laid out as the samples are, lets the division run down the row in one flat loop.
  std::vector<std::vector<float>> divisors(n);
  if (!vignetted) {
    for (std::size_t i = 0; i < n; ++i) {
      if (!corrected[i]) continue;
      divisors[i].resize(images[i].width * colours);
      for (std::size_t x = 0; x < images[i].width; ++x)
        for (std::size_t c = 0; c < colours; ++c) divisors[i][x * colours + c] = photo.gains[i][c];
    }
  }
  // An 8-bit source without vignetting is read through tables of what each byte becomes.
  const bool tabled = format.sample == color::SampleType::U8 && !vignetted;
  std::vector<std::vector<float>> tables(tabled ? n : 0);
  std::array<float, 256> alpha_table{};
  for (std::size_t v = 0; v < 256; ++v) alpha_table[v] = static_cast<float>(v) / 255.0f;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    tables[i].resize(colours * 256);
    for (std::size_t c = 0; c < colours; ++c) {
      for (std::size_t v = 0; v < 256; ++v) {
        float value = alpha_table[v];
        if (corrected[i]) {
          const float d = photo.gains[i][c];
          // With a gain of 1.25, byte 200 (0.784) becomes about 0.627. As ink it becomes 1 − 0.216
          // / 1.25, about 0.827: the light let through is reduced, so the ink grows.
          value = std::clamp(cmyk ? 1 - (1 - value) / d : value / d, 0.0f, 1.0f);
        }
        tables[i][c * 256 + v] = value;
      }
    }
  }
  // Rows [begin, end) and columns [x0, x1) of image i with its exposure and vignetting evened out.
  const auto read_columns = [&](std::size_t i, std::size_t begin, std::size_t end, std::size_t x0, std::size_t x1,
                                std::span<float> pixels, std::span<float> alpha) {
    if (tabled) {
      const geom::Rect& r = rects[i];
      read_bytes(*sources[i],
                 {r.x0 + static_cast<std::int32_t>(x0), r.y0 + static_cast<std::int32_t>(begin),
                  r.x0 + static_cast<std::int32_t>(x1), r.y0 + static_cast<std::int32_t>(end)},
                 colours, tables[i], alpha_table, pixels.data(), alpha.data());
      return;
    }
    read_stored(i, begin, end, x0, x1, pixels, alpha);
    if (!corrected[i]) return;
    const BlendImage& img = images[i];
    const std::size_t columns = x1 - x0;
    if (!vignetted) {
      // Every column has the same divisors, so reading from the start of the row is right whatever
      // `x0` is.
      const float* d = divisors[i].data();
      const std::size_t row = columns * colours;
      for (std::size_t y = begin; y < end; ++y) {
        float* sample = pixels.data() + (y - begin) * row;
        // Ink is corrected through its complement: the light it lets through is what was gained.
        if (cmyk) {
          for (std::size_t k = 0; k < row; ++k) sample[k] = 1 - (1 - sample[k]) / d[k];
        } else {
          for (std::size_t k = 0; k < row; ++k) sample[k] = sample[k] / d[k];
        }
        // Float formats keep values outside 0 to 1; the integer ones are limited here, as they are
        // in the tables.
        if (!floats)
          for (std::size_t k = 0; k < row; ++k) sample[k] = std::clamp(sample[k], 0.0f, 1.0f);
      }
      return;
    }
    const std::vector<float>& g = photo.gains[i];
    const double w = vignetted ? static_cast<double>(layout->sizes[i].first) : 0;
    const double h = vignetted ? static_cast<double>(layout->sizes[i].second) : 0;
    // The square of half the image's diagonal, so that `r2` is 0 at the centre and 1 at the
    // corners. For 4000 × 3000 it is 6,250,000, the square of 2500.
    const double norm = (w * w + h * h) / 4;
    for (std::size_t y = begin; y < end; ++y) {
      // Rows and columns are counted from the clipped image, so the offsets of the image and the
      // rectangle lead back to canvas coordinates, and the half to the pixel's centre.
      const double cy = static_cast<double>(rect.y0 + img.y) + static_cast<double>(y) + 0.5;
      for (std::size_t x = x0; x < x1; ++x) {
        double v_factor = 1;
        if (vignetted && norm > 0) {
          const double cx = static_cast<double>(rect.x0 + img.x) + static_cast<double>(x) + 0.5;
          // The canvas point is taken back into the source's own frame, where the falloff is
          // centred. If the placement has no inverse there, the factor stays 1 and only the gain
          // is applied.
          if (const auto at = placed[i].inverse({cx, cy})) {
            const double du = at->x - w / 2, dv = at->y - h / 2;
            const double r2 = (du * du + dv * dv) / norm;
            v_factor = std::exp(photo.vignetting[0] * r2 + photo.vignetting[1] * r2 * r2);
          }
        }
        float* sample = pixels.data() + ((y - begin) * columns + (x - x0)) * colours;
        for (std::size_t c = 0; c < colours; ++c) {
          const auto divisor = static_cast<float>(v_factor * g[c]);
          // Ink is corrected through its complement: the light it lets through is what was gained.
          float v = cmyk ? 1 - (1 - sample[c]) / divisor : sample[c] / divisor;
          if (!floats) v = std::clamp(v, 0.0f, 1.0f);
          sample[c] = v;
        }
      }
    }
  };
  // Rows [begin, end) of image i, whole.
  const auto read = [&](std::size_t i, std::size_t begin, std::size_t end, std::span<float> pixels,
                        std::span<float> alpha) { read_columns(i, begin, end, 0, images[i].width, pixels, alpha); };

  // Seams are found on a grid of at most 1000 cells a side. Beside the grid, each pixel's coverage
  // is kept as one byte: whether its alpha is below one half, at least one half, or neither (NaN).
  enum : std::uint8_t { THIN = 0, COVERED = 1, UNORDERED = 2 };
  // The cell's side in pixels, rounded up: a 2500 × 1200 canvas gets cells of 3 pixels and a grid
  // of 834 × 400.
  const std::size_t s = std::max<std::size_t>(1, (std::max(W, H) + 999) / 1000);
  const std::size_t gw = (W + s - 1) / s, gh = (H + s - 1) / s;
  // The grid column of each canvas column, and the first cell of each canvas row's grid row, looked up
  // rather than divided out for every pixel.
  std::vector<std::size_t> column_cell(W), row_cell(H);
  for (std::size_t x = 0; x < W; ++x) column_cell[x] = std::min(x / s, gw - 1);
  // The row's entry is already multiplied by `gw`, so a cell's index is the sum of two look-ups.
  for (std::size_t y = 0; y < H; ++y) row_cell[y] = std::min(y / s, gh - 1) * gw;
  std::vector<std::vector<float>> intensity(n, std::vector<float>(gw * gh, 0.0f));
  std::vector<std::vector<std::uint8_t>> full(n, std::vector<std::uint8_t>(gw * gh, 0));
  std::vector<std::vector<std::uint8_t>> cover(n);
  for (std::size_t i = 0; i < n; ++i) {
    const BlendImage& img = images[i];
    cover[i].assign(img.width * img.height, THIN);
    std::vector<float> coverage(gw * gh, 0.0f), count(gw * gh, 0.0f);
    // One task per row of cells: each cell's sums run over its pixels in the same order whatever the
    // number of workers.
    base::parallel_for(gh, [&](std::size_t gy) {
      const std::size_t top = gy * s, bottom = gy + 1 == gh ? H : std::min(H, top + s);
      // Limiting both ends to the image makes them equal where it does not reach this row of
      // cells, and then nothing is read. Each task adds only to cells of its own grid row and sets
      // flags only in its own image rows, so the tasks share no element they write.
      const std::size_t y0 = std::clamp<std::size_t>(top, img.y, img.y + img.height);
      const std::size_t y1 = std::clamp<std::size_t>(bottom, img.y, img.y + img.height);
      base::RawFloats pixels((y1 - y0) * img.width * colours), alpha((y1 - y0) * img.width), means(img.width);
      if (y1 > y0) read(i, y0 - img.y, y1 - img.y, pixels, alpha);
      float* cell_intensity = intensity[i].data();
      const std::size_t* cell_of = column_cell.data() + img.x;
      for (std::size_t cy = y0; cy < y1; ++cy) {
        const std::size_t y = cy - static_cast<std::size_t>(img.y);
        const float* px = pixels.data() + (cy - y0) * img.width * colours;
        const float* al = alpha.data() + (cy - y0) * img.width;
        // Each pixel's mean of its colours, the sums first and then their quotients in one pass.
        with_channels(colours, [&](auto cc) {
          for (std::size_t x = 0; x < img.width; ++x) {
            float mean = 0;
            for (std::size_t c = 0; c < cc; ++c) mean += px[x * cc + c];
            means[x] = mean;
          }
        });
        const auto divisor = static_cast<float>(colours);
        for (std::size_t x = 0; x < img.width; ++x) means[x] = means[x] / divisor;
        std::uint8_t* flags = cover[i].data() + y * img.width;
        const std::size_t row = row_cell[cy];
        for (std::size_t x = 0; x < img.width; ++x) {
          const std::size_t cell = row + cell_of[x];
          const float a = al[x];
          cell_intensity[cell] += means[x];
          coverage[cell] += a;
          count[cell] += 1;
          // Both comparisons fail for NaN, which is how it gets a flag of its own. Such a pixel
          // can still be given to its own image below, but it never counts as covering the canvas
          // for another.
          flags[x] = a < 0.5f ? THIN : (a >= 0.5f ? COVERED : UNORDERED);
        }
      }
      for (std::size_t cell = gy * gw; cell < (gy + 1) * gw; ++cell) {
        if (count[cell] == 0) continue;
        intensity[i][cell] /= count[cell];
        // The intensity is averaged over the pixels the image has in the cell, but coverage is
        // measured against the whole cell. With 3 × 3 cells the sum has to exceed 8.82, so a cell
        // with one of its nine pixels outside the image is not full.
        full[i][cell] = coverage[cell] / static_cast<float>(s * s) > 0.98f ? 1 : 0;
      }
    });
  }
  const std::vector<std::int32_t> labels = seam_labels(gw, gh, intensity, full, order);

  std::vector<std::size_t> rank(n, LAST);
  for (std::size_t r = 0; r < order.size(); ++r) {
    // The first mention of an image sets its rank; repeats and indices out of range are ignored.
    if (order[r] < n && rank[order[r]] == LAST) rank[order[r]] = r;
  }
  const auto covers = [&](std::size_t i, std::size_t x, std::size_t y) {
    const BlendImage& img = images[i];
    // Signed arithmetic, so that a point left of or above the image comes out negative instead of
    // wrapping round to a huge index.
    const auto ix = static_cast<std::int64_t>(x) - img.x, iy = static_cast<std::int64_t>(y) - img.y;
    if (ix < 0 || iy < 0 || ix >= static_cast<std::int64_t>(img.width) || iy >= static_cast<std::int64_t>(img.height))
      return false;
    return cover[i][static_cast<std::size_t>(iy) * img.width + static_cast<std::size_t>(ix)] == COVERED;
  };
  // The seam masks, 0 or 1 per pixel of each image.
  std::vector<std::vector<std::uint8_t>> weights(n);
  for (std::size_t i = 0; i < n; ++i) {
    const BlendImage& img = images[i];
    // Whole bytes rather than `vector<bool>`, whose packed bits could not be written from several
    // rows at once.
    weights[i].assign(img.width * img.height, 0);
    base::parallel_for(img.height, [&](std::size_t y) {
      for (std::size_t x = 0; x < img.width; ++x) {
        const std::size_t p = y * img.width + x;
        if (cover[i][p] == THIN) continue;
        const std::size_t cx = x + static_cast<std::size_t>(img.x), cy = y + static_cast<std::size_t>(img.y);
        const std::int32_t label = labels[row_cell[cy] + column_cell[cx]];
        if (label == static_cast<std::int32_t>(i)) {
          weights[i][p] = 1;
          continue;
        }
        // The image chosen for the cell takes the pixel wherever it covers it. A cell spans
        // several pixels, though, and the chosen image may be thin at this one, so the search
        // below then finds a replacement.
        if (label >= 0 && covers(static_cast<std::size_t>(label), cx, cy)) continue;
        std::size_t owner = i;
        for (std::size_t j = 0; j < n; ++j) {
          // The covering image with the lowest rank wins, and the lower index on a tie. Each image
          // makes this search by itself, and the fixed ordering leads those that cover the pixel
          // to the same owner. If images 1 and 2 cover it with ranks 2 and 1, image 2 sets its
          // mask and image 1 does not.
          if (j != i && covers(j, cx, cy) && (rank[j] < rank[owner] || (rank[j] == rank[owner] && j < owner))) owner = j;
        }
        if (owner == i) weights[i][p] = 1;
      }
    });
  }
  // Releases the flags before the blend; `covers` reads them and must not be called from here on.
  cover = {};

  // The blend arrives a band of rows at a time; the composite and each source's corrected pixels
  // and mask are written band by band.
  out.composite = raster::Surface(format);
  const color::PixelFormat grey{color::ColorMode::Grayscale, color::SampleType::U8, false};
  // Every source gets a pair, including those outside the rectangle, whose surfaces are never
  // written.
  for (std::size_t i = 0; i < n; ++i) out.pairs.push_back({raster::Surface(format), raster::Surface(grey)});
  const auto blended_rows = [&](std::size_t begin, std::size_t end, std::span<const float> blend,
                                std::span<const float> coverage) {
    const std::size_t rows = end - begin;
    // Built even when no composite is wanted, since the pairs take their blended colours from it.
    // Its alpha is filled only when coverage was supplied, and the pairs copy the colours alone.
    base::RawFloats composite(rows * W * ch);
    base::parallel_for(rows, [&](std::size_t r) {
      for (std::size_t x = 0; x < W; ++x) {
        const std::size_t p = r * W + x;
        for (std::size_t c = 0; c < colours; ++c) {
          const float v = blend[p * colours + c];
          composite[p * ch + c] = floats ? v : std::clamp(v, 0.0f, 1.0f);
        }
        if (format.alpha && !coverage.empty()) composite[p * ch + colours] = coverage[p];
      }
    });
    const auto y0 = rect.y0 + static_cast<std::int32_t>(begin), y1 = rect.y0 + static_cast<std::int32_t>(end);
    if (with_composite) out.composite.write_region({rect.x0, y0, rect.x1, y1}, composite);
    for (std::size_t i = 0; i < n; ++i) {
      const BlendImage& img = images[i];
      // The part of this image within the band, in canvas coordinates. `first` turns its top into
      // a row of the image, which is what `read` and `weights` are indexed by.
      const geom::Rect part = clip(rects[i], {rect.x0, y0, rect.x1, y1});
      if (part.is_empty()) continue;
      const std::size_t first = static_cast<std::size_t>(part.y0 - rects[i].y0), count = part.height();
      base::RawFloats pixels(count * img.width * colours), alpha(count * img.width);
      read(i, first, first + count, pixels, alpha);
      base::RawFloats px(count * img.width * ch), mask(count * img.width);
      base::parallel_for(count, [&](std::size_t r) {
        for (std::size_t x = 0; x < img.width; ++x) {
          const std::size_t p = r * img.width + x;
          const std::uint8_t weight = weights[i][(first + r) * img.width + x];
          // The same pixel's place in the band's composite, whose rows are `W` wide and start at
          // `y0`.
          const std::size_t q =
              (static_cast<std::size_t>(part.y0 - y0) + r) * W + x + static_cast<std::size_t>(img.x);
          // Inside its mask a source takes the blended colours, so the pairs laid over one another
          // show the blend. Outside it, and everywhere when multi-band blending is off, it keeps
          // its own corrected colours.
          const bool take = multi_band && weight != 0;
          for (std::size_t c = 0; c < colours; ++c)
            px[p * ch + c] = take ? composite[q * ch + c] : pixels[p * colours + c];
          // The alpha stays the source's own even where the colours come from the blend.
          if (format.alpha) px[p * ch + colours] = alpha[p];
          mask[p] = weight;
        }
      });
      out.pairs[i].pixels.write_region(part, px);
      out.pairs[i].mask.write_region(part, mask);
    }
  };
  // Starts the blend, which pulls corrected pixels and masks through the first callback and
  // delivers rows through `blended_rows`. With multi-band off, one level is requested. Coverage is
  // asked for only when a composite with alpha will be written, the one place that uses it.
  multiband_rows(
      W, H, colours, images,
      [&](std::size_t i, std::size_t begin, std::size_t end, std::size_t x0, std::size_t x1, std::span<float> pixels,
          std::span<float> alpha, std::span<float> weight) {
        read_columns(i, begin, end, x0, x1, pixels, alpha);
        const std::size_t w = images[i].width, n = x1 - x0;
        for (std::size_t y = begin; y < end; ++y) {
          const std::uint8_t* mask = weights[i].data() + y * w + x0;
          float* to = weight.data() + (y - begin) * n;
          // The mask bytes, 0 or 1, become float weights; `mask` steps by the full image width
          // while `to` steps by the width of the requested columns.
          for (std::size_t p = 0; p < n; ++p) to[p] = mask[p];
        }
      },
      blended_rows, multi_band ? levels_for(W, H) : 1, geom::TILE_SIZE / 2, with_composite && format.alpha);
  out.composite.prune();
  for (SeamPair& pair : out.pairs) {
    pair.pixels.prune();
    pair.mask.prune();
  }
  return out;
}

}  // namespace ostrel::algo::panorama
