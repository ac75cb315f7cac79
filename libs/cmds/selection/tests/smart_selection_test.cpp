// The smart selections through the session: the pixel source they read, their parameters and
// refusals, the steps they record, the session's subject and object caches, and Remove Background's
// job.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"
#include "smart_cmds.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;
using base::json::Value;
using Colour = std::array<float, 3>;
using Draw = std::function<Colour(std::int32_t, std::int32_t)>;

// The canvas size used by drawn() and open(). Expected bounds and shares below are worked out from
// it, so a change here moves numbers in many tests.
constexpr std::int32_t W = 240, H = 180;

// Mixes the two coordinates in unsigned arithmetic, where wrapping is well defined. The result
// depends on nothing but x and y, so the noise is the same in every run and the tolerances below
// stay repeatable.
std::uint32_t hash(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// An opaque 8-bit layer drawn by a function of the pixel, with a little noise so that no area is
// perfectly flat.
doc::Layer drawn(std::string name, const Draw& colour, bool noise = true) {
  doc::Layer layer = test::pixel_layer(std::move(name));
  std::vector<std::uint8_t> bytes;
  // Widening W first makes the product a std::size_t: 240 × 180 × 4 = 172800 bytes.
  bytes.reserve(std::size_t{W} * H * 4);
  for (std::int32_t y = 0; y < H; ++y) {
    for (std::int32_t x = 0; x < W; ++x) {
      const Colour c = colour(x, y);
      // The remainder 0..999 becomes an offset from -0.02 to just under 0.02, about 5 levels of
      // 255 either way. One offset serves all three channels, so the noise alters brightness and
      // hardly the hue.
      const float n = noise ? static_cast<float>(hash(x, y) % 1000) / 1000.0f * 0.04f - 0.02f : 0.0f;
      // Clamping comes before the cast because converting an out-of-range float to an integer type
      // is undefined. Adding 0.5 rounds to the nearest level: 0.85 without noise gives 217.25,
      // stored as 217.
      for (float v : c) bytes.push_back(static_cast<std::uint8_t>(std::clamp(v + n, 0.0f, 1.0f) * 255.0f + 0.5f));
      bytes.push_back(255);
    }
  }
  // The buffer must be row by row with four bytes per pixel, which is the order the two loops push
  // it in.
  layer.content.raster()->write_interleaved({0, 0, W, H}, bytes);
  return layer;
}

struct Disc {
  float cx, cy, r;
  bool has(std::int32_t x, std::int32_t y) const {
    const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
    return dx * dx + dy * dy <= r * r;
  }
};

constexpr Colour RED{0.85f, 0.15f, 0.1f}, BACKDROP{0.3f, 0.4f, 0.5f};

// The closure takes ownership of the list, so the returned function stays valid after the caller's
// vector is gone. Overlapping discs simply merge, as every disc has the same colour.
Draw discs(std::vector<Disc> list) {
  return [list = std::move(list)](std::int32_t x, std::int32_t y) {
    return std::ranges::any_of(list, [&](const Disc& d) { return d.has(x, y); }) ? RED : BACKDROP;
  };
}
Draw flat(Colour c) {
  return [c](std::int32_t, std::int32_t) { return c; };
}

// Covers columns 80 to 159 and rows 50 to 129, which is where the expected bounds {80, 50, 80, 80}
// come from.
constexpr Disc CENTRE{120, 90, 40};

// GoogleTest builds a new fixture object for every test, so the session, its caches and its
// history start out empty each time.
class Smart : public ::testing::Test {
 protected:
  // One document of W × H whose layers are given bottom first; the top one is active.
  void open(std::vector<doc::Layer> layers) {
    doc::Document d("Untitled", W, H, color::ColorMode::Rgb, color::SampleType::U8);
    d.layers = std::move(layers);
    session.add_document(std::move(d), std::nullopt);
  }
  void open_disc() { open({drawn("Photo", discs({CENTRE}))}); }
  const DocState& state() const { return *session.active_doc(); }
  const doc::Document& document() const { return state().document(); }
  // Opening a document adds no entry, so the count starts at 0 and absolute numbers can be
  // compared in the tests.
  std::size_t steps() const { return state().history.undo_entries().size(); }
  std::string label() const { return state().history.current_label(); }
  doc::LayerId id(std::string_view name) const { return test::id_of(document(), name); }
  // A failed ASSERT leaves just this helper, not the calling test, and it needs a function
  // returning void. The same holds for paint() and expect_bounds_near().
  void activate(std::string_view name) { ASSERT_TRUE(session.select_layer(id(name))); }
  Value run(std::string_view cmd, const char* params) {
    auto r = session.execute(cmd, Value::parse(params));
    // The streamed message is evaluated on failure only, so error() is not called on a successful
    // result. After a failure the null Value returned below lets the test go on and report its own
    // mismatches.
    EXPECT_TRUE(r) << cmd << " " << params << ": " << r.error().message();
    return r ? *r : Value();
  }
  std::string error(std::string_view cmd, const char* params) {
    auto r = session.execute(cmd, Value::parse(params));
    // The marker text makes an unexpected success show up as a readable mismatch in the
    // comparison.
    return r ? "(succeeded)" : r.error().message();
  }
  float selected_at(std::int32_t x, std::int32_t y) const {
    // No selection reads the same as an unselected pixel. A test that has to tell the two apart
    // must look at document().selection or at the "selected" field.
    if (!document().selection) return 0;
    float v = 0;
    document().selection->read_pixel(x, y, std::span(&v, 1));
    return v;
  }
  // Paints a corner of the named layer, as a brush stroke would: an edit step that damages pixels.
  void paint(std::string_view name) {
    const doc::LayerId target = id(name);
    ASSERT_TRUE(session.edit("Brush Tool", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
      const float green[4] = {0, 1, 0, 1};
      // The rectangle is given as corners, so this fills the pixels 0..3 in both directions. They
      // lie outside the discs used here, so the object is still there to be found after the edit.
      d.layer_mut(target)->content.raster()->fill_rect({0, 0, 4, 4}, green);
      return {};
    }));
  }

  Session session;
};

