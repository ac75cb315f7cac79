// Krita files through the import entry: the library's sample documents, and small archives built
// here for the tile files, the layer and mask rules, the merged-image fallback and the limits.

#include <gtest/gtest.h>

#include "archive_helpers.hpp"
#include "kra/tiles.hpp"
#include "ostrel/cms/embedded_profile.hpp"
#include "ostrel/cms/testing/crafted_profiles.hpp"
#include "ostrel/io/io.hpp"

namespace ostrel::io {
namespace {

using color::blend::BlendMode;
using test::Bytes;
using test::bytes_of;

// Builds Krita archives in memory and pins what the import entry makes of them, down to the exact
// wording of errors and warnings. A test lists tiles as TileSpec values, tile_file turns them into
// one tile file, and kra zips that file with a generated maindoc.xml and the mimetype. open
// imports the bytes and message reduces the outcome to one string, so failures can sit in tables.
// Pixel files have to be stored under S/layers/, because kra names the image S.
struct TileSpec {
  std::string header;  // "x,y,LZF,n" without the length when empty
  Bytes data;          // flag byte first
};

// A tile file of w × h tiles and `pixel` bytes per pixel.
Bytes tile_file(std::uint32_t w, std::uint32_t h, std::uint32_t pixel, const std::vector<TileSpec>& tiles,
                std::string version = "VERSION 2") {
  // The count on the DATA line comes from the vector, so a case that needs a wrong or missing
  // header line spells out its bytes by hand.
  std::string s = version + "\nTILEWIDTH " + std::to_string(w) + "\nTILEHEIGHT " + std::to_string(h) +
                  "\nPIXELSIZE " + std::to_string(pixel) + "\nDATA " + std::to_string(tiles.size()) + "\n";
  Bytes out = bytes_of(s);
  for (const auto& t : tiles) {
    // The appended length covers the flag byte too: a raw 2 × 2 tile of 4-byte pixels is 1 + 16 =
    // 17 bytes. A header that already carries a length therefore ends up with one field too many,
    // which one of the error cases relies on.
    const std::string head = t.header + "," + std::to_string(t.data.size()) + "\n";
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), t.data.begin(), t.data.end());
  }
  return out;
}

// A raw tile of one pixel repeated.
TileSpec raw_tile(std::string place, std::size_t pixels, Bytes pixel) {
  // The leading 0 is the flag for uncompressed data, and whole pixels follow it one after another.
  // The pixel count has to equal the tile's width times height or the reader refuses the tile's
  // size.
  Bytes data = {0};
  for (std::size_t i = 0; i < pixels; ++i) data.insert(data.end(), pixel.begin(), pixel.end());
  // The place is "x,y" in pixels, not in tile numbers: "2,0" is the second tile of a row of
  // 2-pixel tiles.
  return {place + ",LZF", data};
}

// Makes an element without children; layers with masks or nested layers are written out in full by
// the tests.
std::string layer(std::string_view attrs) {
  return "<layer " + std::string(attrs) + "/>";
}

// The attributes and layer elements go into the XML unescaped, so a caller can write malformed
// values on purpose. Layers are given top first, the order Krita uses, and image_children lands
// after the layers element, inside IMAGE.
Bytes kra(std::string_view image_attrs, std::string_view layers, test::Entries files = {},
          std::string_view image_children = "") {
  const std::string xml = std::string(
                              "<?xml version=\"1.0\"?><!DOCTYPE DOC PUBLIC '-//KDE//DTD krita 2.0//EN' "
                              "'http://www.calligra.org/DTD/krita-2.0.dtd'><DOC><IMAGE name=\"S\" ") +
                          std::string(image_attrs) + "><layers>" + std::string(layers) + "</layers>" +
                          std::string(image_children) + "</IMAGE></DOC>";
  // A test that needs another mimetype or another maindoc.xml can't go through here and calls
  // zip_of itself.
  test::Entries entries = {{"mimetype", bytes_of("application/x-krita")}, {"maindoc.xml", bytes_of(xml)}};
  for (auto& f : files) entries.push_back(std::move(f));
  return test::zip_of(entries);
}

constexpr std::string_view RGBA_IMAGE = R"(width="4" height="4" colorspacename="RGBA")";

