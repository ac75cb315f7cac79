// Box means and guided filters against direct window sums, the matting Gaussian, and the adapters
// between regions, masks and surfaces.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "ostrel/algo/matting/guided.hpp"
#include "support.hpp"

namespace ostrel::algo::matting {
namespace {

using geom::Rect;

// A repeatable picture: i % w is the column and i / w the row, so a sine across and a cosine down
// swing the value by at most 0.4 about 0.5, with hash noise smaller than 0.05 on top. The seed
// shifts the phase and the noise, so two seeds give planes that differ, as a guide and its input
// must for the filter to have work to do.
std::vector<float> ramp(std::size_t w, std::size_t h, std::uint32_t seed) {
  std::vector<float> v(w * h);
  for (std::size_t i = 0; i < v.size(); ++i) {
    v[i] = 0.5f + 0.4f * std::sin(0.3f * static_cast<float>(i % w) + static_cast<float>(seed)) *
                      std::cos(0.2f * static_cast<float>(i / w)) +
           0.05f * static_cast<float>(test::hash(static_cast<std::uint32_t>(i), seed) % 10) / 10.0f;
  }
  return v;
}

// The mean over the clipped window, summed directly.
double window_mean(const std::vector<double>& v, long w, long h, long x, long y, long r) {
  double sum = 0;
  long count = 0;
  // Signed coordinates let y - r and x - r go below zero before the clamp. The divisor is the
  // number of pixels really visited: at a corner with r = 1 that is 4, not 9.
  for (long yy = std::max(0L, y - r); yy <= std::min(h - 1, y + r); ++yy) {
    for (long xx = std::max(0L, x - r); xx <= std::min(w - 1, x + r); ++xx) {
      sum += v[static_cast<std::size_t>(yy * w + xx)];
      ++count;
    }
  }
  return sum / static_cast<double>(count);
}

// Visits the whole window for each pixel, with no running sums that could share a mistake with the
// code under test. The naive filters below take their averages from it.
std::vector<double> box(const std::vector<double>& v, long w, long h, long r) {
  std::vector<double> out(v.size());
  for (long y = 0; y < h; ++y) {
    for (long x = 0; x < w; ++x) out[static_cast<std::size_t>(y * w + x)] = window_mean(v, w, h, x, y, r);
  }
  return out;
}

// The references run in doubles so that their own rounding stays far below the tolerances.
std::vector<double> widen(const std::vector<float>& v) { return {v.begin(), v.end()}; }

TEST(GuidedFilter, BoxMeanIsTheClippedWindowMean) {
  const long w = 37, h = 23;
  const auto v = ramp(w, h, 1);
  // Radius 0 must return the pixel itself; radius 40 exceeds both sides, so each window is clipped
  // to the whole 37 × 23 picture.
  for (const long r : {0L, 1L, 4L, 40L}) {
    const auto got = box_mean(v, w, h, static_cast<std::uint64_t>(r));
    const auto want = box(widen(v), w, h, r);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-6) << r << " at " << i;
  }
  // Compared exactly: 0.25 and sums of up to twelve of them have no rounding in binary.
  EXPECT_EQ(box_mean(std::vector<float>(12, 0.25f), 4, 3, 2), std::vector<float>(12, 0.25f));
}

TEST(GuidedFilter, GreyAndColourMatchTheNaiveFilter) {
  const long w = 31, h = 26, r = 3;
  const double eps = 0.001;
  const auto I = ramp(w, h, 2), p = ramp(w, h, 5);
  // Naive grey guided filter in doubles.
  {
    const auto Id = widen(I), pd = widen(p);
    std::vector<double> Ip(Id.size()), II(Id.size());
    for (std::size_t i = 0; i < Id.size(); ++i) {
      Ip[i] = Id[i] * pd[i];
      II[i] = Id[i] * Id[i];
    }
    const auto mI = box(Id, w, h, r), mp = box(pd, w, h, r), mIp = box(Ip, w, h, r), mII = box(II, w, h, r);
    std::vector<double> a(Id.size()), b(Id.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      // The slope is the covariance of guide and input over the variance of the guide. Where the
      // guide is flat both differences go to zero and eps alone keeps the division finite.
      a[i] = (mIp[i] - mI[i] * mp[i]) / (eps + mII[i] - mI[i] * mI[i]);
      // The offset makes the fitted line pass through the two window means.
      b[i] = mp[i] - a[i] * mI[i];
    }
    // A pixel lies in many windows, each with its own fit, so the coefficients are averaged before
    // they are applied to the guide.
    const auto ma = box(a, w, h, r), mb = box(b, w, h, r);
    const auto got = guided_filter_gray(I, p, w, h, r, static_cast<float>(eps));
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], ma[i] * Id[i] + mb[i], 2e-4) << i;
  }
  // Naive colour guided filter: the 3 × 3 system solved per pixel by Cramer's rule.
  segment::RgbImage guide{{}, static_cast<std::uint64_t>(w), static_cast<std::uint64_t>(h)};
  const auto g2 = ramp(w, h, 7), g3 = ramp(w, h, 9);
  for (std::size_t i = 0; i < I.size(); ++i) guide.data.push_back({I[i], g2[i], g3[i]});
  std::vector<double> ch[3] = {widen(I), widen(g2), widen(g3)};
  const auto pd = widen(p);
  // The window mean of a product, not yet a covariance; the product of the two means is subtracted
  // later, pixel by pixel.
  auto prod = [&](const std::vector<double>& x, const std::vector<double>& y) {
    std::vector<double> o(x.size());
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = x[i] * y[i];
    return box(o, w, h, r);
  };
  const auto mp = box(pd, w, h, r);
  std::vector<double> m[3], cp[3], cov[3][3];
  for (int k = 0; k < 3; ++k) {
    m[k] = box(ch[k], w, h, r);
    cp[k] = prod(ch[k], pd);
    for (int l = 0; l < 3; ++l) cov[k][l] = prod(ch[k], ch[l]);
  }
  std::vector<double> coef[4];
  for (auto& c : coef) c.resize(pd.size());
  for (std::size_t i = 0; i < pd.size(); ++i) {
    double S[3][3], c[3];
    for (int k = 0; k < 3; ++k) {
      c[k] = cp[k][i] - m[k][i] * mp[i];
      // Despite its name, cov holds means of products, and this subtraction turns them into
      // covariances. eps goes on the diagonal alone, which keeps the symmetric system solvable
      // even where the three channels are flat or proportional.
      for (int l = 0; l < 3; ++l) S[k][l] = cov[k][l][i] - m[k][i] * m[l][i] + (k == l ? eps : 0);
    }
    auto det = [](double A[3][3]) {
      return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
             A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    };
    const double d = det(S);
    double bsum = mp[i];
    for (int k = 0; k < 3; ++k) {
      double A[3][3];
      for (int row = 0; row < 3; ++row) {
        // Cramer's rule: column k of S gives way to the right-hand side, and the ratio of
        // determinants is coefficient k.
        for (int col = 0; col < 3; ++col) A[row][col] = col == k ? c[row] : S[row][col];
      }
      coef[k][i] = det(A) / d;
      bsum -= coef[k][i] * m[k][i];
    }
    coef[3][i] = bsum;
  }
  // Here mb is the averaged blue coefficient; the averaged offset is mbb.
  const auto mr = box(coef[0], w, h, r), mg = box(coef[1], w, h, r), mb = box(coef[2], w, h, r), mbb = box(coef[3], w, h, r);
  const auto got = guided_filter_color(guide, p, r, static_cast<float>(eps));
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_NEAR(got[i], mbb[i] + mr[i] * ch[0][i] + mg[i] * ch[1][i] + mb[i] * ch[2][i], 2e-3) << i;
}