void expect_bounds_near(const Value& result, std::array<std::int64_t, 4> want, std::int64_t slack) {
  // Indexing "bounds" is meaningful only if the command found something, so a missing key stops
  // the helper here and prints the whole result.
  ASSERT_TRUE(result.contains("bounds")) << result.dump();
  // Compares x, y, width and height separately. The slack allows a detected edge to land a few
  // pixels away from the drawn circle.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(result["bounds"][i].get<std::int64_t>(), want[i], slack) << result.dump();
}

// ---- The frame ----

TEST_F(Smart, CompositeReadsTransparencyAsMidGrey) {
  open({test::pixel_layer("Empty")});
  const smartselect_cmds::CompositeSampler composite(document());
  // Corners, not a size: x runs 2..6 and y runs 3..5, so the image is 4 × 2, the 8 pixels checked
  // next.
  const algo::segment::RgbImage image = composite.rgb({2, 3, 6, 5});
  ASSERT_EQ(image.width * image.height, 8u);
  for (const auto& p : image.data) EXPECT_EQ(p, (Colour{0.5f, 0.5f, 0.5f}));
  // At a step of 3, ten pixels need four samples, since the division rounds up. The last sample
  // stands for a partial block and must still be mid-grey, not darkened by the missing part.
  const algo::segment::RgbImage scaled = composite.rgb_scaled({0, 0, 10, 10}, 3);
  EXPECT_EQ(scaled.width, 4u);
  EXPECT_EQ(scaled.height, 4u);
  EXPECT_EQ(scaled.data.back(), (Colour{0.5f, 0.5f, 0.5f}));
  // Left and right edges coincide, so the rectangle is empty and the image has no width.
  EXPECT_EQ(composite.rgb({5, 0, 5, 10}).width, 0u);
}

TEST_F(Smart, PixelSourceFollowsTheActiveLayer) {
  doc::Layer group = test::group_layer("Group", {});
  doc::Layer text("Text", doc::TextLayer{});
  open({drawn("Photo", discs({CENTRE})), std::move(group), std::move(text)});
  struct Case {
    const char* active;
    bool sample_all;
    bool layer_mode;
  };
  // Layer mode needs both a pixel layer and sample_all off. A group and a text layer have no
  // raster of their own to read, so they fall back to the composite even with the flag off.
  for (const Case& c : {Case{"Photo", false, true}, Case{"Photo", true, false}, Case{"Group", false, false},
                        Case{"Text", false, false}}) {
    activate(c.active);
    const smartselect_cmds::PixelSource source(document(), state().active, c.sample_all);
    EXPECT_EQ(source.layer_mode(), c.layer_mode) << c.active << " " << c.sample_all;
  }
  // No active layer: the composite.
  const smartselect_cmds::PixelSource none(document(), std::nullopt, false);
  EXPECT_FALSE(none.layer_mode());
}

TEST_F(Smart, SelectAndMaskNeedsASelectionOrAMask) {
  EXPECT_EQ(smartselect_cmds::has_selection_or_mask(session).error(), "no document open");
  open_disc();
  EXPECT_EQ(smartselect_cmds::has_selection_or_mask(session).error(), "no selection or layer mask");
  ASSERT_TRUE(session.edit("Add Mask", [](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
    d.layer_mut(*active)->mask = doc::LayerMask::reveal_all();
    return {};
  }));
  EXPECT_TRUE(smartselect_cmds::has_selection_or_mask(session));
  // Taking the mask away again leaves the selection as the sole reason for the success checked
  // below.
  ASSERT_TRUE(session.undo());
  run("select.all", "{}");
  EXPECT_TRUE(smartselect_cmds::has_selection_or_mask(session));
}

