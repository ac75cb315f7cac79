// The Tree generator: 34 kinds of broadleaf, conifer, palm and bamboo as branch strokes and leaves.

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "ostrel/algo/render2.hpp"
#include "rng.hpp"

namespace ostrel::algo::render2 {
namespace {

// Grows a tree from a table of kinds: tree() resolves the parameters into a Ctx, and the kind's
// form selects the builder for broadleaf, conifer, palm or bamboo. The builders append strokes to
// one list and leaves, each with a sort key, to another, mostly through limb, branch and add_leaf.
// They all draw from the single Rng in Ctx, so the order and number of draws are part of the
// result for a seed. At the end the leaves are sorted by key and placed after the branches, so
// brighter leaves and fruit come last.
constexpr float PI = std::numbers::pi_v<float>;
using Rgb = std::array<float, 3>;

// Spread is in degrees. Ratio is the length of a child limb relative to its parent, and trunk and
// thickness are fractions of the tree's height. A positive droop bends limbs down and a negative
// one lifts them; leaf_shape 0 means no leaves.
struct Kind {
  std::string_view name;
  int form, depth, branches;
  float spread, ratio, trunk, droop, jitter, thickness;
  Rgb leaf, bark;
  std::optional<Rgb> fruit;
  int leaf_shape;
};

// The row order is the public numbering: type n uses row n - 1, and tree_type_names() lists the
// names in the same order. Inserting or moving a row changes what existing type numbers draw.
const std::array<Kind, 34>& kinds() {
  static const std::array<Kind, 34> k{{
      {"Oak", 0, 5, 3, 38, 0.72f, 0.35f, 0.05f, 0.35f, 0.035f, {0.24f, 0.52f, 0.16f}, {0.36f, 0.25f, 0.16f}, {}, 1},
      {"Maple", 0, 5, 3, 34, 0.74f, 0.32f, 0, 0.25f, 0.03f, {0.3f, 0.55f, 0.15f}, {0.36f, 0.25f, 0.16f}, {}, 4},
      {"Pine", 1, 3, 2, 70, 0.5f, 0.15f, 0.25f, 0.1f, 0.025f, {0.12f, 0.36f, 0.14f}, {0.36f, 0.25f, 0.16f}, {}, 3},
      {"Palm", 2, 1, 9, 0, 0, 0.85f, 0, 0.15f, 0.022f, {0.25f, 0.5f, 0.18f}, {0.55f, 0.45f, 0.32f}, {}, 7},
      {"Birch", 0, 5, 2, 28, 0.75f, 0.4f, 0.1f, 0.3f, 0.02f, {0.45f, 0.65f, 0.2f}, {0.88f, 0.86f, 0.82f}, {}, 2},
      {"Weeping Willow", 0, 5, 3, 40, 0.78f, 0.3f, 0.9f, 0.2f, 0.035f, {0.45f, 0.62f, 0.22f}, {0.45f, 0.42f, 0.38f}, {}, 6},
      {"Cherry Blossom", 0, 5, 3, 42, 0.7f, 0.3f, 0, 0.45f, 0.03f, {0.98f, 0.75f, 0.82f}, {0.3f, 0.2f, 0.17f}, {}, 5},
      {"Bamboo", 3, 1, 5, 6, 0, 1, 0, 0.05f, 0.012f, {0.35f, 0.6f, 0.2f}, {0.55f, 0.65f, 0.3f}, {}, 6},
      {"Cypress", 0, 5, 3, 10, 0.8f, 0.1f, -0.1f, 0.1f, 0.02f, {0.12f, 0.36f, 0.14f}, {0.36f, 0.25f, 0.16f}, {}, 3},
      {"Baobab", 0, 3, 4, 50, 0.55f, 0.65f, 0, 0.3f, 0.09f, {0.35f, 0.55f, 0.2f}, {0.55f, 0.47f, 0.4f}, {}, 1},
      {"Ginkgo", 0, 4, 3, 30, 0.72f, 0.35f, 0, 0.2f, 0.025f, {0.75f, 0.75f, 0.2f}, {0.45f, 0.42f, 0.38f}, {}, 4},
      {"Spruce", 1, 3, 2, 80, 0.45f, 0.1f, 0.45f, 0.08f, 0.025f, {0.1f, 0.3f, 0.2f}, {0.36f, 0.25f, 0.16f}, {}, 3},
      {"Bare Winter Tree", 0, 6, 2, 34, 0.74f, 0.3f, 0.05f, 0.35f, 0.03f, {0.24f, 0.52f, 0.16f}, {0.3f, 0.25f, 0.22f}, {}, 0},
      {"Apple", 0, 5, 3, 46, 0.68f, 0.3f, 0.1f, 0.4f, 0.03f, {0.24f, 0.52f, 0.16f}, {0.36f, 0.25f, 0.16f}, Rgb{0.85f, 0.1f, 0.1f}, 1},
      {"Acacia", 0, 4, 3, 55, 0.75f, 0.45f, -0.25f, 0.25f, 0.03f, {0.35f, 0.5f, 0.18f}, {0.36f, 0.25f, 0.16f}, {}, 1},
      {"Poplar", 0, 5, 3, 12, 0.8f, 0.15f, -0.15f, 0.1f, 0.025f, {0.3f, 0.55f, 0.15f}, {0.45f, 0.42f, 0.38f}, {}, 2},
      {"Elm", 0, 5, 2, 24, 0.8f, 0.3f, 0.15f, 0.25f, 0.032f, {0.24f, 0.52f, 0.16f}, {0.36f, 0.25f, 0.16f}, {}, 2},
      {"Magnolia", 0, 4, 3, 40, 0.7f, 0.3f, 0, 0.3f, 0.03f, {0.98f, 0.9f, 0.92f}, {0.35f, 0.28f, 0.25f}, Rgb{0.85f, 0.5f, 0.65f}, 5},
      {"Banana", 2, 1, 7, 0, 0, 0.6f, 0, 0.05f, 0.04f, {0.45f, 0.7f, 0.2f}, {0.5f, 0.6f, 0.3f}, {}, 7},
      {"Bonsai", 0, 4, 3, 60, 0.6f, 0.45f, 0.2f, 0.7f, 0.05f, {0.12f, 0.36f, 0.14f}, {0.4f, 0.3f, 0.22f}, {}, 1},
      {"Jacaranda", 0, 5, 3, 44, 0.72f, 0.3f, 0, 0.35f, 0.03f, {0.6f, 0.45f, 0.85f}, {0.36f, 0.25f, 0.16f}, {}, 5},
      {"Autumn Maple", 0, 5, 3, 34, 0.74f, 0.32f, 0, 0.25f, 0.03f, {0.85f, 0.3f, 0.1f}, {0.36f, 0.25f, 0.16f}, {}, 4},
      {"Golden Autumn", 0, 5, 3, 36, 0.72f, 0.33f, 0.05f, 0.3f, 0.03f, {0.9f, 0.7f, 0.15f}, {0.36f, 0.25f, 0.16f}, {}, 1},
      {"Olive", 0, 4, 3, 48, 0.68f, 0.35f, 0.1f, 0.6f, 0.04f, {0.5f, 0.58f, 0.42f}, {0.45f, 0.42f, 0.38f}, Rgb{0.25f, 0.28f, 0.12f}, 6},
      {"Fir", 1, 3, 2, 75, 0.5f, 0.12f, 0.15f, 0.05f, 0.025f, {0.12f, 0.38f, 0.22f}, {0.36f, 0.25f, 0.16f}, {}, 3},
      {"Cedar", 1, 3, 3, 88, 0.6f, 0.2f, 0, 0.15f, 0.03f, {0.2f, 0.4f, 0.25f}, {0.36f, 0.25f, 0.16f}, {}, 3},
      {"Lemon", 0, 4, 3, 45, 0.68f, 0.3f, 0.05f, 0.35f, 0.03f, {0.12f, 0.36f, 0.14f}, {0.36f, 0.25f, 0.16f}, Rgb{0.98f, 0.88f, 0.15f}, 2},
      {"Wisteria", 0, 5, 3, 45, 0.72f, 0.3f, 0.7f, 0.3f, 0.03f, {0.7f, 0.55f, 0.9f}, {0.35f, 0.3f, 0.27f}, {}, 5},
      {"Young Sapling", 0, 3, 2, 30, 0.7f, 0.45f, 0, 0.2f, 0.015f, {0.4f, 0.7f, 0.2f}, {0.45f, 0.35f, 0.22f}, {}, 2},
      {"Dead Tree", 0, 5, 2, 45, 0.68f, 0.4f, 0.1f, 0.8f, 0.035f, {0.24f, 0.52f, 0.16f}, {0.32f, 0.29f, 0.26f}, {}, 0},
      {"Coconut Palm", 2, 1, 11, 0, 0, 0.88f, 0, 0.35f, 0.018f, {0.3f, 0.55f, 0.15f}, {0.6f, 0.5f, 0.36f}, Rgb{0.4f, 0.3f, 0.15f}, 7},
      {"Shrub", 0, 4, 4, 55, 0.7f, 0.05f, 0, 0.35f, 0.02f, {0.24f, 0.52f, 0.16f}, {0.36f, 0.25f, 0.16f}, {}, 1},
      {"Plum Blossom", 0, 5, 2, 48, 0.7f, 0.3f, 0.1f, 0.6f, 0.03f, {0.95f, 0.6f, 0.7f}, {0.25f, 0.18f, 0.15f}, {}, 5},
      {"Cloud Pine", 0, 4, 3, 70, 0.65f, 0.35f, 0.2f, 0.5f, 0.035f, {0.15f, 0.4f, 0.2f}, {0.35f, 0.27f, 0.2f}, {}, 3},
  }};
  return k;
}

inline Rgba rgba(const Rgb& c, float f, float a = 1) {
  return {std::clamp(c[0] * f, 0.0f, 1.0f), std::clamp(c[1] * f, 0.0f, 1.0f), std::clamp(c[2] * f, 0.0f, 1.0f), a};
}

// Brings an angle into -π to π so that a difference becomes the shorter turn: 3π/2 becomes -π/2.
// fmod keeps the sign of its input, hence the correction for negatives.
inline float wrap_pi(float a) {
  a = std::fmod(a + PI, 2 * PI);
  if (a < 0) a += 2 * PI;
  return a - PI;
}

// Branches and leaves are kept apart because only leaves are sorted. kind and p are references and
// must outlive the context, and tree() fills the members by position, so their order matters.
struct Ctx {
  std::vector<Prim> branches;
  std::vector<std::pair<float, Prim>> leaves;
  const Kind& kind;
  const TreeParams& p;
  Rng rng;
  float lx, ly, crown_x, crown_y;
  Rgb bark, leaf;
  float e0;
  float leaves_amount;