// Name, depth limit and the empty interrupt are the same for every archive, so a difference
// between two cases can come from the bytes alone.
std::expected<ImportResult, IoError> open(const Bytes& bytes) {
  return import_with_svg_group_depth_and_interrupt("x.kra", bytes, SVG_GROUP_DEPTH, {});
}

// Returning "opened" for success lets a table hold accepted input beside refused input and compare
// both the same way.
std::string message(const Bytes& bytes) {
  auto r = open(bytes);
  return r ? "opened" : r.error().message();
}

TEST(KraImport, SampleDocumentsOpenWithTheirLayers) {
  const Bytes sample = test::read_bytes(test::testdata("kra/example_RGBA.kra"));
  auto r = open(sample);
  // An assertion, not an expectation: the lines below read through r, which holds no document
  // after a failure.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->import_only);
  // False here means that the layers themselves were read, not the merged image Krita stores
  // beside them.
  EXPECT_FALSE(r->preview_only);
  const doc::Document& d = r->document;
  EXPECT_EQ(d.size.width, 256u);
  EXPECT_EQ(d.resolution_dpi, 100.0f);
  EXPECT_EQ(d.depth, color::SampleType::U8);
  ASSERT_EQ(d.layers.size(), 6u);
  // Document layers run bottom first, so front() is the lowest layer and back() the topmost.
  EXPECT_EQ(d.layers.front().name.str(), "Background");
  const doc::Layer& flower = d.layers.back();
  EXPECT_EQ(flower.name.str(), "flower");
  ASSERT_EQ(flower.content.group()->children.size(), 5u);
  EXPECT_EQ(flower.content.group()->children.back().name.str(), "pistil");
  // The names above come from maindoc.xml alone; bounds that aren't empty show that the tile data
  // of these layers was found and decoded as well.
  for (const auto& l : flower.content.group()->children)
    EXPECT_FALSE(l.content.raster()->content_bounds().is_empty()) << l.name.str();

  auto player = open(test::read_bytes(test::testdata("kra/player_animation.kra")));
  ASSERT_TRUE(player) << player.error().message();
  ASSERT_FALSE(player->document.layers.empty());
  bool animated = false;
  // Matched by its beginning, so the test doesn't depend on how the message goes on.
  for (const auto& w : player->warnings)
    animated |= w.starts_with("animated layers open with the frame Krita saved");
  EXPECT_TRUE(animated);
}

