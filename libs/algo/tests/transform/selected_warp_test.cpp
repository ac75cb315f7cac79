/*
 * Checks moving the selected part of a surface: splitting it from the rest, warping it, laying it
 * back over what stayed, and refusing results that would be too large. Surfaces are sparse, with a
 * default pixel standing for whatever was not painted, and many cases turn on which default an
 * emptied or uncovered place falls back to. The shifts are whole pixels, and the painted spots use
 * nearest sampling, so expected values can be compared exactly.
 */
#include "ostrel/algo/transform/selected_warp.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::algo::transform {
namespace {

using raster::Surface;

const color::PixelFormat RGBA8{color::ColorMode::Rgb, color::SampleType::U8, true};
const color::PixelFormat RGBAF{color::ColorMode::Rgb, color::SampleType::F32, true};
const color::PixelFormat RGB8{color::ColorMode::Rgb, color::SampleType::U8, false};
const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};
const color::PixelFormat GREYF{color::ColorMode::Grayscale, color::SampleType::F32, false};

std::vector<float> at(const Surface& s, int x, int y) {
  std::vector<float> out(s.format().channels());
  s.read_pixel(x, y, out);
  return out;
}

// The fill becomes the surface's default pixel and nothing is painted, so the surface starts
// without tiles.
Surface grey(const color::PixelFormat& format, float fill) {
  const float v[1] = {fill};
  return Surface::with_default(format, v);
}

// Row-major, mapping source to destination: with dx = 10 the pixel at x = 1 lands at x = 11.
Homography moved(double dx, double dy) {
  return Homography{{1, 0, dx, 0, 1, dy, 0, 0, 1}};
}