TEST(SmartWithoutDocument, ParameterErrorsComeFirst) {
  Session empty;
  const std::string object = "invalid parameters for `select.object`: needs \"rect\": [x, y, w, h] or \"point\": [x, y]";
  const std::string quick = "invalid parameters for `select.quick`: needs at least one point";
  // Each pair holds the parameters first and the command second. Malformed points count as absent,
  // so a list made only of those equals an empty one. A malformed or null "rect" is not rescued by
  // a valid "point" next to it. The value 1e39 exceeds the range of a float, about 3.4e38, and is
  // refused too.
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "select.quick"},
      {R"({"points": []})", "select.quick"},
      {R"({"points": [[1], "x", [true, 2]]})", "select.quick"},
      {"null", "select.quick"},
      {"[]", "select.object"},
      {"{}", "select.object"},
      {R"({"rect": "x"})", "select.object"},
      {R"({"rect": [1, 2, 3], "point": [4, 5]})", "select.object"},
      {R"({"rect": null, "point": [4, 5]})", "select.object"},
      {R"({"point": [1]})", "select.object"},
      {R"({"point": ["a", 1]})", "select.object"},
      {R"({"point": [1e39, 0]})", "select.object"},
  };
  // The registry refuses before the handler without a document; the handlers themselves check
  // their parameters first.
  for (const auto& [params, id] : cases) {
    // The string_view matters: comparing two const char* would compare addresses, not text.
    const std::string want = std::string_view(id) == "select.quick" ? quick : object;
    const auto handler = std::string_view(id) == "select.quick" ? smartselect_cmds::quick_selection
                                                                 : smartselect_cmds::object_selection;
    EXPECT_EQ(handler(empty, Value::parse(params)).error().message(), want) << params;
  }
  for (const char* id : {"select.subject", "select.focusArea", "select.sky"}) {
    EXPECT_EQ(empty.execute(id, Value::object()).error().message(),
              "command `" + std::string(id) + "` is not available right now: no document open");
  }
  // Called directly, past the registry, the handler and apply() must notice the missing document
  // themselves. apply() is even given no region here and still answers with that error.
  EXPECT_EQ(smartselect_cmds::select_subject(empty, Value::object()).error(), EngineError::no_document());
  EXPECT_EQ(smartselect_cmds::apply(empty, "Select Subject", nullptr, 0).error(), EngineError::no_document());
  EXPECT_EQ(cutout_cmds::enabled(empty).error(), "no document open");
}

// ---- Select Subject ----

TEST_F(Smart, SubjectIsSelectedAndReusedOnTheSamePixels) {
  open_disc();
  const Value first = run("select.subject", "{}");
  EXPECT_EQ(first["changed"], true);
  EXPECT_EQ(first["selected"], true);
  expect_bounds_near(first, {80, 50, 80, 80}, 3);
  EXPECT_EQ(label(), "Select Subject");
  EXPECT_EQ(selected_at(120, 90), 1.0f);
  EXPECT_EQ(selected_at(5, 5), 0.0f);
  // Kept to compare identity. If the cache later holds the same object, the second request was
  // answered without computing a new region.
  const auto* region = session.subject_cache.region.get();
  ASSERT_NE(region, nullptr);

  // The cache follows the selection step, so asking again runs no model and still records a step.
  EXPECT_EQ(session.subject_cache.snapshot.lock(), state().doc);
  const Value again = run("select.subject", R"({"mode": "add"})");
  // Adding a region to a selection that already contains it still reports "changed": true and
  // records a step. The command does not compare the old and new selections here.
  EXPECT_EQ(again, first);
  EXPECT_EQ(steps(), 2u);
  EXPECT_EQ(session.subject_cache.region.get(), region);

  // A pixel edit drops the cache; the model runs again.
  paint("Photo");
  // The edit itself empties the cache, before any further request is made.
  EXPECT_FALSE(session.subject_cache.document);
  run("select.subject", "{}");
  EXPECT_NE(session.subject_cache.region.get(), region);
  EXPECT_TRUE(session.subject_cache.region);
}

