/*
 * Clear takes one of three paths, tried in a fixed order: a targeted channel is filled with the
 * background colour, a single colour component of the layer is cleared to it, or the layer's own
 * pixels are cleared. Each path writes inside one `session.edit` named "Clear", and a failure
 * inside that edit is handed back to the caller. On the last path the Background is painted, while
 * other layers go through `clear_surface` and lose alpha instead.
 */
#include "fill_clear_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "ostrel/base/json.hpp"
#include "ostrel/color/convert.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/command_table.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::fill_clear_cmds {

using namespace engine;

namespace {

using base::json::Value;
using geom::Rect;

// The Background keeps its opacity under the background colour.
constexpr algo::fill::FillBlend KEEP_ALPHA{.preserve_transparency = true};

// Clears the area of a layer: the Background takes the background colour, other layers lose pixels.
EngineResult<void> clear_area(doc::Document& document, doc::LayerId layer, const Rect& area,
                              const raster::Surface* mask, const pixels::Rgba& color) {
  auto surface = paint_target::paint_surface(document, layer, Value());
  if (!surface) return fail(std::move(surface.error()));
  if (background::is_background(document, layer)) {
    // The colour is first put in the document's terms and its alpha is forced to 1, so how
    // strongly each pixel changes depends on the mask alone.
    const pixels::Rgba c = params::document_color(document, color);
    return pixels::blend_into(**surface, area, algo::fill::Solid{{c[0], c[1], c[2], 1.0f}}, mask, KEEP_ALPHA,
                              pixels::cmyk_space_of(document));
  }
  return clear_surface(**surface, area, mask);
}

EngineResult<Value> clear(Session& session, const Value& params) {
  const pixels::Rgba color = session.tools.background;
  // This test comes before `layer_param`, so with a channel targeted the request's layer is never
  // looked at.
  if (const std::optional<Value> channel = paint_target::targeted_channel(session)) {
    auto done = session.edit(
        "Clear", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
          const Rect canvas = canvas_of(document);
          const raster::Surface* selection = document.selection ? &*document.selection : nullptr;
          const Rect area = selection ? selection->content_bounds().intersect(canvas) : canvas;
          // A selection lying wholly off the canvas ends the edit here as a success, before the
          // target is even resolved.
          if (area.is_empty()) return {};
          auto target = paint_target::target_surface(document, active, *channel);
          if (!target) return fail(std::move(target.error()));
          // A copy of the weights: the selection and the channel are members of the same document.
          const std::optional<raster::Surface> weights = document.selection;
          return pixels::blend_into(*target->surface, area, algo::fill::Solid{{color[0], color[1], color[2], 1.0f}},
                                    weights ? &*weights : nullptr, KEEP_ALPHA);
        });
    if (!done) return fail(std::move(done.error()));
    return Value();
  }
  auto layer = params::layer_param(session, params);
  if (!layer) return fail(std::move(layer.error()));
  if (!session.active_doc()) return fail(EngineError::no_document());
  // Copied before the edit starts, so the choice of component rests on the view as it was when the
  // command was called.
  const channel_view::ChannelTarget target = session.active_doc()->view.target;
  if (target.kind == channel_view::ChannelTargetKind::Color) {
    auto done = session.edit("Clear", [&](doc::Document& document, std::optional<doc::LayerId>&) {
      const pixels::Rgba c = params::document_color(document, color);
      return paint_target::clear_color_channel(document, *layer, static_cast<std::size_t>(target.index),
                                               {c[0], c[1], c[2]});
    });
    if (!done) return fail(std::move(done.error()));
    return Value();
  }
  auto done =
      session.edit("Clear", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // `clear_area` gets the document to change, so the mask it reads is a copy that stays put
        // meanwhile. Without a selection the canvas bounds the work, and layer pixels beyond it
        // are kept.
        const std::optional<raster::Surface> selection = document.selection;
        const Rect area = selection ? selection->content_bounds() : canvas_of(document);
        return clear_area(document, *layer, area, selection ? &*selection : nullptr, color);
      });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

}  // namespace

// Transparent black replacing the pixels in proportion to the coverage.
EngineResult<void> clear_surface(raster::Surface& surface, const Rect& area, const raster::Surface* mask) {
  // Without an alpha channel there is nothing to lower: the surface stays as it is and the call
  // succeeds.
  if (!surface.format().alpha) return {};
  // With `replace` the old pixel gives way by its coverage rather than being painted over: an
  // alpha of 0.8 under a coverage of 0.25 ends at 0.6, under full coverage at 0.
  auto done = pixels::blend_into(surface, area, algo::fill::Solid{{0, 0, 0, 0}}, mask, {.replace = true});
  if (!done) return done;
  // Pruning follows a successful blend, because only then is it known which tiles have become
  // transparent.
  surface.prune();
  return {};
}

void install(engine::Installer& in) {
  in.bind("edit.clear", paint_target::has_pixel_or_channel, clear).own_words("edit.clear", {"layer"});
}

}  // namespace ostrel::cmds::fill_clear_cmds
