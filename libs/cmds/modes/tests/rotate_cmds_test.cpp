/*
 * Runs the canvas turn command on small documents in fresh sessions and checks the resulting size,
 * pixels, history and attached marks against values worked out by hand. Most tests build a
 * document through open(), execute image.rotation.arbitrary with JSON parameters and read the
 * result back through the returned DocState. Where a test needs something open() does not provide,
 * it copies the current document, edits the copy and publishes it before the command runs. The
 * tests at the end compare the band-wise turn of a flat picture with the session's turn, byte for
 * byte, using session_turn() as the reference.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "mode_test_helpers.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "rotate_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"
#include "text_refresh_fault.hpp"

namespace ostrel::engine {
namespace {

using namespace mode_test;
using base::json::Value;
using color::ColorMode;
using color::PixelFormat;
using color::SampleType;
using raster::Surface;

// One 8-bit sample without alpha, so bytes() on such a surface gives a single number. Channels,
// selections and masks here all use it.
const PixelFormat GREY8{ColorMode::Grayscale, SampleType::U8, false};

// A w × h RGB document whose layer "Layer" holds a red pixel at (x, y) = (1, 2) and a blue block
// at the right-hand edge; an alpha channel marks the same pixel.
DocState& open(Session& s, std::uint32_t w, std::uint32_t h, bool background = false) {
  // With a background the document already holds one layer, so "Layer" ends up at index 1; without
  // it "Layer" is at index 0. Tests that index the layers directly depend on this.
  doc::Document d = background ? doc::Document::with_background("Doc", w, h, ColorMode::Rgb, SampleType::U8,
                                                                 color::Color{ColorMode::Rgb, {0, 1, 0, 0}, 1})
                               : doc::Document("Doc", w, h, ColorMode::Rgb, SampleType::U8);
  doc::Layer layer = test::painted_layer("Layer", {1, 2, 2, 3});
  const float blue[4] = {0, 0, 1, 1};
  // Three columns over the full height, x from w − 3 up to but not including w. Together with the
  // lone red pixel this makes the picture asymmetric, so a turn the wrong way or a mirrored result
  // shows.
  layer.content.raster()->fill_rect({std::int32_t(w) - 3, 0, std::int32_t(w), std::int32_t(h)}, blue);
  d.layers.push_back(std::move(layer));
  doc::AlphaChannel alpha;
  alpha.name = "Alpha 1";
  alpha.surface = Surface(GREY8);
  const float one = 1;
  alpha.surface.fill_rect({1, 2, 2, 3}, std::span(&one, 1));
  d.channels.push_back(std::move(alpha));
  // Guides are set so that a turn has something to drop.
  d.guides.horizontal = {10};
  d.guides.vertical = {20};
  s.add_document(std::move(d), std::nullopt);
  // The reference points into the session, so the Session has to outlive its use.
  return *s.active_doc();
}

const Surface& layer_pixels(const DocState& state, std::string_view name) {
  // The layer must exist and hold raster content, since neither pointer is tested. The result
  // belongs to the document current at the time of the call, so fetch it again after a command has
  // replaced that document.
  return *state.document().layer(test::id_of(state.document(), name))->content.raster();
}

TEST(RotateCanvas, QuarterTurnIsExactAndDropsGuides) {
  // A quarter turn puts pixel centres exactly on pixel centres, so the filters have nothing to
  // blend and all three words must give identical bytes.
  for (std::string_view interpolation : {"nearest", "bilinear", "bicubic"}) {
    Session s;
    DocState& state = open(s, 300, 200);
    const auto r = s.execute("image.rotation.arbitrary",
                             parse(R"({"angle":90,"interpolation":")" + std::string(interpolation) + "\"}"));
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, parse(R"({"width":200,"height":300})"));
    const doc::Document& d = state.document();
    EXPECT_EQ(d.size, (geom::Size{200, 300}));
    // Clockwise: (x, y) goes to (h − 1 − y, x).
    const Surface& px = layer_pixels(state, "Layer");
    // The red pixel (1, 2) in a canvas 200 high goes to (200 − 1 − 2, 1) = (197, 1). Its empty
    // neighbour at 196 shows that nothing was smeared.
    EXPECT_EQ(bytes(px, 197, 1), (std::vector<int>{255, 0, 0, 255})) << interpolation;
    EXPECT_EQ(bytes(px, 196, 1), (std::vector<int>{0, 0, 0, 0})) << interpolation;
    // The blue columns 297 to 299 become rows 297 to 299, so row 298 is inside the block and row
    // 296 is just outside it.
    EXPECT_EQ(bytes(px, 100, 298), (std::vector<int>{0, 0, 255, 255})) << interpolation;
    EXPECT_EQ(bytes(px, 100, 296), (std::vector<int>{0, 0, 0, 0})) << interpolation;
    // The red pixel sets the top at row 1 and the blue block reaches both sides and the bottom,
    // which gives the bounds {0, 1, 200, 300}.
    EXPECT_EQ(px.content_bounds(), (geom::Rect{0, 1, 200, 300})) << interpolation;
    EXPECT_EQ(bytes(d.channels[0].surface, 197, 1), std::vector<int>{255});
    // The alpha channel marks only the one pixel, so its bounds after the turn are a single cell.
    EXPECT_EQ(d.channels[0].surface.content_bounds(), (geom::Rect{197, 1, 198, 2}));
    EXPECT_TRUE(d.guides.horizontal.empty() && d.guides.vertical.empty());
    EXPECT_EQ(state.history.current_label(), "Rotate Canvas");
  }
}

TEST(RotateCanvas, SizesAndAnglesThatChangeNothing) {
  struct Case {
    std::string_view params;
    std::uint32_t w, h;  // 0: unchanged
  };
  // At 45 degrees the side is 100 × √2 = 141.4, rounded up to 142. Whole turns and a missing angle
  // count as no turn. The 180 degree case keeps the size but is still a turn, which is why it
  // states 100 and not 0.
  const Case cases[] = {
      {R"({"angle":45})", 142, 142},
      {R"({"angle":0})", 0, 0},
      {R"({"angle":360})", 0, 0},
      {R"({"angle":-720})", 0, 0},
      {R"({"angle":3600})", 0, 0},
      {R"({})", 0, 0},
      {R"({"angle":3599})", 102, 102},  // 359 degrees: ceil(100 (cos 1° + sin 1°))
      {R"({"angle":180})", 100, 100},
  };
  for (const Case& c : cases) {
    Session s;
    DocState& state = open(s, 100, 100);
    const auto r = s.execute("image.rotation.arbitrary", parse(c.params));
    ASSERT_TRUE(r) << c.params << ": " << error_of(r);
    const std::uint32_t w = c.w ? c.w : 100, h = c.h ? c.h : 100;
    EXPECT_EQ(*r, (Value{{"height", h}, {"width", w}})) << c.params;
    // The answer reports the size either way, so the history label is what tells a turn from a
    // no-op: with nothing to turn, "Open" stays the latest step.
    EXPECT_EQ(state.history.current_label(), c.w ? "Rotate Canvas" : "Open") << c.params;
  }
  // Without a document the command is refused even for an angle that would change nothing, so
  // availability comes before the no-op case.
  Session none;
  EXPECT_EQ(error_of(none.execute("image.rotation.arbitrary", parse(R"({"angle":0})"))),
            "command `image.rotation.arbitrary` is not available right now: no document open");
}

TEST(RotateCanvas, ParameterErrors) {
  struct Case {
    std::string_view params;
    std::string_view message;
  };
  // The limit itself is allowed, as 3600 is accepted in the test above, and 3600.5 is the first
  // case past it. The direction is checked even at angle 0, so a bad word is reported although
  // nothing would turn.
  const Case cases[] = {
      {R"({"angle":3600.5})", "angle out of range"},
      {R"({"angle":-4000})", "angle out of range"},
      {R"({"angle":1e300})", "angle out of range"},
      {R"({"angle":30,"direction":"up"})", "direction `up` (cw|ccw)"},
      {R"({"angle":0,"direction":"left"})", "direction `left` (cw|ccw)"},
  };
  for (const Case& c : cases) {
    Session s;
    DocState& state = open(s, 20, 10);
    // The whole message is compared, prefix included, and the label after it shows that a refused
    // call records no step.
    EXPECT_EQ(error_of(s.execute("image.rotation.arbitrary", parse(c.params))),
              "invalid parameters for `image.rotation.arbitrary`: " + std::string(c.message))
        << c.params;
    EXPECT_EQ(state.history.current_label(), "Open");
  }
}

TEST(RotateCanvas, DirectionAndInterpolationWords) {
  // The lambda's return type is deduced without the reference, so the document is copied out and
  // stays valid after the local session is gone.
  const auto rotated = [](std::string_view params) {
    Session s;
    open(s, 40, 30);
    const auto r = s.execute("image.rotation.arbitrary", parse(params));
    // An ASSERT_ macro returns without a value and would not compile in a lambda that returns a
    // document, so a failure is only recorded here.
    EXPECT_TRUE(r) << params << ": " << error_of(r);
    return s.active_doc()->document();
  };
  // A counter-clockwise turn by 30 must equal a plain turn by −30, in size and in pixels.
  const doc::Document ccw = rotated(R"({"angle":30,"direction":"ccw"})");
  const doc::Document cw = rotated(R"({"angle":-30})");
  EXPECT_EQ(ccw.size, cw.size);
  EXPECT_EQ(ccw.layers[0].content, cw.layers[0].content);
  // No interpolation is given here, so the next check shows both that bicubic is the default and
  // that "cubic" is accepted as a word for it.
  const doc::Document bicubic = rotated(R"({"angle":30})");
  EXPECT_EQ(rotated(R"({"angle":30,"interpolation":"cubic"})").layers[0].content, bicubic.layers[0].content);
  {
    // Values of the wrong JSON type are refused rather than converted, even the string "90" for an
    // angle, and the canvas keeps its 40 × 30 size.
    Session s;
    open(s, 40, 30);
    EXPECT_EQ(error_of(s.execute("image.rotation.arbitrary", parse(R"({"angle":30,"interpolation":7})"))),
              "invalid parameters for `image.rotation.arbitrary`: `interpolation` must be a string, not 7");
    EXPECT_EQ(error_of(s.execute("image.rotation.arbitrary", parse(R"({"angle":"90"})"))),
              "invalid parameters for `image.rotation.arbitrary`: `angle` must be a number, not \"90\"");
    EXPECT_EQ(s.active_doc()->document().size, (geom::Size{40, 30}));
  }
  // If an accepted word fell through to the default filter, the result would equal the bicubic
  // one; the difference proves that nearest neighbour was really used.
  EXPECT_NE(rotated(R"({"angle":30,"interpolation":"nearestNeighbor"})").layers[0].content, bicubic.layers[0].content);
}

TEST(RotateCanvas, BackgroundTakesTheBackgroundColourOthersTurnTransparent) {
  Session s;
  s.tools.background = {1, 0, 0, 1};
  // Layer 0 is now the green Background and layer 1 the partly transparent "Layer", so one turn
  // shows both ways of filling.
  DocState& state = open(s, 60, 40, true);
  ASSERT_TRUE(s.execute("image.rotation.arbitrary", parse(R"({"angle":30})")));
  const doc::Document& d = state.document();
  ASSERT_EQ(d.layers.size(), 2u);
  const Surface& bg = *d.layers[0].content.raster();
  const std::uint32_t w = d.size.width, h = d.size.height;
  // A 30 degree turn of 60 × 40 gives a 72 × 65 canvas whose four corners lie outside the turned
  // image. There the Background must show the red fill and the other layer must have alpha 0.
  for (const auto& [x, y] : {std::pair{0u, 0u}, {w - 1, 0u}, {0u, h - 1}, {w - 1, h - 1}}) {
    EXPECT_EQ(bytes(bg, x, y), (std::vector<int>{255, 0, 0, 255})) << x << "," << y;
    EXPECT_EQ(bytes(layer_pixels(state, "Layer"), x, y)[3], 0) << x << "," << y;
  }
  // The turn is about the centre, so the middle pixel still comes from the old green Background.
  EXPECT_EQ(bytes(bg, w / 2, h / 2), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_TRUE(d.layers[0].locks.transparency && d.layers[0].locks.position);
  // Uncovered canvas costs no stored tiles: the colour is the surface's default.
  EXPECT_EQ(bg.default_pixel(), (std::vector<float>{1, 0, 0, 1}));
}

TEST(RotateCanvas, BackgroundStoredAsItsDefaultPixelStillTurns) {
  Session s;
  s.tools.background = {1, 0, 0, 1};
  doc::Document d("Doc", 40, 20, ColorMode::Rgb, SampleType::U8);
  doc::Layer bg = doc::Layer::raster("Background", test::RGBA8);
  const std::vector<float> green = {0, 1, 0, 1};
  // Green is the surface's default and no pixel is written. A turn that looked only at written
  // pixels would find nothing to move and would lose the green.
  bg.content = doc::LayerContent(Surface::with_default(test::RGBA8, green));
  bg.locks.transparency = bg.locks.position = true;
  d.layers.push_back(std::move(bg));
  s.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(s.execute("image.rotation.arbitrary", parse(R"({"angle":30})")));
  const doc::Document& out = s.active_doc()->document();
  const Surface& px = *out.layers[0].content.raster();
  // The old default must now appear only where the turned canvas lies, as at the centre, while the
  // uncovered corner takes the new fill.
  EXPECT_EQ(bytes(px, out.size.width / 2, out.size.height / 2), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_EQ(bytes(px, 0, 0), (std::vector<int>{255, 0, 0, 255}));
}

// A textured Background over several rows of tiles, turned and laid on the fill a row of tiles at a
// time: the bytes are pinned by hashes of what turning the whole layer first made, for 8- and
// 16-bit samples and for an opaque and a half-transparent fill.
TEST(RotateCanvas, BackgroundOverManyTileRowsKeepsItsBytes) {
  struct Case {
    SampleType depth;
    float fill_alpha;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {SampleType::U8, 1.0f, 2813923926186593117ull},
      {SampleType::U8, 0.5f, 8655132748326998482ull},
      {SampleType::U16, 1.0f, 14031549565035907684ull},
      {SampleType::U16, 0.3f, 2811311400931491135ull},
      {SampleType::F32, 0.5f, 5434652398757345458ull},
  };
  for (const Case& c : cases) {
    Session s;
    // The fill comes from the session's background colour, so its alpha decides whether the
    // uncovered corners are opaque or partly transparent.
    s.tools.background = {0.2f, 0.4f, 0.9f, c.fill_alpha};
    doc::Document d = doc::Document::with_background("Doc", 520, 700, ColorMode::Rgb, c.depth,
                                                     color::Color{ColorMode::Rgb, {0, 1, 0, 0}, 1});
    Surface& bg = *d.layers[0].content.raster();
    std::vector<float> px(4, 1.0f);
    for (std::int32_t y = 0; y < 700; ++y) {
      for (std::int32_t x = 0; x < 520; ++x) {
        // The three colours follow different patterns, so a shifted, swapped or repeated row
        // changes the bytes. At (10, 20) they are 130/255, 200/250 and 50/63; alpha stays 1
        // throughout.
        px[0] = static_cast<float>((x * 7 + y * 3) % 256) / 255.0f;
        px[1] = static_cast<float>((x * y) % 251) / 250.0f;
        px[2] = static_cast<float>((x + 2 * y) % 64) / 63.0f;
        bg.write_pixel(x, y, px);
      }
    }
    s.add_document(std::move(d), std::nullopt);
    ASSERT_TRUE(s.execute("image.rotation.arbitrary", parse(R"({"angle":15})")));
    const doc::Document& out = s.active_doc()->document();
    const Surface& turned = *out.layers[0].content.raster();
    const geom::Rect canvas = geom::Rect::from_size(out.size.width, out.size.height);
    // Each byte is xored in and the product wraps at 64 bits, which is well defined for unsigned
    // numbers. The result depends on byte order and on both constants, so changing any of them
    // invalidates the pinned hashes.
    std::uint64_t hash = 1469598103934665603ull;
    for (std::uint8_t v : turned.to_interleaved(canvas)) hash = (hash ^ v) * 1099511628211ull;
    // On a mismatch the message prints the sample type, the fill alpha and the hash that was made,
    // which identifies the failing case.
    EXPECT_EQ(hash, c.hash) << static_cast<int>(c.depth) << " " << c.fill_alpha << ": " << hash;
  }
}

TEST(RotateCanvas, LockedLayersTurnAndKeepTheirLocks) {
  Session s;
  DocState& state = open(s, 30, 20);
  {
    // Published documents are const and shared, so a test edits a copy and swaps the pointer. This
    // bypasses the command system and leaves no history step.
    doc::Document d = state.document();
    d.layers[0].locks.position = true;
    d.layers.push_back(test::group_layer("Group", {test::painted_layer("Inner", {0, 0, 5, 5})}));
    // The lock sits on the group, so this also covers an unlocked layer inside a locked one.
    d.layers[1].locks.all = true;
    state.doc = std::make_shared<const doc::Document>(std::move(d));
  }
  ASSERT_TRUE(s.execute("image.rotation.arbitrary", parse(R"({"angle":90})")));
  const doc::Document& d = state.document();
  EXPECT_TRUE(d.layers[0].locks.position);
  EXPECT_TRUE(d.layers[1].locks.all);
  // With a height of 20 the red pixel goes to (20 − 1 − 2, 1) = (17, 1), and the inner 5 × 5
  // square at the top left moves to x 15 to 20 at the top right.
  EXPECT_EQ(bytes(layer_pixels(state, "Layer"), 17, 1), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(layer_pixels(state, "Inner").content_bounds(), (geom::Rect{15, 0, 20, 5}));
}

TEST(RotateCanvas, ChannelsFollowTheInterpolationSelectionsTurnBilinearly) {
  Session s;
  DocState& state = open(s, 40, 40);
  {
    doc::Document d = state.document();
    const float one = 1;
    // Channel and selection get the same square with hard edges, so any difference after the turn
    // comes from the filter and not from the content.
    d.channels[0].surface.fill_rect({10, 10, 30, 30}, std::span(&one, 1));
    d.selection = Surface(GREY8);
    d.selection->fill_rect({10, 10, 30, 30}, std::span(&one, 1));
    state.doc = std::make_shared<const doc::Document>(std::move(d));
  }
  ASSERT_TRUE(s.execute("image.rotation.arbitrary", parse(R"({"angle":30,"interpolation":"nearest"})")));
  const doc::Document& d = state.document();
  bool channel_soft = false, selection_soft = false;
  for (std::int32_t y = 0; y < std::int32_t(d.size.height); ++y) {
    for (std::int32_t x = 0; x < std::int32_t(d.size.width); ++x) {
      const int c = bytes(d.channels[0].surface, x, y)[0], sel = bytes(*d.selection, x, y)[0];
      // A value strictly between 0 and 255 can only come from blending, because both surfaces
      // started with full and empty samples alone.
      channel_soft |= c != 0 && c != 255;
      selection_soft |= sel != 0 && sel != 255;
    }
  }
  EXPECT_FALSE(channel_soft);
  EXPECT_TRUE(selection_soft);

  // A selection that lies off the canvas, and stays off it, is gone.
  Session t;
  DocState& off = open(t, 40, 40);
  {
    doc::Document e = off.document();
    e.selection = Surface(GREY8);
    const float one = 1;
    // The square's centre (−25, −25) turns to about (11, −34) on the new 55 × 55 canvas, so it is
    // still above the top edge.
    e.selection->fill_rect({-30, -30, -20, -20}, std::span(&one, 1));
    off.doc = std::make_shared<const doc::Document>(std::move(e));
  }
  ASSERT_TRUE(t.execute("image.rotation.arbitrary", parse(R"({"angle":30})")));
  // The selection must be absent altogether, not present as an empty surface.
  EXPECT_FALSE(off.document().selection);
}

TEST(RotateCanvas, SamplersTurnWithTheImage) {
  Session s;
  DocState& state = open(s, 100, 60);
  // The first sampler is at the exact centre of the 100 × 60 image, so it must land on the centre
  // of the new canvas whatever its size. The second is the centre of the top-left pixel.
  state.samplers = {{50, 30}, {0.5, 0.5}};
  ASSERT_TRUE(s.execute("image.rotation.arbitrary", parse(R"({"angle":30})")));
  const doc::Document& d = state.document();
  ASSERT_EQ(state.samplers.size(), 2u);
  EXPECT_NEAR(state.samplers[0].x, d.size.width / 2.0, 1e-9);
  EXPECT_NEAR(state.samplers[0].y, d.size.height / 2.0, 1e-9);
  // The top-left corner of the image turns to the right along the top of the new canvas.
  const double c = std::cos(std::numbers::pi / 6), sn = std::sin(std::numbers::pi / 6);
  // The offset from the old centre is turned and added to the new centre. On the 117 × 102 canvas
  // (0.5, 0.5) goes to about (30.4, 0.7).
  EXPECT_NEAR(state.samplers[1].x, d.size.width / 2.0 + c * (0.5 - 50) - sn * (0.5 - 30), 1e-9);
  EXPECT_NEAR(state.samplers[1].y, d.size.height / 2.0 + sn * (0.5 - 50) + c * (0.5 - 30), 1e-9);
  EXPECT_TRUE(s.undo());
  // The size is read through state again, because d refers to the document from before the undo.
  EXPECT_EQ(state.document().size, (geom::Size{100, 60}));
}

TEST(RotateCanvas, MarksTurnWithTheCanvas) {
  Session s;
  DocState& state = open(s, 30, 20);
  {
    doc::Document d = state.document();
    doc::slices::Slice slice;
    // The slice, the note with its popup and the ruler each store coordinates of their own, so
    // each has to be turned separately from the pixels.
    slice.rect = {0, 0, 3, 2};
    d.slices.list.push_back(slice);
    doc::analysis::Note note;
    note.position = {1, 2};
    note.popup = {1, 2, 11, 12};
    d.notes.push_back(note);
    d.measurement.ruler = doc::analysis::Ruler{{0, 0}, {30, 0}, std::nullopt};
    state.doc = std::make_shared<const doc::Document>(std::move(d));
  }
  ASSERT_TRUE(s.execute("image.rotation.arbitrary", parse(R"({"angle":90})")));
  const doc::Document& d = state.document();
  // Clockwise about the centre onto a 20 × 30 canvas: (x, y) goes to (20 − y, x).
  EXPECT_EQ(d.slices.list.at(0).rect, (geom::Rect{18, 0, 20, 3}));
  // These are points, not pixel indices, so the rule has no − 1: (1, 2) goes to (20 − 2, 1) = (18,
  // 1).
  EXPECT_NEAR(d.notes.at(0).position.x, 18, 1e-9);
  EXPECT_NEAR(d.notes.at(0).position.y, 1, 1e-9);
  // The popup's corner moves like the note, to x = 18, but the box keeps its width of 10, so its
  // right side is at 28. Turning it as a rectangle would have put that side at 18.
  EXPECT_NEAR(d.notes.at(0).popup[2], 28, 1e-9);
  EXPECT_NEAR(d.measurement.ruler->end.x, 20, 1e-9);
  EXPECT_NEAR(d.measurement.ruler->end.y, 30, 1e-9);
}

TEST(RotateCanvas, LayerMasksTurn) {
  Session s;
  DocState& state = open(s, 30, 20);
  {
    doc::Document d = state.document();
    doc::LayerMask mask;
    mask.surface = Surface(GREY8);
    const float one = 1;
    mask.surface.fill_rect({0, 0, 3, 2}, std::span(&one, 1));
    d.layers[0].mask = mask;
    state.doc = std::make_shared<const doc::Document>(std::move(d));
  }
  // No direction is given, so the negative sign alone makes this a counter-clockwise turn.
  ASSERT_TRUE(s.execute("image.rotation.arbitrary", parse(R"({"angle":-90})")));
  const doc::Document& d = state.document();
  EXPECT_EQ(d.size, (geom::Size{20, 30}));
  // Counter-clockwise: (x, y) goes to (y, w − 1 − x).
  EXPECT_EQ(d.layers[0].mask->surface.content_bounds(), (geom::Rect{0, 27, 2, 30}));
  EXPECT_EQ(bytes(layer_pixels(state, "Layer"), 2, 28), (std::vector<int>{255, 0, 0, 255}));
}

// A smart object turns with the canvas and is drawn again from its contents at the turned placement
// (not left as its turned pixels), inside a group too.
TEST(RotateCanvas, SmartObjectsAreDrawnAgainFromTheirContents) {
  Session s;
  doc::Document d("Doc", 40, 30, ColorMode::Rgb, SampleType::U8);
  doc::Layer art = test::pixel_layer("Art");
  // Twelve columns, each one pixel wide, with red rising as green falls. Neighbouring columns
  // differ, so resampling the turned pixels again would not match a fresh drawing from the
  // contents.
  for (std::int32_t x = 0; x < 12; ++x) {
    const float shade[4] = {x / 11.0f, 1 - x / 11.0f, 0.5f, 1};
    art.content.raster()->fill_rect({6 + x, 5, 7 + x, 15}, shade);
  }
  d.layers.push_back(std::move(art));
  s.add_document(std::move(d), std::nullopt);
  // The conversion command takes no parameters here, so the layer to convert has to be selected
  // first.
  s.select_layer(test::id_of(s.active_doc()->document(), "Art"));
  const auto made = s.execute("layer.smartObjects.convertToSmartObject", Value::object());
  ASSERT_TRUE(made) << error_of(made);
  const doc::LayerId id{(*made)["layer"].get<std::uint64_t>()};
  {
    // The group is added after the conversion. The layer keeps its id when it is moved inside, so
    // the id from the command's answer still finds it.
    doc::Document g = s.active_doc()->document();
    std::vector<doc::Layer> inside;
    inside.push_back(std::move(g.layers.back()));
    g.layers.back() = test::group_layer("G", std::move(inside));
    s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(g));
  }

  ASSERT_TRUE(s.execute("image.rotation.arbitrary", parse(R"({"angle":30})")));
  const doc::Document& turned = s.active_doc()->document();
  const doc::SmartObject& smart = *turned.layer(id)->content.smart();
  const double c = std::cos(std::numbers::pi / 6), sn = std::sin(std::numbers::pi / 6);
  // The placement itself must carry the turn, with the cosine and sine of 30 degrees in its first
  // two entries; turned pixels alone would leave the transform behind.
  EXPECT_NEAR(smart.transform.m[0], c, 1e-9);
  EXPECT_NEAR(smart.transform.m[1], sn, 1e-9);
  ASSERT_TRUE(smart.cache);
  doc::Document again = turned;
  // A copy is drawn again from its contents as the reference, leaving the turned document as the
  // command made it.
  ASSERT_TRUE(services().refresh_smart(again, id));
  const Surface& fresh = *again.layer(id)->content.smart()->cache;
  // Comparing over the union of both bounds catches pixels present in only one of the caches. The
  // check below it makes sure the comparison is not over an empty area.
  const geom::Rect area = fresh.content_bounds().union_with(smart.cache->content_bounds());
  EXPECT_FALSE(area.is_empty());
  EXPECT_EQ(smart.cache->read_region(area), fresh.read_region(area));
}

// Text that cannot be laid out again at the turned placement refuses the turn as a whole.
TEST(RotateCanvas, TextThatCannotBeLaidOutAgainLeavesTheDocument) {
  Session s;
  DocState& state = open(s, 30, 20);
  {
    doc::Document d = state.document();
    doc::TextLayer text;
    text.text = "Hi";
    d.layers.push_back(doc::Layer("Hi", doc::LayerContent(std::move(text))));
    state.doc = std::make_shared<const doc::Document>(std::move(d));
  }
  // The address is kept, not a copy, so the later check fails even if the command put an equal
  // document in place.
  const doc::Document* before = &state.document();
  const std::size_t steps = state.history.undo_entries().size();
  test::TextRefreshFault fault;
  EXPECT_EQ(error_of(s.execute("image.rotation.arbitrary", parse(R"({"angle":30})"))),
            test::TextRefreshFault::MESSAGE);
  // One call shows that the turn got as far as laying out the text, so the refusal came from there
  // and not from an earlier check.
  EXPECT_EQ(test::TextRefreshFault::calls(), 1);
  EXPECT_EQ(&state.document(), before);
  EXPECT_EQ(state.history.undo_entries().size(), steps);
}

// An opaque picture as the import makes its Background: every sample differs from its neighbours'.
std::vector<std::uint8_t> picture_rows(std::uint32_t w, std::uint32_t h, std::uint32_t colours, bool wide) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * colours * (wide ? 2 : 1));
  // The seed is fixed and the unsigned arithmetic wraps, so every run makes the same picture. In
  // the wide form both bytes of a sample are filled independently.
  std::uint32_t state = 987654321u;
  for (std::size_t i = 0; i < out.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    out[i] = static_cast<std::uint8_t>((state >> 13) ^ (i / 7));
  }
  return out;
}

// The session's turn of a fresh session's document whose Background holds the picture: its canvas
// in the picture's own form, and whether every pixel came out opaque.
std::pair<std::vector<std::uint8_t>, bool> session_turn(const std::vector<std::uint8_t>& rows, std::uint32_t w,
                                                        std::uint32_t h, std::uint32_t colours, bool wide,
                                                        std::string_view params, geom::Size& size) {
  const ColorMode mode = colours == 1 ? ColorMode::Grayscale : colours == 3 ? ColorMode::Rgb : ColorMode::Cmyk;
  const SampleType depth = wide ? SampleType::U16 : SampleType::U8;
  const PixelFormat format{color::layer_mode(mode), depth, true};
  // Bytes per pixel with and without alpha. For 16-bit RGB they are 8 and 6, so the last 2 bytes
  // of each pixel are the alpha.
  const std::size_t bps = wide ? 2 : 1, with = (colours + 1) * bps, without = colours * bps;
  // The buffer starts at 0xff throughout and the loop below overwrites only the colours, which
  // leaves the alpha fully opaque for 8-bit and 16-bit samples alike.
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * with, 0xff);
  for (std::size_t p = 0; p < std::size_t{w} * h; ++p) std::memcpy(&rgba[p * with], &rows[p * without], without);
  doc::Document d("Doc", w, h, mode, depth);
  doc::Layer bg = doc::Layer::raster("Background", format);
  bg.content = doc::LayerContent(Surface::from_interleaved(format, geom::Rect::from_size(w, h), rgba));
  bg.locks.transparency = bg.locks.position = true;
  d.layers.push_back(std::move(bg));
  Session s;
  s.add_document(std::move(d), std::nullopt);
  const auto r = s.execute("image.rotation.arbitrary", parse(params));
  EXPECT_TRUE(r) << params << ": " << error_of(r);
  const doc::Document& out = s.active_doc()->document();
  size = out.size;
  const std::vector<std::uint8_t> turned =
      out.layers.front().content.raster()->to_interleaved(geom::Rect::from_size(size.width, size.height));
  std::vector<std::uint8_t> plain(turned.size() / with * without);
  bool opaque = true;
  for (std::size_t p = 0; p < turned.size() / with; ++p) {
    std::memcpy(&plain[p * without], &turned[p * with], without);
    // Each alpha byte is tested before the alpha is dropped. A turn that left a soft or
    // transparent edge would otherwise pass unseen, since the flat form has no place for it.
    for (std::size_t b = without; b < with; ++b) opaque &= turned[p * with + b] == 0xff;
  }
  return {std::move(plain), opaque};
}

// The Background of an opaque flat picture turned a band of rows at a time from the picture's rows
// is the session's turn byte for byte, whatever the bands and however many workers share them.
TEST(RotateCanvas, BackgroundInBandsIsTheSessionsTurn) {
  struct Case {
    const char* params;
    std::uint32_t w, h, colours;
    bool wide;
  };
  const Case cases[] = {
      {R"({"angle":15})", 601, 419, 3, false},  // wide enough for pieces whose taps all lie inside
      {R"({"angle":-33.3})", 257, 131, 3, true},
      {R"({"angle":90})", 129, 77, 3, false},
      {R"({"angle":180,"interpolation":"bilinear"})", 131, 97, 1, false},
      {R"({"angle":1})", 611, 263, 3, false},
      {R"({"angle":33.3,"direction":"ccw"})", 199, 301, 1, true},
      {R"({"angle":-15,"interpolation":"bilinear"})", 97, 61, 4, false},
      {R"({"angle":270})", 300, 200, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    const std::vector<std::uint8_t> rows = picture_rows(c.w, c.h, c.colours, c.wide);
    geom::Size size;
    // This call also fills in size, which the checks and the row lengths below rely on.
    const auto [expected, opaque] = session_turn(rows, c.w, c.h, c.colours, c.wide, c.params, size);
    EXPECT_TRUE(opaque);
    const auto turned = cmds::rotate_cmds::turned_background(parse(c.params), c.w, c.h, c.colours, c.wide);
    ASSERT_TRUE(turned);
    ASSERT_EQ(turned->band.width(), size.width);
    ASSERT_EQ(turned->band.height(), size.height);
    const std::size_t in_row = std::size_t{c.w} * c.colours * (c.wide ? 2 : 1);
    const std::size_t out_row = std::size_t{size.width} * c.colours * (c.wide ? 2 : 1);
    for (const std::size_t workers : {std::size_t{1}, std::size_t{4}}) {
      base::WorkerLimit limit(workers);
      // One band for the whole canvas, then bands of 37 and of 128 rows. The first case comes out
      // 561 rows high, so with 37 the last band starts at row 555 and has 6 rows.
      for (const std::uint32_t band_rows : {size.height, 37u, 128u}) {
        std::vector<std::uint8_t> made(expected.size());
        for (std::uint32_t y0 = 0; y0 < size.height; y0 += band_rows) {
          const std::uint32_t y1 = std::min(size.height, y0 + band_rows);
          // Only the rows the band reads are given.
          const auto [first, last] = turned->band.source_rows(y0, y1);
          algo::blur::OpaqueRows in;
          // The height is that of the whole picture although only some rows are passed; first
          // tells the turn which picture row the bytes begin with.
          in.width = c.w, in.height = c.h, in.colours = c.colours, in.wide = c.wide, in.first = first;
          in.bytes = std::span(rows).subspan(first * in_row, (last - first) * in_row);
          // Each band writes to its own slice of the output, so a row written outside its band or
          // left out shows up in the comparison of the whole buffer.
          ASSERT_TRUE(turned->band.rows(in, y0, y1, std::span(made).subspan(y0 * out_row, (y1 - y0) * out_row)));
        }
        EXPECT_TRUE(made == expected) << workers << " workers, bands of " << band_rows;
      }
    }
  }
}

// Params that the band road leaves to the session: nothing to turn, refused ones, nearest neighbour.
TEST(RotateCanvas, BackgroundBandsLeaveOtherParamsToTheSession) {
  // An empty result stands both for a turn that changes nothing and for parameters that are
  // refused. The band function gives no message itself; that stays with the command.
  for (const char* params : {R"({"angle":0})", R"({"angle":720})", R"({})", R"({"angle":4000})",
                             R"({"angle":30,"direction":"up"})", R"({"angle":30,"interpolation":"nearest"})"}) {
    EXPECT_FALSE(cmds::rotate_cmds::turned_background(parse(params), 50, 40, 3, false)) << params;
  }
  // The angle is fine here, so it is the count of two colours that is refused. The test above
  // covers 1, 3 and 4.
  EXPECT_FALSE(cmds::rotate_cmds::turned_background(parse(R"({"angle":30})"), 50, 40, 2, false));
}

}  // namespace
}  // namespace ostrel::engine