TEST_F(Smart, SubjectCacheIsKeyedBySampledPixels) {
  doc::Layer b = drawn("B", discs({{60, 60, 30}}));
  // B is opaque and covers A completely, so the composite shows B's disc alone. Finding A's disc
  // at {80, 50, 80, 80} therefore proves that the layer's own pixels were read.
  open({drawn("A", discs({CENTRE})), std::move(b), test::group_layer("Group", {})});
  activate("A");
  const Value a = run("select.subject", R"({"sampleAllLayers": false})");
  EXPECT_TRUE(session.subject_cache.layer_mode);
  EXPECT_EQ(session.subject_cache.layer, id("A"));
  expect_bounds_near(a, {80, 50, 80, 80}, 3);
  activate("B");
  const Value b_result = run("select.subject", R"({"sampleAllLayers": false})");
  // Same flag, other layer: the layer is part of the key, so A's region must not be handed out for
  // B, whose disc spans 30..90 in both directions.
  EXPECT_EQ(session.subject_cache.layer, id("B"));
  expect_bounds_near(b_result, {30, 30, 60, 60}, 3);

  // A group samples the composite and keys the cache so; "sampleAllLayers" true then hits it, and
  // a value that is not a boolean means true.
  activate("Group");
  run("select.subject", R"({"sampleAllLayers": false})");
  // The key records what was really sampled, not what the request asked for. That is why the
  // explicit request for all layers below can share this entry.
  EXPECT_FALSE(session.subject_cache.layer_mode);
  const auto* composite = session.subject_cache.region.get();
  run("select.subject", R"({"sampleAllLayers": true})");
  // A string is refused with an error instead of being read as a flag. The refusal leaves the
  // cached region in place, as the identity check below shows.
  EXPECT_FALSE(session.execute("select.subject", Value::parse(R"({"sampleAllLayers": "no"})")));
  run("select.subject", "{}");
  EXPECT_EQ(session.subject_cache.region.get(), composite);
}

TEST_F(Smart, NothingFoundRecordsNothing) {
  // Without noise every pixel is identical, so there is neither an object nor any detail to find.
  open({drawn("Flat", flat({0.5f, 0.5f, 0.5f}), false)});
  // An existing selection makes the later "selected": true meaningful: finding nothing keeps what
  // was selected and does not clear it.
  run("select.all", "{}");
  const std::size_t before = steps();
  // Subject appears twice on purpose: the second call meets the remembered empty result and has to
  // give the same answer as the first.
  for (const char* cmd : {"select.subject", "select.subject", "select.focusArea"}) {
    EXPECT_EQ(run(cmd, "{}"), Value::parse(R"({"selected": true, "changed": false})")) << cmd;
  }
  EXPECT_EQ(steps(), before);
  // "No subject" is remembered as such.
  EXPECT_TRUE(session.subject_cache.document);
  // A document without a region means the search ran and found nothing. Both empty, as after a
  // pixel edit, means there is no answer yet.
  EXPECT_FALSE(session.subject_cache.region);
}

// ---- Focus Area ----

TEST_F(Smart, FocusAreaSelectsTheSharpPart) {
  open({drawn("Photo", [](std::int32_t x, std::int32_t y) {
    // The left half is a checkerboard of 2 × 2 squares: (0, 0) gives 0.2, (2, 0) gives 0.8, (2, 2)
    // gives 0.2 again. The flat right half has the checkerboard's average brightness, so detail is
    // what separates the halves, and noise is off to keep the right half free of it.
    const float v = x < 120 ? ((x / 2 + y / 2) % 2 ? 0.8f : 0.2f) : 0.5f;
    return Colour{v, v, v};
  }, false)});
  // Both numbers lie outside their ranges and are accepted. The result is kept to compare with the
  // call that passes the limits themselves.
  const Value r = run("select.focusArea", R"({"range": 2, "noise": -1})");
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(label(), "Focus Area");
  EXPECT_EQ(selected_at(40, 60), 1.0f);
  EXPECT_EQ(selected_at(200, 60), 0.0f);
  // Out-of-range and wrongly typed values fall back to the clamps and defaults: the same answer as
  // range 1 and noise 0, and as the defaults.
  EXPECT_EQ(run("select.focusArea", R"({"range": 1, "noise": 0})"), r);
  // Clamping applies to numbers. A string in place of one is refused, and the command does not
  // run.
  EXPECT_FALSE(session.execute("select.focusArea", Value::parse(R"({"range": "high"})")));
  EXPECT_EQ(run("select.focusArea", R"({"range": 0.5})"), run("select.focusArea", "{}"));
}

TEST_F(Smart, FocusAreaOnANarrowCanvasFindsNothing) {
  doc::Document d("Narrow", 3, 50, color::ColorMode::Rgb, color::SampleType::U8);
  d.layers.push_back(test::painted_layer("Red", {0, 0, 3, 50}));
  session.add_document(std::move(d), std::nullopt);
  // A canvas three pixels wide gives an ordinary negative answer, not an error, and with no
  // earlier selection "selected" is false.
  EXPECT_EQ(run("select.focusArea", "{}"), Value::parse(R"({"selected": false, "changed": false})"));
  EXPECT_EQ(steps(), 0u);
}

// ---- Quick Selection ----

