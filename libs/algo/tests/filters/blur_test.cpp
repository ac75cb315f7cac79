// Blurs against direct references: the exact Gaussian in f64, naive convolutions of the motion and
// shape kernels, and the transform paths against the direct ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>

#include "ostrel/algo/filters/blur.hpp"
#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/algo/filters/gallery_blur.hpp"
#include "ostrel/algo/filters/motion.hpp"
#include "ostrel/algo/filters/radial.hpp"
#include "ostrel/algo/filters/shape_blur.hpp"
#include "ostrel/algo/filters/sharpen.hpp"
#include "support.hpp"

namespace ostrel::algo {
namespace {

using namespace filters;

// Premultiplied correlation with f64 weights w(dx, dy), zero outside the window, back to straight.
std::vector<float> reference(const image::Image& w, const geom::Rect& rect, bool alpha, std::int32_t reach,
                             const std::function<double(int, int)>& weight) {
  const std::size_t c = w.channels;
  std::vector<float> out;
  for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
    for (std::int32_t x = rect.x0; x < rect.x1; ++x) {
      std::vector<double> acc(c, 0.0);
      for (int dy = -reach; dy <= reach; ++dy) {
        for (int dx = -reach; dx <= reach; ++dx) {
          const double k = weight(dx, dy);
          if (k == 0 || !w.rect.contains(x + dx, y + dy)) continue;
          const float* p = w.pixel(x + dx, y + dy);
          const double a = alpha ? p[c - 1] : 1.0;
          for (std::size_t ch = 0; ch < c; ++ch) acc[ch] += k * ((alpha && ch + 1 < c) ? p[ch] * a : p[ch]);
        }
      }
      if (alpha) {
        const double A = acc[c - 1];
        for (std::size_t ch = 0; ch + 1 < c; ++ch) acc[ch] = A > 1e-7 ? acc[ch] / A : 0.0;
      }
      for (double v : acc) out.push_back(static_cast<float>(v));
    }
  }
  return out;
}

// Straight colour back: divided by alpha above 1e-7, else 0.
void detail_unpremultiply(std::vector<float>& v, std::size_t c) {
  for (std::size_t i = 0; i + c <= v.size(); i += c) {
    const float a = v[i + c - 1];
    for (std::size_t k = 0; k + 1 < c; ++k) v[i + k] = a > 1e-7f ? v[i + k] / a : 0.0f;
  }
}

double gauss(double sigma, int d) { return std::exp(-d * d / (2 * sigma * sigma)); }

TEST(GaussianBlur, ExactKernelMatchesTheF64Gaussian) {
  const auto w = test::make_window({0, 0, 40, 40}, 4, true);
  for (float sigma : {0.6f, 1.0f, 2.5f, 4.0f}) {
    const int H = static_cast<int>(std::ceil(3 * sigma));
    double sum = 0;
    for (int d = -H; d <= H; ++d) sum += gauss(sigma, d);
    const auto ref = reference(w, {10, 10, 30, 30}, true, H, [&](int dx, int dy) {
      return gauss(sigma, dx) * gauss(sigma, dy) / (sum * sum);
    });
    EXPECT_LT(test::max_diff(blur::gaussian(w, {10, 10, 30, 30}, true, sigma), ref), 2e-5) << sigma;
  }
}

// The exact kernel's definition, one sample at a time: premultiply, then per sample
// 0 + k[0]·x0 + k[1]·x1 + … along the row and then down the column, in f32 and in that order,
// then back to straight colour. The vector paths must give these bits exactly.
std::vector<float> exact_by_definition(const image::Image& w, const geom::Rect& rect, bool alpha, float sigma) {
  const std::vector<float> k = blur::gaussian_kernel(sigma);
  const std::int32_t r = static_cast<std::int32_t>(k.size() / 2);
  const std::size_t c = w.channels, pw = rect.width() + 2 * r, ph = rect.height() + 2 * r, n = rect.width() * c;
  std::vector<float> padded(pw * ph * c, 0.0f);
  for (std::size_t y = 0; y < ph; ++y) {
    for (std::size_t x = 0; x < pw; ++x) {
      const std::int32_t ax = rect.x0 - r + static_cast<std::int32_t>(x), ay = rect.y0 - r + static_cast<std::int32_t>(y);
      if (!w.rect.contains(ax, ay)) continue;
      const float* p = w.pixel(ax, ay);
      for (std::size_t ch = 0; ch < c; ++ch) {
        padded[(y * pw + x) * c + ch] = alpha && ch + 1 < c ? p[ch] * p[c - 1] : p[ch];
      }
    }
  }
  std::vector<float> across(ph * n);
  for (std::size_t y = 0; y < ph; ++y) {
    for (std::size_t i = 0; i < n; ++i) {
      float a = 0.0f + k[0] * padded[y * pw * c + i];
      for (std::size_t t = 1; t < k.size(); ++t) a += k[t] * padded[y * pw * c + i + t * c];
      across[y * n + i] = a;
    }
  }
  std::vector<float> out(rect.height() * n);
  for (std::size_t y = 0; y < rect.height(); ++y) {
    for (std::size_t i = 0; i < n; ++i) {
      float a = 0.0f + k[0] * across[y * n + i];
      for (std::size_t t = 1; t < k.size(); ++t) a += k[t] * across[(y + t) * n + i];
      out[y * n + i] = a;
    }
  }
  if (alpha) detail_unpremultiply(out, c);
  return out;
}

TEST(GaussianBlur, ExactKernelIsItsDefinitionBitForBit) {
  // Widths and heights around the vector and row-block sizes (down to one pixel), rects that
  // leave room for their halo in the window and rects at its edge (zeros beyond), a rect whose
  // four-sample rows are 1 KiB long (the row ring then spaces them by a cache line more), and every
  // exact band from the single tap up to σ 4.
  for (const std::size_t c : {1u, 2u, 3u, 4u}) {
    const bool alpha = c == 2 || c == 4;
    const auto w = test::make_window({0, 0, 90, 60}, c, alpha);
    for (const float sigma : {0.03f, 0.3f, 1.0f, 1.7f, 2.5f, 4.0f}) {
      for (const geom::Rect r : {geom::Rect{20, 20, 21, 21}, geom::Rect{13, 14, 16, 21}, geom::Rect{13, 13, 30, 22},
                                 geom::Rect{14, 13, 51, 30}, geom::Rect{14, 16, 54, 33}, geom::Rect{0, 0, 90, 60},
                                 geom::Rect{-3, 50, 7, 61}, geom::Rect{13, 10, 77, 50}}) {
        const auto got = blur::gaussian(w, r, alpha, sigma);
        const auto want = exact_by_definition(w, r, alpha, sigma);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
          ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
              << "c " << c << " sigma " << sigma << " rect " << r.x0 << "," << r.y0 << " " << r.width() << "x"
              << r.height() << " sample " << i;
        }
      }
    }
  }
}

