#pragma once
// Gaussian and Laplacian pyramids of images with any number of interleaved channels, and the
// focus-stack fuser built on them: aligned images of one scene, each sharp somewhere else, merged
// into one image sharp everywhere, one image at a time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/base/function_ref.hpp"

namespace ostrel::algo::pyramid {

struct Level {
  std::vector<float> values;  // width × height × channels
  std::size_t width = 0;
  std::size_t height = 0;
};

// ⌈w/2⌉ × ⌈h/2⌉ through the 1-4-6-4-1 filter, edges replicated.
Level reduce(const Level& level, std::size_t channels);
// To any size, with the doubled reduction weights split between even and odd positions.
std::vector<float> expand(const Level& level, std::size_t channels, std::size_t width, std::size_t height);
// Finest first; reduces until 1 × 1 or `max_levels` levels.
std::vector<Level> gaussian(std::size_t w, std::size_t h, std::size_t channels, std::span<const float> values,
                            std::size_t max_levels);
// Band-pass levels, the last one the low-pass residual.
std::vector<Level> laplacian(std::size_t w, std::size_t h, std::size_t channels,
                             std::span<const float> values, std::size_t max_levels);
Level collapse(std::span<const Level> pyramid, std::size_t channels);

struct FuseOptions {
  std::optional<std::size_t> levels;  // absent: chosen from the image size
  std::size_t radius = 1;             // of the energy window
  std::size_t halo_level = 2;         // coarsest level fused by selection with halo control
  float halo_strength = 2;            // 0 or less: no halo control
};

class StackFuser {
 public:
  StackFuser(std::size_t width, std::size_t height, std::size_t channels, const FuseOptions& options);

  // Values width × height × channels, luma and alpha (0..1) width × height each. Buffers shorter
  // than that are not used. The values are kept until finish, which reads them again.
  void add(std::span<const float> values, std::span<const float> luma, std::span<const float> alpha);

  // Rows [y0, y1) of the image, (y1 − y0) × width × channels values; the pointer stays valid until
  // the next call on the same thread. Called from the pool's tasks at once.
  using RowReader = base::FunctionRef<const float*(std::size_t y0, std::size_t y1)>;
  // The same as add with the image read a band of rows at a time, so that it is never held whole.
  // `luma` is the fuser's scratch during the call and holds no luma after it; an empty alpha is
  // opaque everywhere. The image is read again by the finish that is given an ImageReader.
  void add(RowReader rows, std::vector<float>& luma, std::span<const float> alpha);

  // Rows [y0, y1) of the k-th image added, as its RowReader gave them.
  using ImageReader = base::FunctionRef<const float*(std::size_t image, std::size_t y0, std::size_t y1)>;
  // Rows [y0, y1) of the fused image, (y1 − y0) × width × channels values in 0..1.
  using RowSink = base::FunctionRef<void(std::size_t y0, std::size_t y1, const float* values)>;

  // width × height × channels values in 0..1; zeros when nothing was added. Every image must have
  // been handed over whole.
  std::vector<float> finish() &&;
  // The same with the images read again through `images`.
  std::vector<float> finish(ImageReader images) &&;
  // The fused image handed to `sink` a band of rows at a time, top to bottom on the calling thread,
  // so that it is never held whole.
  void finish(ImageReader images, RowSink sink) &&;

  std::size_t levels() const noexcept { return levels_; }
  std::size_t energy_levels() const noexcept { return energy_levels_; }
  bool halo() const noexcept { return halo_; }

 private:
  struct Residual {
    Level low_pass, luma, alpha;
  };
  // What one image needs while it is added, kept from image to image so that its pages are written
  // fresh only once: the image's levels below the finest (the finest is read in bands), the luma's
  // levels below the finest, the alpha's levels and the halo weights of the levels from c on.
  struct Work {
    std::vector<std::vector<float>> image, luma, alpha, weights;
  };
  struct Size {
    std::size_t w, h;
  };
  void add_image(RowReader rows, std::span<float> luma, std::span<const float> alpha);
  void collapse();
  void finest_rows(ImageReader images, std::size_t y0, std::size_t y1, float* out) const;
  std::size_t chosen(std::size_t i) const noexcept {
    return choice_many_.empty() ? choice_few_[i] : choice_many_[i];
  }
  void energy_rows(std::size_t k, const float* luma, const float* alpha, std::size_t y0, std::size_t y1,
                   float* out) const;

  std::size_t width_, height_, channels_;
  std::vector<Size> sizes_;  // of every level, finest first
  Work work_;
  std::size_t levels_ = 1, energy_levels_ = 0;
  bool halo_ = false;
  std::size_t halo_level_ = 0;
  float halo_strength_ = 0;
  std::vector<float> kernel_;
  std::vector<Level> fused_;
  std::vector<std::vector<float>> best_energy_;
  std::vector<std::vector<float>> halo_weights_;
  std::vector<Residual> residuals_;
  // The finest level is kept as the image each of its coefficients comes from (one byte a pixel
  // while the images are few), and made again from the images by finish: it is the largest level
  // by far, three quarters of the pyramid.
  std::vector<std::uint8_t> choice_few_;
  std::vector<std::uint32_t> choice_many_;
  std::vector<std::vector<float>> whole_;  // each image handed over whole, empty when read in bands
  std::size_t added_ = 0;
};

// One sharpness score per pixel (a blurred discrete Laplacian of the luma), −1 where alpha is 0.5 or
// less.
std::vector<float> stack_score(std::size_t width, std::size_t height, std::span<const float> luma,
                               std::span<const float> alpha);
// The same handed over a band of rows at a time, top to bottom, without a buffer of the image's
// size: take(y0, y1, scores) with (y1 − y0) × width scores, on the calling thread. An empty alpha
// is opaque everywhere. Nothing is handed over unless the luma has width × height values.
void stack_score_rows(std::size_t width, std::size_t height, std::span<const float> luma,
                      std::span<const float> alpha,
                      base::FunctionRef<void(std::size_t y0, std::size_t y1, const float* scores)> take);

}  // namespace ostrel::algo::pyramid
