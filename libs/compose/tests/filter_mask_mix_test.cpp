// Smart filter masks: mixing a filter result over the unfiltered pixels and taking the mix back.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "core_fixtures.hpp"
#include "ostrel/compose/filter_mask.hpp"

namespace ostrel::compose {
namespace {

using namespace testing;
using raster::Surface;

constexpr color::PixelFormat kRgbF{ColorMode::Rgb, SampleType::F32, false};
constexpr color::PixelFormat kGrayF{ColorMode::Grayscale, SampleType::F32, false};

doc::LayerMask flat_mask(float value) {
  return grey_mask(value, value, {});
}

// A mask as float samples, so fractional values are exact.
doc::LayerMask float_mask(float value) {
  doc::LayerMask m;
  m.surface = Surface::with_default(kGrayF, std::array<float, 1>{value});
  return m;
}

std::vector<float> pixel(const Surface& s, std::int32_t x, std::int32_t y) {
  std::vector<float> v(s.format().channels());
  s.read_pixel(x, y, v);
  return v;
}

void expect_pixel(const Surface& s, std::int32_t x, std::int32_t y, const std::vector<float>& want,
                  float tol = 1e-6f) {
  const std::vector<float> got = pixel(s, x, y);
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < want.size(); ++c)
    EXPECT_NEAR(got[c], want[c], tol) << "channel " << c << " at " << x << ", " << y;
}

const Rect kArea{0, 0, 300, 280};  // two by two tiles

TEST(FilterMaskMix, WhiteBlackAndDisabledMasks) {
  const Surface u = solid_surface({1, 0, 0, 1}, kArea);
  const Surface f = solid_surface({0, 0, 1, 1}, {10, 10, 290, 270});
  // White: the filter result; the result is pruned like the filtered surface.
  EXPECT_EQ(filter_mask::mix(u, f, flat_mask(1.0f)).content_bounds(), f.content_bounds());
  expect_pixel(filter_mask::mix(u, f, flat_mask(1.0f)), 5, 5, {0, 0, 0, 0});
  expect_pixel(filter_mask::mix(u, f, flat_mask(1.0f)), 150, 150, {0, 0, 1, 1});
  // Black: the unfiltered pixels over the whole working region.
  const Surface black = filter_mask::mix(u, f, flat_mask(0.0f));
  expect_pixel(black, 5, 5, {1, 0, 0, 1});
  expect_pixel(black, 299, 279, {1, 0, 0, 1});
  expect_pixel(black, 150, 150, {1, 0, 0, 1});
  expect_pixel(black, 300, 150, {0, 0, 0, 0});
  // Disabled: the filter result.
  doc::LayerMask off = flat_mask(0.0f);
  off.enabled = false;
  EXPECT_EQ(filter_mask::mix(u, f, off), f);
}

TEST(FilterMaskMix, MaskShapesTheMixAcrossTiles) {
  const Surface u = solid_surface({1, 0, 0, 1}, kArea);
  const Surface f = solid_surface({0, 1, 0, 1}, kArea);
  const Surface r = filter_mask::mix(u, f, grey_mask(0.0f, 1.0f, {200, 100, 280, 270}));
  expect_pixel(r, 199, 150, {1, 0, 0, 1});
  expect_pixel(r, 200, 150, {0, 1, 0, 1});
  expect_pixel(r, 279, 269, {0, 1, 0, 1});
  expect_pixel(r, 279, 270, {1, 0, 0, 1});
  expect_pixel(r, 10, 10, {1, 0, 0, 1});
}

TEST(FilterMaskMix, WorkedExamples) {
  // Half mask, opaque red under opaque blue.
  const Surface u = solid_surface({1, 0, 0, 1}, {0, 0, 4, 4});
  expect_pixel(filter_mask::mix(u, solid_surface({0, 0, 1, 1}, {0, 0, 4, 4}), float_mask(0.5f)), 1, 1,
               {0.5f, 0, 0.5f, 1});
  // A half-transparent blue filter result: alpha 0.75, colours weighted by the alphas.
  expect_pixel(filter_mask::mix(u, solid_surface({0, 0, 1, 0.5f}, {0, 0, 4, 4}), float_mask(0.5f)), 1, 1,
               {0.5f / 0.75f, 0, 0.25f / 0.75f, 0.75f});
  // Without alpha each channel mixes linearly.
  const Surface gu = solid_surface({0.2f, 0.4f, 0.6f, 1}, {0, 0, 4, 4}, kRgbF);
  const Surface gf = solid_surface({0.6f, 0.0f, 1.0f, 1}, {0, 0, 4, 4}, kRgbF);
  expect_pixel(filter_mask::mix(gu, gf, float_mask(0.25f)), 2, 2, {0.3f, 0.3f, 0.7f});
  // Both transparent where the mix lands: all channels zero.
  const Surface clear_u = solid_surface({0.3f, 0.3f, 0.3f, 0}, {0, 0, 2, 2});
  const Surface clear_f = solid_surface({0.9f, 0.1f, 0.1f, 0}, {0, 0, 2, 2});
  expect_pixel(filter_mask::mix(clear_u, clear_f, float_mask(0.5f)), 0, 0, {0, 0, 0, 0});
}

TEST(FilterMaskMix, UnmixWorkedExamples) {
  const Surface u = solid_surface({0.2f, 0.2f, 0.2f, 1}, {0, 0, 4, 4}, kRgbF);
  const Surface m = solid_surface({0.4f, 0.1f, 0.2f, 1}, {0, 0, 4, 4}, kRgbF);
  // Half mask: the difference from the unfiltered pixel doubles (and is clamped).
  expect_pixel(filter_mask::unmix(u, m, float_mask(0.5f)), 0, 0, {0.6f, 0.0f, 0.2f});
  // A mask that all but hid the filter: the unfiltered pixel stands in.
  expect_pixel(filter_mask::unmix(u, m, float_mask(0.0005f)), 0, 0, {0.2f, 0.2f, 0.2f});
  // With alpha, a transparent unfiltered pixel under a hidden filter leaves the pixel zero.
  const Surface ua = solid_surface({0.5f, 0.5f, 0.5f, 0}, {0, 0, 4, 4});
  const Surface ma = solid_surface({0.1f, 0.2f, 0.3f, 1}, {0, 0, 4, 4});
  expect_pixel(filter_mask::unmix(ua, ma, float_mask(0.0005f)), 0, 0, {0, 0, 0, 0});
  expect_pixel(
      filter_mask::unmix(solid_surface({0.5f, 0.5f, 0.5f, 1}, {0, 0, 4, 4}), ma, float_mask(0.0005f)), 0, 0,
      {0.5f, 0.5f, 0.5f, 1});
}

TEST(FilterMaskMix, UnmixUndoesMix) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  const Rect r{0, 0, 64, 32};
  for (const float m : {1.0f, 0.75f, 0.5f, 0.1f, 0.01f}) {
    std::vector<float> uv(static_cast<std::size_t>(r.area()) * 4), fv(uv.size());
    for (std::size_t i = 0; i < uv.size(); ++i) {
      uv[i] = unit(rng);
      fv[i] = unit(rng);
    }
    for (std::size_t i = 3; i < uv.size(); i += 4) {
      uv[i] = 0.2f + 0.8f * uv[i];
      fv[i] = 0.2f + 0.8f * fv[i];
    }
    Surface u(kRgbaF), f(kRgbaF);
    u.write_region(r, uv);
    f.write_region(r, fv);
    const Surface back = filter_mask::unmix(u, filter_mask::mix(u, f, float_mask(m)), float_mask(m));
    const std::vector<float> got = back.read_region(r);
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], fv[i], 2e-6f / m) << "mask " << m << " sample " << i;
  }
}

