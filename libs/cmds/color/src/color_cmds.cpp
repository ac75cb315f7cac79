/*
 * Implements four commands: three that change the foreground and background colours kept in
 * `session.tools`, and one that takes the colour out of the active layer. Each handler receives
 * the session and the JSON parameters and returns a JSON value or an error, and `install` ties
 * each one to its command id and an enabling check. The colour commands write the tool state
 * directly and need no document. Desaturate builds a hue/saturation adjustment and hands it to the
 * shared destructive path, after `has_pixels` has accepted the layer.
 */
#include "color_cmds.hpp"

#include <fmt/format.h>

#include <cmath>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/adjust/adjustment.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/adjust_target.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::color_cmds {

using namespace engine;

namespace {

using base::json::Value;

constexpr std::string_view SET_ID = "tools.setColors";

// The inks a colour was picked as: absent, or four finite numbers clamped to 0..1.
EngineResult<std::optional<std::array<float, 4>>> inks(const Value& params, std::string_view key) {
  const Value* it = params::member(params, key);
  if (!it || it->is_null()) return std::nullopt;
  const auto refuse = [&] {
    return params::bad(SET_ID, fmt::format("`{}` must be [c, m, y, k] numbers 0..1", key));
  };
  if (!it->is_array() || it->size() != 4) return fail(refuse());
  std::array<float, 4> out{};
  for (std::size_t k = 0; k < 4; ++k) {
    const Value& v = (*it)[k];
    if (!v.is_number()) return fail(refuse());
    const double d = v.get<double>();
    if (!std::isfinite(d)) return fail(refuse());
    out[k] = std::clamp(static_cast<float>(d), 0.0f, 1.0f);
  }
  return out;
}

// Both ink lists are parsed before any tool state is written, so a malformed `backgroundCmyk`
// can't leave the foreground already changed.
EngineResult<Value> set_colors(Session& session, const Value& params) {
  auto fg_inks = inks(params, "foregroundCmyk");
  if (!fg_inks) return fail(std::move(fg_inks.error()));
  auto bg_inks = inks(params, "backgroundCmyk");
  if (!bg_inks) return fail(std::move(bg_inks.error()));
  ToolState& tools = session.tools;
  tools.foreground = params::color_param(params, "foreground", tools.foreground);
  tools.background = params::color_param(params, "background", tools.background);
  // The inks are filed under the RGB of the colour just stored, so this has to follow the two
  // assignments above.
  if (*fg_inks)
    tools.remember_cmyk({tools.foreground[0], tools.foreground[1], tools.foreground[2]}, **fg_inks);
  if (*bg_inks)
    tools.remember_cmyk({tools.background[0], tools.background[1], tools.background[2]}, **bg_inks);
  return Value();
}

EngineResult<Value> swap_colors(Session& session, const Value&) {
  std::swap(session.tools.foreground, session.tools.background);
  return Value();
}

EngineResult<Value> default_colors(Session& session, const Value&) {
  constexpr Rgba black{0, 0, 0, 1};
  constexpr Rgba white{1, 1, 1, 1};
  // A mask is painted white to reveal, so its defaults are the other way round.
  const bool mask = session.tools.mask_colors_active;
  session.tools.foreground = mask ? white : black;
  session.tools.background = mask ? black : white;
  return Value();
}

EngineResult<Value> desaturate(Session& session, const Value&) {
  doc::adjust::HueSaturation hs;
  hs.saturation = -100.0f;
  hs.colorize = false;
  // Each row is an ascending quadruple in degrees, and the rows step by 60. Neighbours overlap by
  // 30: the first row ends 15, 45 and the second begins 15, 45. The last row's 315 to 345 meets
  // the first row's -45 to -15 across the wrap.
  constexpr std::array<std::array<float, 4>, 6> bounds = {{{-45, -15, 15, 45},
                                                           {15, 45, 75, 105},
                                                           {75, 105, 135, 165},
                                                           {135, 165, 195, 225},
                                                           {195, 225, 255, 285},
                                                           {255, 285, 315, 345}}};
  // The per-range shifts are all zero, so the master saturation of -100 is the only change.
  for (std::size_t k = 0; k < 6; ++k) hs.ranges[k] = doc::adjust::HueRange{0, 0, 0, bounds[k]};
  return adjust_target::destructive_adjust(session, "Desaturate", hs, Value());
}

// Desaturate works on the layer's pixels only, whatever the Channels panel targets.
std::expected<void, std::string> has_pixels(const Session& session) {
  auto id = active_layer_of(session);
  if (!id) return std::unexpected(std::move(id.error()));
  const doc::Layer* layer = session.active_doc()->document().layer(*id);
  if (layer->content.kind() == doc::LayerKind::Raster) return {};
  return std::unexpected(fmt::format("active layer is {} layer, not a pixel layer",
                                     engine::paint_target::kind_phrase(layer->content.kind())));
}

}  // namespace

void install(engine::Installer& in) {
  in.bind(SET_ID, commands::always, set_colors)
      .own_words(SET_ID, {"foregroundCmyk"})
      .own_lengths(SET_ID, {"foregroundCmyk"});
  in.bind("tools.swapColors", commands::always, swap_colors);
  in.bind("tools.defaultColors", commands::always, default_colors);
  // `desaturate` doesn't check the layer kind itself; that test lives in `has_pixels`.
  in.bind("image.adjustments.desaturate", has_pixels, desaturate);
}

}  // namespace ostrel::cmds::color_cmds
