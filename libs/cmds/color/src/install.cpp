/*
 * Registers the colour commands with the engine's installer: profiles, proofing, mode changes,
 * trapping and Color to Alpha are bound here, while the tool colours and swatches are added by
 * their own install functions. Each binding joins a command id to an enabling check and a handler,
 * and some also declare parameter names through `own_words`.
 */
#include "ostrel/cmds/color.hpp"

#include "color_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "press_cmds.hpp"
#include "profile_cmds.hpp"
#include "swatch_cmds.hpp"

namespace ostrel::cmds::color {

namespace {

// Fixes the target mode at compile time, so each mode menu entry gets a plain function with the
// usual handler signature while all of them share `convert_mode`. The leading `::` is needed
// because a bare `color` here would find `ostrel::cmds::color`, the enclosing namespace.
template <::ostrel::color::ColorMode M>
engine::EngineResult<base::json::Value> mode_change(engine::Session& session, const base::json::Value& params) {
  return color_cmds::convert_mode(session, M, params);
}

}  // namespace

void install(engine::Installer& in) {
  using engine::commands::always;
  using engine::commands::has_doc;
  color_cmds::install(in);
  in.bind("edit.assignProfile", has_doc, color_cmds::assign_profile)
      .own_words("edit.assignProfile", {"profile"});
  in.bind("edit.convertToProfile", has_doc, color_cmds::convert_to_profile)
      .own_words("edit.convertToProfile", {"profile"});
  in.bind("edit.colorSettings", always, color_cmds::color_settings)
      .own_words("edit.colorSettings", {"blendTextGamma"});
  in.bind("color.profileMismatch", has_doc, color_cmds::profile_mismatch);
  in.bind("edit.profileInfo", always, color_cmds::profile_info);
  in.bind("view.proofSetup", has_doc, color_cmds::proof_setup);
  in.bind("view.proofColors", has_doc, color_cmds::proof_colors);
  in.bind("view.gamutWarning", has_doc, color_cmds::gamut_warning);
  in.bind("image.mode.rgb", has_doc, mode_change<::ostrel::color::ColorMode::Rgb>);
  in.bind("image.mode.grayscale", has_doc, mode_change<::ostrel::color::ColorMode::Grayscale>);
  in.bind("image.mode.cmyk", has_doc, mode_change<::ostrel::color::ColorMode::Cmyk>);
  in.bind("image.mode.lab", has_doc, mode_change<::ostrel::color::ColorMode::Lab>);
  // Trap and Color to Alpha bring their own checks, since an open document isn't enough: they also
  // depend on its mode or its active layer.
  in.bind("image.trap", press_cmds::trap_enabled, press_cmds::trap);
  in.bind("filter.other.colorToAlpha", press_cmds::to_alpha_enabled, press_cmds::color_to_alpha)
      .own_words("filter.other.colorToAlpha",
                 {"color", "transparencyThreshold", "opacityThreshold", "layer"});
  swatch_cmds::install(in);
}

}  // namespace ostrel::cmds::color
