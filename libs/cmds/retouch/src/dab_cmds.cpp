// Dodge, Burn, Sponge, Blur, Sharpen and Smudge: one handler for the six toning and focus brushes.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "dab_stroke.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::dab_cmds {

using base::json::Value;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::member;
using retouch_cmds::DabKind;
using retouch_cmds::DabTool;

namespace {

constexpr std::string_view ACTIVITY = "the retouch stroke";

// A percentage key: clamped to 1..100 and taken as a fraction; anything but a number is 50.
float percent(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_number()) return 0.5f;
  const double x = v->get<double>();
  // NaN has to be caught first because `std::clamp` would pass it through. The ends are inclusive:
  // 0 gives 0.01, 250 gives 1.0 and 35 gives 0.35.
  return std::isnan(x) ? 0.5f : static_cast<float>(std::clamp(x, 1.0, 100.0) / 100.0);
}
// For options that are on by default: a missing key, a null or a string such as "false" still
// reads as true, and only the boolean false turns the option off.
bool unless_false(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  return !(v && v->is_boolean() && !v->get<bool>());
}
// For options that are off by default: a number or a string never switches one on.
bool only_true(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  return v && v->is_boolean() && v->get<bool>();
}
// The word of a string key; none when the key is missing or not a string.
std::optional<std::string> word(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// Sampling all layers means something only when the brush works on the layer's pixels.
bool targets_layer_pixels(const Value& params) {
  const Value* t = member(params, "target");
  if (!t) return true;
  if (t->is_string()) return *t != "mask" && *t != "quickMask";
  // An object that names a channel is not the layer's pixels; an object without that key still
  // counts as the layer.
  return !(t->is_object() && t->contains("channel"));
}

struct Tool {
  DabTool tool;
  std::string_view label;
};

// Needs the brush size, so the brush must be parsed first. An unknown word for `range` or `mode`
// is an error, while a value that is not a string is treated as missing and leaves the DabTool
// default in place.
EngineResult<Tool> parse_tool(const Session& session, const Value& params, std::string_view id, float size) {
  Tool out;
  DabTool& t = out.tool;
  if (id == "paint.dodge" || id == "paint.burn") {
    t.kind = DabKind::Tone;
    t.burn = id == "paint.burn";
    out.label = t.burn ? "Burn Tool" : "Dodge Tool";
    if (const auto r = word(params, "range")) {
      if (*r == "shadows") {
        t.range = algo::retouch::ToneRange::Shadows;
      } else if (*r == "midtones") {
        t.range = algo::retouch::ToneRange::Midtones;
      } else if (*r == "highlights") {
        t.range = algo::retouch::ToneRange::Highlights;
      } else {
        return fail(
            retouch_cmds::bad(id, fmt::format("unknown range `{}` (shadows|midtones|highlights)", base::echoed(*r))));
      }
    }
    t.exposure = percent(params, "exposure");
    t.protect_tones = unless_false(params, "protectTones");
  } else if (id == "paint.sponge") {
    t.kind = DabKind::Sponge;
    out.label = "Sponge Tool";
    if (const auto m = word(params, "mode")) {
      if (*m == "saturate") {
        t.saturate = true;
      } else if (*m != "desaturate") {
        return fail(retouch_cmds::bad(id, fmt::format("unknown mode `{}` (desaturate|saturate)", base::echoed(*m))));
      }
    }
    t.vibrance = unless_false(params, "vibrance");
  } else if (id == "paint.blur" || id == "paint.sharpen") {
    t.kind = DabKind::Focus;
    t.sharpen = id == "paint.sharpen";
    out.label = t.sharpen ? "Sharpen Tool" : "Blur Tool";
    t.strength = percent(params, "strength");
    t.protect_detail = unless_false(params, "protectDetail");
    // Three percent of the brush size, held to 1..4 pixels: size 20 gives 0.6 and becomes 1, size
    // 100 gives 3, size 200 gives 6 and becomes 4. paint_dabs derives its reading margin from this
    // value.
    t.radius = std::clamp(size * 0.03f, 1.0f, 4.0f);
  } else if (id == "paint.smudge") {
    t.kind = DabKind::Smudge;
    out.label = "Smudge Tool";
    if (only_true(params, "fingerPainting")) t.finger_color = session.tools.foreground;
    t.strength = percent(params, "strength");
    // Half the brush rounded up, plus two pixels: size 25 gives 13 + 2 = 15.
    t.pickup_half = static_cast<std::int32_t>(std::ceil(size * 0.5f)) + 2;
  } else {
    return fail(retouch_cmds::bad(id, "not a sequential-dab tool"));
  }
  // The other two kinds leave the flag false even when the key is sent, so their strokes never ask
  // for a composite.
  if (t.kind == DabKind::Focus || t.kind == DabKind::Smudge) {
    t.sample_all_layers = only_true(params, "sampleAllLayers") && targets_layer_pixels(params);
  }
  return out;
}

}  // namespace

