/*
 * Checks how float windows are read and cut from a raster surface, how positions beyond an edge
 * resolve, and the buffer helpers for blurring, luma and premultiplying. The window reader is
 * first held against single surface pixels, and the row reader is then held against that window
 * reader, so a failure in the first test casts doubt on the second. Copied samples must match
 * exactly, while averaged ones get a float tolerance.
 */
#include <gtest/gtest.h>

#include <optional>
#include <utility>

#include "ostrel/algo/filters/fxutil.hpp"
#include "ostrel/algo/filters/image.hpp"
#include "support.hpp"

namespace ostrel::algo {
namespace {

using test::kRgbaF32;

TEST(ImageWindow, ReadClampedRepeatsTheClipEdges) {
  const raster::Surface s = test::make_surface(kRgbaF32, {0, 0, 10, 10});
  const auto w = image::read_clamped(s, {-2, -2, 3, 3}, {0, 0, 10, 10});
  ASSERT_EQ(w.samples.size(), 5u * 5 * 4);
  std::vector<float> px(4), want(4);
  for (std::int32_t y = -2; y < 3; ++y) {
    for (std::int32_t x = -2; x < 3; ++x) {
      // Only the low side needs clamping here, because the window ends at 3, inside the clip's end
      // at 10.
      s.read_pixel(std::max(x, 0), std::max(y, 0), want);
      for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(w.pixel(x, y)[k], want[k]);
    }
  }
  // Wholly outside the clip: read as the surface lies (default pixels here).
  const auto outside = image::read_clamped(s, {20, 20, 22, 22}, {0, 0, 10, 10});
  EXPECT_EQ(outside.samples, std::vector<float>(16, 0.0f));
}

TEST(ImageWindow, ClampedRowsAreTheRowsOfTheClampedWindow) {
  // Rows and column runs of windows reaching past the clip on each side, wholly inside it, wholly
  // outside it, and without a clip at all.
  const raster::Surface s = test::make_surface(kRgbaF32, {0, 0, 300, 40});
  const geom::Rect clip{2, 3, 290, 37};
  // Both buffers are carried from one window to the next, so leftovers of an earlier read would
  // show as a mismatch.
  std::vector<float> row, inner;
  for (const geom::Rect want : {geom::Rect{-9, -4, 20, 10}, geom::Rect{250, 30, 300, 45}, geom::Rect{10, 10, 40, 20},
                                geom::Rect{295, 0, 299, 2}, geom::Rect{-20, -20, 1, 1}}) {
    for (const bool clipped : {true, false}) {
      image::Image window;
      if (clipped) {
        image::read_clamped_into(s, want, clip, window, inner);
      } else {
        window = image::read(s, want);
      }
      for (std::int32_t y = want.y0; y < want.y1; ++y) {
        for (const auto& [x0, x1] : {std::pair{want.x0, want.x1}, std::pair{want.x0 + 1, want.x1 - 1},
                                    std::pair{want.x1 - 1, want.x1}}) {
          if (x0 >= x1) continue;
          std::vector<float> got(static_cast<std::size_t>(x1 - x0) * 4);
          image::read_clamped_row(s, want, clipped ? std::optional(clip) : std::nullopt, y, x0, x1, got.data(), row);
          const float* expect = window.pixel(x0, y);
          EXPECT_EQ(got, std::vector<float>(expect, expect + got.size())) << want.x0 << "," << want.y0 << " y " << y;
        }
      }
    }
  }
}

TEST(ImageWindow, CropSampleAndEdges) {
  const auto w = test::make_window({0, 0, 10, 10}, 4, true);
  const auto cut = image::crop(w, {8, 8, 12, 12});
  ASSERT_EQ(cut.size(), 16u * 4);
  // Crop pixel (3, 3) is position (11, 11), beyond the 10 by 10 window, and so reads 0.
  EXPECT_EQ(cut[(3 * 4 + 3) * 4], 0.0f);
  EXPECT_EQ(cut[0], w.pixel(8, 8)[0]);

  std::vector<float> out(4);
  // Pixel centres lie at half coordinates, so this point is exactly pixel (5, 7) and nothing is
  // blended in.
  image::sample(w, 5.5f, 7.5f, image::EDGE_ZERO, w.rect, false, out);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(out[k], w.pixel(5, 7)[k]);

  // Opaque red beside transparent green: red colour, half alpha.
  image::Image two{{1, 0, 0, 1, 0, 1, 0, 0}, {0, 0, 2, 1}, 4};
  // x = 1.0 lies midway between the centres 0.5 and 1.5. Weighted by alpha, the sums are red 0.5,
  // green 0 and alpha 0.5; dividing by alpha brings red back to 1.
  image::sample(two, 1.0f, 0.5f, image::EDGE_ZERO, two.rect, true, out);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], 0.0f);
  EXPECT_FLOAT_EQ(out[3], 0.5f);

