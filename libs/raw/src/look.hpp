#pragma once
// Camera look fitting: a colour matrix and tone curve that take white-balanced camera RGB to the
// camera's own JPEG rendering, fitted robustly on a grid of matched cells and judged before use.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/raw/develop.hpp"

namespace ostrel::raw::look {

struct Cell {
  color::Vec3 raw{};        // mean white-balanced camera RGB of the sensor area
  color::Vec3 reference{};  // mean linear ProPhoto RGB of the JPEG area
  double luminance = 0;
  double clipped = 0;  // fraction of JPEG pixels with a channel above 249
  double weight = 0;   // texture weight, flat cells near 1
  std::uint8_t flags = 0;  // bit 0: clipped or blank
};

struct Sample {
  color::Vec3 raw{}, reference{};
  double luminance = 0, lightness_weight = 0, weight = 0;
};

// Linear ProPhoto RGB to CIE L*a*b* relative to ProPhoto's white.
struct Lab {
  color::Mat3 to_xyz;
  color::Vec3 white;
  Lab();
  color::Vec3 lab(const color::Vec3& rgb) const;
};

// The Pearson correlation of the pairs.
double pearson(const std::vector<std::pair<double, double>>& pairs);

color::Vec3 render(const color::Mat3& m, const std::optional<ToneCurve>& curve, const color::Vec3& raw);
double mean_delta_e(const Lab& lab, std::span<const Sample> samples, const color::Mat3& m,
                    const std::optional<ToneCurve>& curve);
std::optional<ToneCurve> fit_curve(std::span<const Sample> samples, std::span<const double> robust, const color::Mat3& m);
std::expected<CameraLook, std::string> fit_cells(std::span<const Cell> cells, std::size_t columns, double baseline_exposure);

}  // namespace ostrel::raw::look
