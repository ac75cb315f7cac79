#pragma once
// The envelope warp of a text layer. The record keeps its style text as given (a Photoshop file's
// style stays as the file gives it) and clamps nothing; a layer without a warp holds none.

#include <array>
#include <string>
#include <string_view>

namespace ostrel::doc::text {

struct TextWarp {
  std::string style;                // warp style key ("warpArc")
  float value = 0;                  // bend, percent
  float horizontal_distortion = 0;  // percent
  float vertical_distortion = 0;    // percent
  bool horizontal = true;           // false: the warp is oriented vertically
  friend bool operator==(const TextWarp&, const TextWarp&) = default;
};

// A warp style key and its short name, which is the id of the envelope warp style that deforms the
// text. Only a style equal byte for byte to one of these keys deforms text.
struct WarpStyleKey {
  std::string_view key;
  std::string_view short_name;
};

inline constexpr std::array<WarpStyleKey, 15> warp_style_keys{{
    {"warpArc", "arc"},
    {"warpArcLower", "arcLower"},
    {"warpArcUpper", "arcUpper"},
    {"warpArch", "arch"},
    {"warpBulge", "bulge"},
    {"warpShellLower", "shellLower"},
    {"warpShellUpper", "shellUpper"},
    {"warpFlag", "flag"},
    {"warpWave", "wave"},
    {"warpFish", "fish"},
    {"warpRise", "rise"},
    {"warpFisheye", "fisheye"},
    {"warpInflate", "inflate"},
    {"warpSqueeze", "squeeze"},
    {"warpTwist", "twist"},
}};

}  // namespace ostrel::doc::text
