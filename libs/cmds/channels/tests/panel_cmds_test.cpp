/*
 * Runs the channel panel's commands through a Session and checks the JSON panel they return
 * together with the state they leave behind. Targeting and visibility are view state: they raise
 * the revision but record no history step and leave the document clean. Each test opens a document
 * with open(), executes commands in order and reads the returned panel through the small readers
 * at the top. Later steps in a test often start from the view that earlier ones left.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_mask.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::engine {
namespace {

using base::json::Value;
using color::ColorMode;
using color::SampleType;

Value parse(std::string_view text) {
  return Value::parse(text);
}

// Gives an empty string on success, so comparing with an expected message also fails when a
// command that should be refused goes through.
std::string error_of(const EngineResult<Value>& r) {
  return r ? "" : r.error().message();
}

// The surface stays as constructed, because these tests look at names, targets and visibility and
// never at channel pixels.
doc::AlphaChannel alpha(std::string name) {
  doc::AlphaChannel c;
  c.name = std::move(name);
  return c;
}

// A 64 × 64 document of the mode with one pixel layer "Layer" and the alpha channels named.
DocState& open(Session& s, ColorMode mode, std::initializer_list<std::string> alphas = {}) {
  doc::Document d("Untitled", 64, 64, mode, SampleType::U8);
  d.layers.push_back(test::pixel_layer("Layer"));
  for (const std::string& name : alphas) d.channels.push_back(alpha(name));
  s.add_document(std::move(d), std::nullopt);
  // The reference stays good while the session holds just this document, and each test here opens
  // only one per session.
  return *s.active_doc();
}

// Flattens the panel's colour rows to their flags in panel order, so one comparison checks all
// rows and their number.
std::vector<bool> colors_visible(const Value& panel) {
  std::vector<bool> out;
  for (const Value& c : panel["colors"]) out.push_back(c["visible"].get<bool>());
  return out;
}

std::vector<bool> alphas_visible(const Value& panel) {
  std::vector<bool> out;
  for (const Value& c : panel["alpha"]) out.push_back(c["visible"].get<bool>());
  return out;
}

TEST(ChannelTarget, ColourChannelsByNameInAnyCaseShowOnlyThatChannel) {
  Session s;
  DocState& state = open(s, ColorMode::Rgb, {"Alpha 1", "Alpha 2"});
  const std::uint64_t revision = state.revision;
  auto r = s.execute("channel.target", parse(R"({"channel":"gREEN"})"));
  ASSERT_TRUE(r) << error_of(r);
  // The index counts within the kind: Green is colour 1. "Alpha 2" below also has index 1 and is
  // told apart only by "kind".
  EXPECT_EQ((*r)["target"], parse(R"({"index":1,"kind":"color"})"));
  EXPECT_EQ(colors_visible(*r), (std::vector<bool>{false, true, false}));
  EXPECT_EQ((*r)["compositeVisible"], false);
  EXPECT_EQ(alphas_visible(*r), (std::vector<bool>{false, false}));
  // A view change: counted, redrawn, but the document stays clean and no step is recorded.
  EXPECT_EQ(state.revision, revision + 1);
  EXPECT_FALSE(state.dirty());
  // View changes have their own counter, so a redraw can be triggered through the revision without
  // making the document dirty.
  EXPECT_EQ(state.view_changes, 1u);
  EXPECT_EQ(state.history.undo_entries().size(), 0u);

  // An alpha channel hides every colour channel and shows only itself; the composite undoes both.
  r = s.execute("channel.target", parse(R"({"channel":"Alpha 2"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["target"], parse(R"({"index":1,"kind":"alpha"})"));
  EXPECT_EQ(colors_visible(*r), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(alphas_visible(*r), (std::vector<bool>{false, true}));
  // Without parameters the command targets the composite, the same as naming it.
  r = s.execute("channel.target", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["target"], parse(R"({"kind":"composite"})"));
  EXPECT_EQ(colors_visible(*r), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(alphas_visible(*r), (std::vector<bool>{false, false}));
  EXPECT_EQ((*r)["compositeVisible"], true);
}

// A refused target must leave both the view and the revision as they were, so that nothing is
// redrawn for a failed command.
TEST(ChannelTarget, RefusesWhatItCannotTargetAndLeavesThePanel) {
  const std::string not_a_name =
      "invalid parameters for `channel.target`: `channel` must be \"composite\", \"mask\", \"vectorMask\", a colour channel name or an alpha channel";
  const std::string must =
      "invalid parameters for `channel.target`: `channel` must be \"composite\", \"mask\", \"vectorMask\", a colour "
      "channel name or an alpha channel";
  struct Case {
    ColorMode mode;
    std::string_view params;
    std::string error;
  };
  // Out-of-range values sit just past what exists: alpha 5 with two channels, colour 3 where RGB
  // has 0 to 2. Grayscale refuses even colour 0, because its single channel is reached as the
  // composite. A missing mask gets its own message, since the name itself is valid.
  const Case cases[] = {
      {ColorMode::Rgb, R"({"channel":"quickMask"})", must},
      {ColorMode::Rgb, R"({"channel":"selection"})", must},
      {ColorMode::Rgb, R"({"channel":"transparency"})", must},
      {ColorMode::Rgb, R"({"channel":5})", must},
      {ColorMode::Rgb, R"({"channel":"Cyan"})", must},
      {ColorMode::Rgb, R"({"channel":{"color":3}})", not_a_name},
      {ColorMode::Grayscale, R"({"channel":{"color":0}})", not_a_name},
      {ColorMode::Rgb, R"({"channel":"mask"})",
       "invalid parameters for `channel.target`: the active layer has no layer mask"},
      {ColorMode::Rgb, R"({"channel":"vectorMask"})",
       "invalid parameters for `channel.target`: the active layer has no vector mask"},
  };
  for (const Case& c : cases) {
    Session s;
    DocState& state = open(s, c.mode, {"Alpha 1", "Alpha 2"});
    // Starts from "Alpha 2" and not from the default, so a refusal that fell back to the composite
    // would show up as a changed view.
    ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":1})")));
    const auto before = state.view;
    const std::uint64_t revision = state.revision;
    EXPECT_EQ(error_of(s.execute("channel.target", parse(c.params))), c.error) << c.params;
    EXPECT_EQ(state.view, before) << c.params;
    EXPECT_EQ(state.revision, revision) << c.params;
  }
  // Without a document the command is unavailable, which is reported in a different form from bad
  // parameters.
  Session none;
  EXPECT_EQ(error_of(none.execute("channel.target", Value())), "command `channel.target` is not available right now: no document open");
}

TEST(ChannelTarget, GrayIsTheCompositeOfAGrayscaleDocument) {
  Session s;
  open(s, ColorMode::Grayscale, {"Alpha 1"});
  // Moves away from the composite first; otherwise the next command would pass without doing
  // anything.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":0})")));
  auto r = s.execute("channel.target", parse(R"({"channel":"gray"})"));
  ASSERT_TRUE(r) << error_of(r);
  // "gray" resolves to the composite and not to a colour target with index 0.
  EXPECT_EQ((*r)["target"], parse(R"({"kind":"composite"})"));
  EXPECT_EQ((*r)["composite"], "Gray");
}

TEST(ChannelTarget, TheLayerMaskSwapsTheColourPairOnceAndBack) {
  Session s;
  DocState& state = open(s, ColorMode::Rgb);
  // The mask is added straight to the document because the fixture's layer has none and targeting
  // a missing mask is refused.
  doc::Document d = state.document();
  d.layers[0].mask = doc::LayerMask::reveal_all();
  state.doc = std::make_shared<const doc::Document>(std::move(d));
  const Rgba black{0, 0, 0, 1}, white{1, 1, 1, 1};

  auto r = s.execute("channel.target.layerMask", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["target"], parse(R"({"kind":"layerMask"})"));
  // Colours start as black on white. The mask has a pair of its own, which begins as the swapped
  // one.
  EXPECT_EQ(s.tools.foreground, white);
  EXPECT_EQ(s.tools.background, black);
  // Targeting it again does not swap back.
  ASSERT_TRUE(s.execute("channel.target", parse(R"({"channel":"layerMask"})")));
  EXPECT_EQ(s.tools.foreground, white);
  // A colour picked for the mask stays with the mask pair.
  s.tools.foreground = {0.5f, 0.5f, 0.5f, 1};
  // Leaving the mask brings the document's pair back untouched by the grey picked meanwhile.
  // Returning restores that grey, so two pairs are kept and not one that is flipped.
  ASSERT_TRUE(s.execute("channel.target.composite", Value()));
  EXPECT_EQ(s.tools.foreground, black);
  EXPECT_EQ(s.tools.background, white);
  ASSERT_TRUE(s.execute("channel.target.layerMask", Value()));
  EXPECT_EQ(s.tools.foreground, (Rgba{0.5f, 0.5f, 0.5f, 1}));
}

// Slots start at 3 and run through the colour channels, then the alpha channels, so the same slot
// means different things in different modes.
TEST(ChannelSlots, CountColourChannelsThenAlphaChannels) {
  struct Case {
    ColorMode mode;
    std::size_t alphas;
    std::string_view id;
    std::string target;  // empty: disabled with the slot's reason
  };
  // In RGB, slots 3 to 5 are colours 0 to 2 and slot 6 is alpha 0. CMYK has a fourth colour, so
  // slot 6 is colour 3 and alpha 0 moves to slot 7. Grayscale has no colour slots, so slot 3 is
  // already alpha 0.
  const Case cases[] = {
      {ColorMode::Rgb, 0, "channel.target.slot3", R"({"index":0,"kind":"color"})"},
      {ColorMode::Rgb, 0, "channel.target.slot5", R"({"index":2,"kind":"color"})"},
      {ColorMode::Rgb, 0, "channel.target.slot6", ""},
      {ColorMode::Rgb, 1, "channel.target.slot6", R"({"index":0,"kind":"alpha"})"},
      {ColorMode::Cmyk, 1, "channel.target.slot6", R"({"index":3,"kind":"color"})"},
      {ColorMode::Cmyk, 1, "channel.target.slot7", R"({"index":0,"kind":"alpha"})"},
      {ColorMode::Grayscale, 1, "channel.target.slot3", R"({"index":0,"kind":"alpha"})"},
      {ColorMode::Grayscale, 1, "channel.target.slot4", ""},
      {ColorMode::Rgb, 0, "channel.target.composite", R"({"kind":"composite"})"},
  };
  for (const Case& c : cases) {
    Session s;
    // Named so that the array behind the list outlives the call. Copying an initializer_list
    // copies only a view of its elements.
    std::initializer_list<std::string> one{"Alpha 1"};
    open(s, c.mode, c.alphas ? one : std::initializer_list<std::string>{});
    auto r = s.execute(c.id, Value());
    if (c.target.empty()) {
      // Takes the last character of the id as the slot number, which works for single-digit slots
      // only.
      const std::string slot(c.id.substr(c.id.size() - 1));
      EXPECT_EQ(error_of(r), fmt::format("command `{}` is not available right now: no channel for ⌘{}", c.id, slot))
          << c.id;
    } else {
      ASSERT_TRUE(r) << c.id << ": " << error_of(r);
      EXPECT_EQ((*r)["target"], parse(c.target)) << c.id;
    }
  }
}

TEST(ChannelSetVisible, TogglesSetsAndRepairsAnEmptyView) {
  Session s;
  DocState& state = open(s, ColorMode::Rgb, {"Alpha 1"});
  // Without `visible` the flag is toggled; with it the flag is set.
  auto r = s.execute("channel.setVisible", parse(R"({"channel":"Red"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(colors_visible(*r), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(error_of(s.execute("channel.setVisible", parse(R"({"channel":"red","visible":"x"})"))),
            "invalid parameters for `channel.setVisible`: `visible` must be a boolean, not \"x\"");
  // Red turns visible here, which also proves that the refused call before it did not toggle
  // anything.
  r = s.execute("channel.setVisible", parse(R"({"channel":"red"})"));
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(colors_visible(*r), (std::vector<bool>{true, true, true}));
  r = s.execute("channel.setVisible", parse(R"({"channel":0,"visible":true})"));
  EXPECT_EQ(alphas_visible(*r), (std::vector<bool>{true}));
  // Showing an alpha channel does not target it, so painting would still go to the composite.
  EXPECT_EQ(state.view.target.kind, channel_view::ChannelTargetKind::Composite);

  // With the alpha channel shown, hiding the composite hides the colours.
  r = s.execute("channel.setVisible", parse(R"({"channel":"composite","visible":false})"));
  // An empty set of colours is accepted here only because the alpha channel is still shown.
  EXPECT_EQ(colors_visible(*r), (std::vector<bool>{false, false, false}));
  // With nothing else shown, the view repair refuses an empty view.
  ASSERT_TRUE(s.execute("channel.setVisible", parse(R"({"channel":0,"visible":false})")));
  r = s.execute("channel.setVisible", parse(R"({"channel":"composite","visible":false})"));
  // The call succeeds, but the colours come back, so a caller has to read the returned panel and
  // not assume its request was applied.
  EXPECT_EQ(colors_visible(*r), (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(state.dirty());

  // The Quick Mask flag is kept outside Quick Mask mode.
  ASSERT_TRUE(s.execute("channel.setVisible", parse(R"({"channel":"quick mask"})")));
  EXPECT_TRUE(state.view.quick_mask_hidden);

  // Channel 4 does not exist, yet it gets the same message as the selection. Only names that
  // resolve to nothing and a missing `channel` are reported as unknown.
  const std::string none = "invalid parameters for `channel.setVisible`: that channel has no visibility";
  EXPECT_EQ(error_of(s.execute("channel.setVisible", parse(R"({"channel":"selection"})"))), none);
  EXPECT_EQ(error_of(s.execute("channel.setVisible", parse(R"({"channel":4})"))), none);
  EXPECT_EQ(error_of(s.execute("channel.setVisible", parse(R"({"channel":{"color":3}})"))),
            "invalid parameters for `channel.setVisible`: that channel has no visibility");
  EXPECT_EQ(error_of(s.execute("channel.setVisible", parse(R"({"channel":"nothing"})"))),
            "invalid parameters for `channel.setVisible`: missing or unknown `channel`");
  EXPECT_EQ(error_of(s.execute("channel.setVisible", Value())),
            "invalid parameters for `channel.setVisible`: missing or unknown `channel`");
}

TEST(ChannelList, DescribesThePanelAndChangesNothing) {
  Session s;
  DocState& state = open(s, ColorMode::Cmyk, {"Spot"});
  doc::Document d = state.document();
  // The colour carries four components, but the JSON below lists just the three that RGB uses.
  d.channels[0].spot = std::pair{color::Color{ColorMode::Rgb, {0, 0, 1, 0}, 1}, 0.25f};
  state.doc = std::make_shared<const doc::Document>(std::move(d));
  const std::uint64_t revision = state.revision;
  auto r = s.execute("channel.list", Value());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ((*r)["composite"], "CMYK");
  EXPECT_EQ((*r)["colors"].size(), 4u);
  EXPECT_EQ((*r)["colors"][3]["name"], "Black");
  // 0.25 is exact in binary, so the stored float equals the parsed number without a tolerance.
  EXPECT_EQ((*r)["alpha"][0]["spot"], parse(R"({"color":[0,0,1],"solidity":0.25})"));
  // Outside Quick Mask mode the panel holds null here.
  EXPECT_EQ((*r)["quickMask"], Value());
  EXPECT_EQ(state.revision, revision);
}

}  // namespace
}  // namespace ostrel::engine