TEST_F(Smart, QuickSelectionGrowsFromTheStroke) {
  open_disc();
  // Malformed points are skipped; "intersect" is not one of Quick Selection's modes and adds.
  const Value r = run("select.quick", R"({"points": [[110, 85], "x", [5], [130, 95, 7]], "size": 10,
                                          "mode": "intersect"})");
  EXPECT_EQ(r["changed"], true);
  // Both ends of the stroke, (110, 85) and (130, 95), are well inside the disc, so the growth has
  // to reach the edge on all sides to give these bounds.
  expect_bounds_near(r, {80, 50, 80, 80}, 3);
  EXPECT_EQ(label(), "Quick Selection");
  EXPECT_EQ(selected_at(120, 90), 1.0f);
  EXPECT_EQ(selected_at(10, 10), 0.0f);
  // The same stroke subtracted leaves nothing, still as one step.
  const Value gone = run("select.quick", R"({"points": [[110, 85], [130, 95]], "mode": "subtract"})");
  // An empty result is stored as no selection, yet the command did change the document, so
  // "changed" is true and the step counts.
  EXPECT_EQ(gone["selected"], false);
  EXPECT_EQ(gone["changed"], true);
  // Edge enhancement keeps the object.
  const Value enhanced = run("select.quick", R"({"points": [[120, 90]], "enhanceEdge": true})");
  EXPECT_EQ(enhanced["selected"], true);
  // Edge enhancement may leave soft values, so the centre is held to a lower limit and not to
  // exactly 1.
  EXPECT_GT(selected_at(120, 90), 0.8f);
  EXPECT_EQ(steps(), 3u);
  // A stroke off the canvas finds nothing.
  EXPECT_EQ(run("select.quick", R"({"points": [[-500, -500]], "mode": "new"})"),
            Value::parse(R"({"selected": true, "changed": false})"));
  // Even with mode "new" a miss does not clear the earlier selection, and nothing is added to the
  // history.
  EXPECT_EQ(steps(), 3u);
}

// ---- Object Selection ----

TEST_F(Smart, ObjectInARectangleDraggedEitherWay) {
  // The second disc covers 18..42 in both directions and has the same colour as the first, so
  // nothing but the rectangle can keep it out of the result.
  open({drawn("Photo", discs({CENTRE, {30, 30, 12}}))});
  // [160, 130, -80, -80] is the box 80..160 × 50..130; the small disc outside it stays unselected.
  EXPECT_EQ(error("select.object", R"({"rect": [160, "a", 130, -80, -80]})"),
            "invalid parameters for `select.object`: `rect[1]` must be a number, not \"a\"");
  const Value r = run("select.object", R"({"rect": [160, 130, -80, -80]})");
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(label(), "Object Selection");
  EXPECT_EQ(selected_at(120, 90), 1.0f);
  EXPECT_EQ(selected_at(30, 30), 0.0f);
  // A box entirely off the canvas finds nothing (the layer itself has no pixels there, so the
  // composite is asked).
  EXPECT_EQ(run("select.object", R"({"rect": [500, 500, 20, 20], "sampleAllLayers": true})")["changed"], false);
  // Rectangles leave the Object Finder alone.
  EXPECT_FALSE(session.object_finder_cache.document);
}

TEST_F(Smart, ObjectFinderRemembersWhatItFound) {
  // The discs span columns 40..100 and 150..210, leaving 50 columns of backdrop between them, so
  // they cannot be taken for one object.
  open({drawn("Photo", discs({{70, 90, 30}, {180, 90, 30}}))});
  const Value first = run("select.object", R"({"point": [70.7, 90.2]})");
  EXPECT_EQ(first["changed"], true);
  expect_bounds_near(first, {40, 60, 60, 60}, 3);
  ASSERT_EQ(session.object_finder_cache.regions.size(), 1u);
  // Remembered for identity checks: appending another object must leave this one in place, not
  // recompute it.
  const auto* left = session.object_finder_cache.regions[0].get();

  // Another point on the same object is answered from the cache.
  EXPECT_EQ(run("select.object", R"({"point": [60, 100], "mode": "add"})"), first);
  EXPECT_EQ(session.object_finder_cache.regions.size(), 1u);
  EXPECT_EQ(steps(), 2u);
  // A point on the other object runs the finder and appends.
  const Value right = run("select.object", R"({"point": [180, 90], "mode": "add"})");
  // The bounds are those of the object just found. The combined selection now runs from column 40
  // to 210, as the two selected_at() checks below confirm.
  expect_bounds_near(right, {150, 60, 60, 60}, 3);
  ASSERT_EQ(session.object_finder_cache.regions.size(), 2u);
  EXPECT_EQ(session.object_finder_cache.regions[0].get(), left);
  EXPECT_EQ(selected_at(70, 90), 1.0f);
  EXPECT_EQ(selected_at(180, 90), 1.0f);
  // The backdrop is no object: nothing found, nothing cached.
  EXPECT_EQ(run("select.object", R"({"point": [5, 5]})")["changed"], false);
  EXPECT_EQ(session.object_finder_cache.regions.size(), 2u);

  // Sampling the composite instead is another key: the list starts over.
  run("select.object", R"({"point": [70, 90], "sampleAllLayers": true})");
  // One list serves one key at a time. With another pixel source the two earlier regions are
  // dropped, not kept beside the new one.
  ASSERT_EQ(session.object_finder_cache.regions.size(), 1u);
  EXPECT_FALSE(session.object_finder_cache.layer_mode);
  EXPECT_NE(session.object_finder_cache.regions[0].get(), left);

  // A pixel edit drops the cache.
  paint("Photo");
  EXPECT_TRUE(session.object_finder_cache.regions.empty());
  run("select.object", R"({"point": [70, 90]})");
  EXPECT_EQ(session.object_finder_cache.regions.size(), 1u);
}

