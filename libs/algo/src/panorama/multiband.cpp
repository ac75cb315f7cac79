#include <algorithm>
#include <cmath>

#include "ostrel/algo/panorama/blend.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/raw_bytes.hpp"
#include "resample_rows.hpp"

// Each image's pyramid lies over its own rectangle, grown by a margin that keeps the coarse levels'
// filters off its edges and aligned to the coarsest level's grid. The finest level, three quarters
// of every pyramid, is never held whole: its rows are remade from the image's rows whenever needed,
// to fill the holes, to build the coarser levels and, band by band, when the canvas is put together.
// Its first reduction, a quarter of its size, is kept from the pass that builds the coarser levels
// for the one that puts the canvas together. Per pixel the sums run over the images in their order
// whatever the bands, so the samples are the same as those of whole-raster pyramids.

namespace ostrel::algo::panorama {
namespace {

constexpr std::size_t CHUNK = 16384;

struct Extent {
  std::int64_t x0 = 0, y0 = 0;
  std::size_t w = 0, h = 0;
};

Extent extent_of(const BlendImage& im, std::size_t canvas_w, std::size_t canvas_h, std::size_t levels) {
  const std::int64_t align = std::int64_t{1} << (levels - 1), margin = 4 * align;
  Extent e;
  e.x0 = align * (std::max<std::int64_t>(0, im.x - margin) / align);
  e.y0 = align * (std::max<std::int64_t>(0, im.y - margin) / align);
  const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(canvas_w),
                                                 std::int64_t{im.x} + static_cast<std::int64_t>(im.width) + margin);
  const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(canvas_h),
                                                 std::int64_t{im.y} + static_cast<std::int64_t>(im.height) + margin);
  e.w = static_cast<std::size_t>(std::max<std::int64_t>(1, x1 - e.x0));
  e.h = static_cast<std::size_t>(std::max<std::int64_t>(1, y1 - e.y0));
  return e;
}

// What the blend keeps of one image between its passes: the fill is a quarter-size raster, cw × ch
// × channels.
struct Kept {
  Extent e;
  std::size_t cw = 0, ch = 0;
  bool pulled = false;          // whether the finest level's holes take the fill (not for one pixel)
  std::vector<float> fill;      // the push-pull fill under the finest level
  std::vector<float> first;     // the finest level reduced once, cw × ch × channels
  std::vector<Tap> cols, rows;  // its enlargement back onto the finest level
};

struct Scratch {
  base::RawFloats pixels, alpha, weight;
};

// Rows [r0, r1) of an image's finest level over its extent, before the fill: the colour (0 outside
// the image), the weight and whether each pixel is known (alpha above one half). Leaves the image
// rows read in `s` and gives their first index and count.
std::pair<std::size_t, std::size_t> finest_rows(const BlendImage& im, std::size_t i, const Extent& e,
                                                std::size_t c, BlendRows rows, std::size_t r0, std::size_t r1,
                                                float* colour, float* weight, float* known, Scratch& s) {
  const std::size_t n = (r1 - r0) * e.w;
  std::fill(colour, colour + n * c, 0.0f);
  std::fill(weight, weight + n, 0.0f);
  std::fill(known, known + n, 0.0f);
  const std::int64_t dy = e.y0 - im.y, dx = e.x0 - im.x;
  const std::int64_t a = std::max<std::int64_t>(dy + static_cast<std::int64_t>(r0), 0);
  const std::int64_t b =
      std::min<std::int64_t>(dy + static_cast<std::int64_t>(r1), static_cast<std::int64_t>(im.height));
  if (a >= b) return {0, 0};
  const auto first = static_cast<std::size_t>(a), count = static_cast<std::size_t>(b - a);
  s.pixels.resize(count * im.width * c);
  s.alpha.resize(count * im.width);
  s.weight.resize(count * im.width);
  rows(i, first, first + count, s.pixels, s.alpha, s.weight);
  const std::int64_t c0 = std::max<std::int64_t>(0, -dx);
  const std::int64_t c1 =
      std::min<std::int64_t>(static_cast<std::int64_t>(e.w), static_cast<std::int64_t>(im.width) - dx);
  with_channels(c, [&](auto cc) {
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t row = static_cast<std::size_t>(a + static_cast<std::int64_t>(k) - dy) - r0;
      for (std::int64_t col = c0; col < c1; ++col) {
        const std::size_t from = k * im.width + static_cast<std::size_t>(col + dx);
        const std::size_t to = row * e.w + static_cast<std::size_t>(col);
        const float al = s.alpha[from];
        for (std::size_t q = 0; q < cc; ++q) colour[to * cc + q] = s.pixels[from * cc + q];
        weight[to] = s.weight[from] * (std::isnan(al) ? 1.0f : std::min(al, 1.0f));
        known[to] = al > 0.5f ? 1.0f : 0.0f;
      }
    }
  });
  return {first, count};
}