TEST(SelectedWarp, SplitSelectedWeighsAlphaBySelection) {
  Surface layer(RGBAF);
  const float red[4] = {1, 0, 0, 1};
  layer.fill_rect({0, 0, 2, 1}, red);
  // A float selection holds 0.25 exactly; 8 bits could not, as 0.25 × 255 = 63.75.
  Surface selection = grey(GREYF, 0);
  const float full[1] = {1}, quarter[1] = {0.25f};
  selection.fill_rect({0, 0, 1, 1}, full);
  selection.fill_rect({1, 0, 2, 1}, quarter);
  auto split = split_selected(layer, selection);
  ASSERT_TRUE(split) << split.error();
  auto& [piece, rest] = *split;
  EXPECT_EQ(at(piece, 0, 0), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(at(rest, 0, 0), (std::vector<float>{0, 0, 0, 0}));  // all moved: the transparent default
  // Only alpha is divided, 1 × 0.25 here and 1 × 0.75 in the rest; the colour stays
  // unpremultiplied, so both halves remain full red.
  EXPECT_EQ(at(piece, 1, 0), (std::vector<float>{1, 0, 0, 0.25f}));
  EXPECT_EQ(at(rest, 1, 0), (std::vector<float>{1, 0, 0, 0.75f}));

  // Without alpha: the rest gains alpha, and emptied pixels are zeros.
  Surface opaque = Surface::with_default(RGB8, std::vector<float>{0, 0, 1});
  opaque.fill_rect({0, 0, 1, 1}, red);
  auto split2 = split_selected(opaque, selection);
  ASSERT_TRUE(split2);
  EXPECT_TRUE(split2->second.format().alpha);
  EXPECT_EQ(at(split2->second, 0, 0), (std::vector<float>{0, 0, 0, 0}));
}

TEST(SelectedWarp, CompositeOver) {
  Surface dst(RGBAF);
  const float blue[4] = {0, 0, 1, 1};
  dst.fill_rect({0, 0, 1, 1}, blue);
  Surface src(RGBAF);
  const float half_red[4] = {1, 0, 0, 0.5f};
  src.fill_rect({0, 0, 2, 1}, half_red);
  composite_over(dst, src);
  EXPECT_EQ(at(dst, 0, 0), (std::vector<float>{0.5f, 0, 0.5f, 1}));
  // Over an empty pixel the source keeps its full red instead of being darkened by its alpha.
  EXPECT_EQ(at(dst, 1, 0), (std::vector<float>{1, 0, 0, 0.5f}));

  Surface a = grey(GREYF, 0), b = grey(GREYF, 0);
  const float half[1] = {0.5f};
  a.fill_rect({0, 0, 1, 1}, half);
  b.fill_rect({0, 0, 1, 1}, half);
  composite_over(a, b);
  // Without alpha the grey value itself acts as coverage: 0.5 + 0.5 × (1 - 0.5) = 0.75.
  EXPECT_FLOAT_EQ(at(a, 0, 0)[0], 0.75f);
}

TEST(SelectedWarp, WarpGrayFadesIntoTheSurfacesOwnEmptyValue) {
  // A white-default mask with a black 4 × 4 spot, moved 10 px right.
  Surface mask = grey(GREY8, 1);
  const float black[1] = {0};
  mask.fill_rect({0, 0, 4, 4}, black);
  auto warped = warp_gray(mask, moved(10, 0), Interp::Nearest);
  ASSERT_TRUE(warped) << warped.error();
  EXPECT_EQ(at(*warped, 1, 1)[0], 1.0f);  // uncovered: white, not black
  EXPECT_EQ(at(*warped, 11, 1)[0], 0.0f);
  EXPECT_EQ(warped->default_pixel()[0], 1.0f);

  auto empty = warp_gray(grey(GREY8, 1), moved(10, 0), Interp::Bilinear);
  ASSERT_TRUE(empty);
  // A surface holding only its default must not gain tiles from the warp, yet it has to keep the
  // white default.
  EXPECT_TRUE(empty->tiles().empty());
  EXPECT_EQ(empty->default_pixel()[0], 1.0f);
}

TEST(SelectedWarp, WarpGraySelectedMovesOnlyTheSelectedPart) {
  Surface mask = grey(GREY8, 1);
  const float black[1] = {0}, full[1] = {1};
  mask.fill_rect({0, 0, 2, 2}, black);    // selected spot
  mask.fill_rect({20, 20, 22, 22}, black);  // unselected spot
  Surface selection = grey(GREY8, 0);
  selection.fill_rect({0, 0, 2, 2}, full);
  auto out = warp_gray_selected(mask, selection, moved(5, 0), Interp::Nearest);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(at(*out, 0, 0)[0], 1.0f);  // the old place takes the empty value
  EXPECT_EQ(at(*out, 5, 0)[0], 0.0f);
  EXPECT_EQ(at(*out, 20, 20)[0], 0.0f);

  // A selected area holding only the empty value still lands: it whitens what it covers.
  Surface channel = grey(GREY8, 1);
  channel.fill_rect({5, 0, 7, 2}, black);
  // The selected square at 0..2 is unpainted white and lands exactly on the black one at 5..7.
  // What gets overwritten must therefore follow from the moved selection; skipping the move
  // because the piece has no painted content would leave the black in place.
  auto whiten = warp_gray_selected(channel, selection, moved(5, 0), Interp::Nearest);
  ASSERT_TRUE(whiten);
  EXPECT_EQ(at(*whiten, 5, 0)[0], 1.0f);
}

TEST(SelectedWarp, OutputBudget) {
  struct Case {
    geom::Rect rect;
    Homography map;
    bool ok;
  };
  // The margin adds two pixels to each dimension and the limit is inclusive: 32768 × 32768 =
  // 1073741824 passes, while 32769 × 32768 does not. An empty rectangle passes however strongly
  // the map enlarges.
  const Case cases[] = {
      {{0, 0, 32766, 32766}, moved(0, 0), true},   // 32768 × 32768 with the margin: exactly 2^30
      {{0, 0, 32767, 32766}, moved(0, 0), false},
      {{0, 0, 0, 10}, Homography{{1000000, 0, 0, 0, 1000000, 0, 0, 0, 1}}, true},  // empty
  };
  for (const Case& c : cases) EXPECT_EQ(check_budget(c.rect, c.map, "selection").has_value(), c.ok) << c.rect.debug_string();
  EXPECT_EQ(check_budget({0, 0, 32767, 32766}, moved(0, 0), "layer \"A\"").error(),
            "not enough memory for transforming pixels (the transformed layer \"A\" would be 32769 x 32768 px, more "
            "than the 1073741824 px limit); the document was not changed");
  // A corner sent to infinity.
  const Homography vanishing{{1, 0, 0, 0, 1, 0, 0.1, 0, 1}};
  // At the left edge the divisor is 0.1 × -10 + 1 = 0, so the corner has no finite position. The
  // size is then reported as 2^64 - 1 in both dimensions, the largest 64-bit unsigned value, and
  // the budget refuses it.
  EXPECT_EQ(check_budget({-10, 0, 10, 10}, vanishing, "selection").error(),
            "not enough memory for transforming pixels (the transformed selection would be 18446744073709551615 x "
            "18446744073709551615 px, more than the 1073741824 px limit); the document was not changed");
}

}  // namespace
}  // namespace ostrel::algo::transform
