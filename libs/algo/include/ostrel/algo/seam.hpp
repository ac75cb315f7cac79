#pragma once
// Content-Aware Scale by seam carving: an image gets narrower by removing, one at a time, the
// connected top-to-bottom path of pixels whose summed energy is lowest, so that flat regions give
// way while edges and detail keep their shape; it gets wider by duplicating the lowest-energy
// seams. Heights are changed by the same code on the transposed image. A protection mask (0..1 per
// pixel, 1 protects fully) adds a large energy to what must survive.
//
// Pixels are interleaved 32-bit floats, row-major, any channel count; every channel counts for the
// energy and is carried along.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/inpaint.hpp"

namespace ostrel::algo::seam {

using inpaint::Callbacks;
using inpaint::Cancelled;

// The image resized to max(new_width, 1) × max(new_height, 1): the width first, then the height on
// the transposed image. Progress is shared between the passes by the columns and rows they change.
std::expected<std::vector<float>, Cancelled> carve_with(std::size_t width, std::size_t height,
                                                        std::size_t channels, std::span<const float> pixels,
                                                        std::optional<std::span<const float>> protect,
                                                        std::size_t new_width, std::size_t new_height,
                                                        Callbacks callbacks);
// Only the width changes. Tall images that lose many columns search their seams on band-averaged
// rows and interpolate the removed columns in between.
std::expected<std::vector<float>, Cancelled> carve_width_with(std::size_t width, std::size_t height,
                                                              std::size_t channels,
                                                              std::span<const float> pixels,
                                                              std::optional<std::span<const float>> protect,
                                                              std::size_t new_width, Callbacks callbacks);

// Repeated seam removal on one image. Rows keep the width the carver started with as their stride;
// only the first width() pixels of each row are live.
class Carver {
 public:
  // With `index_map` the removed seams are reported in the columns of the image it started with.
  Carver(std::size_t width, std::size_t height, std::size_t channels, std::vector<float> pixels,
         std::optional<std::vector<float>> protect, bool index_map);

  // The lowest-energy seam, one column per row top to bottom, taken out of the image.
  std::vector<std::size_t> remove_seam();

  std::size_t width() const noexcept { return width_; }
  std::size_t stride() const noexcept { return stride_; }
  const std::vector<float>& pixels() const noexcept { return pixels_; }
  const std::vector<float>& energy() const noexcept { return energy_; }
  // The live part of every row, rows packed to width().
  std::vector<float> packed() const;

 private:
  void update_energy(std::span<const std::size_t> seam);
  float energy_at(std::size_t x, std::size_t y) const noexcept;

  std::vector<float> pixels_;
  std::vector<float> energy_;
  std::vector<float> previous_, current_;
  std::vector<std::uint8_t> back_;
  std::optional<std::vector<float>> protect_;
  std::optional<std::vector<std::uint32_t>> index_;  // a row holds far fewer than 2^32 pixels
  std::size_t stride_ = 0, width_ = 0, height_ = 0, channels_ = 0;
};

// Per pixel, half the summed absolute differences to its left, right, upper and lower neighbours
// over all channels (the border repeats).
std::vector<float> energy(std::size_t width, std::size_t height, std::size_t channels,
                          std::span<const float> pixels);
// 1 on skin-coloured pixels, 0 elsewhere; all 0 below three channels.
std::vector<float> skin_mask(std::size_t width, std::size_t height, std::size_t channels,
                             std::span<const float> pixels);
// Pixel (x, y) becomes pixel (y, x) of the height-wide result.
std::vector<float> transpose(std::size_t width, std::size_t height, std::size_t channels,
                             std::span<const float> pixels);
// Plain bilinear resampling, pixel centres aligned.
std::vector<float> resize_bilinear(std::size_t width, std::size_t height, std::size_t channels,
                                   std::span<const float> pixels, std::size_t new_width,
                                   std::size_t new_height);

}  // namespace ostrel::algo::seam
