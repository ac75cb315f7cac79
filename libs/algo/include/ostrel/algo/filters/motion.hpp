#pragma once
// Motion Blur: every pixel averaged along a segment of `distance` pixels at `angle` degrees, directly
// or, for long distances, by two-dimensional FFT convolution of blocks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "ostrel/algo/filters/apply.hpp"

namespace ostrel::raster {
class Surface;
}

namespace ostrel::algo {

namespace blur {
std::vector<float> motion(const image::Image& image, const geom::Rect& rect, bool alpha, float angle, float distance);
}  // namespace blur

namespace motion_fft {

struct Tap {
  double weight = 0;
  std::int32_t dx = 0, dy = 0;
};
// The taps of the segment (weights summed in 32-bit float); with a clip (source bounds A, output B)
// only those that can join them. None unless the angle is finite and 64 <= |distance| <= 2000.
std::optional<std::vector<Tap>> taps(float angle, float distance,
                                     const std::optional<std::pair<geom::Rect, geom::Rect>>& clip);
// The smallest 2^a 3^b 5^c of at least max(n, 64); none for 0 or above 8192.
std::optional<std::size_t> fft_size(std::size_t n);
bool worthwhile(std::size_t tile, const geom::Rect& area, std::size_t normal_tile, std::size_t channels,
                std::size_t threads, float angle, float distance);

class Plan;
// Built once per run and shared read-only by the blocks.
std::optional<std::shared_ptr<const Plan>> make_plan(std::size_t tile, base::FunctionRef<bool()> cancelled, float angle,
                                                     float distance);
std::int32_t min_dx(const Plan& plan);
std::int32_t max_dx(const Plan& plan);
std::int32_t min_dy(const Plan& plan);
std::int32_t max_dy(const Plan& plan);
std::optional<std::uint64_t> plan_bytes(const Plan& plan);
std::optional<std::uint64_t> worker_bytes(const Plan& plan, std::size_t channels, std::size_t tile);

// The exact sum of one pixel: up to 5 channels.
std::optional<std::vector<float>> sample_row_point(const image::Image& window, std::int32_t x, std::int32_t y,
                                                   const std::vector<Tap>& taps, base::FunctionRef<bool()> cancelled);

}  // namespace motion_fft

namespace motion_apply {
// Non-empty, sides at most 16384, coordinates within ±16384.
bool valid_rect(const geom::Rect& rect);

struct Shared {
  const raster::Surface* surface = nullptr;
  const raster::Surface* selection = nullptr;
  std::optional<geom::Rect> clip;
  const FilterCallbacks* callbacks = nullptr;
  bool alpha = false;
  std::size_t total_tiles = 1;
};
// One output block: its samples, or none (failure or cancel).
std::optional<std::vector<float>> apply_inner(const motion_fft::Plan& plan, const geom::Rect& tile, float distance,
                                              const Shared& shared, std::atomic<std::size_t>& finished);
// The transform fast path of the driver: none when it does not apply or gives up (the tiled path
// then runs), else the run's result. `making` is what the run's output tiles take: the workers'
// transforms are weighed beside it, and no more of them run side by side than the room admits.
std::optional<FilterResult> fast_path(const raster::Surface& surface, const filters::MotionBlur& params,
                                      const geom::Rect& area, const geom::Rect& bounds,
                                      const raster::Surface* selection, std::int32_t tile_side,
                                      const std::optional<geom::Rect>& clip, const FilterCallbacks& callbacks,
                                      std::uint64_t making);
}  // namespace motion_apply

}  // namespace ostrel::algo
