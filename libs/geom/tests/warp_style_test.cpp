/*
 * Checks the names of warp styles in both directions: from the enum to its id, keyword and debug
 * name, and from text back to the enum. Two readers are held apart here. parse_warp_style forgives
 * case, white space and a leading "warp", while the JSON reader accepts the exact id alone and
 * lists the valid ones when it refuses.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/geom/json.hpp"
#include "ostrel/geom/warp_style.hpp"

namespace ostrel::geom {
namespace {

TEST(WarpStyle, IdKeywordAndDebugNameAgreeForEveryStyle) {
  EXPECT_EQ(warp_style_id(WarpStyle::ArcLower), "arcLower");
  EXPECT_EQ(warp_style_keyword(WarpStyle::ArcLower), "warpArcLower");
  EXPECT_EQ(warp_style_debug_name(WarpStyle::ArcLower), "ArcLower");
  EXPECT_EQ(warp_style_id(WarpStyle::Twist), "twist");
  // The id is the keyword without "warp" and with a lower-case first letter; the debug name is the
  // keyword without "warp".
  for (std::size_t i = 0; i < WARP_STYLE_COUNT; ++i) {
    // The cast relies on the enumerators running from 0 without gaps, so a style added inside the
    // count is covered without touching this test.
    auto style = static_cast<WarpStyle>(i);
    std::string keyword(warp_style_keyword(style));
    // Asserted rather than expected, because the substr(4) below throws on a keyword shorter than
    // the prefix.
    ASSERT_EQ(keyword.substr(0, 4), "warp");
    std::string name = keyword.substr(4);
    EXPECT_EQ(warp_style_debug_name(style), name);
    name[0] = static_cast<char>(name[0] - 'A' + 'a');
    EXPECT_EQ(warp_style_id(style), name);
  }
}

TEST(WarpStyle, ParseIsLenientAboutSpaceAndCase) {
  struct Case {
    std::string text;
    std::optional<WarpStyle> want;
  };
  // Some literals are split after a hex escape because the next letter is itself a hex digit:
  // "\xA0arc" written in one piece would read the "a" as part of the escape. A bare "warp" names
  // nothing once its prefix is gone.
  const Case cases[] = {
      {" Fish  Eye ", WarpStyle::Fisheye},
      {"WARPTWIST", WarpStyle::Twist},
      {"Arc Lower", WarpStyle::ArcLower},
      {"ARCLOWER", WarpStyle::ArcLower},
      {"warpArcLower", WarpStyle::ArcLower},
      {"warp arc lower", WarpStyle::ArcLower},
      {"None", WarpStyle::None},
      {"Arc", WarpStyle::Arc},
      {"\tshell\nupper\r", WarpStyle::ShellUpper},
      // No-break space, ideographic space, line separator and U+0085 are white space too.
      {"\xC2\xA0"
       "arc\xE3\x80\x80upper\xE2\x80\xA8\xC2\x85",
       WarpStyle::ArcUpper},
      {"fl\xE2\x80\x8A"
       "ag",
       WarpStyle::Flag},
      {"shell-lower", std::nullopt},
      {"", std::nullopt},
      {"warp", std::nullopt},
      {"   ", std::nullopt},
      // A zero-width space is not white space, and only ASCII letters fold.
      {"arc\xE2\x80\x8B", std::nullopt},
      {"\xC3\x84rc", std::nullopt},
      {"arcs", std::nullopt},
      // Broken UTF-8 is simply not a name.
      {"arc\xE2\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_warp_style(c.text), c.want) << '"' << c.text << '"';
}

TEST(WarpStyle, JsonTakesExactIdsOnly) {
  using base::json::parse;
  using base::json::read;
  EXPECT_EQ(*read<WarpStyle>(*parse(R"("arcLower")")), WarpStyle::ArcLower);
  // A map with the id as its one key and null as its value also names a style.
  EXPECT_EQ(*read<WarpStyle>(*parse(R"({"fisheye": null})")), WarpStyle::Fisheye);
  // The ids are spelled out in order, so adding, renaming or reordering a style changes this text.
  const std::string expected_ids =
      "expected one of `none`, `custom`, `arc`, `arcLower`, `arcUpper`, `arch`, `bulge`, `shellLower`, "
      "`shellUpper`, `flag`, `wave`, `fish`, `rise`, `fisheye`, `inflate`, `squeeze`, `twist`";
  // parse_warp_style takes "Arc"; this reader does not fold case.
  EXPECT_EQ(read<WarpStyle>(*parse(R"("Arc")")).error().message(), "unknown variant `Arc`, " + expected_ids);
  EXPECT_EQ(read<WarpStyle>(*parse(R"("warpArc")")).error().message(),
            "unknown variant `warpArc`, " + expected_ids);
  EXPECT_EQ(read<WarpStyle>(*parse("2")).error().message(),
            "invalid type: integer `2`, expected string or map");
  EXPECT_EQ(base::json::text_of(WarpStyle::ShellUpper), R"("shellUpper")");
}

}  // namespace
}  // namespace ostrel::geom
