#pragma once
// The ruler guides of a document and their colour overrides. A guide has no id: an override names
// its guide by orientation and exact position, so two guides of one orientation at one position
// share their colour.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::doc {

struct GuideColor {
  bool vertical = false;  // the entry belongs to a guide of the `vertical` list
  double position = 0;
  std::array<std::uint8_t, 3> rgb{};
  friend bool operator==(const GuideColor&, const GuideColor&) = default;
};

struct Guides {
  std::vector<double> horizontal;  // y positions in document pixels
  std::vector<double> vertical;    // x positions in document pixels
  std::vector<GuideColor> colors;  // a guide without an entry is drawn in the preference colour

  // Drops every entry of the guide (exact position match), then appends one when a colour is given:
  // the newest entry is last, and no colour returns the guide to the preference colour.
  void set_color(bool vertical, double position, std::optional<std::array<std::uint8_t, 3>> rgb);
  // Keeps, in order, the entries whose position still occurs in their orientation's list.
  void prune_colors();

  friend bool operator==(const Guides&, const Guides&) = default;
};

}  // namespace ostrel::doc
