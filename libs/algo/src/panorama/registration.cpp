#include "ostrel/algo/panorama/registration.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <limits>
#include <utility>

#include "ostrel/algo/panorama/matching.hpp"
#include "ostrel/algo/panorama/overlap.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "tile_runs.hpp"

namespace ostrel::algo::panorama {

LumaAlpha luma_alpha(const raster::Surface& surface, const geom::Rect& rect, std::size_t step) {
  const std::size_t k = std::max<std::size_t>(step, 1);
  const std::size_t w = rect.width(), h = rect.height();
  LumaAlpha out;
  if (w == 0 || h == 0) {
    out.luma.assign(1, 0.0f);
    out.alpha.assign(1, 0.0f);
    return out;
  }
  out.width = (w + k - 1) / k;
  out.height = (h + k - 1) / k;
  out.luma.assign(out.width * out.height, 0.0f);
  out.alpha.assign(out.width * out.height, 0.0f);
  const color::PixelFormat format = surface.format();
  const std::size_t rows = (h + k - 1) / k;
  std::vector<std::size_t> cell_of(w);
  for (std::size_t x = 0; x < w; ++x) cell_of[x] = x / k;
  // 8-bit grey and RGB pixels are read from their tiles through tables of each byte's share of the
  // luma: the products the decoded samples give.
  const bool bytes = format.sample == color::SampleType::U8 &&
                     (format.mode == color::ColorMode::Rgb || format.mode == color::ColorMode::Grayscale);
  std::array<float, 256> red{}, green{}, blue{}, opacity{};
  for (std::size_t v = 0; v < 256; ++v) {
    const float s = static_cast<float>(v) / 255.0f;
    red[v] = 0.2126f * s, green[v] = 0.7152f * s, blue[v] = 0.0722f * s, opacity[v] = s;
  }
  const std::size_t bpp = format.bytes_per_pixel(), colours = color::channels(format.mode);
  const std::size_t g_at = colours == 3 ? 1 : 0, b_at = colours == 3 ? 2 : 0;
  if (bytes && k == 1) {
    // A pixel a cell: its luma over its alpha (the luma itself where there is no alpha) and its alpha.
    base::parallel_for(rows, [&](std::size_t row) {
      const auto y = rect.y0 + static_cast<std::int32_t>(row);
      const std::uint8_t* fallback = surface.default_bytes().data();
      float* lo = out.luma.data() + row * out.width;
      float* ao = out.alpha.data() + row * out.width;
      each_tile_run(surface, {rect.x0, y, rect.x1, y + 1},
                    [&](std::int32_t, std::int32_t x0, std::size_t n, const std::uint8_t* from) {
                      const auto first = static_cast<std::size_t>(x0 - rect.x0);
                      for (std::size_t p = 0; p < n; ++p) {
                        const std::uint8_t* b = from ? from + p * bpp : fallback;
                        const float luma = (red[b[0]] + green[b[g_at]]) + blue[b[b_at]];
                        if (!format.alpha) {
                          lo[first + p] = luma;
                          ao[first + p] = 1.0f;
                          continue;
                        }
                        const float a = opacity[b[colours]];
                        lo[first + p] = a > 0 ? (a * luma) / a : 0.0f;
                        ao[first + p] = a;
                      }
                    });
    });
    return out;
  }
  // Each reduced row reads its own band of source rows, one row at a time, so the sums never depend
  // on the split and no full-size copy of the image is made.
  base::parallel_for(rows, [&](std::size_t row) {
    const std::int32_t y0 = rect.y0 + static_cast<std::int32_t>(row * k);
    const auto y1 = static_cast<std::int32_t>(
        std::min<std::int64_t>(rect.y1, std::int64_t{y0} + static_cast<std::int64_t>(k)));
    std::vector<float> samples;
    std::vector<raster::Rgba> rgba(bytes ? 0 : w);
    std::vector<float> luma(out.width, 0.0f), alpha(out.width, 0.0f), count(out.width, 0.0f);
    for (std::int32_t y = y0; y < y1; ++y) {
      if (bytes) {
        const std::uint8_t* fallback = surface.default_bytes().data();
        each_tile_run(surface, {rect.x0, y, rect.x1, y + 1},
                      [&](std::int32_t, std::int32_t x0, std::size_t n, const std::uint8_t* from) {
                        const auto first = static_cast<std::size_t>(x0 - rect.x0);
                        for (std::size_t p = 0; p < n; ++p) {
                          const std::uint8_t* b = from ? from + p * bpp : fallback;
                          const float a = format.alpha ? opacity[b[colours]] : 1.0f;
                          const std::size_t cell = cell_of[first + p];
                          luma[cell] += a * ((red[b[0]] + green[b[g_at]]) + blue[b[b_at]]);
                          alpha[cell] += a;
                          count[cell] += 1;
                        }
                      });
        continue;
      }
      surface.read_region_into({rect.x0, y, rect.x1, y + 1}, samples);
      raster::to_rgba_row(format, samples, rgba);
      for (std::size_t x = 0; x < w; ++x) {
        const raster::Rgba& p = rgba[x];
        const std::size_t cell = cell_of[x];
        luma[cell] += p[3] * ((0.2126f * p[0] + 0.7152f * p[1]) + 0.0722f * p[2]);
        alpha[cell] += p[3];
        count[cell] += 1;
      }
    }
    float* lo = out.luma.data() + row * out.width;
    float* ao = out.alpha.data() + row * out.width;
    for (std::size_t c = 0; c < out.width; ++c) {
      lo[c] = alpha[c] > 0 ? luma[c] / alpha[c] : 0.0f;
      ao[c] = alpha[c] / std::max(count[c], 1.0f);
    }
  });
  return out;
}

std::vector<std::uint8_t> coverage_mask(std::span<const float> alpha) {
  if (std::none_of(alpha.begin(), alpha.end(), [](float a) { return a < 0.5f; })) return {};
  std::vector<std::uint8_t> mask(alpha.size());
  for (std::size_t i = 0; i < alpha.size(); ++i) mask[i] = alpha[i] > 0.5f ? 1 : 0;
  return mask;
}

namespace {

// The longest side of the working images.
constexpr std::size_t WORKING_SIDE = 1200;
// A pair joined by fewer matches rests on a similarity alone: its images are looked at again.
constexpr std::size_t SOLID_PAIR = 10;
// The second look keeps in each cell of a 20 × 20 grid the corners that answer a hundredth of the
// cell's own strongest, so a bright light elsewhere no longer silences the dim detail of an overlap.
constexpr std::size_t RETRY_CELLS = 20;

// A plane at `up` times its size: sample (X, Y) is the bilinear value at (X / up, Y / up), so a
// point found at p lies at p / up in the plane it was made from. The mask follows its nearest sample.
struct Enlarged {
  std::size_t width = 0, height = 0;
  std::vector<float> values;
  std::vector<std::uint8_t> mask;
  GreyImage image() const noexcept { return {width, height, values, mask}; }
};

Enlarged enlarged(const GreyImage& grey, std::size_t up) {
  const std::size_t w = grey.width, h = grey.height;
  Enlarged out{w * up, h * up, {}, {}};
  out.values.resize(out.width * out.height);
  if (!grey.mask.empty()) out.mask.resize(out.width * out.height);
  const float step = 1.0f / static_cast<float>(up);
  base::parallel_for(out.height, [&](std::size_t y) {
    const std::size_t y0 = y / up, y1 = std::min(y0 + 1, h - 1);
    const float ty = static_cast<float>(y % up) * step;
    const float* top = grey.values.data() + y0 * w;
    const float* bottom = grey.values.data() + y1 * w;
    float* row = out.values.data() + y * out.width;
    for (std::size_t x = 0; x < out.width; ++x) {
      const std::size_t x0 = x / up, x1 = std::min(x0 + 1, w - 1);
      const float tx = static_cast<float>(x % up) * step;
      const float upper = top[x0] + (top[x1] - top[x0]) * tx;
      const float lower = bottom[x0] + (bottom[x1] - bottom[x0]) * tx;
      row[x] = upper + (lower - upper) * ty;
    }
    if (!out.mask.empty()) {
      std::uint8_t* flags = out.mask.data() + y * out.width;
      for (std::size_t x = 0; x < out.width; ++x) flags[x] = grey.mask[y0 * w + x / up];
    }
  });
  return out;
}

// How well an alignment stands: the images it places, then the matches of the weakest pair that
// joins two of them.
std::pair<std::size_t, std::size_t> standing(const std::optional<Alignment>& alignment) noexcept {
  if (!alignment) return {0, 0};
  const auto& placed = alignment->placements;
  const auto count = static_cast<std::size_t>(
      std::count_if(placed.begin(), placed.end(), [](const auto& p) { return p.has_value(); }));
  std::size_t weakest = std::numeric_limits<std::size_t>::max();
  for (const AlignEdge& e : alignment->edges) {
    if (placed[e.i] && placed[e.j]) weakest = std::min(weakest, e.inliers);
  }
  return {count, weakest};
}

// What a layout must show to be taken: every overlap of two placed images agreeing at least this
// well (a wrong pair laid into a chain puts grass over other grass, where hardly anything agrees)
// and no better under a plain shift (a smooth sky agrees fairly well under a motion that is off),
// a focal length no shorter than this share of the longest side (a solve that runs the focal
// length towards zero folds the images into a point), and a canvas at least half the size of the
// smallest placed image each way.
constexpr double LAID_OVERLAP = 0.5;
constexpr double SHORTEST_FOCAL = 0.1;

// A cylinder or sphere asked for bends crops that are shifts of one photo by design, where any
// shift lays their overlaps better: only a layout the solve chose itself is held against shifts.
bool sound(const Alignment& a, std::span<const GreyImage> grey, std::optional<double> given_focal,
           bool against_shifts) {
  std::vector<std::array<double, 4>> boxes;
  double narrowest = std::numeric_limits<double>::infinity(), lowest = narrowest, longest = 1;
  for (std::size_t k = 0; k < grey.size() && k < a.placements.size(); ++k) {
    const auto w = static_cast<double>(grey[k].width), h = static_cast<double>(grey[k].height);
    longest = std::max({longest, w, h});
    if (!a.placements[k]) continue;
    boxes.push_back(a.placements[k]->bounds(w, h));
    narrowest = std::min(narrowest, w), lowest = std::min(lowest, h);
  }
  const double shortest = std::min(SHORTEST_FOCAL * longest, given_focal ? *given_focal / 2 : longest);
  if (!(a.focal >= shortest)) return false;
  const PanoramaCanvas canvas = canvas_of(boxes);
  if (!(canvas.width >= narrowest / 2 && canvas.height >= lowest / 2)) return false;
  const auto overlaps = overlap_agreement(grey, a.placements, against_shifts);
  return std::all_of(overlaps.begin(), overlaps.end(),
                     [](const OverlapAgreement& o) { return o.correlation >= LAID_OVERLAP && !o.beaten; });
}

// A layout whose every overlap agrees this well nearly everywhere stands on the pictures whatever
// the number of matches behind a pair: looking again for more matches would not move it.
constexpr double AGREED_OVERLAP = 0.95;

bool agreed(const Alignment& a, std::span<const GreyImage> grey) {
  const auto overlaps = overlap_agreement(grey, a.placements);
  return !overlaps.empty() && std::all_of(overlaps.begin(), overlaps.end(), [](const OverlapAgreement& o) {
    return o.correlation >= AGREED_OVERLAP;
  });
}

std::size_t longest_side(std::span<const RegisterImage> images) noexcept {
  std::size_t longest = 1;
  for (const RegisterImage& image : images)
    longest = std::max<std::size_t>({longest, image.rect.width(), image.rect.height()});
  return longest;
}

}  // namespace

std::size_t registration_factor(std::span<const RegisterImage> images) noexcept {
  return std::max<std::size_t>((longest_side(images) + WORKING_SIDE - 1) / WORKING_SIDE, 1);
}

namespace {

// The images in an order their pixels decide: a pair is matched from one side, with seeds and
// a robust search that depend on which image comes first, so the order in which a user picked the
// files must not decide which pairs are found, and with them the panorama.
std::vector<std::size_t> content_order(std::span<const GreyImage> grey) {
  std::vector<std::uint64_t> keys(grey.size());
  for (std::size_t i = 0; i < grey.size(); ++i) {
    std::uint64_t h = 1469598103934665603ull ^ (grey[i].width * 2654435761ull + grey[i].height);
    for (const float v : grey[i].values) h = (h ^ std::bit_cast<std::uint32_t>(v)) * 1099511628211ull;
    keys[i] = h;
  }
  std::vector<std::size_t> order(grey.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Equal keys are equal pictures, whose order cannot matter; the stable sort keeps them as given.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  return order;
}

// The alignment of the images in `order` told in the callers' order of them.
void to_given_order(Alignment& a, std::span<const std::size_t> order) {
  std::vector<std::optional<Placement>> placements(a.placements.size());
  for (std::size_t k = 0; k < order.size() && k < a.placements.size(); ++k)
    placements[order[k]] = a.placements[k];
  a.placements = std::move(placements);
  for (AlignEdge& e : a.edges) {
    e.i = order[e.i], e.j = order[e.j];
    if (e.i > e.j) std::swap(e.i, e.j);
  }
  std::sort(a.edges.begin(), a.edges.end(),
            [](const AlignEdge& x, const AlignEdge& y) { return std::pair(x.i, x.j) < std::pair(y.i, y.j); });
  a.reference = order[a.reference];
}

}  // namespace

std::optional<Alignment> register_images(std::span<const RegisterImage> images, Layout layout,
                                         std::optional<std::size_t> reference, bool geometric_correction,
                                         std::optional<double> focal_mm) {
  const std::size_t longest = longest_side(images);
  const std::size_t k = registration_factor(images);
  std::vector<LumaAlpha> planes;
  std::vector<std::vector<std::uint8_t>> masks;
  planes.reserve(images.size());
  for (const RegisterImage& image : images) {
    planes.push_back(luma_alpha(*image.surface, image.rect, k));
    masks.push_back(coverage_mask(planes.back().alpha));
    planes.back().alpha = {};
  }
  std::vector<GreyImage> given;
  for (std::size_t i = 0; i < planes.size(); ++i)
    given.push_back({planes[i].width, planes[i].height, planes[i].luma, masks[i]});
  const std::vector<std::size_t> order = content_order(given);
  std::vector<GreyImage> grey;
  for (const std::size_t i : order) grey.push_back(given[i]);
  if (reference) {
    for (std::size_t k = 0; k < order.size(); ++k)
      if (order[k] == *reference) reference = k;
  }
  AlignOptions options;
  // 36 mm is the width of the 35 mm frame, which the longest side stands for.
  if (focal_mm) options.focal = *focal_mm / 36.0 * static_cast<double>(longest) / static_cast<double>(k);
  options.reference = reference;
  options.distortion = geometric_correction;
  options.layout = layout;
  // A layout that does not bear out its own pairs is none: the images are looked at again, and
  // then refused rather than laid wrong.
  const bool chosen = layout != Layout::Cylindrical && layout != Layout::Spherical;
  const auto taken = [&](std::optional<Alignment> a, std::span<const GreyImage> seen,
                         std::optional<double> focal) {
    if (a && !sound(*a, seen, focal, chosen)) a.reset();
    return a;
  };
  auto solved = [&] {
    const auto features = detect_many(grey, 800);
    return taken(align(features, match_pairs(features, grey), options, grey), grey, options.focal);
  }();
  // A narrow overlap can hold too few of the usual corners. When an image stays unplaced or a pair
  // rests on a handful of matches, the images are looked at again with every cell's own floor; and
  // as corners and descriptors reach 16 pixels into an image, which leaves little of a small
  // picture's narrow overlap, pictures that work at half the working side or less are looked at
  // twice their size. That answer is kept when it stands better: more images placed, or the same
  // ones joined by more matches. Where every image is placed and the overlaps agree nearly
  // everywhere, a second look at the same size would find the same layout again.
  std::size_t working = 1;
  for (const GreyImage& g : grey) working = std::max({working, g.width, g.height});
  const std::size_t up = working * 2 <= WORKING_SIDE ? 2 : 1;
  if (const auto first = standing(solved);
      first.first < images.size() || (first.second < SOLID_PAIR && (up > 1 || !agreed(*solved, grey)))) {
    std::vector<Enlarged> big;
    std::vector<GreyImage> seen = grey;
    if (up > 1) {
      big.reserve(grey.size());
      for (std::size_t i = 0; i < grey.size(); ++i) {
        big.push_back(enlarged(grey[i], up));
        seen[i] = big.back().image();
      }
    }
    AlignOptions closer = options;
    if (closer.focal) *closer.focal *= static_cast<double>(up);
    const auto features = detect_many(seen, 800, features::CORNER_QUALITY, RETRY_CELLS);
    auto finer = taken(align(features, match_pairs(features, seen), closer, seen), seen, closer.focal);
    if (standing(finer) > standing(solved)) {
      const double back = 1.0 / static_cast<double>(up);
      for (auto& p : finer->placements) {
        if (p) p = p->scaled(back);
      }
      finer->focal *= back;
      finer->rms *= back;
      solved = std::move(finer);
    }
  }
  if (!solved) return std::nullopt;
  to_given_order(*solved, order);
  const auto s = static_cast<double>(k);
  for (auto& p : solved->placements) {
    if (p) p = p->scaled(s);
  }
  solved->focal *= s;
  solved->rms *= s;
  return solved;
}

Placement shifted(const Placement& placement, double dx, double dy) noexcept {
  Placement out = placement;
  auto& h = out.h.h;
  for (int c = 0; c < 3; ++c) {
    h[c] += dx * h[6 + c];
    h[3 + c] += dy * h[6 + c];
  }
  return out;
}

std::expected<raster::Surface, raster::AllocationError> warp_placed(const raster::Surface& source,
                                                                    const geom::Rect& rect,
                                                                    const Placement& placement,
                                                                    transform::Interp interp, double dx, double dy,
                                                                    bool keep_default) {
  const Placement p = (dx == 0 && dy == 0) ? placement : shifted(placement, dx, dy);
  if (p.projection == Projection::Planar && p.k == 0) {
    // The placement centres the point before its homography: fold the centring into the map.
    const transform::Homography centre{{1, 0, -p.cx, 0, 1, -p.cy, 0, 0, 1}};
    const transform::Homography map = p.h.mul(centre);
    return keep_default ? transform::warp_keep_default(source, map, interp)
                        : transform::warp(source, rect, map, interp, std::nullopt);
  }
  const auto forward = [&](geom::Point q) { return p.forward(q); };
  return keep_default ? warp::warp_mesh_gray(source, forward, interp)
                      : warp::warp_mesh_surface(source, rect, forward, interp);
}

}  // namespace ostrel::algo::panorama