EngineResult<Value> dab_cmd(Session& session, const Value& params, std::string_view id) {
  // Both parses finish before `commit` is called, so a bad key is refused before the edit starts.
  auto parsed = retouch_cmds::parse_brush(session, params, id);
  if (!parsed) return fail(std::move(parsed.error()));
  const paint::Stroke& stroke = parsed->stroke;
  auto tool = parse_tool(session, params, id, stroke.brush.size);
  if (!tool) return fail(std::move(tool.error()));

  auto painted = retouch_cmds::commit(
      session, tool->label, parsed->layer, params,
      [&](retouch_cmds::Canvas& canvas) -> EngineResult<geom::Rect> {
        const color::PixelFormat format = canvas.surface.format();
        const bool composite = tool->tool.sample_all_layers;
        // paint_dabs holds two regions for a stroke, the untouched pixels and the working copy,
        // and a third when it samples the composite; the count passed here has to follow that.
        if (auto fits = paint::check_region_stroke(stroke, format, composite ? 3 : 2); !fits) {
          return fail(retouch_cmds::refused(ACTIVITY, fits.error()));
        }
        // Only a recipe: nothing is rendered until paint_dabs calls it. It reads `canvas.before`
        // rather than the surface being painted, and asks for the target's format because
        // paint_dabs panics when the channel counts differ.
        const retouch_cmds::CompositeSource source = [&](const geom::Rect& rect) {
          return retouch_cmds::composite_region(canvas.before, std::nullopt, retouch_cmds::SampleLayers::All,
                                                rect, format);
        };
        return retouch_cmds::paint_dabs(canvas.surface, stroke, tool->tool, canvas.selection,
                                        canvas.preserve_transparency, source);
      });
  if (!painted) return fail(std::move(painted.error()));
  return Value{{"damage", retouch_cmds::damage_json(*painted)}};
}

namespace {
// The id is a template argument, so each instance is a plain function without captures. A string
// literal cannot be such an argument, which is why the ids below are named arrays.
template <const char* Id>
EngineResult<Value> run(Session& session, const Value& params) {
  return dab_cmd(session, params, Id);
}
constexpr char kDodge[] = "paint.dodge";
constexpr char kBurn[] = "paint.burn";
constexpr char kSponge[] = "paint.sponge";
constexpr char kBlur[] = "paint.blur";
constexpr char kSharpen[] = "paint.sharpen";
constexpr char kSmudge[] = "paint.smudge";
}  // namespace

void install(engine::Installer& in) {
  // The handler picks its tool from the template argument, not from the name it is bound to, so
  // the constants on a line must agree.
  in.bind(kDodge, retouch_cmds::has_pixel_layer, run<kDodge>).own_words(kDodge, {"points"});
  in.bind(kBurn, retouch_cmds::has_pixel_layer, run<kBurn>).own_words(kBurn, {"points"});
  in.bind(kSponge, retouch_cmds::has_pixel_layer, run<kSponge>).own_words(kSponge, {"points"});
  in.bind(kBlur, retouch_cmds::has_pixel_layer, run<kBlur>).own_words(kBlur, {"points"});
  in.bind(kSharpen, retouch_cmds::has_pixel_layer, run<kSharpen>).own_words(kSharpen, {"points"});
  in.bind(kSmudge, retouch_cmds::has_pixel_layer, run<kSmudge>).own_words(kSmudge, {"points"});
}

}  // namespace ostrel::cmds::dab_cmds
