#pragma once
// The small descriptor shapes that fill layers, shape fills and strokes, layer styles and
// adjustment data all share: numbers and enumerations, colours, gradients and pattern references
// with their placement. Readers never fail: what cannot be read is absent or takes the default
// Photoshop would use, so one odd item does not cost the whole layer.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/color/color.hpp"
#include "ostrel/doc/gradient_style.hpp"
#include "ostrel/psd/descriptor.hpp"

namespace ostrel::io::blocks {

namespace desc = psd::descriptor;
using Items = std::span<const desc::Item>;

// 'doub', 'UntF' (any unit) or 'long' as a double; any other value, or none, is no number.
std::optional<double> num(const desc::Value* value);
// The value id of the first item keyed `key` when that item is an enumeration.
std::optional<std::string> enum_of(Items items, std::string_view key);
// The first item whose key has the bytes of `key` (a four-character code and a four-byte string id
// alike), or none.
const desc::Value* find(Items items, std::string_view key);
// The nested descriptor of an 'Objc' or 'GlbO' value.
const desc::Descriptor* object_of(const desc::Value* value);
// A 'TEXT' value decoded without its trailing NUL units.
std::optional<std::string> text_of(const desc::Value* value);

// Value builders in the forms the mappers write.
desc::Value dbl(double v);
desc::Value unit(std::string_view unit4, double v);
desc::Value lng(std::int32_t v);
desc::Value boolean(bool v);
desc::Value text(std::string_view s);
desc::Value enumerated(std::string_view type, std::string_view value);
desc::Value object(desc::Descriptor d);
// An empty descriptor of the class, with an empty display name.
desc::Descriptor make_desc(std::string_view class_id);

// Colours.
desc::Descriptor color_to_desc(const color::Color& c);
std::optional<color::Color> color_from_desc(const desc::Descriptor& d);

// Gradients.
struct RawStops {
  std::vector<std::pair<float, color::Color>> stops;   // sorted by location
  std::vector<float> midpoints;                        // one fewer than `stops`
  std::vector<std::pair<float, float>> opacity_stops;  // file order
  float smoothness = 0;
};
doc::GradientStyle gradient_style(Items items);
// The 'Type' enumeration value of a style.
std::string_view gradient_style_id(doc::GradientStyle style);
RawStops gradient_stops_raw(Items items);
desc::Descriptor gradient_desc_with(std::span<const std::pair<float, color::Color>> stops,
                                    std::span<const std::pair<float, float>> opacity_stops,
                                    std::span<const float> midpoints);

// Patterns.
struct PatternRef {
  std::string name;
  std::string id;
};
struct PatternPlacement {
  float angle = 0;
  bool link = true;
  std::pair<float, float> phase{0, 0};
};
PatternRef pattern_ref(Items items);
desc::Descriptor pattern_ref_desc(std::string_view name, std::string_view id);
PatternPlacement pattern_placement(Items items);
desc::Descriptor with_pattern_placement(desc::Descriptor d, bool link, float angle,
                                        std::pair<float, float> phase);

}  // namespace ostrel::io::blocks
