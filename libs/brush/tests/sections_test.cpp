// The brush sections: defaults, both read forms, refusals, writers and the values they give a dab.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/brush/sections.hpp"

namespace ostrel::brush {
namespace {

using base::json::parse;
using base::json::Value;

// Checks how the brush sections are read from JSON objects and arrays, which input they refuse,
// how they are written and compared, and what tilt and count give at a dab. Three templates carry
// the reading and writing checks: one expects success and hands back the section, one hands back
// the error message, and one lists the written keys. Both readers dereference parse unchecked, so
// their text must be valid JSON. When a read fails unexpectedly, this helper records the failure
// and returns a default section, so the rest of the test still runs. The tests share no state.
template <class T>
T read_ok(const char* text) {
  auto r = base::json::read<T>(*parse(text));
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? *r : T{};
}

// Gives "(read)" when the text is accepted, so a refusal that stops happening shows up as a
// mismatched string and error() is not asked of a successful read. Its signature is the same for
// every T, which lets the refusal table hold it as a function pointer.
template <class T>
std::string error_of(const char* text) {
  auto r = base::json::read<T>(*parse(text));
  return r ? std::string("(read)") : r.error().message();
}

// Each key is followed by a space, the last one too, which is why the expected strings end in one.
// The order is that of the JSON value, not of the struct.
template <class T>
std::string sorted_keys(const T& x) {
  std::string out;
  const Value v = base::json::value_of(x);
  for (auto it = v.begin(); it != v.end(); ++it) out += it.key() + " ";
  return out;
}

TEST(Sections, EmptyFormsAreTheDefaults) {
  EXPECT_EQ(read_ok<ColorDynamics>("{}"), ColorDynamics{});
  EXPECT_EQ(read_ok<ColorDynamics>("[]"), ColorDynamics{});
  // Comparing two default objects says nothing about what the defaults are, so members whose
  // default is not false or zero are checked by value here and below.
  EXPECT_TRUE(ColorDynamics{}.perTip);
  EXPECT_EQ(read_ok<Transfer>("[]"), Transfer{});
  EXPECT_EQ(read_ok<Smoothing>("{}"), Smoothing{});
  EXPECT_TRUE(Smoothing{}.enabled && Smoothing{}.catchUp && Smoothing{}.catchUpOnEnd && Smoothing{}.adjustForZoom);
  EXPECT_EQ(read_ok<ShapeDynamics>("[]"), ShapeDynamics{});
  EXPECT_EQ(read_ok<Scattering>("{}").count, 1u);
  const DualBrush dual = read_ok<DualBrush>("[]");
  EXPECT_EQ(dual, DualBrush{});
  EXPECT_EQ(dual.spacing, 0.25f);
  EXPECT_TRUE(std::holds_alternative<RoundTip>(dual.tip));
  EXPECT_EQ(read_ok<Pose>("{}").pressure, 1.0f);
  EXPECT_EQ(read_ok<SectionLocks>("[]"), SectionLocks{});
  EXPECT_EQ(read_ok<MixerSettings>("{}"), (MixerSettings{0.5f, 0.5f, 0.5f, 1.0f, false}));
}

TEST(Sections, ReadWhatTheyAreGiven) {
  EXPECT_EQ(read_ok<ColorDynamics>("[true, false]"), read_ok<ColorDynamics>(R"({"enabled": true, "perTip": false})"));
  // Reading does not clamp: an odd number stays as given, and any limit is applied where the value
  // is used.
  EXPECT_EQ(read_ok<ColorDynamics>(R"({"purity": -3})").purity, -3.0f);
  const ColorDynamics fg = read_ok<ColorDynamics>(R"({"fgBg": {"control": "fade", "fadeSteps": 10}})");
  EXPECT_EQ(fg.fgBg.control, Control::Fade);
  EXPECT_EQ(fg.fgBg.fadeSteps, 10u);
  // The second key differs only in its capital letter. Keys are matched by exact case, so it is
  // ignored as unknown and does not disturb the opacity already given.
  const Transfer t = read_ok<Transfer>(R"({"enabled": true, "opacity": {"control": "penPressure", "minimum": 0.2},
                                           "Opacity": {"jitter": 1}})");
  EXPECT_EQ(t.opacity.minimum, 0.2f);
  EXPECT_EQ(t.flow, Dynamic{});
  // A one-element array sets enabled alone. Smoothing is on by default, so false here shows that
  // the element really was read.
  EXPECT_EQ(read_ok<Smoothing>("[false]"), (Smoothing{false, 0, false, true, true, true}));
  // The misspelled "catchup" is skipped like any unknown key, so catchUp stays true even though
  // the text says false.
  EXPECT_EQ(read_ok<Smoothing>(R"({"amount": 50, "catchup": false})"), (Smoothing{true, 50, false, true, true, true}));
  EXPECT_EQ(read_ok<ShapeDynamics>(R"({"tiltScale": 3, "unknown": null})").tiltScale, 3.0f);
  // Repeating a key exactly is no error: the later value wins. Two different spellings of one
  // field are another matter, as the brush record shows with `pressureSize`.
  EXPECT_FALSE(read_ok<ShapeDynamics>(R"({"enabled": true, "enabled": false})").enabled);
  // Counts of 0 and 40 are stored unchanged; step_count is what later holds the result within 1 to
  // 16.
  EXPECT_EQ(read_ok<Scattering>(R"({"count": 0})").count, 0u);
  EXPECT_EQ(read_ok<Scattering>(R"({"count": 40})").count, 40u);
  EXPECT_EQ(read_ok<Scattering>(R"({"count": 2, "count": 3})").count, 3u);
  EXPECT_TRUE(read_ok<Scattering>("[true]").enabled);
  EXPECT_EQ(read_ok<DualBrush>(R"({"roundness": 0, "count": 17})").count, 17u);
  // Sample data given as fractions of one is stored in 16 bits, so 1 becomes 65535.
  EXPECT_EQ(std::get<GrayTile>(
                read_ok<DualBrush>(R"({"enabled": true, "tip": {"sampled": {"width": 1, "height": 1, "data": [1]}}})").tip),
            GrayTile(1, 1, {65535}));
  // The three elements are enabled, tiltX and tiltY. The rest keep their defaults, including a
  // pressure of 1.
  const Pose p = read_ok<Pose>("[true, 30, -15]");
  EXPECT_EQ(p, (Pose{true, 30, -15, 0, 1, false, false, false}));
  // An explicit zero must survive, since the default is 1 and treating zero as absent would turn
  // it into full pressure.
  EXPECT_EQ(read_ok<Pose>(R"({"pressure": 0})").pressure, 0.0f);
  EXPECT_EQ(read_ok<SectionLocks>("[true, false]"), (SectionLocks{.shapeDynamics = true}));
}

TEST(Sections, Refusals) {
  using ErrorOf = std::string (*)(const char*);
  // Each row pairs a section's error_of with text and the exact message. Elements are read before
  // the length is judged, so eight integers for ColorDynamics fail on the first one's type, while
  // eight fitting elements fail on length. For u32, -1 and 4294967296 (2^32) are invalid values,
  // but 2.5 is an invalid type. The numbers near the end, such as 1e39, are finite as doubles but
  // lie beyond the largest float, about 3.4e38.
  const struct {
    ErrorOf error_of;
    const char* json;
    const char* error;
  } cases[] = {
      {&error_of<ColorDynamics>, "null", "invalid type: unit value, expected struct ColorDynamics"},
      {&error_of<ColorDynamics>, R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {&error_of<ColorDynamics>, R"({"hueJitter": "x"})", "invalid type: string \"x\", expected f32"},
      {&error_of<ColorDynamics>, "[1, 2, 3, 4, 5, 6, 7, 8]", "invalid type: integer `1`, expected a boolean"},
      {&error_of<ColorDynamics>, "[true, true, {}, 0, 0, 0, 0, 0]", "invalid length 8, expected fewer elements in array"},
      {&error_of<Transfer>, R"({"flow": null})", "invalid type: unit value, expected struct Dynamic"},
      {&error_of<Transfer>, "[true, {}, {}, {}, {}, {}]", "invalid length 6, expected fewer elements in array"},
      {&error_of<Transfer>, "true", "invalid type: boolean `true`, expected struct Transfer"},
      {&error_of<Smoothing>, R"({"amount": "0.5"})", "invalid type: string \"0.5\", expected f32"},
      {&error_of<Smoothing>, "[true, 0, false, true, true, true, true]", "invalid length 7, expected fewer elements in array"},
      {&error_of<Smoothing>, "1", "invalid type: integer `1`, expected struct Smoothing"},
      {&error_of<ShapeDynamics>, R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {&error_of<ShapeDynamics>, R"([true, {}, null])", "invalid type: unit value, expected f32"},
      {&error_of<ShapeDynamics>, "[true, {}, 0, {}, {}, true, true, true, true]",
       "invalid length 9, expected fewer elements in array"},
      {&error_of<ShapeDynamics>, R"("x")", "invalid type: string \"x\", expected struct ShapeDynamics"},
      {&error_of<Scattering>, R"({"count": -1})", "invalid value: integer `-1`, expected u32"},
      {&error_of<Scattering>, R"({"count": 2.5})", "invalid type: floating point `2.5`, expected u32"},
      {&error_of<Scattering>, R"({"bothAxes": null})", "invalid type: unit value, expected a boolean"},
      {&error_of<Scattering>, "[true, {}, true, 1, {}, 0]", "invalid length 6, expected fewer elements in array"},
      {&error_of<Scattering>, "null", "invalid type: unit value, expected struct Scattering"},
      {&error_of<DualBrush>, R"({"mode": "screen"})",
       "unknown variant `screen`, expected one of `multiply`, `subtract`, `darken`, `overlay`, `colorDodge`, "
       "`colorBurn`, `linearBurn`, `hardMix`, `linearHeight`, `height`"},
      {&error_of<DualBrush>, R"({"size": "20"})", "invalid type: string \"20\", expected f32"},
      {&error_of<DualBrush>, R"({"count": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {&error_of<DualBrush>, R"({"tip": "sampled"})", "invalid type: unit variant, expected newtype variant"},
      {&error_of<DualBrush>, "[true, \"multiply\", \"round\", 20, 1, 1, 0, 0.25, 0, false, 1, false, 0]",
       "invalid length 13, expected fewer elements in array"},
      {&error_of<DualBrush>, "{\"flip\": null}", "invalid type: unit value, expected a boolean"},
      {&error_of<DualBrush>, "0", "invalid type: integer `0`, expected struct DualBrush"},
      {&error_of<Pose>, R"({"overrideTilt": "yes"})", "invalid type: string \"yes\", expected a boolean"},
      {&error_of<Pose>, "[true, 0, 0, 0, 1, false, false, false, false]", "invalid length 9, expected fewer elements in array"},
      {&error_of<Pose>, "null", "invalid type: unit value, expected struct Pose"},
      {&error_of<SectionLocks>, R"({"texture": 1})", "invalid type: integer `1`, expected a boolean"},
      {&error_of<SectionLocks>, "[false,false,false,false,false,false,false,false,false,false,false,false,false]",
       "invalid length 13, expected fewer elements in array"},
      {&error_of<SectionLocks>, "null", "invalid type: unit value, expected struct SectionLocks"},
      {&error_of<MixerSettings>, R"({"sampleAllLayers": 0})", "invalid type: integer `0`, expected a boolean"},
      {&error_of<MixerSettings>, R"({"wet": null})", "invalid type: unit value, expected f32"},
      {&error_of<MixerSettings>, "[0, 0, 0, 0, false, 0]", "invalid length 6, expected fewer elements in array"},
      {&error_of<MixerSettings>, "7", "invalid type: integer `7`, expected struct MixerSettings"},
      // Every float of every section refuses a number beyond the float range.
      {&error_of<ColorDynamics>, R"({"purity": 1e40})", "invalid value: floating point `1e40`, expected f32"},
      {&error_of<Smoothing>, R"({"amount": -1e39})", "invalid value: floating point `-1e39`, expected f32"},
      {&error_of<ShapeDynamics>, R"({"tiltScale": 1e39})", "invalid value: floating point `1e39`, expected f32"},
      {&error_of<ShapeDynamics>, R"({"size": {"jitter": 1e39}})", "invalid value: floating point `1e39`, expected f32"},
      {&error_of<Scattering>, R"({"countJitter": [1e39]})", "invalid value: floating point `1e39`, expected f32"},
      {&error_of<DualBrush>, R"({"spacing": 1e300})", "invalid value: floating point `1e300`, expected f32"},
      {&error_of<Pose>, R"({"rotation": 1e39})", "invalid value: floating point `1e39`, expected f32"},
      {&error_of<MixerSettings>, R"({"flow": 1e39})", "invalid value: floating point `1e39`, expected f32"},
      {&error_of<Transfer>, R"({"mix": {"minimum": 1e39}})", "invalid value: floating point `1e39`, expected f32"},
  };
  // Uses EXPECT so that one wrong message does not hide the remaining rows; the streamed text
  // tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(c.error_of(c.json), c.error) << c.json;
}

TEST(Sections, ValueWriterSortsKeysAndTextWriterKeepsDeclaredOrder) {
  EXPECT_EQ(sorted_keys(ColorDynamics{}),
            "brightnessJitter enabled fgBg hueJitter perTip purity saturationJitter ");
  EXPECT_EQ(sorted_keys(Transfer{}), "enabled flow mix opacity wetness ");
  EXPECT_EQ(sorted_keys(Smoothing{}), "adjustForZoom amount catchUp catchUpOnEnd enabled pulledString ");
  EXPECT_EQ(sorted_keys(ShapeDynamics{}),
            "angle brushProjection enabled flipXJitter flipYJitter roundness size tiltScale ");
  EXPECT_EQ(sorted_keys(Scattering{}), "bothAxes count countJitter enabled scatter ");
  EXPECT_EQ(sorted_keys(DualBrush{}),
            "angle bothAxes count enabled flip hardness mode roundness scatter size spacing tip ");
  EXPECT_EQ(sorted_keys(Pose{}),
            "enabled overridePressure overrideRotation overrideTilt pressure rotation tiltX tiltY ");
  // Written straight to text, members keep their declared order, which is also the order the array
  // form reads. These are twelve, so thirteen elements are refused.
  EXPECT_EQ(base::json::text_of(SectionLocks{}),
            R"({"shapeDynamics":false,"scattering":false,"texture":false,"dualBrush":false,"colorDynamics":false,)"
            R"("transfer":false,"pose":false,"noise":false,"wetEdges":false,"buildUp":false,"smoothing":false,)"
            R"("protectTexture":false})");
  // Text shows the short form 0.35, which reads back to the same float, rather than the longer
  // digits of its widened value.
  EXPECT_EQ(base::json::text_of(Smoothing{true, 0.35f, false, true, true, true}),
            R"({"enabled":true,"amount":0.35,"pulledString":false,"catchUp":true,"catchUpOnEnd":true,"adjustForZoom":true})");
  // The value form holds the float widened to double, about 0.34999999404, so the test widens the
  // same float instead of comparing with 0.35.
  EXPECT_EQ(base::json::value_of(Smoothing{true, 0.35f, false, true, true, true})["amount"].get<double>(),
            static_cast<double>(0.35f));
  Pose nan_pose;
  nan_pose.tiltX = NAN;
  // JSON has no NaN, so both writers put null in its place. The float reader refuses null, so such
  // a section cannot be read back.
  EXPECT_TRUE(base::json::value_of(nan_pose)["tiltX"].is_null());
  EXPECT_EQ(base::json::text_of(nan_pose).substr(0, 30), R"({"enabled":false,"tiltX":null,)");
}

TEST(Sections, EqualityFollowsEveryField) {
  Transfer a, b;
  const std::pair<float, float> pts[] = {{0, 0}, {0.5f, 0.8f}, {1, 1}};
  // Only the curve inside mix differs, so the inequality has to come from comparing two levels
  // down.
  b.mix.curve = ResponseCurve::from_points(pts);
  EXPECT_NE(a, b);
  DualBrush d1, d2;
  d1.tip = StoredTile{"k", 4, 4, GrayTile(1, 1, {0}), std::nullopt};
  d2.tip = StoredTile{"k", 4, 4, GrayTile(1, 1, {9}), std::nullopt};
  // The two stored tiles share key, width and height but have different preview samples, 0 and 9.
  // They still compare equal, so the preview takes no part in equality.
  EXPECT_EQ(d1, d2);
  // Negative zero equals zero under float comparison, which a comparison of raw bytes would get
  // wrong.
  d2.scatter = -0.0f;
  EXPECT_EQ(d1, d2);
  Pose p;
  p.pressure = NAN;
  // A NaN is unequal to itself, so a section holding one is not even equal to its own copy.
  EXPECT_NE(p, p);
}

TEST(Sections, ValuesAtADab) {
  ShapeDynamics s;
  s.tiltScale = 3;  // used as 2
  // The checked numbers fit 1 - scale / 2 * tilt / 90. With the scale held to 2, 90 degrees would
  // give 0 and is raised to the floor of 0.01, while 45 degrees gives 0.5.
  EXPECT_EQ(s.tilt_roundness(90), 0.01f);
  EXPECT_EQ(s.tilt_roundness(45), 0.5f);
  s.tiltScale = 1;
  EXPECT_EQ(s.tilt_roundness(90), 0.5f);
  // Tilt beyond 90 counts as 90: with a scale of 1 the answer stays 0.5 instead of falling to the
  // floor.
  EXPECT_EQ(s.tilt_roundness(500), 0.5f);

  Scattering sc;
  sc.count = 0;
  EXPECT_EQ(sc.step_count(0.9f, 1), 1u);
  sc.count = 40;
  EXPECT_EQ(sc.step_count(0.9f, 1), 16u);
  sc.count = 10;
  sc.countJitter.jitter = 0.5f;
  // The first argument acts as the random draw and the second as pen pressure. With a count of 10
  // and jitter 0.5, a draw of 0 takes nothing off and a draw of 1 takes off half, leaving 5.
  EXPECT_EQ(sc.step_count(0.0f, 1), 10u);
  EXPECT_EQ(sc.step_count(1.0f, 1), 5u);
  sc.countJitter.minimum = 0.8f;
  // The minimum of 0.8 outranks the jitter: the draw alone would give 5, but 10 * 0.8 = 8 is the
  // least allowed.
  EXPECT_EQ(sc.step_count(1.0f, 1), 8u);
  // Resets jitter and minimum so that only pressure acts below: 10 * 0.5 = 5, and zero pressure is
  // lifted to one.
  sc.countJitter = Dynamic{};
  sc.countJitter.control = Control::PenPressure;
  EXPECT_EQ(sc.step_count(0.0f, 0.0f), 1u);  // at least one dab
  EXPECT_EQ(sc.step_count(0.0f, 0.5f), 5u);
}

TEST(Sections, RoundTripExactlyThroughBothWriters) {
  // Numbers such as 33.3 and 0.31 have no exact binary form, so equality holds only if the writers
  // keep enough digits to restore the same float. The tip's fractions must likewise return to the
  // same 16-bit samples.
  DualBrush d = read_ok<DualBrush>(R"({"enabled": true, "mode": "linearHeight", "size": 33.3, "hardness": 0.1,
      "roundness": 0.7, "angle": -12.5, "spacing": 0.31, "scatter": 2.2, "bothAxes": true, "count": 4, "flip": true,
      "tip": {"sampled": [2, 2, [0.1, 0.2, 0.3, 0.4]]}})");
  EXPECT_EQ(*base::json::read_text<DualBrush>(base::json::text_of(d)), d);
  EXPECT_EQ(*base::json::read<DualBrush>(base::json::value_of(d)), d);
  Scattering s = read_ok<Scattering>(R"({"enabled": true, "scatter": {"jitter": 3.0}, "count": 9})");
  // 3.0 is exact in both float and double, so here the plain literal can be compared directly.
  EXPECT_EQ(base::json::value_of(s)["scatter"]["jitter"].get<double>(), 3.0);
  EXPECT_EQ(*base::json::read<Scattering>(base::json::value_of(s)), s);
  const Pose p = read_ok<Pose>("[true, 0.1, 0.2, 0.3, 0.4, true, false, true]");
  EXPECT_EQ(*base::json::read_text<Pose>(base::json::text_of(p)), p);
}

}  // namespace
}  // namespace ostrel::brush
