/*
 * Checks that effects, contours, paints, gradients and the global light read from JSON into the
 * expected values, and that bad input yields an exact error message. Valid samples are written to
 * text and parsed again, so a test can change one part of a json::Value and read the result.
 * json::read and json::read_text are covered first; the later tests run BufferedCodec, which
 * accepts more forms and words surplus elements differently. Many cases pick their sample by its
 * index in all_kinds(), so the order of that list is part of what these tests rely on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "effects_test_samples.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/effects/json.hpp"

namespace ostrel::doc::effects {
namespace {

using namespace samples;
namespace json = base::json;

// Bad text adds a non-fatal failure that prints the text, and the caller goes on with a default
// Value instead of dereferencing an empty result. An EXPECT is needed here because the fatal
// ASSERT macros do not compile in a function that returns a value.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

// The written form of a record as a parsed value, ready to be spoiled.
template <class T>
json::Value written(const T& x) {
  // Going through text means the value has the shape a parser gives, not one assembled in memory,
  // so the writer and the parser both have to work before a reader is tested.
  return parsed(json::text_of(x));
}

// Returns the word "ok" when the read succeeds, so input that was expected to fail shows up as a
// plain mismatch between "ok" and the wanted message.
template <class T>
std::string error_of(const json::Value& v) {
  auto r = json::read<T>(v);
  return r ? std::string("ok") : r.error().message();
}

// The names stand in the order the message prints them, which is also the order of the indexes
// into all_kinds() used below: DropShadow is 0, Stroke is 4 and BevelEmboss is 9. A new kind
// changes this text as well as those indexes.
const std::string EFFECT_NAMES =
    "one of `DropShadow`, `InnerShadow`, `OuterGlow`, `InnerGlow`, `Stroke`, `ColorOverlay`, "
    "`GradientOverlay`, "
    "`PatternOverlay`, `Satin`, `BevelEmboss`";

// Compares whole effects by value, so a field lost by either the writer or the reader shows up as
// long as its sample value differs from what the reader leaves there.
TEST(EffectJsonRead, EveryKindReadsBackFromItsWrittenForm) {
  for (const Effect& fx : all_kinds()) {
    auto back = json::read<Effect>(written(fx));
    // Must be fatal: the next line dereferences the result, which holds no effect after a failed
    // read.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, fx) << fx.debug_string();
  }
}

TEST(EffectJsonRead, RecordsReadInKeyedAndPositionalForm) {
  const Effect fx = Effect::make<EffectKind::DropShadow>(shadow());
  const json::Value keyed = written(fx);
  // The same record as an array of its eleven values in field order.
  json::Value positional = json::Value::object();
  json::Value values = json::Value::array();
  // An array carries no names, so the reader matches values by place alone and this list has to
  // follow the field order. Swapping "distance" and "spread" would still read, since both are
  // plain numbers, but would store each in the other's field.
  for (const char* key : {"common", "color", "angle", "use_global_light", "distance", "spread", "size",
                          "contour", "anti_alias", "noise", "knocks_out"}) {
    values.push_back(keyed["DropShadow"][key]);
  }
  positional["DropShadow"] = values;
  auto a = json::read<Effect>(keyed);
  auto b = json::read<Effect>(positional);
  ASSERT_TRUE(a && b);
  // Both forms are compared with the source effect and not with each other, so a mistake shared by
  // the two paths cannot hide.
  EXPECT_EQ(*a, fx);
  EXPECT_EQ(*b, fx);

  // Key order in the text does not matter; unknown keys are skipped whatever they hold.
  auto shuffled = json::read_text<Effect>(
      R"({"Stroke": {"paint": {"Color": ["Rgb", [0, 0, 0, 0], 1]}, "extra": {"DropShadow": "not read"}, "position": "Inside", "size": 2, "Common": 5,
      "common": [false, "Screen", 0.5]}})");
  // "Common" differs from "common" only in case and holds 5, and "extra" holds something that
  // looks like an effect; matching either one would spoil the read. The colour and the common
  // block are arrays inside a keyed record, so the two forms can be mixed at different depths.
  ASSERT_TRUE(shuffled) << shuffled.error().message();
  EXPECT_EQ(*shuffled, Effect::make<EffectKind::Stroke>(StrokeFx{FxCommon{false, BlendMode::Screen, 0.5f}, 2,
                                                                 StrokePosition::Inside, rgb(0, 0, 0)}));
}

// Reading converts to single precision and does nothing else: an opacity of 75 stays 75 and is
// neither clamped nor scaled to 0.75. Code that needs a range has to check it after the read.
TEST(EffectJsonRead, NumbersAreStoredAsGivenWithoutChecks) {
  auto c = json::read_text<FxCommon>(R"({"enabled": true, "blend": "Normal", "opacity": 75})");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->opacity, 75.0f);
  auto arr = json::read_text<FxCommon>(R"([true, "Normal", 1])");
  ASSERT_TRUE(arr);
  // The defaults of FxCommon are enabled, Normal and opacity 1, which is why later tests use
  // FxCommon{} as the expected value for this array.
  EXPECT_EQ(*arr, FxCommon{});

  json::Value v = written(Effect::make<EffectKind::DropShadow>(shadow()));
  // A JSON integer is accepted for a float field, and a negative size is kept as it is.
  v["DropShadow"]["size"] = -4;
  v["DropShadow"]["distance"] = 2;
  // 1e300 is a valid double but far above the largest float, about 3.4e38, so it is stored as
  // infinity and the read still succeeds. The negative value below becomes negative infinity in
  // the same way.
  v["DropShadow"]["spread"] = 1e300;
  v["DropShadow"]["noise"] = -1e300;
  v["DropShadow"]["common"]["opacity"] = 150;
  auto fx = json::read<Effect>(v);
  ASSERT_TRUE(fx) << fx.error().message();
  // The reference points into fx, which has to outlive it. The get call can be dereferenced
  // because the value that was read carries the DropShadow tag.
  const Shadow& s = *fx->get<EffectKind::DropShadow>();
  EXPECT_EQ(s.size, -4.0f);
  EXPECT_EQ(s.distance, 2.0f);
  EXPECT_EQ(s.spread, INFINITY);
  EXPECT_EQ(s.noise, -INFINITY);
  EXPECT_EQ(s.common.opacity, 150.0f);
}

// The keys that may be absent here are "angle", "link" and "phase" of a pattern overlay and
// "corners" of a custom contour. The error tests below show that neighbours such as "scale",
// "name" and "points" are required.
TEST(EffectJsonRead, DefaultsOfTheFewKeysThatMayBeLeftOut) {
  auto pattern =
      json::read_text<Effect>(R"({"PatternOverlay": {"common": {"enabled": false, "blend": "Overlay",
      "opacity": 0.5}, "name": "Dots", "id": "p1", "scale": 2}})");
  ASSERT_TRUE(pattern) << pattern.error().message();
  // The four given values are followed by the defaults: angle 0, link true and phase {0, 0}. The
  // true matters most, since a value-initialised bool would be false.
  EXPECT_EQ(*pattern, Effect::make<EffectKind::PatternOverlay>(PatternOverlay{
                          FxCommon{false, BlendMode::Overlay, 0.5f}, "Dots", "p1", 2, 0, true, {0, 0}}));

  auto no_corners = json::read_text<Contour>(R"({"Custom": {"name": "Ring", "points": [[0, 1], {"input": 1,
      "output": 0}]}})");
  ASSERT_TRUE(no_corners) << no_corners.error().message();
  // One point is given as an array and the other as an object within the same list, and each is
  // read by its own form.
  EXPECT_EQ(*no_corners, Contour(CustomContour{"Ring", {{0, 1}, {1, 0}}, {}}));

  auto bare = json::read_text<Contour>(R"({"Custom": {"name": "", "points": []}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(*bare, Contour(CustomContour{}));

  // More points than corner flags is valid.
  auto three = json::read_text<Contour>(R"({"Custom": {"name": "T", "points": [[0, 0], [0.5, 1], [1, 0]],
      "corners": [true]}})");
  ASSERT_TRUE(three);
  // The flags are not padded to match the points: three points with one flag stay three and one,
  // so code that walks both lists cannot assume equal lengths.
  EXPECT_EQ(three->custom()->points.size(), 3u);
  EXPECT_EQ(three->custom()->corners, std::vector<bool>{true});

  // A variant without data has two accepted spellings, the bare name and an object that maps the
  // name to null.
  for (const char* linear : {R"("Linear")", R"({"Linear": null})"}) {
    auto c = json::read_text<Contour>(linear);
    ASSERT_TRUE(c) << linear;
    EXPECT_TRUE(c->is_linear());
  }
}

TEST(EffectJsonRead, Lists) {
  auto empty = json::read_text<std::vector<Effect>>("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // T is deduced as the vector type, so the whole list is written and parsed as one JSON array.
  json::Value list = written(all_kinds());
  auto all = json::read<std::vector<Effect>>(list);
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, all_kinds());

  // The first bad element fails the whole list with its own message alone.
  list[2] = parsed(R"({"OuterShadow": {}})");
  // This element is wrong too, but in another way: on its own it would give "invalid type: integer
  // `5`, expected string or map". Getting the message of element 2 shows that the first failure in
  // list order wins.
  list[4] = 5;
  EXPECT_EQ(error_of<std::vector<Effect>>(list), "unknown variant `OuterShadow`, expected " + EFFECT_NAMES);
  EXPECT_EQ(error_of<std::vector<Effect>>(parsed(R"({"DropShadow": {}})")),
            "invalid type: map, expected a sequence");
}

// An effect is either a bare name or an object with exactly one key that names the kind. The
// wording depends on the kind: DropShadow and BevelEmboss report a newtype variant, while
// ColorOverlay, GradientOverlay and PatternOverlay report a struct variant. Null given to
// DropShadow therefore reaches the record and is reported against struct Shadow, but null given to
// GradientOverlay is refused at the variant itself.
TEST(EffectJsonRead, EffectTagErrors) {
  const json::Value shadow_body = written(Effect::make<EffectKind::DropShadow>(shadow()))["DropShadow"];
  // Both bodies are valid for their tags, so the number of keys is the one thing wrong with this
  // value.
  json::Value two_keys = json::Value::object();
  two_keys["DropShadow"] = shadow_body;
  two_keys["Satin"] = written(Effect::make<EffectKind::Satin>(satin()))["Satin"];
  // The body is valid here as well, which leaves the lower-case first letter of the tag as the
  // cause of the error.
  json::Value lower = json::Value::object();
  lower["dropShadow"] = shadow_body;

  struct Case {
    // A plain literal such as "DropShadow" in this column becomes a JSON string and is not parsed
    // as JSON text; objects and arrays go through parsed() instead.
    json::Value value;
    std::string message;
  };
  const Case cases[] = {
      {"DropShadow", "invalid type: unit variant, expected newtype variant"},
      {"BevelEmboss", "invalid type: unit variant, expected newtype variant"},
      {"ColorOverlay", "invalid type: unit variant, expected struct variant"},
      {"PatternOverlay", "invalid type: unit variant, expected struct variant"},
      {parsed(R"({"ColorOverlay": [[true, "Normal", 1], {"mode": "Rgb", "c": [0, 0, 0, 0], "alpha": 1}]})"),
       "invalid type: sequence, expected struct variant"},
      {parsed(R"({"GradientOverlay": null})"), "invalid type: null, expected struct variant"},
      {parsed(R"({"DropShadow": null})"), "invalid type: null, expected struct Shadow"},
      {parsed(R"({"OuterGlow": "x"})"), "invalid type: string \"x\", expected struct Glow"},
      {parsed(R"({"Satin": 1.5})"), "invalid type: floating point `1.5`, expected struct Satin"},
      {parsed("{}"), "invalid value: map, expected map with a single key"},
      {two_keys, "invalid value: map, expected map with a single key"},
      {5, "invalid type: integer `5`, expected string or map"},
      {parsed("[]"), "invalid type: sequence, expected string or map"},
      {lower, "unknown variant `dropShadow`, expected " + EFFECT_NAMES},
      {"Bevel", "unknown variant `Bevel`, expected " + EFFECT_NAMES},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<Effect>(c.value), c.message) << c.value.dump();
}

// Spoils one part of a valid effect and expects the reader's message.
struct Spoil {
  // Printed when the case fails, as the tables are walked in a loop and the source line alone does
  // not tell the cases apart.
  const char* what;
  std::size_t kind;  // index into all_kinds()
  // Changes the written form in place. It receives a value made for this case alone, so it may
  // erase or replace whatever it likes.
  std::function<void(json::Value&)> spoil;
  // RecordErrors compares this with the start of the actual message, the buffered test with the
  // whole of it.
  std::string message;
};

// Two rules decide which error is reported when several apply. Values that are present are read
// first, and the first bad one ends the read; only after that are absent fields reported, the
// earliest in field order first. An array that is too short names the struct and its field count,
// while one that is too long gets the "fewer elements" wording.
TEST(EffectJsonRead, RecordErrors) {
  const Spoil cases[] = {
      {"stroke with only its common block", 4,
       [](json::Value& v) { v["Stroke"] = json::Value::array({v["Stroke"]["common"]}); },
       "invalid length 1, expected struct StrokeFx with 4 elements"},
      {"stroke of five values", 4,
       [](json::Value& v) {
         // The new array is built in full from the old members before the assignment replaces the
         // object that s refers to.
         auto& s = v["Stroke"];
         s = json::Value::array({s["common"], s["size"], s["position"], s["paint"], 1});
       },
       "invalid length 5, expected fewer elements in array"},
      {"stroke without position and paint", 4,
       [](json::Value& v) {
         // "paint" would come first alphabetically, but the fields run size, position, paint, so
         // the message names "position". Absent fields thus follow field order and not key order.
         v["Stroke"].erase("position");
         v["Stroke"].erase("paint");
       },
       "missing field `position`"},
      {"bad size and bad angle: angle sorts first", 0,
       [](json::Value& v) {
         v["DropShadow"]["size"] = "7";
         v["DropShadow"]["angle"] = true;
       },
       "invalid type: boolean `true`, expected f32"},
      {"present keys are read before absent ones are reported", 0,
       [](json::Value& v) {
         // "common" is the first field of the record, yet its absence is not what gets reported,
         // because the bad angle is met while the present keys are being read.
         v["DropShadow"]["angle"] = true;
         v["DropShadow"].erase("common");
       },
       "invalid type: boolean `true`, expected f32"},
      {"a key in the wrong case is skipped", 0,
       [](json::Value& v) {
         // The value has to be copied to the new key before the old key is erased, or there would
         // be nothing left to copy.
         v["DropShadow"]["Common"] = v["DropShadow"]["common"];
         v["DropShadow"].erase("common");
       },
       "missing field `common`"},
      {"the earlier of two absent keys", 1,
       [](json::Value& v) {
         // Erased in the opposite order to the one reported, so the result can come only from the
         // reader's own order, where angle stands before noise.
         v["InnerShadow"].erase("noise");
         v["InnerShadow"].erase("angle");
       },
       "missing field `angle`"},
      {"glow technique misspelt", 2, [](json::Value& v) { v["OuterGlow"]["technique"] = "Soft"; },
       "unknown variant `Soft`, expected `Softer` or `Precise`"},
      {"glow source with data", 3,
       [](json::Value& v) { v["InnerGlow"]["source"] = parsed(R"({"Edge": 1})"); },
       "invalid type: integer `1`, expected unit"},
      {"stroke position as a number", 4, [](json::Value& v) { v["Stroke"]["position"] = 2; },
       "invalid type: integer `2`, expected string or map"},
      {"blend mode in lower case", 8, [](json::Value& v) { v["Satin"]["common"]["blend"] = "screen"; },
       "unknown variant `screen`, expected one of `PassThrough`, `Normal`, `Dissolve`"},
      {"common block as null", 5, [](json::Value& v) { v["ColorOverlay"]["common"] = nullptr; },
       "invalid type: null, expected struct FxCommon"},
      {"common block of two values", 5,
       [](json::Value& v) { v["ColorOverlay"]["common"] = parsed(R"([true, "Normal"])"); },
       "invalid length 2, expected struct FxCommon with 3 elements"},
      {"boolean as a number", 8, [](json::Value& v) { v["Satin"]["invert"] = 0; },
       "invalid type: integer `0`, expected a boolean"},
      {"number as a string", 8, [](json::Value& v) { v["Satin"]["angle"] = "3"; },
       "invalid type: string \"3\", expected f32"},
      {"colour overlay without colour", 5, [](json::Value& v) { v["ColorOverlay"].erase("color"); },
       "missing field `color`"},
      {"gradient overlay without dither", 6, [](json::Value& v) { v["GradientOverlay"].erase("dither"); },
       "missing field `dither`"},
      {"pattern overlay without scale", 7, [](json::Value& v) { v["PatternOverlay"].erase("scale"); },
       "missing field `scale`"},
      {"pattern overlay with a bad link", 7, [](json::Value& v) { v["PatternOverlay"]["link"] = "yes"; },
       "invalid type: string \"yes\", expected a boolean"},
      {"pattern overlay phase of one number", 7,
       [](json::Value& v) { v["PatternOverlay"]["phase"] = parsed("[1]"); },
       "invalid length 1, expected a tuple of size 2"},
      {"pattern overlay name as a number", 7, [](json::Value& v) { v["PatternOverlay"]["name"] = 1; },
       "invalid type: integer `1`, expected a string"},
  };
  const std::vector<Effect> kinds = all_kinds();
  for (const auto& c : cases) {
    // Each case starts from a newly written value, so the damage done by one case does not reach
    // the next.
    json::Value v = written(kinds[c.kind]);
    c.spoil(v);
    // Cuts the actual message to the length of the expected one, which lets the blend mode case
    // stop after three names although the list goes on. A message shorter than expected, "ok"
    // included, still fails the comparison.
    EXPECT_EQ(error_of<Effect>(v).substr(0, c.message.size()), c.message) << c.what;
  }
}

// The same variant rules apply below the level of an effect. The data of Custom and Pattern must
// be an object here, whereas the records inside them, such as a curve point, may be arrays.
TEST(EffectJsonRead, ContourPaintAndGradientErrors) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Linear carries no data, so even an empty object is refused; the buffered reader is more
  // lenient on this one point.
  const Case contours[] = {
      {R"({"Linear": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"Linear": {}})", "invalid type: map, expected unit"},
      {R"("linear")", "unknown variant `linear`, expected `Linear` or `Custom`"},
      {R"("Custom")", "invalid type: unit variant, expected struct variant"},
      {R"({"Custom": ["C", []]})", "invalid type: sequence, expected struct variant"},
      {R"({"Custom": {"points": []}})", "missing field `name`"},
      {R"({"Custom": {"name": "C"}})", "missing field `points`"},
      {R"({"Custom": {"name": "C", "points": [{"input": 0}]}})", "missing field `output`"},
      {R"({"Custom": {"name": "C", "points": [[0]]}})",
       "invalid length 1, expected struct CurvePoint with 2 elements"},
      {R"({"Custom": {"name": "C", "points": [0]}})",
       "invalid type: integer `0`, expected struct CurvePoint"},
      {R"({"Custom": {"name": "C", "points": [], "corners": [1]}})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"Custom": {"name": "C", "points": {}}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : contours) EXPECT_EQ(error_of<Contour>(parsed(c.text)), c.message) << c.text;

  // Color and Gradient wrap a record and pass null on to it, so the message names that record.
  // Pattern holds its fields directly, so a positional array is refused although its three values
  // are the right ones.
  const Case paints[] = {
      {R"("Color")", "invalid type: unit variant, expected newtype variant"},
      {R"("Gradient")", "invalid type: unit variant, expected newtype variant"},
      {R"("Pattern")", "invalid type: unit variant, expected struct variant"},
      {R"({"Pattern": ["P", "p", 1]})", "invalid type: sequence, expected struct variant"},
      {R"({"Pattern": {"name": "P", "scale": 1}})", "missing field `id`"},
      {R"({"pattern": {}})", "unknown variant `pattern`, expected one of `Color`, `Gradient`, `Pattern`"},
      {R"({"Color": null})", "invalid type: null, expected struct Color"},
      {R"({"Gradient": null})", "invalid type: null, expected struct Gradient"},
      {R"({"Gradient": [[], [], "Linear", 0, 1, false, true]})",
       "invalid length 7, expected struct Gradient with 8 elements"},
  };
  for (const auto& c : paints) EXPECT_EQ(error_of<FxPaint>(parsed(c.text)), c.message) << c.text;

  // A fragment without braces: each case below opens the object, adds its own keys and a trailing
  // comma, then appends this text and the closing brace.
  const std::string rest = R"("style": "Linear", "angle": 0, "scale": 1, "reverse": false, "align": true)";
  // Pairs such as a stop or the offset report a tuple when they are too short, as with [0], and
  // "fewer elements" when they are too long, as with [0, 0, 0]. The "radial" case spells out its
  // whole object because the style it changes is part of the shared fragment.
  const Case gradients[] = {
      {R"({"opacity_stops": [], "offset": [0, 0], )" + rest + "}", "missing field `stops`"},
      {R"({"stops": [[0, {"mode": "Rgb", "c": [0, 0, 0, 0], "alpha": 1}, 2]], "opacity_stops": [], "offset": [0, 0], )" +
           rest + "}",
       "invalid length 3, expected fewer elements in array"},
      {R"({"stops": [[0]], "opacity_stops": [], "offset": [0, 0], )" + rest + "}",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"stops": [5], "opacity_stops": [], "offset": [0, 0], )" + rest + "}",
       "invalid type: integer `5`, expected a tuple of size 2"},
      {R"({"stops": [], "opacity_stops": [[0.5]], "offset": [0, 0], )" + rest + "}",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"stops": [], "opacity_stops": [], "offset": [0], )" + rest + "}",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"stops": [], "opacity_stops": [], "offset": [0, 0, 0], )" + rest + "}",
       "invalid length 3, expected fewer elements in array"},
      {R"({"stops": [], "opacity_stops": [], "offset": [0, 0], "style": "radial", "angle": 0, "scale": 1,
          "reverse": false, "align": true})",
       "unknown variant `radial`, expected one of `Linear`, `Radial`, `Angle`, `Reflected`, `Diamond`"},
      {"null", "invalid type: null, expected struct Gradient"},
  };
  for (const auto& c : gradients) EXPECT_EQ(error_of<Gradient>(parsed(c.text)), c.message) << c.text;
}

// The keyed text gives altitude first to show that names decide, while the array form takes angle
// first: [90, 10] is angle 90 and altitude 10. Neither field has a default.
TEST(EffectJsonRead, GlobalLight) {
  auto light = json::read_text<GlobalLight>(R"({"altitude": 45, "angle": -30.5})");
  ASSERT_TRUE(light);
  EXPECT_EQ(*light, (GlobalLight{-30.5f, 45}));
  auto arr = json::read_text<GlobalLight>("[90, 10]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(*arr, (GlobalLight{90, 10}));
  EXPECT_EQ(error_of<GlobalLight>(parsed(R"({"angle": 90})")), "missing field `altitude`");
  EXPECT_EQ(error_of<GlobalLight>(parsed("[90]")),
            "invalid length 1, expected struct GlobalLight with 2 elements");
  EXPECT_EQ(error_of<GlobalLight>(parsed("null")), "invalid type: null, expected struct GlobalLight");
}

// Works as error_of does, but reads through BufferedCodec, so one value can be given to both
// readers and their answers compared.
template <class T>
std::string buffered_error_of(const json::Value& v) {
  auto r = BufferedCodec<T>::read(v);
  return r ? std::string("ok") : r.error().message();
}

// BufferedCodec takes the ordinary written form and two further ones: arrays for struct variants,
// and an empty object as the data of a keyword. Where the difference matters, the same value is
// also given to json::read, which must still refuse it.
TEST(EffectJsonBuffered, AcceptsWhatParsedJsonAcceptsAndMore) {
  const std::vector<Effect> list = all_kinds();
  auto same = BufferedCodec<std::vector<Effect>>::read(written(list));
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(*same, list);

  // Struct-like data in positional form, defaulted values left off the end.
  const json::Value common = parsed(R"([true, "Normal", 1])");
  const json::Value red = parsed(R"({"mode": "Rgb", "c": [1, 0, 0, 0], "alpha": 1})");
  json::Value overlay = json::Value::object();
  // The values stand in field order, common block and then colour, as for a positional record.
  overlay["ColorOverlay"] = json::Value::array({common, red});
  auto color_overlay = BufferedCodec<Effect>::read(overlay);
  ASSERT_TRUE(color_overlay) << color_overlay.error().message();
  EXPECT_EQ(*color_overlay, Effect::make<EffectKind::ColorOverlay>(ColorOverlay{FxCommon{}, rgb(1, 0, 0)}));
  EXPECT_EQ(error_of<Effect>(overlay), "invalid type: sequence, expected struct variant");

  json::Value pattern = json::Value::object();
  // Four of the seven fields are given. The missing ones are the last three, angle, link and
  // phase, which are those with defaults, so the array can simply end after the scale.
  pattern["PatternOverlay"] = json::Value::array({common, "P", "p", 2});
  auto pattern_overlay = BufferedCodec<Effect>::read(pattern);
  ASSERT_TRUE(pattern_overlay) << pattern_overlay.error().message();
  EXPECT_EQ(*pattern_overlay, Effect::make<EffectKind::PatternOverlay>(
                                  PatternOverlay{FxCommon{}, "P", "p", 2, 0, true, {0, 0}}));

  auto contour = BufferedCodec<Contour>::read(parsed(R"({"Custom": ["Ring", [[0, 1], [1, 0]]]})"));
  ASSERT_TRUE(contour) << contour.error().message();
  // The array stops after the points, and the absent corner flags become an empty list.
  EXPECT_EQ(*contour, Contour(CustomContour{"Ring", {{0, 1}, {1, 0}}, {}}));
  auto paint = BufferedCodec<FxPaint>::read(parsed(R"({"Pattern": ["P", "p", 0.5]})"));
  ASSERT_TRUE(paint);
  EXPECT_EQ(*paint, FxPaint(PatternPaint{"P", "p", 0.5f}));

  // A keyword's object form may hold {} (and only here).
  auto linear = BufferedCodec<Contour>::read(parsed(R"({"Linear": {}})"));
  ASSERT_TRUE(linear);
  EXPECT_TRUE(linear->is_linear());
  // Sample 3 is an inner glow painted with a plain colour, which the "Color" key below depends on.
  // The three changes put the empty-object form at different depths, so the lenient rule has to
  // carry down through nested records.
  json::Value glow_value = written(list[3]);
  glow_value["InnerGlow"]["technique"] = parsed(R"({"Softer": {}})");
  glow_value["InnerGlow"]["common"]["blend"] = parsed(R"({"Overlay": {}})");
  glow_value["InnerGlow"]["paint"]["Color"]["mode"] = parsed(R"({"Cmyk": {}})");
  auto glow_fx = BufferedCodec<Effect>::read(glow_value);
  ASSERT_TRUE(glow_fx) << glow_fx.error().message();
  const Glow& g = *glow_fx->get<EffectKind::InnerGlow>();
  EXPECT_EQ(g.technique, GlowTechnique::Softer);
  EXPECT_EQ(g.common.blend, BlendMode::Overlay);
  EXPECT_EQ(g.paint.color()->mode, ColorMode::Cmyk);
  EXPECT_EQ(error_of<Effect>(glow_value), "invalid type: map, expected unit");

  // The buffered rules end with the read.
  EXPECT_EQ(error_of<Contour>(parsed(R"({"Linear": {}})")), "invalid type: map, expected unit");
}

// Surplus elements are reported with the number of fields, as in "expected 4 elements in
// sequence", where json::read says "fewer elements in array". Too few elements name the variant
// and its full field count, defaulted fields included: three values for a pattern overlay lack the
// scale, and the message speaks of 7 elements although 4 would do.
TEST(EffectJsonBuffered, RefusalsAndTheSurplusWording) {
  const std::vector<Effect> kinds = all_kinds();
  const Spoil cases[] = {
      {"stroke of five values", 4,
       [](json::Value& v) {
         auto& s = v["Stroke"];
         s = json::Value::array({s["common"], s["size"], s["position"], s["paint"], 1});
       },
       "invalid length 5, expected 4 elements in sequence"},
      {"a bad value comes before the surplus", 4,
       [](json::Value& v) {
         // Five values are one too many, but the fields are read before the surplus is reported,
         // so the string in the place of the size is named first.
         auto& s = v["Stroke"];
         s = json::Value::array({s["common"], "wide", s["position"], s["paint"], 1});
       },
       "invalid type: string \"wide\", expected f32"},
      {"colour overlay of one value", 5,
       [](json::Value& v) { v["ColorOverlay"] = json::Value::array({v["ColorOverlay"]["common"]}); },
       "invalid length 1, expected struct variant Effect::ColorOverlay with 2 elements"},
      {"pattern overlay of three values", 7,
       [](json::Value& v) {
         auto& p = v["PatternOverlay"];
         p = json::Value::array({p["common"], p["name"], p["id"]});
       },
       "invalid length 3, expected struct variant Effect::PatternOverlay with 7 elements"},
      {"gradient overlay data as a string", 6, [](json::Value& v) { v["GradientOverlay"] = "g"; },
       "invalid type: string \"g\", expected struct variant"},
      {"phase of three numbers", 7,
       [](json::Value& v) { v["PatternOverlay"]["phase"] = parsed("[1, 2, 3]"); },
       "invalid length 3, expected 2 elements in sequence"},
      {"colour stop of three values", 6,
       [](json::Value& v) { v["GradientOverlay"]["gradient"]["stops"][0].push_back(1); },
       "invalid length 3, expected 2 elements in sequence"},
      {"colour of four values", 8,
       [](json::Value& v) { v["Satin"]["color"] = parsed(R"(["Rgb", [0, 0, 0, 0], 1, 1])"); },
       "invalid length 4, expected 3 elements in sequence"},
      {"colour channels of five values", 8,
       [](json::Value& v) { v["Satin"]["color"]["c"] = parsed("[0, 0, 0, 0, 0]"); },
       "invalid length 5, expected 4 elements in sequence"},
      {"curve point of three values", 0,
       [](json::Value& v) { v["DropShadow"]["contour"]["Custom"]["points"][0] = parsed("[0, 0, 1]"); },
       "invalid length 3, expected 2 elements in sequence"},
      {"bevel of eighteen values", 9,
       [](json::Value& v) {
         // Collects the values in a separate array, since the object they come from is still
         // needed until the last key has been copied. The keys follow the field order, which keeps
         // the first 17 values valid.
         json::Value a = json::Value::array();
         for (const char* key : {"enabled", "style", "technique", "depth", "up", "size", "soften", "angle",
                                 "altitude", "use_global_light", "gloss_contour", "highlight",
                                 "highlight_color", "shadow", "shadow_color", "contour", "texture"}) {
           a.push_back(v["BevelEmboss"][key]);
         }
         // The eighteenth value. With the other 17 in their proper places, the length is the one
         // thing left to complain about.
         a.push_back(nullptr);
         v["BevelEmboss"] = a;
       },
       "invalid length 18, expected 17 elements in sequence"},
      {"keyword with data", 3, [](json::Value& v) { v["InnerGlow"]["source"] = parsed(R"({"Edge": []})"); },
       "invalid type: sequence, expected unit"},
      {"keyword with a non-empty object", 3,
       [](json::Value& v) { v["InnerGlow"]["source"] = parsed(R"({"Edge": {"a": 1}})"); },
       "invalid type: map, expected unit"},
  };
  for (const auto& c : cases) {
    json::Value v = written(kinds[c.kind]);
    c.spoil(v);
    // The whole message is compared here, so extra text at the end would fail the case.
    EXPECT_EQ(buffered_error_of<Effect>(v), c.message) << c.what;
  }
}

}  // namespace
}  // namespace ostrel::doc::effects
