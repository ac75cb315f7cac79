#include "ostrel/algo/modes/bitmap.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace ostrel::algo::bitmap {
namespace {

constexpr int GRID = 32;

constexpr std::array<std::uint8_t, 64> BAYER = {
    0,  32, 8,  40, 2,  34, 10, 42,  //
    48, 16, 56, 24, 50, 18, 58, 26,  //
    12, 44, 4,  36, 14, 46, 6,  38,  //
    60, 28, 52, 20, 62, 30, 54, 22,  //
    3,  35, 11, 43, 1,  33, 9,  41,  //
    51, 19, 59, 27, 49, 17, 57, 25,  //
    15, 47, 7,  39, 13, 45, 5,  37,  //
    63, 31, 55, 23, 61, 29, 53, 21,
};

// The spot function over a cell, x and y in -1..1 from its centre: the higher the value, the
// sooner that place turns black as the grey darkens.
double spot(HalftoneShape shape, double x, double y) {
  const double ax = std::abs(x), ay = std::abs(y);
  switch (shape) {
    case HalftoneShape::Round:
      return 1.0 - (x * x + y * y) / 2.0;
    case HalftoneShape::Ellipse:
      return 1.0 - (x * x + 1.96 * y * y) / 2.96;
    case HalftoneShape::Line:
      return 1.0 - ay;
    case HalftoneShape::Square:
      return 1.0 - std::max(ax, ay);
    case HalftoneShape::Diamond:
      return 1.0 - (ax + ay) / 2.0;
    case HalftoneShape::Cross:
      return 1.0 - std::min(ax, ay);
  }
  return 0.0;
}

std::vector<float> halftone_ranks(HalftoneShape shape) {
  std::array<double, GRID * GRID> value{};
  for (int j = 0; j < GRID; ++j) {
    for (int i = 0; i < GRID; ++i) {
      const double x = 2.0 * (i + 0.5) / GRID - 1.0;
      const double y = 2.0 * (j + 0.5) / GRID - 1.0;
      value[static_cast<std::size_t>(j * GRID + i)] = spot(shape, x, y);
    }
  }
  std::array<std::uint16_t, GRID * GRID> order{};
  std::iota(order.begin(), order.end(), std::uint16_t{0});
  std::ranges::stable_sort(order, [&](std::uint16_t a, std::uint16_t b) { return value[a] < value[b]; });
  std::vector<float> ranks(GRID * GRID);
  for (std::size_t r = 0; r < order.size(); ++r) ranks[order[r]] = static_cast<float>(r) / (GRID * GRID);
  return ranks;
}

// The fraction of a screen coordinate, as one of the 32 grid steps of a cell.
inline std::size_t grid_step(double t) {
  const double f = t - std::floor(t);
  const auto k = static_cast<std::ptrdiff_t>(f * GRID);
  return static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(k, 0, GRID - 1));
}

}  // namespace

std::optional<HalftoneShape> shape_from_id(std::string_view id) {
  static constexpr std::pair<std::string_view, HalftoneShape> NAMES[] = {
      {"round", HalftoneShape::Round},   {"ellipse", HalftoneShape::Ellipse}, {"line", HalftoneShape::Line},
      {"square", HalftoneShape::Square}, {"diamond", HalftoneShape::Diamond}, {"cross", HalftoneShape::Cross},
  };
  for (const auto& [name, shape] : NAMES) {
    if (name == id) return shape;
  }
  return std::nullopt;
}

Screen::Screen(const Settings& settings) : method_(settings.method) {
  if (method_ != Method::Halftone) return;
  const double radians = static_cast<double>(settings.angle) * std::numbers::pi / 180.0;
  cos_ = std::cos(radians);
  sin_ = std::sin(radians);
  const double cell = std::isfinite(settings.cell) && settings.cell >= 1.0f ? settings.cell : 2.0;
  inv_cell_ = 1.0 / cell;
  ranks_ = halftone_ranks(settings.shape);
}

void Screen::row(std::span<const float> grey, std::int64_t x0, std::int64_t y, std::span<float> out) const {
  const std::size_t n = std::min(grey.size(), out.size());
  switch (method_) {
    case Method::Threshold:
    case Method::Diffusion:
      for (std::size_t i = 0; i < n; ++i) out[i] = grey[i] >= 0.5f ? 1.0f : 0.0f;
      return;
    case Method::Pattern: {
      const std::uint8_t* bayer_row = BAYER.data() + static_cast<std::size_t>(y & 7) * 8;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t m = bayer_row[static_cast<std::size_t>((x0 + static_cast<std::int64_t>(i)) & 7)];
        out[i] = grey[i] > (static_cast<float>(m) + 0.5f) / 64.0f ? 1.0f : 0.0f;
      }
      return;
    }
    case Method::Halftone: {
      // The pixel centre in screen coordinates, counted in cells.
      const double py = static_cast<double>(y) + 0.5;
      const double u0 = py * sin_, v0 = py * cos_;
      for (std::size_t i = 0; i < n; ++i) {
        const double px = static_cast<double>(x0 + static_cast<std::int64_t>(i)) + 0.5;
        const double u = (px * cos_ + u0) * inv_cell_;
        const double v = (v0 - px * sin_) * inv_cell_;
        const float rank = ranks_[grid_step(v) * GRID + grid_step(u)];
        out[i] = rank < grey[i] ? 1.0f : 0.0f;
      }
      return;
    }
  }
}

Diffusion::Diffusion(std::size_t width) : carry_(width + 2, 0.0f), next_(width + 2, 0.0f) {}

void Diffusion::row(std::span<float> grey) {
  const std::size_t n = std::min(grey.size(), carry_.size() - 2);
  std::ranges::fill(next_, 0.0f);
  float right = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = grey[i] + carry_[i + 1] + right;
    const float level = v >= 0.5f ? 1.0f : 0.0f;
    const float e = v - level;
    grey[i] = level;
    right = e * (7.0f / 16.0f);
    // Index i + 1 of next_ is column i; errors beyond either edge land in the margin cells.
    next_[i] += e * (3.0f / 16.0f);
    next_[i + 1] += e * (5.0f / 16.0f);
    next_[i + 2] += e * (1.0f / 16.0f);
  }
  next_.front() = 0.0f;
  next_[n + 1] = 0.0f;
  std::swap(carry_, next_);
}

void to_bitmap(std::span<float> values, std::size_t width, const Settings& settings) {
  if (width == 0) return;
  const std::size_t rows = values.size() / width;
  if (settings.method == Method::Diffusion) {
    Diffusion diffusion(width);
    for (std::size_t y = 0; y < rows; ++y) diffusion.row(values.subspan(y * width, width));
  } else {
    const Screen screen(settings);
    for (std::size_t y = 0; y < rows; ++y) {
      const std::span<float> row = values.subspan(y * width, width);
      screen.row(row, 0, static_cast<std::int64_t>(y), row);
    }
  }
  // A last partial row (values not a multiple of the width) is thresholded alone.
  for (std::size_t i = rows * width; i < values.size(); ++i) values[i] = values[i] >= 0.5f ? 1.0f : 0.0f;
}

}  // namespace ostrel::algo::bitmap
