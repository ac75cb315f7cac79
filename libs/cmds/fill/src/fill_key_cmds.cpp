// The keyboard fills: foreground or background colour, with or without keeping transparency, and
// Fill from History. They rewrite their parameters and run Edit > Fill's handler; a live text or
// shape layer is recoloured through its own command instead.

#include <fmt/format.h>

#include <cmath>

#include "fill_family.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"

namespace ostrel::cmds::fill_key_cmds {

using namespace engine;
using base::json::Value;

namespace {

// When `live` is false the other two fields mean nothing. When it is true, `text` being false
// means a shape layer.
struct Live {
  bool live = false;
  doc::LayerId layer{};
  bool text = false;
};

// Works by exclusion: a mask, quick mask or channel as target, no document, no layer or ordinary
// contents all give a result that is not live, and the caller goes on to Edit > Fill.
Live target_live_layer(const Session& session, const Value& params) {
  if (const Value* t = params::member(params, "target")) {
    if ((t->is_string() && (*t == "mask" || *t == "quickMask")) || (t->is_object() && t->contains("channel")))
      return {};
  }
  const DocState* state = session.active_doc();
  if (!state || state->view.target.kind == channel_view::ChannelTargetKind::LayerMask) return {};
  std::optional<doc::LayerId> id;
  if (const Value* l = params::member(params, "layer")) {
    const auto n = params::non_negative(*l);
    // A malformed id is not an error here; the request is passed on, and Edit > Fill checks the
    // layer itself.
    if (!n) return {};
    id = doc::LayerId{*n};
  } else {
    id = state->active;
  }
  if (!id) return {};
  const doc::Layer* layer = state->document().layer(*id);
  if (!layer) return {};
  const bool text = layer->content.text() != nullptr;
  const bool shape = layer->content.shape() != nullptr;
  if (!text && !shape) return {};
  return {true, *id, text};
}

// JSON has no NaN or infinity, so such a component is sent as null.
Value channel(float v) {
  return std::isfinite(v) ? Value(static_cast<double>(v)) : Value();
}

// Each component is clamped to 0..1 and rounded to a byte: 0.5 gives 127.5, then 128, written
// "80". Alpha is added only below 1, so opaque red is "#ff0000" and half-transparent red
// "#ff000080".
std::string hex_of(const pixels::Rgba& c) {
  auto byte = [](float v) {
    const float x = std::clamp(std::isfinite(v) ? v : 0.0f, 0.0f, 1.0f) * 255.0f;
    return static_cast<unsigned>(std::round(x));
  };
  std::string out = fmt::format("#{:02x}{:02x}{:02x}", byte(c[0]), byte(c[1]), byte(c[2]));
  if (c[3] < 1.0f) out += fmt::format("{:02x}", byte(c[3]));
  return out;
}

// Runs the other command's handler straight from the command table, without asking its enabling
// test. `missing` is the error text if the command or its handler is absent.
EngineResult<Value> call(Session& session, std::string_view id, const Value& params, std::string_view missing) {
  const CommandSpec* spec = commands::find(id);
  if (!spec || !spec->handler) return fail(EngineError::failed(std::string(missing)));
  return spec->handler(session, id, params);
}

std::expected<void, std::string> fill_enabled(const Session& session) {
  const CommandSpec* spec = commands::find("edit.fill");
  if (!spec || !spec->enabled) return std::unexpected(std::string("Fill is unavailable"));
  return spec->enabled(session);
}

std::expected<void, std::string> enabled(const Session& session) {
  // No request exists yet, so null params stand in and the answer concerns the active layer.
  if (target_live_layer(session, Value()).live) return {};
  return fill_enabled(session);
}

// A live layer is recoloured and the function ends there, leaving `preserve` and the request's
// mode unused. Other targets go to Edit > Fill with the session's colour put in.
EngineResult<Value> fill(Session& session, const Value& params, std::string_view id, bool background, bool preserve) {
  if (!params.is_object() && !params.is_null()) return fail(params::bad(id, "expected an object"));
  Value copy = params.is_null() ? Value::object() : params;
  engine::params::reads_as_params(copy, params);
  const pixels::Rgba color = background ? session.tools.background : session.tools.foreground;
  const Live live = target_live_layer(session, copy);
  if (live.live) {
    if (live.text) {
      // The lock is tested here for text only; a shape goes straight to its command.
      if (auto unlocked = paint_target::check_pixels_unlocked(session.active_doc()->document(), live.layer); !unlocked)
        return fail(std::move(unlocked.error()));
      return call(session, "type.setStyle",
                  Value{{"color", Value::array({channel(color[0]), channel(color[1]), channel(color[2]), 1})},
                        {"layer", live.layer.value}},
                  "type.setStyle is unavailable");
    }
    return call(session, "shape.edit", Value{{"fill", hex_of(color)}, {"layer", live.layer.value}},
                "shape.edit is unavailable");
  }
  // These keys are removed so that the request cannot override what the shortcut means. With
  // `contents` gone, Edit > Fill falls back to "color" and reads the colour set below, while
  // `mode`, `layer` and `target` pass through.
  for (const char* key : {"color", "contents", "pattern", "preserveTransparency", "opacity"}) params::drop(copy, key);
  copy["color"] = Value::array({channel(color[0]), channel(color[1]), channel(color[2]), 1});
  copy["preserveTransparency"] = preserve;
  return call(session, "edit.fill", copy, "Fill is unavailable");
}

EngineResult<Value> fill_history(Session& session, const Value& params) {
  if (!params.is_object() && !params.is_null()) return fail(params::bad("edit.fillHistory", "expected an object"));
  Value copy = params.is_null() ? Value::object() : params;
  engine::params::reads_as_params(copy, params);
  // Opacity, mode, state and transparency are left in, unlike in the colour fills, so the caller
  // can still set them.
  for (const char* key : {"color", "contents", "pattern"}) params::drop(copy, key);
  copy["contents"] = "history";
  return call(session, "edit.fill", copy, "Fill is unavailable");
}

EngineResult<Value> colour_key(Session& session, std::string_view id, const Value& params) {
  // The id itself carries both choices: "edit.fillBackgroundPreserve" gives true and true,
  // "edit.fillForeground" false and false. A renamed command must keep this prefix and suffix.
  const bool background = id.starts_with("edit.fillBackground");
  const bool preserve = id.ends_with("Preserve");
  return fill(session, params, id, background, preserve);
}

}  // namespace

void install(Installer& in) {
  for (std::string_view id : {"edit.fillForeground", "edit.fillBackground", "edit.fillForegroundPreserve",
                              "edit.fillBackgroundPreserve"})
    in.bind(id, enabled, colour_key).own_words(id, {"layer", "mode"});
  // Uses Edit > Fill's own test instead of `enabled`, because this command has no separate path
  // for live text and shape layers.
  in.bind("edit.fillHistory", fill_enabled, fill_history)
      .own_words("edit.fillHistory", {"state", "layer", "preserveTransparency", "mode", "opacity"});
}

}  // namespace ostrel::cmds::fill_key_cmds
