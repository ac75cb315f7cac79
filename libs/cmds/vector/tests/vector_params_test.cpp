/*
 * Checks how the vector commands write a colour as hex and read their JSON parameters: counted
 * coordinate lists, single numbers, number pairs and a member override. The readers are called
 * directly on parsed JSON, without a session, so absent, refused and accepted input are told apart
 * by the return value alone.
 */
#include <gtest/gtest.h>

#include "result_readers.hpp"
#include "vector_family.hpp"

namespace ostrel::cmds::vector_cmds {
namespace {

using base::json::Value;
using engine::test::parse;

TEST(VectorParams, HexRoundsEachChannelHalfAwayFromZero) {
  const auto rgb = [](float r, float g, float b, float a) {
    return color::Color{color::ColorMode::Rgb, {r, g, b, 0}, a};
  };
  EXPECT_EQ(hex(rgb(1, 0, 0, 1)), "#ff0000");
  // Half alpha is 0.5 × 255 = 127.5, which rounds up to 128, hex 80. Full alpha adds no digits.
  EXPECT_EQ(hex(rgb(1, 0, 0, 0.5f)), "#ff000080");
  // 0.998 × 255 = 254.49 gives fe, 0.999 × 255 = 254.745 gives ff, and 2.0 is clamped to ff.
  EXPECT_EQ(hex(rgb(0.998f, 0.999f, 2.0f, 1)), "#feffff");
  EXPECT_EQ(hex(rgb(-1, 0, 0, 0)), "#00000000");
  EXPECT_EQ(hex(color::Color{color::ColorMode::Grayscale, {1, 0, 0, 0}, 1}), "#ffffff");
}

TEST(VectorParams, CoordsTakeOneLevelOfNestingAndExactlyTheCount) {
  const std::vector<double> square{0, 0, 1, 0, 1, 1, 0, 1};
  for (const char* given : {R"({"quad": [[0,0],[1,0],[1,1],[0,1]]})", R"({"quad": [0,0,1,0,1,1,0,1]})"}) {
    auto r = coords(parse(given), "quad", 8);
    ASSERT_TRUE(r) << given;
    EXPECT_EQ(**r, square) << given;
  }
  // A missing key is a success that holds nothing, which keeps it apart from a malformed value.
  auto absent = coords(parse(R"({"rect": 5})"), "quad", 8);
  ASSERT_TRUE(absent);
  EXPECT_FALSE(*absent);
  EXPECT_EQ(**coords(parse(R"({"none": []})"), "none", 0), std::vector<double>());
  for (const char* refused : {R"({"quad": [[0,0],[1,0],[1,1]]})", R"({"quad": [[0,0],1,0,1,1,0,1,0]})",
                              R"({"quad": [0,0,1,0,1,1,0,1000001]})", R"({"quad": [0,0,1,0,1,1,0,"1"]})",
                              R"({"quad": {"x": 1}})", R"({"quad": [[[0,0]],[1,0],[1,1],[0,1]]})"}) {
    EXPECT_EQ(engine::test::error_of(coords(parse(refused), "quad", 8)),
              "invalid parameters for `path.transform`: `quad` must hold 8 finite numbers with magnitude at most "
              "1000000")
        << refused;
  }
}

TEST(VectorParams, SmallReaders) {
  const Value p = parse(R"({"n": 2, "f": 2.5, "s": "3", "pair": [1, 2.5, "x"], "short": [1], "mixed": [1, "2"]})");
  EXPECT_EQ(f64p(p, "n"), 2.0);
  EXPECT_EQ(f64p(p, "f"), 2.5);
  EXPECT_EQ(f64p(p, "s"), std::nullopt);
  EXPECT_EQ(f64p(Value::array({1}), "n"), std::nullopt);
  // Just the first two entries are read, so the string in third place does no harm.
  EXPECT_EQ(nums(p, "pair"), (std::array<double, 2>{1, 2.5}));
  EXPECT_EQ(nums(p, "short"), std::nullopt);
  EXPECT_EQ(nums(p, "mixed"), std::nullopt);
  EXPECT_EQ(with(parse(R"({"hide": false, "layer": 3})"), "hide", true), parse(R"({"hide": true, "layer": 3})"));
  EXPECT_EQ(with(Value(), "hide", true), parse(R"({"hide": true})"));
}

}  // namespace
}  // namespace ostrel::cmds::vector_cmds
