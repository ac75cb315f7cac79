#pragma once
// The paint of shape layers as commands read and write it: colours, fills and strokes in their JSON
// forms. The readers never
// build an engine error: a command wraps their message as its own invalid-parameters error.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/doc/vector/shape.hpp"

namespace ostrel::cmds::vector_cmds {

// An RGB colour from "#rrggbb", "#rrggbbaa" (any number of leading '#') or [r, g, b, a?] taken as
// given; nothing for anything else.
std::optional<color::Color> color(const base::json::Value& value);
// Characters 7 and 8 of an eight-character colour text as an alpha 0..1.
std::optional<float> alpha_from_hex(std::string_view text);

// The colours read and written here are a command's colours: a shape keeps them through `intake`,
// its document's (doc::color_intake), and shows them back the same way.

// Null: no fill. A colour, {"gradient": …} or {"pattern": name, "scale": %}.
std::expected<std::optional<doc::Fill>, std::string> parse_fill(const base::json::Value& value,
                                                                const color::light::ColorIntake& intake = {});
base::json::Value fill_json(const doc::Fill& fill, const color::light::ColorIntake& intake = {});

// Null or false: no stroke. An object changes `current` (or a new stroke painted with `fallback`, a
// colour as given) by the keys it gives; the result passes ShapeStroke::validate.
std::expected<std::optional<doc::vector::ShapeStroke>, std::string> parse_stroke(
    const base::json::Value& value, std::optional<doc::vector::ShapeStroke> current,
    const color::Color& fallback, const color::light::ColorIntake& intake = {});
base::json::Value stroke_json(const doc::vector::ShapeStroke& stroke,
                              const color::light::ColorIntake& intake = {});

}  // namespace ostrel::cmds::vector_cmds
