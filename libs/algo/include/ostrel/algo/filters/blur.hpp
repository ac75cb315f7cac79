#pragma once
// Gaussian and Box Blur, and the blur machinery other filters reuse: the Gaussian kernel, the exact
// separable convolution and the running-sum box passes that stand in for a Gaussian above σ 4.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/filters/image.hpp"
#include "ostrel/base/function_ref.hpp"
#include "ostrel/geom/rect.hpp"

namespace ostrel::algo {
class FilterParams;
}

namespace ostrel::algo::blur {

std::vector<float> gaussian(const image::Image& image, const geom::Rect& rect, bool alpha, float radius);
std::vector<float> boxed(const image::Image& image, const geom::Rect& rect, bool alpha, float radius);

// The box widths that stand in for a Gaussian Blur above σ 4 or a Box Blur from rounded radius 5;
// none where the exact kernel applies and for every other filter.
std::optional<std::vector<std::uint32_t>> box_widths(const FilterParams& params);
// The boxes-for-Gauss rule: three odd widths, the smaller first.
std::vector<std::uint32_t> gauss_box_widths(float sigma);

// The taps `gaussian` correlates with for a Gaussian Blur up to σ 4; none above it and for every
// other filter.
std::optional<std::vector<float>> exact_gaussian_taps(const FilterParams& params);

// Normalised taps of odd length 2H + 1, H = ceil(3σ); the single tap 1 below σ 0.05.
std::vector<float> gaussian_kernel(float sigma);

// Exact separable correlation over rect, zero outside the window; premultiplied with alpha.
std::vector<float> conv_sep(const image::Image& image, const geom::Rect& rect, std::span<const float> kx,
                            std::span<const float> ky, bool alpha);

// The same correlation with the padded source (rect grown by half the taps each way, w + kx.size() - 1
// by h + ky.size() - 1 pixels) given a row at a time: `row(y, buffer)` gives row y, written into
// `buffer` (which holds a whole row) or wherever it lies. Rows are asked for once each, in order.
using PaddedRow = base::FunctionRef<const float*(std::size_t y, float* buffer)>;
std::vector<float> conv_sep_rows(PaddedRow row, std::size_t w, std::size_t h, std::size_t channels,
                                 std::span<const float> kx, std::span<const float> ky, bool alpha);

// The box method on one window.
std::vector<float> box_passes(const image::Image& image, const geom::Rect& rect, bool alpha,
                              std::span<const std::uint32_t> widths);

struct Band {
  geom::Rect rect;
  std::vector<float> samples;
};
// Fills `row` (cleared first) with the samples of one-row rectangle.
using RowReader = base::FunctionRef<void(const geom::Rect& row, std::vector<float>& out)>;
// The box method on any source, in bands of 64 columns aligned to absolute x; none when the cancel
// query answered yes. Rows are read within `bounds`; beyond it their edge pixels repeat.
std::optional<std::vector<Band>> box_blur(const geom::Rect& bounds, RowReader reader, const geom::Rect& rect,
                                          std::size_t channels, bool alpha, std::span<const std::uint32_t> widths,
                                          base::FunctionRef<bool()> cancelled);

// One running-sum pass of width 2r + 1 along a row of `channels`-sample pixels: dst pixel j is the
// mean of src pixels j .. j + 2r. `scratch` holds the per-channel sums of wide pixels.
void box_pass(std::span<const float> src, std::span<float> dst, std::size_t channels, std::uint32_t radius,
              std::vector<float>& scratch);

}  // namespace ostrel::algo::blur
