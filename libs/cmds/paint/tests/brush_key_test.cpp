// The bracket and rotation keys.

#include <gtest/gtest.h>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/session.hpp"
#include "result_readers.hpp"

namespace {

using namespace ostrel;
using base::json::Value;
using engine::Session;
using engine::test::error_of;
using engine::test::parse;

// Each case gets its own session, so a step starts from `from` and not from the result of the case
// before.
TEST(BrushKeys, SizeAndHardnessSteps) {
  struct Case {
    const char* id;
    float from;
    float to;
  };
  // Up and down are not inverse steps: 10 grows to 13 but shrinks to 8. The ends hold the value
  // without an error: 1 stays 1, and 4500 stops at 5000.
  const Case sizes[] = {
      {"tools.increaseBrushSize", 10, 13}, {"tools.decreaseBrushSize", 10, 8},
      {"tools.increaseBrushSize", 2, 3},   {"tools.decreaseBrushSize", 2, 1},
      {"tools.decreaseBrushSize", 1, 1},   {"tools.increaseBrushSize", 4500, 5000},
  };
  for (const Case& c : sizes) {
    Session s;
    s.tools.brush.size = c.from;
    auto r = s.execute(c.id, Value());
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(s.tools.brush.size, c.to) << c.id << " " << c.from;
    EXPECT_EQ((*r)["size"], static_cast<double>(c.to));
  }
  // The expected values are quarters, which a float holds exactly, so they can be compared with
  // `EXPECT_EQ`. At 1 and 0 the step still succeeds and changes nothing.
  const Case hardness[] = {
      {"tools.increaseBrushHardness", 0.6f, 0.75f},
      {"tools.decreaseBrushHardness", 0.6f, 0.25f},
      {"tools.increaseBrushHardness", 1, 1},
      {"tools.decreaseBrushHardness", 0, 0},
  };
  for (const Case& c : hardness) {
    Session s;
    s.tools.brush.hardness = c.from;
    ASSERT_TRUE(s.execute(c.id, Value()));
    EXPECT_EQ(s.tools.brush.hardness, c.to) << c.id << " " << c.from;
  }
}

TEST(BrushKeys, RotationStaysWithinAHalfTurnEachWay) {
  struct Case {
    float from;
    double degrees;
    float to;
  };
  // Sums wrap into the range above -180 up to and including 180: 170 + 20 = 190 becomes -170, and
  // 0 - 180 becomes 180.
  const Case cases[] = {{170, 20, -170}, {-170, -20, 170}, {30, 360, 30},
                        {0, 180, 180},   {0, -180, 180},   {10, -5.5, 4.5}};
  for (const Case& c : cases) {
    Session s;
    s.tools.brush.angle = c.from;
    auto r = s.execute("tools.rotateBrush", Value{{"degrees", c.degrees}});
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_NEAR(s.tools.brush.angle, c.to, 1e-4) << c.from << " + " << c.degrees;
  }
  // One session takes all the refused calls, so the angle check at the end covers every one of
  // them.
  Session s;
  for (const char* params : {R"({"degrees": 361})", "{}", R"({"degrees": -360.5})"}) {
    EXPECT_EQ(error_of(s.execute("tools.rotateBrush", parse(params))),
              "invalid parameters for `tools.rotateBrush`: `degrees` must be a number from -360 to 360")
        << params;
  }
  // A number spelled as a string is refused, not converted.
  EXPECT_EQ(error_of(s.execute("tools.rotateBrush", parse(R"({"degrees": "5"})"))),
            "invalid parameters for `tools.rotateBrush`: `degrees` must be a number from -360 to 360");
  EXPECT_EQ(s.tools.brush.angle, 0.0f);
}

TEST(BrushKeys, AStepEndsARunOfCoalescedChanges) {
  Session s;
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"size": 30, "coalesce": "k"})")));
  ASSERT_TRUE(s.tools.brush_coalesce);
  ASSERT_TRUE(s.execute("tools.increaseBrushSize", Value()));
  EXPECT_FALSE(s.tools.brush_coalesce);
  ASSERT_EQ(s.journal.size(), 2u);
  EXPECT_EQ(s.journal.back().id, "tools.increaseBrushSize");
  // The key is `k` again, but the step closed that run, so this call adds a third entry.
  ASSERT_TRUE(s.execute("tools.setBrush", parse(R"({"size": 31, "coalesce": "k"})")));
  EXPECT_EQ(s.journal.size(), 3u);
}

}  // namespace
