// The pen sample's JSON forms.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/paint/stroke.hpp"

namespace ostrel::paint {
namespace {

// Only the conversion to StrokePoint can hand back an error here; text that is not JSON already
// fails at value(), so each case must parse.
base::json::Result<StrokePoint> read(std::string_view text) {
  return base::json::read<StrokePoint>(base::json::parse(text).value());
}

TEST(StrokePointJson, ObjectAndArrayFormsWithDefaults) {
  // The keys are out of member order and "other" matches no member, so this passes only if members
  // are matched by name and unknown ones are skipped.
  auto obj = read(R"({"y": 2, "x": 1.5, "time": 16, "pressure": 0.5, "tiltX": 10, "tiltY": -20,
                      "rotation": 30, "wheel": 0.25, "other": true})");
  ASSERT_TRUE(obj) << obj.error().message();
  EXPECT_EQ(*obj, (StrokePoint{1.5, 2.0, 16.0, 0.5f, 10.0f, -20.0f, 30.0f, 0.25f}));

  // The array form puts time after the pen's angles.
  auto arr = read("[1.5, 2, 0.5, 10, -20, 30, 16, 0.25]");
  ASSERT_TRUE(arr) << arr.error().message();
  EXPECT_EQ(*arr, *obj);

  // Two elements are the least the array form takes: pressure and wheel fall back to 1, the rest
  // to 0.
  auto short_arr = read("[3, 4]");
  ASSERT_TRUE(short_arr);
  EXPECT_EQ(*short_arr, (StrokePoint{3.0, 4.0, 0.0, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f}));
  auto minimal = read(R"({"x": 3, "y": 4})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(*minimal, *short_arr);
}

TEST(StrokePointJson, Errors) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Messages are compared whole, so any rewording must be repeated here. Both length errors
  // differ: [1] lacks y, while nine elements overrun the eight.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct StrokePoint"},
      {R"("a")", "invalid type: string \"a\", expected struct StrokePoint"},
      {R"({"x": 1})", "missing field `y`"},
      {"[1]", "invalid length 1, expected struct StrokePoint with 8 elements"},
      {R"({"x": 1, "y": "2"})", "invalid type: string \"2\", expected f64"},
      {"[1, 2, 3, 4, 5, 6, 7, 8, 9]", "invalid length 9, expected fewer elements in array"},
  };
  for (const Case& c : cases) {
    auto r = read(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

}  // namespace
}  // namespace ostrel::paint
