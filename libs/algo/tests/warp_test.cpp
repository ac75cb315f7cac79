/*
 * Checks warping a whole surface through a matrix. Whole-pixel moves must copy samples unchanged
 * with all three kernels, hidden colour under zero alpha must stay out of blends, and the default
 * pixel must survive while an oversized result is refused.
 */
#include <gtest/gtest.h>

#include "ostrel/algo/warp.hpp"

namespace ostrel::algo::warp {
namespace {

using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using raster::Surface;

// The vector is sized from the surface's own format first, because the read fills a buffer that
// must already hold one float per channel.
std::vector<float> at(const Surface& s, std::int32_t x, std::int32_t y) {
  std::vector<float> out(s.format().channels());
  s.read_pixel(x, y, out);
  return out;
}

TEST(Warp, WholePixelShiftsAreExactForEveryKernel) {
  Surface s(PixelFormat{ColorMode::Rgb, SampleType::U16, true});
  const float c[4] = {0.25f, 0.5f, 0.75f, 1};
  s.fill_rect({300, 10, 310, 20}, c);
  for (Interp interp : {Interp::Nearest, Interp::Bilinear, Interp::Bicubic}) {
    const auto out = warp_surface(s, Homography::from_affine(geom::Affine::translate(-300, 5)), interp);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->content_bounds(), (geom::Rect{0, 15, 10, 25}));
    // Compared with the source's own samples and not with the fill colour, since 16-bit storage
    // has already rounded values such as 0.25.
    EXPECT_EQ(out->read_region({0, 15, 10, 25}), s.read_region({300, 10, 310, 20}));
  }
}

TEST(Warp, ColourDoesNotBleedFromTransparentNeighbours) {
  // Opaque blue beside transparent red: half a pixel over, the edge is blue at half strength.
  Surface s(PixelFormat{ColorMode::Rgb, SampleType::F32, true});
  const float blue[4] = {0, 0, 1, 1}, clear_red[4] = {1, 0, 0, 0};
  s.fill_rect({0, 0, 4, 4}, clear_red);
  s.fill_rect({0, 0, 2, 4}, blue);
  const auto out = warp_surface(s, Homography::from_affine(geom::Affine::translate(0.5, 0)), Interp::Bilinear);
  ASSERT_TRUE(out);
  // Column 2 takes half of blue column 1 and half of clear column 2. Weighted by alpha the colour
  // stays pure blue at alpha 0.5; a plain average would give (0.5, 0, 0.5).
  EXPECT_EQ(at(*out, 2, 1), (std::vector<float>{0, 0, 1, 0.5f}));
}

TEST(Warp, DefaultPixelStaysAndSizesAreChecked) {
  Surface mask = Surface::with_default(PixelFormat{ColorMode::Grayscale, SampleType::U8, false}, std::vector<float>{1});
  const float black = 0;
  mask.fill_rect({0, 0, 1, 1}, std::span(&black, 1));
  const auto out = warp_surface(mask, Homography::from_affine(geom::Affine::translate(3, 0)), Interp::Nearest);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->default_pixel(), std::vector<float>{1});
  // Only the black pixel counts as content, because the white around it equals the default.
  EXPECT_EQ(out->content_bounds(), (geom::Rect{3, 0, 4, 1}));
  // One pixel scaled to 50000 × 50000 would need 2.5 billion pixels, so the call has to return an
  // error instead of trying.
  const auto huge = warp_surface(mask, Homography::from_affine(geom::Affine::scale(50000, 50000)), Interp::Nearest);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), raster::AllocationError(raster::AllocationError::TooLarge{}));
  EXPECT_EQ(interp_from("nearestNeighbor"), Interp::Nearest);
  EXPECT_EQ(interp_from("cubic"), Interp::Bicubic);
}

}  // namespace
}  // namespace ostrel::algo::warp
