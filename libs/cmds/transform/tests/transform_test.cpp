/*
 * Drives `edit.transform` through a session with JSON parameters and checks the pixels, selection,
 * locks and history it leaves; `relative_matrix` is also called directly. The fixture puts up a
 * fresh small document for each test, `change` prepares it further and `run` issues the command.
 * Moves by whole pixels with nearest sampling let results be compared exactly. `change` swaps in a
 * new document, so pointers into the old one have to be fetched again.
 */
#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"
#include "text_refresh_fault.hpp"
#include "transform_cmds.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::error_of;
using test::parse;

const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};

class FreeTransform : public ::testing::Test {
 protected:
  Session session;

  // A 16 × 16 document: "P" holds a red 2 × 2 square at (1, 1) and a green pixel at (2, 1); "E" is empty.
  void SetUp() override {
    doc::Document d("t.png", 16, 16, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer p = test::painted_layer("P", {1, 1, 3, 3});
    const float green[4] = {0, 1, 0, 1};
    p.content.raster()->fill_rect({2, 1, 3, 2}, green);
    d.layers.push_back(std::move(p));
    d.layers.push_back(test::pixel_layer("E"));
    session.add_document(std::move(d), std::nullopt);
    // The id is looked up in the session's document, so this has to follow `add_document`.
    session.active_doc()->active = layer("P");
  }
  const doc::Document& document() { return session.active_doc()->document(); }
  doc::LayerId layer(std::string_view name) { return test::id_of(document(), name); }
  // Refers into the current document; a test that needs the pixels from before a command copies
  // them.
  const raster::Surface& pixels(std::string_view name) { return *document().layer(layer(name))->content.raster(); }
  // Edits a copy and stores it straight into the session, without a command, so the setup adds no
  // history step. Inside `f`, `layer` still searches the old document; that works because copied
  // layers keep their ids.
  void change(auto&& f) {
    doc::Document d = document();
    f(d);
    session.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }
  EngineResult<Value> run(std::string_view params) { return session.execute("edit.transform", parse(params)); }
};

// Where each pixel of the source lands under a whole-pixel map, checked pixel by pixel.
void expect_moved(const raster::Surface& before, const raster::Surface& after, auto&& to) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const auto [u, v] = to(x, y);
      EXPECT_EQ(test::pixel(after, u, v), test::pixel(before, x, y)) << x << "," << y;
    }
  }
}

TEST_F(FreeTransform, RelativeForm) {
  using cmds::transform_cmds::relative_matrix;
  struct Case {
    const char* params;
    // Three rows of three, so entries 2 and 5 are the translation.
    std::array<double, 9> h;
  };
  const Case cases[] = {
      {R"({"scaleX": 50})", {0.5, 0, 25, 0, 1, 0, 0, 0, 1}},
      {R"({"rotate": 90})", {0, -1, 75, 1, 0, -25, 0, 0, 1}},
      {R"({"dx": 10})", {1, 0, 10, 0, 1, 0, 0, 0, 1}},
      {R"({"scaleY": 200, "dy": -5})", {1, 0, 0, 0, 2, -30, 0, 0, 1}},
  };
  for (const Case& c : cases) {
    // The centre is (50, 25). For scaleY 200 with dy −5 the y translation is −5 + 25 − 2·25 = −30.
    auto m = relative_matrix(parse(c.params), {0, 0, 100, 50});
    ASSERT_TRUE(m && *m) << c.params;
    for (int i = 0; i < 9; ++i) EXPECT_NEAR((*m)->h[i], c.h[i], 1e-9) << c.params << " entry " << i;
  }
}

