#pragma once
// The pixel source of the smart selections and the working image they compute on.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::segment {

inline constexpr float GREY_BACKDROP = 0.5f;
inline constexpr std::uint64_t SCALED_BAND_ROWS = 64;

// RGB pixels, row-major, normally 0..1.
struct RgbImage {
  std::vector<std::array<float, 3>> data;
  std::uint64_t width = 0;
  std::uint64_t height = 0;

  // Block means of factor × factor pixels (smaller blocks on the right and bottom edges); a factor
  // of 0 or 1 gives a copy.
  RgbImage downsample(std::uint64_t factor) const;
};

// Reads the pixels of a rectangle; implementors allow concurrent calls.
class Sampler {
 public:
  virtual ~Sampler() = default;
  // Straight RGBA 0..1, row-major over the rectangle; empty for an empty rectangle.
  virtual std::vector<std::array<float, 4>> rgba(const geom::Rect& rect) const = 0;
  // The RGBA pixels, clamped to 0..1, over GREY_BACKDROP.
  virtual RgbImage rgb(const geom::Rect& rect) const;
  // `rgb` reduced by block means, read in bands so the full-size image is never held.
  RgbImage rgb_scaled(const geom::Rect& rect, std::uint64_t factor) const;
};

// One layer's surface, read as straight sRGB.
class SurfaceSampler final : public Sampler {
 public:
  explicit SurfaceSampler(const raster::Surface& surface) : surface_(&surface) {}
  std::vector<std::array<float, 4>> rgba(const geom::Rect& rect) const override;

 private:
  const raster::Surface* surface_;
};

// Every step-th item from the first, so that at most `max` remain (one when max is 0).
template <class T>
std::vector<T> subsample(const std::vector<T>& items, std::uint64_t max) {
  if (items.size() <= max) return items;
  const std::uint64_t step = max == 0 ? items.size() : (items.size() + max - 1) / max;
  std::vector<T> out;
  for (std::uint64_t i = 0; i < items.size(); i += step) out.push_back(items[i]);
  return out;
}

// The region cropped to the bounding box of its non-zero bytes; absent when there are none.
std::optional<selection::Region> trim_region(const selection::Region& region);

}  // namespace ostrel::algo::segment
