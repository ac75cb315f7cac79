// The warp that a command's parameters describe.
#include <gtest/gtest.h>

#include <string>

#include "ostrel/base/json.hpp"
#include "ostrel/geom/warp_params.hpp"

namespace ostrel::geom {
namespace {

using base::json::Value;

// Left, top, right, bottom. Each read gets this box, so a result with other bounds took them from
// its own JSON.
constexpr WarpBounds BOX{0, 0, 100, 50};

std::expected<Warp, std::string> read(const char* text) { return warp_from_params(Value::parse(text), BOX); }
// A successful read becomes "(read)", so a case that should fail shows up as a text mismatch
// instead of calling error() on a value.
std::string error_of(const char* text) {
  auto w = read(text);
  return w ? std::string("(read)") : w.error();
}

TEST(WarpParams, Refusals) {
  const std::string pass = "pass `style` (arc, flag, …, custom), `mesh` or `warp`";
  // One column and one row need 4 × 4 = 16 points; the two long lists below hold 15.
  const std::string malformed = "malformed mesh (need (3·cols+1)×(3·rows+1) points and knots 0..1)";
  const std::pair<const char*, std::string> cases[] = {
      {"null", pass},
      {"3", pass},
      {"{}", pass},
      {R"({"style":3})", pass},
      {R"({"bend":10})", pass},
      {R"({"style":"arcs"})", "unknown warp style \"arcs\""},
      {R"({"mesh":{"us":[0,0.5,0.5,1],"vs":[0,1],"points":[]}})", malformed},
      {R"({"mesh":{"us":[0.1,1],"vs":[0,1],"points":[[0,0],[1,0],[2,0],[3,0],[0,1],[1,1],[2,1],[3,1],[0,2],[1,2],[2,2],[3,2],[0,3],[1,3],[2,3]]}})",
       malformed},
      {R"({"mesh":{"us":[0,1],"vs":[0,1],"points":[[0,0],[1,0],[2,0],[3,0],[0,1],[1,1],[2,1],[3,1],[0,2],[1,2],[2,2],[3,2],[0,3],[1,3],[2,3]]}})",
       malformed},
      {R"({"mesh":{"us":[0,1],"vs":[0,1]}})", "bad `mesh`: missing field `points`"},
      {R"({"warp":{"style":"arc"}})", "bad `warp`: missing field `bounds`"},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(error_of(text), message) << text;
  // A whole warp takes exact style ids, so "Arc" fails here although the `style` key accepts any
  // case. Only the start of the message is checked.
  EXPECT_TRUE(error_of(R"({"warp":{"style":"Arc","bounds":[0,0,10,10]}})").starts_with("bad `warp`: ")) ;
}

TEST(WarpParams, StylesGridsAndWholeWarps) {
  for (const char* text : {R"({"style":"arc Lower"})", R"({"style":"ARCLOWER"})", R"({"style":"warpArcLower"})"}) {
    auto w = read(text);
    ASSERT_TRUE(w) << text;
    EXPECT_EQ(w->style, WarpStyle::ArcLower);
    // No bend was given: a style named by key starts at 50, while a whole warp without one starts
    // at 0 (below).
    EXPECT_EQ(w->bend, 50);
    EXPECT_EQ(w->bounds, BOX);
  }
  // Wrong kinds keep the defaults; no range is applied; a style ignores mesh and grid.
  auto arc = read(R"({"style":"arc","bend":"60","hDistort":-250,"vertical":1,"mesh":{"us":[5]}})");
  ASSERT_TRUE(arc);
  EXPECT_EQ(arc->bend, 50);
  EXPECT_EQ(arc->h_distort, -250);
  EXPECT_FALSE(arc->vertical);
  // This mesh would be refused on its own; the style is taken first, so it is not even an error.
  EXPECT_FALSE(arc->mesh);

  struct Grid {
    const char* text;
    std::size_t us, vs;
  };
  // Knots are one more than cells, and cells are held to 1..64: [4,2] gives 5 and 3 knots, [0,100]
  // gives 2 and 65. A count that is negative or not whole gives one cell. A `grid` key is enough
  // to ask for a custom warp, even beside a style of the wrong kind.
  for (const Grid& g : {Grid{R"({"style":"custom"})", 2, 2}, Grid{R"({"grid":[4,2]})", 5, 3},
                        Grid{R"({"grid":[0,100]})", 2, 65}, Grid{R"({"grid":[-2,3.5]})", 2, 2},
                        Grid{R"({"style":5,"grid":"big"})", 2, 2}}) {
    auto w = read(g.text);
    ASSERT_TRUE(w) << g.text;
    EXPECT_EQ(w->style, WarpStyle::Custom) << g.text;
    ASSERT_TRUE(w->mesh) << g.text;
    EXPECT_EQ(w->mesh->us.size(), g.us) << g.text;
    EXPECT_EQ(w->mesh->vs.size(), g.vs) << g.text;
    // 3·cols+1 points with cols = us−1 is 3·us−2, so 5 by 3 knots hold 13 × 7 = 91 points.
    EXPECT_EQ(w->mesh->points.size(), (3 * g.us - 2) * (3 * g.vs - 2)) << g.text;
    EXPECT_TRUE(w->is_identity()) << g.text;
  }
  // A whole warp keeps its own bounds and defaults; the other keys change nothing.
  auto whole = read(R"({"warp":{"style":"arc","bounds":[0,0,10,10]},"style":"flag","bend":20})");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->style, WarpStyle::Arc);
  EXPECT_EQ(whole->bend, 0);
  EXPECT_EQ(whole->bounds, (WarpBounds{0, 0, 10, 10}));
}

}  // namespace
}  // namespace ostrel::geom
