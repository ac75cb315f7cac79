// Preparing a brush for a stroke and rasterising its dabs into coverage.

#include "ostrel/paint/brush_context.hpp"

#include <algorithm>
#include <cmath>

#include "float_ops.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/paint/dynamics.hpp"
#include "ostrel/paint/procedural.hpp"
#include "soft_profile.hpp"
#include "tip_shape.hpp"

namespace ostrel::paint {
namespace {

using brush::MaskMode;

// Null means the tip has no usable image; rasterising then falls back to the round shapes.
std::shared_ptr<const brush::Mips> mips_of(const brush::TipShape& tip) {
  const brush::GrayTile* t = usable_tip(tip);
  if (!t) return nullptr;
  return std::make_shared<const brush::Mips>(brush::Mips::build(*t));
}

// The texture's grid after brightness, contrast and invert.
std::shared_ptr<const PatternImage> texture_of(const brush::Texture& tex) {
  PatternImage img;
  if (const auto* p = std::get_if<brush::ProceduralPattern>(&tex.pattern)) {
    img = pattern(static_cast<std::uint32_t>(p->style), p->size, p->seed);
  } else {
    const brush::GrayTile* t = nullptr;
    if (const auto* g = std::get_if<brush::GrayTile>(&tex.pattern)) t = usable_tile(*g);
    if (const auto* s = std::get_if<brush::StoredTile>(&tex.pattern)) t = usable_tile(s->pixels());
    // Without a usable tile there is no texture at all, and later code tests the pointer before it
    // samples.
    if (!t) return nullptr;
    img.width = t->width();
    img.height = t->height();
    img.values.resize(t->samples().size());
    std::transform(t->samples().begin(), t->samples().end(), img.values.begin(),
                   [](std::uint16_t v) { return static_cast<float>(v) / 65535.0f; });
  }
  // Brightness is limited to -1..1 and scaled, so 0.5 shifts the grey by about 0.294; a non-finite
  // setting shifts nothing.
  const float b = std::isfinite(tex.brightness) ? clampf(tex.brightness, -1.0f, 1.0f) * 0.58823532f : 0.0f;
  const bool contrast_finite = std::isfinite(tex.contrast);
  const float c = maxf(tex.contrast, -1.0f);
  for (float& x : img.values) {
    float v;
    if (!contrast_finite) {
      v = x + b;
    } else if (c >= 0.0f) {
      // Positive contrast steepens the curve around 0.5: at 0.5, a grey of 0.6 becomes 0.1 / 0.5 +
      // 0.5 = 0.7. Brightness goes in first and is stretched too. The floor on the divisor keeps
      // contrast of 1 or more finite, close to a hard threshold.
      v = (x + b - 0.5f) / maxf(1.0f - c, 0.0001f) + 0.5f;
    } else {
      // Negative contrast flattens, at most to half the slope: at -1, 0.9 becomes 0.7. Brightness
      // is added afterwards and keeps its full size.
      v = (x - 0.5f) * (1.0f + c / 2.0f) + 0.5f + b;
    }
    // NaN would pass through ordinary comparisons, so it is replaced by mid-grey before clamping.
    if (!std::isfinite(v)) v = 0.5f;
    v = clampf(v, 0.0f, 1.0f);
    x = tex.invert ? 1.0f - v : v;
  }
  return std::make_shared<const PatternImage>(std::move(img));
}

// The canvas-fixed grain of the noise option and dithering: top 24 bits of the hash of a pixel.
float pixel_hash(std::int32_t x, std::int32_t y, std::uint64_t salt) noexcept {
  // x fills the high 32 bits and y the low ones. The cast to unsigned first stops a negative y
  // from spreading its sign into x's half.
  const std::uint64_t key =
      (std::uint64_t{static_cast<std::uint32_t>(y)} + (std::uint64_t{static_cast<std::uint32_t>(x)} << 32)) ^
      salt;
  // 24 bits fit a float exactly, so the result reaches 0 but stays below 1.
  return static_cast<float>(splitmix64(key) >> 40) * 0x1p-24f;
}

// Halves coverage over the inner half of the dab and lets it climb smoothly to full at the rim. At
// rho = 0.75, e and s are both 0.5 and the factor is 0.75.
float wet_shape(float c, float rho) noexcept {
  const float e = clampf((rho - 0.5f) * 2.0f, 0.0f, 1.0f);
  const float s = e * e * (3.0f - 2.0f * e);
  return c * (0.5f + 0.5f * s);
}

// The per-tip texture forms of the modes whose mask forms suit a second tip but not a texture.
float each_tip_combine(MaskMode mode, float c, float t, float d) noexcept {
  // Subtract shows the difference from mask_combine: here the texture value itself is taken away,
  // there its complement. With c = 0.8, t = 0.3 and d = 1 this gives 0.5, the mask form 0.1.
  float v;
  switch (mode) {
    case MaskMode::Subtract:
      v = c - d * t;
      break;
    case MaskMode::ColorDodge:
      v = c / maxf(1.0f - d * t, 0.001f);
      break;
    case MaskMode::ColorBurn:
      v = 1.0f - (1.0f - c) / maxf(1.0f - d + d * t, 0.001f);
      break;
    case MaskMode::LinearHeight:
    case MaskMode::Height: {
      // Coverage is scaled up to a height and the texture cut out of it, with depth rounded to 255
      // steps. For c = 0.05, d = 1 and t = 0.5, h is 0.6: Height gives 0.1 and LinearHeight 0.3.
      // The two LinearHeight forms meet at h = 1, so there is no jump.
      const float h = c * 12.0f * std::round(255.0f * d) / 255.0f;
      v = mode == MaskMode::Height || h >= 1.0f ? h - t : (1.0f - t) * h;
      break;
    }
    default:
      v = mask_combine(mode, c, t, d);
      break;
  }
  return std::isfinite(v) ? clampf(v, 0.0f, 1.0f) : 0.0f;
}

struct Centre {
  float x;
  float y;
};

// Aliased dabs sit on a pixel centre for odd diameters and on a pixel corner for even ones, so
// that their edges fall on whole pixels.
Centre centre_of(const Dab& dab, bool aliased) noexcept {
  double x = dab.x;
  double y = dab.y;
  if (aliased) {
    // Radius 2.5 gives diameter 5, so x = 10.7 moves to 10.5; radius 2 gives 4 and moves it to 11.
    // Snapping is done in double, before the result is narrowed to float.
    const float two_r = 2.0f * dab.radius;
    const float d = maxf(std::round(two_r), 1.0f);
    if (!std::isfinite(two_r) || std::fmod(d, 2.0f) == 1.0f) {
      x = std::floor(x) + 0.5;
      y = std::floor(y) + 0.5;
    } else {
      x = std::round(x);
      y = std::round(y);
    }
  }
  return {static_cast<float>(x), static_cast<float>(y)};
}

// The roundness a dab is drawn with: never thinner than one pixel across.
float roundness_of(const Dab& dab) noexcept {
  // For radius 10 the lower bound is 0.05, which leaves a short half-axis of 0.5 pixel.
  const float lo = 0.5f / dab.radius;
  if (std::isnan(dab.roundness)) return lo;
  return minf(maxf(dab.roundness, lo), 1.0f);
}

// Whole-number coordinates hit sample centres, so callers subtract 0.5 first. Samples beyond the
// level read as zero, which fades the tip out at its border instead of repeating the last texel.
float bilinear(const brush::MipLevel& lv, float lx, float ly) noexcept {
  const float fx0 = std::floor(lx);
  const float fy0 = std::floor(ly);
  const float fx = lx - fx0;
  const float fy = ly - fy0;
  const auto ix = static_cast<std::int64_t>(fx0);
  const auto iy = static_cast<std::int64_t>(fy0);
  const auto at = [&](std::int64_t cx, std::int64_t cy) {
    if (cx < 0 || cy < 0 || cx >= lv.width || cy >= lv.height) return 0.0f;
    return lv.samples[static_cast<std::size_t>(cy) * lv.width + static_cast<std::size_t>(cx)];
  };
  const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * fx;
  const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * fx;
  return top + (bottom - top) * fy;
}

}  // namespace

// ---- Context -----------------------------------------------------------------------------------

BrushContext::BrushContext(const brush::BrushSettings& brush) : brush_(sanitised(brush)) {
  tip_ = mips_of(brush_.tip);
  // A disabled dual brush or texture leaves its pointer null.
  if (brush_.dualBrush.enabled) dual_tip_ = mips_of(brush_.dualBrush.tip);
  if (brush_.texture.enabled) texture_ = texture_of(brush_.texture);
}

// Bounds the dab whatever its angle, roundness or tilt, as a half-open rectangle around the
// centre's pixel. An aliased round dab of radius 3 at x = 10.5 has n = 4 and spans 6 to 15. The
// extra pixel covers the centre's fraction and snapping; saturating sums keep huge values from
// wrapping.
geom::Rect BrushContext::dab_rect(const Dab& dab, bool dual) const noexcept {
  const bool has_tip = dual ? dual_tip_ != nullptr : tip_ != nullptr;
  const float hardness = dual ? brush_.dualBrush.hardness : brush_.hardness;
  const float radius = dab.radius;
  float reach;
  if (has_tip) {
    // A square tip turned by 45 degrees reaches out to its corner, the radius times the square
    // root of 2.
    reach = radius * 1.41421354f;
  } else if (brush_.aliased && !dual) {
    reach = radius;
  } else {
    // A soft edge can extend past the nominal radius, so the larger of the two counts.
    reach = maxf(SoftProfile(std::isfinite(radius) ? radius : 0.0f, hardness).extent, radius);
  }
  const std::int32_t n =
      base::sat_add(base::saturating_cast<std::int32_t>(std::ceil(reach)), std::int32_t{1});
  const auto cx = base::saturating_cast<std::int32_t>(std::floor(dab.x));
  const auto cy = base::saturating_cast<std::int32_t>(std::floor(dab.y));
  using base::sat_add, base::sat_sub;
  return {sat_sub(cx, n), sat_sub(cy, n), sat_add(sat_add(cx, n), std::int32_t{1}),
          sat_add(sat_add(cy, n), std::int32_t{1})};
}

// Fills `out` row by row with coverage times flow for `rect`; pixels the loop skips keep the zero
// set at the start. A dual dab ignores aliasing, noise, texture, wet edges and tilt. When `edges`
// is given it receives 1 at the middle down to 0 at the rim, and wet shaping is left to
// stroke_mask_wet.
void BrushContext::rasterize_into(const Dab& dab, bool dual, const geom::Rect& rect, std::vector<float>& out,
                                  std::vector<float>* edges) const {
  const std::size_t w = rect.width();
  const std::size_t h = rect.height();
  out.assign(w * h, 0.0f);
  if (edges) edges->assign(w * h, 0.0f);
  if (w * h == 0) return;

  const bool main = !dual;
  const bool aliased = main && brush_.aliased;
  const bool square = aliased && brush_.square;
  const bool noise = main && brush_.noise;
  const bool tex_each = main && brush_.texture.eachTip && texture_ != nullptr;
  const bool wet_in_raster = main && brush_.wetEdges && edges == nullptr;
  const brush::Mips* tip = (dual ? dual_tip_ : tip_).get();
  const float hardness = dual ? brush_.dualBrush.hardness : brush_.hardness;

  const Centre c0 = centre_of(dab, aliased);
  const float sin_a = std::sin(dab.angle);
  const float cos_a = std::cos(dab.angle);
  const float sx = dab.flip_x ? -1.0f : 1.0f;
  const float sy = dab.flip_y ? -1.0f : 1.0f;
  const bool squash = main && dab.tilt_squash < 0.999f;
  const float sin_t = squash ? std::sin(dab.tilt_angle) : 0.0f;
  const float cos_t = squash ? std::cos(dab.tilt_angle) : 1.0f;
  // The stretch added along the tilt direction: a squash of 0.5 gives 1, which doubles coordinates
  // there and so draws the dab half as long. The floor of 0.05 caps this at 20 times.
  const float k_squash = squash ? 1.0f / maxf(dab.tilt_squash, 0.05f) - 1.0f : 0.0f;
  const float big_r = dab.radius;
  const float s = roundness_of(dab);
  // The short half-axis, and the unit for distances below. With radius 10 and roundness 0.5, r is
  // 5, and a point at u = 10 is scaled to 5, right on the edge.
  const float r = maxf(big_r * s, 0.5f);

  enum class Kind { Square, Sampled, AliasedRound, Soft };
  // The order matters: an aliased square wins over a sampled tip, and a sampled tip over the round
  // shapes.
  const Kind kind = square ? Kind::Square : tip ? Kind::Sampled : aliased ? Kind::AliasedRound : Kind::Soft;
  const SoftProfile profile(r, hardness);
  // One sample per pixel is too coarse for a very small soft dab, so 16 are averaged.
  const bool supersample = kind == Kind::Soft && r < 3.0f;

  // Shortcut for plain round dabs, which need no rotation or extra per-pixel step; flips drop out
  // because offsets are squared. rasterize_round repeats the loop's arithmetic, so a change to
  // either shape test belongs in both.
  if ((kind == Kind::AliasedRound || kind == Kind::Soft) && !supersample && !noise && !tex_each &&
      !wet_in_raster && edges == nullptr && dab.angle == 0.0f && !squash && std::isfinite(big_r) &&
      std::isfinite(dab.roundness) && std::isfinite(r) && std::isfinite(c0.x) && std::isfinite(c0.y) &&
      std::isfinite(hardness) && std::isfinite(dab.flow)) {
    rasterize_round(dab, rect, out, hardness, aliased);
    return;
  }

  // Tip space: y up, squeezed along the pen's tilt, then turned into the tip's own frame.
  const auto to_tip = [&](float dx, float dy, float& u, float& v) {
    float x = dx;
    float y = -dy;
    if (squash) {
      // Projects the point onto the tilt direction; adding a multiple of that part stretches the
      // coordinates along the tilt alone.
      const float p = x * cos_t + y * sin_t;
      x += k_squash * p * cos_t;
      y += k_squash * p * sin_t;
    }
    u = sx * (x * cos_a + y * sin_a);
    v = sy * (y * cos_a - x * sin_a);
  };

  // The sampled tip's fitting and mip level are the same for every pixel of the dab.
  float tip_w = 0.0f, tip_h = 0.0f, g = 0.0f;
  const brush::MipLevel* level = nullptr;
  if (kind == Kind::Sampled) {
    const brush::MipLevel& l0 = tip->levels.front();
    tip_w = static_cast<float>(l0.width);
    tip_h = static_cast<float>(l0.height);
    const float m0 = maxf(tip_w, tip_h);
    // Texels per canvas pixel, fitting the tip's longer side to the diameter: 200 texels at radius
    // 50 give 2.
    g = m0 / (2.0f * big_r);
    // Picks the mip level by how far the tip is shrunk: 200 texels over 100 pixels is ratio 2,
    // level 1; at roundness 0.5 it is 4, level 2. Roundness counts as at least 0.25 here, so very
    // flat dabs don't turn too blurry.
    const float ratio = maxf(m0 / maxf(2.0f * big_r * maxf(s, 0.25f), 1.0f), 1.0f);
    const float lf = std::floor(std::log2(ratio));
    const std::size_t last = tip->levels.size() - 1;
    // Compared as floats before the cast, because converting an out-of-range float to an integer
    // is undefined.
    const std::size_t li = lf >= static_cast<float>(last) ? last
                           : lf > 0.0f                    ? static_cast<std::size_t>(lf)
                                                          : 0;
    level = &tip->levels[li];
  }
  // Squared limits let far pixels be dropped without a square root. The supersampled one needs the
  // wider margin: its corner samples lie about 0.53 pixel from the pixel centre, more than 0.5.
  const float reach_soft = (profile.extent + 0.5f) * (profile.extent + 0.5f);
  const float reach_super = (profile.extent + 0.75f) * (profile.extent + 0.75f);
  const float reach_aliased = (r + 0.5f) * (r + 0.5f);
  // Centres of four equal strips across a pixel.
  static constexpr float SUB[4] = {-0.375f, -0.125f, 0.125f, 0.375f};
  const float depth = dab.depth;
  const float tex_scale = brush_.texture.scale;

  for (std::size_t row = 0; row < h; ++row) {
    const std::int32_t py = rect.y0 + static_cast<std::int32_t>(row);
    const float dy = static_cast<float>(py) + 0.5f - c0.y;
    for (std::size_t col = 0; col < w; ++col) {
      const std::int32_t px = rect.x0 + static_cast<std::int32_t>(col);
      const float dx = static_cast<float>(px) + 0.5f - c0.x;
      float c = 0.0f;
      float rho = 0.0f;
      if (kind == Kind::Square) {
        if (!(std::abs(dy) < big_r && std::abs(dx) < big_r)) continue;
        c = 1.0f;
      } else {
        float u, v;
        to_tip(dx, dy, u, v);
        if (kind == Kind::Sampled) {
          const float tx = u * g + tip_w / 2.0f;
          const float ty = tip_h / 2.0f - (v / s) * g;
          if (tx < -1.0f || tx > tip_w + 1.0f || ty < -1.0f || ty > tip_h + 1.0f) continue;
          // Converts from full-size texels to the chosen level: tx = 50 of 200 on a level 100 wide
          // gives 25, less 0.5 for the sample centre.
          const float lx = tx / tip_w * static_cast<float>(level->width) - 0.5f;
          const float ly = ty / tip_h * static_cast<float>(level->height) - 0.5f;
          const float t = bilinear(*level, lx, ly);
          c = aliased ? (t >= 0.5f ? 1.0f : 0.0f) : t;
          // A sampled tip has no geometric rim, so its faint parts stand in for the edge.
          rho = 1.0f - t;
        } else {
          const float su = s * u;
          const float d2 = su * su + v * v;
          if (kind == Kind::AliasedRound) {
            if (d2 >= reach_aliased) continue;
            const float d = std::sqrt(d2);
            c = d <= r ? 1.0f : 0.0f;
            rho = d / r;
          } else if (!supersample) {
            if (d2 >= reach_soft) continue;
            const float d = std::sqrt(d2);
            c = profile.coverage(d);
            rho = d / r;
          } else {
            if (d2 >= reach_super) continue;
            float sum = 0.0f;
            for (float oy : SUB) {
              for (float ox : SUB) {
                float su2, sv2;
                to_tip(dx + ox, dy + oy, su2, sv2);
                const float a = s * su2;
                sum += profile.coverage(std::sqrt(a * a + sv2 * sv2));
              }
            }
            c = sum * 0.0625f;
            // The distance for wet edges comes from the pixel centre alone, not from the 16
            // samples.
            rho = std::sqrt(d2) / r;
          }
        }
        // Leaves before noise and texture, so neither can put paint outside the tip.
        if (!(c > 0.0f)) continue;
      }
      if (noise && c < 1.0f) {
        // Pushes coverage 70% of the way to on or off, with on chosen in proportion to c. At c =
        // 0.5 a pixel ends at 0.85 or 0.15, so the average holds.
        const float k = pixel_hash(px, py, 0x78C2590A171E1BC3ULL) < c ? 1.0f : 0.0f;
        c = c + 0.7f * (k - c);
      }
      if (tex_each)
        c = each_tip_combine(brush_.texture.mode, c, texture_at(*texture_, px, py, tex_scale), depth);
      if (wet_in_raster) c = wet_shape(c, rho);
      const std::size_t i = row * w + col;
      if (edges) (*edges)[i] = clampf(1.0f - rho, 0.0f, 1.0f);
      // Flow is applied last, after the nonlinear steps, so it doesn't alter the shape they give.
      out[i] = dab.flow * c;
    }
  }
}

// Draws an unrotated round or flattened dab with one test per pixel, ignoring angle, flips and
// tilt. It writes zeros as well, so the rows it covers need no clearing first; a short `out`
// limits the number of whole rows.
void rasterize_round(const Dab& dab, const geom::Rect& rect, std::span<float> out, float hardness,
                     bool aliased) noexcept {
  const std::size_t w = rect.width();
  if (w == 0) return;
  const std::size_t rows = std::min<std::size_t>(rect.height(), out.size() / w);
  const Centre c0 = centre_of(dab, aliased);
  const float s = roundness_of(dab);
  const float r = maxf(dab.radius * s, 0.5f);
  const float flow = dab.flow;
  if (aliased) {
    const float limit = (r + 0.5f) * (r + 0.5f);
    for (std::size_t row = 0; row < rows; ++row) {
      const float dy = static_cast<float>(rect.y0 + static_cast<std::int32_t>(row)) + 0.5f - c0.y;
      const float dy2 = dy * dy;
      float* o = out.data() + row * w;
      for (std::size_t col = 0; col < w; ++col) {
        const float dx = static_cast<float>(rect.x0 + static_cast<std::int32_t>(col)) + 0.5f - c0.x;
        const float sdx = s * dx;
        const float y2 = sdx * sdx + dy2;
        // For r = 2.5, an offset of (2, 1) is 2.24 away and gets full flow, while (2, 2) at 2.83
        // gets none.
        o[col] = std::sqrt(y2) <= r && y2 < limit ? flow : 0.0f;
      }
    }
    return;
  }
  const SoftProfile profile(r, hardness);
  const float limit = (profile.extent + 0.5f) * (profile.extent + 0.5f);
  for (std::size_t row = 0; row < rows; ++row) {
    const float dy = static_cast<float>(rect.y0 + static_cast<std::int32_t>(row)) + 0.5f - c0.y;
    const float dy2 = dy * dy;
    float* o = out.data() + row * w;
    for (std::size_t col = 0; col < w; ++col) {
      const float dx = static_cast<float>(rect.x0 + static_cast<std::int32_t>(col)) + 0.5f - c0.x;
      const float sdx = s * dx;
      const float y2 = sdx * sdx + dy2;
      float v = 0.0f;
      if (y2 < limit) {
        const float cov = profile.coverage(std::sqrt(y2));
        v = cov > 0.0f ? cov * flow : 0.0f;
      }
      o[col] = v;
    }
  }
}

// Reads the texture at a canvas position, repeated in both directions, so the grain stays put
// however the dabs move.
float BrushContext::texture_at(const PatternImage& tex, std::int32_t x, std::int32_t y,
                               float scale) noexcept {
  const float g = std::isnan(scale) ? 0.01f : maxf(scale, 0.01f);
  // The remainder of a negative number is negative in C++: -1 in a tile 4 wide gives -1, moved up
  // to 3.
  const auto wrap = [](std::int64_t v, std::uint32_t n) {
    const std::int64_t m = v % static_cast<std::int64_t>(n);
    return static_cast<std::size_t>(m < 0 ? m + n : m);
  };
  const auto at = [&](std::int64_t cx, std::int64_t cy) {
    return tex.values[wrap(cy, tex.height) * tex.width + wrap(cx, tex.width)];
  };
  if (g == 1.0f) return at(x, y);
  // Scales about pixel centres. At scale 2, x = 0 lands on -0.25, a quarter of the last column and
  // three quarters of column 0, which keeps the seam smooth.
  const float fx = (static_cast<float>(x) + 0.5f) / g - 0.5f;
  const float fy = (static_cast<float>(y) + 0.5f) / g - 0.5f;
  const float x0 = std::floor(fx);
  const float y0 = std::floor(fy);
  const float ax = fx - x0;
  const float ay = fy - y0;
  const auto ix = static_cast<std::int64_t>(x0);
  const auto iy = static_cast<std::int64_t>(y0);
  const float top = at(ix, iy) + (at(ix + 1, iy) - at(ix, iy)) * ax;
  const float bottom = at(ix, iy + 1) + (at(ix + 1, iy + 1) - at(ix, iy + 1)) * ax;
  return top + (bottom - top) * ay;
}

// Finishes coverage that was gathered over the stroke: wet edge, then dual brush, then texture,
// each working on the previous result. `edge` uses the scale of rasterize_into's `edges`. An
// each-tip texture is left out here because the dabs already carry it.
float BrushContext::stroke_mask_wet(bool wet, bool dual, std::int32_t x, std::int32_t y, float c, float edge,
                                    float dual_value) const noexcept {
  if (wet) c = wet_shape(c, 1.0f - edge);
  if (dual) c = mask_combine(brush_.dualBrush.mode, c, dual_value, 1.0f);
  if (texture_ && !brush_.texture.eachTip) {
    const float t = texture_at(*texture_, x, y, brush_.texture.scale);
    c = texture_combine(brush_.texture.mode, c, t, clampf(brush_.texture.depth, 0.0f, 1.0f));
  }
  return c;
}

// Where the first mask is empty the result is too, so the second can shape coverage but not add it
// elsewhere. `toward` blends by depth: LinearBurn with c = 0.8, t = 0.5 and d = 0.5 goes halfway
// from 0.8 to 0.3, giving 0.55.
float mask_combine(MaskMode mode, float c, float t, float d) noexcept {
  if (c <= 0.0f) return 0.0f;
  const auto toward = [&](float m) { return c + d * (m - c); };
  float v;
  switch (mode) {
    case MaskMode::Multiply:
      v = c * (1.0f - d + t * d);
      break;
    case MaskMode::Subtract:
      v = maxf(c - d * (1.0f - t), 0.0f);
      break;
    case MaskMode::Darken:
      v = minf(c, 1.0f - d + t * d);
      break;
    case MaskMode::Overlay:
      v = toward(c < 0.5f ? 2.0f * c * t : 1.0f - 2.0f * (1.0f - c) * (1.0f - t));
      break;
    case MaskMode::ColorDodge:
      v = toward(minf(c / maxf(1.0f - t, 0.001f), 1.0f));
      break;
    case MaskMode::ColorBurn:
      v = toward(1.0f - minf((1.0f - c) / maxf(t, 0.001f), 1.0f));
      break;
    case MaskMode::LinearBurn:
      v = toward(maxf(c + t - 1.0f, 0.0f));
      break;
    case MaskMode::HardMix:
      v = toward(c + t > 1.0f ? 1.0f : 0.0f);
      break;
    case MaskMode::LinearHeight:
      // A soft form of the Height test below: half of c at the threshold 1 - c * d, with nothing
      // or all of it from 0.125 below or above.
      v = c * clampf((t - (1.0f - c * d)) * 4.0f + 0.5f, 0.0f, 1.0f);
      break;
    case MaskMode::Height:
      v = t >= 1.0f - c * d ? c : 0.0f;
      break;
    default:
      v = c;
      break;
  }
  return clampf(v, 0.0f, 1.0f);
}

// Shares the per-tip formulas but returns early for empty coverage.
float texture_combine(MaskMode mode, float c, float t, float d) noexcept {
  if (c <= 0.0f) return 0.0f;
  return each_tip_combine(mode, c, t, d);
}

}  // namespace ostrel::paint