TEST_F(FreeTransform, Refusals) {
  struct Case {
    const char* params;
    const char* error;
  };
  // Kept in a named string because the cases hold bare pointers into it.
  const std::string pass =
      "pass `quad` (where the rect's corners go), `matrix`, or `scaleX`/`scaleY`/`rotate`/`dx`/`dy`";
  // Scales are in percent: 0.00001 becomes the factor 1e-7, under the limit of 1e-6, and is
  // refused like 0. The rect from 5 to 5 has no width, so no map to a quad exists.
  const Case cases[] = {
      {R"({"scaleX": "50"})", "`scaleX` must be a finite number"},
      {R"({"scaleX": 0})", "`scaleX` and `scaleY` must not be 0"},
      {R"({"scaleY": 0.00001})", "`scaleX` and `scaleY` must not be 0"},
      {R"({"matrix": [1, 0, 0, 1, 5]})", "matrix must be [a, b, c, d, e, f]"},
      {R"({"matrix": [1, 0, 0, 1, 5, "6"]})", "matrix must be [a, b, c, d, e, f]"},
      {R"({"matrix": {"a": 1}})", "`matrix` must be an array, not an object"},
      {R"({"quad": [[0, 0], [1, 0], [1, 1]]})", pass.c_str()},
      {"{}", pass.c_str()},
      {R"({"matrix": [0, 0, 0, 0, 3, 4]})", "the transform collapses the layer"},
      {R"({"rect": [5, 5, 5, 9], "quad": [[0, 0], [4, 0], [4, 4], [0, 4]]})", "degenerate quad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(run(c.params)), std::string("invalid parameters for `edit.transform`: ") + c.error) << c.params;
  }
  // E has no pixels, so the frame is empty; this is a failure, not a parameter error, hence no
  // prefix.
  EXPECT_EQ(error_of(run(R"({"layer": "E", "dx": 1})")), "nothing to transform");
  // The one entry was there before the first case: the refusals above recorded nothing.
  EXPECT_EQ(session.active_doc()->history.entries().size(), 1u);
  // Seven elements of which one is a string are six numbers.
  EXPECT_TRUE(run(R"({"matrix": [1, 0, "x", 0, 1, 0, 0]})"));
}

TEST_F(FreeTransform, MovesPixelsExactly) {
  const raster::Surface before = pixels("P");
  auto r = run(R"({"matrix": [1, 0, 0, 1, 3, 2], "interpolation": "nearest"})");
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, parse(R"({"rect": [1.0, 1.0, 3.0, 3.0]})"));  // the frame, not where it went
  EXPECT_EQ(session.active_doc()->history.current_label(), "Free Transform");
  // The wrap pairs the last rows and columns with the ones the move uncovers; both are
  // transparent. Pixel (13, 0) is compared with (0, 2).
  expect_moved(before, pixels("P"), [](int x, int y) { return std::pair{(x + 3) % 16, (y + 2) % 16}; });

  // A quarter turn about the canvas centre (8, 8), clockwise on screen: (x, y) → (15 − y, x).
  const raster::Surface turned_from = pixels("P");
  // The given rect replaces the bounds of the pixels, so the turn is about (8, 8). The red pixel
  // at (4, 3) lands at (12, 4).
  ASSERT_TRUE(run(R"({"rect": [0, 0, 16, 16], "rotate": 90, "interpolation": "bilinear"})"));
  const raster::Surface& turned = pixels("P");
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (std::size_t c = 0; c < 4; ++c) {
        EXPECT_NEAR(test::pixel(turned, 15 - y, x)[c], test::pixel(turned_from, x, y)[c], 1.0 / 255) << x << "," << y;
      }
    }
  }
}

TEST_F(FreeTransform, LocksRefuseEvenTheIdentity) {
  change([&](doc::Document& d) { d.layer_mut(layer("P"))->locks.position = true; });
  // 100 % gives the identity map, which moves nothing; the locks are still asked before the
  // command returns early.
  EXPECT_EQ(error_of(run(R"({"scaleX": 100})")), "layer \"P\" is locked");
  change([&](doc::Document& d) {
    // Copied out before `clear` destroys the layer it points to; the copy brings the lock set
    // above with it.
    doc::Layer p = *d.layer(layer("P"));
    d.layers.clear();
    d.layers.push_back(test::group_layer("G", {test::pixel_layer("A"), p}));
  });
  session.active_doc()->active = layer("G");
  // The error names the locked child, although the group is the target.
  EXPECT_EQ(error_of(run(R"({"dx": 1})")), "layer \"P\" is locked");
}

