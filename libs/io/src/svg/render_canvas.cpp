/*
 * Allocates the renderer's float layers and masks and works on their pixels: masking, blending,
 * compositing and converting between sRGB and linear light. make() yields a layer or mask only
 * while its rectangle fits the limits and the budget left to its thread; the charge it carries
 * gives that budget back when it is destroyed. Both composite() overloads share one row loop,
 * which loads a backdrop pixel, passes it through blend_pixel() and stores the result. The colour
 * conversions read lookup tables that are built once, on first use.
 */
#include "render_canvas.hpp"

#include <array>
#include <limits>
#include <new>

namespace ostrel::io::svg::render::detail {

using tree::BlendMode;

IRect pixel_bounds(const tree::Box& box, const tree::Affine& t, double margin) {
  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x;
  double hi_x = -lo_x, hi_y = -lo_x;
  const double xs[2] = {box.x, double{box.x} + box.width};
  const double ys[2] = {box.y, double{box.y} + box.height};
  for (double x : xs) {
    for (double y : ys) {
      const geom::Point p = t.apply({x, y});
      lo_x = std::min(lo_x, p.x);
      lo_y = std::min(lo_y, p.y);
      hi_x = std::max(hi_x, p.x);
      hi_y = std::max(hi_y, p.y);
    }
  }
  lo_x -= margin;
  lo_y -= margin;
  hi_x += margin;
  hi_y += margin;
  // If all corners map to NaN, min and max leave the starting infinities in place, so this one
  // test catches NaN as well as overflow.
  if (!(std::isfinite(lo_x) && std::isfinite(lo_y) && std::isfinite(hi_x) && std::isfinite(hi_y))) return {};
  // Far beyond any target: keep the numbers in range, the working area cuts them anyway.
  static constexpr double FAR_OUT = 1e12;
  const auto clampd = [](double v) { return std::clamp(v, -FAR_OUT, FAR_OUT); };
  return {static_cast<std::int64_t>(std::floor(clampd(lo_x))),
          static_cast<std::int64_t>(std::floor(clampd(lo_y))),
          static_cast<std::int64_t>(std::ceil(clampd(hi_x))),
          static_cast<std::int64_t>(std::ceil(clampd(hi_y)))};
}

// The counter belongs to a thread, so a layer or mask has to be copied and destroyed on the thread
// that made it; elsewhere its charge would come off another thread's budget.
std::uint64_t& Charge::live() noexcept {
  thread_local std::uint64_t units = 0;
  return units;
}

std::optional<Layer> Layer::make(const IRect& rect) {
  if (rect.empty() || rect.area() > MAX_LAYER_PIXELS || !Charge::fits(rect.area())) return std::nullopt;
  try {
    Layer l;
    l.rect = rect;
    l.px.assign(static_cast<std::size_t>(rect.area()) * 4, 0.0f);
    // Charged only after the allocation has succeeded: if assign() throws, the budget is
    // untouched.
    l.charge = Charge(rect.area());
    return l;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::optional<Mask> Mask::make(const IRect& rect, float value) {
  // A mask pixel takes 4 bytes against a layer's 16, hence the quarter. The extra unit rounds up,
  // so a tiny mask still costs something: 10 × 10 pixels charge 26 units.
  if (rect.empty() || rect.area() > MAX_LAYER_PIXELS || !Charge::fits(rect.area() / 4 + 1))
    return std::nullopt;
  try {
    Mask m;
    m.rect = rect;
    m.v.assign(static_cast<std::size_t>(rect.area()), value);
    m.charge = Charge(rect.area() / 4 + 1);
    return m;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

void apply_mask(Layer& layer, const Mask& mask) {
  const IRect& r = layer.rect;
  const IRect in = r.intersect(mask.rect);
  for (std::int64_t y = r.y0; y < r.y1; ++y) {
    float* p = layer.row(y);
    // When the two rectangles do not meet, `in` is all zeros and this holds for every y. The whole
    // layer is then cleared before a row of the mask is ever addressed.
    if (y < in.y0 || y >= in.y1) {
      std::fill(p, p + r.width() * 4, 0.0f);
      continue;
    }
    const float* m = mask.row(y) + (in.x0 - mask.rect.x0);
    std::fill(p, p + (in.x0 - r.x0) * 4, 0.0f);
    float* q = p + (in.x0 - r.x0) * 4;
    for (std::int64_t x = in.x0; x < in.x1; ++x, q += 4, ++m) {
      q[0] *= *m;
      q[1] *= *m;
      q[2] *= *m;
      q[3] *= *m;
    }
    std::fill(q, p + r.width() * 4, 0.0f);
  }
}

float blend_channel(BlendMode mode, float cb, float cs) noexcept {
  switch (mode) {
    case BlendMode::Multiply:
      return cb * cs;
    case BlendMode::Screen:
      return cb + cs - cb * cs;
    case BlendMode::Overlay:
      // Overlay is hard light with the layers swapped, so the backdrop decides between multiply
      // and screen: cb = 0.25, cs = 0.8 gives 0.8 × 2 × 0.25 = 0.4.
      return blend_channel(BlendMode::HardLight, cs, cb);
    case BlendMode::Darken:
      return std::min(cb, cs);
    case BlendMode::Lighten:
      return std::max(cb, cs);
    case BlendMode::ColorDodge:
      // The order of the two tests matters: a black backdrop stays black even under a full source,
      // and past the second one 1 - cs cannot be zero.
      if (cb <= 0) return 0;
      if (cs >= 1) return 1;
      return std::min(1.0f, cb / (1 - cs));
    case BlendMode::ColorBurn:
      if (cb >= 1) return 1;
      if (cs <= 0) return 0;
      return 1 - std::min(1.0f, (1 - cb) / cs);
    case BlendMode::HardLight:
      if (cs <= 0.5f) return cb * 2 * cs;
      return blend_channel(BlendMode::Screen, cb, 2 * cs - 1);
    case BlendMode::SoftLight: {
      if (cs <= 0.5f) return cb - (1 - 2 * cs) * cb * (1 - cb);
      const float d = cb <= 0.25f ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case BlendMode::Difference:
      return std::fabs(cb - cs);
    case BlendMode::Exclusion:
      return cb + cs - 2 * cb * cs;
    default:
      return cs;
  }
}

namespace {

float lum(const float* c) noexcept {
  return 0.3f * c[0] + 0.59f * c[1] + 0.11f * c[2];
}

// Pulls the channels towards the luminosity l until they fit 0..1, which keeps l as it was. (1.2,
// 0.6, 0.6) has l = 0.78 and becomes about (1, 0.686, 0.686). l, n and x are taken before any
// channel changes.
void clip_color(float* c) noexcept {
  const float l = lum(c);
  const float n = std::min({c[0], c[1], c[2]});
  const float x = std::max({c[0], c[1], c[2]});
  if (n < 0) {
    for (int i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * l / (l - n);
  }
  if (x > 1) {
    for (int i = 0; i < 3; ++i) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
  }
}

void set_lum(const float* c, float l, float* out) noexcept {
  const float d = l - lum(c);
  for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
  clip_color(out);
}

float sat(const float* c) noexcept {
  return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

void set_sat(const float* c, float s, float* out) noexcept {
  int mx = 0, mn = 0;
  for (int i = 1; i < 3; ++i) {
    if (c[i] > c[mx]) mx = i;
    if (c[i] < c[mn]) mn = i;
  }
  // With strict comparisons both indices stay equal only if all three channels are equal: a grey,
  // which has no hue to stretch and would divide by a zero range.
  if (mx == mn) {
    out[0] = out[1] = out[2] = 0;
    return;
  }
  // The indices 0, 1 and 2 add up to 3, so this is the remaining one. For c = (0.2, 0.8, 0.5) and
  // s = 0.3 the result is (0, 0.3, 0.15).
  const int md = 3 - mx - mn;
  const float range = c[mx] - c[mn];
  out[md] = (c[md] - c[mn]) * s / range;
  out[mx] = s;
  out[mn] = 0;
}

}  // namespace

void blend_nonseparable(BlendMode mode, const float* b, const float* s, float* out) noexcept {
  float t[3];
  switch (mode) {
    case BlendMode::Hue:
      set_sat(s, sat(b), t);
      set_lum(t, lum(b), out);
      return;
    case BlendMode::Saturation:
      set_sat(b, sat(s), t);
      set_lum(t, lum(b), out);
      return;
    case BlendMode::Color:
      set_lum(s, lum(b), out);
      return;
    case BlendMode::Luminosity:
      set_lum(b, lum(s), out);
      return;
    default:
      out[0] = s[0];
      out[1] = s[1];
      out[2] = s[2];
  }
}

void blend_pixel(BlendMode mode, const float* s, float* d) noexcept {
  const float as = s[3], ab = d[3];
  // Over an empty backdrop every mode comes down to plain source-over, and leaving here avoids
  // dividing by ab = 0 below.
  if (mode == BlendMode::Normal || ab <= 0) {
    const float k = 1 - as;
    for (int i = 0; i < 4; ++i) d[i] = s[i] + d[i] * k;
    return;
  }
  if (as <= 0) return;
  float cs[3], cb[3], bl[3];
  for (int i = 0; i < 3; ++i) {
    cs[i] = unit(s[i] / as);
    cb[i] = unit(d[i] / ab);
  }
  // Relies on the enum placing the non-separable modes from Hue onwards; a separable mode added
  // after Hue would end up in the default branch and just return the source.
  if (mode >= BlendMode::Hue) {
    blend_nonseparable(mode, cb, cs, bl);
  } else {
    for (int i = 0; i < 3; ++i) bl[i] = blend_channel(mode, cb[i], cs[i]);
  }
  // The blended colour counts only where both layers cover. Multiply with s = 0.4 at alpha 0.5
  // over d = 0.5 at alpha 1: the straight values 0.8 and 0.5 give 0.4, and the result is 0 + 0.25
  // + 0.2 = 0.45.
  for (int i = 0; i < 3; ++i) d[i] = (1 - ab) * s[i] + (1 - as) * d[i] + as * ab * bl[i];
  d[3] = as + ab - as * ab;
}

namespace {

template <class Load, class Store>
void composite_rows(const Layer& src, const IRect& dst_rect, float opacity, BlendMode mode, Load load,
                    Store store) {
  const IRect in = src.rect.intersect(dst_rect);
  if (in.empty() || opacity <= 0) return;
  for (std::int64_t y = in.y0; y < in.y1; ++y) {
    const float* s = src.at(in.x0, y);
    for (std::int64_t x = in.x0; x < in.x1; ++x, s += 4) {
      if (s[3] <= 0) continue;
      float sp[4] = {s[0] * opacity, s[1] * opacity, s[2] * opacity, s[3] * opacity};
      float d[4];
      load(x, y, d);
      blend_pixel(mode, sp, d);
      store(x, y, d);
    }
  }
}

}  // namespace

void composite(const Layer& src, Layer& dst, float opacity, BlendMode mode) {
  composite_rows(
      src, dst.rect, opacity, mode,
      [&](std::int64_t x, std::int64_t y, float* d) { std::copy_n(dst.at(x, y), 4, d); },
      [&](std::int64_t x, std::int64_t y, const float* d) {
        float* p = dst.at(x, y);
        for (int i = 0; i < 4; ++i) p[i] = unit(d[i]);
      });
}

void composite(const Layer& src, const Target& dst, float opacity, BlendMode mode) {
  const IRect rect{0, 0, dst.width, dst.height};
  const auto pixel = [&](std::int64_t x, std::int64_t y) {
    return dst.rgba.data() + (static_cast<std::size_t>(y) * dst.width + static_cast<std::size_t>(x)) * 4;
  };
  composite_rows(
      src, rect, opacity, mode,
      [&](std::int64_t x, std::int64_t y, float* d) {
        const std::uint8_t* p = pixel(x, y);
        for (int i = 0; i < 4; ++i) d[i] = p[i] / 255.0f;
      },
      [&](std::int64_t x, std::int64_t y, const float* d) {
        std::uint8_t* p = pixel(x, y);
        const float a = unit(d[3]);
        p[3] = static_cast<std::uint8_t>(a * 255 + 0.5f);
        // Limiting to the alpha keeps the stored pixel validly premultiplied and the cast in
        // range; adding 0.5 rounds, so 1.0 gives 255 and 0.5 gives 128.
        for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(limit(d[i], 0.0f, a) * 255 + 0.5f);
        for (int i = 0; i < 3; ++i) p[i] = std::min(p[i], p[3]);
      });
}

namespace {

constexpr int LUT = 4096;

struct Tables {
  // One entry more than there are steps, so that the interpolation can read entry i + 1 at the top
  // end.
  std::array<float, LUT + 1> lin{}, srgb{};
  Tables() {
    for (int i = 0; i <= LUT; ++i) {
      const double v = static_cast<double>(i) / LUT;
      lin[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
      srgb[i] = static_cast<float>(v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055);
    }
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

float lookup(const std::array<float, LUT + 1>& t, float v) noexcept {
  const float f = unit(v) * LUT;
  // For v = 1, f is 4096; i is held at 4095 and w becomes 1, which returns the last entry without
  // reading past it.
  const int i = std::min(static_cast<int>(f), LUT - 1);
  const float w = f - static_cast<float>(i);
  return t[i] + (t[i + 1] - t[i]) * w;
}

}  // namespace

float to_linear(float v) noexcept {
  return lookup(tables().lin, v);
}
float to_srgb(float v) noexcept {
  return lookup(tables().srgb, v);
}

void convert_layer(Layer& layer, bool to_linear_light) {
  const auto& t = to_linear_light ? tables().lin : tables().srgb;
  for (std::size_t i = 0; i < layer.px.size(); i += 4) {
    float* p = layer.px.data() + i;
    const float a = p[3];
    if (a <= 0) continue;
    // The curve applies to straight colour, so alpha is divided out first and multiplied back
    // after; alpha itself is not converted.
    for (int c = 0; c < 3; ++c) p[c] = lookup(t, p[c] / a) * a;
  }
}

}  // namespace ostrel::io::svg::render::detail
