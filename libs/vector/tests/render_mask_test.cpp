/*
 * Checks the values a vector mask gives each pixel of a rectangle, 1 for shown and 0 for hidden. A
 * mask is rendered both through vector_mask_values and through a CompiledVectorMask, and the two
 * must agree exactly. Expected values follow 1 − density · (1 − coverage), with a density outside
 * 0 to 1 acting as the nearer end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ostrel/vector/render_mask.hpp"
#include "ostrel/vector/shapes.hpp"

namespace ostrel::vector {
namespace {

using doc::vector::Path;
using doc::vector::Subpath;
using doc::vector::VectorMask;
using geom::Rect;

VectorMask mask_of(Path path, bool enabled = true, float density = 1) {
  VectorMask m;
  m.path = std::move(path);
  m.enabled = enabled;
  m.density = density;
  return m;
}

Path inverted(Path p) {
  p.inverted = true;
  return p;
}

TEST(VectorMask, ValuesInsideAndOutside) {
  // The square (2, 2)–(6, 6) over an 8 × 8 rectangle: values at (3, 3) inside and (0, 0) outside.
  const Path square = shapes::rect(2, 2, 4, 4);
  Path knotless;
  // One subpath but no outline: coverage is a constant, 1 as it stands and 0 once inverted.
  knotless.subpaths.push_back(Subpath{true, {}, doc::vector::PathOp::Combine});
  struct Case {
    std::string name;
    VectorMask mask;
    float inside, outside;
  };
  // Density 0.6 over a constant 0 gives 1 − 0.6 · 1 = 0.4. Density −2 counts as 0, so even the
  // outside becomes 1.
  const std::vector<Case> cases{
      {"plain", mask_of(square), 1, 0},
      {"inverted", mask_of(inverted(square)), 0, 1},
      {"disabled shows everything", mask_of(square, false, 0.5f), 1, 1},
      {"no subpaths", mask_of(Path{}), 1, 1},
      {"no knots", mask_of(knotless), 1, 1},
      {"no knots, inverted", mask_of(inverted(knotless)), 0, 0},
      {"half density", mask_of(square, true, 0.5f), 1, 0.5f},
      {"density 0.6 on a hidden constant", mask_of(inverted(knotless), true, 0.6f), 0.4f, 0.4f},
      {"negative density hides nothing", mask_of(square, true, -2), 1, 1},
      {"density above 1 is left alone", mask_of(square, true, 1.5f), 1, 0},
  };
  const Rect r{0, 0, 8, 8};
  for (const Case& c : cases) {
    const auto values = vector_mask_values(c.mask, r);
    ASSERT_EQ(values.size(), 64u) << c.name;
    EXPECT_FLOAT_EQ(values[3 * 8 + 3], c.inside) << c.name;
    EXPECT_FLOAT_EQ(values[0], c.outside) << c.name;
    EXPECT_EQ(CompiledVectorMask(c.mask).render_sequential(r), values) << c.name;
  }
  // std::get throws unless coverage holds a plain float, so this also shows that a disabled mask
  // compiles to a constant.
  const CompiledVectorMask disabled(mask_of(square, false, 0.5f));
  EXPECT_FALSE(disabled.use_density());
  EXPECT_EQ(std::get<float>(disabled.coverage()), 1.0f);
  EXPECT_EQ(CompiledVectorMask(mask_of(square, true, -2)).density(), 0.0f);
}

TEST(VectorMask, PoolAndCallingThreadAgreeOnLargeRectangles) {
  // Above 32 rows and 65536 pixels the pool renders in chunks; the values must not change.
  const CompiledVectorMask m(mask_of(shapes::polygon(9, {-40, 13.3, 700.7, 410.2}, 0.37), true, 0.8f));
  // The first rectangle has 770 · 430 = 331100 pixels and passes both limits, the second is a
  // single row, and the third has no width and must give an empty result.
  for (const Rect& r : {Rect{-50, 0, 720, 430}, Rect{0, 100, 300, 101}, Rect{5, 5, 5, 90}}) {
    const auto pooled = m.render(r);
    EXPECT_EQ(pooled.size(), r.area());
    EXPECT_EQ(pooled, m.render_sequential(r));
  }
}

}  // namespace
}  // namespace ostrel::vector
