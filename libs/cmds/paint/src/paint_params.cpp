// The readers and the result writer the painting commands share.

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "paint_family.hpp"

namespace ostrel::cmds::brush_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::Session;

namespace {

// Turns loosely typed command parameters into a colour, a blend mode or a target layer, and a
// painted rectangle into the result a command returns. A colour or mode that cannot be read gives
// way to a fallback, so among these readers only layer_id can fail. damage_json also stores the
// rectangle in the active document's state, which is why the commands call it once their edit has
// succeeded.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of the pair at `at`, or -1 when the pair is missing or not hexadecimal.
int hex_pair(std::string_view text, std::size_t at) {
  if (at + 2 > text.size()) return -1;
  const int hi = hex_digit(text[at]);
  const int lo = hex_digit(text[at + 1]);
  return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

std::optional<brush::Rgba> color_text(std::string_view text) {
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 2) return std::nullopt;
  brush::Rgba out{0.0f, 0.0f, 0.0f, 1.0f};
  for (std::size_t k = 0; k < 3; ++k) {
    const int byte = hex_pair(text, 2 * k);
    if (byte < 0) return std::nullopt;
    out[k] = static_cast<float>(byte) / 255.0f;
  }
  // The loop has only proved that three pairs exist, so seven digits, or more than eight, are
  // turned away here. "#FF8000" passes as 1.0, about 0.502, 0.0 and the preset alpha of 1.0.
  if (text.size() != 6 && text.size() != 8) return std::nullopt;
  // A damaged alpha pair is read as opaque rather than losing the colour.
  if (text.size() == 8) {
    const int alpha = hex_pair(text, 6);
    if (alpha >= 0) out[3] = static_cast<float>(alpha) / 255.0f;
  }
  return out;
}

}  // namespace

EngineError bad(std::string_view id, std::string_view message) {
  return EngineError::invalid_params(std::string(id), std::string(message));
}

EngineResult<doc::LayerId> layer_id(const Session& session, const Value& params) {
  // A `layer` that non_negative does not accept is not an error: the active layer is used instead.
  // A given id is returned without checking that the document has such a layer.
  if (const Value* given = engine::params::member(params, "layer")) {
    if (const auto n = engine::params::non_negative(*given)) return doc::LayerId{*n};
  }
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return engine::fail(EngineError::failed("no active layer"));
  return *state->active;
}

brush::Rgba color(const Value* value, const brush::Rgba& fallback) {
  if (!value) return fallback;
  if (value->is_string()) return color_text(value->get_ref<const std::string&>()).value_or(fallback);
  if (!value->is_array() || value->size() < 3) return fallback;
  brush::Rgba out{0.0f, 0.0f, 0.0f, 1.0f};
  const std::size_t n = std::min<std::size_t>(value->size(), 4);
  for (std::size_t k = 0; k < n; ++k) {
    const Value& e = (*value)[k];
    // An element that is not a number counts as 0 and does not reject the array, so [1, "x", 0.5]
    // reads as 1, 0, 0.5 with alpha 1. Numbers are taken as given, without clamping.
    out[k] = e.is_number() ? static_cast<float>(e.get<double>()) : 0.0f;
  }
  return out;
}

brush::BrushSettings with_blend_mode(brush::BrushSettings brush, const Value& params) {
  const Value* mode = engine::params::member(params, "mode");
  const std::string_view text =
      mode && mode->is_string() ? std::string_view(mode->get_ref<const std::string&>()) : std::string_view();
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const bool clear = text.size() == 5 && std::ranges::equal(text, std::string_view("clear"), {}, lower);
  if (clear) brush.erase = true;
  // Erasing wins over any blend mode, whether it came from "clear" or was already set on the
  // brush, so the mode is reset to Normal and the parameter is not looked up as a blend name.
  if (brush.erase) {
    brush.mode = brush::BlendMode::Normal;
    return brush;
  }
  if (mode && mode->is_string()) {
    // An unknown name leaves the mode the brush already had.
    if (const auto blend = engine::params::blend_from_str(text)) brush.mode = *blend;
  }
  return brush;
}

Value damage_json(Session& session, const geom::Rect& rect) {
  if (engine::DocState* state = session.active_doc()) state->damage = engine::Damage{true, rect};
  // Widened to 64 bits before subtracting, since the distance between two 32-bit edges may not fit
  // in 32 bits. An inverted rectangle reports a width of 0, while the stored damage keeps the
  // edges as given.
  const std::int64_t w = std::max<std::int64_t>(std::int64_t{rect.x1} - rect.x0, 0);
  const std::int64_t h = std::max<std::int64_t>(std::int64_t{rect.y1} - rect.y0, 0);
  return Value{{"damage", Value::array({rect.x0, rect.y0, w, h})}};
}

std::shared_ptr<const color::convert::CmykSpace> doc_cmyk_space(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return color::convert::CmykSpace::for_profile(nullptr);
  return color::convert::CmykSpace::for_profile(state->document().icc_profile);
}

Value light_json(const brush::BrushSettings& brush, bool tip, bool dual_tip, bool pattern) {
  // The replacements go into a copy, so the caller's brush keeps its real tips and pattern.
  brush::BrushSettings copy = brush;
  if (tip) copy.tip = brush::RoundTip{};
  if (dual_tip) copy.dualBrush.tip = brush::RoundTip{};
  if (pattern) copy.texture.pattern = brush::ProceduralPattern{};
  return base::json::value_of(copy);
}

}  // namespace ostrel::cmds::brush_cmds
