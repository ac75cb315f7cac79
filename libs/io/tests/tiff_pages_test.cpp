// The pages of a TIFF file as a user numbers them: along the file's chain of pages, the reduced
// images a page carries as SubIFDs left out. three_pages.tif holds an 8-bit RGB page of 24 × 16
// with a 12 × 8 reduced image, a 16-bit grey page of 20 × 30 and an 8-bit RGB page of 32 × 8.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "helpers.hpp"
#include "ostrel/base/testing/grey_tiff.hpp"
#include "ostrel/codecs/tiff.hpp"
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

// A TIFF of `values.size()` 1 × 1 grey pages: each page's one sample its value, read from a strip of
// its own, or every page read from one strip (the first value) where `one_strip`.
test::Bytes grey_pages(const std::vector<std::uint8_t>& values, bool one_strip) {
  std::vector<test_support::GreyPage> pages;
  for (std::uint8_t v : values) pages.push_back({1, 1, 8, v});
  return test_support::grey_tiff(pages, one_strip);
}

std::expected<ImportResult, IoError> opened_named(const test::Bytes& bytes, std::string_view name,
                                                  Pages pages) {
  ExportCallbacks callbacks;
  callbacks.pages = pages;
  return import_with_svg_group_depth_and_interrupt(name, bytes, SVG_GROUP_DEPTH, callbacks);
}

// No choice opens the default page and says the others were left; a chosen page, counted from the
// first or back from the last, opens that page without the note; a number past the pages is refused
// with their count.
TEST(TiffPages, OnePageChosen) {
  const test::Bytes bytes = three_pages();
  auto first = opened(bytes, {});
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->document.size, (geom::Size{24, 16}));
  EXPECT_EQ(first->warnings, std::vector<std::string>{"only the first of 3 pages was imported"});

  struct Case {
    Pages pages;
    geom::Size size;
  };
  const Case cases[] = {
      {{.page = 0}, {24, 16}},
      {{.page = 1}, {20, 30}},
      {{.page = 2}, {32, 8}},
      {{.page = 0, .from_last = true}, {32, 8}},
      {{.page = 1, .from_last = true}, {20, 30}},
      {{.page = 2, .from_last = true}, {24, 16}},
  };
  for (const Case& c : cases) {
    auto page = opened(bytes, c.pages);
    ASSERT_TRUE(page) << *c.pages.page << " " << page.error().message();
    EXPECT_EQ(page->document.size, c.size) << *c.pages.page << " " << c.pages.from_last;
    EXPECT_TRUE(page->warnings.empty()) << page->warnings.front();
  }
  auto second = opened(bytes, {.page = 1});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->document.mode, color::ColorMode::Grayscale);
  EXPECT_EQ(second->document.depth, color::SampleType::U16);

  auto past = opened(bytes, {.page = 3});
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(),
            "codec: invalid image: TIFF page 3 does not exist (the file has 3 pages, 0 to 2)");
  auto before = opened(bytes, {.page = 3, .from_last = true});
  ASSERT_FALSE(before);
  EXPECT_EQ(
      before.error().message(),
      "codec: invalid image: TIFF page -4 does not exist (the file has 3 pages, -1 to -3 counted back from "
      "the last)");
}

// A file of any other kind has its one picture for page 0, first or last; any other page of it is
// refused, and so is the last of a file that holds pictures its reader does not read.
TEST(TiffPages, OtherFilesHaveOnePage) {
  auto png = export_with(test::one_layer(color::ColorMode::Rgb, color::SampleType::U8, 2, 2, {1, 0, 0, 1}),
                         "x.png", {}, {});
  ASSERT_TRUE(png);
  for (const Pages pages : {Pages{.page = 0}, Pages{.page = 0, .from_last = true}}) {
    auto read = opened_named(png->bytes, "x.png", pages);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->document.size, (geom::Size{2, 2}));
  }
  for (const Pages pages : {Pages{.page = 1}, Pages{.as_layers = true}}) {
    auto other = opened_named(png->bytes, "x.png", pages);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "unsupported: only TIFF files have pages to choose from");
  }
  const test::Bytes animation = test::read_bytes(test::testdata("gif/anim_border_touching.gif"));
  auto first_frame = opened_named(animation, "anim.gif", {.page = 0});
  ASSERT_TRUE(first_frame) << first_frame.error().message();
  auto last_frame = opened_named(animation, "anim.gif", {.page = 0, .from_last = true});
  ASSERT_FALSE(last_frame);
  EXPECT_EQ(
      last_frame.error().message(),
      "unsupported: only TIFF files have pages to choose from, and of this file only its first picture can "
      "be read");
}