  bool has_leaves() const { return kind.leaf_shape != 0; }

  // Draws one limb as 2 to 10 tapering pieces of about 6 units (40 units gives 6 pieces) and
  // returns its end point with the bent final angle, from which children continue. Level is 0 for
  // a trunk and 1 for the outermost limbs.
  std::array<float, 3> limb(float x, float y, float angle, float length, float r0, float r1, float level) {
    const int n = std::clamp(static_cast<int>(std::floor(length / 6)), 2, 10);
    const float step = length / static_cast<float>(n);
    const Rgba colour = rgba(bark, 0.9f + 0.2f * level);
    for (int k = 0; k < n; ++k) {
      // The jitter accumulates from piece to piece, so the limb wanders instead of zigzagging
      // around a straight line.
      angle += kind.jitter * rng.signed_draw() * 0.25f;
      // π/2 points down, so this turns the limb part of the way towards the ground. Scaling by
      // level leaves the trunk undisturbed and bends the outer limbs most.
      angle += level * kind.droop * 0.12f * wrap_pi(PI / 2 - angle);
      const float nx = x + step * std::cos(angle), ny = y + step * std::sin(angle);
      const float ra = r0 + (r1 - r0) * static_cast<float>(k) / static_cast<float>(n);
      const float rb = r0 + (r1 - r0) * static_cast<float>(k + 1) / static_cast<float>(n);
      branches.push_back(Prim::segment(ra, rb, x, y, nx, ny, colour, colour));
      x = nx, y = ny;
      // Only outermost limbs carry leaves along their length, and not on their first piece. The
      // draw comes last in the condition, so it uses up a random number only when a leaf is
      // possible.
      if (level > 0.99f && has_leaves() && k > 0 && rng.draw() < leaves_amount / 100 * 0.9f) add_leaf(x, y, angle);
    }
    return {x, y, angle};
  }

