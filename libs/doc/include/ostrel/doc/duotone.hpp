#pragma once
// The inks of a Duotone document and the mapping of its one grey channel to display colours.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/doc/adjust/curve.hpp"

namespace ostrel::doc {

struct DuotoneInk {
  std::string name;
  std::array<float, 3> color{};           // red, green, blue at full coverage, 0..1
  std::vector<adjust::CurvePoint> curve;  // ink amount (input) to coverage (output), stored order

  DuotoneInk() = default;
  // An ink with the identity curve (0, 0), (1, 1).
  DuotoneInk(std::string name, std::array<float, 3> color);

  friend bool operator==(const DuotoneInk&, const DuotoneInk&) = default;
};

struct Duotone {
  std::vector<DuotoneInk> inks;  // in the order they were defined
  // The colour-mode data of the Photoshop file the duotone came from, kept unchanged; null for
  // duotones made by a command.
  std::shared_ptr<const std::vector<std::uint8_t>> psd_raw;

  // The display colour (red, green, blue) of a grey value: white paper darkened by each ink in
  // turn. Grey 1 is paper, 0 full ink; the order of the inks does not change the result.
  std::array<float, 3> render(float gray) const noexcept;

  // Inks field by field; psd_raw equal when both absent or byte-equal.
  friend bool operator==(const Duotone& a, const Duotone& b);
};

}  // namespace ostrel::doc
