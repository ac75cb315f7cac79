/*
 * Runs the five canvas turns and flips as session commands and checks where pixels, masks,
 * selection, channels, samplers and guides land. Expected places come from hand-written rectangles
 * and from `TurnMap::pixel_map`, which is built with the canvas size before the turn. Documents
 * are built in memory, and results are read back from the session after each command. The last
 * test calls `remap_surface` directly, with no session.
 */
#include "canvas_cmds.hpp"

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/raster/surface.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using cmds::canvas_cmds::TurnKind;
using cmds::canvas_cmds::TurnMap;
using algo::remap::PixelMap;
using algo::remap::remap_surface;

// An empty string stands for success, so comparing with "" both checks the call and prints the
// refusal when it fails.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};

// A W × H document with a red pixel at (0, 0) on its one layer, a layer mask showing (2, 0) only, a
// selection at (1, 0), an alpha channel marked at (0, 1) and a Quick Mask at (2, 1).
void open_document(Session& session, std::uint32_t w, std::uint32_t h) {
  // The marks reach x = 2 and y = 1, so the document must be at least 3 × 2 for all of them to lie
  // on the canvas.
  doc::Document d("Doc", w, h, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::painted_layer("P", {0, 0, 1, 1}));
  const float on[1] = {1};
  d.layers[0].mask = doc::LayerMask::hide_all();
  // Rectangles are half-open, left, top, right, bottom: {2, 0, 3, 1} is the single pixel (2, 0).
  // The mask starts fully hidden so that this pixel alone makes up its content bounds.
  d.layers[0].mask->surface.fill_rect({2, 0, 3, 1}, on);
  doc::AlphaChannel quick;
  quick.surface.fill_rect({2, 1, 3, 2}, on);
  d.quick_mask = quick;
  raster::Surface selection(GREY8);
  selection.fill_rect({1, 0, 2, 1}, on);
  d.selection = selection;
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface.fill_rect({0, 1, 1, 2}, on);
  d.channels.push_back(alpha);
  session.add_document(std::move(d), std::nullopt);
}

// Call this again after a command: a turn puts a new document in the session, and a reference
// taken earlier still means the old one.
const doc::Document& doc_of(Session& s) {
  return s.active_doc()->document();
}