  // Draws a limb and recurses until depth_index reaches the kind's depth, where leaves are
  // scattered instead. The count grows as a power: with 3 branches and depth 5, as for Oak, the
  // levels hold 3, 9, 27, 81 and 243 limbs. Starting at the full depth yields a single leafy limb.
  void branch(std::uint32_t depth_index, float x, float y, float angle, float length, float radius) {
    const auto depth = static_cast<std::uint32_t>(kind.depth);
    const float level = static_cast<float>(depth_index) / static_cast<float>(std::max(depth, 1u));
    const auto [ex, ey, ea] = limb(x, y, angle, length, radius, 0.62f * radius, level);
    if (depth_index < depth) {
      const int nb = kind.branches;
      const float spread = kind.spread * PI / 180;
      for (int i = 0; i < nb; ++i) {
        // Fans the children evenly from -1 to 1; a single child goes straight on, which also
        // avoids dividing by zero.
        const float side = nb == 1 ? 0.0f : 2.0f * static_cast<float>(i) / static_cast<float>(nb - 1) - 1;
        const float a = ea + spread * side + spread * 0.35f * rng.signed_draw();
        const float len = length * kind.ratio * (0.8f + 0.3f * rng.draw());
        // The parent ends at 0.62 of its radius, and children start at 75 to 95% of that, so they
        // never begin thicker than the limb they leave.
        const float rad = 0.62f * radius * (0.75f + 0.2f * rng.draw());
        branch(depth_index + 1, ex, ey, a, len, rad);
      }
    } else if (has_leaves()) {
      // Up to 9 leaves per tip, spread within half the limb's length around its end.
      const int count = static_cast<int>(std::round(leaves_amount / 100 * 9));
      for (int i = 0; i < count; ++i) {
        const float dir = rng.draw() * 2 * PI, dist = 0.5f * length * rng.draw();
        add_leaf(ex + dist * std::cos(dir), ey + dist * std::sin(dir), dir);
      }
    }
  }