TEST(KraImport, TilePixelsPlacesAndDefaults) {
  // 2 × 2 tiles: BGRA bytes 10, 20, 30, 255 read as red 30, green 20, blue 10.
  const Bytes file = tile_file(2, 2, 4, {raw_tile("2,0", 4, {10, 20, 30, 255})});
  // The default pixel is all zeros, so the area outside the tile stays transparent and the content
  // bounds are those of the tile alone.
  auto r = open(kra(RGBA_IMAGE,
                    layer(R"(name="p" nodetype="paintlayer" colorspacename="RGBA" filename="l" x="1" y="1")"),
                    {{"S/layers/l", file}, {"S/layers/l.defaultpixel", {0, 0, 0, 0}}}));
  ASSERT_TRUE(r) << r.error().message();
  const raster::Surface& s = *r->document.layers[0].content.raster();
  // The layer's offset is added to the tile's place: x is 2 + 1 = 3 and y is 0 + 1 = 1, and the 2
  // × 2 tile then ends at 5 and 3.
  EXPECT_EQ(s.content_bounds(), (geom::Rect{3, 1, 5, 3}));
  EXPECT_EQ(s.rgba(3, 1), (raster::Rgba{30 / 255.0f, 20 / 255.0f, 10 / 255.0f, 1}));

  // A compressed tile: a literal run of four 9s, then a reference of 7 + 3 + 2 bytes at distance 4
  // that copies its own output; planar, so every sample of every pixel is 9.
  const Bytes compressed_tile = tile_file(2, 2, 4, {{"0,0,LZF", Bytes{1, 3, 9, 9, 9, 9, 0xE0, 3, 3}}});
  // A gray layer inside an RGBA image: the layer's own colour space decides how its tiles are
  // read, here two bytes per pixel, gray and then alpha.
  auto gray = open(kra(R"(width="4" height="4" colorspacename="RGBA")",
                       layer(R"(nodetype="paintlayer" colorspacename="GRAYA" filename="g")"),
                       {{"S/layers/g", tile_file(1, 1, 2, {raw_tile("0,0", 1, {128, 255})})}}));
  ASSERT_TRUE(gray) << gray.error().message();
  const auto px = gray->document.layers[0].content.raster()->rgba(0, 0);
  EXPECT_NEAR(px[0], 128 / 255.0f, 1e-6);
  // The gray value is repeated in the colour channels, so red and blue must be the very same
  // number.
  EXPECT_EQ(px[0], px[2]);

  // The literal run gives 4 bytes and the reference 12, together the 16 that a 2 × 2 tile of
  // 4-byte pixels must decode to.
  auto packed = open(kra(RGBA_IMAGE, layer(R"(nodetype="paintlayer" colorspacename="RGBA" filename="c")"),
                         {{"S/layers/c", compressed_tile}}));
  ASSERT_TRUE(packed) << packed.error().message();
  // The alpha of the last pixel is the last byte of the last plane, so it is right only if the
  // copied run reached the end of the tile.
  EXPECT_EQ(packed->document.layers[0].content.raster()->rgba(1, 1)[3], 9 / 255.0f);

  // A default pixel that is not zero fills everything no tile covers.
  auto filled =
      open(kra(RGBA_IMAGE, layer(R"(nodetype="paintlayer" colorspacename="RGBA" filename="f")"),
               {{"S/layers/f", tile_file(2, 2, 4, {})}, {"S/layers/f.defaultpixel", {0, 0, 255, 255}}}));
  ASSERT_TRUE(filled);
  // The point lies far outside the 4 × 4 canvas: the default pixel isn't bounded by the canvas.
  // Its bytes 0, 0, 255, 255 are blue, green, red and alpha, hence opaque red.
  EXPECT_EQ(filled->document.layers[0].content.raster()->rgba(1000, -5), (raster::Rgba{1, 0, 0, 1}));
}

