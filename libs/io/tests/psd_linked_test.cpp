// The document-level linked-file blocks of smart objects, and the filter-effects cache items of
// their smart filters.

#include <gtest/gtest.h>

#include "helpers.hpp"
#include "ostrel/io/psd_linked.hpp"
#include "ostrel/psd/io.hpp"
#include "psd/smart_filters.hpp"

namespace ostrel::io {
namespace {

using test::Bytes;

linked::LinkedFile file(std::string id, std::string name, std::string data) {
  return {std::move(id), std::move(name), doc::share_bytes(Bytes(data.begin(), data.end()))};
}

Bytes block_of(std::initializer_list<linked::LinkedFile> files) {
  Bytes out;
  for (const auto& f : files) {
    const Bytes e = linked::encode_linked_file(f);
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

std::vector<doc::PsdBlock> blocks_of(Bytes data) {
  return {doc::PsdBlock{psd::code("lnk2"), doc::share_bytes(std::move(data))}};
}

TEST(PsdLinkedFiles, ItemsWalkedAndWritten) {
  const Bytes block = block_of({file("a", "one.png", "12345"), file("bb", "two.psd", "xyz")});
  const auto files = linked::parse_linked_files(block);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].id, "bb");
  EXPECT_EQ(files[1].name, "two.psd");  // the NUL written after the name is not part of it
  EXPECT_EQ(std::string(files[1].data->begin(), files[1].data->end()), "xyz");
  EXPECT_EQ(linked::block_uuids(block), (std::vector<std::string>{"a", "bb"}));
  EXPECT_EQ(block.size() % 4, 0u);

  // A length running one byte past the block ends the walk; what came before is still read.
  Bytes cut = block;
  cut.resize(cut.size() - 1);
  EXPECT_EQ(linked::parse_linked_files(cut).size(), 1u);
  const auto chunks = linked::split_items(cut);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_FALSE(chunks[1].id);

  // An external item ("liFE") names no data but keeps its id for the rebuild.
  Bytes external = block_of({file("ext", "far.png", "")});
  external[8] = 'l', external[9] = 'i', external[10] = 'F', external[11] = 'E';
  EXPECT_TRUE(linked::parse_linked_files(external).empty());
  EXPECT_EQ(linked::block_uuids(external), std::vector<std::string>{"ext"});

  const Bytes long_id = linked::encode_linked_file(file(std::string(300, 'i'), "x", "d"));
  EXPECT_EQ(long_id[16], 255);
}

TEST(PsdLinkedFiles, FileTypesFromTheData) {
  const auto type_of = [](std::string data) {
    const Bytes e = linked::encode_linked_file(file("i", "n", data));
    const std::size_t at = 8 + 9 + 1 + 4 + 4;  // after the id and the name "n" with its NUL
    return std::string(e.begin() + at, e.begin() + at + 4);
  };
  EXPECT_EQ(type_of(std::string("8BPS\0\2", 6)), "8BPB");
  EXPECT_EQ(type_of(std::string("8BPS\0\1", 6)), "8BPS");
  EXPECT_EQ(type_of(std::string("MM\0+", 4)), "    ");
  EXPECT_EQ(type_of("GIF89"), "GIFf");
  EXPECT_EQ(type_of(std::string("\xFF\xD8", 2)), "JPEG");
}

TEST(PsdLinkedFiles, LookupsNamesAndSizes) {
  const Bytes png = test::read_bytes(test::testdata("png/pngsuite/basn6a08.png"));
  Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC0, 0, 17, 8, 0x01, 0xE0, 0x02, 0x80, 3};
  const auto blocks =
      blocks_of(block_of({file("text", "notes.txt", "hello"), file("png", "../../etc/x\x01y.png", ""),
                          file("text", "later.png", std::string(png.begin(), png.end()))}));
  // Names are data: no folder and no control character survives.
  EXPECT_EQ(linked::embedded_file_name(blocks, "png"), "xy.png");
  EXPECT_EQ(linked::find_linked_file(blocks, "png")->name, "xy.png");
  EXPECT_FALSE(linked::find_linked_file(blocks, ""));
  // The first file with the id decides, even when it is no picture.
  EXPECT_FALSE(linked::source_size_in_blocks(blocks, "text"));

