#pragma once
// Effects from the flat camelCase parameters of the layer-style commands: the kind keys, the
// templates a new effect starts from, the reading of every key, the contour presets and the factory
// defaults the Layer Style dialog resets to. Pure: nothing here reads a session or fails.

#include <optional>
#include <string_view>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/gradient_style.hpp"

namespace ostrel::cmds::layer_style {

using doc::effects::Effect;
using doc::effects::EffectKind;

// "dropShadow" … "bevelEmboss", exactly; nothing for any other text.
std::optional<EffectKind> kind_from_key(std::string_view key) noexcept;
std::string_view kind_key(EffectKind kind) noexcept;
// "Drop Shadow" … "Bevel & Emboss".
std::string_view display_name(EffectKind kind) noexcept;
inline std::string_view kind_of(const Effect& effect) noexcept { return kind_key(effect.kind()); }

// The kind's template with every recognised key of `params` applied; nothing for an unknown key.
// Its colours are all as given (doc::color_intake's stored() takes them into a document).
std::optional<Effect> effect_from_params(std::string_view kind, const base::json::Value& params);
// Applies the keys `params` holds to the effect; the others leave its fields as they are. The
// colours given come in through `intake`, the document's, as the colours the effect keeps are.
void overlay_effect(Effect& effect, const base::json::Value& params,
                    const color::light::ColorIntake& intake = {});

// "#rrggbb" (any number of leading '#') or an array of three numbers: an RGB colour, alpha 1.
std::optional<color::Color> color_of(const base::json::Value& params, std::string_view key);

std::optional<doc::effects::Contour> contour_from_param(const base::json::Value& value);
std::optional<doc::effects::Contour> builtin_contour(std::string_view name);
void set_contour(const base::json::Value& params, std::string_view key, doc::effects::Contour& contour);
std::vector<std::pair<float, color::Color>> gradient_stops(const base::json::Value& params, const color::Color& start,
                                                           const color::Color& end);
doc::GradientStyle gradient_style(std::string_view text);

// The factory defaults of a kind in the commands' notation; {} for an unknown key.
base::json::Value effect_defaults(std::string_view kind);

}  // namespace ostrel::cmds::layer_style