TEST(KraImport, TileFileErrors) {
  // The file name l reappears in the messages about pixel size and default pixel.
  const std::string paint = R"(nodetype="paintlayer" colorspacename="RGBA" filename="l")";
  struct Case {
    Bytes file;
    // The whole message, or "opened" for input that must be accepted.
    std::string want;
  };
  // A valid raw tile here is 17 bytes, so Bytes(17, 0) keeps the size right where the header is at
  // fault. In the compressed rows the byte after the flag 1 is an LZF control byte: 14 announces
  // 15 literals, one short of 16; 0x20 followed by 0 refers back one byte before anything has been
  // written; 5 announces six literals where one follows. The row with spaces around VERSION 2
  // shows that the version line is trimmed.
  const Case cases[] = {
      {tile_file(2, 2, 4, {}, "VERSION 1"),
       "unsupported: Krita tile file `VERSION 1` (only VERSION 2, Krita 2.0 and later)"},
      {tile_file(2, 2, 4, {}, "  VERSION 2 "), "opened"},
      {tile_file(0, 2, 4, {}), "Krita: tile file: invalid TILEWIDTH `0`"},
      {tile_file(2048, 2, 4, {}), "Krita: tile file: invalid TILEWIDTH `2048`"},
      {bytes_of("VERSION 2\nTILEHEIGHT 4\n"), "Krita: tile file: expected TILEWIDTH, found `TILEHEIGHT 4`"},
      {bytes_of("VERSION 2\nTILEWIDTH 4"), "Krita: truncated or malformed tile file header"},
      {bytes_of("VERSION 2\n"), "Krita: truncated tile file"},
      {bytes_of("VERSION 2\nTILEWIDTH 2\nTILEHEIGHT 2\nPIXELSIZE 4\nDATA x\n"),
       "Krita: tile file: invalid DATA line `DATA x`"},
      {bytes_of("VERSION 2\nTILEWIDTH 2\nTILEHEIGHT 2\nPIXELSIZE 4\nDATA 99\n"),
       "Krita: tile count exceeds the file size"},
      {tile_file(2, 2, 4, {{"0,0,LZF", Bytes(3, 0)}}), "Krita: raw tile has the wrong size"},
      {tile_file(2, 2, 4, {{"0,0,ZIP", Bytes(17, 0)}}),
       "Krita: tile file: malformed tile header `0,0,ZIP,17`"},
      {tile_file(2, 2, 4, {{"0,0,LZF,1", Bytes(17, 0)}}),
       "Krita: tile file: malformed tile header `0,0,LZF,1,17`"},
      {tile_file(2, 2, 4, {{"1200001,0,LZF", Bytes(17, 0)}}),
       "Krita: tile file: malformed tile header `1200001,0,LZF,17`"},
      {tile_file(2, 2, 4, {{"0,0,LZF", {}}}), "Krita: empty tile"},
      {tile_file(2, 2, 4, {{"0,0,LZF", {7, 1}}}), "Krita: unknown tile compression flag 7"},
      {tile_file(2, 2, 4, {{"0,0,LZF", {1, 14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}),
       "Krita: LZF tile data decodes to 15 bytes, expected 16"},
      {tile_file(2, 2, 4, {{"0,0,LZF", {1, 0x20, 0}}}), "Krita: corrupt LZF tile data"},
      {tile_file(2, 2, 4, {{"0,0,LZF", {1, 5, 1}}}), "Krita: corrupt LZF tile data"},
      {tile_file(2, 2, 2, {}), "Krita: l: pixel size 2 does not match its colour space"},
  };
  // Expectations let the remaining rows run after one of them fails.
  for (const Case& c : cases)
    EXPECT_EQ(message(kra(RGBA_IMAGE, layer(paint), {{"S/layers/l", c.file}})), c.want);
  Bytes truncated = tile_file(2, 2, 4, {raw_tile("0,0", 4, {1, 2, 3, 4})});
  // The tile header still promises 17 bytes while 16 are left, so the file ends inside the tile.
  truncated.resize(truncated.size() - 1);
  EXPECT_EQ(message(kra(RGBA_IMAGE, layer(paint), {{"S/layers/l", truncated}})),
            "Krita: truncated tile data");
  // The default pixel must be exactly one pixel long; a shorter one is refused, not padded with
  // zeros.
  EXPECT_EQ(message(kra(RGBA_IMAGE, layer(paint),
                        {{"S/layers/l", tile_file(2, 2, 4, {})}, {"S/layers/l.defaultpixel", {1, 2, 3}}})),
            "Krita: l.defaultpixel has 3 bytes, expected 4");
}

TEST(KraImport, LayerAttributesAndWarnings) {
  // Eight elements, top first. The float, clone and file layers are left out, so five remain, and
  // the order turns round: o128 comes first here and has index 4 in the document.
  const std::string layers =
      layer(R"(name="o128" nodetype="paintlayer" colorspacename="RGBA" opacity="128" compositeop="burn")") +
      layer(
          R"(name="o300" nodetype="paintlayer" colorspacename="RGBA" opacity="300" compositeop="hard mix" visible="0" locked="1")") +
      layer(
          R"(name="odd" nodetype="paintlayer" colorspacename="RGBA" compositeop="bogus" channelflags="1011" inheritalpha="true")") +
      layer(R"(name="float" nodetype="paintlayer" colorspacename="RGBAF32")") +
      layer(R"(name="clone" nodetype="clonelayer")") + layer(R"(nodetype="filelayer")") +
      R"(<layer name="pass" nodetype="grouplayer" passthrough="1" compositeop="multiply" collapsed="1"><layers/></layer>)"
      R"(<layer name="plain" nodetype="grouplayer" passthrough="true"><masks><mask nodetype="filtermask"/></masks></layer>)";
  // The unequal resolutions and the assistants element each cause a warning about the whole
  // document, which names no layer.
  auto r = open(kra(R"(width="4" height="4" colorspacename="RGBA" x-res="300" y-res="150")", layers, {},
                    "<assistants/>"));
  ASSERT_TRUE(r) << r.error().message();
  const auto& l = r->document.layers;  // bottom first
  // Guards the fixed indices below.
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[4].name.str(), "o128");
  EXPECT_FLOAT_EQ(l[4].opacity, 128 / 255.0f);
  EXPECT_EQ(l[4].blend, BlendMode::ColorBurn);
  // An opacity above 255 is held at full instead of being refused; text that isn't a number is an
  // error, as DocumentErrorsAndLimits shows.
  EXPECT_EQ(l[3].opacity, 1.0f);
  EXPECT_EQ(l[3].blend, BlendMode::HardMix);
  EXPECT_FALSE(l[3].visible);
  EXPECT_TRUE(l[3].locks.all);
  // An unknown blend mode costs a warning, not the layer.
  EXPECT_EQ(l[2].blend, BlendMode::Normal);
  // The passthrough attribute wins over compositeop="multiply" on the same group.
  EXPECT_EQ(l[1].blend, BlendMode::PassThrough);
  EXPECT_FALSE(l[1].content.group()->expanded);
  // This group has masks but no layers element, and it still opens as a group.
  EXPECT_EQ(l[0].blend, BlendMode::PassThrough);
  EXPECT_TRUE(l[0].content.group()->expanded);
  // One resolution is kept for both directions, and it is the horizontal one.
  EXPECT_EQ(r->document.resolution_dpi, 300.0f);
  // Layers with the same problem share one line, as o128, o300 and odd do for the missing pixel
  // file. A layer without a name is listed by its node type, "filelayer".
  const std::vector<std::string> want = {
      "Krita's hard mix blend mode is approximated by Hard Mix",
      "the vertical resolution (150.00 ppi) differs from the horizontal (300.00 ppi); the document keeps "
      "300.00 ppi "
      "for both",
      "drawing assistants and reference images were left out",
      "the layer names no pixel file; it opens empty (\"o128\", \"o300\", \"odd\")",
      "Krita's bogus blend mode is not supported; it opens as Normal (\"odd\")",
      "channel locks (Krita's per-channel blending) are ignored (\"odd\")",
      "Inherit Alpha is not supported; these layers blend normally (\"odd\")",
      "layers in Krita's RGBAF32 colour space are not supported and were left out (\"float\")",
      "Krita clone layers are not supported yet and were left out (\"clone\")",
      "Krita file layers are not supported yet and were left out (\"filelayer\")",
      "a pass-through group's blend mode is ignored, as in Krita (\"pass\")",
      "filter masks are not supported and were left out (\"plain\")",
  };
  // Comparing the whole vector pins the order as well, and fails on a warning that is added or
  // given twice.
  EXPECT_EQ(r->warnings, want);
  // Only x-res is written, and that already counts as unequal resolutions.
  auto missing_y = open(kra(R"(width="4" height="4" colorspacename="RGBA" x-res="300")", ""));
  ASSERT_TRUE(missing_y);
  EXPECT_EQ(missing_y->warnings.size(), 2u);  // unequal resolution, no layers
}

// The image's profile is kept only when it is whole and of the image's colours.
TEST(KraImport, AProfileIsKeptOnlyWholeAndOfTheImagesColours) {
  // Each crafted profile is tried in an RGB and in a gray image, so a profile that fits one of
  // them is also seen in the other, where it must be dropped.
  const struct {
    std::string_view space;
    cms::ColorSpace::Kind kind;
  } images[] = {{"RGBA", cms::ColorSpace::Rgb}, {"GRAYA", cms::ColorSpace::Gray}};
  for (const auto& image : images) {
    for (const auto& c : cms::testing::crafted_profiles()) {
      SCOPED_TRACE(std::string(image.space) + ": " + c.name);
      // The profile travels as an annotation file of the image S; the layer list is empty because
      // no pixels are needed.
      auto r = open(kra(R"(width="4" height="4" colorspacename=")" + std::string(image.space) + "\"", "",
                        {{"S/annotations/icc", c.bytes}}));
      ASSERT_TRUE(r) << r.error().message();
      // The expectation is worked out from the colour space recorded with the profile: a match
      // keeps it, anything else drops it with a warning.
      const bool keep = c.space == image.kind;
      // Asserted because the next step reads through the pointer.
      ASSERT_EQ(r->document.icc_profile != nullptr, keep);
      if (keep) {
        // A kept profile is stored byte for byte.
        EXPECT_EQ(*r->document.icc_profile, c.bytes);
      }
      // Counted instead of comparing the whole list, since an image without layers brings a
      // warning of its own.
      EXPECT_EQ(std::count(r->warnings.begin(), r->warnings.end(), cms::DAMAGED_PROFILE_WARNING), keep ? 0 : 1);
    }
  }
}

