/*
 * Applies a photographic filter to one layer as a single session edit. run_filter resolves the
 * target, then either stores the filter on a smart object or calls the supplied operation on the
 * layer's pixels and mixes the result through the selection. The remaining functions only read the
 * session: two tell whether a filter can run on the active layer, and two supply the camera data
 * and canvas rectangle of the active document.
 */
#include "run_filter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ostrel/algo/exif.hpp"
#include "ostrel/base/enum_names.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::photo_cmds {

using engine::EngineError;
using engine::EngineResult;

namespace {

// The new pixels mixed over the old through the selection, colour weighted by alpha.
raster::Surface through_selection(const raster::Surface& before, raster::Surface after, const raster::Surface& selection) {
  const geom::Rect a = before.content_bounds(), b = after.content_bounds();
  // The union matters because either surface may hold pixels where the other has none: old ones
  // must be able to fade out and new ones to fade in. An empty side is left out of the union, and
  // if both are empty there is nothing to mix.
  const geom::Rect region = a.is_empty() ? b : b.is_empty() ? a : a.union_with(b);
  if (region.is_empty()) return after;
  // Both buffers are walked with the same channel count below, so the old pixels must first be in
  // the new format.
  const raster::Surface old = before.format() == after.format() ? before : before.convert(after.format());
  const std::vector<float> o = old.read_region(region);
  std::vector<float> n = after.read_region(region);
  const std::vector<float> s = selection.read_region(region);
  // The selection has its own channel count; only the first channel of each of its pixels is read.
  const std::size_t step = selection.format().channels();
  const std::size_t channels = after.format().channels();
  const bool alpha = after.format().alpha;
  const std::size_t colours = alpha ? channels - 1 : channels;
  for (std::size_t i = 0, count = region.area(); i < count; ++i) {
    const float m = std::clamp(s[i * step], 0.0f, 1.0f);
    const float* was = o.data() + i * channels;
    float* now = n.data() + i * channels;
    // Without alpha this is a plain mix: 0.2 before, 0.8 after and a selection of 0.25 give 0.35.
    if (!alpha) {
      for (std::size_t c = 0; c < channels; ++c) now[c] = was[c] + m * (now[c] - was[c]);
      continue;
    }
    const float a_old = was[colours], a_new = now[colours];
    const float mixed = a_old + m * (a_new - a_old);
    // Colours are weighted by alpha so that a nearly transparent pixel has little pull. Old colour
    // 0.2 at alpha 1, new colour 0.8 at alpha 0.5 and a selection of 0.5 give alpha 0.75 and
    // colour (0.2 + 0.5 * (0.4 - 0.2)) / 0.75 = 0.4, not the plain average 0.5. Where the mixed
    // alpha is 0 the colour is set to 0, which avoids dividing by zero.
    for (std::size_t c = 0; c < colours; ++c) {
      now[c] = mixed > 0 ? (a_old * was[c] + m * (a_new * now[c] - a_old * was[c])) / mixed : 0.0f;
    }
    now[colours] = mixed;
  }
  after.write_region(region, n);
  after.prune();
  return after;
}

}  // namespace

std::optional<algo::exif::CameraInfo> camera_info(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::nullopt;
  const auto& exif = state->document().metadata.exif;
  if (!exif || exif->empty()) return std::nullopt;
  return algo::exif::read(*exif);
}

geom::Rect canvas_area(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  return state ? doc::canvas_of(state->document()) : geom::Rect{};
}

std::expected<void, std::string> filterable(const engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  auto id = engine::active_layer_of(session);
  if (!id) return std::unexpected(std::move(id.error()));
  const doc::Layer* layer = state->document().layer(*id);
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (layer->content.raster()) return {};
  // A smart object qualifies only while it has a cache; without one it falls through to the error.
  if (const doc::SmartObject* smart = layer->content.smart(); smart && smart->cache) return {};
  return std::unexpected(fmt::format("filters need a pixel layer (active layer is {} layer)",
                                     engine::paint_target::kind_phrase(layer->content.kind())));
}

std::expected<void, std::string> raw_enabled(const engine::Session& session) {
  if (auto ok = filterable(session); !ok) return ok;
  // filterable succeeded, so an active document exists and the pointer is not null.
  const color::ColorMode mode = session.active_doc()->document().mode;
  if (mode == color::ColorMode::Rgb || mode == color::ColorMode::Grayscale) return {};
  return std::unexpected(fmt::format("Camera Raw Filter needs an RGB or Grayscale document (this one is {})",
                                     base::enum_name(mode)));
}

EngineResult<doc::LayerId> target_layer(const engine::Session& session, const base::json::Value& params) {
  if (const base::json::Value* given = engine::params::member(params, "layer")) {
    if (const auto n = engine::params::non_negative(*given)) return doc::LayerId{*n};
  }
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  return *state->active;
}

EngineResult<doc::LayerId> run_filter(engine::Session& session, std::string_view id, std::string_view label,
                                      base::json::Value params, bool convert_background,
                                      const SurfaceOperation& operation) {
  auto target = target_layer(session, params);
  if (!target) return fail(std::move(target.error()));
  // The target is already resolved, so the key is removed and the parameters stored with a smart
  // filter carry no layer id.
  if (params.is_object()) params.erase("layer");
  if (!session.active_doc()) return fail(EngineError::no_document());
  const doc::LayerId layer_id = *target;
  auto done = session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = document.layer_mut(layer_id);
    // target_layer accepts an id without looking it up, so an unknown one is first noticed here.
    if (!layer) return fail(EngineError::no_such_layer(layer_id));
    const std::optional<raster::Surface> selection = document.selection;
    // On a smart object `operation` is not called; the id and parameters are stored as a filter
    // entry, together with the selection if there is one.
    if (layer->content.smart()) {
      doc::SmartFilter filter{std::string(id), doc::text_styles::JsonBox(params)};
      return engine::services().add_smart_filter(document, layer_id, filter, selection ? &*selection : nullptr);
    }
    if (document.effective_locks(layer_id).pixels_locked()) {
      return fail(EngineError::failed(fmt::format("layer \"{}\" is locked", layer->name)));
    }
    raster::Surface* pixels = layer->content.raster();
    if (!pixels) return fail(EngineError::failed(std::string(label) + " needs a pixel layer"));
    // Reached only after the lock and pixel checks have passed, so a refused layer keeps its name
    // and locks.
    if (convert_background && engine::background::is_background(document, *layer)) {
      layer->name = "Layer 0";
      layer->locks.transparency = false;
      layer->locks.position = false;
    }
    // The operation reads the current pixels and returns a new surface, so the old ones are still
    // there for the mix through the selection, and an error leaves them unreplaced.
    auto result = operation(*pixels, doc::canvas_of(document));
    if (!result) return fail(std::move(result.error()));
    *pixels = selection ? through_selection(*pixels, std::move(*result), *selection) : std::move(*result);
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return layer_id;
}

}  // namespace ostrel::cmds::photo_cmds