// Every page a layer, the first at the bottom, on a canvas that holds the largest of each side; the
// document is as deep as its deepest page, so the 16-bit grey page keeps its samples, and the 8-bit
// RGB pages enter it at 16 bits with their own values.
TEST(TiffPages, EveryPageALayer) {
  auto all = opened(three_pages(), {.as_layers = true});
  ASSERT_TRUE(all) << all.error().message();
  const doc::Document& d = all->document;
  EXPECT_EQ(d.size, (geom::Size{32, 30}));
  EXPECT_EQ(d.mode, color::ColorMode::Rgb);
  EXPECT_EQ(d.depth, color::SampleType::U16);
  ASSERT_EQ(d.layers.size(), 3u);
  const char* names[] = {"Page 1", "Page 2", "Page 3"};
  const geom::Rect bounds[] = {{0, 0, 24, 16}, {0, 0, 20, 30}, {0, 0, 32, 8}};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::string(d.layers[k].name), names[k]);
    ASSERT_TRUE(d.layers[k].content.raster()) << k;
    EXPECT_EQ(d.layers[k].content.raster()->format().sample, color::SampleType::U16) << k;
    EXPECT_EQ(d.layers[k].content.raster()->content_bounds(), bounds[k]) << k;
  }
  EXPECT_TRUE(all->warnings.empty()) << all->warnings.front();
  const auto sample = [&](std::size_t layer, std::int32_t x, std::int32_t y) {
    std::vector<float> out(4);
    d.layers[layer].content.raster()->read_pixel(x, y, out);
    return out;
  };
  const std::vector<float> red = sample(0, 3, 3);
  EXPECT_FLOAT_EQ(red[0], 200 / 255.0f);
  EXPECT_FLOAT_EQ(red[1], 40 / 255.0f);
  // Exactly the file's sample, which 8 bits would have rounded to 117 / 255.
  const std::vector<float> grey = sample(1, 5, 25);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(grey[c], 30000 / 65535.0f, 0.5f / 65535) << c;
  EXPECT_EQ(grey[3], 1.0f);
  EXPECT_EQ(sample(2, 31, 7), (std::vector<float>{0, 0, 1, 1}));
}

// Small pages that show the same pixels share one tile, whatever strips they are read from; pages
// that differ keep their own.
TEST(TiffPages, SmallPagesAlikeShareATile) {
  for (const bool one_strip : {true, false}) {
    auto all = opened(grey_pages({7, 7, 200, 7, 200}, one_strip), {.as_layers = true});
    ASSERT_TRUE(all) << all.error().message();
    const std::vector<doc::Layer>& layers = all->document.layers;
    ASSERT_EQ(layers.size(), 5u);
    std::vector<const raster::Tile*> tiles;
    std::vector<float> values;
    for (const doc::Layer& layer : layers) {
      const raster::Surface& s = *layer.content.raster();
      ASSERT_EQ(s.tiles().size(), 1u);
      tiles.push_back(s.tiles().begin()->second.get());
      std::vector<float> px(2);
      s.read_pixel(0, 0, px);
      values.push_back(px[0]);
    }
    if (one_strip) {
      for (std::size_t k = 1; k < 5; ++k) EXPECT_EQ(tiles[k], tiles[0]) << k;
      for (float v : values) EXPECT_FLOAT_EQ(v, 7 / 255.0f);
      continue;
    }
    EXPECT_EQ(tiles[1], tiles[0]);
    EXPECT_EQ(tiles[3], tiles[0]);
    EXPECT_EQ(tiles[4], tiles[2]);
    EXPECT_NE(tiles[2], tiles[0]);
    EXPECT_EQ(values, (std::vector<float>{7 / 255.0f, 7 / 255.0f, 200 / 255.0f, 7 / 255.0f, 200 / 255.0f}));
  }
}

