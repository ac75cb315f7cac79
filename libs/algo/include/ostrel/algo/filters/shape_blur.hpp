#pragma once
// Shape Blur: a flat kernel of one of nine shapes, stored as horizontal runs and evaluated through
// per-row prefix sums, so a pixel costs one lookup per run rather than one per kernel pixel.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "ostrel/algo/filters/image.hpp"

namespace ostrel::algo::shape_blur {

struct Span {
  std::int32_t dy = 0, x0 = 0, x1 = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

// Runs of inside pixels over the square of half-side ceil(r) for which inside(dx / r, dy / r)
// holds; the single centre pixel when r is below 0.5 or nothing is inside.
struct Spans {
  std::vector<Span> spans;
  double area = 1;
};
Spans spans_of(float r, const std::function<bool(float, float)>& inside);

class Prepared {
 public:
  Prepared(std::uint8_t shape, float radius);
  // The output rectangle's pixels; none when sizes are inconsistent or too large.
  std::optional<std::vector<float>> checked_run(const image::Image& window, const geom::Rect& rect, bool alpha) const;
  const std::vector<Span>& spans() const noexcept { return kernel_.spans; }
  double area() const noexcept { return kernel_.area; }

 private:
  Spans kernel_;
};

std::vector<float> shape_blur(const image::Image& window, const geom::Rect& rect, bool alpha, std::uint8_t shape,
                              float radius);
std::function<bool(float, float)> shape_inside(std::uint8_t shape);

}  // namespace ostrel::algo::shape_blur
