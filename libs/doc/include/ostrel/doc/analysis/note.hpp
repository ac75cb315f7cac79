#pragma once
// A note pinned to the canvas. A document holds its notes as a list; a note's index in it is its
// identity for the note commands. A plain value: copies are deep, equality is field by field.

#include <array>
#include <string>

#include "ostrel/color/color.hpp"
#include "ostrel/geom/point.hpp"

namespace ostrel::doc::analysis {

struct Note {
  // The pale yellow a note gets when no colour is given.
  static constexpr color::Color default_color() noexcept {
    return {color::ColorMode::Rgb, {1.0f, 1.0f, 0.51f, 0.0f}, 1.0f};
  }

  std::string author;
  color::Color color = default_color();
  std::string text;
  geom::Point position;                     // the marker, document pixels
  std::array<double, 4> popup{0, 0, 0, 0};  // left, top, right, bottom in document pixels
  bool open = false;
  // "D:" and the fourteen digits of the UTC time, then "Z"; empty when unknown.
  std::string modified;

  friend bool operator==(const Note&, const Note&) = default;
};

}  // namespace ostrel::doc::analysis
