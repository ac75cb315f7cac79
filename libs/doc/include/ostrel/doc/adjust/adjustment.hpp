#pragma once
// The value an adjustment layer holds and every adjustment command builds: which adjustment it is
// and all of its settings. Tone levels and colour components are fractions 0..1; the other sliders
// keep the units of the command parameters (percent, degrees, EV). Nothing here enforces a range:
// the parameter reader clamps, the manifest reader takes values as stored.
//
// A plain value: copies are deep, except that a colour lookup table is immutable and shared by
// every copy. Equality is field by field (floats by value, lookup tables by content).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/doc/adjust/curve.hpp"
#include "ostrel/doc/adjust/hue_range.hpp"
#include "ostrel/doc/adjust/levels_channel.hpp"
#include "ostrel/doc/adjust/tone_space.hpp"

namespace ostrel::doc::adjust {

// A colour as three components 0..1.
using Rgb = std::array<float, 3>;

struct BrightnessContrast {
  float brightness = 0;  // -150..150
  float contrast = 0;    // -50..100, -100..100 with the legacy formula
  bool legacy = false;
  friend bool operator==(const BrightnessContrast&, const BrightnessContrast&) = default;
};

struct Levels {
  LevelsChannel master;
  std::array<LevelsChannel, 3> per_channel;  // the colour channels of `space`
  ToneSpace space = ToneSpace::Rgb;
  LevelsChannel black;  // used only in Cmyk
  friend bool operator==(const Levels&, const Levels&) = default;
};

struct Curves {
  std::vector<CurvePoint> master;
  std::array<std::vector<CurvePoint>, 3> per_channel;  // the colour channels of `space`
  ToneSpace space = ToneSpace::Rgb;
  std::vector<CurvePoint> black;  // used only in Cmyk; empty when absent or the identity
  // Drawn curves hold 256 points at inputs i/255; point curves hold their control points in
  // increasing input order.
  bool pencil = false;
  friend bool operator==(const Curves&, const Curves&) = default;
};

struct Exposure {
  float exposure = 0;  // EV
  float offset = 0;
  float gamma = 0;
  friend bool operator==(const Exposure&, const Exposure&) = default;
};

struct Vibrance {
  float vibrance = 0;
  float saturation = 0;
  friend bool operator==(const Vibrance&, const Vibrance&) = default;
};

struct HueSaturation {
  float hue = 0;  // degrees: a shift, or the hue itself when colorizing
  float saturation = 0;
  float lightness = 0;
  bool colorize = false;
  std::array<HueRange, 6> ranges = default_hue_ranges();  // reds, yellows, greens, cyans, blues, magentas
  friend bool operator==(const HueSaturation&, const HueSaturation&) = default;
};

struct ColorBalance {
  // Cyan-red, magenta-green and yellow-blue shifts of each tonal range, -100..100.
  std::array<float, 3> shadows{};
  std::array<float, 3> midtones{};
  std::array<float, 3> highlights{};
  bool preserve_luminosity = false;
  friend bool operator==(const ColorBalance&, const ColorBalance&) = default;
};

struct BlackWhite {
  std::array<float, 6> weights{};  // percent for reds, yellows, greens, cyans, blues, magentas
  std::optional<Rgb> tint;
  friend bool operator==(const BlackWhite&, const BlackWhite&) = default;
};

struct PhotoFilter {
  Rgb color{};
  float density = 0;  // 0..1
  bool preserve_luminosity = false;
  friend bool operator==(const PhotoFilter&, const PhotoFilter&) = default;
};

struct ChannelMixer {
  // One row per output red, green, blue: the weights of the red, green and blue sources and a
  // constant, 1 being 100 %. When monochrome, the first row is the gray mix.
  std::array<std::array<float, 4>, 3> matrix{};
  bool monochrome = false;
  friend bool operator==(const ChannelMixer&, const ChannelMixer&) = default;
};

struct ColorLookup {
  std::string name;  // a built-in look, or the base name of the file the table was read from
  // size³ red, green, blue triples, red fastest, then green, then blue: grid point (r, g, b)
  // starts at element ((b * size + g) * size + r) * 3. Null when no table is held.
  std::shared_ptr<const std::vector<float>> lut;
  std::uint32_t size = 0;  // grid points per axis
  bool tetrahedral = false;
  bool dither = false;
  friend bool operator==(const ColorLookup& a, const ColorLookup& b);
};

struct Invert {
  friend bool operator==(const Invert&, const Invert&) = default;
};

struct Posterize {
  std::uint32_t levels = 0;  // per channel
  friend bool operator==(const Posterize&, const Posterize&) = default;
};

struct Threshold {
  float level = 0;  // 0..1
  friend bool operator==(const Threshold&, const Threshold&) = default;
};

struct GradientMap {
  std::vector<std::pair<float, Rgb>> stops;  // (location 0..1, colour) in increasing location order
  bool reverse = false;
  bool dither = false;
  friend bool operator==(const GradientMap&, const GradientMap&) = default;
};

struct SelectiveColor {
  bool relative = false;
  // Cyan, magenta, yellow and black percentages for reds, yellows, greens, cyans, blues,
  // magentas, whites, neutrals and blacks.
  std::array<std::array<float, 4>, 9> adjustments{};
  friend bool operator==(const SelectiveColor&, const SelectiveColor&) = default;
};

// A foreign PSD adjustment block, kept byte for byte so that it survives a round trip.
struct Unsupported {
  std::string psd_key;
  std::vector<std::uint8_t> raw;
  friend bool operator==(const Unsupported&, const Unsupported&) = default;
};

// The kinds in variant order; the order is the kind index of every table keyed by kind.
enum class Kind : std::uint8_t {
  BrightnessContrast,
  Levels,
  Curves,
  Exposure,
  Vibrance,
  HueSaturation,
  ColorBalance,
  BlackWhite,
  PhotoFilter,
  ChannelMixer,
  ColorLookup,
  Invert,
  Posterize,
  Threshold,
  GradientMap,
  SelectiveColor,
  Unsupported,
};

// The history label of a destructive adjustment ("Brightness/Contrast", "Black & White"), also the
// base of a new adjustment layer's name; "Adjustment" for a foreign one.
std::string_view display_name(Kind kind);
// The <kind> of "image.adjustments.<kind>" and "layer.newAdjustmentLayer.<kind>"
// ("brightnessContrast"); none for Unsupported, which cannot be built from parameters.
std::optional<std::string_view> command_kind_id(Kind kind);
// The kind a command kind id names, matched exactly.
std::optional<Kind> kind_from_command_id(std::string_view id);

class Adjustment {
 public:
  using Variant = std::variant<BrightnessContrast, Levels, Curves, Exposure, Vibrance, HueSaturation,
                               ColorBalance, BlackWhite, PhotoFilter, ChannelMixer, ColorLookup, Invert,
                               Posterize, Threshold, GradientMap, SelectiveColor, Unsupported>;