TEST_F(Smart, ObjectFinderKeepsTheTwelveNewest) {
  open_disc();
  const std::shared_ptr<const doc::Document> snapshot = state().doc;
  // Plain addresses for comparison only. The oldest region is released once the cache drops it, so
  // these pointers must not be followed.
  std::vector<const algo::selection::Region*> inserted;
  for (std::int32_t i = 0; i < 13; ++i) {
    // A 1 × 1 box at column i with its single coverage byte. The vector's size has to match the
    // area of the box.
    auto region = std::make_shared<const algo::selection::Region>(
        algo::selection::Region{std::vector<std::uint8_t>(1, 255), {i, 0, i + 1, 1}});
    inserted.push_back(region.get());
    smartselect_cmds::object_finder::insert(session.object_finder_cache, snapshot, true, id("Photo"), region);
  }
  // A reference to the cache's own list, not a copy, so the last check sees the insertion made
  // after it.
  const auto& regions = session.object_finder_cache.regions;
  ASSERT_EQ(regions.size(), 12u);
  // Thirteen went in and the first fell out. The order stays oldest first: place 0 holds
  // inserted[1] and place 11 holds inserted[12].
  for (std::size_t k = 0; k < 12; ++k) EXPECT_EQ(regions[k].get(), inserted[k + 1]);
  // Another layer's request makes the list invalid: an insertion starts it over.
  EXPECT_FALSE(smartselect_cmds::object_finder::valid(session.object_finder_cache, *snapshot, true, doc::LayerId{1}));
  // The layer matches but the source does not, and that alone makes the list invalid.
  EXPECT_FALSE(smartselect_cmds::object_finder::valid(session.object_finder_cache, *snapshot, false, id("Photo")));
  smartselect_cmds::object_finder::insert(session.object_finder_cache, snapshot, false, id("Photo"),
                                           std::make_shared<const algo::selection::Region>());
  EXPECT_EQ(regions.size(), 1u);
}

TEST_F(Smart, ObjectSelectionRefusesALayerWithoutPixelsThere) {
  // Photo has pixels everywhere, but it is not the active layer in the refused calls. Patch has
  // pixels in 0..20 only, and Empty has none, which gets a message of its own.
  open({drawn("Photo", discs({CENTRE})), test::painted_layer("Patch", {0, 0, 20, 20}), test::pixel_layer("Empty")});
  const std::string head = "invalid parameters for `select.object`: ";
  activate("Empty");
  EXPECT_EQ(error("select.object", R"({"point": [120, 90]})"),
            head + "the active layer is empty; set \"sampleAllLayers\": true or select a layer with pixels");
  activate("Patch");
  EXPECT_EQ(error("select.object", R"({"rect": [100, 100, 50, 50]})"),
            head + "the active layer has no pixels in that area; set \"sampleAllLayers\": true or select a layer "
                   "with pixels");
  EXPECT_EQ(error("select.object", R"({"point": [120.5, 90]})"),
            head + "the active layer has no pixels in that area; set \"sampleAllLayers\": true or select a layer "
                   "with pixels");
  // The same point sampling every layer finds the disc.
  EXPECT_EQ(run("select.object", R"({"point": [120.5, 90], "sampleAllLayers": true})")["changed"], true);
  // The one step is the successful call. Refused requests and changes of the active layer leave no
  // undo entry.
  EXPECT_EQ(steps(), 1u);
}

// ---- Select Sky ----

class Sky : public Smart {
 protected:
  void SetUp() override {
    open({drawn("Landscape", [](std::int32_t, std::int32_t y) {
      return y < 60 ? Colour{0.4f, 0.6f, 0.9f} : Colour{0.15f, 0.45f, 0.1f};
    })});
  }
};

