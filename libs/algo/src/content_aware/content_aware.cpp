// Content-Aware Fill and the small tools its callers prepare their masks and options with.

#include "ostrel/algo/content_aware.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "inpaint/inpaint_impl.hpp"
#include "ostrel/algo/selection/distance.hpp"
#include "ostrel/base/panic.hpp"

namespace ostrel::algo::content_aware {

namespace {

using inpaint::for_rows;

// The gap, in pixels of no data, between the image and each variant, so no patch spans two pieces.
constexpr std::size_t GAP = 8;

// Borrows the samples, so the view holds only as long as the storage behind pixels does.
std::span<const float> view(const inpaint::PixelsIn& pixels) {
  return std::visit([](const auto& p) { return std::span<const float>(p.data(), p.size()); }, pixels);
}

// Moves an owned buffer out and copies a borrowed one; the argument must not be read afterwards
// unless it is assigned again.
std::vector<float> take(inpaint::PixelsIn&& pixels) {
  if (auto* owned = std::get_if<std::vector<float>>(&pixels)) return std::move(*owned);
  const auto borrowed = std::get<std::span<const float>>(pixels);
  return std::vector<float>(borrowed.begin(), borrowed.end());
}

}  // namespace

// Angles in degrees, one extra variant each. An unknown name gives an empty list and so no
// rotation.
std::vector<float> rotation_level(std::string_view name) {
  if (name == "low") return {-10.0f, 10.0f};
  if (name == "medium") return {-20.0f, 20.0f};
  if (name == "high") return {-35.0f, 35.0f};
  if (name == "full") return {90.0f, 180.0f, 270.0f};
  return {};
}

// "none" pins gain to 1 and bias to 0, the exact values level_transform tests for to skip its
// work. Unknown names get the default.
ColorLimits color_level(std::string_view name) {
  if (name == "none") return ColorLimits{1.0f, 1.0f, 0.0f};
  if (name == "high") return ColorLimits{0.8f, 1.25f, 0.08f};
  if (name == "veryHigh") return ColorLimits{0.67f, 1.5f, 0.14f};
  return DEFAULT_COLOR;
}

// Builds a turned, scaled or mirrored copy by walking the output pixels and reading the source
// back at the matching point. A mask byte of 1 marks pixels that had valid data; the rest stay
// zero.
std::expected<Variant, Cancelled> variant(std::span<const float> pixels,
                                          std::span<const std::uint8_t> allowed, std::size_t width,
                                          std::size_t height, std::size_t channels, bool mirror,
                                          base::FunctionRef<bool()> cancel, float angle, float scale) {
  // Negated because the loop maps output to source, which is the opposite turn.
  const float theta = angle * (-std::numbers::pi_v<float> / 180.0f);
  const float s = std::sin(theta), c = std::cos(theta);
  const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
  Variant v;
  // Size of the box around the turned image: 100 by 50 at 90 degrees becomes 50 by 100. At least
  // one pixel is kept per side.
  v.width = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::round(std::fabs(c) * scale * fw + std::fabs(s) * scale * fh)));
  v.height = std::max<std::size_t>(
      1, static_cast<std::size_t>(std::round(std::fabs(s) * scale * fw + std::fabs(c) * scale * fh)));
  const float cx = (fw - 1.0f) * 0.5f, cy = (fh - 1.0f) * 0.5f;
  const float ox = (static_cast<float>(v.width) - 1.0f) * 0.5f,
              oy = (static_cast<float>(v.height) - 1.0f) * 0.5f;
  v.pixels.assign(v.width * v.height * channels, 0.0f);
  v.mask.assign(v.width * v.height, 0);
  const float right = fw - 1.0f, bottom = fh - 1.0f;
  base::parallel_for(v.height, [&](std::size_t y) {
    if (cancel()) return;
    for (std::size_t x = 0; x < v.width; ++x) {
      const float u = (static_cast<float>(x) - ox) / scale, w = (static_cast<float>(y) - oy) / scale;
      float sx = cx + u * c - w * s;
      // The flip happens in source coordinates, after the turn has been undone.
      if (mirror) sx = right - sx;
      const float sy = cy + u * s + w * c;
      // The negated test also drops NaN, and it must precede the conversion to unsigned indices.
      if (!(sx >= 0.0f && sx <= right && sy >= 0.0f && sy <= bottom)) continue;
      const auto x0 = static_cast<std::size_t>(std::floor(sx)), y0 = static_cast<std::size_t>(std::floor(sy));
      const std::size_t x1 = std::min(x0 + 1, width - 1), y1 = std::min(y0 + 1, height - 1);
      // All four neighbours must be allowed, or colour from the hole or from excluded areas would
      // bleed into the interpolation.
      if (!allowed[y0 * width + x0] || !allowed[y0 * width + x1] || !allowed[y1 * width + x0] ||
          !allowed[y1 * width + x1])
        continue;
      const float fx = sx - static_cast<float>(x0), fy = sy - static_cast<float>(y0);
      const float* a = pixels.data() + (y0 * width + x0) * channels;
      const float* b = pixels.data() + (y0 * width + x1) * channels;
      const float* d = pixels.data() + (y1 * width + x0) * channels;
      const float* e = pixels.data() + (y1 * width + x1) * channels;
      float* out = v.pixels.data() + (y * v.width + x) * channels;
      for (std::size_t k = 0; k < channels; ++k) {
        const float top = a[k] + (b[k] - a[k]) * fx;
        const float low = d[k] + (e[k] - d[k]) * fx;
        out[k] = top + (low - top) * fy;
      }
      v.mask[y * v.width + x] = 1;
    }
  });
  // Rows skipped by a cancelled task are blank, so the variant must not be handed out.
  if (cancel()) return std::unexpected(Cancelled{});
  return v;
}

