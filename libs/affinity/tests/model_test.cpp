/*
 * Files built in memory by the fixture go through `model::read` and `preview::preview`, and the
 * tests compare layers, pixels, text, warnings and exact error messages. Most tests read with
 * `read_ok`; those that expect failures use a local `error` helper. `pixel_layer` and
 * `text_object` return field bodies that run only when the stream is written, so they capture
 * their arguments by value. Object ids are picked by hand to be distinct within a file. Many tests
 * assign a new document to the same variable, which ends the use of references into the old one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "fixture.hpp"
#include "ostrel/affinity/model.hpp"
#include "ostrel/affinity/preview.hpp"

namespace ostrel::affinity {
namespace {

using fixture::Buf;
using fixture::Fields;
using model::Blend;

std::expected<model::Document, Error> read(const Buf& file, const ReadLimits& limits = {}) {
  return model::read(file, limits);
}

// A failed read marks the test as failed and prints the reader's message, but does not stop it:
// the caller goes on with a default Document. The message is evaluated only on failure, as a good
// result has no error to show.
model::Document read_ok(const Buf& file) {
  auto d = read(file);
  EXPECT_TRUE(d) << d.error().display();
  return d ? std::move(*d) : model::Document{};
}

// A spread holding the given layer objects (defined from id 10 on).
Buf with_layers(const std::vector<Fields::Element>& layers, const Fields::Body& spread = {},
                const Fields::Body& root = {}) {
  return fixture::file(fixture::document([&](Fields& s) { s.objs(tag("Chld"), layers); }, spread, root));
}

TEST(Model, DocumentAndPages) {
  const auto root_only = fixture::file(fixture::stream(tag("Doc "), {}));
  EXPECT_EQ(read(root_only).error().display(), "damaged Affinity file: document has no root node");
  const auto no_pages = fixture::file(fixture::stream(tag("Doc "), [](Fields& r) {
    // The only child has class "Page" instead of "Sprd", so it does not count as a page and the
    // document is refused.
    r.def(tag("DocR"), 1, tag("Docu"), [](Fields& d) { d.objs(tag("Chld"), {{2, tag("Page"), {}}}); });
  }));
  EXPECT_EQ(read(no_pages).error().display(), "damaged Affinity file: document has no pages");

  struct Dpi {
    std::function<void(Fields&)> units;
    double dpi;
  };
  // Only the first value is accepted. 0 and 100000 are out of range, and the last case writes 300
  // as a u32 (type 3) where the first writes an f64 (type 10). All three fall back to 72 without
  // failing the read.
  const Dpi dpis[] = {{[](Fields& u) { u.f64(tag("UPPI"), 300); }, 300},
                      {[](Fields& u) { u.f64(tag("UPPI"), 0); }, 72},
                      {[](Fields& u) { u.f64(tag("UPPI"), 100000); }, 72},
                      {[](Fields& u) { u.u32(tag("UPPI"), 300); }, 72}};
  for (const Dpi& d : dpis) {
    const auto m = read_ok(with_layers({}, {}, [&](Fields& r) {
      r.def(tag("UVCn"), 90, tag("Unit"), d.units);
      r.def(tag("NVer"), 91, tag("Vers"), [](Fields& v) {
        v.str(tag("Prod"), "Designer");
        v.u32(tag("Majr"), 1);
        v.u32(tag("Minr"), 10);
        // The negative build number shows that this field is read as signed and printed as it
        // stands.
        v.i32(tag("Bild"), -2);
      });
    }));
    EXPECT_EQ(m.dpi, d.dpi);
    EXPECT_EQ(m.producer, "Designer 1.10.-2");
  }

  // Three columns from the spread's rectangle; one or seventeen give none.
  for (const auto& [columns, pages] : {std::pair{3u, 3u}, {1u, 0u}, {17u, 0u}}) {
    const auto m = read_ok(with_layers({}, [&](Fields& s) { s.u32(tag("PagC"), columns); }));
    ASSERT_EQ(m.spreads[0].pages.size(), pages);
    if (pages == 3) {
      // The spread is 100 wide, so the middle of three columns runs from 33.3 to 66.7. The order
      // is left, top, right, bottom.
      EXPECT_EQ(m.spreads[0].pages[1], (std::array<double, 4>{100.0 / 3, 0, 200.0 / 3, 50}));
    }
  }
}

TEST(Model, LayerPropertiesAndBlendModes) {
  struct Case {
    Tag cls;
    std::function<void(Fields&)> fields;
    Blend blend;
  };
  // A group without fields passes through, and `PasT` set to false makes it Normal. The other rows
  // map the first number of `Blnd` to a mode.
  const Case cases[] = {
      {tag("Grup"), {}, Blend::PassThrough},
      {tag("Grup"), [](Fields& f) { f.boolean(tag("PasT"), false); }, Blend::Normal},
      {tag("Scop"), [](Fields& f) { f.pair(tag("Blnd"), 2, 1); }, Blend::DarkerColor},
      {tag("Scop"), [](Fields& f) { f.pair(tag("Blnd"), 15, 1); }, Blend::LinearLight},
      {tag("Scop"), [](Fields& f) { f.pair(tag("Blnd"), 25, 0); }, Blend::Erase},
      {tag("Scop"), [](Fields& f) { f.pair(tag("Blnd"), 26, 0); }, Blend::Normal},
  };
  // Each case gets a file of its own, and only the mode is compared here; warnings are checked
  // further down.
  for (const Case& c : cases) {
    const auto m = read_ok(with_layers({{10, c.cls, c.fields}}));
    ASSERT_EQ(m.spreads[0].children.size(), 1u);
    EXPECT_EQ(m.spreads[0].children[0].blend, c.blend);
  }
  const auto m = read_ok(with_layers({{10, tag("Scop"),
                                       [](Fields& f) {
                                         f.str(tag("Desc"), "Named");
                                         f.f64(tag("Opac"), 1.5);
                                         f.boolean(tag("Edtb"), false);
                                         f.boolean(tag("Visi"), false);
                                         f.pair(tag("Blnd"), 99, 0);
                                       }},
                                      {11, tag("Scop"), [](Fields& f) { f.f64(tag("Opac"), -0.2); }}}));
  // Opacity is clamped to 0..1, so 1.5 becomes 1 and the second layer's -0.2 becomes 0. `Edtb`
  // false means locked, the opposite sense of the field.
  const auto& a = m.spreads[0].children[0];
  EXPECT_EQ(a.name, "Named");
  EXPECT_EQ(a.opacity, 1);
  EXPECT_TRUE(a.locked);
  EXPECT_FALSE(a.visible);
  EXPECT_EQ(m.spreads[0].children[1].opacity, 0);
  // Mode 99 is unknown: the layer is kept and one warning is added.
  EXPECT_EQ(m.warnings, std::vector<std::string>{"an unknown blend mode (imported as Normal)"});
}

TEST(Model, SharedLayersLoopsAndDepth) {
  // Layer 20 sits in two groups: read twice. Group 30 contains itself: reported, left out.
  const auto m = read_ok(with_layers({{10, tag("Grup"), [](Fields& g) { g.objs(tag("Chld"), {{20, tag("Grup"), {}}}); }},
                                      {11, tag("Grup"), [](Fields& g) { g.objs(tag("Chld"), {{20}}); }},
                                      {30, tag("Grup"), [](Fields& g) { g.objs(tag("Chld"), {{30}}); }}}));
  // All three groups remain; the one that contains itself loses only the inner copy. An Element
  // given as `{20}` has class 0, so `objs` writes a reference and not a second definition.
  ASSERT_EQ(m.spreads[0].children.size(), 3u);
  EXPECT_EQ(m.spreads[0].children[0].children.size(), 1u);
  EXPECT_EQ(m.spreads[0].children[1].children.size(), 1u);
  EXPECT_TRUE(m.spreads[0].children[2].children.empty());
  EXPECT_EQ(m.warnings, std::vector<std::string>{"a layer that contains itself"});

  // 129 nested groups keep 128 levels and warn once.
  std::function<void(Fields&, int)> nest = [&](Fields& f, int level) {
    // Levels 0 to 128 make 129 groups with ids 100 to 228. The call for level 129 adds nothing,
    // which ends the recursion.
    if (level == 129) return;
    f.objs(tag("Chld"), {{static_cast<std::uint32_t>(100 + level), tag("Grup"),
                          [&, level](Fields& g) { nest(g, level + 1); }}});
  };
  const auto deep = read_ok(fixture::file(fixture::document([&](Fields& s) { nest(s, 0); })));
  int levels = 0;
  // Following the first child is enough, since each group has at most one. The deepest group kept
  // is counted too, although its own child was left out.
  for (const model::Node* n = &deep.spreads[0].children[0];; n = &n->children[0]) {
    ++levels;
    if (n->children.empty()) break;
  }
  EXPECT_EQ(levels, 128);
  EXPECT_EQ(deep.warnings, std::vector<std::string>{"layers nested deeper than 128 levels"});
}

TEST(Model, WarningsAreCountedAndSorted) {
  const auto m = read_ok(with_layers({{10, tag("Slic"), {}}, {11, tag("Slic"), {}}, {12, tag("Slic"), {}},
                                      {13, tag("XXRA"), {}}, {14, tag("Weir"), {}}}));
  // Sorted by text, not by layer order: the slices come first in the file but second here. Only a
  // message that occurs more than once gets a count.
  EXPECT_EQ(m.warnings, (std::vector<std::string>{"adjustment layers", "slice layers (3\u00D7)", "unknown layers"}));
}

// Effects and master pages are never read: any effect that is not switched off, and any master
// page, is reported once.
TEST(Model, EffectsAndMasterPagesAreReportedNotRead) {
  const std::string effects = "layer effects (shadows, glows, outlines, bevels\u2026)";
  // The inner lambda outlives this call, so it keeps its own copy of `on`.
  const auto enabled = [](bool on) { return [on](Fields& e) { e.boolean(tag("Enab"), on); }; };
  const struct {
    const char* what;
    std::vector<Fields::Element> list;
    bool warned;
  } cases[] = {
      {"switched off", {{20, tag("DrSh"), enabled(false)}}, false},
      {"switched on", {{20, tag("DrSh"), enabled(true)}}, true},
      {"no fields", {{20, tag("DrSh"), {}}}, true},
      {"one on among several off",
       {{20, tag("DrSh"), enabled(false)}, {21, tag("OuGl"), enabled(true)}},
       true},
  };
  // An effect without `Enab` counts as switched on, so the empty one is reported. One enabled
  // effect is enough, whatever the others say.
  for (const auto& c : cases) {
    const auto m = read_ok(with_layers({{10, tag("Scop"), [&](Fields& l) { l.objs(tag("FiEf"), c.list); }}}));
    ASSERT_EQ(m.spreads.size(), 1u) << c.what;
    // The layer itself has to survive its unread effects.
    EXPECT_EQ(m.spreads[0].children.size(), 1u) << c.what;
    EXPECT_EQ(m.warnings, c.warned ? std::vector<std::string>{effects} : std::vector<std::string>{})
        << c.what;
  }
  const auto masters = read_ok(fixture::file(fixture::stream(tag("Doc "), [](Fields& r) {
    r.def(tag("DocR"), 1, tag("Docu"), [](Fields& d) {
      d.objs(tag("Chld"), {{2, tag("Sprd"), [](Fields& s) { s.floats(tag("SprB"), {0, 0, 100, 50}); }}});
      d.objs(tag("MpCh"), {{3, tag("Sprd"), [](Fields& s) { s.floats(tag("SprB"), {0, 0, 100, 50}); }}});
    });
  })));
  // The master spread has the same class and rectangle as the real one. Only the list it sits in,
  // `MpCh` instead of `Chld`, keeps it out of the spreads.
  EXPECT_EQ(masters.spreads.size(), 1u);
  EXPECT_EQ(masters.warnings, std::vector<std::string>{
                                  "master pages (their content is not placed on the pages that use them)"});
}

// A pixel layer of class `cls` whose bitmap has the given format, size and fields.
Fields::Element pixel_layer(std::uint32_t id, std::uint16_t format, std::uint32_t w, std::uint32_t h,
                            const Fields::Body& bitmap, Tag cls = tag("Rstr")) {
  // The bitmap's id is the layer's plus 1000, so layer 10 uses 1010 and stays clear of the tile
  // ids 500 and 501. The body runs after this function has returned, hence the captures by value.
  return {id, cls, [=](Fields& l) {
            l.def(tag("Bitm"), id + 1000, tag("DyBm"), [=](Fields& b) {
              b.pair(tag("Frmt"), format, 0);
              b.u32(tag("BmpW"), w);
              b.u32(tag("BmpH"), h);
              if (bitmap) bitmap(b);
            });
          }};
}

const model::Raster& raster_of(const model::Document& m, std::size_t i = 0) {
  // std::get throws if the child is not a picture or the picture is not a raster, which fails the
  // test. The reference points into `m`, so it must not be used once `m` has been assigned again.
  return std::get<model::Raster>(std::get<model::Picture>(m.spreads[0].children[i].kind));
}

TEST(Model, PixelTilesStatesAndFormats) {
  // 300 × 200 RGBA: plane 1 is 255 in the first tile column, 0 in the second.
  auto m = read_ok(with_layers({pixel_layer(10, 0, 300, 200, [](Fields& b) {
    b.u32(tag("TWi1"), 2);
    b.u32(tag("THi1"), 1);
    b.uint_array(tag("Sta1"), {2, 0});
  })}));
  const auto& r = raster_of(m);
  ASSERT_EQ(r.width, 300u);
  // Index (5 * 300 + 255) * 4 is the red sample of row 5, column 255, the last column of the first
  // tile. State 2 fills a tile with 255 and state 0 with 0, so neither needs a tile object.
  EXPECT_EQ(r.pixels[(5 * 300 + 255) * 4], 255);
  EXPECT_EQ(r.pixels[(5 * 300 + 256) * 4], 0);
  // Plane 2 has no state list at all, and its samples read as 0.
  EXPECT_EQ(r.pixels[(5 * 300 + 10) * 4 + 1], 0);

  // Stored tiles: a 16-bit grey layer 200 wide has two tile columns by default; its second starts
  // at pixel 128. The first tile lies outside the crop and still uses up its tile object.
  Buf first(65536, 0x11), second(65536, 0);
  // Samples are little-endian, so the odd byte is the high one. 32,768 / 65,535 * 255 is 127.502,
  // which rounds to 128. The first tile's 0x1111 would give 17, so mixing up the tiles would show.
  for (std::size_t i = 0; i < 65536; i += 2) second[i + 1] = 0x80;  // 0x8000: 32,768 of 65,535
  m = read_ok(fixture::file(
      fixture::document([](Fields& s) {
        s.objs(tag("Chld"), {pixel_layer(10, 7, 200, 10, [](Fields& b) {
                 b.ints(tag("BitR"), {150, 0, 200, 10});
                 b.uint_array(tag("Sta1"), {4, 4});
                 b.objs(tag("Idx1"), {{500, tag("Tile"), [](Fields& t) { t.entry(tag("Data"), "t/a"); }},
                                      {501, tag("Tile"), [](Fields& t) { t.entry(tag("Data"), "t/b"); }}});
               })});
      }),
      {{"t/a", first}, {"t/b", second}}));
  const auto& grey = raster_of(m);
  // The crop keeps columns 150 to 199, which is 50 pixels. Its first pixel is number 22 of the
  // second tile (150 - 128).
  EXPECT_EQ(grey.width, 50u);
  EXPECT_EQ(grey.pixels[0], 128);
  EXPECT_EQ(grey.pixels[3], 255);
  // The offset moves the cropped raster back to where it lay in the full bitmap.
  EXPECT_EQ(grey.transform.e, 150);

  // CMYK converts without a profile, with a warning.
  Buf k(65536, 0);
  m = read_ok(fixture::file(
      fixture::document([](Fields& s) {
        s.objs(tag("Chld"), {pixel_layer(10, 4, 2, 1, [](Fields& b) {
                 b.uint_array(tag("Sta4"), {4});
                 b.objs(tag("Idx4"), {{500, tag("Tile"), [](Fields& t) { t.entry(tag("Data"), "k"); }}});
                 b.uint_array(tag("Sta5"), {2});
               })});
      }),
      {{"k", [] {
          Buf t(65536, 0);
          t[1] = 255;  // pixel 1 all black
          return t;
        }()}}));
  // Only planes 4 and 5 are written: black, from the stored tile, and alpha, filled with 255 by
  // state 2. The absent colour planes count as no ink, so pixel 0 is white. Index 4 is the red of
  // pixel 1 and index 7 its alpha.
  const auto& cmyk = raster_of(m);
  EXPECT_EQ(cmyk.pixels[0], 255);  // white
  EXPECT_EQ(cmyk.pixels[4], 0);    // black
  EXPECT_EQ(cmyk.pixels[7], 255);
  EXPECT_EQ(m.warnings, std::vector<std::string>{"CMYK pixel layers (converted to RGB without the document's colour profile)"});
}

// v / 255.0 is seldom exact in binary, so the product can land just beside v, and std::round
// brings it back. The formula is spelled out here and does not call the decoder, so a change to
// the decoder's rounding does not reach this test.
TEST(Model, EightBitSamplesConvertToThemselves) {
  // The pixel decoder copies 8-bit samples: the conversion through fractions gives each one back.
  for (int v = 0; v < 256; ++v) EXPECT_EQ(std::round(std::clamp(v / 255.0, 0.0, 1.0) * 255.0), v);
}

TEST(Model, PixelFaultsAndTheBudget) {
  // Success becomes an empty string, so both outcomes can be compared as text.
  const auto error = [](const Buf& file, const ReadLimits& l = {}) {
    auto m = model::read(file, l);
    return m ? std::string() : m.error().display();
  };
  EXPECT_EQ(error(with_layers({pixel_layer(10, 0, 4, 4, [](Fields& b) { b.uint_array(tag("Sta1"), {9}); })})),
            "damaged Affinity file: unknown pixel tile state");
  // State 4 announces a stored tile, but the bitmap has no `Idx1` list to take it from.
  EXPECT_EQ(error(with_layers({pixel_layer(10, 0, 4, 4, [](Fields& b) { b.uint_array(tag("Sta1"), {4}); })})),
            "damaged Affinity file: missing pixel tile");
  const Buf wrapped = [] {
    // 22 bytes more than the 65,536 of a tile, with a first byte of 1. The entry itself unpacks
    // correctly; the tile's size is what gets refused.
    Buf t(65558, 0);
    t[0] = 0x01;
    return t;
  }();
  EXPECT_EQ(error(fixture::file(fixture::document([](Fields& s) {
                                  s.objs(tag("Chld"), {pixel_layer(10, 0, 4, 4, [](Fields& b) {
                                           b.uint_array(tag("Sta1"), {4});
                                           b.objs(tag("Idx1"), {{500, tag("Tile"), [](Fields& t) { t.entry(tag("Data"), "w"); }}});
                                         })});
                                }),
                                {{"w", wrapped}})),
            "damaged Affinity file: pixel tile size");
  // Two 100 × 100 RGBA8 layers cost 80,000 bytes each (samples and result) and keep 40,000.
  ReadLimits l;
  // The first layer leaves 40,000 bytes in use and the second needs 80,000 on top, so the peak is
  // 120,000. One byte less fails, and the exact figure passes.
  l.pixel_bytes = 119'999;
  const Buf two = with_layers({pixel_layer(10, 0, 100, 100, {}), pixel_layer(20, 0, 100, 100, {})});
  EXPECT_EQ(error(two, l), "Affinity file exceeds a safety limit: decoded pixel layers exceed the pixel budget");
  l.pixel_bytes = 120'000;
  EXPECT_EQ(error(two, l), "");
  // Formats and sizes that cannot be shown are warnings.
  const auto m = read_ok(with_layers({pixel_layer(10, 3, 4, 4, {}), pixel_layer(20, 0, 0, 4, {}),
                                      pixel_layer(30, 0, 10000, 6800, {})}));
  // Three layers give two warnings. Format 3 causes the first, and 10000 × 6800 = 68 million
  // pixels the second; the layer with zero width adds none.
  EXPECT_EQ(m.warnings, (std::vector<std::string>{"pixel layers in grey, Lab or 32-bit formats",
                                                  "pixel layers larger than 64 megapixels"}));
}

TEST(Model, MasksAttachedAndAmongChildren) {
  // The return type is spelled out because a lambda cannot deduce one from a braced list. State 2
  // fills the mask with 255 and state 0 with 0, so no tile entries are needed.
  const auto mask = [](std::uint32_t id, std::uint8_t value) -> Fields::Element {
    return {id, tag("MRst"), [=](Fields& m) {
              m.def(tag("Bitm"), id + 1000, tag("DyBm"), [=](Fields& b) {
                b.pair(tag("Frmt"), 6, 0);
                b.u32(tag("BmpW"), 2);
                b.u32(tag("BmpH"), 2);
                b.uint_array(tag("Sta1"), {value == 255 ? 2u : 0u});
              });
            }};
  };
  // An attached mask wins silently over one among the children.
  auto m = read_ok(with_layers({{10, tag("Grup"), [&](Fields& g) {
                                   g.objs(tag("Chld"), {mask(11, 0)});
                                   g.objs(tag("AdCh"), {mask(12, 255), mask(13, 255)});
                                 }}}));
  // The mask among the children is all 0 and the attached ones are 255, so the first sample tells
  // which kind was used. The warning comes from the two attached masks, not from the one that
  // lost.
  const auto& node = m.spreads[0].children[0];
  ASSERT_TRUE(node.mask);
  EXPECT_EQ(node.mask->pixels[0], 255);
  EXPECT_EQ(node.mask->pixels[3], 255);
  EXPECT_EQ(m.warnings, std::vector<std::string>{"several pixel masks on one layer (only the first is used)"});
  // A mask straight on the page is dropped.
  m = read_ok(with_layers({mask(11, 255)}));
  EXPECT_EQ(m.warnings, std::vector<std::string>{"mask layers directly on a page (imported without them)"});
}

// A text object with one block of `text`, runs ending at `ends`, and a character style.
Fields::Element text_object(std::u8string_view text, std::vector<std::uint32_t> ends, Tag frame = tag("TxtF"),
                            const Fields::Body& style = {}) {
  // Ids are fixed: 10 to 15 for the objects, runs from 20, styles from 40. A file can therefore
  // hold one such text object with up to 20 runs. The outer body copies its values because it runs
  // after this function has returned; the inner ones may use references, as they run while the
  // outer one is active.
  return {10, tag("TxtF"), [=](Fields& t) {
            t.def(tag("StSt"), 11, tag("Stry"), [&](Fields& s) {
              s.objs(tag("Blok"), {{12, tag("Blok"), [&](Fields& b) {
                                      b.def(tag("Glyp"), 13, tag("Glyp"), [&](Fields& g) {
                                        // `str` takes plain chars, so the UTF-8 bytes are viewed
                                        // as char without conversion.
                                        g.str(tag("Utf8"), std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
                                      });
                                      b.def(tag("GAtt"), 14, tag("Atts"), [&](Fields& a) {
                                        std::vector<Fields::Element> runs;
                                        for (std::size_t i = 0; i < ends.size(); ++i)
                                          runs.push_back({static_cast<std::uint32_t>(20 + i), tag("Run "), [&, i](Fields& r) {
                                                            // This is where the run ends, counted from the start
                                                            // of the block, not its length. A run starts where
                                                            // the one before it ended.
                                                            r.u32(tag("Indx"), ends[i]);
                                                            r.def(tag("Item"), static_cast<std::uint32_t>(40 + i), tag("CSty"), style);
                                                          }});
                                        a.objs(tag("Runs"), runs);
                                      });
                                    }}});
            });
            // Normal text gets a frame object of class "Frm ", while any other `frame` value is
            // written as the class itself. The box runs from 10 to 110 across and from 20 to 70
            // down.
            t.def(tag("TxtH"), 15, frame == tag("TxtF") ? tag("Frm ") : frame,
                  [](Fields& f) { f.floats(tag("FrmB"), {10, 20, 110, 70}); });
          }};
}

TEST(Model, TextRunsAndFrames) {
  auto m = read_ok(with_layers({text_object(u8"Hello world", {5, 11, 11})}));
  const auto& t = std::get<model::TextFrame>(m.spreads[0].children[0].kind);
  // The ends 5, 11, 11 cover 0 to 5, 5 to 11 and nothing, and the empty third run is left out.
  ASSERT_EQ(t.runs.size(), 2u);
  EXPECT_EQ(t.runs[0].text, "Hello");
  EXPECT_EQ(t.runs[1].text, " world");
  EXPECT_EQ(t.runs[0].size, 12);  // 12 points at 72 dpi
  EXPECT_TRUE(t.framed);
  // The anchor is the left edge of the frame box.
  EXPECT_EQ(t.anchor_x, 10);
  // Runs that go backwards are dropped; the end is clamped to the block.
  m = read_ok(with_layers({text_object(u8"abcdefghijk", {6, 3, 50})}));
  const auto& back = std::get<model::TextFrame>(m.spreads[0].children[0].kind);
  // End 6 gives "abcdef", 3 lies before it and is dropped, and 50 is cut to the 11 letters,
  // leaving 6 to 11.
  ASSERT_EQ(back.runs.size(), 2u);
  EXPECT_EQ(back.runs[1].text, "ghijk");
  // Placeholders never reach the text; a run of only placeholders is dropped.
  m = read_ok(with_layers({text_object(u8"\uFFFC\uFFFCab", {2, 4})}));
  const auto& obj = std::get<model::TextFrame>(m.spreads[0].children[0].kind);
  // Ends count characters, not bytes: the two placeholders take six bytes in UTF-8, yet the first
  // run ends at 2.
  ASSERT_EQ(obj.runs.size(), 1u);
  EXPECT_EQ(obj.runs[0].text, "ab");
  // Artistic text: no column warning, the baseline below the frame's top.
  m = read_ok(with_layers({text_object(u8"x", {1}, tag("ArFr"), [](Fields& s) {
    s.array(tag("Doub"), 10, 11, [](Buf& b, std::uint32_t i) { fixture::putf64(b, i == 0 ? 30 : i == 10 ? 1.5 : 0); });
  })}));
  const auto& art = std::get<model::TextFrame>(m.spreads[0].children[0].kind);
  // The style's `Doub` array sets item 0, the size, to 30 and item 10, the horizontal scale, to
  // 1.5. The scale is what causes the warning.
  EXPECT_FALSE(art.framed);
  EXPECT_EQ(art.runs[0].size, 30);
  EXPECT_EQ(m.warnings, std::vector<std::string>{"horizontally scaled text"});
}

TEST(Preview, RecordAndPngChecks) {
  const auto file_with = [](const Buf& png) {
    // No entries are added, so the file is just a header, an empty table and the thumbnail record.
    fixture::Container c;
    c.png = png;
    return c.bytes();
  };
  const Buf ok_file = file_with(fixture::png(3, 2));
  auto p = preview::preview(ok_file);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(p->width, 3u);
  EXPECT_EQ(p->height, 2u);

  const auto error = [](const Buf& f) {
    auto r = preview::preview(f);
    return r ? std::string() : r.error().display();
  };
  fixture::Container none;
  // Without a PNG the thumbnail offset in the header stays 0, which means there is no preview.
  EXPECT_EQ(error(none.bytes()), "unsupported Affinity file: no embedded preview");
  Buf moved = ok_file;
  // All three values go into the same header field in turn. An offset equal to the file size
  // passes the range check, but no record fits there, so the error differs from the one for size +
  // 1.
  const std::uint64_t at71 = 71, past = moved.size() + 1, at_end = moved.size();
  std::memcpy(moved.data() + 24, &at71, 8);
  EXPECT_EQ(error(moved), "damaged Affinity file: thumbnail overlaps the file header");
  std::memcpy(moved.data() + 24, &past, 8);
  EXPECT_EQ(error(moved), "damaged Affinity file: thumbnail offset outside file");
  std::memcpy(moved.data() + 24, &at_end, 8);
  EXPECT_EQ(error(moved), "damaged Affinity file: truncated record");

  // The limit is inclusive: 4096 passes and 4097 does not.
  EXPECT_EQ(error(file_with(fixture::png(4097, 1))), "Affinity file exceeds a safety limit: preview dimensions must be 1..4096");
  EXPECT_EQ(error(file_with(fixture::png(4096, 1))), "");
  const auto chunks = [&](std::vector<std::pair<std::string, Buf>> list) { return error(file_with(fixture::png(1, 1, &list))); };
  // One row of a 1 × 1 grey image: the filter byte and a single sample.
  const Buf idat = fixture::deflate(Buf(2, 0));
  // The image data is one zlib stream that may be cut anywhere, here after three bytes, as long as
  // its chunks follow each other directly. The next case puts a text chunk between two of them and
  // is refused.
  EXPECT_EQ(chunks({{"IDAT", Buf(idat.begin(), idat.begin() + 3)}, {"IDAT", Buf(idat.begin() + 3, idat.end())}}), "");
  EXPECT_EQ(chunks({{"IDAT", idat}, {"tEXt", {'a', 0, 'b'}}, {"IDAT", idat}}),
            "damaged Affinity file: non-contiguous PNG image data");
  EXPECT_EQ(chunks({{"IDAT", idat}, {"PLTE", {0, 0, 0}}}), "damaged Affinity file: PNG palette order");
  EXPECT_EQ(chunks({}), "damaged Affinity file: PNG has no image data");
  EXPECT_EQ(chunks({{"acTL", Buf(8, 0)}, {"IDAT", idat}}), "unsupported Affinity file: animated PNG preview");
  // The data is the keyword "a", its zero separator and compression method 0. The chunk is refused
  // although it holds no compressed text.
  EXPECT_EQ(chunks({{"zTXt", {'a', 0, 0}}, {"IDAT", idat}}),
            "unsupported Affinity file: compressed PNG metadata in the preview");
  // PNG marks a chunk as critical by a capital first letter, so a reader may not skip an unknown
  // one.
  EXPECT_EQ(chunks({{"IDAT", idat}, {"XyZw", {}}}), "unsupported Affinity file: unknown critical PNG chunk");
  Buf bad_crc = fixture::png(1, 1);
  // Signature 8, length 4, type 4 and the 13 bytes of IHDR lead to byte 29, the first of that
  // chunk's checksum.
  bad_crc[8 + 4 + 4 + 13] ^= 1;
  EXPECT_EQ(error(file_with(bad_crc)), "damaged Affinity file: PNG chunk checksum");
  Buf trailing = fixture::png(1, 1);
  // The extra byte follows IEND but lies inside the record, because `thumbnail` takes its sizes
  // from the whole buffer.
  trailing.push_back(0);
  EXPECT_EQ(error(file_with(trailing)), "damaged Affinity file: PNG end or trailing data");
  // A library is refused before its thumbnail is looked at.
  Buf library = ok_file;
  // Byte 8 is the first of the "nsrP" mark that `header` writes; changing it alone makes the
  // reader see a library.
  library[8] = 'x';
  EXPECT_EQ(error(library),
            "unsupported Affinity file: this Affinity file is a library (assets, brushes or styles), not a document");
}

}  // namespace
}  // namespace ostrel::affinity
