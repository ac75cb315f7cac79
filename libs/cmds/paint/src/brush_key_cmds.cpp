// The bracket and rotation keys of the painting tools: one step of size, hardness or tip angle,
// applied through tools.setBrush so that it follows every rule of a brush change.

#include <algorithm>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "paint_family.hpp"

namespace ostrel::cmds::brush_key_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

namespace {

// A value that is not finite goes as null, which tools.setBrush refuses as an invalid brush.
EngineResult<Value> send(Session& session, const char* field, float value) {
  const Value v = std::isfinite(value) ? Value(static_cast<double>(value)) : Value();
  return brush_cmds::set_brush(session, Value{{"brush", Value{{field, v}}}});
}

EngineResult<Value> size(Session& session, bool larger) {
  const float s = session.tools.brush.size;
  const float stepped =
      larger ? std::max(std::round(s * 1.25f), s + 1.0f) : std::min(std::round(s / 1.25f), s - 1.0f);
  return send(session, "size", std::clamp(stepped, 1.0f, 5000.0f));
}

EngineResult<Value> hardness(Session& session, bool harder) {
  const float quarters = std::round(session.tools.brush.hardness * 4.0f) + (harder ? 1.0f : -1.0f);
  return send(session, "hardness", std::clamp(quarters, 0.0f, 4.0f) * 0.25f);
}

EngineResult<Value> rotate(Session& session, const Value& params) {
  const Value* degrees = engine::params::member(params, "degrees");
  const double d = degrees && degrees->is_number() ? degrees->get<double>() : NAN;
  if (!std::isfinite(d) || d < -360.0 || d > 360.0) {
    return engine::fail(brush_cmds::bad("tools.rotateBrush", "`degrees` must be a number from -360 to 360"));
  }
  float a = std::fmod(session.tools.brush.angle + static_cast<float>(d), 360.0f);
  if (a < 0.0f) a += 360.0f;
  if (a > 180.0f) a -= 360.0f;
  return send(session, "angle", a);
}

}  // namespace

void install(engine::Installer& in) {
  using engine::commands::always;
  in.bind(
      "tools.decreaseBrushSize", always, +[](Session& s, const Value&) { return size(s, false); });
  in.bind(
      "tools.increaseBrushSize", always, +[](Session& s, const Value&) { return size(s, true); });
  in.bind(
      "tools.decreaseBrushHardness", always, +[](Session& s, const Value&) { return hardness(s, false); });
  in.bind(
      "tools.increaseBrushHardness", always, +[](Session& s, const Value&) { return hardness(s, true); });
  in.bind("tools.rotateBrush", always, rotate).own_words("tools.rotateBrush", {"degrees"});
}

}  // namespace ostrel::cmds::brush_key_cmds