TEST(CanvasTurn, MovesEveryPixelToItsPlace) {
  struct Case {
    const char* command;
    const char* label;
    TurnKind kind;
    geom::Size size;
    geom::Rect red;
  };
  // `red` is where the pixel at (0, 0) of the 3 × 2 canvas ends up. Clockwise, (x, y) goes to (1 −
  // y, x), so it lands on (1, 0); counter-clockwise it goes to (y, 2 − x), which is (0, 2).
  const Case cases[] = {
      {"image.imageRotation.90cw", "Rotate Canvas", TurnKind::Rotate90Cw, {2, 3}, {1, 0, 2, 1}},
      {"image.imageRotation.90ccw", "Rotate Canvas", TurnKind::Rotate90Ccw, {2, 3}, {0, 2, 1, 3}},
      {"image.imageRotation.flipCanvasHorizontal",
       "Flip Canvas Horizontal",
       TurnKind::FlipHorizontal,
       {3, 2},
       {2, 0, 3, 1}},
      {"image.imageRotation.flipCanvasVertical",
       "Flip Canvas Vertical",
       TurnKind::FlipVertical,
       {3, 2},
       {0, 1, 1, 2}},
      {"image.imageRotation.180", "Rotate Canvas", TurnKind::Rotate180, {3, 2}, {2, 1, 3, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Session session;
    open_document(session, 3, 2);
    // Keeps the original document alive, so that the check after undo can ask for this very object
    // and not merely an equal one.
    const ops::DocumentRef before = session.active_doc()->doc;
    auto r = session.execute(c.command, Value::object());
    ASSERT_EQ(error_of(r), "");
    EXPECT_EQ(*r, Value());
    const doc::Document& d = doc_of(session);
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(d.layers[0].content.raster()->content_bounds(), c.red);
    EXPECT_EQ(session.active_doc()->history.current_label(), c.label);
    EXPECT_EQ(session.active_doc()->history.undo_entries().size(), 1u);
    // Selection and channel follow the same map as the layer.
    // Mask, selection, channel and Quick Mask follow the same map as the layer.
    const PixelMap map = TurnMap{3, 2, c.kind}.pixel_map();
    // Gives the one-pixel rectangle a source pixel moves to. Under the clockwise turn (2, 1) maps
    // to (0, 2), giving {0, 2, 1, 3}.
    const auto at = [&](int x, int y) {
      const auto [tx, ty] = map(x, y);
      return geom::Rect{int(tx), int(ty), int(tx) + 1, int(ty) + 1};
    };
    EXPECT_EQ(d.layers[0].mask->surface.content_bounds(), at(2, 0));
    EXPECT_EQ(d.selection->content_bounds(), at(1, 0));
    EXPECT_EQ(d.channels[0].surface.content_bounds(), at(0, 1));
    EXPECT_EQ(d.quick_mask->surface.content_bounds(), at(2, 1));

    ASSERT_TRUE(session.undo());
    EXPECT_EQ(session.active_doc()->doc, before);
  }
}

TEST(CanvasTurn, RoundTripsGiveTheSamePixels) {
  struct Case {
    const char* command;
    int times;
  };
  // `times` is how many runs add up to no change: four quarter turns, or two of a half turn or
  // flip. After an odd number of quarter turns the 700 × 300 canvas is 300 × 700, so both shapes
  // get turned.
  const Case cases[] = {{"image.imageRotation.90cw", 4},
                        {"image.imageRotation.90ccw", 4},
                        {"image.imageRotation.180", 2},
                        {"image.imageRotation.flipCanvasHorizontal", 2},
                        {"image.imageRotation.flipCanvasVertical", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Content across tile borders and outside the canvas, with a Quick Mask.
    doc::Document d("Doc", 700, 300, color::ColorMode::Rgb, color::SampleType::U16);
    doc::Layer layer = doc::Layer::raster("P", {color::ColorMode::Rgb, color::SampleType::U16, true});
    const float teal[4] = {0, 0.5f, 0.25f, 1};
    layer.content.raster()->fill_rect({-20, 250, 530, 290}, teal);
    // A half-transparent pixel in the last column of the top row: a map off by one would push it
    // over the edge, and a lost alpha would show.
    layer.content.raster()->write_pixel(699, 0, std::vector<float>{1, 1, 1, 0.5f});
    layer.mask = doc::LayerMask::hide_all();
    const float grey[1] = {0.5f};
    layer.mask->surface.fill_rect({100, 0, 400, 10}, grey);
    d.layers.push_back(std::move(layer));
    doc::AlphaChannel quick;
    quick.surface.fill_rect({0, 0, 300, 300}, grey);
    d.quick_mask = quick;
    Session session;
    // The document is passed by copy, since `d` is what the result is compared with below.
    session.add_document(d, std::nullopt);
    for (int i = 0; i < c.times; ++i) ASSERT_EQ(error_of(session.execute(c.command, Value())), "");
    const doc::Document& after = doc_of(session);
    EXPECT_EQ(after.size, d.size);
    EXPECT_EQ(*after.layers[0].content.raster(), *d.layers[0].content.raster());
    EXPECT_EQ(after.layers[0].mask->surface, d.layers[0].mask->surface);
    EXPECT_EQ(after.quick_mask->surface, d.quick_mask->surface);
    // The document had no selection, and the turns must not leave one behind.
    EXPECT_FALSE(after.selection);
  }
}

TEST(CanvasTurn, OneQuarterTurnMatchesThePixelMapEverywhere) {
  doc::Document d("Doc", 600, 280, color::ColorMode::Rgb, color::SampleType::U8);
  doc::Layer layer = test::pixel_layer("P");
  // `s` refers to the surface of the local layer, which is later copied into the document, so it
  // still holds the unturned pixels when the comparison reads it.
  raster::Surface& s = *layer.content.raster();
  for (int y = 0; y < 280; y += 7) {
    // Only every 13th column of every 7th row is written, each with its own red and green steps,
    // so the full comparison also covers the untouched pixels between them.
    for (int x = 0; x < 600; x += 13)
      s.write_pixel(x, y, std::vector<float>{x / 600.0f, y / 280.0f, 0.5f, 1});
  }
  d.layers.push_back(layer);
  Session session;
  session.add_document(d, std::nullopt);
  ASSERT_EQ(error_of(session.execute("image.imageRotation.90cw", Value())), "");
  const raster::Surface& turned = *doc_of(session).layers[0].content.raster();
  const PixelMap map = TurnMap{600, 280, TurnKind::Rotate90Cw}.pixel_map();
  std::vector<float> a(4), b(4);
  for (int y = 0; y < 280; ++y) {
    for (int x = 0; x < 600; ++x) {
      const auto [tx, ty] = map(x, y);
      s.read_pixel(x, y, a);
      turned.read_pixel(int(tx), int(ty), b);
      // Both sides are read from stored surfaces, so rounding to the sample depth has already
      // happened and exact equality is fair. ASSERT stops at the first wrong pixel instead of
      // reporting up to 168,000.
      ASSERT_EQ(a, b) << x << "," << y;
    }
  }
}

TEST(CanvasTurn, SamplersAndGuidesFollow) {
  Session session;
  open_document(session, 10, 4);
  session.active_doc()->samplers = {{0.5, 0.5}, {9, 3}};
  {
    // The guides are set on a copy that replaces the session's document, because the held one is
    // read-only. Samplers belong to the open-document state, so they are set there directly.
    auto d = std::make_shared<doc::Document>(doc_of(session));
    d->guides.horizontal = {1};
    d->guides.vertical = {3};
    session.active_doc()->doc = d;
  }
  ASSERT_EQ(error_of(session.execute("image.imageRotation.flipCanvasHorizontal", Value())), "");
  // Samplers mirror like pixel indexes, x to 9 − x on the 10-wide canvas: 0.5 becomes 8.5. Guides
  // lie on pixel edges and mirror about the full width: 3 becomes 10 − 3 = 7.
  EXPECT_EQ(session.active_doc()->samplers, (std::vector<geom::Point>{{8.5, 0.5}, {0, 3}}));
  EXPECT_EQ(doc_of(session).guides.vertical, std::vector<double>{7});
  EXPECT_EQ(doc_of(session).guides.horizontal, std::vector<double>{1});

  // On the 4-high canvas a point (x, y) goes to (3 − y, x).
  ASSERT_EQ(error_of(session.execute("image.imageRotation.90cw", Value())), "");
  EXPECT_EQ(session.active_doc()->samplers, (std::vector<geom::Point>{{2.5, 8.5}, {0, 0}}));
  // A quarter turn swaps the axes: the horizontal guide at 1 becomes vertical at 4 − 1 = 3, and
  // the vertical one at 7 becomes horizontal at 7.
  EXPECT_EQ(doc_of(session).guides.vertical, std::vector<double>{3});
  EXPECT_EQ(doc_of(session).guides.horizontal, std::vector<double>{7});
}

TEST(CanvasTurn, NeedsADocument) {
  Session session;
  EXPECT_EQ(error_of(session.execute("image.imageRotation.180", Value())),
            "command `image.imageRotation.180` is not available right now: no document open");
  // Called directly, `turn` skips the availability check that `execute` makes, so it needs its own
  // refusal when no document is open.
  EXPECT_EQ(error_of(cmds::canvas_cmds::turn(session, "Rotate Canvas", TurnKind::Rotate180)), "no active document");
}

TEST(RemapSurface, MovesContentOutsideTheCanvasAndKeepsTheDefault) {
  const float white[1] = {1};
  raster::Surface s = raster::Surface::with_default(GREY8, white);
  const float black[1] = {0};
  s.fill_rect({-5, 0, -4, 1}, black);
  // The flip sends x to 9 − x even beyond the canvas: −5 becomes 14. The black pixel is the
  // content here because it differs from the white default.
  const raster::Surface out = remap_surface(s, TurnMap{10, 4, TurnKind::FlipHorizontal}.pixel_map());
  EXPECT_EQ(out.content_bounds(), (geom::Rect{14, 0, 15, 1}));
  EXPECT_EQ(out.default_pixel(), std::vector<float>{1});
  EXPECT_EQ(out.format(), GREY8);
  // The input is untouched; an all-default surface gives an empty one.
  EXPECT_EQ(s.content_bounds(), (geom::Rect{-5, 0, -4, 1}));
  EXPECT_TRUE(remap_surface(raster::Surface(GREY8), PixelMap{}).tiles().empty());
}

}  // namespace
}  // namespace ostrel::engine