// Fills the hole from the sampling area, helped by transformed copies of it, and falls back to a
// smooth membrane when the completion finds no source. Mismatched sizes panic. Pixels outside the
// hole are copied from the caller's in the variant and membrane paths.
std::expected<std::vector<float>, Cancelled> fill_cow(std::size_t width, std::size_t height,
                                                      std::size_t channels, inpaint::PixelsIn pixels,
                                                      std::span<const std::uint8_t> hole,
                                                      std::span<const std::uint8_t> sampling,
                                                      const FillOptions& options, Callbacks callbacks) {
  // A view into pixels: once pixels has been moved from, later steps must take a new view.
  const std::span<const float> input = view(pixels);
  const std::size_t n = width * height;
  if (input.size() != n * channels)
    base::panic_assert_eq(input.size(), n * channels, "Content-Aware Fill pixels do not match the size");
  if (hole.size() != n)
    base::panic_assert_eq(hole.size(), n, "Content-Aware Fill hole mask does not match the size");
  if (sampling.size() != n)
    base::panic_assert_eq(sampling.size(), n, "Content-Aware Fill sampling mask does not match the size");
  // Nothing to fill: the pixels go straight back without any progress call.
  if (std::none_of(hole.begin(), hole.end(), [](std::uint8_t b) { return b != 0; }))
    return take(std::move(pixels));
  const auto cancel = callbacks.cancel;

  std::vector<std::uint8_t> allowed(n);
  for_rows(height, true, [&](std::size_t y) {
    // Hole pixels are never a source, even where the sampling mask includes them.
    for (std::size_t i = y * width; i < (y + 1) * width; ++i) allowed[i] = sampling[i] && !hole[i];
  });
  struct Spec {
    bool mirror;
    float angle, scale;
  };
  std::vector<Spec> specs;
  if (options.mirror) specs.push_back({true, 0.0f, 1.0f});
  for (const float a : options.angles) specs.push_back({false, a, 1.0f});
  if (options.scale) {
    specs.push_back({false, 0.0f, 0.8f});
    specs.push_back({false, 0.0f, 1.25f});
  }
  std::vector<Variant> variants;
  for (const Spec& s : specs) {
    auto v = variant(input, allowed, width, height, channels, s.mirror, cancel, s.angle, s.scale);
    if (!v) return std::unexpected(Cancelled{});
    variants.push_back(std::move(*v));
  }

  // The completion's fractions end at 0.99; the last hundredth is the copy back.
  const auto progress = [&](float f) {
    const float g = f * 0.99f;
    if (std::isfinite(g)) callbacks.progress(std::clamp(g, 0.0f, 1.0f));
  };
  inpaint::InpaintOptions io;
  io.patch_radius = 3;
  io.coarse_iterations = 10;
  io.min_iterations = 3;
  io.passes = 2;
  io.large_hole = 192;
  io.seed = options.seed;
  io.color = options.color_level;
  const Callbacks inner{cancel, progress};

  std::vector<float> result;
  bool no_source = false;
  // The image sits at the top left of a larger canvas, with the variants stacked in a column to
  // its right. A 100 by 80 image with a mirrored copy and a 125 by 100 one needs a width of 100 +
  // 8 + 125 = 233 and a height of 88 + 108 = 196.
  if (!variants.empty()) {
    std::size_t cw = 0, chh = 0;
    for (const Variant& v : variants) {
      cw = std::max(cw, v.width);
      chh += v.height + GAP;
    }
    cw += width + GAP;
    chh = std::max(chh, height);
    std::vector<float> canvas(cw * chh * channels, 0.0f);
    // Everything starts as NO_DATA, so the gaps and the space beside short variants need no
    // further marking.
    std::vector<std::uint8_t> codes(cw * chh, inpaint::NO_DATA);
    for (std::size_t y = 0; y < height; ++y) {
      std::copy_n(input.data() + y * width * channels, width * channels, canvas.data() + y * cw * channels);
      for (std::size_t x = 0; x < width; ++x) {
        const std::size_t i = y * width + x;
        // KNOWN marks pixels that have data but lie outside the sampling area, as opposed to
        // SOURCE.
        codes[y * cw + x] = hole[i] ? inpaint::HOLE : allowed[i] ? inpaint::SOURCE : inpaint::KNOWN;
      }
    }
    std::size_t top = 0;
    for (const Variant& v : variants) {
      for (std::size_t y = 0; y < v.height; ++y) {
        const std::size_t row = top + y, left = width + GAP;
        std::copy_n(v.pixels.data() + y * v.width * channels, v.width * channels,
                    canvas.data() + (row * cw + left) * channels);
        for (std::size_t x = 0; x < v.width; ++x)
          codes[row * cw + left + x] = v.mask[y * v.width + x] ? inpaint::SOURCE : inpaint::NO_DATA;
      }
      top += v.height + GAP;
    }
    // The variants are on the canvas now; letting them go before the completion lowers peak
    // memory.
    variants = {};
    if (cancel()) return std::unexpected(Cancelled{});
    auto done = inpaint::complete_cow(cw, chh, channels, std::span<const float>(canvas), codes, io, inner);
    if (!done) return std::unexpected(Cancelled{});
    if (auto* filled = std::get_if<inpaint::Filled>(&*done)) {
      const std::vector<float> out = std::move(filled->pixels);
      canvas = {};
      result = take(std::move(pixels));
      for_rows(height, true, [&](std::size_t y) {
        for (std::size_t x = 0; x < width; ++x) {
          // Only hole pixels are taken from the canvas, so the rest keeps the caller's exact
          // values.
          if (hole[y * width + x])
            std::copy_n(out.data() + (y * cw + x) * channels, channels,
                        result.data() + (y * width + x) * channels);
        }
      });
    } else {
      no_source = true;
    }
  } else {
    std::vector<std::uint8_t> codes(n);
    for_rows(height, true, [&](std::size_t y) {
      for (std::size_t i = y * width; i < (y + 1) * width; ++i)
        codes[i] = hole[i] ? inpaint::HOLE : allowed[i] ? inpaint::SOURCE : inpaint::KNOWN;
    });
    if (cancel()) return std::unexpected(Cancelled{});
    // A borrowed buffer is passed as a view, while an owned one is moved in so that its storage
    // can be handed over.
    if (std::holds_alternative<std::span<const float>>(pixels)) {
      auto done = inpaint::complete_masked(width, height, channels, input, codes, io, inner);
      if (!done) return std::unexpected(Cancelled{});
      if (*done) {
        result = std::move(**done);
      } else {
        no_source = true;
      }
    } else {
      auto done =
          inpaint::complete_masked_owned(width, height, channels, std::move(pixels), codes, io, inner);
      if (!done) return std::unexpected(Cancelled{});
      if (done->second) {
        // The flag says no source was found. The buffer moved in comes back and is put into pixels
        // again, because the membrane below reads it from there.
        pixels = std::move(done->first);
        no_source = true;
      } else {
        result = std::move(done->first);
      }
    }
  }
  if (no_source) {
    // Takes a fresh view, since the owned path may have moved the buffer away and back.
    auto smooth = inpaint::membrane(width, height, channels, view(pixels), hole, cancel);
    if (!smooth) return std::unexpected(Cancelled{});
    // Only the hole takes the membrane's values: the rest stays the caller's pixels bit for bit.
    result = take(std::move(pixels));
    for (std::size_t i = 0; i < n; ++i) {
      if (hole[i]) std::copy_n(smooth->data() + i * channels, channels, result.data() + i * channels);
    }
  }
  // Checked before the final progress report, so a cancelled fill never announces 1.0.
  if (cancel()) return std::unexpected(Cancelled{});
  callbacks.progress(1.0f);
  return result;
}

