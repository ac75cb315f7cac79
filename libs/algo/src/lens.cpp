/*
 * Resamples an image through a lens model by inverse mapping: each output pixel asks where in the
 * source its red, green and blue come from and by what gain to scale them. LensMap turns the
 * parameters into that mapping, and correct() hands it to remap(), which accepts any block
 * sampler. remap() works in batches of blocks: it first computes a block's samples and the source
 * region they touch, then renders from that region, then writes the finished blocks in order. The
 * region has to be known before rendering, because it sets both what is read and how blocks are
 * grouped for memory. generic_profile() and auto_scale() only prepare parameters and touch no
 * pixels.
 */
#include "ostrel/algo/lens.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "ostrel/base/number_format.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/tile_budget.hpp"
#include "warp_support/budget_groups.hpp"
#include "warp_support/kernels.hpp"

namespace ostrel::algo::lens {
namespace {

using color::ColorMode;
using geom::Point;
using geom::Rect;

constexpr std::int32_t BLOCK = 128;

struct Row {
  double f, k1, k2, a1, a2;
};
// Must stay in ascending order of f, since generic_profile finds the bracketing pair by walking
// forward.
constexpr Row TABLE[] = {
    {12, -0.16, 0.04, -0.6, 0.15},    {16, -0.11, 0.025, -0.5, 0.12}, {24, -0.06, 0.012, -0.38, 0.08},
    {35, -0.025, 0.004, -0.28, 0.05}, {50, 0, 0, -0.22, 0.04},        {85, 0.012, 0, -0.16, 0.02},
    {200, 0.02, 0, -0.1, 0.01},
};

using warp_support::catmull_rom;
using warp_support::whole;

// The source pixels one block reads, premultiplied when the source has alpha.
struct Region {
  Rect rect;
  std::vector<float> samples;
  // Includes alpha, which is the last channel of each interleaved pixel.
  std::size_t channels = 0;
};

// The 4 × 4 cubic taps at a source position, clamped into the source rectangle and the region.
struct Taps {
  // Offsets from the region's corner, not image coordinates, so they index Region::samples
  // directly.
  std::array<std::size_t, 4> cols, rows;
  std::array<double, 4> wx, wy;
};

// Pixel centres sit at half coordinates: position 10.5 becomes x = 10 with fraction 0 and taps on
// columns 9 to 12, before clamping and before the region's corner is subtracted.
Taps taps_at(const Point& p, const Rect& src, const Region& region) {
  // Positions past the border are pulled to the outermost pixel centre, which repeats the edge
  // pixels outwards. Any fading at the border is left to render_block.
  const double x = std::clamp(p.x - 0.5, double(src.x0), double(src.x1) - 1);
  const double y = std::clamp(p.y - 0.5, double(src.y0), double(src.y1) - 1);
  const double fx = std::floor(x), fy = std::floor(y);
  Taps t;
  t.wx = catmull_rom(x - fx);
  t.wy = catmull_rom(y - fy);
  const auto ix = static_cast<std::int64_t>(fx), iy = static_cast<std::int64_t>(fy);
  for (std::int64_t i = 0; i < 4; ++i) {
    // Taps that hang over the region repeat its border column or row, so the index is in range
    // even for a region one pixel wide.
    t.cols[i] = static_cast<std::size_t>(
        std::clamp<std::int64_t>(ix - 1 + i, region.rect.x0, std::int64_t{region.rect.x1} - 1) -
        region.rect.x0);
    t.rows[i] = static_cast<std::size_t>(
        std::clamp<std::int64_t>(iy - 1 + i, region.rect.y0, std::int64_t{region.rect.y1} - 1) -
        region.rect.y0);
  }
  return t;
}

// Channels [first, first + count) interpolated at the taps, into out[0 .. count).
void interpolate(const Taps& t, const Region& region, std::size_t first, std::size_t count, double* out) {
  const std::size_t width = region.rect.width(), c = region.channels;
  for (std::size_t k = 0; k < count; ++k) out[k] = 0;
  for (std::size_t j = 0; j < 4; ++j) {
    if (t.wy[j] == 0) continue;
    const float* row = region.samples.data() + t.rows[j] * width * c;
    for (std::size_t i = 0; i < 4; ++i) {
      const double w = t.wx[i] * t.wy[j];
      // Skipping zero weights saves work and keeps an infinite or NaN pixel that has no share in
      // the result from turning it into NaN.
      if (w == 0) continue;
      const float* px = row + t.cols[i] * c + first;
      for (std::size_t k = 0; k < count; ++k) out[k] += w * px[k];
    }
  }
}

// What stays fixed while the blocks render.
struct Plan {
  // Held by reference, so the source must outlive the plan.
  const raster::Surface& source;
  Rect src;
  Edge edge;
  ColorMode mode;
  std::size_t colors = 0;  // colour channels
  bool source_alpha = false;
  bool out_alpha = false;
  bool clamp_values = true;  // integer sample types keep 0..1
  bool fringes = false;      // RGB and Indexed fetch red and blue apart
  std::vector<float> fill;   // the output's pixel for positions without a sample
};

// A block's samples and the source region they read (empty when no pixel has a sample).
struct Prepared {
  std::vector<LensSample> samples;
  Rect region;
};

// Runs the sampler over the block and bounds the positions of all three colours over the valid
// samples. With no valid sample the region stays empty, and render_block then reads nothing from
// the source.
Prepared prepare_block(const Plan& plan, const Rect& block, BlockSampler sampler) {
  Prepared prepared;
  prepared.samples.resize(block.area());
  sampler(block, prepared.samples);
  const std::vector<LensSample>& samples = prepared.samples;

  double lo_x = std::numeric_limits<double>::infinity(), lo_y = lo_x, hi_x = -lo_x, hi_y = -lo_x;
  bool any = false;
  for (const LensSample& s : samples) {
    if (!s.valid) continue;
    any = true;
    for (const Point& p : {s.red, s.green, s.blue}) {
      // fmin and fmax ignore a NaN operand, so one bad position does not spoil the bounds for the
      // rest of the block.
      lo_x = std::fmin(lo_x, p.x);
      hi_x = std::fmax(hi_x, p.x);
      lo_y = std::fmin(lo_y, p.y);
      hi_y = std::fmax(hi_y, p.y);
    }
  }
  if (any) {
    const Rect& s = plan.src;
    const auto span = [](double lo, double hi, std::int32_t a, std::int32_t b) {
      // Infinite bounds, also left when every position was NaN, fall back to the full source
      // extent.
      if (!std::isfinite(lo) || !std::isfinite(hi)) return std::pair{a, b};
      // The margin covers the cubic footprint with room to spare: lo = 10.2 starts the region at
      // 7, while the first tap is column 8. The clamps leave at least one pixel even when all
      // positions miss the source; for a source of 0 to 100 and positions at 150, that is column
      // 99.
      const std::int64_t from = std::clamp<std::int64_t>(whole(std::floor(lo)) - 3, a, std::int64_t{b} - 1);
      const std::int64_t to = std::clamp<std::int64_t>(whole(std::ceil(hi)) + 4, from + 1, b);
      return std::pair{static_cast<std::int32_t>(from), static_cast<std::int32_t>(to)};
    };
    const auto [x0, x1] = span(lo_x, hi_x, s.x0, s.x1);
    const auto [y0, y1] = span(lo_y, hi_y, s.y0, s.y1);
    prepared.region = {x0, y0, x1, y1};
  }
  return prepared;
}

std::vector<float> render_block(const Plan& plan, const Rect& block, const Prepared& prep) {
  const std::size_t n = block.area();
  const std::size_t oc = plan.colors + (plan.out_alpha ? 1 : 0);
  std::vector<float> out(n * oc);
  const std::vector<LensSample>& samples = prep.samples;
  Region region;
  if (!prep.region.is_empty()) {
    region.rect = prep.region;
    region.channels = plan.source.format().channels();
    plan.source.read_region_into(region.rect, region.samples);
    if (plan.source_alpha) {
      const std::size_t c = region.channels;
      // Weighting colour by alpha before interpolation keeps the hidden colour of transparent
      // pixels from bleeding into visible neighbours. The division by `a` below undoes it.
      for (std::size_t i = 0; i < region.samples.size(); i += c) {
        for (std::size_t k = 0; k + 1 < c; ++k) region.samples[i + k] *= region.samples[i + c - 1];
      }
    }
  }

  const bool fill_mode = plan.edge.kind == Edge::Kind::Fill;
  const bool extension = plan.edge.kind == Edge::Kind::Extension;
  const float fill_alpha = plan.out_alpha ? plan.fill[plan.colors] : 1.0f;
  const Rect& src = plan.src;
  // Both buffers have eight slots, and `all` receives every source channel, so a format may not
  // have more than eight.
  std::array<double, 8> all{};
  std::array<double, 8> v{};
  for (std::size_t i = 0; i < n; ++i) {
    float* o = out.data() + i * oc;
    const LensSample& s = samples[i];
    if (!s.valid) {
      std::copy_n(plan.fill.begin(), oc, o);
      continue;
    }
    // Coverage by the source, taken at the green position. It ramps over one pixel centred on the
    // border: 1 from half a pixel inside, 0.5 on the border, 0.25 a quarter pixel outside.
    // Extension keeps 1 everywhere, so its edge pixels repeat without fading.
    double c = 1;
    if (!extension) {
      const double gx = s.green.x, gy = s.green.y;
      c = std::clamp(std::min(gx - src.x0, src.x1 - gx) + 0.5, 0.0, 1.0) *
          std::clamp(std::min(gy - src.y0, src.y1 - gy) + 0.5, 0.0, 1.0);
      if (std::isnan(c)) c = 0;
    }
    const Taps green = taps_at(s.green, src, region);
    // Separate fetches are made only where the positions really differ; otherwise the green taps
    // serve all channels.
    const bool apart = plan.fringes && (s.red != s.green || s.blue != s.green);
    interpolate(green, region, 0, region.channels, all.data());
    double a = 1;
    // The cubic weights can overshoot, so interpolated alpha may fall outside 0..1.
    if (plan.source_alpha) a = std::clamp(all[region.channels - 1], 0.0, 1.0);
    for (std::size_t k = 0; k < plan.colors; ++k) v[k] = all[k];
    if (apart) {
      interpolate(taps_at(s.red, src, region), region, 0, 1, &v[0]);
      interpolate(taps_at(s.blue, src, region), region, 2, 1, &v[2]);
    }
    const double g = s.gain;
    for (std::size_t k = 0; k < plan.colors; ++k) {
      double x = v[k];
      if (plan.source_alpha) x = a > 1e-6 ? x / a : 0;
      // CMYK stores ink, so the gain acts on the light left over: ink 0.6 at gain 1.5 becomes 1 -
      // 1.5 × 0.4 = 0.4. In Lab only the first channel is scaled, which leaves the colour axes
      // alone.
      if (plan.mode == ColorMode::Cmyk) {
        x = 1 - g * (1 - x);
      } else if (plan.mode != ColorMode::Lab || k == 0) {
        x = g * x;
      }
      if (plan.clamp_values) x = std::clamp(x, 0.0, 1.0);
      v[k] = x;
    }
    // Blends image and fill by coverage, each weighted by its own alpha, then divides by the
    // combined alpha because the output is not premultiplied. An opaque pixel at c = 0.25 over an
    // opaque fill is one quarter image.
    if (fill_mode && c < 1) {
      const double alpha = c * a + (1 - c) * fill_alpha;
      for (std::size_t k = 0; k < plan.colors; ++k) {
        o[k] = alpha > 1e-6 ? static_cast<float>((c * a * v[k] + (1 - c) * fill_alpha * plan.fill[k]) / alpha)
                            : 0.0f;
      }
      if (plan.out_alpha) o[plan.colors] = static_cast<float>(alpha);
    } else {
      // Here coverage goes into alpha alone and colour stays at full strength. Without an output
      // alpha it has no effect.
      for (std::size_t k = 0; k < plan.colors; ++k) o[k] = static_cast<float>(v[k]);
      if (plan.out_alpha) o[plan.colors] = static_cast<float>(c * a);
    }
  }
  return out;
}

}  // namespace

// Folds profile and sliders into one set of coefficients. The profile's parts count only when
// their switch is on, while the sliders are added on top and work without a profile.
LensMap::LensMap(const LensParams& params, const Rect& image) {
  cx_ = (double(image.x0) + image.x1) / 2;
  cy_ = (double(image.y0) + image.y1) / 2;
  const double theta = params.angle * 0.017453292519943295;
  sin_ = std::sin(theta);
  cos_ = std::cos(theta);
  // Half the diagonal, so an image corner is at normalized radius 1 and the coefficients do not
  // depend on image size. The minimum of 1 keeps the divisions in sample() defined for tiny
  // images.
  radius_ = std::max(std::hypot(double(image.width()), double(image.height())), 2.0) / 2;
  k1_ = k2_ = p1_ = p2_ = a1_ = a2_ = a3_ = ca_red_ = ca_blue_ = 0;
  if (const auto& p = params.profile) {
    if (params.correct_distortion) {
      k1_ = p->k1;
      k2_ = p->k2;
      p1_ = p->p1;
      p2_ = p->p2;
    }
    if (params.correct_vignette) {
      a1_ = p->a1;
      a2_ = p->a2;
      a3_ = p->a3;
    }
    if (params.correct_ca) {
      ca_red_ = p->ca_red;
      ca_blue_ = p->ca_blue;
    }
  }
  // A slider at 100 adds -0.25 to k1; the two colour sliders at 100 each change their scale factor
  // by -0.004.
  k1_ += params.distortion * (-0.25 / 100);
  ca_red_ += params.red_cyan * -0.00004;
  ca_blue_ += params.blue_yellow * -0.00004;
  vignette_amount_ = params.vignette_amount / 100;
  vignette_midpoint_ = std::clamp(params.vignette_midpoint, 0.0, 100.0) / 100;
  h_ = params.horizontal / 200;
  v_ = params.vertical / 200;
  s_ = std::clamp(params.scale / 100, 0.05, 20.0);
}

// Maps an output position to source positions. Scale and rotation are undone about the centre,
// then perspective is applied, then radial and tangential distortion. The order matters, as each
// step takes the coordinates left by the one before. Gain is worked out from the distorted radius,
// that is, from the place read in the source.
LensSample LensMap::sample(double x, double y) const noexcept {
  const double a = (x - cx_) / s_, b = (y - cy_) / s_;
  double u = (a * cos_ + b * sin_) / radius_;
  double w = (b * cos_ - a * sin_) / radius_;
  const double d = 1 + h_ * u + v_ * w;
  // Near or beyond the perspective horizon the division would blow up or flip the image, so there
  // is no sample. The negated test also catches NaN.
  if (!(d > 0.05)) return {};
  u /= d;
  w /= d;
  const double r2 = u * u + w * w;
  // With k1 = -0.16 and k2 = 0.04, the corner at r2 = 1 gets 0.88 and so reads the source at 88 %
  // of its radius.
  const double radial = 1 + k1_ * r2 + k2_ * r2 * r2;
  const double xd = u * radial + 2 * p1_ * u * w + p2_ * (r2 + 2 * u * u);
  const double yd = w * radial + p1_ * (r2 + 2 * w * w) + 2 * p2_ * u * w;
  const double dd = xd * xd + yd * yd;
  double g = 1;  // 2^0 without a vignette slider
  if (vignette_amount_ != 0) {
    // The slider's effect starts at radius m0 and rises smoothly to full strength at radius 1. A
    // midpoint of 0.5 puts m0 at 0.45, and an amount of 1 gives a gain of 2^1.5, about 2.83, at
    // the corner.
    const double m0 = 0.9 * (1 - vignette_midpoint_);
    const double t = std::clamp((std::sqrt(dd) - m0) / (1 - m0 + 1e-9), 0.0, 1.0);
    g = std::exp2(1.5 * vignette_amount_ * t * t * (3 - 2 * t));
  }
  LensSample s;
  s.valid = true;
  // Divides out the profile's falloff: a1 = -0.6 and a2 = 0.15 leave 0.55 of the light at dd = 1,
  // so the gain is about 1.82. The floor of 0.05 caps this part at a factor of 20.
  s.gain = g / std::max(1 + a1_ * dd + a2_ * dd * dd + a3_ * dd * dd * dd, 0.05);
  s.green = {cx_ + radius_ * xd, cy_ + radius_ * yd};
  // Fringes are modelled as a slightly different magnification about the centre. A zero
  // coefficient multiplies by exactly 1, so the position equals green's and render_block can share
  // the taps.
  s.red = {cx_ + radius_ * xd * (1 + ca_red_), cy_ + radius_ * yd * (1 + ca_red_)};
  s.blue = {cx_ + radius_ * xd * (1 + ca_blue_), cy_ + radius_ * yd * (1 + ca_blue_)};
  return s;
}

// Fills `out` row by row with samples at pixel centres; it needs room for block.area() entries.
void LensMap::sample_block(const Rect& block, std::span<LensSample> out) const noexcept {
  std::size_t i = 0;
  for (std::int32_t y = block.y0; y < block.y1; ++y) {
    for (std::int32_t x = block.x0; x < block.x1; ++x) out[i++] = sample(double(x) + 0.5, double(y) + 0.5);
  }
}

// Interpolates between the two table rows around the focal length. The name shows the value as
// given, while the coefficients use it limited to 12 to 200, with NaN taken as 50. Fields the
// table lacks keep their defaults.
LensProfile generic_profile(double focal_length) {
  LensProfile p;
  p.name = fmt::format("Generic Lens ({} mm equivalent)", base::format_number(focal_length));
  const double f = std::clamp(std::isnan(focal_length) ? 50.0 : focal_length, 12.0, 200.0);
  std::size_t hi = 1;
  while (hi + 1 < std::size(TABLE) && f > TABLE[hi].f) ++hi;
  const Row& a = TABLE[hi - 1];
  const Row& b = TABLE[hi];
  // Interpolation is linear in log f: 70 lies between 50 and 85 at t = 0.634, not 0.571, which
  // gives k1 of about 0.0076.
  const double t = (std::log(f) - std::log(a.f)) / (std::log(b.f) - std::log(a.f));
  const auto lerp = [t](double x, double y) { return x + (y - x) * t; };
  p.k1 = lerp(a.k1, b.k1);
  p.k2 = lerp(a.k2, b.k2);
  p.a1 = lerp(a.a1, b.a1);
  p.a2 = lerp(a.a2, b.a2);
  return p;
}

// Looks for the smallest scale, from the current one up, at which the output's border no longer
// reads outside the image. It returns the current scale at once if that already passes.
double auto_scale(const LensParams& params, const Rect& image) {
  const auto acceptable = [&](double scale) {
    LensParams p = params;
    p.scale = scale;
    const LensMap map(p, image);
    const double x0 = image.x0, y0 = image.y0, x1 = image.x1, y1 = image.y1;
    const auto inside = [&](double x, double y) {
      const LensSample s = map.sample(x, y);
      return s.valid && s.green.x >= x0 - 0.5 && s.green.x <= x1 + 0.5 && s.green.y >= y0 - 0.5 &&
             s.green.y <= y1 + 0.5;
    };
    // Tests 41 points along each side, corners included, by their green position only and with
    // half a pixel of tolerance.
    for (int i = 0; i <= 40; ++i) {
      const double t = i / 40.0;
      const double x = x0 + t * (x1 - x0), y = y0 + t * (y1 - y0);
      if (!inside(x, y0) || !inside(x, y1) || !inside(x0, y) || !inside(x1, y)) return false;
    }
    return true;
  };
  const double own = params.scale;
  if (acceptable(own)) return own;
  double hi = own;
  while (hi < 400 && !acceptable(hi)) hi *= 1.25;
  double lo = own;
  // Bisects between the starting scale and the enlarged one. hi moves only to scales that passed,
  // so returning it, and not the midpoint, keeps the result on the passing side. From 100 to 125,
  // thirty halvings leave a gap far below any visible difference.
  for (int i = 0; i < 30; ++i) {
    const double mid = (lo + hi) / 2;
    if (acceptable(mid)) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

raster::Surface remap(const raster::Surface& source, const Rect& source_rect, const Rect& output_rect,
                      const Edge& edge, BlockSampler sampler) {
  const color::PixelFormat in = source.format();
  // Transparency needs somewhere to put the coverage, so it adds alpha even when the source has
  // none.
  const color::PixelFormat format{in.mode, in.sample, in.alpha || edge.kind == Edge::Kind::Transparency};
  raster::Surface output(format);
  if (output_rect.is_empty() || source_rect.is_empty()) return output;
  // Asked for the whole output before any rendering, so a refusal costs no work.
  if (!raster::tile_budget::admit_tiles(output_rect.tiles().size(), format)) throw std::bad_alloc();

  Plan plan{source, source_rect, edge, in.mode};
  plan.colors = color::channels(in.mode);
  plan.source_alpha = in.alpha;
  plan.out_alpha = format.alpha;
  plan.clamp_values = in.sample != color::SampleType::F32;
  plan.fringes = in.mode == ColorMode::Rgb || in.mode == ColorMode::Indexed;
  // Zeros, and so transparent where there is alpha, stand for positions without a sample unless
  // the edge kind supplies a colour.
  plan.fill.assign(format.channels(), 0.0f);
  if (edge.kind == Edge::Kind::Fill) plan.fill = raster::from_rgba(format, edge.color);

  std::vector<Rect> blocks;
  // The counters are 64-bit so that adding BLOCK near the top of the 32-bit range cannot overflow;
  // the sum is cut to the output before it is narrowed.
  for (std::int64_t y = output_rect.y0; y < output_rect.y1; y += BLOCK) {
    for (std::int64_t x = output_rect.x0; x < output_rect.x1; x += BLOCK) {
      blocks.push_back({static_cast<std::int32_t>(x), static_cast<std::int32_t>(y),
                        static_cast<std::int32_t>(std::min<std::int64_t>(x + BLOCK, output_rect.x1)),
                        static_cast<std::int32_t>(std::min<std::int64_t>(y + BLOCK, output_rect.y1))});
    }
  }
  // Blocks are rendered a batch at a time and written in order: their samples first, then their
  // pixels in groups whose source regions together stay within the budget, so the finished pixels
  // and the regions held at once stay bounded whatever the image size or the distortion.
  const std::size_t batch = std::max<std::size_t>(base::worker_count() * 8, 1);
  std::vector<Prepared> prep;
  std::vector<std::vector<float>> done;
  std::vector<std::uint64_t> bytes;
  const std::uint64_t per_pixel = std::uint64_t{in.channels()} * sizeof(float);
  for (std::size_t first = 0; first < blocks.size(); first += batch) {
    const std::size_t count = std::min(batch, blocks.size() - first);
    prep.assign(count, {});
    done.assign(count, {});
    // The sampler may be called for several blocks at once, so it must not change shared state.
    // Each call writes only its own slot.
    base::parallel_for(count,
                       [&](std::size_t i) { prep[i] = prepare_block(plan, blocks[first + i], sampler); });
    bytes.assign(count, 0);
    for (std::size_t i = 0; i < count; ++i) bytes[i] = prep[i].region.area() * per_pixel;
    warp_support::in_budget_groups(bytes, [&](std::size_t i) {
      done[i] = render_block(plan, blocks[first + i], prep[i]);
      // A rendered block no longer needs its samples, so they are released before the rest of the
      // batch finishes.
      prep[i].samples = {};
    });
    for (std::size_t i = 0; i < count; ++i) output.write_region(blocks[first + i], done[i]);
  }
  output.prune();
  return output;
}

raster::Surface correct(const raster::Surface& source, const Rect& image, const LensParams& params) {
  const LensMap map(params, image);
  // The same rectangle serves as source and output, so the result keeps the image's bounds. The
  // lambda may hold `map` by reference because remap finishes all sampling before it returns.
  return remap(source, image, image, params.edge,
               [&](const Rect& block, std::span<LensSample> out) { map.sample_block(block, out); });
}

}  // namespace ostrel::algo::lens