TEST(GaussianBlur, ThreeBoxesStayCloseToTheTrueGaussian) {
  const auto w = test::make_window({0, 0, 90, 90}, 1, false);
  for (float sigma : {4.01f, 6.0f, 9.0f}) {
    const int H = static_cast<int>(std::ceil(4 * sigma));
    double sum = 0;
    for (int d = -H; d <= H; ++d) sum += gauss(sigma, d);
    const geom::Rect r{40, 40, 50, 50};
    const auto ref = reference(w, r, false, H, [&](int dx, int dy) { return gauss(sigma, dx) * gauss(sigma, dy) / (sum * sum); });
    const auto got = blur::gaussian(w, r, false, sigma);
    EXPECT_LT(test::max_diff(got, ref), 0.01) << sigma;
  }
  EXPECT_EQ(blur::gauss_box_widths(5), (std::vector<std::uint32_t>{9, 9, 11}));
  EXPECT_EQ(blur::gauss_box_widths(100), (std::vector<std::uint32_t>{199, 199, 201}));
  EXPECT_FALSE(blur::box_widths(GaussianBlur{4.0f}));
  EXPECT_EQ(blur::gaussian_kernel(4.0f).size(), 25u);
  EXPECT_TRUE(blur::box_widths(GaussianBlur{4.01f}));
  EXPECT_FALSE(blur::box_widths(BoxBlur{4.49f}));
  EXPECT_EQ(*blur::box_widths(BoxBlur{4.5f}), (std::vector<std::uint32_t>{11}));
}