// Estimates the memory of a fill as one cost per pixel plus one per work item. With 4 channels and
// no adaptation these are 62 and 34 bytes, so 1,000,000 pixels and 100,000 work items come to
// 65,400,000. If the products or their sum overflow, the largest value is returned, which a limit
// check will see as too much.
std::uint64_t working_bytes(std::uint64_t pixels, std::uint64_t work, std::uint64_t channels, bool adapt) {
  const std::uint64_t stats = channels < 8 ? channels : 8;
  const std::uint64_t per_pixel = 4 * channels + 2 + 4 + 4 * channels + (4 * channels + 1) / 3 + 1 + 2 + 16;
  const std::uint64_t per_target = 8 + 4 + 4 + 2 + 4 * channels + (adapt ? 8 * channels + 8 * stats : 0);
  std::uint64_t a = 0, b = 0, total = 0;
  if (__builtin_mul_overflow(pixels, per_pixel, &a) || __builtin_mul_overflow(work, per_target, &b) ||
      __builtin_add_overflow(a, b, &total))
    return std::numeric_limits<std::uint64_t>::max();
  return total;
}

// Runs fill_cow on borrowed pixels with default callbacks; if that reports cancellation, the
// caller gets an unchanged copy.
std::vector<float> fill(std::size_t width, std::size_t height, std::size_t channels,
                        std::span<const float> pixels, std::span<const std::uint8_t> hole,
                        std::span<const std::uint8_t> sampling, const FillOptions& options) {
  auto done = fill_cow(width, height, channels, pixels, hole, sampling, options, {});
  if (!done) return std::vector<float>(pixels.begin(), pixels.end());
  return std::move(*done);
}