TEST_F(FreeTransform, MasksFollowOnlyWhenLinked) {
  const float black[1] = {0};
  change([&](doc::Document& d) {
    doc::Layer& p = *d.layer_mut(layer("P"));
    p.mask = doc::LayerMask::reveal_all();
    // A black pixel in a white mask marks the mask's position, on the same spot as the red pixel.
    p.mask->surface.fill_rect({1, 1, 2, 2}, black);
    p.mask->linked = false;
  });
  ASSERT_TRUE(run(R"({"dx": 4, "interpolation": "nearest"})"));
  const doc::Layer* p = document().layer(layer("P"));
  EXPECT_EQ(test::pixel(*p->content.raster(), 5, 1), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(test::pixel(p->mask->surface, 1, 1)[0], 0.0f);

  // Linked, the mask's black pixel goes from x 1 to 5 while the red one goes from 5 to 9.
  change([&](doc::Document& d) { d.layer_mut(layer("P"))->mask->linked = true; });
  ASSERT_TRUE(run(R"({"dx": 4, "interpolation": "nearest"})"));
  // Fetched again: the document `p` pointed into has been replaced.
  p = document().layer(layer("P"));
  EXPECT_EQ(test::pixel(p->mask->surface, 1, 1)[0], 1.0f);  // uncovered: the mask's own white
  EXPECT_EQ(test::pixel(p->mask->surface, 5, 1)[0], 0.0f);

  // An unlinked mask targeted alone moves by itself.
  change([&](doc::Document& d) { d.layer_mut(layer("P"))->mask->linked = false; });
  ASSERT_TRUE(run(R"({"target": "mask", "dy": 3, "interpolation": "nearest"})"));
  p = document().layer(layer("P"));
  EXPECT_EQ(test::pixel(p->mask->surface, 5, 4)[0], 0.0f);
  EXPECT_EQ(test::pixel(*p->content.raster(), 9, 1), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(error_of(run(R"({"layer": "E", "target": "mask", "dx": 1})")), "layer has no mask");
}

TEST_F(FreeTransform, SelectedPixelsAndTheSelectionMove) {
  const float on[1] = {1};
  change([&](doc::Document& d) {
    raster::Surface selection(GREY8);
    selection.fill_rect({1, 1, 2, 3}, on);  // the left column of the square
    d.selection = selection;
  });
  ASSERT_TRUE(run(R"({"dx": 5, "interpolation": "nearest"})"));
  const raster::Surface& p = pixels("P");
  EXPECT_EQ(test::pixel(p, 1, 1)[3], 0.0f);  // lifted
  EXPECT_EQ(test::pixel(p, 6, 1), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(test::pixel(p, 2, 1), (std::vector<float>{0, 1, 0, 1}));  // not selected: stays
  ASSERT_TRUE(document().selection);
  // The selection moves by 5 as well, from x 1–2 to 6–7.
  EXPECT_EQ(document().selection->content_bounds(), (geom::Rect{6, 1, 7, 3}));
}

TEST_F(FreeTransform, ChannelsAndTheBackground) {
  const float on[1] = {1};
  change([&](doc::Document& d) {
    doc::AlphaChannel alpha;
    alpha.surface.fill_rect({0, 0, 2, 2}, on);
    d.channels.push_back(alpha);
    // A bottom raster layer with both locks: this makes P the Background.
    d.layers.front().locks.transparency = true;
    d.layers.front().locks.position = true;
  });
  EXPECT_EQ(error_of(run(R"({"target": {"channel": 3}, "dx": 1})")), "no alpha channel 3 (document has 1)");
  EXPECT_EQ(error_of(run(R"({"target": "quickMask", "dx": 1})")), "not in Quick Mask mode");
  ASSERT_TRUE(run(R"({"target": {"channel": 0}, "dx": 2, "interpolation": "nearest"})"));
  EXPECT_EQ(document().channels[0].surface.content_bounds(), (geom::Rect{2, 0, 4, 2}));
  EXPECT_EQ(document().layers.front().name.str(), "P");  // the channel moved alone

  // The identity still turns the Background into an ordinary layer.
  ASSERT_TRUE(run(R"({"scaleX": 100})"));
  EXPECT_EQ(document().layers.front().name.str(), "Layer 0");
  EXPECT_FALSE(document().layers.front().locks.position);
}

// Text scaled by Free Transform that cannot be laid out again refuses the transform as a whole.
TEST_F(FreeTransform, TextThatCannotBeLaidOutAgainLeavesTheDocument) {
  change([](doc::Document& d) {
    doc::TextLayer text;
    text.text = "Hi";
    text.transform = geom::Affine::translate(2, 8);
    d.layers.push_back(doc::Layer("T", doc::LayerContent(std::move(text))));
  });
  session.active_doc()->active = layer("T");
  // The address is compared later: a refused edit must leave the very same document in place, not
  // an equal copy.
  const doc::Document* before = &document();
  const std::size_t steps = session.active_doc()->history.undo_entries().size();
  test::TextRefreshFault fault;
  EXPECT_EQ(error_of(run(R"({"rect": [0, 0, 8, 8], "scaleX": 200, "scaleY": 200})")),
            test::TextRefreshFault::MESSAGE);
  EXPECT_EQ(test::TextRefreshFault::calls(), 1);
  EXPECT_EQ(&document(), before);
  // Had the map been kept, x = 2 would have gone to 2·2 − 4 = 0.
  EXPECT_EQ(document().layer(layer("T"))->content.text()->transform.m[4], 2);
  EXPECT_EQ(session.active_doc()->history.undo_entries().size(), steps);
}

}  // namespace
}  // namespace ostrel::engine