TEST(BoxBlur, BothMethodsAreTheMeanOfTheSquare) {
  const auto w = test::make_window({0, 0, 40, 40}, 3, false);
  const geom::Rect r{15, 15, 25, 25};
  for (float radius : {2.0f, 4.49f, 6.0f}) {
    const int n = static_cast<int>(std::lround(radius));
    const double k = 1.0 / ((2 * n + 1) * (2 * n + 1));
    const auto ref = reference(w, r, false, n, [&](int, int) { return k; });
    EXPECT_LT(test::max_diff(blur::boxed(w, r, false, radius), ref), 2e-5) << radius;
  }
  // Transparent regions blur to all zeros, colour included.
  image::Image clear{std::vector<float>(10 * 10 * 4, 0.0f), {0, 0, 10, 10}, 4};
  for (std::size_t i = 0; i < clear.samples.size(); i += 4) clear.samples[i] = 0.7f;
  for (float v : blur::boxed(clear, {2, 2, 8, 8}, true, 6)) EXPECT_EQ(v, 0.0f);
  for (float v : blur::gaussian(clear, {2, 2, 8, 8}, true, 0.01f)) EXPECT_EQ(v, 0.0f);
}

// An opaque picture blurred stays exactly opaque: the kernel's taps sum to 1 in float, and no box
// pass gives less than 1 for a run of ones, whatever the width (41, 47, 55… have w · (1 / w) below 1).
TEST(GaussianBlur, AnOpaquePictureStaysExactlyOpaque) {
  for (float sigma = 0.05f; sigma <= 4.0f; sigma += 0.01f) {
    const std::vector<float> k = blur::gaussian_kernel(sigma);
    float sum = 0.0f;
    for (float t : k) sum += t;
    EXPECT_EQ(sum, 1.0f) << sigma;
    EXPECT_TRUE(std::equal(k.begin(), k.end(), k.rbegin())) << sigma;
  }
  for (std::uint32_t r = 0; r <= 300; ++r) {
    const std::vector<float> ones(4 * (2 * r + 1) + 40, 1.0f);
    std::vector<float> out(40), sums;
    blur::box_pass(ones, out, 4, r, sums);
    EXPECT_TRUE(std::ranges::all_of(out, [](float v) { return v >= 1.0f && v <= 1.0000002f; })) << 2 * r + 1;
  }
  auto w = test::make_window({0, 0, 240, 240}, 4, true);
  for (std::size_t i = 3; i < w.samples.size(); i += 4) w.samples[i] = 1.0f;
  const geom::Rect r{100, 100, 140, 140};
  const auto opaque = [](const std::vector<float>& v) {
    for (std::size_t i = 3; i < v.size(); i += 4) {
      if (v[i] != 1.0f) return false;
    }
    return true;
  };
  for (float sigma : {0.3f, 0.6f, 1.0f, 2.0f, 2.7f, 4.0f, 5.0f, 8.0f, 13.0f, 20.0f, 33.0f})
    EXPECT_TRUE(opaque(blur::gaussian(w, r, true, sigma))) << "Gaussian " << sigma;
  for (float radius : {1.0f, 3.0f, 4.0f, 20.0f, 23.0f, 30.0f})
    EXPECT_TRUE(opaque(blur::boxed(w, r, true, radius))) << "Box " << radius;
}

TEST(MotionBlur, DirectMatchesTheNaiveTapSum) {
  // Taps at angle 0: distance 1 gives 1/4, 1/2, 1/4; distance 2 three thirds.
  const auto w = test::make_window({0, 0, 30, 30}, 4, true);
  const geom::Rect r{10, 10, 20, 20};
  const auto one = reference(w, r, true, 1, [](int dx, int dy) { return dy ? 0.0 : (dx == 0 ? 0.5 : 0.25); });
  EXPECT_LT(test::max_diff(blur::motion(w, r, true, 0, 1), one), 2e-6);
  const auto two = reference(w, r, true, 1, [](int, int dy) { return dy ? 0.0 : 1.0 / 3.0; });
  EXPECT_LT(test::max_diff(blur::motion(w, r, true, 0, -2), two), 2e-6);
  EXPECT_EQ(blur::motion(w, r, true, 30, 0.4f), image::crop(w, r));
  // Angle 90 runs vertically.
  const auto vertical = reference(w, r, true, 1, [](int dx, int dy) { return dx ? 0.0 : (dy == 0 ? 0.5 : 0.25); });
  EXPECT_LT(test::max_diff(blur::motion(w, r, true, 90, 1), vertical), 1e-5);
}

