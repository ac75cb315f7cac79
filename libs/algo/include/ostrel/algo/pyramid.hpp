#pragma once
// Gaussian and Laplacian pyramids of images with any number of interleaved channels, and the
// focus-stack fuser built on them: aligned images of one scene, each sharp somewhere else, merged
// into one image sharp everywhere, one image at a time.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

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
std::vector<Level> laplacian(std::size_t w, std::size_t h, std::size_t channels, std::span<const float> values,
                             std::size_t max_levels);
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

  // Values width × height × channels, luma and alpha (0..1) width × height each.
  void add(std::span<const float> values, std::span<const float> luma, std::span<const float> alpha);
  // width × height × channels values in 0..1; zeros when nothing was added.
  std::vector<float> finish() &&;

  std::size_t levels() const noexcept { return levels_; }
  std::size_t energy_levels() const noexcept { return energy_levels_; }
  bool halo() const noexcept { return halo_; }

 private:
  struct Residual {
    Level low_pass, luma, alpha;
  };
  std::vector<float> energy(const Level& luma, const Level& alpha) const;
  std::vector<float> window_sum(std::span<const float> values, std::size_t w, std::size_t h) const;

  std::size_t width_, height_, channels_;
  std::size_t levels_ = 1, energy_levels_ = 0;
  bool halo_ = false;
  std::size_t halo_level_ = 0;
  float halo_strength_ = 0;
  std::vector<float> kernel_;
  std::vector<Level> fused_;
  std::vector<std::vector<float>> best_energy_;
  std::vector<std::vector<float>> halo_weights_;
  std::vector<Residual> residuals_;
};

// One sharpness score per pixel (a blurred discrete Laplacian of the luma), −1 where alpha is 0.5 or
// less.
std::vector<float> stack_score(std::size_t width, std::size_t height, std::span<const float> luma,
                               std::span<const float> alpha);

}  // namespace ostrel::algo::pyramid