TEST(KraImport, TransparencyMasks) {
  // Mask tiles have one byte per pixel, the coverage, and no alpha.
  const Bytes mask_tiles = tile_file(2, 2, 1, {raw_tile("0,0", 4, {77})});
  // The selection mask comes first and must not take the place of the first transparency mask,
  // which is t; u is the second one and is dropped.
  const std::string with_masks =
      R"(<layer name="m" nodetype="paintlayer" colorspacename="RGBA" x="1"><masks>)"
      R"(<mask nodetype="selectionmask" filename="s"/>)"
      R"(<mask nodetype="transparencymask" filename="t" x="1" visible="0"/>)"
      R"(<mask nodetype="transparencymask" filename="u"/></masks></layer>)";
  // A mask's tiles are looked up under its file name with .pixelselection added.
  auto r = open(kra(RGBA_IMAGE, with_masks, {{"S/layers/t.pixelselection", mask_tiles}}));
  ASSERT_TRUE(r) << r.error().message();
  const doc::Layer& l = r->document.layers[0];
  ASSERT_TRUE(l.mask);
  // A hidden mask is kept but switched off, so its pixels survive the import.
  EXPECT_FALSE(l.mask->enabled);
  // The mask's offset is relative to its layer: 1 + 1 puts the 2 × 2 tile at x = 2.
  EXPECT_EQ(l.mask->surface.content_bounds(), (geom::Rect{2, 0, 4, 2}));
  EXPECT_NEAR(l.mask->surface.rgba(2, 0)[0], 77 / 255.0f, 1e-6);
  EXPECT_EQ(r->warnings.back(), "only the first transparency mask of a layer is kept (\"m\")");
  // The mask is declared but its tile file isn't in the archive; the layer opens without a mask
  // and the loss is reported.
  auto lost = open(kra(RGBA_IMAGE, R"(<layer name="m" nodetype="paintlayer" colorspacename="RGBA"><masks>)"
                                   R"(<mask nodetype="transparencymask" filename="t"/></masks></layer>)"));
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->document.layers[0].mask);
  EXPECT_EQ(lost->warnings.back(), "a transparency mask's pixels are missing from the file (\"m\")");
}

