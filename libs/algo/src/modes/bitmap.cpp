/*
 * Turns grey values of 0..1 into pure 0 or 1 by a fixed threshold, a repeating 8 × 8 pattern, a
 * rotated halftone screen or error diffusion. A Screen decides each pixel from its value and
 * position alone, so its rows can be computed in any order. A Diffusion hands rounding errors down
 * to the next row, so it needs the rows from top to bottom. to_bitmap picks one of them and works
 * in place.
 */
#include "ostrel/algo/modes/bitmap.hpp"

#include <algorithm>
#include <cmath>

namespace ostrel::algo::bitmap {
namespace {

// Samples per side of a halftone cell. The step 0.0625 in spot_table is 2 / 32 and must change
// with it.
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

// The spot value over a cell, gx and gy in -1..1 from its centre: 1 at the centre, and the lower it
// is, the sooner that place turns black as the grey darkens.
inline float spot(HalftoneShape shape, float gx, float gy) noexcept {
  const float ax = std::abs(gx), ay = std::abs(gy);
  // Every formula is scaled so that h is 0 at the centre and 1 at the cell's corners.
  float h;
  switch (shape) {
    case HalftoneShape::Round: h = 0.5f * (gx * gx + gy * gy); break;
    case HalftoneShape::Ellipse: h = (gx * gx + 0.6f * gy * gy) / 1.6f; break;
    case HalftoneShape::Line: h = ay; break;
    case HalftoneShape::Square: h = std::max(ax, ay); break;
    case HalftoneShape::Diamond: h = 0.5f * (ax + ay); break;
    default: h = std::min(ax, ay); break;
  }
  return std::clamp(1.0f - h, 0.0f, 1.0f);
}

// The spot values of a 32 × 32 sampling of one cell, ascending: a pixel's threshold is the rank of
// its own spot value among them.
std::vector<float> spot_table(HalftoneShape shape) {
  std::vector<float> table(GRID * GRID);
  for (std::size_t k = 0; k < table.size(); ++k) {
    // Sample centres, placed evenly about 0: the first is -0.96875, the last of a row 0.96875.
    const float gx = (static_cast<float>(k % GRID) + 0.5f) * 0.0625f - 1.0f;
    const float gy = (static_cast<float>(k / GRID) + 0.5f) * 0.0625f - 1.0f;
    table[k] = spot(shape, gx, gy);
  }
  // Screen::row searches the table by bisection, which needs ascending order.
  std::ranges::sort(table);
  return table;
}

inline float fraction(float t) noexcept {
  const float f = t - std::trunc(t);
  return f < 0.0f ? f + 1.0f : f;
}

}  // namespace

// Names must match exactly, case included; an unknown one gives no value.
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

// Only the halftone needs more than the method. Its table is sorted once here and then shared by
// all rows.
Screen::Screen(const Settings& settings) : method_(settings.method) {
  if (method_ != Method::Halftone) return;
  shape_ = settings.shape;
  const float theta = settings.angle * 0.017453292f;
  sin_ = std::sin(theta);
  cos_ = std::cos(theta);
  // Cells are at least 2 pixels wide, which also keeps the division in row from meeting zero; NaN
  // counts as 2.
  cell_ = std::isnan(settings.cell) ? 2.0f : std::max(settings.cell, 2.0f);
  table_ = spot_table(shape_);
}

// out may be the same memory as grey, as in to_bitmap, because each result depends on no other
// entry. The shorter span sets the count.
void Screen::row(std::span<const float> grey, std::int64_t x0, std::int64_t y, std::span<float> out) const {
  const std::size_t n = std::min(grey.size(), out.size());
  switch (method_) {
    case Method::Threshold:
    // A Screen keeps no errors between pixels, so for this method it merely thresholds.
    case Method::Diffusion:
      for (std::size_t i = 0; i < n; ++i) out[i] = grey[i] >= 0.5f ? 1.0f : 0.0f;
      return;
    case Method::Pattern: {
      // The mask also works below zero: -1 & 7 is 7, so the pattern continues unbroken across the
      // origin.
      const std::uint8_t* bayer_row = BAYER.data() + static_cast<std::size_t>(y & 7) * 8;
      for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t m = bayer_row[static_cast<std::size_t>((x0 + static_cast<std::int64_t>(i)) & 7)];
        // The half step keeps thresholds off both ends: rank 0 gives about 0.008 and 63 about
        // 0.992, so grey 0 stays 0 and grey 1 stays 1.
        out[i] = grey[i] > (static_cast<float>(m) + 0.5f) / 64.0f ? 1.0f : 0.0f;
      }
      return;
    }
    case Method::Halftone: {
      const float Y = static_cast<float>(y) + 0.5f;
      for (std::size_t i = 0; i < n; ++i) {
        const float X = static_cast<float>(x0 + static_cast<std::int64_t>(i)) + 0.5f;
        // The pixel centre is rotated by the screen angle and measured in cells; the fractions of
        // p and q then give the place inside a cell.
        const float p = (X * cos_ + Y * sin_) / cell_;
        const float q = (Y * cos_ - X * sin_) / cell_;
        const float v = spot(shape_, 2.0f * fraction(p) - 1.0f, 2.0f * fraction(q) - 1.0f);
        // The share of samples below v is the threshold: 256 of 1024 gives 0.25. Ranking makes the
        // share of pixels set follow the grey level, whatever the shape.
        const auto below = std::ranges::lower_bound(table_, v) - table_.begin();
        const float threshold = static_cast<float>(below) / static_cast<float>(GRID * GRID);
        out[i] = grey[i] > threshold ? 1.0f : 0.0f;
      }
      return;
    }
  }
}

