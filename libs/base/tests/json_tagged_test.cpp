/*
 * Pins down how a std::variant with one empty and one float alternative reads from JSON, writes
 * back and reports a non-finite payload, with its TaggedEnum specialization supplying the JSON
 * names.
 */
#include "ostrel/base/json_tagged.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <variant>

namespace ostrel::base::json {
namespace {

// A unit alternative beside a newtype one (the forms later records need).
struct Off {
  friend bool operator==(Off, Off) = default;
};
using Level = std::variant<Off, float>;

}  // namespace

template <>
struct TaggedEnum<Level> {
  static constexpr std::string_view name = "Level";
  // Entries here and in kinds follow the order of the variant's alternatives, so index 0 is Off
  // and index 1 is the float.
  static constexpr std::array<std::string_view, 2> names{"Off", "On"};
  static constexpr std::array<VariantKind, 2> kinds{VariantKind::Unit, VariantKind::Newtype};
  static constexpr std::string_view tag_key = "";
};

namespace {

TEST(TaggedJson, UnitAlternativesReadBareOrWithNullAndWriteBare) {
  for (const char* text : {R"("Off")", R"({"Off": null})"}) {
    auto r = read_text<Level>(text);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, Level(Off{}));
  }
  EXPECT_EQ(read_text<Level>(R"({"Off": 1})").error().message(), "invalid type: integer `1`, expected unit");
  EXPECT_EQ(read_text<Level>(R"("On")").error().message(),
            "invalid type: unit variant, expected newtype variant");
  EXPECT_EQ(text_of(Level(Off{})), R"("Off")");
  EXPECT_EQ(text_of(Level(0.5f)), R"({"On":0.5})");

  FloatWalk off, on;
  walk(off, Level(Off{}));
  walk(on, Level(std::numeric_limits<float>::infinity()));
  EXPECT_FALSE(off.failed());
  // The payload has no field name of its own, so the path to the infinity is the alternative's
  // name.
  EXPECT_EQ(on.failure_path(), "On");
}

}  // namespace
}  // namespace ostrel::base::json