// Fits a gain and bias per channel from interleaved samples. No channels, an empty side, or limits
// that allow no change give default entries.
std::vector<GainBias> level_transform(std::size_t channels, std::span<const float> source,
                                      std::span<const float> target, const ColorLimits& limits) {
  std::vector<GainBias> out(channels);
  if (channels == 0) return out;
  const std::size_t ns = source.size() / channels, nt = target.size() / channels;
  if (ns == 0 || nt == 0) return out;
  if (limits.gain_min == 1.0f && limits.gain_max == 1.0f && limits.bias_limit == 0.0f) return out;
  for (std::size_t k = 0; k < channels; ++k) {
    // Summed in double, since long float sums of squares would lose small contributions.
    double ss = 0, ss2 = 0, st = 0, st2 = 0;
    for (std::size_t i = 0; i < ns; ++i) {
      const double v = source[i * channels + k];
      ss += v;
      ss2 += v * v;
    }
    for (std::size_t i = 0; i < nt; ++i) {
      const double v = target[i * channels + k];
      st += v;
      st2 += v * v;
    }
    // fit receives a single count, so the target sums are scaled as if there were ns samples: 200
    // source and 50 target samples give a factor of 4.
    const double scale = static_cast<double>(ns) / static_cast<double>(nt);
    out[k] = inpaint::fit(limits, static_cast<float>(ns), static_cast<float>(st * scale),
                          static_cast<float>(st2 * scale), static_cast<float>(ss), static_cast<float>(ss2));
  }
  return out;
}