// A file of more pages than the walk reads: the pages past the cap are said to be past what this
// program reads, not to be missing, and every page as a layer says the rest were not opened.
TEST(TiffPages, PastTheCapOfPages) {
  const std::size_t cap = codecs::TiffInfo::MAX_PAGES;
  const test::Bytes bytes = grey_pages(std::vector<std::uint8_t>(cap + 1, 9), true);
  auto list = flat::tiff_page_list(bytes);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->pages.size(), cap);
  EXPECT_TRUE(list->capped);
  auto past = opened(bytes, {.page = 10000});
  ASSERT_FALSE(past);
  EXPECT_EQ(
      past.error().message(),
      "codec: invalid image: this program reads the first 10000 pages of a TIFF; page 10000 is past them");
  auto last = opened(bytes, {.page = 0, .from_last = true});
  ASSERT_FALSE(last);
  EXPECT_EQ(
      last.error().message(),
      "codec: invalid image: this program reads the first 10000 pages of a TIFF, and the file has more: its "
      "last pages are past them");
  EXPECT_TRUE(opened(bytes, {.page = 9999}));
  auto all = opened(bytes, {.as_layers = true});
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(all->document.layers.size(), cap);
  EXPECT_EQ(all->warnings,
            std::vector<std::string>{"this program reads the first 10000 pages of a TIFF; the file "
                                     "has more, which were not opened"});
  EXPECT_FALSE(flat::tiff_page_list(grey_pages(std::vector<std::uint8_t>(cap, 9), true))->capped);
}

// A name chooses a page as ImageMagick names one, unless a file is so named or the file before the
// brackets is not there; a refusal of the page says it was read as one.
TEST(TiffPages, NamedPages) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ostrel-named-pages-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string scan = (dir / "scan.tif").string();
  std::ofstream(scan) << "x";
  std::ofstream(scan + "[5]") << "x";
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::uint32_t> page;
    bool from_last;
  };
  const Case cases[] = {
      {scan + "[2]", scan, 2, false},
      {scan + "[-1]", scan, 0, true},
      {scan + "[-3]", scan, 2, true},
      {scan + "[5]", scan + "[5]", {}, false},  // a file of that very name
      {scan + "[-0]", scan + "[-0]", {}, false},
      {scan + "[x]", scan + "[x]", {}, false},
      {scan + "[]", scan + "[]", {}, false},
      {scan + "[+1]", scan + "[+1]", {}, false},
      {(dir / "gone.tif[1]").string(), (dir / "gone.tif[1]").string(), {}, false},
  };
  for (const Case& c : cases) {
    const NamedPage named = named_page(c.name);
    EXPECT_EQ(named.path, c.path) << c.name;
    EXPECT_EQ(named.pages.page, c.page) << c.name;
    EXPECT_EQ(named.pages.from_last, c.from_last) << c.name;
  }
  EXPECT_FALSE(named_page("-[2]").pages.page);
  const NamedPage dash = named_page("-[2]", true);
  EXPECT_EQ(dash.path, "-");
  EXPECT_EQ(dash.pages.page, 2u);
  EXPECT_EQ(read_as_page("scan.tif[7]", NamedPage{"scan.tif", {.page = 7}}, "no such page"),
            "`scan.tif[7]` was read as page 7 of `scan.tif`: no such page");
  EXPECT_EQ(read_as_page("-[-1]", NamedPage{"-", {.page = 0, .from_last = true}}, "no"),
            "`-[-1]` was read as the last page of standard input: no");
  EXPECT_EQ(read_as_page("a.tif", NamedPage{"a.tif", {}}, "no"), "no");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::io