// One margin cell on each side lets row write to the left and right neighbours without edge
// checks.
Diffusion::Diffusion(std::size_t width) : carry_(width + 2, 0.0f), next_(width + 2, 0.0f) {}

// Replaces the row with 0 and 1 and keeps its errors for the next call, so one object serves one
// image.
void Diffusion::row(std::span<float> grey) {
  const std::size_t n = std::min(grey.size(), carry_.size() - 2);
  // After the swap this buffer still holds the errors of an earlier row.
  std::ranges::fill(next_, 0.0f);
  float right = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = grey[i] + carry_[i + 1] + right;
    const float level = v >= 0.5f ? 1.0f : 0.0f;
    // The error is split 7, 3, 5 and 1 sixteenths. A value of 0.6 becomes 1 with error -0.4:
    // -0.175 goes right, -0.075 below left, -0.125 below and -0.025 below right.
    const float e = v - level;
    grey[i] = level;
    right = 0.0625f * (7.0f * e);
    // Index i + 1 of next_ is column i; errors beyond either edge land in the margin cells.
    next_[i] += 0.0625f * (3.0f * e);
    next_[i + 1] += 0.0625f * (5.0f * e);
    next_[i + 2] += 0.0625f * (1.0f * e);
  }
  next_.front() = 0.0f;
  next_[n + 1] = 0.0f;
  std::swap(carry_, next_);
}

void to_bitmap(std::span<float> values, std::size_t width, const Settings& settings) {
  if (settings.method == Method::Threshold) {
    for (float& v : values) v = v >= 0.5f ? 1.0f : 0.0f;
    return;
  }
  // The threshold above needs no width, but here zero would divide by zero or loop for ever.
  if (width == 0) return;
  const std::size_t rows = values.size() / width;
  if (settings.method == Method::Diffusion) {
    Diffusion diffusion(width);
    for (std::size_t y = 0; y < rows; ++y) diffusion.row(values.subspan(y * width, width));
    return;
  }
  // The screens place every value by its index, a last partial row included.
  const Screen screen(settings);
  for (std::size_t y = 0; y * width < values.size(); ++y) {
    // The last row may be short: 25 values at width 10 end with a row of 5.
    const std::span<float> row = values.subspan(y * width, std::min(width, values.size() - y * width));
    screen.row(row, 0, static_cast<std::int64_t>(y), row);
  }
}

}  // namespace ostrel::algo::bitmap
