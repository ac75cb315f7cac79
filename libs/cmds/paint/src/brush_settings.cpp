// Brush patches, limits and the brush a painting command paints with.

#include "brush_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/brush/presets.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/paint/brush_limits.hpp"
#include "paint_family.hpp"

namespace ostrel::cmds::brush_cmds {

using base::json::Value;
using brush::BrushSettings;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

bool has_key(const Value& v, std::string_view key) {
  return v.is_object() && v.contains(key);
}

// Whether the patch reaches the member `key` of the section `section`: it names the member, or
// replaces the section with something that is not an object.
bool reaches(const Value& patch, std::string_view section, std::string_view key) {
  if (!has_key(patch, section)) return false;
  const Value& s = patch[std::string(section)];
  return !s.is_object() || s.contains(key);
}

// Keeps the dual tip's proportion to the main size: from 20 to 30, a dual size of 10 becomes 15.
// `before` must be finite and above zero, which both callers check first.
float scaled_dual(float dual, float now, float before) {
  return std::clamp(now / before * dual, 0.5f, MAX_BRUSH_SIZE);
}

// 64-bit FNV-1a, then the SplitMix64 step: the seed of a stroke that names none, so the same points
// always paint the same pixels.
std::uint64_t seed_of(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : text) {
    // The cast keeps a byte above 127 from being sign-extended where char is signed, which would
    // alter the upper bits and give another seed.
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ull;
  }
  std::uint64_t x = h + 0x9e3779b97f4a7c15ull;
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

// A value of another type counts as absent, so a size given as a string is ignored rather than
// refused.
std::optional<double> number(const Value& params, std::string_view key) {
  const Value* v = engine::params::member(params, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// NaN needs its own test because std::clamp would hand it back unchanged; it becomes the lower
// limit.
float clamped(double v, float lo, float hi) {
  const float f = static_cast<float>(v);
  return std::isnan(f) ? lo : std::clamp(f, lo, hi);
}

}  // namespace

// A null in the patch is stored as null; it does not delete the key.
void merge(Value& base, const Value& patch) {
  if (!base.is_object() || !patch.is_object()) {
    base = patch;
    return;
  }
  // Holds at every depth, for any two objects of one key: {"a":1} patched with {"b":2} becomes
  // {"b":2}, not both.
  if (base.size() == 1 && patch.size() == 1 && base.begin().key() != patch.begin().key()) {
    base = patch;
    return;
  }
  for (const auto& [key, value] : patch.items()) {
    const auto at = base.find(key);
    if (at != base.end() && at->is_object() && value.is_object()) {
      merge(*at, value);
    } else {
      base[key] = value;
    }
  }
}

// Works on a copy: images the patch does not touch are set aside, the rest goes through JSON,
// merge and the reader, and the images are put back. A patch that is not an object replaces the
// whole JSON form, and the reader decides whether that is a brush.
EngineResult<BrushSettings> merge_brush(const BrushSettings& brush, const Value& patch, std::string_view id) {
  // Every key of the patch is merged into the brush's own form, whose reader judges it.
  (void)engine::params::every_member(patch);
  BrushSettings copy = brush;
  // Large sampled tips would otherwise be encoded, parsed and copied on every patch.
  std::optional<brush::TipShape> tip;
  std::optional<brush::TipShape> dual_tip;
  std::optional<brush::Pattern> pattern;
  if (patch.is_object()) {
    // A plain round tip stands in while the copy is encoded. The real one must be restored after
    // decoding, or the brush would lose its image.
    if (!patch.contains("tip")) tip = std::exchange(copy.tip, brush::RoundTip{});
    if (!reaches(patch, "dualBrush", "tip")) dual_tip = std::exchange(copy.dualBrush.tip, brush::RoundTip{});
    if (!reaches(patch, "texture", "pattern")) {
      pattern = std::exchange(copy.texture.pattern, brush::ProceduralPattern{});
    }
  }
  Value json = base::json::value_of(copy);
  merge(json, patch);
  auto decoded = base::json::read<BrushSettings>(json);
  if (!decoded) return fail(bad(id, "invalid brush: " + decoded.error().message()));
  BrushSettings out = std::move(*decoded);
  if (tip) out.tip = std::move(*tip);
  if (dual_tip) out.dualBrush.tip = std::move(*dual_tip);
  if (pattern) out.texture.pattern = std::move(*pattern);
  // What the JSON form does not carry stays with the brush.
  out.cmyk_pick = brush.cmyk_pick;

  const bool sets_size = has_key(patch, "size");
  const bool dual_named = has_key(patch, "dualBrush");
  // A size given for the dual brush, or a `dualBrush` that is not an object, stands as the patch
  // has it and is not scaled.
  const bool dual_sized =
      dual_named && (!patch["dualBrush"].is_object() || patch["dualBrush"].contains("size"));
  // Whether the dual brush is enabled is read after the merge, so a patch that switches it on and
  // sets the size scales it too.
  if (sets_size && !dual_sized && std::isfinite(brush.size) && brush.size > 0.0f && out.dualBrush.enabled &&
      std::isfinite(out.size) && out.size > 0.0f) {
    out.dualBrush.size = scaled_dual(out.dualBrush.size, out.size, brush.size);
  }
  return out;
}

EngineResult<void> validate_brush(const BrushSettings& brush, std::string_view id) {
  if (auto message = ::ostrel::paint::brush_limit_error(brush)) return fail(bad(id, *message));
  return {};
}

// Old {"a":1,"b":{"c":2,"d":3}} against new {"a":1,"b":{"c":2,"d":4}} gives {"b":{"d":4}}. Arrays
// are compared and reported whole.
std::optional<Value> diff(const Value& old, const Value& now) {
  if (old.is_object() && now.is_object()) {
    Value out = Value::object();
    for (const auto& [key, value] : now.items()) {
      const auto at = old.find(key);
      if (at == old.end()) {
        out[key] = value;
      } else if (auto d = diff(*at, value)) {
        out[key] = std::move(*d);
      }
    }
    // Lets the caller one level up leave the key out instead of writing an empty object for an
    // equal section.
    if (out.empty()) return std::nullopt;
    return out;
  }
  if (old == now) return std::nullopt;
  return now;
}

// Both brushes are written with the same three flags, so an image they share is treated alike on
// both sides.
Value brush_patch(const BrushSettings& old, const BrushSettings& now) {
  const bool tip = old.tip == now.tip;
  const bool dual_tip = old.dualBrush.tip == now.dualBrush.tip;
  const bool pattern = old.texture.pattern == now.texture.pattern;
  auto d = diff(light_json(old, tip, dual_tip, pattern), light_json(now, tip, dual_tip, pattern));
  return d ? std::move(*d) : Value::object();
}

BrushSettings pick_preset(const brush::BrushPreset& preset, const BrushSettings& current) {
  BrushSettings picked = BrushSettings::picked_over(preset.brush, current);
  brush::apply_captures(picked, current, preset.brush, preset.captures,
                        brush::CaptureSteps::SizeAndToolSettings);
  return picked;
}

engine::EngineError no_preset(std::string_view id, std::string_view name) {
  return bad(id, fmt::format("no brush preset named `{}`", base::echoed(name)));
}

// Builds the brush in a copy, and the session's own brush is not assigned. Later steps win: with a
// preset size of 30, a patch size of 50 and a top-level size of 80, the result is 80.
EngineResult<BrushSettings> resolve_brush(Session& session, const Value& params, std::string_view id) {
  BrushSettings brush = session.tools.brush;
  if (const Value* name = engine::params::member(params, "preset"); name && name->is_string()) {
    const std::string& text = name->get_ref<const std::string&>();
    const brush::BrushPreset* preset = brush::presets::find(session.tools.brush_presets(), text);
    if (!preset) return fail(no_preset(id, text));
    brush = pick_preset(*preset, brush);
  }
  // A patch that is not an object is skipped here, since merge_brush would let it replace the
  // whole brush.
  if (const Value* patch = engine::params::member(params, "brush"); patch && patch->is_object()) {
    auto merged = merge_brush(brush, *patch, id);
    if (!merged) return fail(std::move(merged.error()));
    brush = std::move(*merged);
  }
  if (auto loaded = session.load_brush_tips(brush); !loaded) return fail(bad(id, loaded.error()));

  // Only the lower limit is applied here, and NaN becomes 0.5. The dual size follows from the size
  // left by the preset and patch: 40 to 80 takes a dual size of 20 to 40.
  if (const auto size = number(params, "size")) {
    const float before = brush.size;
    const float now =
        std::isnan(static_cast<float>(*size)) ? 0.5f : std::max(static_cast<float>(*size), 0.5f);
    brush.size = now;
    if (brush.dualBrush.enabled && std::isfinite(before) && before > 0.0f && std::isfinite(now)) {
      brush.dualBrush.size = scaled_dual(brush.dualBrush.size, now, before);
    }
  }
  if (const auto v = number(params, "hardness")) brush.hardness = clamped(*v, 0.0f, 1.0f);
  if (const auto v = number(params, "opacity")) brush.opacity = clamped(*v, 0.0f, 1.0f);
  if (const auto v = number(params, "flow")) brush.flow = clamped(*v, 0.0f, 1.0f);
  if (const auto v = number(params, "spacing")) brush.spacing = clamped(*v, 0.01f, 10.0f);
  // Naming an amount also switches smoothing on, even when the amount is 0.
  if (const auto v = number(params, "smoothing")) {
    brush.smoothing.enabled = true;
    brush.smoothing.amount = clamped(*v, 0.0f, 1.0f);
  }

  // Replaces whatever colour the preset or the patch set.
  brush.color = color(engine::params::member(params, "color"), session.tools.foreground);
  // Cleared first so that a pick belonging to another colour cannot remain. A remembered CMYK
  // value is used only when its RGB matches exactly, and the last match wins.
  brush.cmyk_pick = {};
  const std::array<float, 3> rgb{brush.color[0], brush.color[1], brush.color[2]};
  for (const engine::CmykMemory& m : session.tools.cmyk_memory) {
    if (m.rgb == rgb) brush.cmyk_pick = {true, rgb, m.cmyk};
  }
  brush.background = session.tools.background;
  const Value* erase = engine::params::member(params, "erase");
  // An absent `erase` means false, even if the brush had it on.
  brush.erase = erase && erase->is_boolean() && erase->get<bool>();

  const Value* seed = engine::params::member(params, "seed");
  if (const auto given = seed ? engine::params::non_negative(*seed) : std::nullopt) {
    brush.seed = *given;
  } else {
    const Value* points = engine::params::member(params, "points");
    // The hash covers the compact JSON text of the points, so writing them in another layout would
    // change the seeds and with them the strokes.
    brush.seed = seed_of(points ? base::json::to_text(*points, base::json::Layout::Compact) : std::string());
  }
  // Comes last because the preset, the patch and the top-level numbers can each move the brush
  // past a limit.
  if (auto ok = validate_brush(brush, id); !ok) return fail(std::move(ok.error()));
  return brush;
}

// Only the ends are trimmed: "  Soft Round " gives "Soft Round". A name that is not a string gets
// the same error as a missing one.
EngineResult<std::string> name_param(const Value& params, std::string_view id) {
  const Value* v = engine::params::member(params, "name");
  if (v && v->is_string()) {
    const std::string_view text = engine::white_space::trim(v->get_ref<const std::string&>());
    if (!text.empty()) return std::string(text);
  }
  return fail(bad(id, "missing `name`"));
}

}  // namespace ostrel::cmds::brush_cmds
