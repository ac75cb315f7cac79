#pragma once
// Photoshop gradient files (.grd, "8BGR" version 5): one action descriptor whose gradient list is
// read into names, colour stops and transparency stops. Malformed entries are skipped or take their
// defaults; only the header, the descriptor and a file without gradients are errors.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/psd_error.hpp"

namespace ostrel::psd::grd {

inline constexpr std::size_t MAX_GRADIENTS = 10'000;
inline constexpr std::size_t MAX_STOPS = 1'000;

enum class StopKind : std::uint8_t { Rgb, Hsb, Cmyk, Lab, Gray, Foreground, Background };

// Components as the kind keeps them: RGB, CMYK, grey and HSB saturation and brightness in 0..1, HSB
// hue in degrees, Lab L in 0..100 and a, b in -128..127.
struct GrdStop {
  StopKind kind = StopKind::Rgb;
  std::array<float, 4> components{};
  float location = 0;  // 0..1
  float midpoint = 0.5f;
  friend bool operator==(const GrdStop&, const GrdStop&) = default;
};

struct TransparencyStop {
  float location = 0;
  float opacity = 1;
  float midpoint = 0.5f;
  friend bool operator==(const TransparencyStop&, const TransparencyStop&) = default;
};

struct GrdGradient {
  std::string name;
  bool noise = false;  // a colour-noise gradient
  std::vector<GrdStop> stops;
  std::vector<TransparencyStop> transparency;
  friend bool operator==(const GrdGradient&, const GrdGradient&) = default;
};

// At least one gradient, or the error.
std::expected<std::vector<GrdGradient>, PsdError> parse(std::span<const std::uint8_t> bytes);
// The first item with the key read as a number; 0 when missing, not a number, or NaN.
float f(std::span<const descriptor::Item> items, std::string_view key);

}  // namespace ostrel::psd::grd
