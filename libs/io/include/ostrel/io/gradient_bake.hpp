#pragma once
// Gradients whose colours blend in a way the renderer does not (Photoshop's interpolation methods,
// off-centre midpoints, smoothness) turned into plain stops that blend linearly to the same look.

#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/color/color.hpp"

namespace ostrel::io::gradient_bake {

enum class Method : std::uint8_t { Classic, Perceptual, Linear, Smooth };

// "Perc", "Lnr ", "Smoo"; anything else is Classic.
Method method_from_code(std::optional<std::string_view> code);
// "classic", "perceptual", "linear", "smooth" in any ASCII case.
std::optional<Method> method_from_name(std::string_view name);

using Stops = std::vector<std::pair<float, color::Color>>;

// The stops as given when nothing needs baking, else 97 samples at j / 96.
Stops bake(std::span<const std::pair<float, color::Color>> stops, std::span<const float> midpoints, Method method,
           float smoothness);

}  // namespace ostrel::io::gradient_bake