// The same rows with the holes filled.
std::pair<std::size_t, std::size_t> filled_rows(const BlendImage& im, std::size_t i, const Kept& kept,
                                                std::size_t c, BlendRows rows, std::size_t r0, std::size_t r1,
                                                float* colour, float* weight, float* known, Scratch& s) {
  const auto read = finest_rows(im, i, kept.e, c, rows, r0, r1, colour, weight, known, s);
  if (!kept.pulled) return read;
  const std::size_t w = kept.e.w;
  for (std::size_t r = r0; r < r1; ++r)
    pull_row(colour + (r - r0) * w * c, known + (r - r0) * w, kept.fill.data() + (r / 2) * kept.cw * c, w, c);
  return read;
}

// Rows [j0, j1) of the image's finest level reduced once: the colour and the weight.
void reduced_rows(const BlendImage& im, std::size_t i, const Kept& kept, std::size_t c, BlendRows rows,
                  std::size_t j0, std::size_t j1, float* colour, float* weight) {
  const Extent& e = kept.e;
  const std::size_t cw = kept.cw;
  const std::size_t r0 = 2 * j0 >= 2 ? 2 * j0 - 2 : 0, r1 = std::min(e.h, 2 * j1 + 1);
  const std::size_t n = r1 - r0;
  base::RawFloats fine(n * e.w * c), fine_weight(n * e.w), known(n * e.w);
  Scratch s;
  filled_rows(im, i, kept, c, rows, r0, r1, fine.data(), fine_weight.data(), known.data(), s);
  base::RawFloats across(n * cw * c), across_weight(n * cw);
  for (std::size_t r = 0; r < n; ++r) {
    reduce_across(fine.data() + r * e.w * c, e.w, c, across.data() + r * cw * c);
    reduce_across(fine_weight.data() + r * e.w, e.w, 1, across_weight.data() + r * cw);
  }
  for (std::size_t j = j0; j < j1; ++j) {
    const auto y = static_cast<std::ptrdiff_t>(2 * j);
    std::size_t at[5];
    for (std::ptrdiff_t d = 0; d < 5; ++d) at[d] = edge_index(y + d - 2, e.h) - r0;
    const float* a = across.data();
    const std::size_t row = cw * c;
    reduce_down(a + at[0] * row, a + at[1] * row, a + at[2] * row, a + at[3] * row, a + at[4] * row, row,
                colour + (j - j0) * row);
    const float* b = across_weight.data();
    reduce_down(b + at[0] * cw, b + at[1] * cw, b + at[2] * cw, b + at[3] * cw, b + at[4] * cw, cw,
                weight + (j - j0) * cw);
  }
}

struct Canvas {
  std::size_t width = 0, height = 0;
  std::vector<float> sum, wsum;
};

// One band of an image's pyramid summed into the canvas level it lies on, at (ox, oy).
void accumulate(Canvas& level, std::size_t c, std::span<const float> colour, std::span<const float> weight,
                std::size_t bw, std::size_t bh, std::int64_t ox, std::int64_t oy) {
  base::parallel_for(bh, [&](std::size_t by) {
    const std::int64_t y = oy + static_cast<std::int64_t>(by);
    if (y < 0 || y >= static_cast<std::int64_t>(level.height)) return;
    const std::int64_t end =
        std::min<std::int64_t>(static_cast<std::int64_t>(level.width), ox + static_cast<std::int64_t>(bw));
    with_channels(c, [&](auto cc) {
      for (std::int64_t x = std::max<std::int64_t>(ox, 0); x < end; ++x) {
        const std::size_t from = by * bw + static_cast<std::size_t>(x - ox);
        const float v = weight[from];
        if (!(v > 0)) continue;
        const std::size_t to = static_cast<std::size_t>(y) * level.width + static_cast<std::size_t>(x);
        level.wsum[to] += v;
        for (std::size_t k = 0; k < cc; ++k) level.sum[to * cc + k] += v * colour[from * cc + k];
      }
    });
  });
}

