#pragma once
// The synthetic coated CMYK profile: a Yule–Nielsen modified Neugebauer model of four process inks
// on coated paper with dot gain, evaluated forwards for the device-to-Lab tables and inverted
// numerically, with grey-component replacement and a total ink limit, for the Lab-to-device
// tables. Deterministic: the same parameters give the same tables bit for bit on any number of
// worker threads.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/cms/clut.hpp"
#include "ostrel/cms/lut.hpp"
#include "ostrel/cms/profile.hpp"

namespace ostrel::cms::synth {

struct CmykParams {
  std::string description;
  double total_ink_limit = 3.0;  // largest C + M + Y + K
  double black_start = 0.2;      // smallest grey component that generates black
  double black_max = 0.95;       // black at a full grey component
  double black_exponent = 1.1;   // shape of the black generation curve
  std::array<double, 4> dot_gain = {0.14, 0.14, 0.14, 0.17};
  std::size_t a2b_grid = 11;
  std::size_t b2a_grid = 21;

  // The parameters of the built-in "coated-cmyk".
  static CmykParams coated();
};

struct CmykModel {
  // Square roots of the XYZ of the 16 overprints, indexed by the bits C 1, M 2, Y 4, K 8.
  std::array<std::array<double, 3>, 16> primaries{};
  std::array<double, 4> dot_gain{};
  std::array<double, 3> paper{};

  static CmykModel coated(const std::array<double, 4>& dot_gain);
  std::array<double, 3> xyz(const std::array<double, 4>& inks) const;
  // CIE Lab relative to the paper.
  std::array<double, 3> lab(const std::array<double, 4>& inks) const;
};

// The largest chroma the press reaches per lightness bin (L* 0, 2.5 … 100) and hue bin (5°), and
// the darkest lightness within the ink limit.
struct GamutBoundary {
  static constexpr std::size_t ROWS = 41;
  static constexpr std::size_t COLUMNS = 72;
  std::vector<double> chroma = std::vector<double>(ROWS * COLUMNS, 0.0);
  double l_min = 100.0;
  double at(std::size_t row, std::size_t column) const { return chroma[row * COLUMNS + column]; }
};

GamutBoundary gamut_boundary(const CmykModel& model, const CmykParams& params);
// The Lab-to-CMYK table: perceptual with a boundary, colorimetric without.
Clut b2a_table(const CmykModel& model, const CmykParams& params, const GamutBoundary* boundary);
// A perceptual target: black-point scaling and soft chroma compression towards the boundary.
std::array<double, 3> perceptual_target(const std::array<double, 3>& lab, const GamutBoundary& boundary);
// One Lab colour to inks, warm-started from the previous node's inks when given.
std::array<double, 4> separate(const CmykModel& model, const CmykParams& params, const std::array<double, 3>& lab,
                               const std::optional<std::array<double, 4>>& previous);
// C, M, Y for a fixed K within an ink limit for C + M + Y, from the first good starting point.
std::array<double, 3> solve_cmy(const CmykModel& model, const std::array<double, 3>& lab,
                                const std::vector<std::array<double, 3>>& starts, double k, double limit);
Lut lut16(Clut clut);

// The complete profile with its encoded bytes stored.
Profile cmyk_profile(const CmykParams& params);

}  // namespace ostrel::cms::synth
