#pragma once
// Crop and Straighten Photos: the separate photographs on a scanned page, found on a reduced copy as
// regions that differ from the page's uniform background, each fitted with its smallest enclosing
// rotated rectangle and listed in reading order.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/geom/point.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::scancrop {

struct FoundPhoto {
  geom::Point center;
  double width = 0;   // along (cos θ, sin θ)
  double height = 0;  // along (−sin θ, cos θ)
  double angle = 0;   // θ in degrees, −45..45, clockwise on screen
};

// RGBA pixels, row by row; alpha is not used. Empty below 8 pixels a side or when nothing is found.
std::vector<FoundPhoto> find_photos(std::size_t width, std::size_t height,
                                    std::span<const raster::Rgba> pixels);

// A square (2·radius + 1)² dilation or erosion of a 0/1 mask, a horizontal and a vertical pass;
// positions outside the image count as 0.
std::vector<std::uint8_t> morph(const std::vector<std::uint8_t>& mask, std::size_t width, std::size_t height,
                                std::size_t radius, bool dilate);
std::vector<geom::Point> convex_hull(std::vector<geom::Point> points);

}  // namespace ostrel::algo::scancrop
