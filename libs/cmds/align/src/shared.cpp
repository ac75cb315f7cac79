#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "align_cmds.hpp"
#include "ostrel/algo/panorama/matching.hpp"
#include "ostrel/algo/transform.hpp"
#include "ostrel/algo/warp_mesh.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/raster/row_convert.hpp"

namespace ostrel::cmds::align_cmds {

using engine::EngineError;
using engine::fail;

std::vector<doc::LayerId> pixel_layers(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return {};
  std::vector<doc::LayerId> ids;
  for (const doc::LayerId id : state->selected_layers()) {
    const doc::Layer* layer = state->document().layer(id);
    if (layer && layer->content.raster()) ids.push_back(id);
  }
  return ids;
}

std::expected<void, std::string> two_layers(const engine::Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  if (pixel_layers(session).size() < 2)
    return std::unexpected(std::string("select two or more pixel layers in the Layers panel"));
  return {};
}

geom::Rect canvas_rect(const doc::Document& document) {
  constexpr std::uint32_t LIMIT = std::numeric_limits<std::int32_t>::max();
  return {0, 0, static_cast<std::int32_t>(std::min(document.size.width, LIMIT)),
          static_cast<std::int32_t>(std::min(document.size.height, LIMIT))};
}

LumaAlpha luma_alpha(const raster::Surface& surface, const geom::Rect& rect, std::size_t step) {
  const std::size_t k = std::max<std::size_t>(step, 1);
  const std::size_t w = rect.width(), h = rect.height();
  LumaAlpha out;
  out.width = std::max<std::size_t>(1, (w + k - 1) / k);
  out.height = std::max<std::size_t>(1, (h + k - 1) / k);
  out.luma.assign(out.width * out.height, 0.0f);
  out.alpha.assign(out.width * out.height, 0.0f);
  if (w == 0 || h == 0) return out;
  const color::PixelFormat format = surface.format();
  const std::size_t rows = (h + k - 1) / k;
  // Each reduced row reads its own band of source rows, so the sums never depend on the split.
  base::parallel_for(rows, [&](std::size_t row) {
    const std::int32_t y0 = rect.y0 + static_cast<std::int32_t>(row * k);
    const std::int32_t y1 = static_cast<std::int32_t>(std::min<std::int64_t>(rect.y1, std::int64_t{y0} + static_cast<std::int64_t>(k)));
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

std::optional<Alignment> register_features(std::span<const Image> images, algo::panorama::Layout layout,
                                           std::optional<std::size_t> reference, bool geometric_correction,
                                           std::optional<double> focal_mm) {
  std::size_t longest = 1;
  for (const Image& image : images)
    longest = std::max<std::size_t>({longest, image.rect.width(), image.rect.height()});
  const std::size_t k = std::max<std::size_t>((longest + 1199) / 1200, 1);
  std::vector<LumaAlpha> planes;
  std::vector<std::vector<std::uint8_t>> masks;
  std::vector<algo::panorama::GreyImage> grey;
  planes.reserve(images.size());
  for (const Image& image : images) {
    planes.push_back(luma_alpha(*image.surface, image.rect, k));
    masks.push_back(coverage_mask(planes.back().alpha));
  }
  for (std::size_t i = 0; i < planes.size(); ++i)
    grey.push_back({planes[i].width, planes[i].height, planes[i].luma, masks[i]});
  const auto features = algo::panorama::detect_many(grey, 800);
  const auto pairs = algo::panorama::match_pairs(features);
  algo::panorama::AlignOptions options;
  if (focal_mm) options.focal = *focal_mm / 36.0 * static_cast<double>(longest) / static_cast<double>(k);
  options.reference = reference;
  options.distortion = geometric_correction;
  options.layout = layout;
  const auto solved = algo::panorama::align(features, pairs, options);
  if (!solved) return std::nullopt;
  const double s = static_cast<double>(k);
  Alignment out;
  for (const auto& p : solved->placements) {
    out.placements.push_back(p ? std::optional(p->scaled(s)) : std::nullopt);
  }
  for (const auto& e : solved->edges) out.pairs.push_back({e.i, e.j, e.inliers});
  out.reference = solved->reference;
  out.focal = solved->focal * s;
  out.distortion = solved->distortion;
  out.rms = solved->rms * s;
  out.layout = solved->layout;
  return out;
}

engine::EngineResult<raster::Surface> warp_placed(const raster::Surface& source, const geom::Rect& bounds,
                                                  const algo::panorama::Placement& placement, std::uint8_t interp,
                                                  bool mask) {
  const auto how = static_cast<algo::transform::Interp>(std::min<std::uint8_t>(interp, 2));
  if (placement.projection == algo::panorama::Projection::Planar && placement.k == 0) {
    // The placement centres the point before its homography: fold the centring into the map.
    const algo::transform::Homography centre{{1, 0, -placement.cx, 0, 1, -placement.cy, 0, 0, 1}};
    const algo::transform::Homography map = placement.h.mul(centre);
    auto warped = mask ? algo::transform::warp_keep_default(source, map, how)
                       : algo::transform::warp(source, bounds, map, how, std::nullopt);
    if (!warped)
      return fail(EngineError::failed(fmt::format(
          "not enough memory for this operation ({}); the document was not changed", warped.error().message())));
    return std::move(*warped);
  }
  const auto forward = [&](geom::Point p) { return placement.forward(p); };
  return mask ? algo::warp::warp_mesh_gray(source, forward, how)
              : algo::warp::warp_mesh_surface(source, bounds, forward, how);
}

}  // namespace ostrel::cmds::align_cmds
