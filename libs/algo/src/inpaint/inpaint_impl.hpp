#pragma once
// The pieces of one inpainting level: where source patches may be centred, the PatchMatch solver
// (patch distance, costs, passes, voting) and the first guess of the coarsest level.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "ostrel/algo/inpaint.hpp"
#include "ostrel/base/parallel.hpp"

namespace ostrel::algo::inpaint {

using Cancel = base::FunctionRef<bool()>;

inline constexpr std::uint64_t GAMMA = 0x9E3779B97F4A7C15ULL;

// SplitMix64: one draw advances the state by GAMMA and mixes the new state.
struct SplitMix64 {
  std::uint64_t state = 0;
  std::uint64_t next() noexcept {
    state += GAMMA;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
};

// Half-open rectangle of level pixels.
struct Bounds {
  std::size_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::size_t width() const noexcept { return x1 > x0 ? x1 - x0 : 0; }
  std::size_t height() const noexcept { return y1 > y0 ? y1 - y0 : 0; }
  std::size_t area() const noexcept { return width() * height(); }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Match {
  std::int32_t x = 0, y = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

// body(i) for i in [0, count): on the pool when `parallel`, else in order here.
template <class F>
void for_rows(std::size_t count, bool parallel, F&& body) {
  if (parallel && count > 1) {
    base::parallel_for(count, body);
  } else {
    for (std::size_t i = 0; i < count; ++i) body(i);
  }
}

// One byte per pixel, 1 where a patch of radius p centred there lies wholly on code-2 pixels;
// none when `cancel` stopped the passes.
std::optional<std::vector<std::uint8_t>> valid_sources(std::size_t w, std::size_t h,
                                                       std::span<const std::uint8_t> codes, std::size_t p,
                                                       Cancel cancel);

// Uniform draws among the valid centres: the centre of row-major rank u mod total.
class Sources {
 public:
  Sources(std::span<const std::uint8_t> valid, std::size_t w, std::size_t h);
  std::uint64_t total() const noexcept { return row_prefix_.back(); }
  Match sample(std::uint64_t u) const noexcept;

 private:
  std::span<const std::uint8_t> valid_;
  std::size_t w_ = 0, h_ = 0, blocks_ = 0;
  std::vector<std::uint64_t> row_prefix_;
  std::vector<std::uint32_t> block_prefix_;
};

struct Stat {
  float n = 0, st = 0, st2 = 0, ss = 0, ss2 = 0, sts = 0;
};

class Solver {
 public:
  // Everything the driver fills; prepare() builds the rest.
  std::vector<std::uint8_t> valid;   // w × h
  std::vector<std::uint8_t> target;  // per work pixel
  std::span<float> pixels;
  std::span<const std::uint8_t> codes;
  Cancel cancel = raster::interrupt::never;
  std::size_t w = 0, h = 0, c = 0;
  Bounds hole;
  Bounds work;
  std::int32_t p = 1;
  ColorLimits limits;

  void prepare(bool large, std::uint64_t targets, std::uint64_t sources);
  // True when cancelled.
  bool costs(std::span<const Match> field, std::span<float> costs);
  float dist(std::size_t tx, std::size_t ty, std::size_t ti, std::size_t sx, std::size_t sy,
             float bound) const;
  void vote(std::span<const Match> field, std::span<const float> costs);
  void patchmatch(std::span<Match> field, std::span<float> costs, std::uint64_t k, std::uint64_t seed,
                  std::int32_t radius) const;
  // Forced schedules, for tests that compare them.
  void patchmatch_bands(std::span<Match> field, std::span<float> costs, std::uint64_t k, std::uint64_t seed,
                        std::int32_t radius) const;
  void patchmatch_wavefront(std::span<Match> field, std::span<float> costs, std::uint64_t k,
                            std::uint64_t seed, std::int32_t radius) const;

  bool adapting() const noexcept { return limits.adapts(); }

 private:
  struct Step;
  void pm_step(std::size_t tx, std::size_t ty, std::size_t ti, Match& best, float& cost,
               const Match* horizontal, const Match* vertical, int d, SplitMix64& rng,
               std::int32_t radius) const;
  std::size_t moments(std::size_t tx, std::size_t ty, std::size_t sx, std::size_t sy, Stat* out,
                      std::size_t m) const;
  void moments_full(std::size_t ti, std::size_t tx, std::size_t ty, std::size_t sx, std::size_t sy, Stat* out,
                    std::size_t m) const;
  std::size_t stat_channels() const noexcept { return c < 8 ? c : 8; }

  std::vector<std::uint8_t> full_;
  std::vector<float> target_moments_;  // work pixels × m × (sum, sum of squares)
  std::vector<float> source_moments_;  // w × h × m × 2, or empty
};

// Sums and sums of squares of the side × side block at (left, top) for the first m channels.
void patch_moments(std::span<const float> pixels, std::size_t width, std::size_t channels, std::size_t m,
                   std::size_t side, std::size_t left, std::size_t top, float* out);

// The first guess of the coarsest level's code-3 pixels: the onion peel, or the membrane when no
// source exists or the peel would cost too much. False when cancelled.
bool initial_fill(std::size_t w, std::size_t h, std::size_t c, std::span<float> pixels,
                  std::span<const std::uint8_t> codes, const Bounds& hole, std::size_t p,
                  std::span<const std::uint8_t> valid, std::uint64_t valid_count, bool compact,
                  Cancel cancel);
bool onion_peel(std::size_t w, std::size_t h, std::size_t c, std::span<float> pixels,
                std::span<const std::uint8_t> codes, const Bounds& hole, std::size_t p,
                std::span<const std::uint8_t> valid, Cancel cancel);

// The smooth membrane through the pixels whose mask byte is 0, for every pixel whose byte is
// non-zero; none when cancelled.
std::optional<std::vector<float>> membrane(std::size_t w, std::size_t h, std::size_t c,
                                           std::span<const float> pixels, std::span<const std::uint8_t> mask,
                                           Cancel cancel);

}  // namespace ostrel::algo::inpaint
