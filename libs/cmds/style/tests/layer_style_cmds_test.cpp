/*
 * Runs the layer style commands by id on a live session and checks what each one leaves behind.
 * Every test builds its own Styled, so layers and undo steps do not carry over from one test to
 * the next. A command without `layer` lands on B until a test changes the selection. The outcome
 * is read from the error text, the reply, the layer's effect list, the undo label and the number
 * of undo steps.
 */
#include <gtest/gtest.h>

#include "ostrel/doc/effects/json.hpp"
#include "style_test_support.hpp"

namespace ostrel::engine::style_test {
namespace {

using doc::effects::EffectKind;
using test::error_of;

// Without `add`, a command overwrites the effect of its own kind at the index it already has. The
// stroke takes index 0 and the shadow index 1; the second shadow command lands on index 1 again,
// so the count stays 2 and the distance becomes 9.
TEST(LayerStyleCommands, ReplaceInPlaceOrAppendWithAdd) {
  Styled s;
  ASSERT_EQ(error_of(s.run("layer.layerStyle.stroke", R"({"size":4})")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow", R"({"distance":9})")), "");
  auto items = s.layer("B").effects.items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].get<EffectKind::DropShadow>()->distance, 9);
  EXPECT_EQ(s.label(), "Layer Style: Drop Shadow");
  // `add` is the boolean true or false; anything else is refused before the style changes.
  for (std::string_view add : {"1", "\"true\""}) {
    EXPECT_EQ(error_of(s.run("layer.layerStyle.dropShadow", fmt::format(R"({{"add":{}}})", add))),
              fmt::format("invalid parameters for `layer.layerStyle.dropShadow`: `add` must be a boolean, not {}", add));
  }
  EXPECT_EQ(s.layer("B").effects.items.size(), 2u);
  // `layer` is given as a name here, while the reply carries the id it resolved to.
  auto r = s.run("layer.layerStyle.dropShadow", R"({"add":true,"layer":"A"})");
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ((*r)["layer"], s.id("A").value);
  EXPECT_EQ(s.layer("A").effects.items.size(), 1u);
  // The replaced stroke starts from the template, not from the old stroke.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.stroke", R"({"color":"#0000ff","size":2})")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.stroke", R"({"size":10})")), "");
  // Two more stroke commands have run by now, and the stroke must still sit at index 0, because
  // replacing keeps the order of the list.
  const auto& stroke = *s.layer("B").effects.items[0].get<EffectKind::Stroke>();
  EXPECT_EQ(stroke.size, 10);
  EXPECT_EQ(stroke.paint.color()->c, (std::array<float, 4>{1, 0, 0, 0}));
}

// A hex colour is written as RGB, so in a CMYK document the stored colour must not keep the mode
// it was written in.
TEST(LayerStyleCommands, ColoursFollowTheDocumentMode) {
  Styled s(color::ColorMode::Cmyk);
  ASSERT_EQ(error_of(s.run("layer.layerStyle.colorOverlay", R"({"color":"#ff0000"})")), "");
  EXPECT_EQ(s.layer("B").effects.items[0].get<EffectKind::ColorOverlay>()->color.mode, color::ColorMode::Cmyk);
}

TEST(LayerStyleCommands, PatternOverlayFindsItsPatternOnce) {
  Styled s;
  ASSERT_FALSE(s.session.patterns().empty());
  const doc::Pattern& first = s.session.patterns().front();
  // An unknown pattern name must fail before anything is recorded: no undo step and no pattern
  // added to the document.
  const std::size_t before = s.steps();
  EXPECT_NE(error_of(s.run("layer.layerStyle.patternOverlay", R"({"pattern":"no such pattern"})")), "");
  EXPECT_EQ(s.steps(), before);
  EXPECT_TRUE(s.document().patterns.empty());
  // The first pass brings the session's pattern into the document's own list, which was empty; the
  // second must find it there instead of adding a duplicate.
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(error_of(s.run("layer.layerStyle.patternOverlay", Value{{"pattern", first.name}})), "");
  }
  ASSERT_EQ(s.document().patterns.size(), 1u);
  const auto& overlay = *s.layer("B").effects.items[0].get<EffectKind::PatternOverlay>();
  EXPECT_EQ(overlay.id, first.id);
}

TEST(LayerStyleCommands, ClearOneEffectOrWholeStyles) {
  Styled s;
  struct Case {
    std::string_view params, error;
  };
  // B has no effects yet, so even index 0 is out of range. The last case shows that `layer` must
  // be an id when `effect` is given, although clearing a whole style further down accepts the name
  // B.
  const Case refused[] = {
      {R"({"effect":0})", "the layer has 0 effect(s), no effect 0"},
      {R"({"effect":-1})", "`effect` must be an effect index"},
      {R"({"effect":1.5})", "`effect` must be an effect index"},
      {R"({"effect":0,"layer":"A"})", "`layer` must be a layer id"},
  };
  for (const Case& c : refused) {
    const std::string e = error_of(s.run("layer.layerStyle.clear", std::string(c.params)));
    // Looks for a part of the message only, since the full error text may carry a prefix naming
    // the command.
    EXPECT_NE(e.find(c.error), std::string::npos) << c.params << " gave " << e;
  }
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.satin")), "");
  // Index 0 is the drop shadow, added first. Removing it moves the satin from index 1 to index 0.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.clear", R"({"effect":0})")), "");
  EXPECT_EQ(s.label(), "Delete Effect");
  ASSERT_EQ(s.layer("B").effects.items.size(), 1u);
  EXPECT_EQ(s.layer("B").effects.items[0].kind(), EffectKind::Satin);

  // One selected layer without effects is still cleared; several without effects are refused.
  s.state().selected = {s.id("A")};
  s.state().active = s.id("A");
  const std::size_t before = s.steps();
  // A null `effect` counts as not given, so this clears the whole style and gets that label
  // instead of "Delete Effect". A has no effects, yet the step count still grows by one.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.clear", R"({"effect":null})")), "");
  EXPECT_EQ(s.steps(), before + 1);
  EXPECT_EQ(s.label(), "Clear Layer Style");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.clear", R"({"layer":"B"})")), "");
  EXPECT_TRUE(s.layer("B").effects.items.empty());
  // Both layers are empty by now, which makes this the refused case with several layers.
  s.state().selected = {s.id("A"), s.id("B")};
  EXPECT_EQ(error_of(s.run("layer.layerStyle.clear")), "none of the selected layers can take this layer style change");
}

TEST(LayerStyleCommands, ClearSkipsTheBackgroundAmongSeveral) {
  Styled s;
  s.session.active_doc();
  // The document is reached through a const reference, so the locks are set on a copy that then
  // takes its place. The first layer is A, the one pushed first in Styled; these two locks are
  // what make the clear pass over it.
  auto d = std::make_shared<doc::Document>(s.document());
  d->layers.front().locks.transparency = true;
  d->layers.front().locks.position = true;
  s.state().doc = d;
  // Giving `layer` explicitly still styles the locked A. Both layers must start with one effect,
  // or A's count of 1 at the end would not show that it was skipped.
  for (std::string_view name : {"A", "B"}) {
    ASSERT_EQ(error_of(s.run("layer.layerStyle.satin", Value{{"layer", name}})), "");
  }
  s.state().selected = {s.id("A"), s.id("B")};
  ASSERT_EQ(error_of(s.run("layer.layerStyle.clear")), "");
  EXPECT_EQ(s.layer("A").effects.items.size(), 1u);
  EXPECT_TRUE(s.layer("B").effects.items.empty());
}

TEST(LayerStyleCommands, ReplaceWholeList) {
  Styled s;
  ASSERT_EQ(error_of(s.run("layer.layerStyle.dropShadow", R"({"color":"#00ff00","contour":"Ring"})")), "");
  ASSERT_EQ(error_of(s.run("layer.layerStyle.satin")), "");
  // Copied by value because later commands rewrite the list, and this is the reference for both
  // the edit and the reordering.
  const auto before = s.layer("B").effects.items;
  Value shadow = Value::parse(base::json::text_of(before[0]));
  Value satin = Value::parse(base::json::text_of(before[1]));

  // A snapshot edited by one key keeps every other field.
  Value req{{"effects", Value::array({Value{{"kind", "dropShadow"}, {"fx", shadow}, {"params", {{"distance", 20}}}}})}};
  // `fx` supplies the complete effect and `params` is laid over it. The green colour and the Ring
  // contour come from the snapshot, and only the distance changes to 20.
  auto r = s.run("layer.layerStyle.replace", req);
  ASSERT_EQ(error_of(r), "");
  EXPECT_EQ((*r)["effects"], 1);
  auto want = before[0];
  want.get<EffectKind::DropShadow>()->distance = 20;
  EXPECT_EQ(s.layer("B").effects.items, (std::vector<doc::effects::Effect>{want}));
  EXPECT_EQ(s.label(), "Edit Layer Style");

  // Reordering by snapshots changes nothing else.
  req["effects"] = Value::array({Value{{"kind", "satin"}, {"fx", satin}}, Value{{"kind", "dropShadow"}, {"fx", shadow}}});
  // With no `params`, each snapshot must come back exactly, so the result is the two original
  // effects in swapped order.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.replace", req)), "");
  EXPECT_EQ(s.layer("B").effects.items, (std::vector<doc::effects::Effect>{before[1], before[0]}));

  struct Case {
    Value entries;
    std::string error;
  };
  Value many = Value::array();
  // 257 entries is one more than the limit; the same array loses one entry below to test the 256
  // that are accepted.
  for (int i = 0; i < 257; ++i) many.push_back(Value{{"kind", "satin"}});
  // Each list must be refused as a whole. In the one ending in kind `x`, two valid entries come
  // first, so applying entries while still reading the list would leave a half-replaced style.
  const Case refused[] = {
      {Value::array({Value{{"kind", "innerShadow"}, {"fx", shadow}}}), "effect snapshot is a dropShadow, not `innerShadow`"},
      {Value::array({Value{{"kind", "dropShadow"}, {"fx", nullptr}}}), "bad effect snapshot: "},
      {Value::array({Value{{"kind", "DropShadow"}}}), "unknown effect DropShadow"},
      {Value::array({Value{{"kind", "satin"}, {"params", Value::array()}}}), "`params` must be an object"},
      {Value::array({Value{{"kind", 3}}}), "each effect needs a `kind` string"},
      {Value::array({Value{{"kind", "satin"}}, Value{{"kind", "stroke"}}, Value{{"kind", "x"}}}), "unknown effect x"},
      {many, "at most 256 effects"},
      {Value(7), "need `effects`: [{kind, params, fx?}]"},
  };
  const auto kept = s.layer("B").effects.items;
  const std::size_t steps = s.steps();
  for (const Case& c : refused) {
    const std::string e = error_of(s.run("layer.layerStyle.replace", Value{{"effects", c.entries}}));
    EXPECT_NE(e.find(c.error), std::string::npos) << e;
  }
  EXPECT_EQ(s.layer("B").effects.items, kept);
  EXPECT_EQ(s.steps(), steps);

  // 256 satins pass, which also shows that a list may hold many effects of one kind.
  many.erase(many.begin());
  ASSERT_EQ(error_of(s.run("layer.layerStyle.replace", Value{{"effects", many}})), "");
  // Null `params` is read as no parameters, whereas an array was refused above.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.replace", R"({"effects":[{"kind":"satin","params":null}]})")), "");
  // Replacing with an empty list succeeds and is labelled as a clear, not as an edit.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.replace", R"({"effects":[]})")), "");
  EXPECT_EQ(s.label(), "Clear Layer Style");
  EXPECT_TRUE(s.layer("B").effects.items.empty());
}

TEST(LayerStyleCommands, DefaultsAreStoredAsGivenAndTouchNoDocument) {
  Styled s;
  auto factory = s.run("layer.layerStyle.defaultFor", R"({"kind":"stroke"})");
  ASSERT_EQ(error_of(factory), "");
  EXPECT_EQ((*factory)["user"], false);
  EXPECT_EQ((*factory)["params"]["color"], "#000000");
  const std::size_t steps = s.steps();
  // The opacity is deliberately not a number: parameters are stored without being checked, and the
  // read below must return the same object, "x" included.
  ASSERT_EQ(error_of(s.run("layer.layerStyle.makeDefault", R"({"kind":"stroke","params":{"size":9,"opacity":"x"}})")), "");
  EXPECT_EQ(s.steps(), steps);
  EXPECT_FALSE(s.state().dirty());
  auto user = s.run("layer.layerStyle.defaultFor", R"({"kind":"stroke"})");
  EXPECT_EQ(*user, Value::parse(R"({"params":{"size":9,"opacity":"x"},"user":true})"));
  // Defaults are kept per kind, so storing one for stroke leaves satin without a user default.
  EXPECT_EQ((*s.run("layer.layerStyle.defaultFor", R"({"kind":"satin"})"))["user"], false);
  // A missing, null or array `params` is refused here, stricter than `replace`, which accepts
  // null.
  for (const char* p : {R"({"kind":"stroke"})", R"({"kind":"stroke","params":null})", R"({"kind":"stroke","params":[]})"}) {
    EXPECT_NE(error_of(s.run("layer.layerStyle.makeDefault", p)).find("`params` must be an object"), std::string::npos);
  }
  EXPECT_NE(error_of(s.run("layer.layerStyle.makeDefault", R"({"kind":"Stroke","params":{}})")).find("unknown effect Stroke"),
            std::string::npos);
  EXPECT_NE(error_of(s.run("layer.layerStyle.defaultFor", R"({"kind":3})")).find("need `kind`"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::engine::style_test
