// The Picture Frame generator: sixteen motifs around a rectangle inset from the canvas edge.

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ostrel/algo/render2.hpp"
#include "rng.hpp"

namespace ostrel::algo::render2 {
namespace {

// Places motifs by distance along a rectangle's perimeter: Frame::at turns a distance into a
// point, a tangent and an inward normal, and the motif branches build strokes, leaves, flowers and
// discs from those. All sizes derive from one unit u, taken from the shorter canvas side, and the
// motif spacing is rounded so a whole number fits the perimeter. Random draws happen in placement
// order, so reordering them changes the picture for a given seed. The fade runs last, over the
// finished list.
constexpr float PI = std::numbers::pi_v<float>;
constexpr Rgba GOLD{0.98f, 0.82f, 0.2f, 1};
constexpr Rgba SNOW{0.85f, 0.92f, 1.0f, 1};

// Clamps the channels after scaling and always returns alpha 1, whatever alpha the input had.
inline Rgba scaled(const Rgba& c, float f) {
  return {std::clamp(c[0] * f, 0.0f, 1.0f), std::clamp(c[1] * f, 0.0f, 1.0f), std::clamp(c[2] * f, 0.0f, 1.0f), 1};
}

// The centre lies half a size along the angle, equal to the long half-axis, so the leaf starts
// exactly at (x, y) and points away from it.
void leaf(std::vector<Prim>& out, const Rgba& c, float x, float y, float angle, float size) {
  out.push_back(Prim::ellipse(0.5f * size, 0.22f * size, angle, x + 0.5f * size * std::cos(angle),
                              y + 0.5f * size * std::sin(angle), scaled(c, 1.12f), scaled(c, 0.8f)));
}

// Petals are centred 0.55 of a size out with a half-length of 0.5, which leaves a gap of 0.05 in
// the middle. The centre disc, added last, covers it.
void flower(std::vector<Prim>& out, int n, const Rgba& petal, const Rgba& centre, float x, float y, float size,
            float rotation) {
  for (int i = 0; i < n; ++i) {
    const float a = rotation + 2 * PI * static_cast<float>(i) / static_cast<float>(n);
    out.push_back(Prim::ellipse(0.5f * size, 0.26f * size, a, x + 0.55f * size * std::cos(a), y + 0.55f * size * std::sin(a),
                                petal, scaled(petal, 0.8f)));
  }
  out.push_back(Prim::ellipse(0.28f * size, 0.28f * size, 0, x, y, centre, scaled(centre, 0.75f)));
}

// The perimeter is walked from the top left corner along the top, down the right, back along the
// bottom and up the left. P must be set to 2 * (fw + fh) before at() is called, since distances
// wrap by it.
struct Frame {
  float left, top, fw, fh, P;
  struct At {
    float x, y, tx, ty, nx, ny, angle;
  };
  // Accepts any finite distance: fmod wraps it and negatives are moved up by P. With fw = 100, fh
  // = 50 and P = 300, s = 170 loses 100 and then 50, leaving 20 on the bottom edge, at left + 80.
  At at(float s) const {
    s = std::fmod(s, P);
    if (s < 0) s += P;
    if (s < fw) return {left + s, top, 1, 0, 0, 1, 0};
    s -= fw;
    if (s < fh) return {left + fw, top + s, 0, 1, -1, 0, PI / 2};
    s -= fh;
    if (s < fw) return {left + fw - s, top + fh, -1, 0, 0, -1, PI};
    s -= fw;
    // Rounding can leave s a little over fh, so the min stops the point from passing the corner.
    return {left, top + fh - std::min(s, fh), 0, -1, 1, 0, -PI / 2};
  }
};

}  // namespace

std::vector<Prim> picture_frame(const FrameParams& p, const geom::Rect& canvas) {
  std::vector<Prim> out;
  // The frame number is part of the seed, so the same seed gives each motif its own random
  // sequence.
  Rng rng{(static_cast<std::uint64_t>(p.seed) << 32) ^
          (0x5AEBEEE840285F16ull + static_cast<std::uint64_t>(p.frame) * 0x9E3779B97F4A7C15ull) ^ 0x2545F4914F6CDD1Dull};
  const std::uint32_t motif = std::clamp<std::uint32_t>(p.frame, 1, 16);
  // std::clamp passes NaN through, so NaN is turned into the lower bound first.
  const auto clampf = [](float v, float lo, float hi) { return std::isnan(v) ? lo : std::clamp(v, lo, hi); };
  const float margin = clampf(p.margin, 0, 30), size = clampf(p.size, 1, 100), arrangement = clampf(p.arrangement, 1, 100);
  const float thickness = clampf(p.thickness, 1, 100), fade = clampf(p.fade, 0, 100) / 100;
  const float W = static_cast<float>(canvas.width()), H = static_cast<float>(canvas.height());
  const float D = std::max(std::min(W, H), 8.0f);
  // For D = 1000, size 50 and arrangement 50, u is 33 and step is 33 * 2.4 = 79.2. A higher
  // arrangement packs motifs closer, down to 0.8u apart.
  const float u = D * (size / 100 * 0.05f + 0.008f);
  const float step = u * (4 - 3.2f * arrangement / 100);
  // The extra u moves the rectangle inwards, leaving room for motifs that reach outside its line.
  const float v = D * margin / 100 + u;
  const Frame fr{static_cast<float>(canvas.x0) + v, static_cast<float>(canvas.y0) + v, std::max(W - 2 * v, 1.0f),
                 std::max(H - 2 * v, 1.0f), 0};
  Frame f = fr;
  f.P = 2 * (f.fw + f.fh);
  const int N = std::max(static_cast<int>(std::round(f.P / step)), 4);
  const float I = f.P / static_cast<float>(N);
  const float r = std::max(D * 0.00012f * thickness + 0.04f * u, 0.6f);
  const Rgba vine = p.vine_color, flw = p.flower_color, lf = p.leaf_color;
  const auto stroke = [&](float r0, float r1, float x0, float y0, float x1, float y1, Rgba c0, Rgba c1) {
    out.push_back(Prim::segment(r0, r1, x0, y0, x1, y1, c0, c1));
  };
  const auto disc = [&](float rad, float x, float y, Rgba c0, Rgba c1) { out.push_back(Prim::ellipse(rad, rad, 0, x, y, c0, c1)); };

  if (motif <= 6) {
    const int segs = std::max(static_cast<int>(std::ceil(f.P / 3)), 8);
    // The vine weaves across the edge with a period of 2I. The sine is zero at s = 0 and at s = P
    // for any N, so both ends meet.
    const auto vine_point = [&](float s) {
      const auto a = f.at(s);
      const float off = 0.5f * u * std::sin(2 * PI * s / (2 * I));
      return std::array<float, 2>{a.x + a.nx * off, a.y + a.ny * off};
    };
    for (int i = 0; i < segs; ++i) {
      const auto a = vine_point(f.P * static_cast<float>(i) / static_cast<float>(segs));
      const auto b = vine_point(f.P * static_cast<float>(i + 1) / static_cast<float>(segs));
      stroke(r, r, a[0], a[1], b[0], b[1], vine, vine);
    }
    for (int k = 0; k < N; ++k) {
      // The half-interval start puts every motif on a crest of the vine: even k on the inner side,
      // odd k on the outer.
      const float s = I / 2 + I * static_cast<float>(k);
      const auto at = f.at(s);
      const auto pt = vine_point(s);
      // Leaves lean alternately 0.9 radians to either side of the walking direction.
      const float side = k % 2 ? -0.9f : 0.9f;
      const float a = at.angle + side + 0.3f * rng.signed_draw();
      const float z = u * (0.9f + 0.3f * rng.draw());
      switch (motif) {
        case 2:
          leaf(out, lf, pt[0], pt[1], a, z);
          leaf(out, lf, pt[0], pt[1], at.angle - side, 0.8f * z);
          break;
        case 1:
          leaf(out, lf, pt[0], pt[1], a, z);
          // Even k are the inner crests, and the flower is pushed a further 0.7u inwards from
          // there.
          if (k % 2 == 0) flower(out, 5, flw, GOLD, pt[0] + at.nx * 0.7f * u, pt[1] + at.ny * 0.7f * u, 0.65f * u, 6.3f * rng.draw());
          break;
        // Three leaflets fan out 0.7 radians apart, each lighter than the one before.
        case 3:
          leaf(out, scaled(lf, 0.75f), pt[0], pt[1], a - 0.7f, 0.75f * z);
          leaf(out, scaled(lf, 0.9f), pt[0], pt[1], a, 0.75f * z);
          leaf(out, scaled(lf, 1.05f), pt[0], pt[1], a + 0.7f, 0.75f * z);
          break;
        case 4:
          leaf(out, lf, pt[0], pt[1], a, z);
          if (k % 3 == 0) {
            // Four ellipses from large and dark to small and light, each turned at random; the
            // large one has to be added first so the smaller ones lie over it.
            static constexpr float AXES[4][2] = {{0.7f, 0.63f}, {0.525f, 0.4725f}, {0.35f, 0.315f}, {0.196f, 0.1764f}};
            static constexpr float SHADES[4] = {0.75f, 0.85f, 0.95f, 1.05f};
            for (int q = 0; q < 4; ++q)
              out.push_back(Prim::ellipse(AXES[q][0] * u, AXES[q][1] * u, 3 * rng.draw(), pt[0], pt[1], scaled(flw, SHADES[q]),
                                          scaled(flw, 0.55f)));
          }
          break;
        case 5:
          leaf(out, lf, pt[0], pt[1], a, 0.8f * z);
          if (k % 2 == 1) flower(out, 12, {1, 1, 1, 1}, GOLD, pt[0], pt[1], 0.6f * u, rng.draw());
          break;
        default:
          leaf(out, lf, pt[0], pt[1], a, z);
          for (int q = 0; q < 3; ++q) {
            const float ox = 0.4f * u * rng.signed_draw(), oy = 0.4f * u * rng.signed_draw();
            disc(0.2f * u, pt[0] + ox, pt[1] + oy, scaled(flw, 1.2f), scaled(flw, 0.6f));
          }
          break;
      }
    }
  } else if (motif == 7) {
    const float edges[4] = {f.fw, f.fh, f.fw, f.fh};
    float start = 0;
    for (const float len : edges) {
      // Each side is divided on its own, so a joint falls on every corner.
      const int c = std::max(static_cast<int>(std::round(len / (2 * step))), 1);
      for (int i = 0; i < c; ++i) {
        const auto a = f.at(start + len * static_cast<float>(i) / static_cast<float>(c));
        const float e = start + len * static_cast<float>(i + 1) / static_cast<float>(c);
        // The last piece is stepped along its own side rather than looked up, because the end
        // distance already belongs to the next side. Only x and y are filled in, and nothing else
        // is read from b.
        const auto b = i + 1 == c ? Frame::At{a.x + a.tx * len / static_cast<float>(c), a.y + a.ty * len / static_cast<float>(c)}
                                  : f.at(e);
        stroke(0.35f * u, 0.35f * u, a.x, a.y, b.x, b.y, vine, scaled(vine, 0.8f));
        disc(0.4f * u, b.x, b.y, scaled(vine, 0.7f), scaled(vine, 0.7f));
      }
      const int leaves = c > 3 ? c / 2 : 1;
      for (int q = 0; q < leaves; ++q) {
        const auto a = f.at(start + len * rng.draw());
        leaf(out, lf, a.x, a.y, 6.3f * rng.draw(), 1.4f * u);
      }
      start += len;
    }
  } else if (motif == 8 || motif == 9 || motif == 11 || motif == 13) {
    const int m = static_cast<int>(std::clamp<std::uint32_t>(p.lines, 1, 5));
    const int steps = std::max(static_cast<int>(std::ceil(f.P / 2)), 8);
    for (int i = 0; i < m; ++i) {
      // Centres the lines on the edge, 4r apart: three lines get offsets -4r, 0 and 4r.
      const float o = 4 * r * (static_cast<float>(i) - static_cast<float>(m - 1) / 2);
      const auto point = [&](float s) {
        const auto a = f.at(s);
        float off = o;
        // Each line runs a quarter period ahead of the previous one, so the waves cross. P is a
        // whole number of periods I, so they also join up at the start.
        if (motif == 8) off += 0.4f * u * std::sin(2 * PI * (s + I * static_cast<float>(i) / 4) / I);
        if (motif == 9) {
          const float q = s / I;
          // A triangle wave: 0.4u at the start of each interval, -0.4u halfway and back again.
          off += 0.4f * u * (4 * std::abs(q - std::trunc(q) - 0.5f) - 1);
        }
        return Frame::At{a.x + a.nx * off, a.y + a.ny * off, a.tx, a.ty, a.nx, a.ny, a.angle};
      };
      for (int k = 0; k < steps; ++k) {
        const auto a = point(f.P * static_cast<float>(k) / static_cast<float>(steps));
        const auto b = point(f.P * static_cast<float>(k + 1) / static_cast<float>(steps));
        // Even steps place a tilted ellipse and odd steps a plain stroke, which gives the look of
        // a twisted rope.
        if (motif == 11 && k % 2 == 0) {
          out.push_back(Prim::ellipse(0.45f * u, 0.2f * u, a.angle + 0.7f, a.x, a.y, scaled(vine, 1.1f), scaled(vine, 0.65f)));
          continue;
        }
        stroke(r, r, a.x, a.y, b.x, b.y, vine, vine);
      }
      if (motif == 13) {
        // Each line gets a thinner companion rectangle 0.6u further in.
        const float in = 0.6f * u + o;
        const float x0 = f.left + in, y0 = f.top + in, x1 = f.left + f.fw - in, y1 = f.top + f.fh - in;
        stroke(0.6f * r, 0.6f * r, x0, y0, x1, y0, vine, vine);
        stroke(0.6f * r, 0.6f * r, x1, y0, x1, y1, vine, vine);
        stroke(0.6f * r, 0.6f * r, x1, y1, x0, y1, vine, vine);
        stroke(0.6f * r, 0.6f * r, x0, y1, x0, y0, vine, vine);
      }
    }
    if (motif == 13) {
      for (const auto& [cx, cy] : {std::pair{f.left, f.top}, {f.left + f.fw, f.top}, {f.left + f.fw, f.top + f.fh}, {f.left, f.top + f.fh}})
        disc(0.45f * u, cx, cy, flw, flw);
    }
  } else {
    for (int k = 0; k < N; ++k) {
      const float s = I * static_cast<float>(k);
      const auto a = f.at(s);
      switch (motif) {
        case 10: disc(k % 2 ? 0.22f * u : 0.4f * u, a.x, a.y, scaled(flw, 1.15f), scaled(flw, 0.75f)); break;
        case 12: {
          // For k = 0 the distance is negative and at() wraps it to the left side.
          const auto b = f.at(s - I / 2);
          const float cx = (a.x + b.x) / 2, cy = (a.y + b.y) / 2;
          float px = 0, py = 0;
          for (int j = 0; j <= 8; ++j) {
            // Draws a half circle of radius I / 2 in eight chords, bulging outwards. Its span
            // along the edge is exactly I, so on a straight side neighbouring arcs meet end to
            // end.
            const float th = static_cast<float>(j) * PI / 8;
            const float x = cx - a.tx * (I / 2) * std::cos(th) - a.nx * (I / 2) * std::sin(th);
            const float y = cy - a.ty * (I / 2) * std::cos(th) - a.ny * (I / 2) * std::sin(th);
            if (j) stroke(r, r, px, py, x, y, vine, vine);
            px = x, py = y;
          }
          break;
        }
        case 14:
          for (int j = 0; j < 6; ++j) {
            const float an = a.angle + static_cast<float>(j) * PI / 3;
            const float ex = a.x + 0.6f * u * std::cos(an), ey = a.y + 0.6f * u * std::sin(an);
            stroke(std::max(0.6f * r, 0.6f), std::max(0.4f * r, 0.5f), a.x, a.y, ex, ey, SNOW, SNOW);
            // The pair of side twigs starts at 0.36u, which is 60% of the way along the arm.
            const float bx = a.x + 0.36f * u * std::cos(an), by = a.y + 0.36f * u * std::sin(an);
            for (const float t : {-0.7f, 0.7f})
              stroke(std::max(0.4f * r, 0.5f), 0.4f, bx, by, bx + 0.18f * u * std::cos(an + t), by + 0.18f * u * std::sin(an + t),
                     SNOW, SNOW);
          }
          break;
        case 15: {
          const Rgba c = k % 2 ? flw : GOLD;
          for (int j = 0; j < 5; ++j) {
            // Subtracting a quarter turn from the edge's angle makes the first arm point outwards
            // on all four sides.
            const float an = a.angle - PI / 2 + 2 * PI * static_cast<float>(j) / 5;
            stroke(0.154f * u, 0.4f, a.x, a.y, a.x + 0.55f * u * std::cos(an), a.y + 0.55f * u * std::sin(an), c, c);
          }
          break;
        }
        default: {
          // Two strokes start thick on either side of the point and narrow to one shared tip,
          // 0.48u towards the inside of the frame.
          const float tipx = a.x + 0.48f * u * a.nx, tipy = a.y + 0.48f * u * a.ny;
          for (const float side : {-1.0f, 1.0f}) {
            const float sx = a.x + side * 0.24f * u * a.tx - 0.09f * u * a.nx;
            const float sy = a.y + side * 0.24f * u * a.ty - 0.09f * u * a.ny;
            stroke(0.3f * u, 0.6f, sx, sy, tipx, tipy, flw, flw);
          }
          break;
        }
      }
    }
  }

  if (fade > 0) {
    const float cx = static_cast<float>(canvas.x0) + W / 2, cy = static_cast<float>(canvas.y0) + H / 2;
    for (Prim& q : out) {
      // The indices match the places of the coordinates in the arguments of Prim::segment and
      // Prim::ellipse, so a stroke is judged by its start point.
      const float x = q.kind == Prim::Segment ? q.g[2] : q.g[3];
      const float y = q.kind == Prim::Segment ? q.g[3] : q.g[4];
      const float d = std::max(std::abs(x - cx) / (f.fw / 2), std::abs(y - cy) / (f.fh / 2));
      // d is 0 at the canvas centre and 1 on the frame line; primitives on or outside the line
      // keep their alpha. With fade 0.5, one at d = 0.9 is scaled by 1 - 4 * 0.1 = 0.6, and at d =
      // 0.75 or less it vanishes.
      const float k = std::clamp(1 - 8 * fade * (1 - std::min(d, 1.0f)), 0.0f, 1.0f);
      q.c0[3] *= k;
      q.c1[3] *= k;
    }
  }
  return out;
}

}  // namespace ostrel::algo::render2