  EXPECT_EQ(linked::source_size_probe(png), (std::pair{32.0, 32.0}));
  EXPECT_FALSE(linked::source_size_probe(Bytes(png.begin(), png.begin() + 23)));
  EXPECT_EQ(linked::source_size_probe(jpeg), (std::pair{640.0, 480.0}));
  // A format without a header-only probe is decoded within a bound: a header claiming 3.6
  // gigapixels is refused before any pixel is allocated; a small one gives its size.
  const std::string hostile = "P5\n60000 60000\n255\n";
  EXPECT_FALSE(linked::source_size_probe(Bytes(hostile.begin(), hostile.end())));
  std::string small = "P5\n4 3\n255\n";
  small.append(12, '\x7f');
  EXPECT_EQ(linked::source_size_probe(Bytes(small.begin(), small.end())), (std::pair{4.0, 3.0}));
  Bytes psd_header(21, 0);
  std::copy_n("8BPS", 4, psd_header.begin());
  EXPECT_FALSE(linked::source_size_probe(psd_header));
  EXPECT_EQ(linked::source_geometry("x.psd", psd_header).error(), "truncated PSD header");
}

TEST(PsdLinkedFiles, PsdSourcesKeepTheirResolution) {
  const Bytes psd = test::read_bytes(test::testdata("psd/colormode_rgb_8bit.psd"));
  const auto g = linked::source_geometry("in.psd", psd);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 4);
  const auto opened = import_with_svg_group_depth_and_interrupt("in.psd", psd, SVG_GROUP_DEPTH, {});
  ASSERT_TRUE(opened);
  EXPECT_EQ(g->resolution, opened->document.resolution_dpi);
  // Without a resolution resource the resolution is 72.
  Bytes bare(psd.begin(), psd.begin() + 26);
  for (int i = 0; i < 8; ++i) bare.push_back(0);
  EXPECT_EQ(linked::source_geometry("in.psd", bare)->resolution, 72);
}

TEST(PsdLinkedFiles, RebuildAndSelect) {
  const Bytes block = block_of({file("a", "1", "x"), file("b", "2", "yy"), file("", "3", "zzz")});
  const auto keep_all = [](const std::string&) { return true; };
  EXPECT_FALSE(linked::rebuild_block(block, keep_all, nullptr));
  const auto only = block_of({file("a", "1", "x")});
  EXPECT_EQ(*linked::rebuild_block(
                only, [](const std::string&) { return false; }, nullptr),
            Bytes{});
  const std::vector<linked::LinkedFile> add{file("c", "4", "w")};
  const auto grown = linked::rebuild_block(only, keep_all, &add);
  ASSERT_TRUE(grown);
  EXPECT_EQ(linked::block_uuids(*grown), (std::vector<std::string>{"a", "c"}));

  EXPECT_EQ(linked::select_items(block, keep_all)->value(),
            block_of({file("a", "1", "x"), file("b", "2", "yy")}));
  EXPECT_EQ(linked::select_items(block, [](const std::string&) { return false; })->value(), Bytes{});
  EXPECT_EQ(linked::select_items(block, [](const std::string& id) { return id == "b"; })->value(),
            block_of({file("b", "2", "yy")}));
  EXPECT_FALSE(linked::select_items(Bytes{}, keep_all)->has_value());
  Bytes cut = block_of({file("a", "1", "x"), file("b", "2", "yy")});
  cut.resize(cut.size() - 6);
  EXPECT_EQ(linked::select_items(cut, keep_all).error(),
            "can't copy a truncated selected PSD linked-layer record");
  EXPECT_EQ(linked::select_items(cut, [](const std::string& id) { return id == "a"; })->value(),
            block_of({file("a", "1", "x")}));
  Bytes bad = block_of({file("\xFF", "1", "x")});
  EXPECT_EQ(linked::select_items(bad, keep_all).error(),
            "can't verify a PSD linked-layer source ID with invalid UTF-8");
  EXPECT_EQ(linked::select_items(bad, [](const std::string&) { return false; })->value(), Bytes{});
}

