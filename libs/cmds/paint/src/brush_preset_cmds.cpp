// The brush preset list: listing, saving, updating, deleting and marking presets, and a sampled
// brush defined from the pixels under the selection.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "brush_settings.hpp"
#include "ostrel/base/ascii_case.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/brush/presets.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "paint_family.hpp"

namespace ostrel::cmds::brush_cmds {

using base::json::Value;
using brush::BrushPreset;
using brush::BrushSettings;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

// Applies to each side of the cropped paint box in sampled_brush, not to the selection, so a 4000
// px wide selection around a 300 px mark still makes a tip.
constexpr std::uint32_t MAX_TIP_SIDE = 2500;
// Coverage at or below this counts as bare when the tip is cropped. It only decides where the box
// ends: fainter pixels inside the box keep their own sample.
constexpr float PAINT_THRESHOLD = 0.0001f;

const Value* member(const Value& params, std::string_view key) {
  return engine::params::member(params, key);
}

// The brush a save or update stores: the current brush with the `brush` patch when it is an object.
EngineResult<BrushSettings> patched_current(const Session& session, const Value& params,
                                            std::string_view id) {
  const Value* patch = member(params, "brush");
  if (!patch || !patch->is_object()) return session.tools.brush;
  return merge_brush(session.tools.brush, *patch, id);
}

Value number(float v) {
  return Value(static_cast<double>(v));
}

// Only a literal true in `full` adds the whole brush to each row; a number or a string there
// counts as false.
EngineResult<Value> list(Session& session, const Value& params) {
  const Value* full = member(params, "full");
  const bool with_brush = full && full->is_boolean() && full->get<bool>();
  Value presets = Value::array();
  for (const BrushPreset& p : session.tools.brush_presets()) {
    Value row{{"name", p.name},
              {"builtin", p.builtin},
              {"size", number(p.brush.size)},
              {"hardness", number(p.brush.hardness)},
              {"tip", std::holds_alternative<brush::RoundTip>(p.brush.tip) ? "round" : "sampled"}};
    if (with_brush) {
      // The tips are loaded into a copy, so listing does not alter the stored presets.
      BrushSettings copy = p.brush;
      // A tip that cannot be loaded is listed as its reference.
      (void)session.load_brush_tips(copy);
      row["brush"] = base::json::value_of(copy);
    }
    presets.push_back(std::move(row));
  }
  return Value{{"presets", std::move(presets)}};
}

// The name and the merged brush are both checked before anything in the session changes, so a
// failed save leaves the preset list and the current mark as they were.
EngineResult<Value> save(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.presets.save";
  auto name = name_param(params, id);
  if (!name) return fail(std::move(name.error()));
  auto brush = patched_current(session, params, id);
  if (!brush) return fail(std::move(brush.error()));
  // A flag that is absent or not a boolean takes its default: `captureSize` given as 0 still means
  // true.
  const auto flag = [&](std::string_view key, bool fallback) {
    const Value* v = member(params, key);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
  };
  BrushPreset preset;
  preset.name = *name;
  preset.captures = {flag("captureSize", true), flag("toolSettings", true), flag("color", false)};
  // Must come before the brush is moved into the preset. It replaces any colour that the `brush`
  // patch carried.
  if (preset.captures.color) brush->color = session.tools.foreground;
  preset.brush = std::move(*brush);
  // upsert advances presets_generation itself, so only brush_generation is left to advance here,
  // for the new current preset.
  upsert(session, std::move(preset));
  session.tools.current_preset = *name;
  ++session.tools.brush_generation;
  return Value{{"name", *name}, {"count", session.tools.brush_presets().size()}};
}

// Stores the patched current brush in a preset that already exists. Without a name, or with a null
// one, the target is the current preset; a name that is given but blank or not a string is an
// error and does not fall back to it.
EngineResult<Value> update(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.presets.update";
  std::string name;
  if (const Value* given = member(params, "name"); given && !given->is_null()) {
    auto read = name_param(params, id);
    if (!read) return fail(std::move(read.error()));
    name = std::move(*read);
  } else if (session.tools.current_preset) {
    name = *session.tools.current_preset;
  } else {
    return fail(bad(id, "the current brush was not picked from a preset"));
  }
  auto brush = patched_current(session, params, id);
  if (!brush) return fail(std::move(brush.error()));
  auto& presets = session.tools.brush_presets();
  // The entry is edited in place rather than passed to upsert, which would replace all of it: its
  // name as spelled, its group and its captures are kept.
  const auto at =
      std::ranges::find_if(presets, [&](const BrushPreset& p) { return same_name(p.name, name); });
  if (at == presets.end()) return fail(no_preset(id, name));
  at->brush = std::move(*brush);
  at->builtin = false;
  // The session's own brush and its current preset are untouched, so brush_generation stays as it
  // is.
  ++session.tools.presets_generation;
  return Value{{"name", at->name}, {"group", at->group}};
}

EngineResult<Value> remove(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.presets.delete";
  auto name = name_param(params, id);
  if (!name) return fail(std::move(name.error()));
  auto& presets = session.tools.brush_presets();
  // Erases every preset whose name matches apart from ASCII case. When none matches, the command
  // fails before any generation counter moves.
  const auto removed = std::erase_if(presets, [&](const BrushPreset& p) { return same_name(p.name, *name); });
  if (removed == 0) return fail(no_preset(id, *name));
  forget_deleted_preset(session, *name);
  return Value{{"count", presets.size()}};
}

// Only marks the preset as current; the session's brush keeps its settings and is not replaced by
// the preset's.
EngineResult<Value> set_current(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.presets.setCurrent";
  auto name = name_param(params, id);
  if (!name) return fail(std::move(name.error()));
  if (!brush::presets::find(session.tools.brush_presets(), *name)) return fail(no_preset(id, *name));
  session.tools.current_preset = *name;
  ++session.tools.brush_generation;
  return Value{{"name", *name}};
}

// Says why the command cannot run, or nothing when it can. define_from_selection tests the same
// conditions again and answers with its own errors, so a change to one belongs in the other too.
std::expected<void, std::string> has_selection_and_pixels(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document"));
  const doc::Document& d = state->document();
  if (!d.selection) return std::unexpected(std::string("no selection"));
  const doc::Layer* layer = state->active ? d.layer(*state->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (!layer->content.raster()) return std::unexpected(std::string("active layer is not a pixel layer"));
  return {};
}

// Turns the selected pixels into coverage, lets sampled_brush crop it to a tip, then stores the
// result as a preset and makes it the session's brush. Every step that can return an error comes
// before the first change to the session.
EngineResult<Value> define_from_selection(Session& session, const Value& params) {
  constexpr std::string_view id = "brush.defineFromSelection";
  constexpr std::string_view what = "defining a brush from the selection";
  auto name = name_param(params, id);
  if (!name) return fail(std::move(name.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  if (!d.selection) return fail(bad(id, "no selection"));
  if (!state->active) return fail(EngineError::failed("no active layer"));
  const doc::Layer* layer = d.layer(*state->active);
  const raster::Surface* pixels = layer ? layer->content.raster() : nullptr;
  if (!pixels) return fail(bad(id, "not a pixel layer"));

  // The document's sides are unsigned and the rectangle's are signed, so each is capped at
  // INT32_MAX before the cast. The intersection then drops any part of the selection that lies off
  // the canvas.
  const geom::Rect canvas{0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(d.size.width, INT32_MAX)),
                          static_cast<std::int32_t>(std::min<std::uint32_t>(d.size.height, INT32_MAX))};
  const geom::Rect rect = d.selection->content_bounds().intersect(canvas);
  if (rect.is_empty()) return fail(bad(id, "the selection is empty"));
  // One float per pixel of the rectangle is held for the whole area, while the four-channel pixels
  // are held for a single row that is reused.
  auto coverage = engine::allocation::filled(static_cast<std::size_t>(rect.area()), 0.0f, what);
  if (!coverage) return fail(std::move(coverage.error()));
  auto row_rgba = engine::allocation::filled(rect.width(), engine::allocation::Quad{}, what);
  if (!row_rgba) return fail(std::move(row_rgba.error()));
  std::vector<float> row_selection;
  for (std::int32_t y = rect.y0; y < rect.y1; ++y) {
    const geom::Rect row{rect.x0, y, rect.x1, y + 1};
    d.selection->read_region_into(row, row_selection);
    pixels->read_rgba_into(row, std::span<raster::Rgba>(*row_rgba));
    // The rectangle's first row and column are index 0 of the coverage, whatever its place on the
    // canvas.
    float* out = coverage->data() + static_cast<std::size_t>(y - rect.y0) * rect.width();
    for (std::size_t x = 0; x < rect.width(); ++x) {
      const auto& [r, g, b, a] = (*row_rgba)[x];
      // Dark, opaque, fully selected pixels paint most. The three weights add up to 1, so opaque
      // black gives 1, white gives 0, and a grey of 0.5 at alpha 0.5 gives 1 * 0.5 * (1 - 0.5) =
      // 0.25.
      const float paint = row_selection[x] * a * (1.0f - (0.3f * r + 0.59f * g + 0.11f * b));
      // Colour channels above 1 would make the paint negative, and negative ones could push it
      // past 1.
      out[x] = std::clamp(paint, 0.0f, 1.0f);
    }
  }
  auto sampled = sampled_brush(id, *coverage, rect.width(), rect.height());
  if (!sampled) return fail(std::move(sampled.error()));
  BrushPreset preset;
  preset.name = *name;
  // Copied here because the same brush is moved into the session below; the two steps cannot
  // change places.
  preset.brush = sampled->brush;
  preset.captures = {true, true, false};
  upsert(session, std::move(preset));
  session.tools.brush = std::move(sampled->brush);
  session.tools.current_preset = *name;
  ++session.tools.brush_generation;
  return Value{{"name", *name}, {"width", sampled->width}, {"height", sampled->height}};
}

}  // namespace

// Only ASCII letters are folded: "Soft" equals "SOFT", but "É" and "é" stay different names.
bool same_name(std::string_view a, std::string_view b) noexcept { return base::equal_ignoring_ascii_case(a, b); }

// Keeps one entry per name: a match is replaced whole, including the spelling of its name and its
// captures, and keeps its place in the list; a new name goes to the end. The generation advances
// in both cases.
void upsert(Session& session, BrushPreset preset) {
  auto& presets = session.tools.brush_presets();
  const auto at =
      std::ranges::find_if(presets, [&](const BrushPreset& p) { return same_name(p.name, preset.name); });
  if (at != presets.end()) {
    *at = std::move(preset);
  } else {
    presets.push_back(std::move(preset));
  }
  ++session.tools.presets_generation;
}

// To be called once the preset is out of the list. The mark is cleared only if it named that
// preset, and the session's brush itself stays; presets_generation advances either way.
void forget_deleted_preset(Session& session, std::string_view name) {
  if (session.tools.current_preset && same_name(*session.tools.current_preset, name)) {
    session.tools.current_preset.reset();
    ++session.tools.brush_generation;
  }
  ++session.tools.presets_generation;
}

// Expects `coverage` to hold width * height values, row after row. A first pass finds the box
// around the paint, a second turns that box into 16-bit samples.
EngineResult<SampledBrush> sampled_brush(std::string_view id, std::span<const float> coverage,
                                         std::uint32_t width, std::uint32_t height) {
  // The box starts inside out and is half-open: paint in columns 3 to 5 gives x0 = 3 and x1 = 6,
  // so w = 3. With no paint it stays inside out, which the test after the loop detects.
  std::uint32_t x0 = width, y0 = height, x1 = 0, y1 = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const float* row = coverage.data() + static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Written as a negated comparison so that a NaN is skipped as well.
      if (!(row[x] > PAINT_THRESHOLD)) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x + 1);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y + 1);
    }
  }
  if (x1 <= x0 || y1 <= y0) return fail(bad(id, "the pixels contain no paint (all white or transparent)"));
  const std::uint32_t w = x1 - x0;
  const std::uint32_t h = y1 - y0;
  if (w > MAX_TIP_SIDE || h > MAX_TIP_SIDE) {
    return fail(bad(id, fmt::format("too large for a brush tip ({}×{}; max {} px)", w, h, MAX_TIP_SIDE)));
  }
  std::vector<std::uint16_t> samples;
  samples.reserve(static_cast<std::size_t>(w) * h);
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) {
      const float v = std::clamp(coverage[static_cast<std::size_t>(y) * width + x], 0.0f, 1.0f);
      // Adding 0.5 before the truncating cast rounds to the nearest step: 0.5 becomes 32768, and
      // 1.0 is held at 65535.
      samples.push_back(static_cast<std::uint16_t>(std::min(v * 65535.0f + 0.5f, 65535.0f)));
    }
  }
  // The settings are written out here rather than taken from the session's brush, so the same
  // pixels give the same brush whatever was in use before.
  BrushSettings b;
  b.tip = brush::GrayTile(w, h, std::move(samples));
  // The longer side sets the size: a 40 by 25 tip gets size 40.
  b.size = static_cast<float>(std::max(w, h));
  b.hardness = 1.0f;
  b.spacing = 0.25f;
  b.spacingEnabled = true;
  b.opacity = 1.0f;
  b.flow = 1.0f;
  b.angle = 0.0f;
  b.roundness = 1.0f;
  b.buildUpRate = 20.0f;
  b.mode = brush::BlendMode::Normal;
  b.seed = 0;
  b.pressureSize = false;
  b.pressureOpacity = false;
  b.erase = false;
  b.flipX = b.flipY = false;
  b.aliased = false;
  b.noise = b.wetEdges = b.buildUp = false;
  return SampledBrush{std::move(b), w, h};
}

void install_presets(engine::Installer& in) {
  using engine::commands::always;
  in.bind("brush.presets.list", always, list);
  in.bind("brush.presets.save", always, save).own_words("brush.presets.save", {"name"});
  in.bind("brush.presets.update", always, update).own_words("brush.presets.update", {"name"});
  in.bind("brush.presets.delete", always, remove).own_words("brush.presets.delete", {"name"});
  in.bind("brush.presets.setCurrent", always, set_current).own_words("brush.presets.setCurrent", {"name"});
  // The one command here bound with a condition of its own; the others are bound with `always`.
  in.bind("brush.defineFromSelection", has_selection_and_pixels, define_from_selection)
      .own_words("brush.defineFromSelection", {"name"});
}

}  // namespace ostrel::cmds::brush_cmds