void normalise_row(float* sum, const float* wsum, std::size_t w, std::size_t channels) {
  with_channels(channels, [&](auto c) {
    for (std::size_t x = 0; x < w; ++x) {
      const float s = wsum[x];
      for (std::size_t k = 0; k < c; ++k) {
        float& v = sum[x * c + k];
        v = s > 1e-8f ? v / s : 0.0f;
      }
    }
  });
}

// The image's hole fill kept, and its levels below the finest summed into `canvas`.
Kept prepare(const BlendImage& im, std::size_t i, std::size_t c, BlendRows rows, std::vector<Canvas>& canvas,
             std::size_t levels, std::size_t task) {
  Kept kept;
  kept.e = extent_of(im, canvas[0].width, canvas[0].height, levels);
  const Extent& e = kept.e;
  kept.cw = e.w - e.w / 2;
  kept.ch = e.h - e.h / 2;
  const std::size_t cw = kept.cw, ch = kept.ch;
  const std::size_t tasks = (ch + task - 1) / task;

  kept.pulled = !(e.w <= 1 && e.h <= 1);
  if (kept.pulled) {
    kept.fill.assign(cw * ch * c, 0.0f);
    std::vector<float> mask(cw * ch);
    base::parallel_for(tasks, [&](std::size_t t) {
      const std::size_t j0 = t * task, j1 = std::min(ch, j0 + task);
      const std::size_t r0 = 2 * j0, r1 = std::min(e.h, 2 * j1);
      base::RawFloats colour((r1 - r0) * e.w * c), weight((r1 - r0) * e.w), known((r1 - r0) * e.w);
      Scratch s;
      finest_rows(im, i, e, c, rows, r0, r1, colour.data(), weight.data(), known.data(), s);
      for (std::size_t j = j0; j < j1; ++j) {
        const std::size_t y = 2 * j - r0;
        const bool pair = 2 * j + 1 < e.h;
        push_row(colour.data() + y * e.w * c, known.data() + y * e.w,
                 pair ? colour.data() + (y + 1) * e.w * c : nullptr,
                 pair ? known.data() + (y + 1) * e.w : nullptr, e.w, c, kept.fill.data() + j * cw * c,
                 mask.data() + j * cw);
      }
    });
    const bool holes = std::find(mask.begin(), mask.end(), 0.0f) != mask.end();
    const bool filled = std::find(mask.begin(), mask.end(), 1.0f) != mask.end();
    if (holes && filled) push_pull(cw, ch, c, kept.fill, mask);
  }

  if (levels == 1) return kept;
  std::vector<float> colour(cw * ch * c), weight(cw * ch);
  base::parallel_for(tasks, [&](std::size_t t) {
    const std::size_t j0 = t * task, j1 = std::min(ch, j0 + task);
    reduced_rows(im, i, kept, c, rows, j0, j1, colour.data() + j0 * cw * c, weight.data() + j0 * cw);
  });
  kept.cols = expand_taps(cw, e.w);
  kept.rows = expand_taps(ch, e.h);

  std::size_t bw = cw, bh = ch;
  for (std::size_t l = 1; l < levels; ++l) {
    const std::int64_t ox = e.x0 >> l, oy = e.y0 >> l;
    if (l + 1 == levels) {
      accumulate(canvas[l], c, colour, weight, bw, bh, ox, oy);
      if (l == 1) kept.first = std::move(colour);
      break;
    }
    Raster next = reduce(bw, bh, c, colour);
    Raster next_weight = reduce(bw, bh, 1, weight);
    std::vector<float> up = expand(next.width, next.height, c, next.samples, bw, bh);
    // The band is made in the enlargement's place, so that the first level itself stays whole.
    base::parallel_for_ranges(colour.size(), CHUNK, [&](std::size_t b, std::size_t end) {
      for (std::size_t k = b; k < end; ++k) up[k] = colour[k] - up[k];
    });
    accumulate(canvas[l], c, up, weight, bw, bh, ox, oy);
    if (l == 1) kept.first = std::move(colour);
    colour = std::move(next.samples);
    weight = std::move(next_weight.samples);
    bw = next.width;
    bh = next.height;
  }
  return kept;
}

}  // namespace

