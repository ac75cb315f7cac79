#pragma once
// Gaussian and Box Blur, and the blur machinery other filters reuse: the Gaussian kernel, the exact
// separable convolution and the running-sum box passes that stand in for a Gaussian above σ 4.

#include <cstdint>
#include <memory>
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

// Rows of an opaque picture as its stored samples without alpha (8 or 16 bits, little-endian,
// `colours` a pixel): the picture's rows from `first` on, as many as `bytes` holds.
struct OpaqueRows {
  std::uint32_t width = 0, height = 0, colours = 0;
  bool wide = false;  // 16-bit samples
  std::span<const std::uint8_t> bytes;
  std::uint32_t first = 0;
};
// The exact correlation of an opaque layer, as the tiled road makes it on the layer with its alpha
// (its edge pixels repeated past the picture) and stores it with its alpha kept: the band's rows [y0, y1)
// into `out` in the same form, from the picture's rows within reach of the band. False, with nothing written,
// when the taps are not an odd run the road takes or those rows are not all given.
bool opaque_gaussian_rows(const OpaqueRows& in, std::span<const float> taps, std::uint32_t y0, std::uint32_t y1,
                          std::span<std::uint8_t> out);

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

// Where the box road of a filter over `area` reads (the boxes' reach around the area, within the
// clip) and the column strips it cuts the area into. Each strip's rows run their horizontal passes
// from the strip's own left edge, so the strips are part of the result, not only of the memory.
struct BoxPlan {
  geom::Rect read;
  std::vector<geom::Rect> strips;
  // The bytes of one strip's rows held at once; none past 64 bits.
  std::optional<std::uint64_t> strip_bytes;
};
BoxPlan box_plan(const geom::Rect& area, const std::optional<geom::Rect>& clip, std::size_t channels,
                 std::span<const std::uint32_t> widths);
// Test hook: the bytes a strip's rows may take (0: the default again), so small areas cross strips.
void set_box_strip_bytes_for_tests(std::uint64_t bytes);

// The box road's samples over a whole area made from the top down, a few rows at a time, with a
// window of rows per pass instead of whole columns: every sample is the one box_blur gives for the
// plan's strips, bit for bit, while memory follows the boxes' widths times the area's width.
class BoxRows {
 public:
  BoxRows(const geom::Rect& area, const std::optional<geom::Rect>& clip, std::size_t channels, bool alpha,
          std::span<const std::uint32_t> widths);
  ~BoxRows();
  BoxRows(BoxRows&&) noexcept;
  BoxRows& operator=(BoxRows&&) noexcept;

  const geom::Rect& area() const;
  // Source rows below an output row that its samples read.
  std::int32_t reach() const;
  // The first row of the area not given yet.
  std::int32_t next_row() const;

  // `sink(y, rows, samples)`: rows y .. y + rows - 1 over the area's columns, in the order they come.
  using RowSink = base::FunctionRef<void(std::int32_t y, std::size_t rows, std::span<const float> samples)>;
  // Gives the rows from next_row() up to y1 (at most the area's bottom), reading the source a row at
  // a time from the top of the plan's read area down, no further than the last row given plus
  // reach(). False when the cancel query answered yes (the rows given so far stay given).
  bool rows_to(std::int32_t y1, RowReader reader, RowSink sink, base::FunctionRef<bool()> cancelled);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One running-sum pass of width 2r + 1 along a row of `channels`-sample pixels: dst pixel j is the
// mean of src pixels j .. j + 2r. `scratch` holds the per-channel sums of wide pixels.
void box_pass(std::span<const float> src, std::span<float> dst, std::size_t channels, std::uint32_t radius,
              std::vector<float>& scratch);

}  // namespace ostrel::algo::blur
