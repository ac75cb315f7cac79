#include "ostrel/algo/panorama/registration.hpp"

#include <algorithm>

#include "ostrel/algo/panorama/matching.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/row_convert.hpp"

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
  // Each reduced row reads its own band of source rows, one row at a time, so the sums never depend
  // on the split and no full-size copy of the image is made.
  base::parallel_for(rows, [&](std::size_t row) {
    const std::int32_t y0 = rect.y0 + static_cast<std::int32_t>(row * k);
    const auto y1 = static_cast<std::int32_t>(
        std::min<std::int64_t>(rect.y1, std::int64_t{y0} + static_cast<std::int64_t>(k)));
    std::vector<float> samples;
    std::vector<raster::Rgba> rgba(w);
    std::vector<float> luma(out.width, 0.0f), alpha(out.width, 0.0f), count(out.width, 0.0f);
    for (std::int32_t y = y0; y < y1; ++y) {
      surface.read_region_into({rect.x0, y, rect.x1, y + 1}, samples);
      raster::to_rgba_row(format, samples, rgba);
      for (std::size_t x = 0; x < w; ++x) {
        const raster::Rgba& p = rgba[x];
        const std::size_t cell = x / k;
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

// The corner floor of the second look at images that the first could not all place.
constexpr float RETRY_QUALITY = 1e-4f;

std::size_t placed_count(const std::optional<Alignment>& alignment) noexcept {
  if (!alignment) return 0;
  return static_cast<std::size_t>(std::count_if(alignment->placements.begin(), alignment->placements.end(),
                                                [](const auto& p) { return p.has_value(); }));
}

std::size_t longest_side(std::span<const RegisterImage> images) noexcept {
  std::size_t longest = 1;
  for (const RegisterImage& image : images)
    longest = std::max<std::size_t>({longest, image.rect.width(), image.rect.height()});
  return longest;
}

}  // namespace

std::size_t registration_factor(std::span<const RegisterImage> images) noexcept {
  return std::max<std::size_t>((longest_side(images) + 1199) / 1200, 1);
}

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
  std::vector<GreyImage> grey;
  for (std::size_t i = 0; i < planes.size(); ++i)
    grey.push_back({planes[i].width, planes[i].height, planes[i].luma, masks[i]});
  AlignOptions options;
  // 36 mm is the width of the 35 mm frame, which the longest side stands for.
  if (focal_mm) options.focal = *focal_mm / 36.0 * static_cast<double>(longest) / static_cast<double>(k);
  options.reference = reference;
  options.distortion = geometric_correction;
  options.layout = layout;
  const auto solve = [&](float quality) {
    const auto features = detect_many(grey, 800, quality);
    return align(features, match_pairs(features), options);
  };
  auto solved = solve(features::CORNER_QUALITY);
  // The corner floor follows the strongest corner of the whole image, so one bright highlight can
  // leave a narrow overlap with too few corners to match. When an image stays unplaced, fainter
  // corners are looked at too, and their answer is kept only when it places more images.
  if (placed_count(solved) < images.size()) {
    auto finer = solve(RETRY_QUALITY);
    if (placed_count(finer) > placed_count(solved)) solved = std::move(finer);
  }
  if (!solved) return std::nullopt;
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