  Adjustment() = default;
  template <class K, class = std::enable_if_t<!std::is_same_v<std::remove_cvref_t<K>, Adjustment> &&
                                              std::is_constructible_v<Variant, K&&>>>
  Adjustment(K&& kind) : v_(std::forward<K>(kind)) {}  // NOLINT: every kind is an adjustment

  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  Kind kind() const noexcept { return static_cast<Kind>(v_.index()); }
  std::string_view display_name() const { return adjust::display_name(kind()); }

  template <class K>
  const K* get_if() const noexcept {
    return std::get_if<K>(&v_);
  }
  template <class K>
  K* get_if() noexcept {
    return std::get_if<K>(&v_);
  }

  friend bool operator==(const Adjustment&, const Adjustment&) = default;

 private:
  Variant v_;
};

}  // namespace ostrel::doc::adjust

template <>
struct ostrel::base::EnumNames<ostrel::doc::adjust::Kind> {
  static constexpr std::array<std::string_view, 17> names{
      "BrightnessContrast", "Levels",     "Curves",      "Exposure",       "Vibrance",    "HueSaturation",
      "ColorBalance",       "BlackWhite", "PhotoFilter", "ChannelMixer",   "ColorLookup", "Invert",
      "Posterize",          "Threshold",  "GradientMap", "SelectiveColor", "Unsupported"};
};