TEST(KraImport, OtherColourSpacesOpenTheMergedImage) {
  const Bytes png = test::png_of(3, 2, {0, 1, 0, 1});
  auto r = open(kra(R"(width="3" height="2" colorspacename="CMYKA")", "", {{"mergedimage.png", png}}));
  ASSERT_TRUE(r) << r.error().message();
  // Both flags are set: the picture can be looked at, but the layers weren't read.
  EXPECT_TRUE(r->import_only && r->preview_only);
  EXPECT_EQ(r->warnings.front(),
            "Krita's CMYKA colour space is not supported yet; the file opens as Krita's merged image, "
            "without its layers");
  // Without the merged image nothing is left to show, so the import fails and its message gives
  // both reasons.
  EXPECT_EQ(
      message(kra(R"(width="3" height="2" colorspacename="CMYKA")", "")),
      "Krita: Krita's CMYKA colour space is not supported yet, and the merged image can't be read: missing "
      "`mergedimage.png`");
}

TEST(KraImport, DocumentErrorsAndLimits) {
  struct Case {
    std::string image;
    std::string want;
  };
  // A missing width reads as 0 and gives the same message as a written 0. The last row has sides
  // that pass on their own, and fails on their product.
  const Case cases[] = {
      {R"(width="0" height="4" colorspacename="RGBA")",
       "Krita: image width 0 must be a whole number of pixels from 1 to 300000"},
      {R"(height="4" colorspacename="RGBA")",
       "Krita: image width 0 must be a whole number of pixels from 1 to 300000"},
      {R"(width="w" height="4" colorspacename="RGBA")", "Krita: invalid width attribute `w`"},
      {R"(width="300000" height="300000" colorspacename="RGBA")",
       "Krita: the canvas exceeds the 1 GiB pixel limit"},
  };
  for (const auto& c : cases) EXPECT_EQ(message(kra(c.image, "")), c.want);
  // Layer offsets are limited as tile places are; the same distance to the right is refused in a
  // tile header.
  EXPECT_EQ(message(kra(RGBA_IMAGE, layer(R"(nodetype="paintlayer" x="-1200001")"))),
            "Krita: x offset -1200001 is out of range");
  EXPECT_EQ(message(kra(RGBA_IMAGE, layer(R"(nodetype="paintlayer" opacity="most")"))),
            "Krita: invalid opacity attribute `most`");
  // The content of the mimetype entry is checked, not just its presence.
  EXPECT_EQ(message(test::zip_of({{"mimetype", bytes_of("application/zip")}})),
            "Krita: the archive's mimetype is not application/x-krita");
  EXPECT_EQ(message(test::zip_of(
                {{"mimetype", bytes_of("application/x-krita")}, {"maindoc.xml", bytes_of("<DOC/>")}})),
            "Krita: maindoc.xml has no IMAGE");

  // Opens all the groups first and then closes them, so each group holds the next and the
  // innermost is empty.
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += R"(<layer nodetype="grouplayer"><layers>)";
    for (int i = 0; i < levels; ++i) s += "</layers></layer>";
    return kra(RGBA_IMAGE, s);
  };
  // Pins both sides of the boundary: 99 nested groups open and 100 are refused.
  EXPECT_EQ(message(nested(99)), "opened");
  EXPECT_EQ(message(nested(100)), "unsupported: layer groups nested deeper than 100");
  std::string many;
  // One element more than the limit of 8192; they name no pixel files, so the archive stays small.
  for (int i = 0; i < 8193; ++i) many += R"(<layer nodetype="x"/>)";
  EXPECT_EQ(message(kra(RGBA_IMAGE, many)), "Krita: more than 8192 layers");

  // Krita declares a document type; a file that declares entities with it is refused before any
  // of them could grow.
  std::string bomb = "<?xml version=\"1.0\"?><!DOCTYPE DOC [<!ENTITY a \"aaaaaaaaaa\">";
  // Each entity repeats the one before it ten times: a is 10 characters, b 100, c 1000, and j
  // would be 10^10.
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string("<!ENTITY ") + c + " \"";
    // The cast is needed because c - 1 is an int, which can't be appended to a string with +.
    for (int k = 0; k < 10; ++k) bomb += std::string("&") + static_cast<char>(c - 1) + ";";
    bomb += "\">";
  }
  // The name attribute refers to j, so a parser that expanded entities would have to build the
  // whole text here.
  bomb += R"(]><DOC><IMAGE width="4" height="4" colorspacename="RGBA" name="&j;"/></DOC>)";
  EXPECT_EQ(
      message(test::zip_of({{"mimetype", bytes_of("application/x-krita")}, {"maindoc.xml", bytes_of(bomb)}})),
      "Krita: maindoc.xml: entity declarations are not supported");
}

TEST(KraTiles, ColourSpacesAndPixelBytes) {
  using kra::tiles::Space;
  EXPECT_EQ(kra::tiles::from_name("RGBA16"), Space::Rgba16);
  // Names are matched with their case: "RGBA" is a colour space, "rgba" is not.
  EXPECT_FALSE(kra::tiles::from_name("rgba"));
  // Four 16-bit samples, low byte first, in the order blue, green, red, alpha: 0, 0xFFFF, 0x8000
  // and 0xFFFF.
  const Bytes p16 = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x80, 0xFF, 0xFF};
  const raster::Rgba c = kra::tiles::rgba(Space::Rgba16, p16);
  // The result is in red, green, blue order, so index 0 comes from the third sample.
  EXPECT_NEAR(c[0], 0x8000 / 65535.0f, 1e-6);
  EXPECT_EQ(c[1], 1.0f);
  EXPECT_EQ(c[2], 0.0f);
  EXPECT_EQ(kra::tiles::rgba(Space::Rgba, Bytes{9}), (raster::Rgba{0, 0, 9 / 255.0f, 0}));  // short: zeros
}

}  // namespace
}  // namespace ostrel::io