void multiband_rows(std::size_t width, std::size_t height, std::size_t c, std::span<const BlendImage> images,
                    BlendRows rows, BlendedRows out, std::size_t levels, std::size_t band) {
  if (width == 0 || height == 0) return;
  const std::size_t t = std::max<std::size_t>(levels, 1);
  band = std::max<std::size_t>(band, 1);
  // The first passes over an image hand its coarse rows out in small tasks: each holds the finest
  // rows beneath its own.
  const std::size_t task = std::max<std::size_t>(band / 16, 1);

  // The canvas levels; the finest (index 0) only gives its size, its sums are made a band at a time.
  std::vector<Canvas> canvas(t);
  canvas[0].width = width;
  canvas[0].height = height;
  for (std::size_t l = 1; l < t; ++l) {
    Canvas& level = canvas[l];
    level.width = canvas[l - 1].width - canvas[l - 1].width / 2;
    level.height = canvas[l - 1].height - canvas[l - 1].height / 2;
    level.sum.assign(level.width * level.height * c, 0.0f);
    level.wsum.assign(level.width * level.height, 0.0f);
  }
  std::vector<Kept> kept(images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    if (images[i].width == 0 || images[i].height == 0) continue;
    kept[i] = prepare(images[i], i, c, rows, canvas, t, task);
  }

  // The coarser levels blended and collapsed onto the second finest.
  for (std::size_t l = 1; l < t; ++l) {
    Canvas& level = canvas[l];
    base::parallel_for(level.height, [&](std::size_t y) {
      normalise_row(level.sum.data() + y * level.width * c, level.wsum.data() + y * level.width, level.width,
                    c);
    });
    level.wsum = std::vector<float>();
  }
  std::vector<float> coarse;
  if (t > 1) {
    coarse = std::move(canvas[t - 1].sum);
    for (std::size_t l = t - 1; l-- > 1;) {
      std::vector<float> up =
          expand(canvas[l + 1].width, canvas[l + 1].height, c, coarse, canvas[l].width, canvas[l].height);
      std::vector<float>& fine = canvas[l].sum;
      base::parallel_for_ranges(up.size(), CHUNK, [&](std::size_t b, std::size_t e) {
        for (std::size_t k = b; k < e; ++k) up[k] = fine[k] + up[k];
      });
      fine = std::vector<float>();
      coarse = std::move(up);
    }
  }
  const std::size_t cw = t > 1 ? canvas[1].width : 0, ch = t > 1 ? canvas[1].height : 0;
  const std::vector<Tap> cols = t > 1 ? expand_taps(cw, width) : std::vector<Tap>{};
  const std::vector<Tap> rows_up = t > 1 ? expand_taps(ch, height) : std::vector<Tap>{};

  // The finest level band by band: each image's rows, less their first reduction enlarged, summed
  // and normalised, and the coarser levels' collapse enlarged onto them.
  std::vector<float> samples, coverage;
  for (std::size_t y0 = 0; y0 < height; y0 += band) {
    const std::size_t y1 = std::min(height, y0 + band);
    samples.assign((y1 - y0) * width * c, 0.0f);
    coverage.assign((y1 - y0) * width, 0.0f);
    base::parallel_for_ranges(y1 - y0, 1, [&](std::size_t begin, std::size_t end) {
      base::RawFloats wsum(width), colour, weight, known, up;
      Scratch s;
      for (std::size_t r = begin; r < end; ++r) {
        const std::size_t y = y0 + r;
        float* sum = samples.data() + r * width * c;
        float* cov = coverage.data() + r * width;
        std::fill(wsum.begin(), wsum.end(), 0.0f);
        for (std::size_t i = 0; i < images.size(); ++i) {
          const BlendImage& im = images[i];
          const Kept& k = kept[i];
          if (im.width == 0 || im.height == 0) continue;
          const std::int64_t er = static_cast<std::int64_t>(y) - k.e.y0;
          if (er < 0 || er >= static_cast<std::int64_t>(k.e.h)) continue;
          const auto row = static_cast<std::size_t>(er);
          const std::size_t w = k.e.w;
          colour.resize(w * c);
          weight.resize(w);
          known.resize(w);
          const std::size_t read =
              filled_rows(im, i, k, c, rows, row, row + 1, colour.data(), weight.data(), known.data(), s)
                  .second;
          // The coverage: the largest alpha of the images over the canvas.
          if (read != 0) {
            const std::int64_t x0 = std::max<std::int64_t>(0, im.x);
            const std::int64_t x1 = std::min<std::int64_t>(
                static_cast<std::int64_t>(width), std::int64_t{im.x} + static_cast<std::int64_t>(im.width));
            for (std::int64_t x = x0; x < x1; ++x) {
              const float a = s.alpha[static_cast<std::size_t>(x - im.x)];
              float& v = cov[x];
              if (a > v) v = a;
            }
          }
          if (t > 1) {
            up.resize(w * c);
            const Tap& ty = k.rows[row];
            const float* first = k.first.data();
            expand_row(first + ty.i0 * k.cw * c, first + ty.i1 * k.cw * c, ty.f, k.cols.data(), w, c,
                       up.data());
            for (std::size_t q = 0; q < w * c; ++q) colour[q] -= up[q];
          }
          const std::int64_t ox = k.e.x0;
          const std::int64_t x_end =
              std::min<std::int64_t>(static_cast<std::int64_t>(width), ox + static_cast<std::int64_t>(w));
          with_channels(c, [&](auto cc) {
            for (std::int64_t x = std::max<std::int64_t>(ox, 0); x < x_end; ++x) {
              const auto from = static_cast<std::size_t>(x - ox);
              const float v = weight[from];
              if (!(v > 0)) continue;
              const auto to = static_cast<std::size_t>(x);
              wsum[to] += v;
              for (std::size_t q = 0; q < cc; ++q) sum[to * cc + q] += v * colour[from * cc + q];
            }
          });
        }
        normalise_row(sum, wsum.data(), width, c);
        if (t > 1) {
          up.resize(width * c);
          const Tap& ty = rows_up[y];
          expand_row(coarse.data() + ty.i0 * cw * c, coarse.data() + ty.i1 * cw * c, ty.f, cols.data(), width,
                     c, up.data());
          for (std::size_t q = 0; q < width * c; ++q) sum[q] = sum[q] + up[q];
        }
      }
    });
    out(y0, y1, samples, coverage);
  }
}

