// The character and paragraph keys, their validation, the range rule and the choice of target layers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixture_fonts.hpp"
#include "formatting.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"
#include "ostrel/engine/doc_state.hpp"
#include "ostrel/engine/session.hpp"
#include "session_fixture.hpp"

namespace ostrel::cmds::type {
namespace {

using base::json::Value;
using doc::text::CharStyle;

// Being accepted here and being readable are two things: auto is refused for kerning, though
// apply_char_props reads it as Metrics. Null is refused for kerning but accepted for leading.
// trackingBy allows 10500, beyond the 10000 limit of tracking.
TEST(TypeFormatting, ValidatorsNameTheLimit) {
  const std::string kerning_word = R"(kerning must be a number (1/1000 em) or "metrics", "optical" or "off")";
  const struct {
    Value params;
    std::string message;  // empty: accepted
  } cases[] = {
      {{{"kerning", "Optical"}}, ""},
      {{{"kerning", "auto"}}, kerning_word},
      {{{"kerning", nullptr}}, kerning_word},
      {{{"kerning", 10001}}, "kerning must be between -1000 and 10000 (1/1000 em)"},
      {{{"size", 0.05}}, "size must be between 0.1 and 1296 pt"},
      {{{"size", 1296}}, ""},
      {{{"size", "12"}}, "size must be between 0.1 and 1296 pt"},
      {{{"leading", 0.01}}, ""},
      {{{"leading", nullptr}}, ""},
      {{{"leading", "Auto"}}, R"(leading must be between 0.01 and 5000 pt, or "auto")"},
      {{{"tracking", -1001}}, "tracking must be between -1000 and 10000 (1/1000 em)"},
      {{{"baselineShift", -5001}}, "baselineShift must be between -5000 and 5000 pt"},
      {{{"verticalScale", 1000.5}}, "verticalScale must be between 0 and 1000 %"},
      {{{"leadingBy", 6000}}, "leadingBy must be a number between -5000 and 5000"},
      {{{"trackingBy", 10500}}, ""},
      {{{"baselineShiftBy", "x"}}, "baselineShiftBy must be a number between -10000 and 10000"},
      {Value("not an object"), ""},
  };
  for (const auto& c : cases) {
    std::optional<std::string> got = check_kerning(c.params);
    if (!got) got = check_size_tracking(c.params);
    if (!got) got = check_steps(c.params);
    EXPECT_EQ(got.value_or(""), c.message) << c.params.dump();
  }
}

TEST(TypeFormatting, CharacterKeysSkipWhatTheyCannotRead) {
  // The style comes in by value, so the caller's copy stays as it was. The call must return true,
  // meaning that something was applied.
  const auto apply = [](CharStyle style, const Value& params) {
    EXPECT_TRUE(apply_char_props(style, params)) << params.dump();
    return style;
  };
  EXPECT_EQ(apply({}, {{"kerning", "auto"}}).kerning, doc::text::Kerning::Metrics);
  const CharStyle manual = apply({}, {{"kerning", 25}});
  // A number is stored in kern and turns the automatic method off. Naming a method later sets kern
  // back to 0.
  EXPECT_EQ(manual.kerning, doc::text::Kerning::Off);
  EXPECT_EQ(manual.kern, 25);
  EXPECT_EQ(apply(manual, {{"kerning", "Optical"}}).kern, 0);

  // Repeated hash signs are tolerated, and the last two of eight digits are alpha: 80 is 128, so
  // 128/255. In an array alpha is the optional fourth value; 2 is not clamped and x reads as 0.
  const struct {
    Value color;
    std::array<float, 4> want;  // red, green, blue, alpha
  } colours[] = {
      {"#ff0000", {1, 0, 0, 1}},
      {"##ff000080", {1, 0, 0, 128.0f / 255}},
      {Value{1, 0.5, 0}, {1, 0.5f, 0, 1}},
      {Value{2, "x", 0, 0.25}, {2, 0, 0, 0.25f}},
  };
  for (const auto& c : colours) {
    const CharStyle s = apply({}, {{"color", c.color}});
    EXPECT_EQ(s.color, (color::Color{color::ColorMode::Rgb, {c.want[0], c.want[1], c.want[2], 0}, c.want[3]}))
        << c.color.dump();
  }
  CharStyle untouched;
  // Three-digit hex, a size given as a string and a number for a flag are not read. The result is
  // false and the style is unchanged, so a caller can tell that nothing applied.
  EXPECT_FALSE(apply_char_props(untouched, {{"color", "#f00"}}));
  EXPECT_FALSE(apply_char_props(untouched, {{"size", "12"}, {"underline", 1}}));
  EXPECT_EQ(untouched, CharStyle{});

  CharStyle featured;
  featured.features = {{"liga", 1}, {"calt", 1}, {"ss01", 1}};
  featured.variations = {{"wght", 500}, {"wdth", 90}};
  // Named tags change and the rest stay: calt is kept, ss01 becomes 3, and liga false is stored as
  // 0 instead of being removed. A variation that is no number does remove its axis, so wght goes
  // and wdth stays.
  featured = apply(featured, {{"features", {{"ss01", 3}, {"liga", false}}}, {"variations", {{"wght", "x"}}}});
  EXPECT_EQ(featured.features, (std::vector<doc::text::FontFeature>{{"calt", 1}, {"liga", 0}, {"ss01", 3}}));
  EXPECT_EQ(featured.variations, (std::vector<doc::text::FontVariation>{{"wdth", 90}}));

  // Applying does not refuse values out of range but brings them to the limit: 1200 to 1000, and a
  // scale of 0 to 0.01.
  EXPECT_EQ(apply({}, {{"weight", 1200}}).weight, 1000);
  EXPECT_EQ(apply({}, {{"horizontalScale", 0}}).horizontal_scale, 0.01f);
  EXPECT_FALSE(apply({}, {{"leading", "auto"}}).leading_pt);
  EXPECT_EQ(apply({}, {{"caps", "small"}}).caps, doc::text::Caps::SmallCaps);
  // A language that is no string clears the setting, and still counts as applied.
  EXPECT_FALSE(apply(apply({}, {{"language", "de"}}), {{"language", 3}}).language);
}

TEST(TypeFormatting, FontKeysNameTheFacesOfTheFamily) {
  ASSERT_TRUE(testing::register_fixture_fonts());
  CharStyle regular;
  ASSERT_TRUE(apply_char_props(regular, {{"font", "Fixture Sans"}}));
  EXPECT_EQ(regular.postscript_name, "FixtureSans-Regular");
  CharStyle bold = regular;
  // With a style name already set, choosing weight 700 clears it, as Regular would contradict the
  // Bold face now picked.
  bold.font_style = "Regular";
  ASSERT_TRUE(apply_char_props(bold, {{"weight", 700}}));
  EXPECT_EQ(bold.font_style, "");
  EXPECT_EQ(bold.postscript_name, "FixtureSans-Bold");
  // A style the family lacks: the weight guessed from its name, no face named.
  CharStyle semi = regular;
  ASSERT_TRUE(apply_char_props(semi, {{"fontStyle", "Semi Bold"}}));
  EXPECT_EQ(semi.weight, 600);
  EXPECT_FALSE(semi.postscript_name);
  CharStyle named = regular;
  ASSERT_TRUE(apply_char_props(named, {{"fontStyle", "Bold"}}));
  EXPECT_EQ(named.weight, 700);
  EXPECT_EQ(named.postscript_name, "FixtureSans-Bold");
}

TEST(TypeFormatting, ParagraphKeysTakeOnlyTheirExactWords) {
  const struct {
    Value params;
    doc::text::TextAlign align;
    doc::text::TextDirection direction;
  } cases[] = {
      {{{"align", "justify"}}, doc::text::TextAlign::JustifyLeft, doc::text::TextDirection::Auto},
      {{{"align", "Center"}, {"direction", "LTR"}}, doc::text::TextAlign::Left, doc::text::TextDirection::Auto},
      {{{"align", "justifyAll"}, {"direction", "rtl"}}, doc::text::TextAlign::JustifyAll, doc::text::TextDirection::Rtl},
  };
  for (const auto& c : cases) {
    doc::text::ParagraphStyle p;
    // Starting from Right shows that an unknown word is not simply skipped: Center with a capital
    // gives Left. LTR leaves the direction at Auto.
    p.align = doc::text::TextAlign::Right;
    EXPECT_TRUE(apply_para_props(p, c.params));
    EXPECT_EQ(p.align, c.align) << c.params.dump();
    EXPECT_EQ(p.direction, c.direction) << c.params.dump();
  }
  doc::text::ParagraphStyle p;
  // Automatic leading comes in percent and is stored as a factor: 150 becomes 1.5.
  EXPECT_TRUE(apply_para_props(p, {{"autoLeading", 150}, {"spaceAfter", 4}}));
  EXPECT_EQ(p.auto_leading, 1.5f);
  EXPECT_EQ(p.space_after_pt, 4);
}

TEST(TypeFormatting, RangesAreCharactersInEitherOrder) {
  // The literal is split because b would otherwise be taken as another digit of the hex escape.
  // The text has 7 characters in 8 bytes.
  const std::string text = "a\xC3\xA9" "bcdef";  // 'é' is two bytes
  using Range = std::pair<std::size_t, std::size_t>;
  // Characters 2 to 5 lie at bytes 3 to 6, as é takes bytes 1 and 2. A lone number means the whole
  // text, an unreadable end gives a caret at the start, and ends outside the text are clamped.
  EXPECT_EQ(range_param(text, {{"range", {5, 2}}}), (Range{3, 6}));
  EXPECT_EQ(range_param(text, {{"range", {3}}}), (Range{0, 8}));
  EXPECT_EQ(range_param(text, {{"range", {2, "x"}}}), (Range{3, 3}));
  EXPECT_EQ(range_param(text, {{"range", {-1, 99}}}), (Range{0, 8}));
}

TEST(TypeFormatting, TargetsAreDistinctTypeLayers) {
  engine::Session session;
  EXPECT_TRUE(format_targets(session, nullptr).error().is<engine::EngineError::NoDocument>());
  EXPECT_EQ(has_format_target(session).error(), "no active document");
  doc::Document d = engine::test::document_with({"p"});
  doc::Layer text("t", doc::LayerContent(doc::TextLayer{}));
  const doc::LayerId t = text.id, p = d.layers[0].id;
  d.layers.push_back(std::move(text));
  session.add_document(std::move(d), std::nullopt);
  const auto message = [&](const Value& params) {
    const auto got = format_targets(session, params);
    return got ? std::string() : got.error().message();
  };
  // In a list a repeated id counts once and the pixel layer is passed over, while naming that same
  // layer with the layer key is an error.
  EXPECT_EQ(format_targets(session, Value{{"layers", {t.value, t.value, p.value}}}), std::vector<doc::LayerId>{t});
  EXPECT_EQ(message(Value{{"layers", Value::array()}}), "select a type layer");
  EXPECT_EQ(message(Value{{"layers", "3"}}), "layers must be an array of layer IDs");
  EXPECT_EQ(message(Value{{"layers", {t.value, "x"}}}), "layers must contain layer IDs");
  EXPECT_EQ(message(Value{{"layer", p.value}}), fmt::format("layer {} is a Pixel layer, not a type layer", p.value));
  EXPECT_EQ(message(Value{{"layers", {999999}}}), "no such layer LayerId(999999)");
  session.active_doc()->active = p;
  session.active_doc()->selected = {p};
  EXPECT_EQ(has_format_target(session).error(), "select a type layer");
  // One type layer in the selection is enough, even though the active layer is a pixel layer.
  session.active_doc()->selected = {p, t};
  EXPECT_TRUE(has_format_target(session));
  // A range without layers means one layer: the active one.
  session.active_doc()->active = t;
  EXPECT_EQ(format_targets(session, Value{{"range", {0, 1}}}), std::vector<doc::LayerId>{t});
}

}  // namespace
}  // namespace ostrel::cmds::type
