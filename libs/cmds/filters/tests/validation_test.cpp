// The rule lists of the filter commands: what passes, and the exact text of each refusal.
#include <gtest/gtest.h>

#include <limits>

#include "ostrel/base/json.hpp"
#include "validation.hpp"

namespace ostrel::cmds::filters::validation {
namespace {

using base::json::Value;

// The result is dereferenced unchecked, so the texts in this file must be valid JSON; values that
// JSON cannot express have to be built directly.
Value parse(std::string_view text) { return *base::json::parse(text); }

// The client's text of the refusal, or "ok".
std::string check(std::string_view id, std::string_view params) {
  // Only the parameters are checked and no filter runs, so these tests need neither a session nor
  // a document.
  const auto r = validate_params(id, parse(params));
  return r ? "ok" : r.error().message();
}

// The table fixes the refusal texts word for word, since they are what the client sees. Bounds are
// inclusive: a radius of 1000 passes and 0.05 does not. Null and an empty object both pass, so
// parameters may be left out. Ids without rules, such as filter.unknown, pass with any member.
TEST(FilterValidation, RefusalsNameTheKeyAndWhatItExpects) {
  struct Case {
    // Choices differ by filter and so does their strictness: "Gaussian" is refused by addNoise for
    // its capital, while paintDaubs takes "SPARKLE" and even the number 9, and refuses only a text
    // it does not know. "transparent" suits offset but not wave or displace. A seed written 3.0 is
    // refused although it is whole, and 4294967295 is the last one accepted. Gallery effects are
    // counted from 0, their parameters may stand beside "filter" or under "params", hidden effects
    // are checked too, and unknown filters or entries that are no object are passed over.
    std::string_view id, params, want;
  } cases[] = {
      {"filter.blur.gaussianBlur", R"({"radius":0.05})",
       "invalid parameters for `filter.blur.gaussianBlur`: `radius` must be a number in 0.1..1000"},
      {"filter.blur.gaussianBlur", R"({"radius":1000})", "ok"},
      {"filter.blur.gaussianBlur", R"({"radius":3,"radus":2})",
       "invalid parameters for `filter.blur.gaussianBlur`: unknown parameter `radus`; did you mean "
       "`radius`?"},
      {"filter.blur.gaussianBlur", R"({"radius":0,"amount":5})",
       "invalid parameters for `filter.blur.gaussianBlur`: unknown parameter `amount`"},
      {"filter.blur.gaussianBlur", "null", "ok"},
      {"filter.blur.gaussianBlur", "{}", "ok"},
      {"filter.blur.gaussianBlur", R"("x")", "invalid parameters for `filter.blur.gaussianBlur`: params must be a JSON object"},
      {"filter.blur.gaussianBlur", R"({"radius":"5"})",
       "invalid parameters for `filter.blur.gaussianBlur`: `radius` must be a number in 0.1..1000"},
      {"filter.noise.addNoise", R"({"seed":3.0})",
       "invalid parameters for `filter.noise.addNoise`: `seed` must be an integer in 0..4294967295"},
      {"filter.noise.addNoise", R"({"seed":-1})",
       "invalid parameters for `filter.noise.addNoise`: `seed` must be an integer in 0..4294967295"},
      {"filter.noise.addNoise", R"({"seed":4294967295})", "ok"},
      {"filter.noise.addNoise", R"({"seed":4294967296})",
       "invalid parameters for `filter.noise.addNoise`: `seed` must be an integer in 0..4294967295"},
      {"filter.noise.addNoise", R"({"monochromatic":1})",
       "invalid parameters for `filter.noise.addNoise`: `monochromatic` must be a boolean"},
      {"filter.noise.addNoise", R"({"distribution":"Gaussian"})",
       "invalid parameters for `filter.noise.addNoise`: `distribution` must be one of uniform|gaussian"},
      {"filter.other.offset", R"({"horizontal":1e300})", "ok"},
      {"filter.other.offset", R"({"horizontal":"10"})",
       "invalid parameters for `filter.other.offset`: `horizontal` must be a finite number"},
      {"filter.other.offset", R"({"undefinedAreas":"transparent"})", "ok"},
      {"filter.distort.wave", R"({"undefinedAreas":"transparent"})",
       "invalid parameters for `filter.distort.wave`: `undefinedAreas` must be one of wrap|repeat"},
      {"filter.stylize.emboss", R"({"angle":-181})",
       "invalid parameters for `filter.stylize.emboss`: `angle` must be a number in -180..180"},
      {"filter.blur.blur", R"({"layer":12,"target":{"channel":0},"coalesce":"k"})", "ok"},
      {"filter.blur.blur", R"({"layer":"Layer 1"})", "invalid parameters for `filter.blur.blur`: `layer` must be an unsigned layer id"},
      {"filter.blur.blur", R"({"target":{"channel":0,"x":1}})",
       "invalid parameters for `filter.blur.blur`: `target` must be pixels, mask, quickMask or {\"channel\":index}"},
      {"filter.blur.blur", R"({"target":"quickMask"})", "ok"},
      {"filter.blur.blur", R"({"target":"channel"})",
       "invalid parameters for `filter.blur.blur`: `target` must be pixels, mask, quickMask or {\"channel\":index}"},
      {"filter.blur.blur", R"({"coalesce":3})", "invalid parameters for `filter.blur.blur`: `coalesce` must be a string"},
      {"filter.blur.blur", R"({"radius":3})",
       "invalid parameters for `filter.blur.blur`: unknown parameter `radius`"},
      {"filter.stylize.wind", R"({"method":"gust"})",
       "invalid parameters for `filter.stylize.wind`: `method` must be one of wind|blast|stagger"},
      {"filter.stylize.wind", R"({"method":"blast","strength":9})", "ok"},
      {"filter.stylize.wind", "[1,2]", "ok"},
      {"filter.blur.lensBlur", R"({"shape":"hexagon","depthMap":3})",
       "invalid parameters for `filter.blur.lensBlur`: `depthMap` must be one of none|transparency|layerMask"},
      {"filter.distort.displace", R"({"undefinedAreas":"transparent"})",
       "invalid parameters for `filter.distort.displace`: `undefinedAreas` must be one of repeat|wrap"},
      {"filter.gallery.nothing", R"({"x":1})", "ok"},
      {"filter.unknown", R"({"x":1})", "ok"},
      {"filter.gallery.paintDaubs", R"({"brushType":"SPARKLE"})", "ok"},
      {"filter.gallery.paintDaubs", R"({"brushType":9})", "ok"},
      {"filter.gallery.paintDaubs", R"({"brushType":"glitter"})",
       "invalid parameters for `filter.gallery.paintDaubs`: `brushType` must be one of "
       "simple|lightRough|darkRough|wideSharp|wideBlurry|sparkle"},
      {"filter.filterGallery", R"({"effects":[{"filter":"cutout"},{"filter":"grain","params":{"grainType":true}}]})",
       "invalid parameters for `filter.filterGallery`: effect 1: `grainType` must be one of "
       "regular|soft|sprinkles|clumped|contrasty|enlarged|stippled|horizontal|vertical|speckle"},
      {"filter.filterGallery", R"({"effects":[{"filter":"nope","grainType":true},5]})", "ok"},
      {"filter.filterGallery", R"({"effects":[{"filter":"grain","visible":false,"grainType":"x"}]})",
       "invalid parameters for `filter.filterGallery`: effect 0: `grainType` must be one of "
       "regular|soft|sprinkles|clumped|contrasty|enlarged|stippled|horizontal|vertical|speckle"},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, and the id and parameters in the message tell
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(check(c.id, c.params), c.want) << c.id << " " << c.params;
}

// Checks the phrase each kind of rule contributes after "must be", apart from any filter that uses
// it.
TEST(FilterValidation, RuleTexts) {
  // Whole bounds are written without a decimal part although the checks take fractions; the next
  // line shows that a bound such as 0.2 keeps its digits.
  EXPECT_EQ(expected(Number{-999, 999}), "a number in -999..999");
  EXPECT_EQ(expected(Number{0.2, 500}), "a number in 0.2..500");
  // The lower bound is not stored in the rule: an unsigned rule holds only its maximum, and the
  // text supplies the 0.
  EXPECT_EQ(expected(Unsigned{7}), "an integer in 0..7");
  // The choices are held as one string with bars between them, and the refusal repeats that string
  // unchanged, so their order in the rule is the order the client reads.
  EXPECT_EQ(expected(OneOf{"a|b"}), "one of a|b");
  EXPECT_EQ(expected(Bool{}), "a boolean");
  // JSON has no way to write infinity, so the value is made in code. Even a rule reaching up to
  // 1e308, close to the largest double, must refuse it.
  EXPECT_FALSE(accepts(Number{0, 1e308}, Value(std::numeric_limits<double>::infinity())));
}

}  // namespace
}  // namespace ostrel::cmds::filters::validation
