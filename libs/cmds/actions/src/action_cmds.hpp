#pragma once
// The handlers of the action commands and what they share.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>
#include <string_view>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/session_records.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::engine {
class Session;
}

namespace ostrel::cmds::actions_cmds {

using engine::EngineResult;
using engine::Session;
using engine::params::bad;

// The conditions of a conditional step, by the names steps and Photoshop's If steps give them.
inline constexpr std::array<std::string_view, 33> CONDITIONS = {
    "always",          "never",           "isOpen",           "landscape",       "square",
    "portrait",        "modeIsRGB",       "modeIsCMYK",       "modeIsGrayscale", "modeIsLab",
    "modeIsBitmap",    "modeIsIndexed",   "modeIsDuotone",    "modeIsMultichannel", "depth8",
    "depth16",         "depth32",         "unsaved",          "hasSelection",    "hasLayers",
    "hasAlphaChannels", "isBackground",   "isPixelLayer",     "isAdjustmentLayer", "isShapeLayer",
    "isTypeLayer",     "isSmartObject",   "isLayerGroup",     "isLocked",        "isVisible",
    "hasPixelMask",    "hasVectorMask",   "hasEffects"};

// An action's function key is the shortcut bound to this prefix followed by the action's name.
inline constexpr std::string_view PLAY_SHORTCUT = "actions.play:";

// While an action plays, its list is fixed.
EngineResult<void> guard(const Session& session, std::string_view id);
// The playback guard, then the action "action" names: what every command that edits one starts with.
EngineResult<std::size_t> editable(Session& session, const base::json::Value& params, std::string_view id);
// Absent or null: nothing; a boolean; anything else is refused with the message.
EngineResult<std::optional<bool>> optional_flag(const base::json::Value& params, std::string_view key,
                                                std::string_view id, std::string_view message);
// A finite number rounded half away from zero, or an unsigned integer; nothing for anything else.
std::optional<double> rounded_number(const base::json::Value& v);
// Every step index of the action, ascending.
std::vector<std::uint64_t> every_step(const engine::Action& action);
// Puts the index into the ascending set (true), takes it out (false) or flips it (nothing).
void set_member(std::vector<std::uint64_t>& set, std::uint64_t index, std::optional<bool> in);

// ---- Panel ----
EngineResult<base::json::Value> list(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> get(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> record(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> stop(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> play(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> remove(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> toggle(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> rename(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> move_item(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> set_color(Session& session, const base::json::Value& params);

// ---- Step editing ----
EngineResult<base::json::Value> insert(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> dialog(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> assign_set(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> conditional(Session& session, const base::json::Value& params);
// Whether the named condition holds for the active document.
EngineResult<bool> evaluate(const Session& session, std::string_view condition);
EngineResult<base::json::Value> stop_message(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> photoshop_step(Session& session, const base::json::Value& params);

// ---- Photoshop action files ----
EngineResult<base::json::Value> load_actions(Session& session, const base::json::Value& params);
EngineResult<base::json::Value> save_actions(Session& session, const base::json::Value& params);

}  // namespace ostrel::cmds::actions_cmds