  const geom::Rect frame{0, 0, 10, 10};
  EXPECT_EQ(image::get_edge(w, -1, 3, 0, image::EDGE_WRAP, frame), w.pixel(9, 3)[0]);
  EXPECT_EQ(image::get_edge(w, 10, 3, 0, image::EDGE_WRAP, frame), w.pixel(0, 3)[0]);
  EXPECT_EQ(image::get_edge(w, 12, 3, 1, image::EDGE_REPEAT, frame), w.pixel(9, 3)[1]);
  EXPECT_EQ(image::get_edge(w, 12, 3, 1, image::EDGE_ZERO, frame), 0.0f);
}

TEST(FxUtil, BufferBlursAndHelpers) {
  std::vector<float> two{0, 1};
  // Radius 2 averages five samples with the ends repeated: 0, 0, 0, 1, 1 gives 0.4 and 0, 0, 1, 1,
  // 1 gives 0.6.
  fxutil::box_blur_n(two, 2, 1, 1, 2);
  EXPECT_FLOAT_EQ(two[0], 0.4f);
  EXPECT_FLOAT_EQ(two[1], 0.6f);

  std::vector<float> buf(64);
  for (std::size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<float>(i % 7);
  const auto before = buf;
  fxutil::gauss_blur_n(buf, 8, 8, 1, 0.29f);
  EXPECT_EQ(buf, before);
  fxutil::box_blur_n(buf, 8, 8, 1, 0);
  EXPECT_EQ(buf, before);
  EXPECT_EQ(fxutil::gauss_radii(0.3f), (std::vector<std::size_t>{1, 0, 0}));

  const auto w = test::make_window({0, 0, 4, 4}, 4, true);
  std::vector<float> acc(4, 0.0f);
  // Column -5 is held at column 0 and 1.5 is the centre of row 1. The sum starts at zero, so it
  // ends as pixel (0, 1) itself.
  fxutil::add_sample_premul(w, w.rect, false, acc, -5.0f, 1.5f);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(acc[k], w.pixel(0, 1)[k]);

  const float red[3] = {1, 0, 0};
  EXPECT_FLOAT_EQ(fxutil::luma(color::ColorMode::Rgb, false, red), 0.299f);
  const float lab[3] = {0.25f, 0.5f, 0.5f};
  EXPECT_EQ(fxutil::luma(color::ColorMode::Lab, false, lab), 0.25f);
  const auto padded = fxutil::premul_window(w, {-1, -1, 1, 1}, true);
  EXPECT_EQ(padded[0], 0.0f);
  // Index 12 starts the last of the four padded pixels, which is window pixel (0, 0); index 0
  // belongs to (-1, -1), outside the window.
  EXPECT_FLOAT_EQ(padded[12], w.pixel(0, 0)[0] * w.pixel(0, 0)[3]);
}

}  // namespace
}  // namespace ostrel::algo
