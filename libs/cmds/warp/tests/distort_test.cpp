// Liquify, Puppet Warp and Perspective Warp through the session: the frame they share (locks, the
// Background, kinds, smart objects, linked masks, the selection), each command's parameters and
// results, and their smart-filter replay.
#include <gtest/gtest.h>

#include <cmath>

#include "distort_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds {
namespace {

using base::json::Value;
using engine::Session;
using engine::test::doc_of;
using engine::test::error_of;
using engine::test::parse;
using engine::test::pixel;
using engine::test::steps;
using geom::Rect;

// One channel without alpha, the format `select` builds its selection in.
const color::PixelFormat GREY8{color::ColorMode::Grayscale, color::SampleType::U8, false};
// Two pins: one drags (30, 30) by (6, 4), the other holds (50, 30) in place.
const char* const PUPPET = R"({"pins":[{"src":[30,30],"dst":[36,34]},{"src":[50,30],"dst":[50,30]}]})";
// The source quad is the fixture's red square. Each corner slides 4 px along an edge, which leaves
// the target a convex quad.
const char* const PLANE =
    R"({"planes":[{"src":[[20,10],[60,10],[60,50],[20,50]],"dst":[[24,10],[60,14],[56,50],[20,46]]}]})";
// Three samples on one spot, the middle of the red square, so the twirl acts without the brush
// travelling.
const char* const TWIRL = R"({"strokes":[{"tool":"twirlCw","size":40,"points":[[40,30],[40,30],[40,30]]}]})";

// Gives each test a fresh session with "P" active and helpers that reach into the current
// document. `run` goes through the session as a user's command would; `layer`, `select` and
// `add_mask` set state directly, so tests can arrange locks, masks and selections without running
// commands.
class Distort : public ::testing::Test {
 protected:
  Session s;