TEST(PsdFilterCaches, ItemsBothWays) {
  using color::ColorMode;
  using color::SampleType;
  const color::PixelFormat rgb{ColorMode::Rgb, SampleType::U8, true};
  raster::Surface empty(rgb);
  EXPECT_FALSE(smart_map::feid_item("p", empty, nullptr, {}, rgb));

  raster::Surface one(rgb);
  one.fill_rect(geom::Rect{3, 4, 4, 5}, std::vector<float>{1, 0, 0, 1});
  const auto item = smart_map::feid_item("p", one, nullptr, {}, rgb);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->rect.left, 3);
  EXPECT_EQ(item->rect.bottom, 5);
  EXPECT_EQ(item->channels.size(), 26u);
  EXPECT_EQ(item->extra_rect.right, 1);  // no mask, no cover: one white pixel at the origin
  EXPECT_EQ(*smart_map::unfiltered_from_item(*item, rgb), one);
  EXPECT_FALSE(
      smart_map::unfiltered_from_item(*item, color::PixelFormat{ColorMode::Rgb, SampleType::U8, false}));
  EXPECT_EQ(*smart_map::mask_from_item(*item, SampleType::U8, {}), std::nullopt);  // all white

  // A transparent pixel is stored white; CMYK inks inverted and read back as they were.
  const color::PixelFormat cmyk{ColorMode::Cmyk, SampleType::U8, true};
  raster::Surface inks(cmyk);
  inks.fill_rect(geom::Rect{0, 0, 2, 1}, std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f, 1});
  const auto ink_item = smart_map::feid_item("c", inks, nullptr, geom::Rect{0, 0, 3, 1}, cmyk);
  ASSERT_TRUE(ink_item);
  const auto plane = ink_item->channels[0]->decode(3, 1, 8);
  ASSERT_TRUE(plane);
  EXPECT_EQ((*plane)[0], 255 - 51);
  EXPECT_EQ((*plane)[2], 255);  // white ink is no ink: 0, stored inverted
  const auto back = smart_map::unfiltered_from_item(*ink_item, cmyk);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->read_region(geom::Rect{0, 0, 1, 1})[1], inks.read_region(geom::Rect{0, 0, 1, 1})[1]);

  // A mask with one black pixel, in a document of another depth.
  doc::LayerMask mask{raster::Surface::with_default(
      color::PixelFormat{ColorMode::Grayscale, SampleType::U8, false}, std::vector<float>{1})};
  mask.surface.fill_rect(geom::Rect{1, 1, 2, 2}, std::vector<float>{0});
  const auto masked = smart_map::feid_item("m", one, &mask, {}, rgb);
  smart_map::FilterStack stack;
  stack.mask_linked = true;
  const auto read = smart_map::mask_from_item(*masked, SampleType::U8, stack);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->surface.content_bounds(), (geom::Rect{1, 1, 2, 2}));
  EXPECT_TRUE((*read)->linked);
  EXPECT_EQ(smart_map::mask_from_item(*masked, SampleType::U16, stack).error(),
            "the smart filter mask is 8-bit in a U16 document");
  auto wide = *masked;
  wide.extra_rect.right = wide.extra_rect.left + 300001;
  EXPECT_EQ(smart_map::mask_from_item(wide, SampleType::U8, stack).error(),
            "the smart filter mask could not be decoded");
  wide.rect.right = wide.rect.left + 300001;
  EXPECT_FALSE(smart_map::unfiltered_from_item(wide, rgb));
}

}  // namespace
}  // namespace ostrel::io
