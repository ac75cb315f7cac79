#pragma once
// Measuring the separate selected regions of a rectangle: connected components of a selection mask
// (8-connectivity), each with its area, contour length through the pixel centres, bounding box,
// gray-value statistics and histogram. Buffers in, numbers out: no document, no session.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::measure {

struct Feature {
  // Bin b counts the pixels whose gray value (clamped to 0..1) rounds to b / 255. The measured
  // rectangle holds at most 400 million pixels, so every count fits.
  std::array<std::uint32_t, 256> histogram{};
  double area = 0;       // pixels
  double perimeter = 0;  // pixels
  geom::Rect bounds;     // document pixels
  // Document units: gray times the value 1.0 stands for at the document's depth.
  double gray_min = 0;
  double gray_max = 0;
  double gray_mean = 0;
  double gray_median = 0;
};

struct Features {
  std::vector<Feature> features;  // numbered by their first pixel, top row first, left to right
  Feature summary;                // all of them together
};

// 0.3·R + 0.59·G + 0.11·B of every pixel, in float arithmetic, alpha ignored.
std::vector<float> gray_image(std::span<const raster::Rgba> pixels);

// The features of a mask (one byte per pixel, non-zero selected) over a W × H rectangle whose
// top-left is (x0, y0) on the document, with the gray value of every pixel. `depth_max` is what gray
// 1.0 stands for. No selected pixel gives no features and an empty summary.
Features measure_features(std::span<const std::uint8_t> mask, std::span<const float> gray, std::uint32_t width,
                          std::uint32_t height, std::int32_t x0, std::int32_t y0, double depth_max);

// The median of 16-bit gray values as a fraction 0..1: the middle value, or for an even count the
// mean of the two middle ones; 0 for none. The list is reordered.
double median(std::span<std::uint16_t> values);

}  // namespace ostrel::algo::measure
