#pragma once
// The colour-management commands of the Edit and View menus and the mode conversions.

#include <string>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/types.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::color_cmds {

using namespace engine;

// Every entry of `second` put into `first` when both are objects; else `first` as it is.
base::json::Value merge(base::json::Value first, base::json::Value second);

// "unknown intent `{}` (perceptual|relative|saturation|absolute)"
std::string unknown_intent(std::string_view text);
// A string "intent" parsed (a plain failure when it names none, not a parameter error: the commands
// that take an intent state the message bare); other values give `fallback`.
EngineResult<cms::Intent> intent_param(const base::json::Value& params, cms::Intent fallback);
// The settings' intent; relative colorimetric when the text names none.
cms::Intent settings_intent(const Session& session);
// A boolean member, else `fallback`.
bool bool_param(const base::json::Value& params, std::string_view key, bool fallback);

// {"description", "colorSpace", "class", "version", "bytes", "lut", "intents"}
base::json::Value profile_json(const cms::Profile& profile);

EngineResult<base::json::Value> assign_profile(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> convert_to_profile(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> profile_mismatch(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> profile_info(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> color_settings(Session& session, const base::json::Value& params);

EngineResult<base::json::Value> proof_setup(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> proof_colors(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> gamut_warning(Session& session, const base::json::Value& params);

// The out-of-gamut mask of the composite (255 out of gamut, 0 in gamut or transparent, row by row)
// and its count.
struct GamutMask {
  std::vector<std::uint8_t> mask;
  std::uint64_t count = 0;
};
EngineResult<GamutMask> gamut_mask(const doc::Document& document, const ProofSetup& setup, float threshold);

// Image > Mode > RGB Color, Grayscale, CMYK Color and Lab Color.
EngineResult<base::json::Value> convert_mode(Session& session, ::ostrel::color::ColorMode target,
                                             const base::json::Value& params);

}  // namespace ostrel::cmds::color_cmds
