#pragma once
// What the OpenRaster reader and writer share with each other and with the Krita reader: the
// warning collector, the composite-operation names and Krita's blend-mode ids.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/color/blend.hpp"

namespace ostrel::io::ora {

using color::blend::BlendMode;

// Notes once each, then per message the layers it concerns, each name once.
class Warnings {
 public:
  void note(std::string text);
  void layer(std::string_view name, std::string text);
  // The notes, then "{message} ("a", "b" and 2 more)" per layer message, five names at most.
  std::vector<std::string> finish() const;

 private:
  std::vector<std::string> notes_;
  std::vector<std::pair<std::string, std::vector<std::string>>> layers_;
};

// The blend mode of an OpenRaster composite-op name ("svg:plus" and "svg:exclusion" included).
std::optional<BlendMode> composite_op_mode(std::string_view op);
// The name the writer gives a mode: an svg: name, "krita:" with Krita's id, or none for the modes
// OpenRaster cannot name.
std::optional<std::string> composite_op_name(BlendMode mode);

enum class KritaFit : std::uint8_t { Exact, Approximated, Unsupported };
struct KritaBlend {
  BlendMode mode = BlendMode::Normal;
  KritaFit fit = KritaFit::Unsupported;
};
// Krita's composite-op ids, compared byte for byte.
KritaBlend krita_blend(std::string_view id);

// "layer groups nested deeper than 100": the readers' and the writer's nesting limit.
inline constexpr std::uint32_t MAX_NESTING = 100;
inline constexpr std::uint32_t MAX_CANVAS_SIDE = 300000;
inline constexpr std::uint64_t MAX_CANVAS_PIXELS = std::uint64_t{1} << 27;
inline constexpr std::uint64_t DECODE_BUDGET = std::uint64_t{1} << 30;
inline constexpr std::uint32_t MAX_LAYERS = 8192;
inline constexpr std::int64_t MAX_OFFSET = 1'200'000;

// A finite number from trimmed attribute text; nothing when it is not one.
std::optional<double> parse_number(std::string_view text);
// The nearest integer, halves away from zero.
double round_half_away(double v);

}  // namespace ostrel::io::ora