  // 80 × 60: "P" holds a red square over (20, 10)–(60, 50) with a green stripe.
  void SetUp() override {
    doc::Document d("t", 80, 60, color::ColorMode::Rgb, color::SampleType::U8);
    doc::Layer p = engine::test::painted_layer("P", {20, 10, 60, 50});
    const float green[4] = {0, 1, 0, 1};
    p.content.raster()->fill_rect({20, 28, 60, 32}, green);
    d.layers.push_back(std::move(p));
    s.add_document(std::move(d), std::nullopt);
    // The id is looked up in the session's document, so the document has to be added first.
    s.active_doc()->active = id("P");
  }
  doc::LayerId id(std::string_view name) { return engine::test::id_of(doc_of(s), name); }
  // Looks the layer up afresh on every call. Tests call it again after a command or an undo, since
  // the session may then hold another document.
  doc::Layer& layer(std::string_view name) { return *doc_of(s).layer_mut(id(name)); }
  const raster::Surface& pixels(std::string_view name) { return *layer(name).content.raster(); }
  engine::EngineResult<Value> run(std::string_view cmd, std::string_view params) {
    return s.execute(cmd, parse(params));
  }
  void select(const Rect& r, float value = 1) {
    // Fills a copy of the document and swaps it in whole, because the session holds its document
    // as shared and const. `value` is the strength of the selection: 1 selects fully, 128/255
    // about half.
    doc::Document d = doc_of(s);
    raster::Surface sel(GREY8);
    const float v[1] = {value};
    sel.fill_rect(r, v);
    d.selection = sel;
    s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  }
  void add_mask(bool linked) {
    // Starts from a mask that hides everything, then shows the layer's square except for a black
    // stripe over x 38..42. A mask that moves with the layer therefore differs from this one, and
    // a repeat call puts the same pixels back.
    doc::LayerMask m = doc::LayerMask::hide_all();
    const float white[1] = {1};
    const float black[1] = {0};
    m.surface.fill_rect({20, 10, 60, 50}, white);
    m.surface.fill_rect({38, 10, 42, 50}, black);
    m.linked = linked;
    layer("P").mask = std::move(m);
  }
};

TEST_F(Distort, FrameLocksKindsAndBackground) {
  // Liquify moves nothing across the layer: a position lock does not stop it; the warps refuse.
  layer("P").locks.position = true;
  EXPECT_TRUE(run("filter.liquify", TWIRL));
  const std::string locked = "Could not complete your request because the layer \"P\" is locked";
  EXPECT_EQ(error_of(run("edit.puppetWarp", PUPPET)), locked);
  EXPECT_EQ(error_of(run("edit.perspectiveWarp", PLANE)), locked);
  layer("P").locks.position = false;

  // "P" moves into a group whose pixels are locked while its own locks are off, so the refusal
  // checked below comes from the parent, yet the message still names "P".
  doc::Document d = doc_of(s);
  doc::Layer inner = std::move(d.layers.back());
  d.layers.pop_back();
  std::vector<doc::Layer> children;
  children.push_back(std::move(inner));
  doc::Layer group = engine::test::group_layer("G", std::move(children));
  group.locks.pixels = true;
  d.layers.push_back(std::move(group));
  doc::TextLayer text;
  text.text = "Hi";
  d.layers.push_back(doc::Layer("T", doc::LayerContent(std::move(text))));
  s.active_doc()->doc = std::make_shared<const doc::Document>(std::move(d));
  s.active_doc()->active = id("P");
  EXPECT_EQ(error_of(run("filter.liquify", TWIRL)), locked);
  // The command's function is called directly with the type layer's id while "P" stays active, so
  // this refusal depends on the `layer` parameter. `insert(1, …)` places the member just after the
  // opening brace.
  const std::string t = std::to_string(id("T").value);
  EXPECT_EQ(error_of(distort_cmds::perspective(s, "edit.perspectiveWarp",
                                               parse(std::string(PLANE).insert(1, R"("layer":)" + t + ",")))),
            "Perspective Warp needs a pixel layer (rasterize it first)");
  s.active_doc()->active = id("T");
  // These reasons come from the active layer alone, without running a command, which is why "T" is
  // made active first.
  EXPECT_EQ(*s.disabled_reason_with("edit.perspectiveWarp", Value::object()),
            "needs a pixel layer or smart object (active layer is a Type layer)");
  EXPECT_EQ(*s.disabled_reason_with("layer.smartObjects.puppetWarp", Value::object()),
            "the active layer is not a smart object");

  // The Background: the warps free it first, Liquify keeps it.
  Session b;
  doc::Document bd = doc::Document::with_background("b", 80, 60, color::ColorMode::Rgb, color::SampleType::U8,
                                                    color::Color{color::ColorMode::Rgb, {1, 1, 1, 0}, 1});
  b.add_document(std::move(bd), std::nullopt);
  // Liquify has to run before the warp: once Puppet Warp has turned the Background into an
  // ordinary layer, there is none left to check.
  ASSERT_TRUE(b.execute("filter.liquify", parse(TWIRL)));
  EXPECT_EQ(std::string_view(doc_of(b).layers.front().name), "Background");
  ASSERT_TRUE(b.execute("edit.puppetWarp", parse(PUPPET)));
  const doc::Layer& freed = doc_of(b).layers.front();
  EXPECT_EQ(std::string_view(freed.name), "Layer 0");
  EXPECT_FALSE(freed.locks.transparency || freed.locks.position);
}

TEST_F(Distort, LinkedMasksFollowAndSmartObjectsTakeFilters) {
  add_mask(false);
  // A copy, not a reference, so it keeps the mask's pixels from before the warp. It serves for the
  // linked mask too, as `add_mask` draws the same pixels either way.
  const raster::Surface unlinked = layer("P").mask->surface;
  ASSERT_TRUE(run("edit.puppetWarp", PUPPET));
  EXPECT_TRUE(layer("P").mask->surface == unlinked);
  // Takes the first warp back, so that the second starts from the original square.
  s.undo();
  add_mask(true);
  ASSERT_TRUE(run("edit.perspectiveWarp", std::string(PLANE).insert(1, R"("interpolation":"nearest",)")));
  EXPECT_FALSE(layer("P").mask->surface == unlinked);
  // Bilinear on the mask whatever the layer's interpolation: the black stripe's sides come out with
  // in-between values.
  bool soft = false;
  // Collects the values read so far, so that a failure prints the row.
  std::string row;
  for (std::int32_t x = 30; x < 50 && !soft; ++x) {
    // Row 30 crosses both sides of the black stripe. Nearest sampling would give just 0 or 1 here,
    // and the margins of 0.02 keep values close to those from counting as soft.
    const float v = pixel(layer("P").mask->surface, x, 30)[0];
    row += std::to_string(v) + " ";
    soft = v > 0.02f && v < 0.98f;
  }
  EXPECT_TRUE(soft) << row;

  // On a smart object each command adds a smart filter without its "layer", and the object renders.
  ASSERT_TRUE(s.execute("layer.smartObjects.convertToSmartObject", Value::object()));
  const doc::LayerId smart = *s.active_doc()->active;
  // Copied because adding a filter renders the cache anew; it is also the input for the replay
  // calls at the end.
  const raster::Surface before = *doc_of(s).layer(smart)->content.smart()->cache;
  auto r = run("layer.smartObjects.puppetWarp",
               std::string(PUPPET).insert(1, R"("layer":)" + std::to_string(smart.value) + ","));
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Value{{"layer", smart.value}, {"changed", true}}));
  const auto& filters = doc_of(s).layer(smart)->content.smart()->smart_filters;
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0].command, "layer.smartObjects.puppetWarp");
  // The id chooses the target of the command but is not stored with the filter's parameters.
  EXPECT_FALSE(filters[0].params.get().contains("layer"));
  EXPECT_FALSE(*doc_of(s).layer(smart)->content.smart()->cache == before);
  // Strokes that displace nothing still add a smart filter on a smart object.
  ASSERT_TRUE(run("filter.liquify", R"({"strokes":[{"tool":"reconstruct","points":[[5,5]]}]})"));
  EXPECT_EQ(doc_of(s).layer(smart)->content.smart()->smart_filters.size(), 2u);
  // Parameters a replay refuses give no stage.
  EXPECT_FALSE(distort_cmds::apply_to_surface("edit.perspectiveWarp", parse("{}"), before, {0, 0, 80, 60}));
  // A command that is not one of the distortions gives no stage either.
  EXPECT_FALSE(
      distort_cmds::apply_to_surface("filter.blur.gaussianBlur", parse("{}"), before, {0, 0, 80, 60}));
}