TEST(MotionBlur, TransformBlocksMatchTheDirectMethod) {
  for (const auto f : {test::kGrayF32, test::kRgbaF32}) {
    const geom::Rect canvas{0, 0, 200, 120};
    const raster::Surface s = test::make_surface(f, canvas);
    const float angle = 17, distance = 70;
    auto plan = motion_fft::make_plan(64, [] { return false; }, angle, distance);
    ASSERT_TRUE(plan);
    FilterCallbacks cb;
    std::atomic<std::size_t> done{0};
    motion_apply::Shared shared{&s, nullptr, std::nullopt, &cb, f.alpha, 1};
    const geom::Rect block{60, 30, 124, 94};
    const auto fast = motion_apply::apply_inner(**plan, block, distance, shared, done);
    ASSERT_TRUE(fast);
    const auto window = image::read(s, block.inflate(40));
    EXPECT_LT(test::max_diff(*fast, blur::motion(window, block, f.alpha, angle, distance)), 1e-4);
  }
}

TEST(UnsharpMask, TransformPathMatchesTheExactPath) {
  const geom::Rect canvas{0, 0, 300, 260};
  const raster::Surface s = test::make_surface(test::kRgbaF32, canvas);
  const float radius = 64, amount = 80;
  const auto fast = sharpen::fft::run(s, canvas, nullptr, canvas, FilterCallbacks{}, amount, radius);
  ASSERT_TRUE(fast);
  const geom::Rect probe{100, 100, 140, 130};
  const auto window = image::read_clamped(s, canvas.inflate(3 * 64 + 1), canvas);
  const auto exact = sharpen::exact::run(window, probe, true, [] { return false; }, amount, radius, 0);
  ASSERT_TRUE(exact);
  EXPECT_LT(test::max_diff(fast->read_region(probe), *exact), 2e-4);
}

// The exact path's result, bit for bit: both passes sum their taps one by one in order from zero,
// premultiplied, the blur unpremultiplied with the 1e-7 floor. Tiles 64 pixels of four samples wide
// have rows 4 KiB apart, which the ring spreads; odd widths leave vector tails; the window stops
// short of the taps' reach on two sides, so zeros come in.
TEST(UnsharpMask, ExactPathSumsEachTapInOrder) {
  struct Case {
    std::int32_t width, height;
    std::size_t channels;
    bool alpha;
    float radius, threshold;
  };
  const Case cases[] = {{64, 9, 4, true, 1.0f, 0.0f},   {37, 11, 4, true, 2.5f, 4.0f}, {64, 7, 3, false, 1.0f, 0.0f},
                        {13, 5, 3, false, 0.7f, 10.0f}, {128, 4, 4, false, 1.4f, 0.0f}, {5, 6, 2, true, 0.02f, 0.0f}};
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << t.width << "x" << t.height << " c" << t.channels << " r" << t.radius);
    const std::size_t c = t.channels;
    const geom::Rect rect{10, 20, 10 + t.width, 20 + t.height};
    image::Image window;
    window.rect = {rect.x0 - 1, rect.y0 - 12, rect.x1 + 12, rect.y1 + 2};
    window.channels = c;
    window.samples.resize(window.rect.area() * c);
    std::uint32_t seed = 12345;
    for (std::size_t i = 0; i < window.samples.size(); ++i) {
      seed = seed * 1664525u + 1013904223u;
      float v = static_cast<float>(seed >> 8) / 16777216.0f;
      // Alphas of every kind: none, full and in between.
      if (t.alpha && i % c == c - 1) v = v < 0.2f ? 0.0f : v > 0.7f ? 1.0f : v;
      window.samples[i] = v;
    }
    const auto got = sharpen::exact::run(window, rect, t.alpha, [] { return false; }, 70, t.radius, t.threshold);
    ASSERT_TRUE(got);

    const std::vector<float> k = blur::gaussian_kernel(t.radius);
    const std::int32_t h = static_cast<std::int32_t>(k.size() / 2);
    const auto at = [&](std::int32_t x, std::int32_t y, std::size_t ch) {
      if (!window.rect.contains(x, y)) return 0.0f;
      const float* p = window.pixel(x, y);
      return t.alpha && ch + 1 < c ? p[ch] * p[c - 1] : p[ch];
    };
    std::vector<float> want;
    for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
      for (std::int32_t x = rect.x0; x < rect.x1; ++x) {
        std::vector<float> b(c, 0.0f);
        for (std::size_t ch = 0; ch < c; ++ch) {
          for (std::size_t ky = 0; ky < k.size(); ++ky) {
            float row = 0.0f;
            const std::int32_t yy = y - h + static_cast<std::int32_t>(ky);
            for (std::size_t kx = 0; kx < k.size(); ++kx) row += k[kx] * at(x - h + static_cast<std::int32_t>(kx), yy, ch);
            b[ch] += k[ky] * row;
          }
        }
        const float* in = window.pixel(x, y);
        const std::size_t colours = t.alpha ? c - 1 : c;
        for (std::size_t ch = 0; ch < c; ++ch) {
          float v = in[ch];
          if (ch < colours && !(t.alpha && in[c - 1] <= 0)) {
            const float blurred = !t.alpha ? b[ch] : b[c - 1] > 1e-7f ? b[ch] / b[c - 1] : 0.0f;
            const float d = in[ch] - blurred;
            if (!(std::fabs(d) + 1e-6f < t.threshold / 255.0f)) v = in[ch] + 70.0f / 100.0f * d;
          }
          want.push_back(v);
        }
      }
    }
    ASSERT_EQ(got->size(), want.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < want.size(); ++i) differ += std::bit_cast<std::uint32_t>((*got)[i]) != std::bit_cast<std::uint32_t>(want[i]);
    EXPECT_EQ(differ, 0u);
  }
}

