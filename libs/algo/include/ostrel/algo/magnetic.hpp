#pragma once
// The magnetic lasso: an edge field sampled on demand, points snapped onto nearby edges, and the
// cheapest path along edges between two points.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::algo::magnetic {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The pixels of a non-empty rectangle as RGBA8, row-major; a list of the wrong length reads as
// transparent black.
using PixelReader = std::function<std::vector<raster::Rgba8>(const geom::Rect&)>;

struct EdgeField {
  std::vector<float> mag;                         // strength 0..1
  std::vector<std::pair<float, float>> dir;       // unit gradient or (0, 0)
  std::vector<std::uint8_t> edge;                 // 1 on ridge pixels
  std::vector<std::pair<float, float>> offset;    // sub-pixel ridge position from the pixel centre
  geom::Rect rect;
  std::size_t width = 0;
};

// One per command call; the cache keeps the 128 × 128 tiles already read.
class Tracer {
 public:
  explicit Tracer(const geom::Rect& bounds) : bounds_(bounds) {}

  // Absent for a non-finite coordinate or empty bounds; otherwise clamped into the bounds, the far
  // edges included.
  std::optional<Point> clamp_point(Point p) const;
  EdgeField field(const PixelReader& reader, const geom::Rect& window);
  // The strongest edge point within `width` of the point, or the clamped point.
  std::optional<Point> snap(const PixelReader& reader, Point point, double width, float contrast);
  // A polyline from the clamped `from` to the clamped `to` that follows edges; empty when either
  // end cannot be clamped.
  std::vector<Point> trace(const PixelReader& reader, Point from, Point to, std::span<const Point> via,
                           double width, float contrast);

  std::size_t cached_tiles() const { return cache_.size(); }

 private:
  std::map<std::pair<std::int32_t, std::int32_t>, std::vector<raster::Rgba8>> cache_;
  geom::Rect bounds_;
};

// Ramer–Douglas–Peucker: the first and last points and every point farther than the tolerance.
std::vector<Point> simplify(std::span<const Point> points, double tolerance);

}  // namespace ostrel::algo::magnetic