TEST_F(Distort, Liquify) {
  const std::string bad = "invalid parameters for `filter.liquify`: ";
  // Parameters paired with the start of the expected error. Each case has one fault and leaves the
  // other fields out, so the message can be traced to that fault.
  const std::pair<const char*, std::string> refused[] = {
      {R"({"strokes":{}})", bad + "bad `strokes`: invalid type: map, expected a sequence"},
      {R"({"strokes":[7]})", bad + "bad `strokes`: invalid type: integer `7`, expected"},
      {R"({"strokes":[{"tool":"melt"}]})", bad + "bad `strokes`: unknown variant `melt`"},
      {R"({"strokes":[{"size":0}]})", bad + "brush size 0 out of range 1..15000"},
      {R"({"strokes":[{"points":[[1,2,3,4]]}]})", bad + "stroke points are [x, y] or [x, y, pressure]"},
      {R"({"meshSize":0.5})", bad + "`meshSize` must be 1..64"},
      {R"({"meshSize":"4"})", bad + "`meshSize` is px per field node (1..64)"},
  };
  for (const auto& [params, message] : refused) {
    const std::string e = error_of(run("filter.liquify", params));
    // Compared as a prefix, because some messages go on with details of the parse error.
    EXPECT_TRUE(e.starts_with(message)) << params << ": " << e;
  }
  // Without `meshSize` the node spacing follows the area: 3000 by 1400 gives 2, and one more row
  // already gives 4. An explicit 1.5 is kept as it is, not rounded.
  EXPECT_EQ(distort_cmds::liquify_params("filter.liquify", parse("{}"), {0, 0, 3000, 1400})->mesh_size, 2);
  EXPECT_EQ(distort_cmds::liquify_params("filter.liquify", parse("{}"), {0, 0, 3000, 1401})->mesh_size, 4);
  EXPECT_EQ(
      distort_cmds::liquify_params("filter.liquify", parse(R"({"meshSize":1.5})"), {0, 0, 9, 9})->mesh_size,
      1.5);

  // No strokes, an empty list, and a reconstruct stroke on a layer with no distortion to undo:
  // each succeeds and reports no change.
  for (const char* nothing :
       {"{}", R"({"strokes":[]})", R"({"strokes":[{"tool":"reconstruct","points":[[40,30]]}]})"}) {
    auto r = run("filter.liquify", nothing);
    ASSERT_TRUE(r) << nothing;
    EXPECT_EQ((*r)["changed"], false) << nothing;
  }
  // The count is still that of the freshly opened document, so neither the refusals nor the empty
  // runs left a step.
  EXPECT_EQ(steps(s), 1u);

  // A stroke without a tool pushes; the result reports its time and largest displacement.
  auto r = run("filter.liquify", R"({"strokes":[{"size":30,"points":[[30,30],[45,30]]}]})");
  ASSERT_TRUE(r);
  EXPECT_TRUE((*r)["ms"].is_number());
  EXPECT_GT((*r)["maxDisplacement"].get<double>(), 1);
  EXPECT_EQ(s.active_doc()->history.entries().back(), "Liquify");
  // `pixels` returns a reference into the document, so the result is copied before the undo.
  const raster::Surface pushed = pixels("P");

  // Under a uniform 50 % selection an opaque layer comes out half way.
  s.undo();
  const raster::Surface original = pixels("P");
  // 128/255 is a value that 8 bits hold exactly, so the selection is stored without rounding.
  select({0, 0, 80, 60}, 128.0f / 255);
  ASSERT_TRUE(run("filter.liquify", R"({"strokes":[{"size":30,"points":[[30,30],[45,30]]}]})"));
  for (const auto& [x, y] : {std::pair{40, 29}, {44, 31}, {33, 28}}) {
    const auto o = pixel(original, x, y), p = pixel(pushed, x, y), h = pixel(pixels("P"), x, y);
    // Each colour should lie 128/255 of the way from the original to the full push: a channel
    // going from 1 to 0 comes out near 0.498. The tolerance leaves room for the rounding of 8-bit
    // values.
    for (std::size_t k = 0; k < 3; ++k)
      EXPECT_NEAR(h[k], o[k] + 128.0 / 255 * (p[k] - o[k]), 1.5 / 255) << x << "," << y;
  }
}