std::pair<std::vector<float>, std::vector<float>> multiband(std::size_t width, std::size_t height,
                                                            std::span<const RoiImage> images,
                                                            std::span<const std::vector<float>> weights,
                                                            std::size_t levels) {
  const std::size_t c = images.empty() ? 1 : images.front().channels;
  std::vector<BlendImage> rects;
  for (const RoiImage& im : images) rects.push_back({im.width, im.height, im.x, im.y});
  const auto rows = [&](std::size_t i, std::size_t begin, std::size_t end, std::span<float> pixels,
                        std::span<float> alpha, std::span<float> weight) {
    const RoiImage& im = images[i];
    const std::size_t from = begin * im.width, count = (end - begin) * im.width;
    std::copy_n(im.pixels.begin() + static_cast<std::ptrdiff_t>(from * c), count * c, pixels.begin());
    std::copy_n(im.alpha.begin() + static_cast<std::ptrdiff_t>(from), count, alpha.begin());
    std::copy_n(weights[i].begin() + static_cast<std::ptrdiff_t>(from), count, weight.begin());
  };
  std::vector<float> result(width * height * c), coverage(width * height);
  const auto out = [&](std::size_t begin, std::size_t end, std::span<const float> samples,
                       std::span<const float> cover) {
    std::copy(samples.begin(), samples.end(),
              result.begin() + static_cast<std::ptrdiff_t>(begin * width * c));
    std::copy(cover.begin(), cover.end(), coverage.begin() + static_cast<std::ptrdiff_t>(begin * width));
  };
  multiband_rows(width, height, c, rects, rows, out, levels);
  return {std::move(result), std::move(coverage)};
}

}  // namespace ostrel::algo::panorama
