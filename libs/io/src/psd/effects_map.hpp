#pragma once
// Layer styles in Photoshop: the effects descriptor of 'lfx2', 'lfxs' and 'lmfx' blocks read into
// the document's effects and written from them, and the blend-mode ids those descriptors (and the
// smart-filter items) name modes by.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/color/blend.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/psd/descriptor.hpp"
#include "ostrel/psd/io.hpp"

namespace ostrel::io::effects_map {

namespace desc = psd::descriptor;
using Items = std::span<const desc::Item>;
using color::blend::BlendMode;

// By a descriptor id ("Mltp", "linearBurn") or a long id ("multiply"), case sensitive.
std::optional<BlendMode> blend_from_id(std::string_view id);
// The short id layer styles write; modes Photoshop lacks are "Nrml".
std::string_view blend_descriptor_id(BlendMode mode);
// The long id smart-filter blending options write; modes Photoshop lacks are "normal".
std::string_view blend_long_id(BlendMode mode);
// The legacy effects block's four-character key; unknown keys are Normal.
BlendMode blend_from_layer_key(std::string_view key);
std::string_view blend_layer_key(BlendMode mode);

// Reading.
std::optional<std::pair<bool, std::vector<doc::effects::Effect>>> parse_lfx2(psd::ByteView block);
std::optional<doc::effects::Effect> parse_one(std::string_view key, const desc::Descriptor& d);
doc::effects::FxCommon common(Items items, BlendMode default_blend, float default_opacity);
doc::effects::Shadow parse_shadow(Items items, bool inner);
doc::effects::Glow parse_glow(Items items, bool inner);
doc::effects::Bevel parse_bevel(Items items);
doc::effects::StrokeFx parse_stroke(const desc::Descriptor& d);
color::Color color(Items items);
doc::effects::Contour contour(Items items, std::string_view key);
doc::effects::Gradient gradient_from(Items items);
// The legacy 'lrFX' block of older files: shadows, glows and the solid fill; the switch is always on.
std::optional<std::pair<bool, std::vector<doc::effects::Effect>>> parse_lrfx(psd::ByteView block);
// The master switch of an effects block; true when the block cannot be read.
bool effects_enabled(psd::ByteView block);

// Writing. Effects Photoshop cannot hold as they are (a second effect of a kind without a list, a
// glow painted with a pattern) are written as near as the format allows, and a sentence saying so
// is appended to `warnings`.
psd::Bytes write_lfx2(bool enabled, std::span<const doc::effects::Effect> effects,
                      std::vector<std::string>& warnings);
std::pair<std::string, desc::Descriptor> write_one(const doc::effects::Effect& effect);
desc::Descriptor with_common(desc::Descriptor d, const doc::effects::FxCommon& common);
desc::Descriptor gradient_keys(desc::Descriptor d, const doc::effects::Gradient& gradient);
desc::Value contour_value(const doc::effects::Contour& contour);

}  // namespace ostrel::io::effects_map

namespace ostrel::io::smart_map {

// The "blendOptions" value every smart-filter item carries.
psd::descriptor::Value blend_options(color::blend::BlendMode mode, float opacity);

}  // namespace ostrel::io::smart_map