TEST_F(Distort, LiquifyFieldTooLargeIsRefusedBeforeItIsBuilt) {
  // A 300,000 px square canvas at one node per pixel wants a terabyte of field: refused with the
  // memory error and nothing changed, where building it would have died in the allocator.
  doc::Document d("big", 300000, 300000, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(engine::test::painted_layer("P", {0, 0, 64, 64}));
  // The new document joins the fixture's in the same session, and the lines below work on it as
  // the active one.
  s.add_document(std::move(d), std::nullopt);
  s.active_doc()->active = id("P");
  // Holds the document's shared pointer. The check after the refusal compares pointers, so it
  // shows that the very same document is still in place, not merely an equal one.
  const auto before = s.active_doc()->doc;
  const std::string e = error_of(
      run("filter.liquify", R"({"meshSize":1,"strokes":[{"size":30,"points":[[30,30],[45,30]]}]})"));
  EXPECT_TRUE(e.starts_with("not enough memory for the Liquify displacement field")) << e;
  EXPECT_EQ(s.active_doc()->doc, before);
  EXPECT_EQ(steps(s), 1u);
  // The other side of the limit: 6000 by 4000 at 2 px per node needs about 3000 by 2000 nodes and
  // is admitted.
  EXPECT_TRUE(distort_cmds::admit_field({0, 0, 6000, 4000}, 2));
}

TEST_F(Distort, PuppetWarp) {
  const std::string bad = "invalid parameters for `edit.puppetWarp`: ";
  // These messages are compared in full, unlike those of the Liquify test.
  const std::pair<const char*, std::string> refused[] = {
      {R"({"pins":[{"src":[1,2]}]})",
       bad + "bad `pins` (each {\"src\":[x,y],\"dst\":[x,y],\"rotate\":deg?,\"depth\":n?}): missing field "
             "`dst`"},
      {R"({"mode":"bendy"})", bad + "unknown mode \"bendy\" (rigid|normal|distort)"},
      {R"({"density":"most"})", bad + "unknown density \"most\" (fewer|normal|more)"},
      {R"({"expansion":250})", bad + "`expansion` must be -200..200 px"},
  };
  for (const auto& [params, message] : refused)
    EXPECT_EQ(error_of(run("edit.puppetWarp", params)), message) << params;
  // JSON text cannot express infinity, so it is written into the parsed value, which goes straight
  // to the parameter reader.
  Value infinite = parse(R"({"pins":[{"src":[1,2],"dst":[1,2]}]})");
  infinite["pins"][0]["dst"][1] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(error_of(distort_cmds::puppet_params("edit.puppetWarp", infinite)),
            bad + "pin coordinates must be finite");
  // Names are read without regard to case, "morepoints" is another spelling of "more", and -200 is
  // still inside the allowed expansion.
  const auto read = distort_cmds::puppet_params(
      "edit.puppetWarp", parse(R"({"mode":"RIGID","density":"morepoints","expansion":-200})"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->mode, algo::puppet::PuppetMode::Rigid);
  EXPECT_EQ(read->density, algo::puppet::PuppetDensity::More);
  // A mode that is not a string falls back to Normal, whereas an unknown name such as "bendy" is
  // refused.
  EXPECT_EQ(distort_cmds::puppet_params("edit.puppetWarp", parse(R"({"mode":3})"))->mode,
            algo::puppet::PuppetMode::Normal);

  // Pins that stay put and turn by whole turns, here 720 and -360 degrees, count as no change,
  // like an empty list.
  for (const char* nothing : {R"({"pins":[]})", R"({"pins":[{"src":[30,30],"dst":[30,30],"rotate":720}]})",
                              R"({"pins":[{"src":[30,30],"dst":[30,30],"rotate":-360}]})"}) {
    auto r = run("edit.puppetWarp", nothing);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["changed"], false) << nothing;
  }
  EXPECT_EQ(steps(s), 1u);
  // A quarter turn in place has to be accepted as well. The undo restores the square for the
  // checks that follow.
  ASSERT_TRUE(run("edit.puppetWarp", R"({"pins":[{"src":[30,30],"dst":[30,30],"rotate":90}]})"));
  s.undo();

  const auto before = s.active_doc()->doc;
  // The pins start 30 px apart on each axis and end 100,030 px apart, so the box they span alone
  // has about 10^10 pixels, well over 2^30 (about 1.07 × 10^9).
  EXPECT_EQ(
      error_of(run("edit.puppetWarp",
                   R"({"pins":[{"src":[25,15],"dst":[25,15]},{"src":[55,45],"dst":[100055,100045]}]})")),
      bad + "the pins stretch the content too far: the result would cover more than 2^30 pixels");
  EXPECT_EQ(s.active_doc()->doc, before);

  // With a selection over the left half only that half moves, and with it only the selected part of
  // the linked mask; the right half stays in place under it.
  add_mask(true);
  select({0, 0, 40, 60});
  // One pin moved down by 15 shifts the selected content as a whole, so each pixel checked below
  // takes what was 15 px above it, if it lies in the left half.
  ASSERT_TRUE(run("edit.puppetWarp", R"({"pins":[{"src":[30,30],"dst":[30,45]}]})"));
  EXPECT_EQ(pixel(pixels("P"), 50, 20), (std::vector<float>{1, 0, 0, 1}));
  // Its source is (30, 0), above the square's top edge at y = 10, so the pixel comes out
  // transparent.
  EXPECT_EQ(pixel(pixels("P"), 30, 15)[3], 0.0f);
  EXPECT_EQ(pixel(layer("P").mask->surface, 50, 12)[0], 1.0f);
  // The mask follows the same shift. (30, 12) takes from y = -3, which was hidden, and (30, 58)
  // takes from y = 43, which was shown, although (30, 58) itself was hidden before.
  EXPECT_EQ(pixel(layer("P").mask->surface, 30, 12)[0], 0.0f);
  EXPECT_EQ(pixel(layer("P").mask->surface, 30, 58)[0], 1.0f);
}

TEST_F(Distort, PerspectiveWarp) {
  const std::string bad = "invalid parameters for `edit.perspectiveWarp`: ";
  // Covers a missing list, an empty list, a plane with three source corners, a target with its
  // last two corners swapped so that its sides cross, and an unknown direction. The fourth case
  // needs valid source corners to reach the check on the target.
  const std::pair<const char*, std::string> refused[] = {
      {"{}", bad + R"(pass `planes`: [{"src":[[x,y]×4],"dst":[[x,y]×4]}])"},
      {R"({"planes":[]})", bad + "`planes` is empty"},
      {R"({"planes":[{"src":[[0,0],[1,0],[1,1]],"dst":[[0,0],[1,0],[1,1],[0,1]]}]})",
       bad + R"(bad `planes` (each {"src":[4×[x,y]],"dst":[4×[x,y]]}): )"},
      {R"({"planes":[{"src":[[20,10],[60,10],[60,50],[20,50]],"dst":[[20,10],[60,10],[20,50],[60,50]]}]})",
       bad +
           "a plane is degenerate or twisted (its corners must form a convex quad, clockwise from top-left)"},
      {R"({"planes":[{"src":[[20,10],[60,10],[60,50],[20,50]],"dst":[[20,10],[60,10],[60,50],[20,50]]}],"straighten":"diagonal"})",
       bad + "unknown straighten \"diagonal\" (horizontal|vertical|auto)"},
  };
  for (const auto& [params, message] : refused) {
    const std::string e = error_of(run("edit.perspectiveWarp", params));
    EXPECT_TRUE(e.starts_with(message)) << params << ": " << e;
  }
  // The closing brace is left off so that each use can add its own members. Source and target are
  // equal, so the plane moves nothing.
  const std::string still =
      R"({"planes":[{"src":[[20,10],[60,10],[60,50],[20,50]],"dst":[[20,10],[60,10],[60,50],[20,50]]}])";
  auto r = run("edit.perspectiveWarp", still + "}");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["changed"], false);
  // The planes are reported even when nothing changed.
  EXPECT_EQ((*r)["planes"][0]["dst"][1], parse("[60,10]"));
  EXPECT_EQ(error_of(run("edit.perspectiveWarp", still + R"(,"straighten":1})")),
            bad + "`straighten` must be a string, not 1");
  EXPECT_EQ(steps(s), 1u);

  // Straightening slightly tilted edges changes the layer and reports the levelled corners.
  const std::string tilted =
      R"({"planes":[{"src":[[20,10],[60,10],[60,50],[20,50]],"dst":[[20,10],[60,12],[60,50],[20,50]]}],"straighten":"AUTO"})";
  auto levelled = run("edit.perspectiveWarp", tilted);
  ASSERT_TRUE(levelled) << levelled.error().message();
  EXPECT_EQ((*levelled)["changed"], true);
  EXPECT_EQ((*levelled)["planes"][0]["dst"][0], parse("[20,11]"));
  EXPECT_EQ((*levelled)["planes"][0]["dst"][1], parse("[60,11]"));

  // A plane whose corner is dragged a billion pixels away is refused before anything is rendered.
  const auto before = s.active_doc()->doc;
  // The target is a billion pixels on each axis, yet it is still a convex quad, so the refusal is
  // about size and not about shape.
  const std::string e = error_of(run(
      "edit.perspectiveWarp",
      R"({"planes":[{"src":[[20,10],[60,10],[60,50],[20,50]],"dst":[[20,10],[1e9,10],[1e9,1e9],[20,50]]}]})"));
  EXPECT_TRUE(e.starts_with("not enough memory for warping pixels (the warped layer would be ")) << e;
  // Compares the shared pointers: the refused warp left the same document object in place.
  EXPECT_EQ(s.active_doc()->doc, before);
}

}  // namespace
}  // namespace ostrel::cmds
