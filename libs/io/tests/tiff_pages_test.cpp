// The pages of a TIFF file as a user numbers them: along the file's chain of pages, the reduced
// images a page carries as SubIFDs left out. three_pages.tif holds an 8-bit RGB page of 24 × 16
// with a 12 × 8 reduced image, a 16-bit grey page of 20 × 30 and an 8-bit RGB page of 32 × 8.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "helpers.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io {
namespace {

test::Bytes three_pages() {
  return test::read_bytes(std::filesystem::path(OSTREL_IO_FIXTURES) / "three_pages.tif");
}

std::expected<ImportResult, IoError> opened(const test::Bytes& bytes, Pages pages) {
  ExportCallbacks callbacks;
  callbacks.pages = pages;
  return import_with_svg_group_depth_and_interrupt("three_pages.tif", bytes, SVG_GROUP_DEPTH, callbacks);
}

std::vector<float> pixel(const doc::Layer& layer, std::int32_t x, std::int32_t y) {
  std::vector<raster::Rgba> out(1);
  layer.content.raster()->read_rgba_into(geom::Rect{x, y, x + 1, y + 1}, out);
  return {out[0][0], out[0][1], out[0][2], out[0][3]};
}

TEST(TiffPages, ListedAlongTheChainWithTheirSizes) {
  const auto pages = flat::tiff_pages(three_pages());
  ASSERT_TRUE(pages) << pages.error().message();
  ASSERT_EQ(pages->size(), 3u);
  const std::uint32_t sizes[3][2] = {{24, 16}, {20, 30}, {32, 8}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ((*pages)[k].width, sizes[k][0]) << k;
    EXPECT_EQ((*pages)[k].height, sizes[k][1]) << k;
  }
  // The reduced image of the first page is the second directory, so the second page is the third.
  EXPECT_EQ((*pages)[1].directory, 2u);
}

// No choice opens the default page and says the others were left; a chosen page opens that page
// without the note; a number past the last page and a file that is no TIFF are refused.
TEST(TiffPages, OnePageChosen) {
  const test::Bytes bytes = three_pages();
  auto first = opened(bytes, {});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->document.size, (geom::Size{24, 16}));
  EXPECT_EQ(first->warnings, std::vector<std::string>{"only the first of 3 pages was imported"});

  auto second = opened(bytes, {.page = 1});
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->document.size, (geom::Size{20, 30}));
  EXPECT_EQ(second->document.mode, color::ColorMode::Grayscale);
  EXPECT_EQ(second->document.depth, color::SampleType::U16);
  EXPECT_TRUE(second->warnings.empty()) << second->warnings.front();

  auto last = opened(bytes, {.page = 2});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->document.size, (geom::Size{32, 8}));

  auto past = opened(bytes, {.page = 3});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(),
            "codec: invalid image: TIFF page 3 does not exist (the file has 3 pages, 0 to 2)");
  auto png = export_with(test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 2, 2, {1, 0, 0, 1}),
                         "x.png", {}, {});
  ASSERT_TRUE(png);
  ExportCallbacks first_page;
  first_page.pages.page = 0;
  auto other = import_with_svg_group_depth_and_interrupt("x.png", png->bytes, SVG_GROUP_DEPTH, first_page);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "unsupported: only TIFF files have pages to choose from");
}

// Every page a layer, the first at the bottom, on a canvas that holds the largest of each side; the
// grey page is carried into the first page's RGB.
TEST(TiffPages, EveryPageALayer) {
  auto all = opened(three_pages(), {.as_layers = true});
  ASSERT_TRUE(all) << all.error().message();
  const doc::Document& d = all->document;
  EXPECT_EQ(d.size, (geom::Size{32, 30}));
  EXPECT_EQ(d.mode, color::ColorMode::Rgb);
  EXPECT_EQ(d.depth, color::SampleType::U8);
  ASSERT_EQ(d.layers.size(), 3u);
  const char* names[] = {"Page 1", "Page 2", "Page 3"};
  const geom::Rect bounds[] = {{0, 0, 24, 16}, {0, 0, 20, 30}, {0, 0, 32, 8}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::string(d.layers[k].name), names[k]);
    ASSERT_TRUE(d.layers[k].content.raster()) << k;
    EXPECT_EQ(d.layers[k].content.raster()->content_bounds(), bounds[k]) << k;
  }
  EXPECT_TRUE(all->warnings.empty()) << all->warnings.front();
  const std::vector<float> red = pixel(d.layers[0], 3, 3);
  EXPECT_NEAR(red[0], 200 / 255.0f, 0.5f / 255);
  EXPECT_NEAR(red[1], 40 / 255.0f, 0.5f / 255);
  const std::vector<float> grey = pixel(d.layers[1], 5, 25);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[c], 30000 / 65535.0f, 1.0f / 255) << c;
  EXPECT_EQ(grey[3], 1.0f);
  EXPECT_EQ(pixel(d.layers[2], 31, 7), (std::vector<float>{0, 0, 1, 1}));
}

}  // namespace
}  // namespace ostrel::io