// Averages a 7 by 7 window with a summed-area table, so the cost per pixel does not depend on the
// window. The extra row and column of zeros spare the borders a special case.
std::vector<float> box_mean(std::size_t width, std::size_t height, std::span<const float> plane) {
  std::vector<double> sat((width + 1) * (height + 1), 0.0);
  for (std::size_t y = 0; y < height; ++y) {
    double run = 0.0;
    for (std::size_t x = 0; x < width; ++x) {
      run += plane[y * width + x];
      sat[(y + 1) * (width + 1) + x + 1] = sat[y * (width + 1) + x + 1] + run;
    }
  }
  std::vector<float> out(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    // The window is clipped at the borders and divided by what is left of it: a corner pixel
    // averages 4 by 4 values.
    const std::size_t y0 = y >= 3 ? y - 3 : 0, y1 = std::min(y + 4, height);
    for (std::size_t x = 0; x < width; ++x) {
      const std::size_t x0 = x >= 3 ? x - 3 : 0, x1 = std::min(x + 4, width);
      // The corner block is subtracted twice with the two strips, so it is added back once.
      const double sum = sat[y1 * (width + 1) + x1] - sat[y0 * (width + 1) + x1] -
                         sat[y1 * (width + 1) + x0] + sat[y0 * (width + 1) + x0];
      out[y * width + x] = static_cast<float>(sum / static_cast<double>((x1 - x0) * (y1 - y0)));
    }
  }
  return out;
}

// Grows the mask for a positive amount and shrinks it for a negative one. Zero returns the bytes
// unchanged; otherwise the result is 0 or 1.
std::vector<std::uint8_t> grow_mask(std::span<const std::uint8_t> mask, std::size_t width, std::size_t height,
                                    std::int32_t amount) {
  std::vector<std::uint8_t> out(mask.begin(), mask.end());
  if (amount == 0 || width == 0 || height == 0) return out;
  // Widened first because the absolute value of the smallest 32-bit integer does not fit in 32
  // bits.
  const float r = std::min(static_cast<float>(std::abs(static_cast<std::int64_t>(amount))), 65535.0f);
  std::vector<std::uint8_t> set(mask.size());
  // When shrinking, distance is measured from the unset pixels instead.
  for (std::size_t i = 0; i < mask.size(); ++i) set[i] = amount > 0 ? mask[i] != 0 : mask[i] == 0;
  const std::vector<float> d = selection::distance::edt(set, width, height);
  if (d.size() != mask.size()) return out;
  // Amount 2 adds pixels up to distance 2 from the mask; −2 removes those up to distance 2 from
  // the outside.
  for (std::size_t i = 0; i < d.size(); ++i) out[i] = amount > 0 ? d[i] <= r : d[i] > r;
  return out;
}

