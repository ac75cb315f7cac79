#pragma once
// The session's swatch library: named groups of swatches, each a colour in one of six models with a
// name and a kind, and what the panel needs to show them (their colour in the RGB working space);
// and the clone sources the session keeps beside it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/cms/transform.hpp"

namespace ostrel::engine {

class Session;

struct SwatchColor {
  enum class Model : std::uint8_t { Rgb, Hsb, Cmyk, Lab, Gray, Book };
  Model model = Model::Rgb;
  // rgb 0..1; hsb hue in degrees, saturation and brightness 0..1; cmyk ink 0..1; lab L 0..100, a and
  // b −128..127; gray ink 0..1 (1 black). Unused entries are 0.
  std::array<float, 4> v{};
  // A colour-book swatch: the .aco colour-space number and its four words.
  std::uint16_t book_space = 0;
  std::array<std::uint16_t, 4> book_words{};

  // "#rrggbb" or {"model", "values"} in Color Picker units, stored clamped; the message otherwise.
  static std::expected<SwatchColor, std::string> from_param(const base::json::Value& value);
  // {"model", "values"} in Color Picker units, rounded to three decimals.
  base::json::Value to_json() const;
  friend bool operator==(const SwatchColor&, const SwatchColor&) = default;
};

enum class SwatchKind : std::uint8_t { Process, Global, Spot };

struct Swatch {
  std::string name;
  SwatchColor color;
  SwatchKind kind = SwatchKind::Process;
  friend bool operator==(const Swatch&, const Swatch&) = default;
};

// A named, ordered list of presets.
template <class T>
struct Group {
  std::string name;
  std::vector<T> items;
  friend bool operator==(const Group&, const Group&) = default;
};

using SwatchGroup = Group<Swatch>;

// The session's clone sources: five slots, each a sampling point, the destination point a stroke
// paired with it, and the transform cloned pixels get; the Clone Stamp and the Healing Brush read
// the active one when a stroke names no source of its own.
struct CloneSource {
  using Point = std::pair<double, double>;
  std::optional<Point> source;  // where the anchor samples
  std::optional<Point> anchor;  // none until an aligned stroke pairs it with the source
  std::optional<std::uint64_t> layer;
  double width = 100.0;  // percent
  double height = 100.0;
  double rotation = 0.0;  // degrees
  bool flip_h = false;
  bool flip_v = false;
  bool linked = false;
  friend bool operator==(const CloneSource&, const CloneSource&) = default;
};

inline constexpr std::size_t CLONE_SOURCE_SLOTS = 5;

// The session's preset libraries (the swatches, for now) and the revision their changes raise,
// and its clone sources.
struct PresetState {
  std::vector<SwatchGroup> swatches;
  std::uint64_t revision = 0;
  std::array<CloneSource, CLONE_SOURCE_SLOTS> clone_sources{};
  std::size_t active_clone_source = 0;
  PresetState();

  // The active slot; an index past the last slot counts as the last.
  CloneSource& active_clone() noexcept {
    return clone_sources[std::min(active_clone_source, CLONE_SOURCE_SLOTS - 1)];
  }
  const CloneSource& active_clone() const noexcept {
    return clone_sources[std::min(active_clone_source, CLONE_SOURCE_SLOTS - 1)];
  }
};

namespace swatches {
// Grays, RGB, Pastel, Pure and Dark: process swatches, no name used twice.
std::vector<SwatchGroup> builtin();
// The six-sector hexcone; a hue that is not finite counts as 0, everything is clamped to 0..1.
std::array<float, 3> hsb_to_rgb(float hue, float saturation, float brightness);
}  // namespace swatches

namespace presets {
// The name when no swatch of any group bears it, else "{name} {n}" with the first free n from 2.
std::string unique_name(const std::vector<SwatchGroup>& groups, std::string_view name);
}  // namespace presets

// Swatch colours in the RGB working space: the CMYK, Lab and gray colours through colour
// management, from the working spaces of the session's settings.
class SwatchConv {
 public:
  static SwatchConv with(const Session& session);
  std::array<float, 3> rgb(const SwatchColor& color) const;

 private:
  cms::TransformPtr cmyk_;
  cms::TransformPtr lab_;
  cms::TransformPtr gray_;
};

}  // namespace ostrel::engine
