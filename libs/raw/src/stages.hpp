#pragma once
// The per-pixel stages of the development: gain maps and value maps along a row, the sensor's tone curve, the
// gamma tables of the 1/1.8 encoding and the output orientation.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ostrel/raw/develop.hpp"
#include "ostrel/raw/sensor.hpp"

namespace ostrel::raw::stages {

// The gain-map factors of `count` columns of sensor row r from column c0 on, for image plane p;
// none when no map applies.
std::optional<std::vector<float>> gain_row(const Sensor& sensor, std::uint64_t r, std::uint64_t c0, std::uint64_t count,
                                           std::uint64_t plane);
// Maps the linear values (black subtracted, divided by the white range, within 0..1) of
// values.size() columns of sensor row r from column c0 on, image plane p, through the sensor's value
// maps and gain maps in file order, each result held to 0..1. `scratch` is reused between calls.
void map_row(const Sensor& sensor, std::uint64_t r, std::uint64_t c0, std::uint64_t plane,
             std::span<float> values, std::vector<float>& scratch);
// The sensor's built-in curve on linear values, interpolated in log2 between its points.
float tone(std::span<const std::pair<float, float>> points, float x);

struct GammaLut {
  std::vector<float> table;  // 4098 entries: the encoded value of (i / 4096)²
  static GammaLut with_curve(std::span<const std::pair<float, float>> points);
  static GammaLut with_tone(const std::optional<ToneCurve>& curve);
  std::uint16_t encode(float x) const {
    if (x != x) x = 0;
    x = x < 0 ? 0.0f : x > 1 ? 1.0f : x;
    const float s = __builtin_sqrtf(x) * 4096;
    const std::size_t i = s >= 4096 ? 4096 : static_cast<std::size_t>(s);
    const float e = table[i] + (s - static_cast<float>(i)) * (table[i + 1] - table[i]);
    const float rounded = e + 0.5f;
    return rounded >= 65535 ? 65535 : static_cast<std::uint16_t>(rounded);
  }
  // encode of n values, eight at a time where the processor can.
  void encode_span(const float* in, std::uint16_t* out, std::size_t n) const;
};

struct Oriented {
  std::vector<std::uint16_t> pixels;
  std::uint32_t width, height;
};
Oriented orient(std::vector<std::uint16_t> pixels, std::uint32_t width, std::uint32_t height, std::uint16_t orientation);

}  // namespace ostrel::raw::stages
