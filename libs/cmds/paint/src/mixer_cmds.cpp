// The Mixer Brush: one stroke mixing the brush's loaded paint with what it picks up from the canvas;
// the paint left in the brush carries over to the next mixer stroke.

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "brush_settings.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/paint/brush_context.hpp"
#include "ostrel/paint/mixer.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/raster/surface.hpp"
#include "paint_family.hpp"
#include "special_cmds.hpp"
#include "stroke.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::mixer_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

constexpr std::string_view ID = "paint.mixerBrush";
constexpr std::string_view ACTIVITY = "the Mixer Brush stroke";

const Value* member(const Value& params, std::string_view key) {
  return engine::params::member(params, key);
}

// A number given on the 0..100 scale, else the brush's own value; 0..1 either way.
float percent(const Value& params, std::string_view key, float brush_value) {
  const Value* v = member(params, key);
  // The brush stores 0..1, so its value is raised to the 0..100 scale and both sources share the
  // clamp and the division: a given 75 ends as 0.75, and a stored 0.4 goes through 40 back to 0.4.
  // A value that is not a number counts as not given.
  const double given = v && v->is_number() ? v->get<double>() : static_cast<double>(brush_value) * 100.0;
  const double clamped = std::isnan(given) ? 0.0 : std::clamp(given, 0.0, 100.0);
  return static_cast<float>(clamped / 100.0);
}

bool flag(const Value& params, std::string_view key, bool fallback) {
  const Value* v = member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The composite of all layers over the stroke's dabs, to pick paint up from; fully transparent
// elsewhere. Rendered only where the brush reaches, never over the whole canvas.
EngineResult<raster::Surface> composite_under(const doc::Document& document,
                                              const ::ostrel::paint::Stroke& stroke) {
  // Float RGB with alpha, whatever the document's own format, so that the rendered samples are
  // stored without conversion to bytes.
  const color::PixelFormat rgba_f32{color::ColorMode::Rgb, color::SampleType::F32, true};
  raster::Surface out(rgba_f32);
  const ::ostrel::paint::BrushContext context(stroke.brush);
  const Rect r = ::ostrel::paint::dab_union(::ostrel::paint::dabs(stroke), context);
  // A stroke whose dabs cover nothing gets the empty surface, and no rendering is done.
  if (r.is_empty()) return out;
  auto rendered = compose::render_tiled(document, r, 256);
  if (!rendered) return fail(EngineError::failed(rendered.error().message()));
  // Four floats for each pixel, packed row by row: pixel `i` starts at `i * 4`, the layout in
  // which the region is written below.
  std::vector<float> samples(r.area() * 4);
  for (std::size_t i = 0; i < rendered->pixels.size(); ++i)
    std::copy_n(rendered->pixels[i].data(), 4, samples.data() + i * 4);
  out.write_region(r, samples);
  return out;
}

// Settles the brush, the mixer settings and the paint first, then runs the stroke in one edit step
// on a copy of the session's mixer state. The copy is stored back only at the end, so a refused
// stroke leaves the brush's paint as it was.
EngineResult<Value> mixer_brush(Session& session, const Value& params) {
  auto points = brush_cmds::parse_points(params, ID);
  if (!points) return fail(points.error());
  auto brush = brush_cmds::resolve_brush(session, params, ID);
  if (!brush) return fail(brush.error());
  ::ostrel::paint::MixerSettings settings;
  settings.wet = percent(params, "wet", brush->mixer.wet);
  settings.load = percent(params, "load", brush->mixer.load);
  settings.mix = percent(params, "mix", brush->mixer.mix);
  settings.flow = percent(params, "flow", brush->mixer.flow);
  settings.sampleAllLayers = flag(params, "sampleAllLayers", brush->mixer.sampleAllLayers);
  const bool clean_after = flag(params, "cleanAfterStroke", true);
  const bool load_after = flag(params, "loadAfterStroke", true);

  // The session's paint changes only when the stroke succeeds: work on a copy.
  ::ostrel::paint::MixerState state = session.tools.mixer;
  const auto kind = engine::channel_view::target_of(params).kind;
  // Fresh paint is loaded by default. With `loadAfterStroke` false, the reservoir and level left
  // by the last stroke are used, unless there is no reservoir yet.
  if (load_after || !state.reservoir) {
    state.reservoir = brush_cmds::color(member(params, "color"), session.tools.foreground);
    // Loaded onto layer pixels, the paint is in the document's colours, as what it picks up is.
    if (kind == engine::channel_view::EditTarget::Kind::Pixels && session.active_doc())
      state.reservoir = engine::params::document_color(session.active_doc()->document(), *state.reservoir);
    state.level = 1.0f;
  }

  std::optional<doc::LayerId> layer;
  // Only pixel and mask targets belong to a layer; for other kinds `layer` stays empty and
  // `target_surface` works from the parameters.
  if (kind == engine::channel_view::EditTarget::Kind::Pixels ||
      kind == engine::channel_view::EditTarget::Kind::Mask) {
    auto id = brush_cmds::layer_id(session, params);
    if (!id) return fail(id.error());
    layer = *id;
  }

  const ::ostrel::paint::Stroke stroke{std::move(*points), std::move(*brush)};
  Rect changed;
  auto done = session.edit(
      "Mixer Brush", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // Held as a copy, so that writing to the target cannot alter the selection while the
        // stroke is still reading it.
        const std::optional<raster::Surface> selection = document.selection;
        auto target = engine::paint_target::target_surface(document, layer, params);
        if (!target) return fail(target.error());
        // The composite needs a third region beside the two a plain stroke is checked for.
        const std::size_t regions = settings.sampleAllLayers ? 3 : 2;
        // Checked inside the step because the format is known only once the target surface has
        // been found, yet before the composite is rendered.
        if (auto fits = ::ostrel::paint::check_region_stroke(stroke, target->surface->format(), regions);
            !fits) {
          return fail(special_cmds::refused(ACTIVITY, fits.error()));
        }
        try {
          std::optional<raster::Surface> sample;
          if (settings.sampleAllLayers) {
            // Taken before the stroke writes anything, so paint is picked up from the document as
            // it stood and not from the stroke's own marks.
            auto composite = composite_under(document, stroke);
            if (!composite) return fail(composite.error());
            sample = std::move(*composite);
          }
          changed = ::ostrel::paint::apply_mixer_stroke(*target->surface, sample ? &*sample : nullptr, stroke,
                                                        settings, state, selection ? &*selection : nullptr,
                                                        target->preserve_transparency);
        } catch (const std::bad_alloc&) {
          return fail(engine::allocation::error(ACTIVITY));
        }
        return {};
      });
  if (!done) return fail(done.error());
  // Drops only the paint picked up from the canvas; the reservoir and its level are kept for the
  // next stroke.
  if (clean_after) state.pickup.reset();
  // Reached only after the edit has succeeded; moving it earlier would let a failed stroke use up
  // paint.
  session.tools.mixer = state;
  return brush_cmds::damage_json(session, changed);
}

}  // namespace

void install(engine::Installer& in) {
  // Bound with the engine's `has_paintable` and not a pixel-layer test, since the stroke may also
  // go to a mask or another edit target.
  in.bind(ID, engine::paint_target::has_paintable, mixer_brush).own_words(ID, {"points"});
}

}  // namespace ostrel::cmds::mixer_cmds
