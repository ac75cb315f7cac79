#pragma once
// The settings of one channel of Levels.

namespace ostrel::doc::adjust {

// Levels are fractions 0..1; the default leaves the channel unchanged.
struct LevelsChannel {
  float in_black = 0;
  float in_white = 1;
  float gamma = 1;  // 0.01..9.99
  float out_black = 0;
  float out_white = 1;
  friend bool operator==(const LevelsChannel&, const LevelsChannel&) = default;
};

}  // namespace ostrel::doc::adjust
