/*
 * Checks the commands that create layers and groups: naming, placement, parameters, neutral fills,
 * history and damage. The fixture opens a 300 x 20 document through file.new before each of its
 * tests, which gives them a Background layer to start from. A test then sends JSON parameters
 * through made(), which expects success and returns the new id, or error_of(), which returns the
 * refusal text. The last test works without the fixture, because it needs documents in other
 * colour modes and a session with no document.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ostrel/base/json.hpp"
#include "new_layer_cmds.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using namespace cmds;

using base::json::Value;
using color::blend::BlendMode;

// GoogleTest builds a new fixture object for each test, so no session, history or layer numbering
// carries over.
class NewLayer : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the bodies may dereference the
  // active document unchecked.
  void SetUp() override {
    ASSERT_TRUE(session.execute("file.new", Value::parse(R"({"width":300,"height":20})")));
  }
  const doc::Document& document() const { return session.active_doc()->document(); }
  const DocState& state() const { return *session.active_doc(); }
  // A failed command is reported but does not stop the test; the default id is returned in that
  // case. The parameters may be the text `null` as well as an object.
  doc::LayerId made(const char* id, const char* params) {
    auto r = session.execute(id, Value::parse(params));
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? doc::LayerId{(*r)["layer"].get<std::uint64_t>()} : doc::LayerId{};
  }
  // The placeholder makes an unexpected success show up as a readable mismatch with the expected
  // message.
  std::string error_of(const char* params) {
    auto r = session.execute("layer.new.layer", Value::parse(params));
    return r ? "(succeeded)" : r.error().message();
  }
  // Lists the top level only, bottom to top; the children of a group do not appear.
  std::vector<std::string> root_names() const {
    std::vector<std::string> out;
    for (const doc::Layer& l : document().layers) out.push_back(l.name);
    return out;
  }
  Session session;
};

// Twenty layers are added, each with its own 100,000-character name. The live document holds all
// 20, and the undo snapshots, taken before each step, hold 0, 1, up to 19 of them, or 190. That
// makes 210 sightings of a name but only 20 separate buffers.
TEST_F(NewLayer, ALongNameIsKeptOnceHoweverManySnapshotsHoldIt) {
  const std::string name(100'000, 'n');
  std::vector<doc::LayerId> ids;
  for (int i = 0; i < 20; ++i) ids.push_back(made("layer.new.layer", (R"({"name":")" + name + R"("})").c_str()));
  // Every undo state holds a copy of the document; each long name sits in memory once.
  std::set<const char*> buffers;
  std::size_t copies = 0;
  auto count = [&](const doc::Document& d) {
    for (doc::LayerId id : ids) {
      // Snapshots older than a layer do not contain it, so the lookup is null there and nothing is
      // counted.
      if (const doc::Layer* l = d.layer(id)) {
        // The address of the characters identifies the buffer; equal text stored twice would count
        // as two.
        buffers.insert(l->name.data());
        ++copies;
      }
    }
  };
  count(document());
  for (const ops::HistoryState& entry : state().history.undo_entries()) count(*entry.document);
  EXPECT_EQ(copies, 20u + 19 * 20 / 2);
  EXPECT_EQ(buffers.size(), ids.size());
  EXPECT_EQ(document().layer(ids.back())->name, name);
}

TEST_F(NewLayer, NamesFollowTheFreeNumbersAndTheLayerBecomesActive) {
  const doc::LayerId first = made("layer.new.layer", "{}");
  // Null parameters behave like an empty object.
  const doc::LayerId second = made("layer.new.layer", "null");
  EXPECT_EQ(root_names(), (std::vector<std::string>{"Background", "Layer 1", "Layer 2"}));
  EXPECT_EQ(state().active, second);
  EXPECT_EQ(state().selected, std::vector<doc::LayerId>{second});
  EXPECT_EQ(state().history.current_label(), "New Layer");
  const doc::Layer& layer = *document().layer(first);
  EXPECT_EQ(layer.content.raster()->format(),
            (color::PixelFormat{color::ColorMode::Rgb, color::SampleType::U8, true}));
  // A new layer holds no tiles until something is drawn on it.
  EXPECT_TRUE(layer.content.raster()->tiles().empty());
  EXPECT_EQ(layer.blend, BlendMode::Normal);
  // An empty layer changes no pixel: the step has no damaged area.
  EXPECT_EQ(state().damage, (Damage{true, {}}));
  // Undo brings back the active layer together with the tree, so the first layer is active again.
  ASSERT_TRUE(session.undo());
  EXPECT_EQ(root_names(), (std::vector<std::string>{"Background", "Layer 1"}));
  EXPECT_EQ(state().active, first);
}

// A number counts as taken when a layer already bears that name, even if the name was typed by
// hand. The unnamed layer therefore becomes Layer 2.
TEST_F(NewLayer, TakesTheFirstFreeNumber) {
  made("layer.new.layer", R"({"name":"Layer 1"})");
  made("layer.new.layer", "{}");
  EXPECT_EQ(root_names(), (std::vector<std::string>{"Background", "Layer 1", "Layer 2"}));
}

// A numeric opacity outside 0 to 1 is clamped, not refused: 2 becomes 1 and -3 becomes 0. An
// explicit empty name is kept and not replaced by a numbered one.
TEST_F(NewLayer, ReadsModeOpacityColourAndClipping) {
  const doc::LayerId base = made("layer.new.layer", R"({"name":"Base"})");
  const doc::LayerId id = made(
      "layer.new.layer", R"({"mode":"multiply","opacity":2,"color":"red","clipToPrevious":true,"name":""})");
  const doc::Layer& layer = *document().layer(id);
  EXPECT_EQ(layer.blend, BlendMode::Multiply);
  EXPECT_EQ(layer.opacity, 1.0f);
  EXPECT_EQ(layer.label, doc::LabelColor::Red);
  EXPECT_TRUE(layer.clipped);
  EXPECT_EQ(layer.name, "");
  EXPECT_FALSE(document().layer(base)->clipped);
  // Inserted inside the clipping chain: it joins it even without the flag.
  ASSERT_TRUE(session.execute("layer.new.layer", Value::parse(R"({"position":"below"})")));
  EXPECT_TRUE(document().layer(*state().active)->clipped);
  // Opacity falls back to 1 when it is not given.
  EXPECT_EQ(document().layer(*state().active)->opacity, 1.0f);
  EXPECT_EQ(made("layer.new.layer", R"({"opacity":-3})"), *state().active);
  EXPECT_EQ(document().layer(*state().active)->opacity, 0.0f);
}

// Values of the wrong type are refused, not converted: the string "1" is no opacity and the number
// 1 is no boolean. passThrough is refused for a layer, although it is the mode that new groups
// get.
TEST_F(NewLayer, ParameterErrorsRecordNothing) {
  // file.new may have left steps of its own, so the count is taken as a baseline and compared at
  // the end.
  const std::size_t steps = state().history.undo_entries().size();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"mode":"passThrough"})", "unknown layer blend mode `passThrough`"},
      {R"({"mode":"nope"})", "unknown layer blend mode `nope`"},
      {R"({"mode":5})", "`mode` must be a blend mode name"},
      {R"({"fillNeutral":true})", "Normal has no neutral color to fill with"},
      {R"({"fillNeutral":true,"mode":"hardMix"})", "Hard Mix has no neutral color to fill with"},
      {R"({"opacity":"1"})", "`opacity` must be a number from 0 to 1"},
      {R"({"color":"pink"})", "`color` must be a layer color id, not \"pink\""},
      {R"({"color":3})", "`color` must be a layer color id, not 3"},
      {R"({"clipToPrevious":"yes"})", "`clipToPrevious` must be true or false"},
      {R"({"fillNeutral":1})", "`fillNeutral` must be true or false"},
      {R"({"name":5})", "`name` must be a string"},
      {R"({"position":"top"})", "`position` must be above or below"},
      // Checked in key order, before the handler reads any.
      {R"({"mode":5,"clipToPrevious":0})", "`clipToPrevious` must be true or false"},
  };
  // The last case writes `mode` first in its text, yet the error names `clipToPrevious`, which
  // comes first alphabetically.
  for (const auto& [params, message] : cases) {
    EXPECT_EQ(error_of(params), std::string("invalid parameters for `layer.new.layer`: ") + message)
        << params;
  }
  EXPECT_EQ(state().history.undo_entries().size(), steps);
  EXPECT_EQ(document().layers.size(), 1u);
}

// The neutral grey for Overlay is the byte 128, so the expected value is 128/255 and not 0.5. The
// last case also shows that a mode can be given by its display name.
TEST_F(NewLayer, FillsWithTheNeutralColourOfItsMode) {
  const std::pair<const char*, float> cases[] = {
      {R"({"fillNeutral":true,"mode":"overlay"})", 128 / 255.0f},
      {R"({"fillNeutral":true,"mode":"screen"})", 0.0f},
      {R"({"fillNeutral":true,"mode":"Linear Burn"})", 1.0f},
  };
  for (const auto& [params, grey] : cases) {
    const doc::LayerId id = made("layer.new.layer", params);
    const raster::Surface& s = *document().layer(id)->content.raster();
    // Both far corners and a point between them are read, to show that the fill covers the whole
    // canvas.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{299, 19}, std::pair{150, 7}}) {
      EXPECT_EQ(s.rgba(x, y), (raster::Rgba{grey, grey, grey, 1})) << params;
    }
    // Column 300 is the first one past the canvas, where the fill must have stopped.
    EXPECT_EQ(s.rgba(300, 0)[3], 0.0f);
    // A filled layer must report damage, either unbounded or with a rectangle that is not empty.
    EXPECT_FALSE(state().damage.bounded && state().damage.rect.is_empty()) << params;
  }
}

TEST_F(NewLayer, BelowNeverGoesUnderTheBackgroundAndStaysInTheGroup) {
  // The Background is active here, so `below` would put the layer under it; it lands above
  // instead.
  made("layer.new.layer", R"({"position":"below"})");
  EXPECT_EQ(root_names(), (std::vector<std::string>{"Background", "Layer 1"}));
  // With a group active the new layer goes beside it; with a layer inside it, into the group.
  const doc::LayerId group = made("layer.new.group", "{}");
  made("layer.new.layer", R"({"name":"Beside"})");
  EXPECT_EQ(root_names(), (std::vector<std::string>{"Background", "Layer 1", "Group 1", "Beside"}));
  // The copy keeps its layer ids, so `group` still finds the group in it. Adding it to the session
  // makes it the active document, which document() then returns.
  doc::Document d = document();
  d.layer_mut(group)->content.group()->children.push_back(test::pixel_layer("Inner"));
  session.add_document(std::move(d), std::nullopt);
  ASSERT_TRUE(session.select_layer(test::id_of(document(), "Inner")));
  const doc::LayerId under = made("layer.new.layer", R"({"position":"below","name":"Under"})");
  const auto& children = document().layer(group)->content.group()->children;
  ASSERT_EQ(children.size(), 2u);
  // Index 0 is the lower child, so Under lies directly beneath Inner.
  EXPECT_EQ(children[0].id, under);
  EXPECT_EQ(children[1].name, "Inner");
}

// The refused call comes first and must not use up a number: the next unnamed group is still Group
// 1.
TEST_F(NewLayer, GroupsAreEmptyPassThroughAndTakeOnlyATextName) {
  auto refused = session.execute("layer.new.group", Value::parse(R"({"name":7})"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "invalid parameters for `layer.new.group`: `name` must be a string, not 7");
  const doc::LayerId id = made("layer.new.group", "{}");
  const doc::Layer& g = *document().layer(id);
  EXPECT_EQ(g.name, "Group 1");
  EXPECT_EQ(g.blend, BlendMode::PassThrough);
  ASSERT_NE(g.content.group(), nullptr);
  EXPECT_TRUE(g.content.group()->expanded);
  EXPECT_TRUE(g.content.group()->children.empty());
  EXPECT_EQ(state().active, id);
  EXPECT_EQ(state().history.current_label(), "New Group");
  const doc::LayerId mine = made("layer.new.group", R"({"name":"Mine"})");
  EXPECT_EQ(document().layer(mine)->name, "Mine");
}

// Bitmap, Duotone, Indexed and Multichannel documents get layers in Grayscale or RGB, while Lab
// and CMYK layers keep the document's mode. The 16-bit depth is carried over in each case.
TEST(NewLayerModes, LayersTakeTheCompositeModeOfTheDocument) {
  using color::ColorMode;
  const std::pair<ColorMode, ColorMode> cases[] = {
      {ColorMode::Bitmap, ColorMode::Grayscale}, {ColorMode::Duotone, ColorMode::Grayscale},
      {ColorMode::Indexed, ColorMode::Rgb},      {ColorMode::Multichannel, ColorMode::Rgb},
      {ColorMode::Lab, ColorMode::Lab},          {ColorMode::Cmyk, ColorMode::Cmyk},
  };
  for (const auto& [mode, layer_mode] : cases) {
    Session session;
    session.add_document(doc::Document("D", 8, 8, mode, color::SampleType::U16), std::nullopt);
    auto r = session.execute("layer.new.layer", Value::object());
    ASSERT_TRUE(r);
    const doc::Layer& layer = session.active_doc()->document().layers.back();
    EXPECT_EQ(layer.content.raster()->format(),
              (color::PixelFormat{layer_mode, color::SampleType::U16, true}));
  }
  Session none;
  // The run functions are called directly, with no command lookup in between, so the error is the
  // one they return themselves.
  EXPECT_EQ(new_layer_cmds::run(none, Value()).error(), EngineError::no_document());
  EXPECT_EQ(new_layer_cmds::run_group(none, Value()).error(), EngineError::no_document());
}

}  // namespace
}  // namespace ostrel::engine
