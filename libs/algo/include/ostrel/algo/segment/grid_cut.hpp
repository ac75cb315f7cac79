#pragma once
// One minimum cut over a pixel grid: free pixels become nodes with terminal links from two cost
// lists, fixed pixels fold into their free neighbours' terminals, and 8-neighbours are linked by a
// weight of their colour difference (divided by the neighbour distance, 1 or √2). Also the band
// refinement that sharpens a coarse mask at full resolution.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/algo/segment/gmm.hpp"
#include "ostrel/algo/segment/maxflow.hpp"
#include "ostrel/algo/segment/sampler.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/interrupt.hpp"

namespace ostrel::algo::segment {

// Fixed labels of a grid cut: FREE pixels are decided by the cut, FIXED_FG stays foreground, any
// other value stays background.
inline constexpr std::uint8_t FREE = 0;
inline constexpr std::uint8_t FIXED_FG = 1;
inline constexpr std::uint8_t FIXED_BG = 2;

inline constexpr std::int32_t REFINE_TILE = 192;
inline constexpr std::int32_t REFINE_MARGIN = 12;
inline constexpr float REFINE_LAMBDA = 50.0f;
inline constexpr float COARSE_BIAS = 0.4f;

// One byte per pixel, 1 foreground and 0 background.
using Mask = std::vector<std::uint8_t>;
// The n-link weight of a squared RGB difference.
using WeightFn = base::FunctionRef<float(float)>;

// The cut: cost_fg[p] is paid when p ends foreground, cost_bg[p] when background. Absent when
// cancelled (asked before building and inside the max-flow); an empty mask when the sizes do not
// fit (w, h below 2³¹, w × h below 4,294,967,293 and within every list).
std::optional<Mask> grid_cut_cancellable(const RgbImage& image, std::span<const float> cost_fg,
                                         std::span<const float> cost_bg, std::span<const std::uint8_t> fixed,
                                         WeightFn weight, Cancel cancel);

// Per pixel, model_cost under the foreground and the background model; computed on the pool.
std::pair<std::vector<float>, std::vector<float>> data_costs(const RgbImage& image, const gmm::Gmm& fg,
                                                            const gmm::Gmm& bg);

// 1 / (2 × mean squared difference of 8-neighbours); 0 for a flat or empty image.
float contrast_beta(const RgbImage& image);

// The labels one refinement tile decided, row-major over its rectangle.
struct TileLabels {
  geom::Rect rect;
  Mask labels;
};

// Re-cuts at full resolution the 192-pixel tiles of `rect` that hold band cells of a coarse mask
// (lw × lh cells of scale × scale pixels), with 12 pixels of context. Tiles run on the pool;
// results come in row-major tile order. Cancelled as soon as a tile sees `cancel` fire.
std::expected<std::vector<TileLabels>, raster::interrupt::Cancelled> refine_band(
    const Sampler& sampler, const geom::Rect& rect, std::uint64_t scale, std::span<const std::uint8_t> coarse,
    std::uint64_t lw, std::uint64_t lh, std::span<const std::uint8_t> band, const gmm::Gmm& fg, const gmm::Gmm& bg,
    Cancel cancel);

// The sorted union of the pixels from which a forward 8-neighbour edge can touch a free pixel,
// enumerated lazily from the sorted free list.
class Starts {
 public:
  Starts(std::span<const std::uint64_t> free, std::uint64_t width);
  std::optional<std::uint64_t> next();

 private:
  std::optional<std::uint64_t> head_of(int seq);
  std::span<const std::uint64_t> free_;
  std::uint64_t width_;
  std::array<std::size_t, 5> pos_{};
  std::array<std::optional<std::uint64_t>, 5> head_{};
};

}  // namespace ostrel::algo::segment