TEST(FilterMaskMix, FormatsThatDifferOrEmptySurfacesAreLeftAlone) {
  const Surface u = solid_surface({1, 0, 0, 1}, {0, 0, 4, 4});
  const Surface f8 = solid_surface({0, 0, 1, 1}, {0, 0, 4, 4}, kRgba8);
  EXPECT_EQ(filter_mask::mix(u, f8, flat_mask(0.0f)), f8);
  EXPECT_EQ(filter_mask::unmix(u, f8, flat_mask(0.5f)), f8);
  const Surface no_alpha = solid_surface({0, 0, 1, 1}, {0, 0, 4, 4}, kRgbF);
  EXPECT_EQ(filter_mask::mix(u, no_alpha, flat_mask(0.0f)), no_alpha);
  // No content anywhere: a copy of the second surface, whatever its default pixel.
  const Surface empty_u(kRgbaF);
  const Surface empty_f = Surface::with_default(kRgbaF, std::array<float, 4>{0.5f, 0.5f, 0.5f, 1});
  EXPECT_EQ(filter_mask::mix(empty_u, empty_f, flat_mask(0.0f)), empty_f);
  EXPECT_EQ(filter_mask::unmix(empty_u, empty_f, flat_mask(0.0f)), empty_f);
}

TEST(FilterMaskMix, ResultKeepsTheSecondSurfacesFormatAndDefault) {
  // 8-bit grey with a grey default: only the pixels that differ from it form the region.
  const color::PixelFormat grey8{ColorMode::Grayscale, SampleType::U8, false};
  Surface u = Surface::with_default(grey8, std::array<float, 1>{0.4f});
  Surface f = Surface::with_default(grey8, std::array<float, 1>{0.4f});
  u.fill_rect({0, 0, 2, 1}, std::array<float, 1>{0.0f});
  f.fill_rect({1, 0, 3, 1}, std::array<float, 1>{1.0f});
  const Surface r = filter_mask::mix(u, f, float_mask(0.5f));
  EXPECT_EQ(r.default_pixel(), f.default_pixel());
  expect_pixel(r, 0, 0, {0.2f}, 1.0f / 255.0f);
  expect_pixel(r, 1, 0, {0.5f}, 1.0f / 255.0f);
  expect_pixel(r, 2, 0, {0.7f}, 1.0f / 255.0f);
  expect_pixel(r, 3, 0, {0.4f}, 1.0f / 255.0f);
  EXPECT_EQ(r.content_bounds(), (Rect{0, 0, 3, 1}));
}

}  // namespace
}  // namespace ostrel::compose