TEST_F(Sky, SelectsTheSkyAndReportsItsShare) {
  const Value r = run("select.sky", R"({"mode": "Add"})");
  EXPECT_EQ(r["changed"], true);
  EXPECT_EQ(r["selected"], true);
  // The share of the canvas: 60 of 180 rows is 0.333, and the tolerance of 0.03 allows for about
  // five rows.
  EXPECT_NEAR(r["coverage"].get<double>(), 60.0 / 180.0, 0.03);
  expect_bounds_near(r, {0, 0, 240, 60}, 3);
  EXPECT_EQ(label(), "Select Sky");
  EXPECT_EQ(selected_at(100, 10), 1.0f);
  EXPECT_EQ(selected_at(100, 150), 0.0f);
}

TEST_F(Sky, CombinesByMode) {
  // Subtracting from nothing leaves nothing, as one step.
  const Value sub = run("select.sky", R"({"mode": "subtract"})");
  EXPECT_EQ(sub["selected"], false);
  EXPECT_EQ(sub["changed"], true);
  EXPECT_EQ(steps(), 1u);
  // Intersecting with a selection below the horizon leaves nothing either.
  run("select.rect", R"({"x": 0, "y": 120, "width": 240, "height": 60})");
  // The selection covers rows 120..180 and the sky rows 0..60, so the two have no pixel in common.
  const Value inter = run("select.sky", R"({"mode": "intersect"})");
  EXPECT_EQ(inter["selected"], false);
  EXPECT_EQ(inter["changed"], true);
  EXPECT_EQ(steps(), 3u);
}

TEST_F(Smart, NoSkyIsAnAnswerNotAnError) {
  open({drawn("Grey", flat({0.8f, 0.8f, 0.8f}))});
  EXPECT_EQ(run("select.sky", "null"), Value::parse(R"({"selected": false, "changed": false, "coverage": 0.0,
                                                         "message": "No sky was detected"})"));
  EXPECT_EQ(steps(), 0u);
}

// ---- Remove Background ----

doc::Layer background_of(const Draw& draw) {
  doc::Layer layer = drawn("Background", draw);
  // Together with the name, these locks are what the command has to undo: it must unlock the layer
  // and rename it before a mask can show transparency.
  layer.locks.transparency = true;
  layer.locks.position = true;
  return layer;
}

TEST_F(Smart, RemoveBackgroundMasksTheSubjectOfTheBackground) {
  open({background_of(discs({CENTRE}))});
  // A selection is made first to show that the command clears it and that undo brings it back.
  run("select.all", "{}");
  // The id is taken now because the command renames the layer, after which a lookup by its old
  // name would not find it.
  const doc::LayerId target = id("Background");
  // execute() comes back with the finished result, while dispatch() in the tests below returns a
  // job that has to be waited for.
  const Value r = run("layer.removeBackground", "{}");
  EXPECT_EQ(r["layer"], target.value);
  expect_bounds_near(r, {80, 50, 80, 80}, 4);
  EXPECT_EQ(label(), "Remove Background");
  const doc::Layer& layer = *document().layer(target);
  EXPECT_EQ(layer.name.str(), "Layer 0");
  EXPECT_FALSE(layer.locks.transparency);
  EXPECT_FALSE(layer.locks.position);
  ASSERT_TRUE(layer.mask);
  EXPECT_EQ(layer.mask->density, 1.0f);
  EXPECT_EQ(layer.mask->feather, 0.0f);
  EXPECT_TRUE(layer.mask->enabled && layer.mask->linked);
  EXPECT_EQ(layer.mask->value(120, 90), 1.0f);
  EXPECT_EQ(layer.mask->value(5, 5), 0.0f);
  EXPECT_FALSE(document().selection);
  ASSERT_TRUE(session.undo());
  // Looked up afresh, since the reference above belongs to the document as it was before the undo.
  // One undo restores name, mask and selection together, so the command is a single step.
  EXPECT_EQ(document().layer(target)->name.str(), "Background");
  EXPECT_FALSE(document().layer(target)->mask);
  EXPECT_TRUE(document().selection);
}

