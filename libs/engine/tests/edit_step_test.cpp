/*
 * Puts changes through Session::edit, directly or by way of a command, and checks what a step
 * leaves in the rest of the session: history, revision, damage, selection, samplers, channels view
 * and cached subject. A static initialiser registers two commands over one paint function before
 * any test runs; one is flagged Routed, so a targeted colour channel restricts it. The EditTest
 * tests start from an open document with layers A and B, B being active. The StepDamage tests open
 * a document of their own or call the pixel_changes helpers on hand-built layers and surfaces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/commands_testing.hpp"
#include "ostrel/engine/pixel_changes.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using test::id_of;

// Paints the active layer: {"rect":[x0,y0,x1,y1], "rgba":[r,g,b,a], "label": str?}.
EngineResult<Value> paint(Session& session, const Value& params) {
  // The change below borrows these locals by reference, which works because session.edit hands
  // back the change's own result and so has run it by then.
  const auto r = params.at("rect").get<std::array<std::int32_t, 4>>();
  const auto rgba = params.at("rgba").get<std::array<float, 4>>();
  const std::string label = params.value("label", std::string("Paint"));
  return session.edit(
      label, [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<Value> {
        // Returning an error abandons the step: the session keeps its old document, as
        // AFailedChangeChangesNothing checks.
        if (!active) return fail(EngineError::failed("no active layer"));
        // The far edges are exclusive, so {0, 0, 4, 4} fills 16 pixels, x and y from 0 to 3.
        document.layer_mut(*active)->content.raster()->fill_rect({r[0], r[1], r[2], r[3]}, rgba);
        return Value("painted");
      });
}

// The bool exists to make the lambda run during static initialisation, so the commands are known
// before a test executes them by id.
const bool registered = [] {
  commands::testing::register_specs({
      {"test.edit.paint",
       "Paint",
       {},
       "{\"rect\":[int],\"rgba\":[number],\"label\":str?}",
       commands::has_layer,
       paint,
       std::nullopt,
       true},
      // Routed through the Channels panel, so a targeted colour channel restricts it.
      {"filter.test.paint", "Paint", {}, "{\"rect\":[int],\"rgba\":[number]}", commands::has_layer, paint, std::nullopt, true, CommandFlag::Routed},
  });
  return true;
}();

// Leaves out the label, so paint falls back to "Paint", the name the history checks expect. Tests
// add "label" and "coalesce" to the returned object when they need them.
Value paint_params(std::array<std::int32_t, 4> rect, std::array<float, 4> rgba) {
  return Value{{"rect", rect}, {"rgba", rgba}};
}

class EditTest : public ::testing::Test {
 protected:
  // A new document starts at revision 1 with the single history entry "Open".
  // CoalescedChangesFormOneStep calls this a second time to go on with a fresh document, and
  // state() then refers to that one.
  void SetUp() override { session.add_document(test::document_with({"A", "B"}), std::nullopt); }
  DocState& state() { return *session.active_doc(); }
  doc::LayerId layer(std::string_view name) { return id_of(state().document(), name); }

  // One edit step whose change is `change`; expected to succeed.
  void edit(const std::function<void(doc::Document&, std::optional<doc::LayerId>&)>& change) {
    // The assertion below leaves this helper but not the calling test, so a test carries on after
    // a failed edit, with the failure recorded.
    const auto r = session.edit(
        "Change", [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<int> {
          change(d, active);
          // The value is a filler: success is all the helper looks at.
          return 0;
        });
    ASSERT_TRUE(r) << r.error().message();
  }

  Session session;
};

TEST_F(EditTest, OneStepPerChange) {
  // Holding the old reference lets the test tell a replaced document from one changed in place.
  // The same reference must turn up later as the undo entry.
  const ops::DocumentRef before = state().doc;
  auto out = session.execute("test.edit.paint", paint_params({0, 0, 4, 4}, {1, 0, 0, 1}));
  ASSERT_EQ(out, Value("painted"));
  EXPECT_NE(state().doc, before);
  // The revision was 1 after opening, and one step adds one.
  EXPECT_EQ(state().revision, 2u);
  EXPECT_TRUE(state().dirty());
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "Paint"}));
  EXPECT_EQ(state().history.undo_entries().back().document, before);
  // True says that the rectangle bounds the change. Here it is exactly the painted area.
  EXPECT_EQ(state().damage, (Damage{true, {0, 0, 4, 4}}));
  // The untouched layer shares its pixels with the state before.
  EXPECT_TRUE(pixel_changes::layer_pixels_equal(*before->layer(layer("A")),
                                                   *state().document().layer(layer("A"))));
}

TEST_F(EditTest, CoalescedChangesFormOneStep) {
  Value first = paint_params({0, 0, 4, 4}, {1, 0, 0, 1});
  // The paint function never reads this key; session.execute takes it from the parameters and uses
  // it to join changes into a run.
  first["coalesce"] = "drag";
  first["label"] = "First";
  // Without an undo state the first keyed change records a normal step.
  ASSERT_TRUE(session.execute("test.edit.paint", first));
  const ops::DocumentRef after_first = state().doc;
  // This rectangle lies apart from the first one, so what joins the two changes is the shared key
  // and not overlapping pixels.
  Value second = paint_params({10, 10, 14, 14}, {0, 1, 0, 1});
  second["coalesce"] = "drag";
  second["label"] = "Second";
  ASSERT_TRUE(session.execute("test.edit.paint", second));
  // The joined step keeps the label of the change that began the run; "Second" never appears.
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "First"}));
  // The revision still counts both changes (1, 2, 3), although the history gained one entry.
  EXPECT_EQ(state().revision, 3u);
  EXPECT_EQ(state().last_coalesce, "drag");
  // A single undo has to go back past both paints, to the state where layer B held no tiles at
  // all.
  const auto undone = state().history.undo(state().doc);
  ASSERT_TRUE(undone);
  EXPECT_TRUE(undone->document->layer(layer("B"))->content.raster()->tiles().empty());

  // A change without the key ends the run.
  SetUp();
  first["label"] = "One";
  ASSERT_TRUE(session.execute("test.edit.paint", first));
  ASSERT_TRUE(session.execute("test.edit.paint", paint_params({0, 0, 1, 1}, {0, 0, 0, 1})));
  // The key equals that of the first change, but the unkeyed paint in between ended that run, so
  // this one records a step of its own.
  ASSERT_TRUE(session.execute("test.edit.paint", first));
  EXPECT_EQ(state().history.entries(), (std::vector<std::string>{"Open", "One", "Paint", "One"}));
}

TEST_F(EditTest, AFailedChangeChangesNothing) {
  state().samplers = {{1, 1}};
  // Had the step gone through, this transform would have moved the sampler from (1, 1) to (101,
  // 1).
  session.pending_sampler_transform = geom::Affine::translate(100, 0);
  const ops::DocumentRef before = state().doc;
  const auto r =
      session.edit("Broken", [](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<int> {
        // The change wrecks both of its arguments before it fails. The checks below therefore show
        // that it worked on copies, which the session drops on an error.
        d.layers.clear();
        active.reset();
        return fail(EngineError::failed("nope"));
      });
  EXPECT_EQ(r, std::unexpected(EngineError::failed("nope")));
  EXPECT_EQ(state().doc, before);
  EXPECT_EQ(state().revision, 1u);
  EXPECT_EQ(state().active, layer("B"));
  EXPECT_EQ(state().history.entries().size(), 1u);
  EXPECT_FALSE(session.pending_sampler_transform);  // taken all the same
  EXPECT_EQ(state().samplers.size(), 1u);

  // With no document open, edit reports no_document instead of the 1 the change would return.
  Session empty;
  EXPECT_EQ(
      empty.edit("X", [](doc::Document&, std::optional<doc::LayerId>&) -> EngineResult<int> { return 1; }),
      std::unexpected(EngineError::no_document()));
}

TEST_F(EditTest, SelectionFollowsTheDocument) {
  const doc::LayerId a = layer("A"), b = layer("B");
  // Both layers are selected and the anchor sits on the one about to go, so the step has to repair
  // the list as well as the anchor.
  state().selected = {a, b};
  state().anchor = a;
  edit([&](doc::Document& d, std::optional<doc::LayerId>&) { d.remove(a); });
  EXPECT_EQ(state().selected, std::vector{b});
  // The anchor cannot stay on a removed layer, so it moves to b, which is still there and active.
  EXPECT_EQ(state().anchor, b);
  // The history keeps the selection that went with each state.
  EXPECT_EQ(state().history.undo_entries().back().selected, (std::vector{a, b}));
  // The current state's selection is the repaired one: b active and b alone selected. Undoing
  // would bring back the pair kept with the entry before.
  EXPECT_EQ(state().history.current_selection(), (ops::LayerSelection{b, {b}}));
}

TEST_F(EditTest, ATargetedColourChannelConfinesTheChange) {
  const float green[4] = {0, 1, 0, 1};
  edit([&](doc::Document& d, std::optional<doc::LayerId>& active) {
    // Green in the corner gives the restricted paint something to mix with; the rest of the layer
    // stays empty.
    d.layer_mut(*active)->content.raster()->fill_rect({0, 0, 32, 32}, green);
  });
  // Index 0 is the red channel, as the pixel checks below show.
  state().view.target = {channel_view::ChannelTargetKind::Color, 0};
  ASSERT_TRUE(session.execute("filter.test.paint", paint_params({0, 0, 300, 10}, {1, 0.2f, 0.3f, 1})));
  const raster::Surface& s = *state().document().layer(layer("B"))->content.raster();
  std::array<float, 4> px{};
  s.read_pixel(5, 5, px);
  // Red comes from the paint (1, 0.2, 0.3, 1), while green, blue and alpha stay as they were: (0,
  // 1, 0, 1) turns into (1, 1, 0, 1).
  EXPECT_EQ(px, (std::array<float, 4>{1, 1, 0, 1}));
  s.read_pixel(100, 5, px);
  // On an empty pixel red is written too, but alpha is not the targeted channel and stays 0.
  EXPECT_EQ(px, (std::array<float, 4>{1, 0, 0, 0}));
  // Tiles are 256 pixels wide, so x 280 lies in the next tile, which did not exist before the
  // paint.
  s.read_pixel(280, 5, px);
  EXPECT_EQ(px, (std::array<float, 4>{1, 0, 0, 0}));
  s.read_pixel(5, 20, px);
  // Row 20 is below the painted rows 0 to 9 and keeps its green.
  EXPECT_EQ(px, (std::array<float, 4>{0, 1, 0, 1}));

  // A tile that comes out as the default pixel goes.
  ASSERT_TRUE(session.execute("filter.test.paint", paint_params({300, 300, 310, 310}, {0, 1, 1, 1})));
  // The paint's red is 0 and the other channels are held back, so the pixels around (300, 300)
  // stay at the default. Tile {1, 1}, covering 256 to 511 both ways, must not be left behind.
  EXPECT_EQ(state().document().layer(layer("B"))->content.raster()->tiles().count({1, 1}), 0u);

  // Not routed: unrestricted.
  ASSERT_TRUE(session.execute("test.edit.paint", paint_params({0, 0, 1, 1}, {0, 0, 1, 1})));
  state().document().layer(layer("B"))->content.raster()->read_pixel(0, 0, px);
  EXPECT_EQ(px, (std::array<float, 4>{0, 0, 1, 1}));
}

TEST_F(EditTest, SamplersStayInsideTheCanvas) {
  // Narrowing the canvas to 32 drops the sampler at x 40, while 31.9 is still inside.
  state().samplers = {{10, 10}, {40, 10}, {31.9, 63.9}};
  edit([](doc::Document& d, std::optional<doc::LayerId>&) { d.size.width = 32; });
  EXPECT_EQ(state().samplers, (std::vector<geom::Point>{{10, 10}, {31.9, 63.9}}));

  // The first sampler goes from x 10 to -0.5 and is dropped; the second goes from 31.9 to 21.4 and
  // stays. The transform is used up by the step, so it cannot be applied twice.
  session.pending_sampler_transform = geom::Affine::translate(-10.5, 0);
  edit([](doc::Document&, std::optional<doc::LayerId>&) {});
  EXPECT_EQ(state().samplers, (std::vector<geom::Point>{{21.4, 63.9}}));
  EXPECT_FALSE(session.pending_sampler_transform);

  // Without a transform and with the same canvas nothing is checked.
  state().samplers = {{-5, -5}};
  edit([](doc::Document&, std::optional<doc::LayerId>&) {});
  EXPECT_EQ(state().samplers.size(), 1u);
}

TEST_F(EditTest, TheChannelsViewFollowsTheMode) {
  // Channel 2 exists in RGB but not in Grayscale, which has a single colour channel, so the target
  // has to fall back to the default.
  state().view.target = {channel_view::ChannelTargetKind::Color, 2};
  state().view.set_color_visible(0, false);
  state().view.set_color_visible(1, false);
  state().view.set_color_visible(2, false);
  edit([](doc::Document& d, std::optional<doc::LayerId>&) { d.mode = color::ColorMode::Grayscale; });
  EXPECT_EQ(state().view.target, channel_view::ChannelTarget{});
  EXPECT_TRUE(state().view.color_hidden.empty());  // nothing would be visible: all shown again

  // Layer B has no mask, so neither the mask target nor the mask view can outlive the next step,
  // even one that changes nothing.
  state().view.target = {channel_view::ChannelTargetKind::LayerMask, 0};
  state().view.mask_view = channel_view::LayerMaskView{layer("B"), false};
  edit([](doc::Document&, std::optional<doc::LayerId>&) {});
  EXPECT_EQ(state().view.target, channel_view::ChannelTarget{});  // no mask
  EXPECT_FALSE(state().view.mask_view);
}

TEST_F(EditTest, SmartSelectionCachesGoWithDamagedPixels) {
  // Set by hand, as if a subject had been cached for this document. A rename damages no pixels and
  // keeps it; the paint below drops it.
  session.subject_cache.document = state().document().id;
  edit([](doc::Document& d, std::optional<doc::LayerId>&) { d.layers[0].name = "Renamed"; });
  EXPECT_TRUE(session.subject_cache.document);
  ASSERT_TRUE(session.execute("test.edit.paint", paint_params({0, 0, 4, 4}, {1, 0, 0, 1})));
  EXPECT_FALSE(session.subject_cache.document);
}

// ---- Damage ----

struct DamageCase {
  const char* name;
  std::function<void(doc::Document&)> change;
  // Three outcomes occur: true with an empty rectangle when nothing visible changed, true with a
  // rectangle that bounds the change, and false when the step gives no bound.
  Damage expected;
};

// Checks how tightly a step bounds its damage. Names, labels and locks cost nothing, and a changed
// layer that can be bounded costs its painted area. Changes of order, clipping, video, excluded
// channels, adjustments or document-wide data give no bound.
TEST(StepDamage, Cases) {
  // Bottom to top: Base (painted 0..8), Clipped (clipped to Base), Pass (pass-through group holding
  // Inner, painted 20..24), Top (painted 40..50).
  doc::Document start = test::document_with({});
  start.layers.push_back(test::painted_layer("Base", {0, 0, 8, 8}));
  start.layers.push_back(test::painted_layer("Clipped", {2, 2, 4, 4}));
  start.layers.back().clipped = true;
  start.layers.push_back(test::group_layer("Pass", {test::painted_layer("Inner", {20, 20, 24, 24})}));
  start.layers.back().blend = color::blend::BlendMode::PassThrough;
  start.layers.push_back(test::painted_layer("Top", {40, 40, 50, 50}));
  start.layers.push_back(doc::Layer("Adjust", doc::adjust::Adjustment(doc::adjust::Invert{})));
  // Looks a layer up by name in the document being edited, inside groups as well, since the cases
  // reach "Inner" through it.
  const auto named = [](doc::Document& d, std::string_view name) { return d.layer_mut(id_of(d, name)); };

  const DamageCase cases[] = {
      {"rename", [&](doc::Document& d) { named(d, "Top")->name = "Renamed"; }, {true, {}}},
      {"label and lock",
       [&](doc::Document& d) {
         named(d, "Top")->label = doc::LabelColor::Red;
         named(d, "Top")->locks.pixels = true;
       },
       {true, {}}},
      {"empty layer added",
       [&](doc::Document& d) { d.insert_above(id_of(d, "Top"), test::pixel_layer("New")); },
       {true, {}}},
      {"blend mode",
       [&](doc::Document& d) { named(d, "Top")->blend = color::blend::BlendMode::Multiply; },
       {true, {40, 40, 50, 50}}},
      {"layer in a pass-through group",
       [&](doc::Document& d) { named(d, "Inner")->opacity = 0.5f; },
       {true, {20, 20, 24, 24}}},
      {"painted layer removed",
       [&](doc::Document& d) { d.remove(id_of(d, "Top")); },
       {true, {40, 40, 50, 50}}},
      {"layer moved", [&](doc::Document& d) { d.shift(id_of(d, "Top"), -1); }, {false, {}}},
      {"clipping base removed", [&](doc::Document& d) { d.remove(id_of(d, "Base")); }, {false, {}}},
      {"clipped flag", [&](doc::Document& d) { named(d, "Top")->clipped = true; }, {false, {}}},
      {"video data", [&](doc::Document& d) { named(d, "Top")->video.emplace(); }, {false, {}}},
      {"excluded channels", [&](doc::Document& d) { named(d, "Top")->excluded_channels = 1; }, {false, {}}},
      {"adjustment changed",
       [&](doc::Document& d) { *named(d, "Adjust")->content.adjustment() = doc::adjust::Posterize{4}; },
       {false, {}}},
      {"colour table",
       [&](doc::Document& d) {
         d.color_table = doc::ColorTable{{{0, 0, 0}}, std::nullopt};
       },
       {false, {}}},
      {"resolution", [&](doc::Document& d) { d.resolution_dpi = 300; }, {false, {}}},
      {"alpha channel added", [&](doc::Document& d) { d.channels.emplace_back(); }, {false, {}}},
  };
  for (const DamageCase& c : cases) {
    // A new session on a copy of the same start keeps one case's change and damage out of the
    // next.
    Session session;
    session.add_document(start, std::nullopt);
    const auto r =
        session.edit("Change", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<int> {
          c.change(d);
          return 0;
        });
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(session.active_doc()->damage, c.expected) << c.name;
  }
}

// An inert layer can be added or removed without a visible effect. The helper takes the whole list
// and an index because the neighbours matter: an empty layer directly below a clipped one is not
// inert.
TEST(StepDamage, InertLayers) {
  std::vector<doc::Layer> list;
  list.push_back(test::pixel_layer("Empty"));
  list.push_back(test::painted_layer("Clipped", {0, 0, 2, 2}));
  list.back().clipped = true;
  list.push_back(test::pixel_layer("Empty top"));
  // The last flag turns alpha off, so even without any painted tiles this layer is not
  // see-through.
  list.push_back(doc::Layer::raster("Opaque", {color::ColorMode::Rgb, color::SampleType::U8, false}));
  list.push_back(test::group_layer("Empty group", {}));
  list.push_back(test::pixel_layer("Masked"));
  list.back().mask = doc::LayerMask::reveal_all();
  EXPECT_FALSE(pixel_changes::inert_at(list, 0));  // would become a clipping base
  EXPECT_FALSE(pixel_changes::inert_at(list, 1));
  EXPECT_TRUE(pixel_changes::inert_at(list, 2));
  EXPECT_FALSE(pixel_changes::inert_at(list, 3));  // no alpha
  EXPECT_TRUE(pixel_changes::inert_at(list, 4));
  EXPECT_FALSE(pixel_changes::inert_at(list, 5));
  EXPECT_FALSE(pixel_changes::inert_at(list, 6));  // outside the list
}

TEST(StepDamage, SurfacesCompareByTileIdentity) {
  raster::Surface a(test::RGBA8);
  const float red[4] = {1, 0, 0, 1};
  a.fill_rect({0, 0, 4, 4}, red);
  // A copied surface shares its tiles with the source, which is why the two compare equal without
  // a look at the pixels.
  raster::Surface b = a;
  EXPECT_TRUE(pixel_changes::surfaces_equal(a, b));
  b.fill_rect({0, 0, 4, 4}, red);  // the same pixels in a new tile
  EXPECT_FALSE(pixel_changes::surfaces_equal(a, b));
  // Neither surface holds a tile, so the sample type alone makes them differ.
  const raster::Surface u8(test::RGBA8);
  const raster::Surface u16({color::ColorMode::Rgb, color::SampleType::U16, true});
  EXPECT_FALSE(pixel_changes::surfaces_equal(u8, u16));
}

// The walk compares two layer lists in step, going down into groups. Names and the expanded flag
// do not count, but opacity does, at any depth shown here.
TEST(StepDamage, SamePixelsWalksMatchingTrees) {
  std::vector<doc::Layer> a;
  a.push_back(test::painted_layer("A", {0, 0, 4, 4}));
  a.push_back(test::group_layer("G", {test::painted_layer("Inner", {4, 4, 8, 8})}));
  const auto same = [](const std::vector<doc::Layer>& x, const std::vector<doc::Layer>& y, std::size_t depth = 0) {
    return pixel_changes::same_pixels::walk(x, y, depth);
  };
  EXPECT_TRUE(same(a, a));
  EXPECT_TRUE(same({}, {}));
  std::vector<doc::Layer> b = a;
  b[1].name = "Renamed";
  b[1].content.group()->expanded = false;
  EXPECT_TRUE(same(a, b));
  b[1].content.group()->children[0].opacity = 0.5f;  // only inside the group
  EXPECT_FALSE(same(a, b));
  EXPECT_FALSE(same(a, {a[0]}));
  // At depth 256 the walk gives up and answers "different", even for a list compared with itself.
  EXPECT_FALSE(same(a, a, 256));
  std::vector<doc::Layer> video = a;
  video[0].video.emplace();
  EXPECT_FALSE(same(video, video));  // unchanged, but frames are not compared
}

TEST(StepDamage, OneSidedLayersAreContainedUnlessTheyRouteChannelsOrVideo) {
  using pixel_changes::one_sided_bounds::contained;
  doc::Layer plain = test::painted_layer("A", {0, 0, 4, 4});
  EXPECT_TRUE(contained(plain, 0));
  // The same depth limit applies here, and reaching it gives the cautious answer, not contained.
  EXPECT_FALSE(contained(plain, 256));
  EXPECT_TRUE(contained(test::group_layer("Empty", {}), 0));
  doc::Layer routed = plain;
  routed.excluded_channels = 1;
  // The layer with excluded channels sits two groups down, so the check has to search the whole
  // subtree.
  EXPECT_FALSE(contained(test::group_layer("G", {plain, test::group_layer("H", {routed})}), 0));
  doc::Layer video = plain;
  video.video.emplace();
  EXPECT_FALSE(contained(video, 0));
}

}  // namespace
}  // namespace ostrel::engine
