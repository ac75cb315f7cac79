#pragma once
// Grey values reduced to black (0) and white (1): a 50 % threshold, the 8 × 8 ordered pattern,
// error diffusion, or a halftone screen of rotated cells with a spot shape. The three screens that
// decide by position alone work on any piece of a row; diffusion goes through the rows in order and
// carries its error from one row to the next.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::algo::bitmap {

enum class Method : std::uint8_t { Threshold, Pattern, Diffusion, Halftone };
enum class HalftoneShape : std::uint8_t { Round, Ellipse, Line, Square, Diamond, Cross };

// "round", "ellipse", "line", "square", "diamond", "cross", exactly.
std::optional<HalftoneShape> shape_from_id(std::string_view id);

struct Settings {
  Method method = Method::Diffusion;
  HalftoneShape shape = HalftoneShape::Round;
  float cell = 2.0f;    // halftone cell size in pixels, at least 2
  float angle = 45.0f;  // halftone screen angle in degrees
};

// Threshold, pattern or halftone: each pixel becomes 0 or 1 by its value and its position.
class Screen {
 public:
  explicit Screen(const Settings& settings);

  // out[i] = the level of grey[i] at pixel (x0 + i, y); out may be grey itself.
  void row(std::span<const float> grey, std::int64_t x0, std::int64_t y, std::span<float> out) const;

 private:
  Method method_;
  HalftoneShape shape_ = HalftoneShape::Round;
  float cos_ = 1, sin_ = 0, cell_ = 2;
  // The spot values of one cell, ascending: a pixel's threshold is its spot value's rank among them.
  std::vector<float> table_;
};

// Error diffusion (7/16 right, 3/16 lower left, 5/16 below, 1/16 lower right) over rows of one width.
class Diffusion {
 public:
  explicit Diffusion(std::size_t width);
  // The next row, rewritten as 0 or 1; its error goes into the row after it.
  void row(std::span<float> grey);

 private:
  std::vector<float> carry_;  // error waiting for the next row, with a cell of margin on each side
  std::vector<float> next_;
};

// Every value of a row-major image of `width` columns rewritten as 0 or 1 in place.
void to_bitmap(std::span<float> values, std::size_t width, const Settings& settings);

}  // namespace ostrel::algo::bitmap