TEST(GuidedFilter, FlatGuidesGiveTheDoubleBoxMean) {
  const std::size_t w = 20, h = 15;
  const auto p = ramp(w, h, 3);
  // With a flat guide the covariance vanishes, so the slope is 0 and the offset is the mean of p.
  // Averaging the offsets then applies the box a second time.
  const auto twice = box_mean(box_mean(p, w, h, 2), w, h, 2);
  const auto grey = guided_filter_gray(std::vector<float>(w * h, 0.4f), p, w, h, 2, 0.01f);
  segment::RgbImage flat{std::vector<std::array<float, 3>>(w * h, {0.2f, 0.5f, 0.7f}), w, h};
  // The small eps magnifies what rounding leaves of the zero covariances, hence the looser bound
  // for colour below.
  const auto colour = guided_filter_color(flat, p, 2, 0.0001f);
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_NEAR(grey[i], twice[i], 1e-5);
    EXPECT_NEAR(colour[i], twice[i], 1e-3);
  }
}

TEST(GuidedFilter, GaussianBlurRadius) {
  const auto v = ramp(9, 7, 4);
  // Just under 0.1 the input must come back bit for bit; at 0.1 the kernel already runs.
  EXPECT_EQ(gaussian_blur(v, 9, 7, 0.09f), v);
  const auto b = gaussian_blur(v, 9, 7, 0.1f);
  // σ = 0.1 has one tap each side, whose weight is e^-50 relative to the centre.
  for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(b[i], v[i], 1e-6);
  // At σ = 5 the kernel reaches past the borders of a 9 × 7 picture, so a constant survives only
  // if the weights lost there are made up for.
  const auto wide = gaussian_blur(std::vector<float>(63, 0.3f), 9, 7, 5.0f);
  for (float x : wide) EXPECT_NEAR(x, 0.3f, 1e-6);
}

TEST(GuidedFilter, RegionsMasksAndSurfaces) {
  auto region = std::make_shared<const selection::Region>(selection::Region{{0, 255, 128, 0}, {3, 4, 5, 6}});
  // The request is one row, y = 4, for x from 2 to 5. The region covers x 3 and 4 there with bytes
  // 0 and 255, and the two outer pixels read as 0.
  const auto read = region_reader(region)({2, 4, 6, 5});
  EXPECT_EQ(read, (std::vector<float>{0.0f, 0.0f, 1.0f, 0.0f}));
  const raster::Surface s = region_surface(*region);
  EXPECT_EQ(surface_reader(s)({3, 4, 5, 6}), (std::vector<float>{0.0f, 1.0f, 128.0f / 255.0f, 0.0f}));
  // A region with no coverage leaves no tile behind.
  EXPECT_TRUE(region_surface({{0, 0, 0, 0}, {0, 0, 2, 2}}).tiles().empty());
}

}  // namespace
}  // namespace ostrel::algo::matting