// Scan conversion by the even-odd rule, sampled at pixel centres: overlapping parts of the outline
// cancel out. Fewer than three points enclose nothing.
std::vector<std::uint8_t> polygon_mask(const geom::Rect& rect,
                                       std::span<const std::pair<double, double>> points) {
  const std::size_t w = rect.width(), h = rect.height();
  std::vector<std::uint8_t> out(w * h, 0);
  if (points.size() < 3) return out;
  std::vector<double> xs;
  for (std::size_t r = 0; r < h; ++r) {
    const double yc = static_cast<double>(rect.y0) + static_cast<double>(r) + 0.5;
    xs.clear();
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto [xa, ya] = points[i];
      const auto [xb, yb] = points[(i + 1) % points.size()];
      // Counting the upper end but not the lower makes a shared vertex cross once where the
      // outline passes through. Horizontal edges fail the test, so the division never sees ya =
      // yb.
      if ((yc >= ya) != (yc >= yb)) xs.push_back(xa + (yc - ya) / (yb - ya) * (xb - xa));
    }
    std::sort(xs.begin(), xs.end());
    for (std::size_t i = 0; i + 1 < xs.size(); i += 2) {
      // First pixel whose centre is at or beyond v: a span from 2.3 to 5.6 runs from 2 up to but
      // not including 6.
      const auto clampi = [&](double v) { return std::ceil(v - 0.5) - static_cast<double>(rect.x0); };
      const double a = std::clamp(clampi(xs[i]), 0.0, static_cast<double>(w));
      double b = clampi(xs[i + 1]);
      // The end never falls below the start, so a span outside the rectangle paints nothing.
      b = (b < 0.0 || std::min(b, static_cast<double>(w)) < a) ? a : std::min(b, static_cast<double>(w));
      for (auto x = static_cast<std::size_t>(a); x < static_cast<std::size_t>(b); ++x) out[r * w + x] = 1;
    }
  }
  return out;
}

// Strokes are applied in order, so a later one overrides an earlier one where they overlap. A mask
// of the wrong size is left alone.
void paint_strokes(std::span<std::uint8_t> mask, const geom::Rect& rect,
                   std::span<const SamplingStroke> strokes) {
  const std::size_t w = rect.width(), h = rect.height();
  if (mask.size() != w * h || strokes.empty()) return;
  // Brings coordinates into 32-bit range before the cast, which would be undefined for huge values
  // or NaN.
  const auto sat = [](double v) {
    if (std::isnan(v)) return std::int64_t{0};
    return static_cast<std::int64_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  for (const SamplingStroke& s : strokes) {
    if (s.points.empty()) continue;
    // Size is a diameter, with a radius of at least half a pixel.
    const double r = std::max(s.size * 0.5, 0.5);
    // A lone point becomes a segment of zero length and paints a round dot.
    const std::size_t segments = s.points.size() == 1 ? 1 : s.points.size() - 1;
    for (std::size_t i = 0; i < segments; ++i) {
      const auto a = s.points[i];
      const auto b = s.points.size() == 1 ? a : s.points[i + 1];
      const std::int64_t px0 =
          std::max(sat(std::floor(std::min(a.first, b.first) - r)), std::int64_t{rect.x0});
      const std::int64_t px1 =
          std::min(sat(std::ceil(std::max(a.first, b.first) + r)) + 1, std::int64_t{rect.x1});
      const std::int64_t py0 =
          std::max(sat(std::floor(std::min(a.second, b.second) - r)), std::int64_t{rect.y0});
      const std::int64_t py1 =
          std::min(sat(std::ceil(std::max(a.second, b.second) + r)) + 1, std::int64_t{rect.y1});
      const double dx = b.first - a.first, dy = b.second - a.second, len2 = dx * dx + dy * dy;
      for (std::int64_t py = py0; py < py1; ++py) {
        for (std::int64_t px = px0; px < px1; ++px) {
          const double qx = static_cast<double>(px) + 0.5, qy = static_cast<double>(py) + 0.5;
          double nx = a.first, ny = a.second;
          if (len2 > 0.0) {
            // Nearest point on the segment; clamping t to its ends gives round caps. The length
            // test avoids 0 / 0 for a dot.
            const double t = std::clamp(((qx - a.first) * dx + (qy - a.second) * dy) / len2, 0.0, 1.0);
            nx = a.first + t * dx;
            ny = a.second + t * dy;
          }
          // Compares squares to avoid a root. With r = 2 and a dot at (5, 5), pixel (6, 5) gives
          // 2.25 + 0.25 = 2.5 ≤ 4 and is painted; pixel (7, 5) gives 6.5 and is not.
          if ((qx - nx) * (qx - nx) + (qy - ny) * (qy - ny) <= r * r)
            mask[static_cast<std::size_t>(py - rect.y0) * w + static_cast<std::size_t>(px - rect.x0)] = s.add;
        }
      }
    }
  }
}

}  // namespace ostrel::algo::content_aware
