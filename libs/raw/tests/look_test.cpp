// Camera look fitting: the fit recovers a known rendering from matched cells, refuses what it
// cannot trust with its texts, and fit_look builds its cells from a sensor and a reference picture.

#include <gtest/gtest.h>

#include <cmath>

#include "look.hpp"

namespace ostrel::raw::look {
namespace {

// The white point is D50, given as chromaticity. The matrix is row-major, so entries 3 to 5 form
// the Y row that luminance() reads.
const color::Mat3 PROPHOTO = color::rgb_to_xyz(color::PROPHOTO_PRIMARIES, 0.3457, 0.3585);

// The camera rendering the fits try to find: more saturated than sRGB primaries, with a gentle curve.
color::Mat3 true_matrix() {
  // Goes from linear sRGB through XYZ to ProPhoto. The saturation matrix on the next line sits to
  // its right and so acts on camera values first. Its rows sum to 1 (1.2 - 0.1 - 0.1), which keeps
  // equal channels equal.
  const color::Mat3 fallback = color::mul(*color::invert(PROPHOTO), color::srgb_to_xyz_d50());
  return color::mul(fallback, {1.2, -0.1, -0.1, -0.1, 1.2, -0.1, -0.1, -0.1, 1.2});
}
std::optional<ToneCurve> true_curve() {
  // Darkens near black (0.05 to 0.035) and lifts the middle (0.5 to 0.6). The outputs must keep
  // rising, or from_linear gives no curve.
  const std::pair<double, double> p[] = {{0, 0}, {0.05, 0.035}, {0.2, 0.23}, {0.5, 0.6}, {1, 1}};
  return ToneCurve::from_linear(p);
}

double luminance(const color::Vec3& p) { return PROPHOTO[3] * p[0] + PROPHOTO[4] * p[1] + PROPHOTO[5] * p[2]; }

std::vector<Cell> cells(std::size_t n, std::uint32_t seed, bool grey = false) {
  std::vector<Cell> out(n);
  std::uint32_t s = seed;
  auto next = [&] {
    s = s * 1664525u + 1013904223u;
    // Takes bits 8 to 23, because the lowest bits of such a generator repeat quickly. The result
    // lies between 0.03 and 0.73.
    return 0.03 + 0.7 * ((s >> 8) & 0xFFFF) / 65535.0;
  };
  for (Cell& c : out) {
    c.raw = {next(), next(), next()};
    if (grey) c.raw[1] = c.raw[2] = c.raw[0];
    // The reference is an exact rendering of the raw value, without noise, so a correct fit can
    // come very close to it.
    c.reference = render(true_matrix(), true_curve(), c.raw);
    c.luminance = luminance(c.reference);
    c.weight = 1;
  }
  return out;
}

TEST(RawLook, RecoversAKnownRendering) {
  const std::vector<Cell> grid = cells(40 * 40, 7);
  const auto look = fit_cells(grid, 40, 0);
  ASSERT_TRUE(look) << look.error();
  EXPECT_LT(look->fitted_delta_e, 1.0);
  // The fallback knows neither the added saturation nor the curve. A large gap shows that the fit
  // found them.
  EXPECT_GT(look->fallback_delta_e, 3 * look->fitted_delta_e);
  EXPECT_TRUE(look->is_usable());
  EXPECT_TRUE(look->tone_curve);
  // Camera white maps to luminance 1.
  EXPECT_NEAR(look->matrix[3] + look->matrix[4] + look->matrix[5], 1.0, 1e-6);
}

TEST(RawLook, RefusesWhatItCannotTrust) {
  // 299 training cells and 151 held out.
  std::vector<Cell> few = cells(450, 3);
  // The condition flags just cell 449. The indices divisible by 3, from 0 to 447, make the 150
  // held-out cells. The other 300 lose the flagged one, which leaves 299 for training.
  for (std::size_t i = 0; i < few.size(); ++i)
    if ((i + 2 * (i / 450)) % 3 != 0 && i >= 449) few[i].flags = 1;
  EXPECT_EQ(fit_cells(few, 450, 0).error(), "too few usable cells (299 + 150 held out)");
  EXPECT_EQ(fit_cells(cells(1600, 5, true), 40, 0).error(), "the reference is (nearly) colourless");
  std::vector<Cell> other = cells(1600, 9);
  const std::vector<Cell> elsewhere = cells(1600, 11);
  // Raw values from seed 9 get references from seed 11. Luminance moves along with its reference,
  // so each cell stays consistent in itself and just the pairing is wrong.
  for (std::size_t i = 0; i < other.size(); ++i) {
    other[i].reference = elsewhere[i].reference;
    other[i].luminance = elsewhere[i].luminance;
  }
  const std::string text = fit_cells(other, 40, 0).error();
  EXPECT_TRUE(text.starts_with("the reference does not match the raw picture (lightness correlation ")) << text;
  // The correlation's digits are not fixed here, just their format: two decimals, with one more
  // character when the value is negative.
  EXPECT_EQ(text.size(), std::string("the reference does not match the raw picture (lightness correlation 0.00)").size() +
                             (text.find("(lightness correlation -") != std::string::npos ? 1 : 0));
}

TEST(RawLook, RenderingCurvesAndUsability) {
  const color::Mat3 id = color::identity();
  EXPECT_EQ(render(id, std::nullopt, {1.5, -0.2, 0.5}), (color::Vec3{1, 0, 0.5}));
  EXPECT_EQ(render(id, std::nullopt, {0.5, 0.5, NAN}), (color::Vec3{0, 0, 0}));  // NaN reaches every row
  const std::pair<double, double> straight[] = {{0, 0}, {1, 1}};
  const color::Vec3 same = render(id, ToneCurve::from_linear(straight), {0.25, 0.3, 2});
  EXPECT_NEAR(same[0], 0.25, 1e-15);
  EXPECT_NEAR(same[1], 0.3, 1e-15);
  EXPECT_EQ(same[2], 1);
  const std::pair<double, double> falling[] = {{0, 0}, {0.5, 0.6}, {0.7, 0.5}, {1, 1}};
  EXPECT_FALSE(ToneCurve::from_linear(falling));
  CameraLook look;
  look.matrix = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_TRUE(look.is_usable());
  look.matrix[0] = 64;
  EXPECT_FALSE(look.is_usable());
  // The second row is twice the first, so the matrix has no inverse.
  look.matrix = {1, 2, 3, 2, 4, 6, 1, 1, 1};
  EXPECT_FALSE(look.is_usable());
  // This one is invertible, but its middle row sums to 0, so camera white would get luminance 0.
  look.matrix = {1, 0, 0, 1, -1, 0, 0, 0, 1};
  EXPECT_FALSE(look.is_usable());
  // Outputs in three bins make no curve.
  std::vector<Sample> three;
  for (double v : {0.01, 0.25, 0.81})
    for (int k = 0; k < 10; ++k) three.push_back({{v, v, v}, {v, v, v}, v, 1, 1});
  EXPECT_FALSE(fit_curve(three, std::vector<double>(three.size(), 1.0), id));
}

// A three-channel sensor of a smooth, colourful scene and the camera's sRGB rendering of it.
struct Scene {
  Sensor sensor;
  std::vector<std::uint8_t> reference;
};
Scene scene(std::uint32_t w, std::uint32_t h) {
  Scene s;
  s.sensor.width = w, s.sensor.height = h, s.sensor.channels = 3;
  s.sensor.white = {65535, 65535, 65535};
  s.sensor.active_area = s.sensor.crop = {0, 0, w, h};
  s.sensor.color.as_shot_neutral = color::Vec3{1, 1, 1};
  s.sensor.samples.resize(std::size_t{w} * h * 3);
  s.reference.resize(std::size_t{w} * h * 3);
  const color::Mat3 to_srgb = *color::invert(color::mul(color::xyz_d50_to_prophoto(), color::srgb_to_xyz_d50()));
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const double u = (x + 0.5) / w, v = (y + 0.5) / h;
      // The channels stay within 0.05 and 0.65, so no sensor sample reaches the white level of
      // 65535.
      const color::Vec3 raw{0.05 + 0.6 * u, 0.05 + 0.5 * v, 0.05 + 0.5 * (1 - u) * (0.5 + 0.5 * std::sin(9 * v))};
      const color::Vec3 pro = render(true_matrix(), true_curve(), raw);
      const color::Vec3 srgb = color::mat_vec(to_srgb, pro);
      for (int c = 0; c < 3; ++c) {
        s.sensor.samples[(std::size_t{y} * w + x) * 3 + c] = static_cast<std::uint16_t>(std::lround(raw[c] * 65535));
        // ProPhoto colours can fall outside sRGB. Without the clamp, a negative value or one above
        // 1 would wrap around in the cast to 8 bits.
        const double l = std::clamp(srgb[c], 0.0, 1.0);
        const double e = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        s.reference[(std::size_t{y} * w + x) * 3 + c] = static_cast<std::uint8_t>(std::lround(e * 255));
      }
    }
  return s;
}

TEST(RawLook, FitsTheCameraJpegOfASensor) {
  const Scene s = scene(256, 192);
  const auto look = fit_look(s.sensor, {}, s.reference, 256, 192);
  ASSERT_TRUE(look) << look.error();
  // The reference was clipped to sRGB and rounded to 8 bits, so it is no longer exact. The margin
  // asked for is 2, against 3 for the ideal cells.
  EXPECT_GT(look->fallback_delta_e, 2 * look->fitted_delta_e) << look->fitted_delta_e << " " << look->fallback_delta_e;
  // The checks before any cell is measured.
  EXPECT_EQ(fit_look(s.sensor, {}, s.reference, 256, 150).error(),
            "the reference image is too small or its buffer does not match its size");
  const std::vector<std::uint8_t> wide(300 * 192 * 3, 128);
  // The buffer fits 300x192, so the size check passes and the shape check is reached: 1.56 against
  // 1.33.
  EXPECT_EQ(fit_look(s.sensor, {}, wide, 300, 192).error(), "the reference (300x192) does not have the raw frame's shape (256x192)");
  // A 60 × 60 crop makes a grid of 15 × 15 cells, too few; 64 × 64 makes 16 × 16.
  Sensor small = s.sensor;
  small.crop = {0, 0, 60, 60};
  // Square like the two crops, while the sensor is 256x192: the shape is compared with the crop.
  const std::vector<std::uint8_t> square(600 * 600 * 3, 100);
  EXPECT_EQ(fit_look(small, {}, square, 600, 600).error(), "the image is too small to fit");
  small.crop = {0, 0, 64, 64};
  // A flat grey reference still cannot be fitted. What counts is that the refusal no longer
  // concerns the size.
  EXPECT_NE(fit_look(small, {}, square, 600, 600).error(), "the image is too small to fit");
  Sensor two = s.sensor;
  two.channels = 2;
  EXPECT_EQ(fit_look(two, {}, s.reference, 256, 192).error(), "unsupported sensor layout");
  Sensor turned = s.sensor;
  turned.orientation = 6;
  std::vector<std::uint8_t> portrait(192 * 256 * 3, 100);
  EXPECT_NE(fit_look(turned, {}, portrait, 192, 256).error().find("shape"), 0u);
}

}  // namespace
}  // namespace ostrel::raw::look