TEST_F(Smart, RemoveBackgroundReplacesAMaskAndTheRefineFlagIsABoolean) {
  doc::Layer photo = drawn("Photo", discs({CENTRE}));
  photo.mask = doc::LayerMask::reveal_all();
  // Density and feather differ from the defaults, so the checks for 1 and 0 below can tell a new
  // mask from one whose settings were carried over.
  photo.mask->density = 0.5f;
  photo.mask->feather = 3;
  open({std::move(photo)});
  struct Case {
    const char* params;
    const char* last_message;
  };
  // Only a JSON boolean is taken: "false" and 1 are refused before the job starts.
  for (const char* params : {R"({"refine": "false"})", R"({"sampleAllLayers": 1})"}) {
    const auto refused = session.dispatch("layer.removeBackground", Value::parse(params), true);
    ASSERT_FALSE(refused) << params;
    EXPECT_TRUE(refused.error().message().starts_with("invalid parameters for `layer.removeBackground`: `"))
        << refused.error().message();
  }
  // The job's last message names its last stage, which shows whether refinement ran. Leaving the
  // key out gives the same as true. Later passes replace the mask made by the pass before.
  for (const Case& c : {Case{R"({"refine": false})", "Finding subject"}, Case{R"({"refine": true})", "Refining edge"},
                        Case{"{}", "Refining edge"}}) {
    auto started = session.dispatch("layer.removeBackground", Value::parse(c.params), true);
    ASSERT_TRUE(started && started->kind == Dispatched::Kind::Job) << c.params;
    // Waiting first matters: the message and the mask read below are final only once the job has
    // ended.
    ASSERT_TRUE(session.wait_job(started->job)) << c.params;
    const auto jobs = session.jobs_with_recent();
    const auto done = std::ranges::find_if(jobs, [&](const JobInfo& j) { return j.id == started->job; });
    ASSERT_NE(done, jobs.end());
    EXPECT_EQ(done->message, c.last_message) << c.params;
    const doc::Layer& layer = *document().layer(id("Photo"));
    ASSERT_TRUE(layer.mask);
    EXPECT_EQ(layer.mask->density, 1.0f);
    EXPECT_EQ(layer.mask->feather, 0.0f);
    EXPECT_EQ(layer.mask->value(5, 5), 0.0f);
  }
}

TEST_F(Smart, RemoveBackgroundRefusals) {
  doc::Layer locked_bg = background_of(discs({CENTRE}));
  locked_bg.locks.pixels = true;
  doc::Layer inner = drawn("Inner", discs({CENTRE}));
  // The lock sits on the group and not on the layer inside it, so the refusal for "Inner" shows
  // that a parent's lock counts.
  doc::Layer group = test::group_layer("Locked Group", {std::move(inner)});
  group.locks.pixels = true;
  doc::Layer adjustment("Levels", doc::adjust::Adjustment{});
  open({std::move(locked_bg), std::move(group), std::move(adjustment), drawn("Flat", flat({0.5f, 0.5f, 0.5f}), false),
        doc::Layer("Words", doc::TextLayer{})});
  const std::size_t before = steps();

  // With an unlocked pixel layer active the command is available, so the errors that follow come
  // from examining the layer named in the parameters.
  activate("Flat");
  EXPECT_EQ(error("layer.removeBackground", R"({"layer": "Background"})"),
            "Could not complete your request because the layer \"Background\" is locked");
  EXPECT_EQ(error("layer.removeBackground", R"({"layer": "Inner"})"),
            "Could not complete your request because the layer \"Inner\" is locked");
  // The group is locked as well, but the wrong kind of layer is reported first.
  EXPECT_EQ(error("layer.removeBackground", R"({"layer": "Locked Group"})"),
            "the layer is a Group layer, not a pixel layer");
  EXPECT_TRUE(error("layer.removeBackground", R"({"layer": 987654})").starts_with("no such layer 987654; "));
  // Without "layer" the active one is used. Finding no subject is an error here, unlike in Select
  // Subject, because there would be nothing to put in the mask.
  EXPECT_EQ(error("layer.removeBackground", "{}"), "no subject found");
  activate("Levels");
  EXPECT_EQ(error("layer.removeBackground", "{}"),
            "command `layer.removeBackground` is not available right now: the layer is an Adjustment layer, not a "
            "pixel layer");
  // The predicate looks at the active layer only.
  activate("Words");
  EXPECT_EQ(error("layer.removeBackground", R"({"layer": "Flat"})"),
            "command `layer.removeBackground` is not available right now: the layer is a Type layer, not a pixel "
            "layer");
  EXPECT_EQ(steps(), before);
  EXPECT_EQ(document().layer(id("Background"))->name.str(), "Background");
}

TEST_F(Smart, RemoveBackgroundCancelledLeavesTheDocument) {
  open({background_of(discs({CENTRE}))});
  // Holding the snapshot lets the test compare pointers afterwards. The same pointer means that no
  // new document state was put in its place, which is stronger than equal content.
  const std::shared_ptr<const doc::Document> before = state().doc;
  auto started = session.dispatch("layer.removeBackground", Value::object(), true);
  ASSERT_TRUE(started && started->kind == Dispatched::Kind::Job);
  ASSERT_TRUE(session.cancel_job(started->job));
  EXPECT_EQ(session.wait_job(started->job), std::unexpected(EngineError::cancelled()));
  EXPECT_EQ(state().doc, before);
  EXPECT_EQ(steps(), 0u);
}

}  // namespace
}  // namespace ostrel::engine