  // Brightness follows the angle between the light and the direction from the crown's centre to
  // the leaf: about 1.1 on the lit side and 0.46 opposite, with up to 0.12 of noise. The floor of
  // 1 covers a leaf at the centre itself. Flat shading returns before the draw, so it also shifts
  // later random values.
  float light_factor(float x, float y) {
    if (p.flat_shading) return 1;
    const float dx = x - crown_x, dy = y - crown_y;
    return 0.78f + 0.32f * (dx * lx + dy * ly) / std::max(std::sqrt(dx * dx + dy * dy), 1.0f) + 0.12f * rng.signed_draw();
  }

  void add_leaf(float x, float y, float angle) {
    const float e = e0 * (0.7f + 0.5f * rng.draw());
    angle += 1.2f * rng.signed_draw();
    const float m = light_factor(x, y);
    const int shape = kind.leaf_shape;
    if (shape == 3) {
      for (int i = 0; i < 7; ++i) {
        // Seven needles fan out over 2.4 radians, from -1.2 to 1.2 around the twig's direction,
        // each with its own brightness and sort key.
        const float a = angle + (static_cast<float>(i) / 6 - 0.5f) * 2.4f + 0.15f * rng.signed_draw();
        const float len = e * (1.1f + 0.6f * rng.draw());
        const float f = m + 0.1f * rng.signed_draw();
        leaves.push_back({f, Prim::segment(std::max(0.1f * e, 0.45f), std::max(0.05f * e, 0.3f), x, y,
                                           x + len * std::cos(a), y + len * std::sin(a), rgba(leaf, 0.85f * f),
                                           rgba(leaf, 1.1f * f))});
      }
      return;
    }
    float rx = e, ry = 0.85f * e, bright = 1.1f * m, dark = 0.8f * m;
    switch (shape) {
      case 2: rx = 1.2f * e, ry = 0.55f * e; break;
      case 4: rx = 0.9f * e, ry = 1.1f * e, dark = 0.75f * m; break;
      case 5: rx = 0.75f * e, ry = 0.75f * e, bright = 1.08f * m, dark = 0.85f * m, angle = 0; break;
      case 6: rx = 1.6f * e, ry = 0.28f * e; break;
      case 7: rx = 1.6f * e, ry = 0.3f * e, bright = m; break;
      default: break;
    }
    // Keying by brightness makes darker leaves come first and lighter ones over them; the small
    // random part mixes leaves of similar shade.
    leaves.push_back({m + 0.05f * rng.draw(), Prim::ellipse(rx, ry, angle, x, y, rgba(leaf, bright), rgba(leaf, dark))});
    if (kind.fruit && rng.draw() < 0.12f) {
      const float fx = x + e * rng.signed_draw(), fy = y + e * rng.signed_draw();
      const float r = std::max(0.45f * e, 1.0f);
      // Adding 1 lifts the fruit above all the foliage: m is at least 0.34, giving a key of 1.34
      // or more, while a leaf's key stays below 1.27.
      leaves.push_back({m + 1, Prim::ellipse(r, r, 0, fx, fy, rgba(*kind.fruit, 1.15f * m), rgba(*kind.fruit, 0.75f * m))});
    }
  }
};

void broadleaf(Ctx& c, float fx, float fy, float H, float rt, float bh) {
  const Kind& k = c.kind;
  const float trunk_len = std::max(std::min(bh * H * k.trunk, 0.92f * H), 1.0f);
  const auto [tx, ty, ta] = c.limb(fx, fy, -PI / 2, trunk_len, rt, 0.75f * rt, 0);
  // At least two main limbs, since the fan below divides by n - 1.
  const int n = std::max(k.branches, 2);
  float S = 0;
  // S adds up the relative lengths of successive levels, so dividing by it lets a whole chain of
  // limbs fill the height above the trunk. For Oak it is about 2.88; with H = 500 and a 175-unit
  // trunk, first limbs are near 325 / 2.88 * 1.05 = 118 units before variation.
  for (int i = 0; i < k.depth; ++i) S += std::pow(k.ratio, static_cast<float>(i));
  const float spread = k.spread * PI / 180;
  for (int i = 0; i < n; ++i) {
    const float a = ta + spread * 0.8f * (2.0f * static_cast<float>(i) / static_cast<float>(n - 1) - 1) + 0.15f * c.rng.signed_draw();
    const float len = std::max(H - trunk_len, 0.08f * H) / std::max(S, 0.5f) * 1.05f * (0.85f + 0.2f * c.rng.draw());
    c.branch(1, tx, ty, a, len, 0.7f * rt);
  }
}

void conifer(Ctx& c, float fx, float fy, float H, float rt, float bh) {
  const Kind& k = c.kind;
  // The trunk spans the full height and tapers to a tenth; the limbs are hung on it afterwards.
  const auto [tx, ty, ta] = c.limb(fx, fy, -PI / 2, H, rt, 0.1f * rt, 0);
  (void)ta;
  // 14 tiers at a height of 300, growing with the square root of the height and kept between 8 and
  // 35.
  const int whorls = static_cast<int>(std::floor(std::clamp(std::sqrt(H / 300), 0.6f, 2.5f) * 14));
  const float bare = std::min(bh * H * k.trunk, 0.8f * H);
  const float spread = k.spread * PI / 180;
  const auto last = static_cast<std::uint32_t>(k.depth);
  for (int i = 0; i < whorls; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(whorls);
    const float y = fy - bare - (H - bare) * t;
    // Tiers follow the straight line from the base to the trunk's actual top, so they lean with a
    // trunk that has wandered. The guard covers a top level with the base.
    const float u = std::abs(ty - fy) > 1e-6f ? (y - fy) / (ty - fy) : 0;
    const float x = fx + (tx - fx) * u;
    const float f = 1 - t;
    // Limb length shrinks with height, which gives the cone; the constant part keeps short limbs
    // near the top.
    const float len = 0.03f * H + (H - bare) * 0.42f * std::pow(f, 0.9f);
    const float rad = std::max(0.35f * rt * f, 0.6f);
    for (const float side : {-1.0f, 1.0f}) {
      // The two sides mirror each other around straight up: a spread of 70 gives -160 and -20
      // degrees, both slightly above horizontal.
      const float a = (side < 0 ? -PI / 2 - spread : spread - PI / 2) + 0.1f * c.rng.signed_draw();
      // Passing the full depth means no recursion: each call is one limb with leaves.
      c.branch(last, x, y, a, len, rad);
      const float dir = a + side * 0.5f;
      const float sx = x + 0.5f * len * std::cos(dir), sy = y + 0.5f * len * std::sin(dir);
      // A smaller shoot fills in below the main limb, starting half a limb's length out and swung
      // lower by the same amount on both sides.
      c.branch(last, sx, sy, a + side * 0.6f, 0.4f * len, std::max(0.15f * rt, 0.5f));
    }
  }
}

void palm(Ctx& c, float fx, float fy, float H, float rt, float bh) {
  const Kind& k = c.kind;
  const float T = std::max(std::min(bh, 1.15f) * H * k.trunk, 1.0f);
  const float u0 = c.rng.signed_draw();
  float x = fx, y = fy;
  for (int i = 0; i < 12; ++i) {
    // One random number sets the lean for the whole trunk, and its effect grows with i, so the
    // trunk bends in a single smooth curve.
    const float a = -PI / 2 + u0 * k.jitter * static_cast<float>(i) / 12;
    const float nx = x + T / 12 * std::cos(a), ny = y + T / 12 * std::sin(a);
    const float r = rt * (1 - 0.35f * static_cast<float>(i) / 12);
    // Alternating shades show the twelve pieces as rings.
    const Rgba col = rgba(c.bark, i % 2 ? 0.85f : 1.0f);
    c.branches.push_back(Prim::segment(r, 0.97f * r, x, y, nx, ny, col, col));
    x = nx, y = ny;
  }
  // Leaf size counts by its square root, so 200 lengthens the fronds by about 1.41 rather than 2.
  const float Lf = 0.38f * H * std::sqrt(std::clamp(c.p.leaves_size, 10.0f, 200.0f) / 100);
  const int count = std::max(k.branches, 1);
  // Leaflet pairs per frond piece, 0 to 3; at 0 only the ribs are drawn.
  const int q = static_cast<int>(std::round(c.leaves_amount / 100 * 3));
  for (int j = 0; j < count; ++j) {
    // Spreads the fronds over 1.7π around the upward direction, so nine fronds are 34 degrees
    // apart before jitter.
    float a = (static_cast<float>(j) / static_cast<float>(count) - 0.5f) * 1.7f * PI - PI / 2 + 0.2f * c.rng.signed_draw();
    float px = x, py = y;
    for (int s = 0; s < 10; ++s) {
      // Each piece turns 6% of the remaining way towards straight down, which makes the frond
      // arch.
      a += 0.06f * wrap_pi(PI / 2 - a);
      const float nx = px + Lf / 10 * std::cos(a), ny = py + Lf / 10 * std::sin(a);
      const float shade = c.light_factor(nx, ny);
      // The lower key puts the rib beneath the leaflets of the same piece, which use the unreduced
      // shade.
      c.leaves.push_back({shade - 0.1f, Prim::segment(std::max(0.15f * rt, 0.6f), std::max(0.1f * rt, 0.4f), px, py, nx, ny,
                                                      rgba(c.leaf, 0.8f * shade), rgba(c.leaf, 0.8f * shade))});
      if (q > 0) {
        const float len = 0.22f * Lf * (1 - 0.07f * static_cast<float>(s));
        for (int l = 0; l < q; ++l) {
          const float f = (static_cast<float>(l) + 0.5f) / static_cast<float>(q);
          const float bx = px + (nx - px) * f, by = py + (ny - py) * f;
          for (const float side : {-1.0f, 1.0f}) {
            const float la = a - side * 1.1f;
            // The added quarter of the length makes the leaflet's end sag.
            const float ex = bx + len * std::cos(la), ey = by + len * std::sin(la) + len / 4;
            c.leaves.push_back({shade, Prim::segment(std::max(0.08f * len, 0.5f), 0.3f, bx, by, ex, ey,
                                                     rgba(c.leaf, shade), rgba(c.leaf, 0.9f * shade))});
          }
        }
      }
      px = nx, py = ny;
    }
  }
  if (k.fruit) {
    for (int i = 0; i < 4; ++i) {
      const float ox = 2 * rt * c.rng.signed_draw(), oy = 2 * rt * c.rng.draw();
      // Foliage keys stay below 1.25 here, so a key of 2 puts the fruit in front.
      c.leaves.push_back({2, Prim::ellipse(1.1f * rt, 1.1f * rt, 0, x + ox, y + oy, rgba(*k.fruit, 1.15f),
                                           rgba(*k.fruit, 0.75f))});
    }
  }
}

void bamboo(Ctx& c, float fx, float fy, float H, float rt) {
  const Kind& k = c.kind;
  const int n = std::max(k.branches, 1);
  const int per = static_cast<int>(std::round(c.leaves_amount / 100 * 4));
  const float spread = k.spread * PI / 180;
  for (int cu = 0; cu < n; ++cu) {
    // Stems stand about 5 radii apart, centred on the base, each shifted by up to one radius.
    float x = fx + rt * 5 * (static_cast<float>(cu) - static_cast<float>(n - 1) / 2) + rt * c.rng.signed_draw();
    float y = fy;
    const float height = H * (0.7f + 0.3f * c.rng.draw());
    const float angle = -PI / 2 + spread * 0.5f * c.rng.signed_draw();
    for (int s = 0; s < 8; ++s) {
      const float nx = x + height / 8 * std::cos(angle), ny = y + height / 8 * std::sin(angle);
      c.branches.push_back(Prim::segment(rt, rt, x, y, nx, ny, rgba(c.bark, 1), rgba(c.bark, 0.85f)));
      // A short, darker crossbar slightly wider than the stem marks the joint, and is added after
      // the piece so that it lies over it.
      c.branches.push_back(Prim::segment(0.25f * rt, 0.25f * rt, nx - 1.1f * rt, ny, nx + 1.1f * rt, ny,
                                         rgba(c.bark, 0.7f), rgba(c.bark, 0.7f)));
      // The lowest two joints stay bare.
      if (s >= 2 && c.has_leaves()) {
        for (int l = 0; l < per; ++l) {
          const float side = c.rng.draw() >= 0.5f ? 1.0f : -1.0f;
          const float a = angle + side * (0.6f + 0.8f * c.rng.draw());
          c.add_leaf(nx + 2.2f * c.e0 * std::cos(a), ny + 2.2f * c.e0 * std::sin(a), a);
        }
      }
      x = nx, y = ny;
    }
  }
}

}  // namespace

const std::array<std::string_view, 34>& tree_type_names() {
  static const std::array<std::string_view, 34> names = [] {
    std::array<std::string_view, 34> n{};
    for (std::size_t i = 0; i < 34; ++i) n[i] = kinds()[i].name;
    return n;
  }();
  return names;
}

std::vector<Prim> tree(const TreeParams& p, const geom::Rect& canvas) {
  // Out-of-range types fall to the nearest end, so the table lookup below can't leave the array.
  const std::uint32_t type = std::clamp<std::uint32_t>(p.base_tree_type, 1, 34);
  const Kind& kind = kinds()[type - 1];
  const auto light = std::clamp<std::uint32_t>(p.light_direction, 1, 5);
  // The five light directions go in steps of 45 degrees from the left (1) over the top (3) to the
  // right (5).
  const float la = PI + static_cast<float>(light - 1) * PI / 4;
  const float w = static_cast<float>(canvas.width()), h = static_cast<float>(canvas.height());
  const auto clampf = [](float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); };
  const float size = clampf(p.size, 0.05f, 2.0f);
  const float H = size * h;
  const float fx = static_cast<float>(canvas.x0) + p.x * w, fy = static_cast<float>(canvas.y0) + p.y * h;
  const float leaves_size = clampf(p.leaves_size, 0, 200);
  const float thickness = clampf(p.branches_thickness, 50, 200) / 100;
  const float bh = clampf(p.branches_height, 50, 300) / 100;
  // Mixes the type into the seed, so two kinds with the same seed don't share their random
  // sequence.
  const std::uint64_t state = (static_cast<std::uint64_t>(p.base_tree_type) * 0x9E3779B97F4A7C15ull + 0x9BE73CEF60A3EE86ull) ^
                              (static_cast<std::uint64_t>(p.seed) << 32) ^ 0x2545F4914F6CDD1Dull;
  // The crown's centre for shading is taken as 0.65H above the base. Leaf size has a floor of 0.6,
  // so a leaves_size of 0 still leaves tiny leaves; leaves_amount is what thins them out.
  Ctx c{{}, {}, kind, p, Rng{state}, std::cos(la), std::sin(la), fx, fy - 0.65f * H,
        p.custom_branch_color ? Rgb{p.branches_color[0], p.branches_color[1], p.branches_color[2]} : kind.bark,
        p.default_leaves ? kind.leaf : Rgb{p.leaves_color[0], p.leaves_color[1], p.leaves_color[2]},
        std::max(H * 0.012f * leaves_size / 100, 0.6f), clampf(p.leaves_amount, 0, 100)};
  const float rt = std::max(H * kind.thickness * thickness, 0.8f);
  switch (kind.form) {
    case 1: conifer(c, fx, fy, H, rt, bh); break;
    case 2: palm(c, fx, fy, H, rt, bh); break;
    case 3: bamboo(c, fx, fy, H, rt); break;
    default: broadleaf(c, fx, fy, H, rt, bh); break;
  }
  // Stable, so leaves with equal keys keep the order they were created in and the same input gives
  // the same list. Flat shading and palm leaflets produce many equal keys.
  std::stable_sort(c.leaves.begin(), c.leaves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Branches go first, which places all foliage over the wood.
  std::vector<Prim> out = std::move(c.branches);
  out.reserve(out.size() + c.leaves.size());
  for (auto& [key, prim] : c.leaves) out.push_back(prim);
  return out;
}

}  // namespace ostrel::algo::render2