TEST(ShapeBlur, SpansAndNaiveMeans) {
  const shape_blur::Prepared circle(0, 1), ring(1, 1), square(2, 1);
  EXPECT_EQ(circle.area(), 5);
  EXPECT_EQ(ring.area(), 4);
  EXPECT_EQ(square.area(), 9);
  const auto w = test::make_window({0, 0, 40, 40}, 4, true);
  const geom::Rect r{5, 5, 35, 35};
  for (std::uint8_t shape = 0; shape < 9; ++shape) {
    const float radius = 4.5f;
    const auto inside = shape_blur::shape_inside(shape);
    const shape_blur::Prepared p(shape, radius);
    const auto ref = reference(w, r, true, 5, [&](int dx, int dy) { return inside(dx / radius, dy / radius) ? 1.0 / p.area() : 0.0; });
    const auto got = p.checked_run(w, r, true);
    ASSERT_TRUE(got);
    EXPECT_LT(test::max_diff(*got, ref), 1e-5) << int(shape);
  }
  // A tiny radius is the identity up to the alpha rule.
  EXPECT_EQ(shape_blur::shape_blur(w, r, false, 0, 0.3f), image::crop(w, r));
}

TEST(RadialBlur, PlanAndOnTheFlyAgree) {
  const auto w = test::make_window({0, 0, 64, 48}, 4, true);
  const geom::Rect frame{0, 0, 64, 48}, tile{8, 8, 40, 40};
  for (const auto method : {RadialMethod::Spin, RadialMethod::Zoom}) {
    const auto plan = blur::radial::Plan::for_area(frame, method, RadialQuality::Good, frame, [] { return false; }, 30, 0.4f, 0.6f);
    ASSERT_TRUE(plan);
    std::vector<float> out(tile.area() * 4);
    ASSERT_TRUE(plan->dispatch(w, tile, true, [] { return false; }, out));
    const auto direct = blur::radial::radial(w, tile, frame, true, method, RadialQuality::Good, 30, 0.4f, 0.6f);
    EXPECT_LT(test::max_diff(out, direct), 1e-5);
  }
  // Amount 0 gives the picture back.
  const auto same = blur::radial::radial(w, tile, frame, false, RadialMethod::Zoom, RadialQuality::Best, 0, 0.5f, 0.5f);
  EXPECT_LT(test::max_diff(same, image::crop(w, tile)), 1e-6);
}

