#pragma once
// The texture section of a brush: a grey pattern (generated, carried, or kept in the preset store)
// that modulates the brush's coverage, and the mask modes that combine a pattern or a second tip
// with it.

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/brush/dynamic.hpp"
#include "ostrel/brush/tile.hpp"

namespace ostrel::brush {

enum class PatternStyle : std::uint8_t { Noise, Canvas, Paper, Dots };

enum class MaskMode : std::uint8_t {
  Multiply, Subtract, Darken, Overlay, ColorDodge, ColorBurn, LinearBurn, HardMix, LinearHeight, Height
};

// A pattern generated in code: a square of `size` pixels from the style and the seed.
struct ProceduralPattern {
  PatternStyle style = PatternStyle::Paper;
  std::uint32_t size = 128;
  std::uint32_t seed = 1;
  friend bool operator==(const ProceduralPattern&, const ProceduralPattern&) = default;
};

using Pattern = std::variant<ProceduralPattern, GrayTile, StoredTile>;

struct Texture {
  bool enabled = false;
  Pattern pattern = ProceduralPattern{};
  bool invert = false;
  float scale = 1.0f;
  float brightness = 0.0f;
  float contrast = 0.0f;
  bool eachTip = false;
  MaskMode mode = MaskMode::Multiply;
  float depth = 1.0f;
  Dynamic depthJitter;
  friend bool operator==(const Texture&, const Texture&) = default;
};

}  // namespace ostrel::brush

template <>
struct ostrel::base::EnumNames<ostrel::brush::PatternStyle> {
  static constexpr std::array<std::string_view, 4> names{"noise", "canvas", "paper", "dots"};
};
template <>
struct ostrel::base::EnumNames<ostrel::brush::MaskMode> {
  static constexpr std::array<std::string_view, 10> names{"multiply",   "subtract",   "darken",  "overlay",
                                                          "colorDodge", "colorBurn",  "linearBurn", "hardMix",
                                                          "linearHeight", "height"};
};

namespace ostrel::base::json {
template <>
struct Codec<brush::PatternStyle> {
  static Result<brush::PatternStyle> read(const Value& v);
  static void write(Writer& w, brush::PatternStyle s);
};
template <>
struct Codec<brush::MaskMode> {
  static Result<brush::MaskMode> read(const Value& v);
  static void write(Writer& w, brush::MaskMode m);
};
template <>
struct Codec<brush::Pattern> {
  static Result<brush::Pattern> read(const Value& v);
  static void write(Writer& w, const brush::Pattern& p);
};
template <>
struct Codec<brush::Texture> {
  static Result<brush::Texture> read(const Value& v);
  static void write(Writer& w, const brush::Texture& t);
};
}  // namespace ostrel::base::json
