// Warp through the session: its refusals, raster layers with and without a selection, the
// Background, groups, shapes' paths, type layers' Warp Text, smart objects' stored warp, and the
// split and grid edits, inline and on a smart object.
#include <gtest/gtest.h>

#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/geom/json.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"
#include "warp_cmds.hpp"

namespace ostrel::cmds {
namespace {

using base::json::Value;
using engine::Session;
using engine::test::doc_of;
using engine::test::error_of;
using engine::test::parse;
using engine::test::steps;
using geom::Rect;

// Drives warp commands through a session and checks what comes back: the JSON result, the error
// text, the document and its history. The fixture opens a small document with an active painted
// layer, and `run` sends JSON text to a command. The tests put further document states together by
// copying the document, changing the copy and swapping it in as a new shared pointer. Order
// matters within a test, because later checks build on the layers, locks and warps that earlier
// commands left behind. The first test needs no session and calls the knot arithmetic directly.
const std::string BAD = "invalid parameters for `edit.transform.warp`: ";

class Warp : public ::testing::Test {
 protected:
  Session s;

  // 64 × 64: "P" holds a red square over (16, 16)–(48, 48).
  void SetUp() override {
    // The layer is made active after the document joins the session, because `id` looks names up
    // in the session's document. Commands run without a `layer` parameter rely on this active
    // layer.
    doc::Document d = engine::test::document_with({});
    d.layers.push_back(engine::test::painted_layer("P", {16, 16, 48, 48}));
    s.add_document(std::move(d), std::nullopt);
    s.active_doc()->active = id("P");
  }
  doc::LayerId id(std::string_view name) { return engine::test::id_of(doc_of(s), name); }
  doc::Layer& layer(std::string_view name) { return *doc_of(s).layer_mut(id(name)); }
  // Takes the parameters as JSON text and returns the result unchecked, so a test can assert
  // success or pass it to `error_of`.
  engine::EngineResult<Value> run(std::string_view params, std::string_view cmd = "edit.transform.warp") {
    return s.execute(cmd, parse(params));
  }
};

TEST(WarpMeshOps, ResizeAndReframe) {
  geom::Warp none;
  none.bounds = {0, 0, 10, 10};
  // A size counts patches, not knots: 4 patches need 5 knots, a quarter apart. Gaining a mesh must
  // not distort anything, so the warp is still an identity.
  const geom::Warp grid = warp_cmds::resize_warp(none, 4);
  ASSERT_TRUE(grid.mesh);
  EXPECT_EQ(grid.mesh->us, (std::vector<double>{0, 0.25, 0.5, 0.75, 1}));
  EXPECT_TRUE(grid.is_identity());
  geom::Warp custom;
  custom.style = geom::WarpStyle::Custom;
  custom.bounds = {0, 0, 10, 10};
  custom.mesh = geom::BezierMesh::identity(custom.bounds, 3, 3);
  // Resizing works downwards too: three patches across become one, which leaves the two end knots.
  EXPECT_EQ(warp_cmds::resize_warp(custom, 1).mesh->us.size(), 2u);

  // The arguments are the old start and length, then the new ones. The old box runs from 10 to 90,
  // so inside 0 to 100 its ends fall at 0.1 and 0.9. Both lie inside the new box, so knots 0 and 1
  // are added around them.
  const auto a = warp_cmds::reframe_knots({0, 1}, 10, 80, 0, 100);
  EXPECT_EQ(a.knots, (std::vector<double>{0, 0.1, 0.9, 1}));
  EXPECT_TRUE(a.leading_added && a.trailing_added);
  // The new box is longer by a rounding error. The last knot works out just below 1 and is snapped
  // to exactly 1; without that, a sliver of a patch would be added at the end. The middle knot is
  // not snapped and lands slightly under 0.5.
  const auto b = warp_cmds::reframe_knots({0, 0.5, 1}, 0, 100, 0, 100.00000001);
  ASSERT_EQ(b.knots.size(), 3u);
  EXPECT_LT(b.knots[1], 0.5);
  EXPECT_EQ(b.knots[2], 1);
  EXPECT_FALSE(b.leading_added || b.trailing_added);
}

TEST_F(Warp, Refusals) {
  struct Case {
    const char* params;
    std::string message;
  };
  // Messages are compared as prefixes, so a refusal may go on to say more. The first rect has zero
  // width, and 100001 is one past the limit. `Arc` fails because variant names are case-sensitive.
  // The missing layer is reported without the parameter prefix.
  const Case cases[] = {
      {"{}", BAD + "pass `style` (arc, flag, …, custom), `mesh` or `warp`"},
      {R"({"style":"arcs"})", BAD + "unknown warp style \"arcs\""},
      {R"({"style":"arc","rect":[10,10,10,50]})", BAD + "nothing to warp"},
      {R"({"style":"arc","rect":[0,0,100001,5]})",
       BAD + "rect too large for warp: 100001 x 5 (max 100000 per side)"},
      {R"({"warp":{"style":"Arc","bounds":[0,0,10,10]}})",
       BAD + "bad `warp`: unknown variant `Arc`, expected one of `none`, `custom`, `arc`, `arcLower`, "
             "`arcUpper`, `arch`, `bulge`, `shellLower`, `shellUpper`, `flag`, `wave`, `fish`, `rise`, "
             "`fisheye`, `inflate`, `squeeze`, `twist`"},
      {R"({"style":"arc","layer":999})", "no such layer 999"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(error_of(run(c.params)).starts_with(c.message))
        << c.params << ": " << error_of(run(c.params));
  // The one step is there from opening the document, so none of the refused commands added to the
  // history.
  EXPECT_EQ(steps(s), 1u);

  // A mesh point sent a billion pixels away is refused before anything is rendered.
  const auto before = s.active_doc()->doc;
  // One patch takes 4 × 4 control points. Fifteen of them stay near P's square and the last corner
  // goes to (1e9, 1e9), which stretches the result to roughly 1e18 pixels.
  const std::string far =
      R"({"mesh":{"us":[0,1],"vs":[0,1],"points":[[16,16],[26,16],[37,16],[48,16],[16,26],[26,26],[37,26],[48,26],[16,37],[26,37],[37,37],[48,37],[16,48],[26,48],[37,48],[1e9,1e9]]}})";
  const std::string error = error_of(run(far));
  // The start and end of the message are checked separately, which leaves the computed size in the
  // middle open.
  EXPECT_TRUE(error.starts_with("not enough memory for warping pixels (the warped layer \"P\" would be "))
      << error;
  EXPECT_TRUE(error.ends_with("more than the 1073741824 px limit); the document was not changed")) << error;
  // Compares the shared document pointer, so this fails even if an equal copy was swapped in.
  EXPECT_EQ(s.active_doc()->doc, before);

  // Locks: position refuses, pixels does not; an identity warp records nothing even when locked.
  layer("P").locks.position = true;
  EXPECT_EQ(error_of(run(R"({"style":"arc"})")), "layer \"P\" is locked");
  // A bend of 0 leaves the arc flat. The call succeeds on the locked layer, so an identity has to
  // be recognised before the lock can refuse it.
  auto still = run(R"({"style":"arc","bend":0})");
  ASSERT_TRUE(still);
  EXPECT_EQ((*still)["changed"], false);
  layer("P").locks.position = false;
  layer("P").locks.pixels = true;
  EXPECT_TRUE(run(R"({"style":"flag"})"));
}

TEST_F(Warp, RasterLayerWithoutAndWithASelection) {
  // Outside the box nothing changes; the arc's bulge may leave the box; one step "Warp".
  const float blue[4] = {0, 0, 1, 1};
  layer("P").content.raster()->fill_rect({0, 0, 4, 4}, blue);
  // The explicit rect keeps the warp box on the red square, although the layer now also has blue
  // pixels near the origin.
  auto r = run(R"({"style":"arc","bend":60,"rect":[16,16,48,48]})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ((*r)["rect"], parse("[16,16,48,48]"));
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Warp");
  const raster::Surface& px = *layer("P").content.raster();
  EXPECT_EQ(engine::test::pixel(px, 1, 1), (std::vector<float>{0, 0, 1, 1}));
  EXPECT_LT(px.content_bounds().y0, 16);
  EXPECT_EQ(engine::test::pixel(px, 32, 47).back(), 0.0f);  // the bottom edge bends up

  // With a selection over the right half, only that half moves, and the selection follows.
  s.undo();
  // The session holds its document as const, so the selection is set on a copy that then replaces
  // it.
  doc::Document d = doc_of(s);
  raster::Surface sel(color::PixelFormat{color::ColorMode::Grayscale, color::SampleType::U8, false});
  const float on[1] = {1};
  sel.fill_rect({32, 0, 64, 64}, on);
  d.selection = sel;
  s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  ASSERT_TRUE(run(R"({"style":"flag","bend":100})"));
  const raster::Surface& half = *layer("P").content.raster();
  // Both points are at x = 20, left of the selection's edge at 32, so they must still be the
  // original red.
  EXPECT_EQ(engine::test::pixel(half, 20, 20), (std::vector<float>{1, 0, 0, 1}));
  EXPECT_EQ(engine::test::pixel(half, 20, 47), (std::vector<float>{1, 0, 0, 1}));
  ASSERT_TRUE(doc_of(s).selection);
  // The flag at full bend moves the selection's outline too, so its bounds can no longer be the
  // rectangle that was filled.
  EXPECT_NE(doc_of(s).selection->content_bounds(), (Rect{32, 0, 64, 64}));

  // A selection the warp reduces to nothing is dropped.
  d = doc_of(s);
  d.selection = raster::Surface(sel.format());
  d.selection->fill_rect({40, 40, 41, 41}, on);
  s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  // The inner points at 26 and 37 lie less than a pixel from the even thirds, 26.67 and 37.33.
  // This mesh therefore shifts things by under a pixel, and the tiny selection goes through a
  // slight warp first.
  ASSERT_TRUE(run(
      R"({"mesh":{"us":[0,1],"vs":[0,1],"points":[[16,16],[26,16],[37,16],[48,16],[16,26],[26,26],[37,26],[48,26],[16,37],[26,37],[37,37],[48,37],[16,48],[26,48],[37,48],[48,48]]},"rect":[16,16,48,48]})"));
  // Evenly spaced points from 0 to 3 shrink the 64 pixel box to 3 pixels. A selection one pixel
  // wide comes out about 0.05 pixels wide, too little to keep.
  ASSERT_TRUE(run(
      R"({"warp":{"style":"custom","bounds":[0,0,64,64],"mesh":{"us":[0,1],"vs":[0,1],"points":[[0,0],[1,0],[2,0],[3,0],[0,1],[1,1],[2,1],[3,1],[0,2],[1,2],[2,2],[3,2],[0,3],[1,3],[2,3],[3,3]]}},"rect":[0,0,64,64]})"));
  EXPECT_FALSE(doc_of(s).selection);
}

TEST_F(Warp, BackgroundGroupsShapesAndType) {
  doc::Document d = doc_of(s);
  // The format has no alpha, and both locks are set below, so the warp has to lift these limits
  // before it can move pixels.
  doc::Layer bottom = doc::Layer::raster(
      "Background", color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, false});
  const float grey[3] = {0.5f, 0.5f, 0.5f};
  bottom.content.raster()->fill_rect({0, 0, 64, 64}, grey);
  bottom.locks.transparency = bottom.locks.position = true;
  d.layers.insert(d.layers.begin(), std::move(bottom));
  doc::TextLayer text;
  text.text = "Hi";
  d.layers.push_back(doc::Layer("T", doc::LayerContent(std::move(text))));
  s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));

  ASSERT_TRUE(run(R"({"style":"bulge","layer":)" + std::to_string(id("Background").value) + "}"));
  // Read by position, because the warp renames the layer and a lookup of "Background" would no
  // longer find it.
  const doc::Layer& freed = doc_of(s).layers.front();
  EXPECT_EQ(std::string_view(freed.name), "Layer 0");
  EXPECT_FALSE(freed.locks.transparency || freed.locks.position);
  EXPECT_TRUE(freed.content.raster()->format().alpha);

  // Type: a style sets Warp Text (clamped), an undistorted mesh removes it, a distorted one is refused.
  const std::string t = std::to_string(id("T").value);
  // The bend of 150 is brought down to 100 rather than refused, and the result reports the value
  // that was stored.
  auto flag = run(R"({"style":"flag","bend":150,"rect":[0,0,10,10],"layer":)" + t + "}");
  ASSERT_TRUE(flag) << flag.error().message();
  EXPECT_EQ((*flag)["warp"]["style"], "warpFlag");
  EXPECT_EQ((*flag)["warp"]["value"], 100);
  EXPECT_EQ(layer("T").content.text()->warp->style, "warpFlag");
  // A custom style with a grid but no mesh means an undistorted grid, which clears the Warp Text
  // set just before.
  ASSERT_TRUE(run(R"({"style":"custom","grid":[2,2],"rect":[0,0,10,10],"layer":)" + t + "}"));
  EXPECT_FALSE(layer("T").content.text()->warp);
  // The type has no warp by now, so asking for none changes nothing.
  auto same = run(R"({"style":"none","rect":[0,0,10,10],"layer":)" + t + "}");
  EXPECT_EQ((*same)["changed"], false);
  // The last control point is at y = 15 where the box ends at 10, so the mesh is distorted and no
  // warp style can stand for it.
  EXPECT_EQ(
      error_of(run(
          R"({"mesh":{"us":[0,1],"vs":[0,1],"points":[[0,0],[3,0],[7,0],[10,0],[0,3],[3,3],[7,3],[10,3],[0,7],[3,7],[7,7],[10,7],[0,10],[3,10],[7,10],[10,15]]},"rect":[0,0,10,10],"layer":)" +
          t + "}")),
      BAD + "type can only take a warp style (arc, flag, …); a custom mesh needs rasterized type");

  // A group holding type refuses, and changes nothing.
  d = doc_of(s);
  std::vector<doc::Layer> children;
  children.push_back(engine::test::painted_layer("Q", {0, 0, 8, 8}));
  children.push_back(*d.layer(id("T")));
  // The child is a copy of T, which is still in the document, so it needs ids of its own.
  children.back().reassign_ids();
  d.layers.push_back(engine::test::group_layer("G", std::move(children)));
  s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  const auto before = s.active_doc()->doc;
  // Q on its own is a raster layer that could be warped. One type layer beside it is enough to
  // refuse the whole group, and the unchanged document shows that Q was not warped first.
  EXPECT_EQ(
      error_of(run(R"({"style":"arc","rect":[0,0,10,10],"layer":)" + std::to_string(id("G").value) + "}")),
      "Warp needs rasterized type (or use Type › Warp Text)");
  EXPECT_EQ(s.active_doc()->doc, before);
}

TEST_F(Warp, SmartObjectsKeepTheirWarp) {
  ASSERT_TRUE(s.execute("layer.smartObjects.convertToSmartObject", Value::object()));
  // The id is read after the conversion, so it names the layer the command left active.
  const doc::LayerId smart = *s.active_doc()->active;
  const std::size_t before = steps(s);
  auto r = run(R"({"style":"arc","bend":30})", "layer.smartObjects.warp");
  ASSERT_TRUE(r) << r.error().message();
  const doc::SmartObject* so = doc_of(s).layer(smart)->content.smart();
  ASSERT_TRUE(so->warp);
  EXPECT_EQ(so->warp->style, geom::WarpStyle::Arc);
  EXPECT_EQ(steps(s), before + 1);
  // Re-warping works in the box of the current warp; the style none removes it with a step.
  EXPECT_EQ((*run(R"({"style":"none"})", "layer.smartObjects.warp"))["rect"], (*r)["rect"]);
  EXPECT_FALSE(doc_of(s).layer(smart)->content.smart()->warp);
  EXPECT_EQ(steps(s), before + 2);

  // A mesh equal to the undistorted grid over the contents is an identity.
  const auto frame = doc_of(s).layer(smart)->content.smart()->cache->content_bounds();
  const geom::BezierMesh grid = geom::BezierMesh::identity(
      {double(frame.x0), double(frame.y0), double(frame.x1), double(frame.y1)}, 2, 2);
  Value mesh = parse(base::json::text_of(grid));
  ASSERT_TRUE(run(R"({"mesh":)" + mesh.dump() + "}", "layer.smartObjects.warp"));
  EXPECT_FALSE(doc_of(s).layer(smart)->content.smart()->warp);

  // A degenerate placement refuses.
  doc::Document d = doc_of(s);
  // These coefficients flatten the plane, so the transform has no inverse to carry the box back
  // into the contents.
  d.layer_mut(smart)->content.smart()->transform = geom::Affine{{0, 0, 0, 0, 5, 5}};
  s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  EXPECT_EQ(error_of(run(R"({"style":"arc","rect":[0,0,20,20]})", "layer.smartObjects.warp")),
            "the smart object's transform is degenerate");
}

TEST_F(Warp, SplitAndGridEdits) {
  const auto split = [&](const char* cmd, const char* params) { return s.execute(cmd, parse(params)); };
  // An identity custom mesh is divided at the thirds first, then split at the middle.
  auto cross = split("edit.transform.splitWarpCrosswise", R"({"style":"custom"})");
  ASSERT_TRUE(cross) << cross.error().message();
  const auto knots = (*cross)["warp"]["mesh"]["us"].get<std::vector<double>>();
  ASSERT_EQ(knots.size(), 5u);
  EXPECT_NEAR(knots[1], 1.0 / 3, 1e-12);
  EXPECT_NEAR(knots[2], 0.5, 1e-12);
  EXPECT_EQ((*cross)["warp"]["bounds"], parse("[0,0,1,1]"));
  // A preset is fitted as one patch: crosswise 2 × 2, horizontally two rows, vertically two columns.
  struct Case {
    // These are knot counts, one more than the patches: 3 stands for two patches and 2 for a
    // direction left whole.
    const char* cmd;
    std::size_t cols, rows;
  };
  const Case cases[] = {{"edit.transform.splitWarpCrosswise", 3, 3},
                        {"edit.transform.splitWarpHorizontally", 2, 3},
                        {"edit.transform.splitWarpVertically", 3, 2}};
  for (const Case& c : cases) {
    auto r = split(c.cmd, R"({"style":"arc"})");
    ASSERT_TRUE(r) << c.cmd;
    EXPECT_EQ((*r)["warp"]["mesh"]["us"].size(), c.cols) << c.cmd;
    EXPECT_EQ((*r)["warp"]["mesh"]["vs"].size(), c.rows) << c.cmd;
  }
  const std::string none =
      "invalid parameters for `edit.transform.removeWarpSplit`: nothing to split or remove there";
  EXPECT_EQ(error_of(split("edit.transform.removeWarpSplit", R"({"style":"custom"})")), none);
  // A 3 × 3 grid has inner lines at 1/3 and 2/3. The point is 0.033 from the column line at 1/3
  // and 0.067 from the row line at 2/3, so the nearer column line goes. The columns keep 0, 2/3
  // and 1, and the rows keep their four knots.
  auto removed = split("edit.transform.removeWarpSplit", R"({"style":"custom","grid":[3,3],"at":[0.3,0.6]})");
  ASSERT_TRUE(removed);
  const auto us = (*removed)["warp"]["mesh"]["us"].get<std::vector<double>>();
  ASSERT_EQ(us.size(), 3u);
  EXPECT_NEAR(us[1], 2.0 / 3, 1e-12);
  EXPECT_EQ((*removed)["warp"]["mesh"]["vs"].size(), 4u);
  // Two columns already meet at 0.5. A split at 0.502 would leave a patch 0.002 wide, so it is
  // refused.
  EXPECT_EQ(error_of(split("edit.transform.splitWarpVertically",
                           R"({"style":"custom","grid":[2,1],"at":[0.502,0.5]})")),
            "invalid parameters for `edit.transform.splitWarpVertically`: nothing to split or remove there");

  // Warp Grid sizes.
  const std::string g = "invalid parameters for `edit.transform.warpGrid`: ";
  // The JSON type counts as well as the value: 3.0 is refused for being a float, and the text "1"
  // is refused although the number 1 is a listed size. Zero and 65 are whole numbers and get the
  // range message instead.
  const std::pair<const char*, std::string> sizes[] = {
      {R"({"style":"arc"})", g + "pass `size` (1, 3, 4, 5 or \"default\")"},
      {R"({"style":"arc","size":3.0})", g + "grid size must be a whole number from 1 to 64"},
      {R"({"style":"arc","size":-2})", g + "grid size must be a whole number from 1 to 64"},
      {R"({"style":"arc","size":0})", g + "grid size must be from 1 to 64"},
      {R"({"style":"arc","size":65})", g + "grid size must be from 1 to 64"},
      {R"({"style":"arc","size":"1"})", g + "grid size must be default, 3, 4 or 5"},
      {R"({"style":"arc","size":[4]})", g + "pass `size` as a number or \"default\", \"3\", \"4\" or \"5\""},
      {R"({"style":"arc","size":true})", g + "grid size must be a number or default, 3, 4 or 5"},
  };
  for (const auto& [params, message] : sizes)
    EXPECT_EQ(error_of(split("edit.transform.warpGrid", params)), message) << params;
  for (const char* params : {R"({"style":"arc","size":"4x4"})", R"({"style":"arc","size":4})"}) {
    auto r = split("edit.transform.warpGrid", params);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["warp"]["mesh"]["us"].size(), 5u);
  }
  EXPECT_EQ(
      (*split("edit.transform.warpGrid", R"({"style":"arc","size":"default"})"))["warp"]["mesh"]["us"].size(),
      2u);

