#pragma once
// The document-wide light of the effects whose use_global_light is set: shadows take its angle,
// bevels its angle and altitude.

#include <string>

namespace ostrel::doc::effects {

struct GlobalLight {
  float angle = 120;    // degrees
  float altitude = 30;  // degrees

  std::string debug_string() const;
  friend bool operator==(const GlobalLight&, const GlobalLight&) = default;
};

}  // namespace ostrel::doc::effects
