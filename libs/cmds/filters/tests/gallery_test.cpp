// Filter Gallery stacks: naming effects, reading stacks and effects, colours and the catalogue.
#include <gtest/gtest.h>

#include "gallery_params.hpp"
#include "ostrel/base/json.hpp"

namespace ostrel::cmds::gallery_cmds {
namespace {

using base::json::Value;
namespace artistic = algo::artistic;

// Feeds JSON text to the gallery readers and compares what comes back with exact error strings,
// effect values and catalogue entries. Whole stacks go through effects_from_json, which gives a
// list or an error string, and single effects through effect_from_json; the last test takes the
// longer way through params_for and unwraps the FilterGallery it built. The parse helper
// dereferences its result unchecked, so the literals must be valid JSON.
Value parse(std::string_view text) { return *base::json::parse(text); }

std::string stack_error(std::string_view params) {
  const auto r = effects_from_json(parse(params));
  return r ? "ok" : r.error();
}

TEST(FilterGallery, StackErrorsAndSkippedEffects) {
  std::string many = R"({"effects":[)";
  // 33 entries are one over the limit and each is hidden, so the count is taken before hidden
  // effects are dropped.
  for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + R"({"filter":"cutout","visible":false})";
  EXPECT_EQ(stack_error(many + "]}"), "too many effects in filterGallery stack (max 32)");
  EXPECT_EQ(stack_error(R"({"effects":[5]})"), "effect 0: missing `filter`");
  EXPECT_EQ(stack_error(R"({"effects":[{"filter":"cutout"},{"filter":"bogus"}]})"), "effect 1: unknown gallery filter `bogus`");
  // A hidden effect is skipped before its filter name is read, so neither the missing name nor the
  // unknown one is an error.
  EXPECT_EQ(stack_error(R"({"effects":[{"visible":false},{"visible":false,"filter":"bogus"}]})"), "ok");
  EXPECT_TRUE(effects_from_json(parse(R"({"effects":[{"visible":false}]})"))->empty());
  EXPECT_TRUE(effects_from_json(parse("null"))->empty());
  // Case is ignored for the plain key, and the command id and the spaced name work too. Joined
  // words without the space do not match, and a trailing space is not trimmed.
  const auto named = effects_from_json(parse(R"({"effects":[{"filter":"CUTOUT"},{"filter":"filter.gallery.dryBrush"},{"filter":"dry brush"}]})"));
  EXPECT_EQ(stack_error(R"({"effects":[{"filter":"DryBrush"}]})"), "effect 0: unknown gallery filter `DryBrush`");
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)[0].filter, artistic::GalleryFilter::Cutout);
  EXPECT_EQ((*named)[1].filter, artistic::GalleryFilter::DryBrush);
  EXPECT_EQ((*named)[2].filter, artistic::GalleryFilter::DryBrush);
  EXPECT_EQ(stack_error(R"({"effects":[{"filter":"Cutout "}]})"), "effect 0: unknown gallery filter `Cutout `");
}

TEST(FilterGallery, EffectParametersAndColours) {
  const auto beside = effect_from_json(artistic::GalleryFilter::Cutout, parse(R"({"numberOfLevels":6})"), nullptr);
  // The entry says 6 inside `params` and 2 beside it; equality with the plain 6 shows that
  // `params` wins.
  const auto inside = effects_from_json(parse(R"({"effects":[{"filter":"cutout","params":{"numberOfLevels":6},"numberOfLevels":2}]})"));
  EXPECT_EQ(beside, inside->front());
  // 20 is held to the maximum of 8, while a number written as a string is ignored and leaves the
  // default of 4.
  EXPECT_EQ(effect_from_json(artistic::GalleryFilter::Cutout, parse(R"({"numberOfLevels":20})"), nullptr).get("numberOfLevels"), 8.0f);
  EXPECT_EQ(effect_from_json(artistic::GalleryFilter::Cutout, parse(R"({"numberOfLevels":"6"})"), nullptr).get("numberOfLevels"), 4.0f);
  auto daubs = [](std::string_view p) {
    return effect_from_json(artistic::GalleryFilter::PaintDaubs, parse(p), nullptr).choice("brushType");
  };
  EXPECT_EQ(daubs(R"({"brushType":"SPARKLE"})"), "sparkle");
  // A choice may be given by position. 9 lands on the same word as 5, while an unknown word falls
  // back to `simple`.
  EXPECT_EQ(daubs(R"({"brushType":5})"), "sparkle");
  EXPECT_EQ(daubs(R"({"brushType":9})"), "sparkle");
  EXPECT_EQ(daubs(R"({"brushType":"glitter"})"), "simple");
  // Stack colours apply to every effect that sets none of its own; an unreadable colour counts as
  // absent and leaves the built-in one.
  const auto sketch = effects_from_json(parse(
      R"({"foreground":"#FF0000","effects":[{"filter":"charcoal"},{"filter":"stamp","foreground":[0,0,1]},{"filter":"neonGlow"}]})"));
  EXPECT_EQ((*sketch)[0].foreground, (artistic::Rgba4{1, 0, 0, 1}));
  EXPECT_EQ((*sketch)[1].foreground, (artistic::Rgba4{0, 0, 1, 1}));
  EXPECT_EQ((*sketch)[2].color, (artistic::Rgba4{0, 0.62f, 1, 1}));
  const auto named = effects_from_json(parse(R"({"foreground":"#FF000","effects":[{"filter":"charcoal"}]})"));
  EXPECT_EQ((*named)[0].foreground, (artistic::Rgba4{0, 0, 0, 1}));
  const auto glow = effect_from_json(artistic::GalleryFilter::NeonGlow, parse(R"({"glowColor":[0,1,0]})"), nullptr);
  EXPECT_EQ(glow.color, (artistic::Rgba4{0, 1, 0, 1}));
}

TEST(FilterGallery, ParamsForAndCatalogue) {
  // On the single-effect road `visible` is not consulted: the effect is kept although it says
  // false.
  const auto one = params_for("filter.gallery.cutout", parse(R"({"numberOfLevels":3,"visible":false})"));
  ASSERT_TRUE(one);
  const auto& stack = std::get<algo::filters::FilterGallery>(one->variant()).effects;
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0].get("numberOfLevels"), 3.0f);
  // effects_from_json refuses a bare number as an entry, but params_for still builds the filter,
  // with an empty stack.
  EXPECT_TRUE(std::get<algo::filters::FilterGallery>(params_for("filter.filterGallery", parse(R"({"effects":[3]})"))->variant())
                  .effects.empty());
  EXPECT_FALSE(params_for("filter.gallery.", Value()));
  const Value cat = catalogue();
  EXPECT_EQ(cat["categories"].size(), 6u);
  ASSERT_EQ(cat["filters"].size(), 47u);
  EXPECT_EQ(cat["filters"][0]["command"], "filter.gallery.coloredPencil");
  EXPECT_EQ(cat["filters"][46]["category"], "Texture");
  EXPECT_EQ(cat["filters"][40]["category"], "Stylize");
  EXPECT_EQ(cat["filters"][26]["category"], "Sketch");
  EXPECT_EQ(check_choices(artistic::GalleryFilter::Grain, parse(R"({"grainType":"Soft"})")), std::nullopt);
  // An explicit null is refused as a wrong choice, not treated as absent.
  EXPECT_EQ(check_choices(artistic::GalleryFilter::Grain, parse(R"({"grainType":null})")),
            "`grainType` must be one of regular|soft|sprinkles|clumped|contrasty|enlarged|stippled|horizontal|vertical|speckle");
}

}  // namespace
}  // namespace ostrel::cmds::gallery_cmds