  // Without an inline warp the active layer must be a smart object.
  EXPECT_EQ(
      error_of(split("edit.transform.splitWarpCrosswise", "{}")),
      "invalid parameters for `edit.transform.splitWarpCrosswise`: pass the warp being edited (`warp`), or "
      "select a warped smart object");
  EXPECT_EQ(error_of(split("edit.transform.warpGrid", R"({"size":3})")),
            g + "pass the warp being edited (`warp`), or select a smart object");
  ASSERT_TRUE(s.execute("layer.smartObjects.convertToSmartObject", Value::object()));
  // Kept as a copy, so the pixels can be compared after the command has changed the document.
  const raster::Surface before = *doc_of(s).layer(*s.active_doc()->active)->content.smart()->cache;
  auto stored = split("edit.transform.warpGrid", R"({"size":3})");
  ASSERT_TRUE(stored) << stored.error().message();
  const auto& w = doc_of(s).layer(*s.active_doc()->active)->content.smart()->warp;
  ASSERT_TRUE(w && w->mesh);
  // Size 3 gives four knots. The undistorted grid is kept as the stored warp here, and since it
  // moves nothing the cached pixels must stay identical.
  EXPECT_EQ(w->mesh->us.size(), 4u);
  EXPECT_TRUE(*doc_of(s).layer(*s.active_doc()->active)->content.smart()->cache == before);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Warp Grid");
}

}  // namespace
}  // namespace ostrel::cmds