TEST(GalleryBlurs, StrengthMapsAndSampling) {
  auto w = test::make_window({0, 0, 60, 60}, 4, true);
  for (std::size_t i = 3; i < w.samples.size(); i += 4) w.samples[i] = 1.0f;
  const FilterContext cx{{0, 0, 60, 60}, 3, true};
  const geom::Rect r{10, 10, 50, 50};
  // Below σ 0.3 nothing changes; a single field pin blurs everywhere alike.
  EXPECT_EQ(gallery::tilt_shift(w, r, cx, TiltShift{0.4f, 0.5f, 0.5f, 0, 0.1f, 0.1f}), image::crop(w, r));
  EXPECT_EQ(gallery::iris(w, r, cx, {}), image::crop(w, r));
  const auto one = gallery::field(w, r, cx, {FieldPin{0.2f, 0.2f, 5}});
  const auto two = gallery::field(w, r, cx, {FieldPin{0.9f, 0.9f, 5}});
  EXPECT_LT(test::max_diff(one, two), 1e-6);
  // Tilt-Shift rows inside the focus band stay sharp.
  const auto tilt = gallery::tilt_shift(w, r, cx, TiltShift{10, 0.5f, 0.5f, 0, 0.05f, 0.1f});
  const std::size_t row = 30 - 10;
  for (std::size_t i = 0; i < 40 * 4; ++i) EXPECT_NEAR(tilt[row * 40 * 4 + i], image::crop(w, r)[row * 40 * 4 + i], 1e-5);
  // Spin with no sweep and Path with no speed leave the picture as it was.
  EXPECT_LT(test::max_diff(gallery::spin(w, r, cx, {SpinPin{0.5f, 0.5f, 0.4f, 0.4f, 0, 0}}), image::crop(w, r)), 1e-6);
  EXPECT_EQ(gallery::path(w, r, cx, {BlurPath{{{0.1f, 0.1f}, {0.9f, 0.9f}}, 0, 0}}), image::crop(w, r));
  // A horizontal path of speed 20 averages 15 samples along the row.
  const auto path = gallery::path(w, r, cx, {BlurPath{{{0.0f, 0.5f}, {1.0f, 0.5f}}, 20, 0}});
  std::vector<float> acc(4, 0.0f);
  for (int k = 0; k < 15; ++k) {
    fxutil::add_sample_premul(w, w.rect, true, acc, 30.5f + 20.0f * (k / 14.0f - 0.5f), 30.5f);
  }
  const float a = acc[3] / 15;
  const std::size_t at = ((30 - 10) * 40 + 20) * 4;
  if (a > 1e-6f) { EXPECT_NEAR(path[at], acc[0] / 15 / a, 1e-5); }
}

TEST(GaussianBlur, EverySampleIsTheSameWhereverItsRectStarts) {
  // Rows are summed 64 and 8 samples at a time with a plain tail: a sample must not change with
  // the step that computed it, so sub-rectangles at odd offsets and widths match the whole, whether
  // the window holds their halo (read in place) or not (copied with zeros beyond it).
  for (std::size_t c : {1u, 3u, 4u}) {
    const bool alpha = c == 4;
    const auto w = test::make_window({0, 0, 90, 24}, c, alpha);
    const geom::Rect whole{3, 4, 87, 20};
    for (float sigma : {0.7f, 2.0f, 4.0f}) {
      const auto all = blur::gaussian(w, whole, alpha, sigma);
      for (const geom::Rect part : {geom::Rect{4, 5, 13, 9}, geom::Rect{10, 7, 53, 17}, geom::Rect{45, 7, 87, 8}}) {
        const auto got = blur::gaussian(w, part, alpha, sigma);
        for (std::int32_t y = part.y0; y < part.y1; ++y) {
          for (std::int32_t x = part.x0; x < part.x1; ++x) {
            for (std::size_t k = 0; k < c; ++k) {
              const float a = got[((y - part.y0) * part.width() + (x - part.x0)) * c + k];
              const float b = all[((y - whole.y0) * whole.width() + (x - whole.x0)) * c + k];
              ASSERT_EQ(std::bit_cast<std::uint32_t>(a), std::bit_cast<std::uint32_t>(b))
                  << c << " " << sigma << " " << x << "," << y << " " << k;
            }
          }
        }
      }
    }
  }
}

