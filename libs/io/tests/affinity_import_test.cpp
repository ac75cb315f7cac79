/*
 * Checks the import of Affinity files at two levels. The AffinityImport tests pass whole files,
 * real ones from the test data or small ones put together with the fixture writer, through the
 * import entry point and look at the document, flags and warnings that come out. The
 * AffinityBuilder tests skip the file format: they fill model nodes by hand, give them to a
 * Builder and look at the single layer, path or fill it returns. A Builder gathers its warnings
 * over its whole life, so the order of calls within a test matters wherever warnings are compared.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "../../affinity/tests/fixture.hpp"
#include "affinity/builder.hpp"
#include "helpers.hpp"
#include "ostrel/affinity/preview.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/compose/render.hpp"

namespace ostrel::io {
namespace {

namespace fx = ::ostrel::affinity::fixture;
namespace model = ::ostrel::affinity::model;
namespace apaint = ::ostrel::affinity::paint;
using ::ostrel::affinity::tag;
using fx::Fields;
using test::Bytes;

// Fixes the group depth and passes an empty interrupt, so that the tests vary only the file name
// and the bytes.
std::expected<ImportResult, IoError> import(const std::string& path, const Bytes& bytes) {
  return import_with_svg_group_depth_and_interrupt(path, bytes, SVG_GROUP_DEPTH, {});
}

// Keeps the order of the layers, so one comparison checks count, order and names together.
std::vector<std::string> names(const std::vector<doc::Layer>& layers) {
  std::vector<std::string> out;
  for (const doc::Layer& l : layers) out.emplace_back(l.name.str());
  return out;
}

// The match ignores case and looks only at the last extension of the last path component:
// "x.afphoto.png" fails on its ending and "dir.af/file" because the dot belongs to the directory.
// A name that is nothing but the extension still counts.
TEST(AffinityImport, NamesThatAreAffinityFiles) {
  for (const char* yes : {"x.AFPHOTO", "C:\\docs\\book.afpub", "a.af", "dir/.afdesign"})
    EXPECT_TRUE(affinity::has_extension(yes)) << yes;
  for (const char* no : {"x.afphoto.png", "afphoto", "dir.af/file", "x.afp"})
    EXPECT_FALSE(affinity::has_extension(no)) << no;
}

// Mean absolute difference, over every channel, between the rendered document and the file's own
// preview picture sampled at the matching points.
double difference_to_preview(const std::string& file) {
  const Bytes bytes = test::read_bytes(test::testdata("affinity/" + file));
  auto opened = import(file, bytes);
  EXPECT_TRUE(opened) << opened.error().message();
  auto rendered = compose::flatten(opened->document);
  EXPECT_TRUE(rendered);
  const auto preview = ::ostrel::affinity::preview::preview(bytes);
  EXPECT_TRUE(preview);
  auto png = codecs::decode(preview->png);
  EXPECT_TRUE(png);
  // Converted to four 8-bit channels whatever the PNG holds, because the indexing below steps 4
  // bytes a pixel.
  const codecs::Image rgba = png->convert(codecs::ChannelLayout::Rgba, codecs::SampleType::U8);
  const std::uint32_t w = opened->document.size.width, h = opened->document.size.height;
  double sum = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Maps the centre of each document pixel into the preview, in whole numbers. With a width of
      // 180 against 512, x = 0 reads column 1 × 512 / 360 = 1 and x = 179 reads 359 × 512 / 360 =
      // 510. As 2x + 1 stays below 2w, the index never reaches the preview's width.
      const std::uint32_t px = (x * 2 + 1) * rgba.width / (2 * w), py = (y * 2 + 1) * rgba.height / (2 * h);
      const auto& ours = rendered->pixels[std::size_t{y} * w + x];
      const std::uint8_t* theirs = &rgba.pixels[(std::size_t{py} * rgba.width + px) * 4];
      for (int c = 0; c < 3; ++c) {
        // Both over white: the preview is drawn over the page colour.
        const double o = 255 * (ours[c] * ours[3] + (1 - ours[3]));
        // The rendered pixels run from 0 to 1 and the preview's from 0 to 255, so both are brought
        // to 0 to 255 here. A black preview pixel with alpha 128 becomes 0 + 127 = 127.
        const double t = theirs[c] * theirs[3] / 255.0 + (255 - theirs[3]);
        sum += std::abs(o - t);
      }
    }
  // Three colour channels a pixel; alpha only enters through the blend over white. The result is
  // in 8-bit levels, so a limit of 0.5 is half a level on average.
  return sum / (3.0 * w * h);
}

// Each block opens one real file and checks the feature it exercises: shapes, blend modes,
// colours, layer count, placed pixels. The comparison with the previews comes last and covers what
// the structural checks cannot, namely that the result also looks right.
TEST(AffinityImport, RealFilesOpenWithTheirLayersAndLookLikeTheirPreviews) {
  {
    auto r = import("shape_test.afdesign", test::read_bytes(test::testdata("affinity/shape_test.afdesign")));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_TRUE(r->import_only);
    EXPECT_FALSE(r->preview_only);
    EXPECT_TRUE(r->warnings.empty());
    const doc::Document& d = r->document;
    EXPECT_EQ(d.size.width, 180u);
    EXPECT_EQ(names(d.layers), (std::vector<std::string>{"Background", "Layer1"}));
    const auto& shapes = d.layers[1].content.group()->children;
    EXPECT_EQ(names(shapes), (std::vector<std::string>{"Square STar", "Star", "Ellipse", "Cloud", "Rectangle", "Heart",
                                                       "Rounded Rectangle"}));
    // The shapes must arrive as live vector shapes that keep both fill and stroke, not as pixels.
    for (const doc::Layer& s : shapes) {
      ASSERT_TRUE(s.content.shape());
      EXPECT_TRUE(s.content.shape()->fill);
      EXPECT_TRUE(s.content.shape()->stroke);
    }
    // The file's layer becomes a group, and pass-through lets its children blend with what lies
    // beneath the group.
    EXPECT_EQ(d.layers[1].blend, color::blend::BlendMode::PassThrough);
  }
  {
    auto r = import("layer_mode.afdesign", test::read_bytes(test::testdata("affinity/layer_mode.afdesign")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->document.layers.size(), 31u);
    EXPECT_EQ(r->document.layers[5].name.str(), "Multiply");
    EXPECT_EQ(r->document.layers[5].blend, color::blend::BlendMode::Multiply);
    EXPECT_EQ(r->document.layers[26].name.str(), "Average");
    EXPECT_EQ(r->document.layers[26].blend, color::blend::BlendMode::Normal);
    // The whole list is compared, so a mode without an equivalent falls back to Normal and is
    // reported, and nothing else in the file may raise a warning.
    EXPECT_EQ(r->warnings, std::vector<std::string>{
                               "Affinity: the Average, Negation, Reflect, Glow and Erase blend modes import as Normal."});
  }
  {
    auto r = import("color.afdesign", test::read_bytes(test::testdata("affinity/color.afdesign")));
    ASSERT_TRUE(r);
    const auto& shapes = r->document.layers[1].content.group()->children;
    ASSERT_EQ(shapes.size(), 4u);
    const auto* red = shapes[0].content.shape()->fill->solid();
    ASSERT_TRUE(red);
    EXPECT_FLOAT_EQ(red->c[0], 1);
    EXPECT_FLOAT_EQ(red->c[1], 0);
  }
  {
    auto r = import("layer_test.afdesign", test::read_bytes(test::testdata("affinity/layer_test.afdesign")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->document.layers.size(), 51u);
    // Index and name agree at 50, so a layer lost or doubled on the way would show here.
    EXPECT_EQ(r->document.layers[50].name.str(), "Layer50");
  }
  {
    auto r = import("raster_test.afdesign", test::read_bytes(test::testdata("affinity/raster_test.afdesign")));
    ASSERT_TRUE(r);
    const auto& kids = r->document.layers[1].content.group()->children;
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_TRUE(kids[0].content.raster());
    EXPECT_EQ(kids[0].name.str(), "Image");
  }
  // Fills and pixels match the picture Affinity drew; outlines differ only by their antialiasing at the
  // preview's larger size (its strokes are sampled here at single points).
  for (const char* f : {"color.afdesign", "raster_test.afdesign", "layer_mode.afdesign"})
    EXPECT_LT(difference_to_preview(f), 0.5) << f;
  EXPECT_LT(difference_to_preview("shape_test.afdesign"), 10.0);
}

// A spread of the given width with one shape on it.
Fields::Element spread(std::uint32_t id, double width, std::size_t pages = 1) {
  // The lambdas are kept in the element and run after this function has returned, hence the
  // capture by value. A spread uses two ids, its own and id + 1 for the group inside it, so
  // callers space the ids out, as with 10 and 20.
  return {id, tag("Sprd"), [=](Fields& s) {
            s.floats(tag("SprB"), {0, 0, width, 100});
            // The page count is written only when there is more than one page, so the single-page
            // spreads also test a file without that field.
            if (pages > 1) s.u32(tag("PagC"), static_cast<std::uint32_t>(pages));
            s.objs(tag("Chld"), {{id + 1, tag("Grup"), [](Fields& g) { g.str(tag("Desc"), "G"); }}});
          }};
}

// Wraps the spreads as the children of one root object, which takes id 1.
Bytes document_of(std::vector<Fields::Element> spreads) {
  return fx::file(fx::stream(tag("Doc "), [&](Fields& r) {
    r.def(tag("DocR"), 1, tag("Docu"), [&](Fields& d) { d.objs(tag("Chld"), spreads); });
  }));
}

TEST(AffinityImport, SpreadsLaidOutSideBySide) {
  auto r = import("two.afdesign", document_of({spread(10, 1000), spread(20, 1000)}));
  ASSERT_TRUE(r) << r.error().message();
  const doc::Document& d = r->document;
  // Two spreads of 1000 with a gap of 64 between them: 1000 + 64 + 1000 = 2064, and the second
  // starts at 1064.
  EXPECT_EQ(d.size.width, 2064u);
  ASSERT_EQ(names(d.layers), (std::vector<std::string>{"Page 1", "Page 2"}));
  EXPECT_EQ(d.layers[1].content.group()->artboard->rect, (geom::Rect{1064, 0, 2064, 100}));
  EXPECT_EQ(names(d.layers[1].content.group()->children), std::vector<std::string>{"G"});

  r = import("facing.afdesign", document_of({spread(10, 400, 2)}));
  ASSERT_TRUE(r);
  EXPECT_EQ(names(r->document.layers), std::vector<std::string>{"Page 1"});
  EXPECT_EQ(r->document.layers[0].content.group()->artboard->rect, (geom::Rect{0, 0, 200, 100}));
  EXPECT_EQ(r->warnings, std::vector<std::string>{"Affinity: facing pages import as one artboard per spread."});

  // A lone single-page spread gets no artboard: its content lies directly on the canvas, above a
  // Background layer that stores no tiles and is therefore transparent.
  r = import("one.afdesign", document_of({spread(10, 300)}));
  ASSERT_TRUE(r);
  EXPECT_EQ(names(r->document.layers), (std::vector<std::string>{"Background", "G"}));
  EXPECT_TRUE(r->document.layers[0].content.raster()->tiles().empty());

  // The limit is inclusive: 300,000 opens and 300,001 is refused.
  EXPECT_TRUE(import("wide.afdesign", document_of({spread(10, 300000)})));
  EXPECT_EQ(import("wider.afdesign", document_of({spread(10, 300001)})).error().message(),
            "unsupported: the Affinity document is larger than 300 000 pixels on a side");
}

// The entry is built to fail its checksum, so the document proper cannot be read and the import
// has to fall back to the embedded PNG. The result is marked both preview_only and import_only.
TEST(AffinityImport, ThePreviewStandsInForAnUnreadableDocument) {
  fx::Container c;
  c.entries.push_back({"doc.dat", {1, 2, 3}, fx::Compression::Deflate, 0, false, 99});
  c.png = fx::png(8, 4);
  const Bytes damaged = c.bytes();
  auto r = import("x.afphoto", damaged);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(r->preview_only);
  EXPECT_TRUE(r->import_only);
  EXPECT_EQ(names(r->document.layers), std::vector<std::string>{"Affinity preview"});
  EXPECT_EQ(r->document.layers[0].locks, doc::Locks{});
  ASSERT_FALSE(r->warnings.empty());
  // The warning carries the reason the document failed and the size of the preview, here the 8 × 4
  // given to the fixture's PNG.
  EXPECT_EQ(r->warnings[0],
            "The native Affinity document could not be read (damaged Affinity file: archive entry checksum mismatch). "
            "Opened only its embedded 8\u00D74 PNG preview, which may be smaller than the document: no layers, vectors, "
            "text or pages. Save a new copy; the Affinity source cannot be saved back. Export PSD or PNG from Affinity "
            "for full-resolution artwork.");
  // With no preview to fall back to, the import fails, and the error gives both reasons, the
  // document's first.
  c.png.reset();
  EXPECT_EQ(import("x.afphoto", c.bytes()).error().message(),
            "unsupported: damaged Affinity file: archive entry checksum mismatch; its embedded preview can't be read "
            "either (unsupported Affinity file: no embedded preview)");
}

// Everything but kind and name stays at the model's defaults; tests set further fields on the
// returned node.
model::Node node_of(model::Kind kind, std::string name = {}) {
  model::Node n;
  n.kind = std::move(kind);
  n.name = std::move(name);
  return n;
}

TEST(AffinityBuilder, NamesArtboardsAndBlendModes) {
  affinity::Builder b(100, 100, 72);
  // A node without a name is named after its kind.
  EXPECT_EQ(b.layer(node_of(model::Vector{}), {}, false)->name.str(), "Shape");
  EXPECT_EQ(b.layer(node_of(model::Scope{}), {}, false)->name.str(), "Layer");
  EXPECT_EQ(b.layer(node_of(model::Group{}), {}, false)->content.group()->children.size(), 0u);
  // An Empty node gives no layer by itself, but does once it has a child, as the next lines show;
  // an empty Group is kept.
  EXPECT_FALSE(b.layer(node_of(model::Empty{}), {}, false));
  model::Node holder = node_of(model::Empty{});
  holder.children.push_back(node_of(model::Group{}));
  EXPECT_EQ(b.layer(holder, {}, false)->name.str(), "Group");

  model::Artboard board;
  board.bounds = {10, 10, 50, 40};
  board.fills.push_back(apaint::Color{apaint::ColorModel::Rgb, 1, 0, 0, 1, 0});
  // The last argument decides what becomes of an artboard: with true it stays a real one with its
  // own background, with false it turns into a group cut to the board's rectangle by a vector mask
  // of four knots.
  const auto top = b.layer(node_of(board), {}, true);
  ASSERT_TRUE(top->content.group()->artboard);
  EXPECT_EQ(top->content.group()->artboard->rect, (geom::Rect{10, 10, 50, 40}));
  EXPECT_TRUE(top->content.group()->artboard->background.custom());
  const auto nested = b.layer(node_of(board), {}, false);
  EXPECT_FALSE(nested->content.group()->artboard);
  ASSERT_TRUE(nested->vector_mask);
  EXPECT_EQ(nested->vector_mask->path.subpaths[0].knots.size(), 4u);

  // Twenty layers raise the same warning, yet the list below holds it once: a Builder does not
  // repeat itself. The texts here lack the "Affinity: " prefix and the full stop that the imported
  // result shows.
  for (int i = 0; i < 20; ++i) {
    model::Node glow = node_of(model::Group{});
    glow.blend = model::Blend::Glow;
    b.layer(glow, {}, false);
  }
  EXPECT_EQ(b.warnings(), (std::vector<std::string>{"artboards inside groups import as masked groups",
                                                    "the Average, Negation, Reflect, Glow and Erase blend modes import as Normal"}));
}

TEST(AffinityBuilder, PathsGradientsAndStrokes) {
  affinity::Builder b(100, 100, 72);
  model::SubPath closed;
  closed.start = {0, 0};
  closed.closed = true;
  // The last segment ends at (0, 1e-10), near enough to the start at (0, 0) to count as the same
  // point. Closed, the path therefore merges the two: 3 knots, with the first taking (4, 4) as its
  // incoming control point. Left open, the same segments keep all 4 knots.
  closed.segments = {{{{1, 1}, {2, 2}, {10, 0}}}, {{{10, 0}, {10, 10}, {10, 10}}}, {{{3, 3}, {4, 4}, {0, 1e-10}}}};
  model::SubPath open = closed;
  open.closed = false;
  const auto p = b.path({closed, open}, {}, true);
  ASSERT_EQ(p.subpaths.size(), 2u);
  EXPECT_EQ(p.subpaths[0].knots.size(), 3u);
  EXPECT_EQ(p.subpaths[0].knots[0].in_ctrl, (geom::Point{4, 4}));
  EXPECT_EQ(p.subpaths[1].knots.size(), 4u);
  EXPECT_EQ(p.subpaths[1].op, doc::vector::PathOp::Join);
  EXPECT_EQ(p.fill_rule, doc::vector::FillRule::EvenOdd);

  apaint::Gradient g;
  g.shape = apaint::GradientShape::Radial;
  g.transform = {10, 0, 0, 10.05, 0, 0};  // handle lengths half a per cent apart: still circular
  const apaint::Color c{apaint::ColorModel::Rgb, 0, 0, 1, 0.5, 0};
  // Each stop holds a colour, a position and the midpoint towards the next stop. Three stops make
  // two intervals and so two midpoints; the last stop's value goes unused.
  g.stops = {{c, 0, 0.5}, {c, 0.5, 1}, {c, 1, 0}};
  const auto f = b.fill(g, {0, 0, 100, 100}, {});
  ASSERT_TRUE(f && f->gradient());
  ASSERT_EQ(f->gradient()->midpoints.size(), 2u);
  EXPECT_FLOAT_EQ(f->gradient()->midpoints[0], 0.5f);
  // A midpoint at the very end of its interval does not stay at 1 but is drawn in to about 0.87.
  EXPECT_NEAR(f->gradient()->midpoints[1], 0.8706, 1e-4);
  // The colour's alpha of 0.5 moves to the opacity stops, leaving the colour stop opaque; kept in
  // both places it would count twice.
  EXPECT_EQ(f->gradient()->opacity_stops[0].second, 0.5f);
  EXPECT_EQ(f->gradient()->stops[0].second.alpha, 1.0f);
  EXPECT_TRUE(b.warnings().empty());
  // Handles of 10 and 10.2 are two per cent apart, which is past the tolerance, so the warning
  // appears; the empty list just above shows that 10.05 did not raise it.
  g.transform = {10, 0, 0, 10.2, 0, 0};
  b.fill(g, {0, 0, 100, 100}, {});
  EXPECT_EQ(b.warnings(), std::vector<std::string>{"elliptical gradients import as circular ones"});

  model::Vector v;
  v.path = {closed};
  apaint::Stroke s;
  s.paint = c;
  s.width = 4;
  s.dashes = std::vector<double>{8, 4};
  s.dash_phase = 2;
  v.strokes.push_back(s);
  const auto shape = b.layer(node_of(v), {}, false);
  const auto& stroke = *shape->content.shape()->stroke;
  // Dashes and their offset come out in multiples of the stroke width: with a width of 4, 8 and 4
  // become 2 and 1, and the phase of 2 becomes 0.5.
  EXPECT_EQ(stroke.dashes, (std::vector<float>{2, 1}));
  EXPECT_EQ(stroke.dash_offset, 0.5f);
}

TEST(AffinityBuilder, PicturesOnTheCanvas) {
  affinity::Builder b(64, 64, 72);
  model::Raster red;
  red.width = red.height = 2;
  red.pixels = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  // Whole-pixel offsets copy pixel for pixel; partly off the canvas is cut at the edge.
  red.transform = {1, 0, 0, 1, 63, 5};
  // At offset 63 on a canvas 64 wide, only the first of the picture's two columns lies inside.
  const auto layer = b.layer(node_of(model::Picture{red}), {}, false);
  ASSERT_TRUE(layer && layer->content.raster());
  // The bounds are those of whole tiles, so a few pixels near the origin report the full first 256
  // × 256 tile.
  EXPECT_EQ(layer->content.raster()->tile_bounds(), (geom::Rect{0, 0, 256, 256}));
  // A picture over more than 64 megapixels of canvas is left out; a degenerate one silently.
  affinity::Builder big(10000, 10000, 72);
  // The 2 × 2 picture scales to 8193 × 8192, just over 64 × 1,048,576 = 8192 × 8192 pixels, and
  // the canvas of 10,000 is large enough not to cut it below the limit.
  red.transform = {4096.5, 0, 0, 4096, 0, 0};
  EXPECT_FALSE(big.layer(node_of(model::Picture{red}), {}, false));
  EXPECT_EQ(big.warnings(), std::vector<std::string>{"images larger than 64 megapixels on the canvas were left out"});
  // The determinant is 1 × 1 − 1 × 1 = 0, so the picture has no area. That it is dropped without a
  // warning shows in the list at the end, which holds only the undecodable image.
  red.transform = {1, 1, 1, 1, 0, 0};
  EXPECT_FALSE(b.layer(node_of(model::Picture{red}), {}, false));
  // An embedded file that does not decode: the group of the children, or nothing.
  model::EncodedPicture junk{{1, 2, 3}, {}, 2, 2};
  EXPECT_FALSE(b.layer(node_of(model::Picture{junk}), {}, false));
  EXPECT_EQ(b.warnings(), std::vector<std::string>{"an embedded image that could not be decoded was left out"});
}

// Covers a framed text under a scaling transform: the scale has to go into the font size and the
// box, so that the layer's own transform only moves it.
TEST(AffinityBuilder, TextRunsBecomeStyledText) {
  affinity::Builder b(200, 200, 144);
  model::TextFrame t;
  t.framed = true;
  t.rect = {10, 20, 110, 70};
  t.transform = {2, 0, 0, 2, 0, 0};
  model::TextRun run;
  // The bytes are U+2029, the paragraph separator, which comes out as "\r". The literal is split
  // because a "b" straight after \xA9 would be read as another hex digit.
  run.text = "a\xE2\x80\xA9" "b";
  run.family = "Inter";
  run.weight = 50;
  run.size = 24;
  run.tracking = 0.05;
  run.paint = apaint::Color{apaint::ColorModel::Rgb, 0, 1, 0, 1, 0};
  model::TextRun heavy = run;
  heavy.text = "c";
  heavy.weight = 1000;
  t.runs = {run, heavy};
  model::Node n = node_of(t);
  // The child makes the text node a group with the text as its first member. The opacity goes to
  // the group alone; on the text as well it would multiply to 0.25.
  n.opacity = 0.5;
  n.children.push_back(node_of(model::Group{}));
  const auto layer = b.layer(n, {}, false);
  ASSERT_TRUE(layer && layer->content.group());
  EXPECT_FLOAT_EQ(layer->opacity, 0.5f);
  const doc::Layer& member = layer->content.group()->children[0];
  EXPECT_FLOAT_EQ(member.opacity, 1);
  const doc::TextLayer& text = *member.content.text();
  EXPECT_EQ(text.text, "a\rbc");
  ASSERT_EQ(text.runs.size(), 2u);
  // Counted in the converted text, "a\rb", where the separator is one character and not its three
  // source bytes.
  EXPECT_EQ(text.runs[0].len, 3u);
  // Weights are held to the range 100 to 900: 50 rises to 100 and 1000 falls to 900.
  EXPECT_EQ(text.runs[0].style.weight, 100);
  EXPECT_EQ(text.runs[1].style.weight, 900);
  EXPECT_FLOAT_EQ(text.runs[0].style.size_pt, 24.0f);  // 24 × 2 × 72 / 144
  // Tracking goes from a fraction to thousandths: 0.05 × 1000 = 50.
  EXPECT_FLOAT_EQ(text.runs[0].style.tracking, 50);
  EXPECT_FLOAT_EQ(text.runs[0].style.color.c[1], 1);
  const auto* box = text.shape.as_box();
  ASSERT_TRUE(box);
  // The frame runs from 10 to 110, so it is 100 wide, doubled by the transform.
  EXPECT_FLOAT_EQ(box->width, 200);
  // The frame's corner (10, 20) doubled gives the shift (20, 40), and no scale remains; keeping it
  // here too would enlarge the text twice.
  EXPECT_EQ(text.transform, (geom::Affine{{1, 0, 0, 1, 20, 40}}));
}

}  // namespace
}  // namespace ostrel::io
