/*
 * Builds a reduced copy of a document by keeping one pixel out of every factor in each direction,
 * without averaging. proxy_document copies the document, then sends its layers through
 * shrink_layer, which recurses into groups, and its channels, selection and quick mask through
 * downsample. proxy_faithful is a separate question for the caller to ask; proxy_document does not
 * consult it.
 */
#include "ostrel/compose/proxy.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "ostrel/base/saturating.hpp"
#include "ostrel/compose/effects_hook.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer.hpp"

namespace ostrel::compose::proxy {

namespace {

constexpr std::uint32_t kMaxFactor = 1048576;

// Division in C++ rounds towards zero, so negative inexact quotients need a step down: -5 / 4
// gives -1 and becomes -2. The divisor must be positive.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// Only positive inexact quotients are raised: 5 / 4 becomes 2, while -5 / 4 is already rounded up
// at -1.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && a > 0) ? q + 1 : q;
}

std::int32_t ceil_div32(std::int32_t a, std::uint32_t factor) noexcept {
  return base::clamp_cast<std::int32_t>(ceil_div(a, factor));
}

// Visibility is not looked at, so a hidden layer with enabled effects counts too. An enabled
// vector mask without any knots does not count.
bool any_unfaithful(const std::vector<doc::Layer>& layers) {
  for (const doc::Layer& layer : layers) {
    if (has_enabled_effects(layer)) return true;
    if (layer.vector_mask && layer.vector_mask->enabled &&
        std::ranges::any_of(layer.vector_mask->path.subpaths,
                            [](const auto& s) { return !s.knots.empty(); })) {
      return true;
    }
    if (const auto* g = layer.content.group(); g && any_unfaithful(g->children)) return true;
  }
  return false;
}

void shrink(std::optional<raster::Surface>& s, std::uint32_t factor) {
  if (s) *s = downsample(*s, factor);
}

}  // namespace

bool proxy_faithful(const doc::Document& document) {
  return !any_unfaithful(document.layers);
}

raster::Surface downsample(const raster::Surface& surface, std::uint32_t factor) {
  if (factor <= 1) return surface;
  // Keeping the default pixel makes the area outside the content read the same in the small
  // surface.
  raster::Surface out = raster::Surface::with_default(surface.format(), surface.default_pixel());
  const geom::Rect bounds = surface.content_bounds();
  if (bounds.is_empty()) return out;
  const std::int64_t r = std::min(factor, kMaxFactor);
  // Rounds outwards so that the target covers all content: columns 3 to 10 at factor 4 give
  // targets 0 to 3, which sample columns 0, 4 and 8.
  const std::int64_t tx0 = floor_div(bounds.x0, r), ty0 = floor_div(bounds.y0, r);
  const std::int64_t tx1 = ceil_div(bounds.x1, r), ty1 = ceil_div(bounds.y1, r);
  const std::size_t bpp = surface.format().bytes_per_pixel();
  const std::int32_t sx0 = base::clamp_cast<std::int32_t>(tx0 * r);
  const std::int32_t sx1 = base::clamp_cast<std::int32_t>(tx1 * r);
  const std::size_t target_width = static_cast<std::size_t>(tx1 - tx0);
  std::vector<std::uint8_t> row(target_width * bpp);
  for (std::int64_t j = ty0; j < ty1; ++j) {
    const std::int32_t sy = base::clamp_cast<std::int32_t>(j * r);
    // Reads only the one source row that is kept, at full width, and picks every r-th pixel from
    // it below.
    const std::vector<std::uint8_t> source = surface.to_interleaved({sx0, sy, sx1, base::sat_add(sy, 1)});
    const std::size_t available = source.size() / bpp;
    // A source row cut short by the 32-bit end of the plane repeats its last pixel.
    for (std::size_t i = 0; i < target_width; ++i) {
      const std::size_t from = std::min(i * static_cast<std::size_t>(r), available - 1);
      std::memcpy(row.data() + i * bpp, source.data() + from * bpp, bpp);
    }
    const auto y = static_cast<std::int32_t>(j);
    out.write_interleaved({static_cast<std::int32_t>(tx0), y, static_cast<std::int32_t>(tx1), y + 1}, row);
  }
  return out;
}

// Changes the layer in place, so it must be given a copy. The factor must not be 0, as it is used
// as a divisor.
void shrink_layer(doc::Layer& layer, std::uint32_t factor) {
  if (layer.mask) layer.mask->surface = downsample(layer.mask->surface, factor);
  if (layer.fill_cache) layer.fill_cache->surface = downsample(layer.fill_cache->surface, factor);
  auto& content = layer.content;
  if (auto* pixels = content.raster()) {
    *pixels = downsample(*pixels, factor);
  } else if (auto* group = content.group()) {
    if (group->artboard) {
      // All four edges round up because target pixel i shows source pixel i × factor. An artboard
      // from 5 to 9 at factor 4 becomes 2 to 3, and pixel 2 samples column 8, which lies inside.
      geom::Rect& a = group->artboard->rect;
      a = {ceil_div32(a.x0, factor), ceil_div32(a.y0, factor), ceil_div32(a.x1, factor),
           ceil_div32(a.y1, factor)};
    }
    for (doc::Layer& child : group->children) shrink_layer(child, factor);
  } else if (auto* text = content.text()) {
    shrink(text->cache, factor);
  } else if (auto* shape = content.shape()) {
    shrink(shape->cache, factor);
  } else if (auto* smart = content.smart()) {
    shrink(smart->cache, factor);
    if (smart->filter_mask) smart->filter_mask->surface = downsample(smart->filter_mask->surface, factor);
    const double inv = 1.0 / static_cast<double>(factor);
    for (double& v : smart->transform.m) v *= inv;
    if (smart->perspective) {
      // The remaining entries stay as they are: in a projective map, scaling every entry alike
      // would cancel out in the division.
      for (std::size_t i = 0; i < 6; ++i) (*smart->perspective)[i] *= inv;
    }
  }
}

doc::Document proxy_document(const doc::Document& document, std::uint32_t factor) {
  doc::Document proxy = document;
  if (factor <= 1) return proxy;
  // Rounding up keeps the last partial step: a width of 10 at factor 4 gives 3 pixels, sampled at
  // 0, 4 and 8.
  proxy.size.width = static_cast<std::uint32_t>(ceil_div(proxy.size.width, factor));
  proxy.size.height = static_cast<std::uint32_t>(ceil_div(proxy.size.height, factor));
  for (doc::Layer& layer : proxy.layers) shrink_layer(layer, factor);
  for (doc::AlphaChannel& channel : proxy.channels) channel.surface = downsample(channel.surface, factor);
  shrink(proxy.selection, factor);
  if (proxy.quick_mask) proxy.quick_mask->surface = downsample(proxy.quick_mask->surface, factor);
  return proxy;
}

}  // namespace ostrel::compose::proxy