TEST(BoxBlur, RowsFromTheTopAreTheWholeColumnsBitForBit) {
  // The box road's whole columns, strip by strip, against the same area made a few rows at a time:
  // areas reaching past the window (zeros there), clips that cut the read, one strip and several,
  // steps of one row up to the whole; no row is read further down than the rows given need.
  for (const std::size_t c : {1u, 3u, 4u}) {
    const bool alpha = c == 4;
    const auto window = test::make_window({0, 0, 150, 90}, c, alpha);
    const auto reader = [&](const geom::Rect& r, std::vector<float>& out) {
      out.assign(r.area() * c, 0.0f);
      for (std::int32_t x = r.x0; x < r.x1; ++x)
        if (window.rect.contains(x, r.y0)) std::copy_n(window.pixel(x, r.y0), c, out.data() + (x - r.x0) * c);
    };
    const std::vector<std::vector<std::uint32_t>> boxes = {{3, 3, 5}, {11}, {9, 9, 11}};
    struct Case {
      geom::Rect area;
      std::optional<geom::Rect> clip;
      std::uint64_t strip_bytes;  // 0: one strip; 1: strips of 64 columns
    };
    const Case cases[] = {{{-12, -12, 162, 102}, geom::Rect{-12, -12, 162, 102}, 0},
                          {{-12, -12, 162, 102}, geom::Rect{-12, -12, 162, 102}, 1},
                          {{7, 3, 140, 88}, std::nullopt, 1},
                          {{20, 10, 90, 11}, geom::Rect{15, 5, 100, 40}, 0},
                          {{5, 5, 200, 60}, geom::Rect{0, 0, 150, 90}, 1}};
    for (const auto& widths : boxes) {
      for (const Case& k : cases) {
        blur::set_box_strip_bytes_for_tests(k.strip_bytes);
        const blur::BoxPlan plan = blur::box_plan(k.area, k.clip, c, widths);
        const std::size_t row = k.area.width() * c;
        std::vector<float> whole(row * k.area.height(), -1.0f);
        for (const geom::Rect& strip : plan.strips) {
          auto bands = blur::box_blur(plan.read, reader, strip, c, alpha, widths, [] { return false; });
          ASSERT_TRUE(bands);
          for (const blur::Band& b : *bands) {
            for (std::int32_t y = b.rect.y0; y < b.rect.y1; ++y)
              std::copy_n(b.samples.data() + (y - b.rect.y0) * b.rect.width() * c, b.rect.width() * c,
                          whole.data() + (y - k.area.y0) * row + (b.rect.x0 - k.area.x0) * c);
          }
        }
        for (const std::int32_t step : {1, 5, 40, 1000}) {
          SCOPED_TRACE(testing::Message()
                       << "c " << c << " boxes " << widths.size() << " area " << k.area.x0 << "," << k.area.y0
                       << " strips " << plan.strips.size() << " step " << step);
          blur::BoxRows rows(k.area, k.clip, c, alpha, widths);
          std::vector<float> got(whole.size(), -1.0f);
          std::mutex lock;
          std::int32_t deepest = INT32_MIN;
          const auto watched = [&](const geom::Rect& r, std::vector<float>& out) {
            {
              const std::lock_guard hold(lock);
              deepest = std::max(deepest, r.y0);
            }
            reader(r, out);
          };
          for (std::int32_t y = k.area.y0; y < k.area.y1; y += step) {
            const std::int32_t y1 = std::min(y + step, k.area.y1);
            ASSERT_EQ(rows.next_row(), y);
            ASSERT_TRUE(rows.rows_to(
                y1, watched,
                [&](std::int32_t at, std::size_t n, std::span<const float> samples) {
                  ASSERT_EQ(samples.size(), n * row);
                  std::copy(samples.begin(), samples.end(), got.begin() + (at - k.area.y0) * row);
                },
                [] { return false; }));
            EXPECT_LE(deepest, y1 - 1 + rows.reach());
          }
          for (std::size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(whole[i]))
                << "sample " << i;
        }
      }
    }
  }
  blur::set_box_strip_bytes_for_tests(0);
}

}  // namespace
}  // namespace ostrel::algo
