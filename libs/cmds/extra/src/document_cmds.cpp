// Layer From Background, Reveal All and Reselect: small document commands that read what the
// document already holds (the Background's place and locks, every layer's content, the history).
#include "extra_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::extra_cmds {

using base::json::Value;
using doc::LayerId;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

constexpr std::string_view NO_BACKGROUND = "the document has no Background layer";
constexpr std::string_view NOTHING_TO_RESTORE = "there is no selection to restore";

// Turns the Background into an ordinary layer and returns its id. Without a Background,
// `ifPresent` makes the reply a null layer; otherwise the edit fails.
EngineResult<Value> layer_from_background(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Value* given_if_present = engine::params::member(params, "ifPresent");
  const bool if_present = given_if_present && *given_if_present == true;
  if (!background_of(state->document()) && if_present) return Value{{"layer", nullptr}};
  const Value* given_select = engine::params::member(params, "select");
  // On unless `select` is an explicit false: a missing key or a value that is not a boolean also
  // selects the layer.
  const bool select = !(given_select && given_select->is_boolean()) || given_select->get<bool>();
  LayerId converted;
  auto done =
      session.edit("Layer From Background",
                   [&](doc::Document& document, std::optional<LayerId>& active) -> EngineResult<void> {
                     // Looked up again on the document being edited. Finding a Background also
                     // guarantees that front() below has a layer to return, the bottom one.
                     const std::optional<LayerId> background = background_of(document);
                     if (!background) return fail(EngineError::failed(std::string(NO_BACKGROUND)));
                     doc::Layer& layer = document.layers.front();
                     layer.name = "Layer 0";
                     // Clearing these locks is what ends its being the Background, since
                     // background_of requires both; the new name alone would change nothing.
                     layer.locks.transparency = false;
                     layer.locks.position = false;
                     converted = layer.id;
                     // With `select` false the active layer is kept, but a document that had none
                     // still gets this one.
                     if (select || !active) active = converted;
                     return {};
                   });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", converted.value}};
}

EngineResult<Value> reveal_all(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const Rect canvas = canvas_of(state->document());
  const Rect bounds = reveal_all_bounds(state->document());
  // Nothing lies outside the canvas, so no crop runs.
  if (bounds == canvas) return Value{{"changed", false}};
  // Widened to 64 bits before subtracting: from -2,000,000,000 to 2,000,000,000 is 4,000,000,000,
  // too large for 32 bits. A reversed or empty span gives 0.
  const auto extent = [](std::int32_t lo, std::int32_t hi) {
    return hi > lo ? static_cast<std::int64_t>(hi) - lo : std::int64_t{0};
  };
  // The crop grows the canvas here, and its origin may be negative. A 100 × 100 canvas with pixels
  // in (-20, 10, 50, 130) has bounds (-20, 0, 100, 130), so x is -20, y 0, width 120 and height
  // 130.
  auto cropped = session.execute("image.crop", Value{{"x", bounds.x0},
                                                     {"y", bounds.y0},
                                                     {"width", extent(bounds.x0, bounds.x1)},
                                                     {"height", extent(bounds.y0, bounds.y1)},
                                                     {"deleteCroppedPixels", false}});
  if (!cropped) return fail(std::move(cropped.error()));
  return Value{{"changed", true}};
}

EngineResult<Value> reselect(Session& session, const Value&) {
  // Fetched before the edit starts, since it is searched for in the undo history; the edit then
  // moves the surface into the document.
  std::optional<raster::Surface> restored = reselect_target(session);
  if (!restored) return fail(EngineError::failed(std::string(NOTHING_TO_RESTORE)));
  auto done =
      session.edit("Reselect", [&](doc::Document& document, std::optional<LayerId>&) -> EngineResult<void> {
        document.selection = std::move(*restored);
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"selected", true}};
}

}  // namespace

// Starts from the canvas, so the result can only grow beyond it, never shrink to the content.
Rect reveal_all_bounds(const doc::Document& document) {
  Rect out = canvas_of(document);
  for (const doc::WalkEntry& e : document.walk()) {
    const raster::Surface* pixels = e.layer->surface();
    if (!pixels) continue;
    const Rect r = pixels->content_bounds();
    // The corners of an empty rectangle would still take part in the min and max below and could
    // stretch the result.
    if (r.is_empty()) continue;
    // For the same reason an empty canvas is replaced by the first content found, not joined with
    // it.
    if (out.is_empty()) {
      out = r;
    } else {
      out = {std::min(out.x0, r.x0), std::min(out.y0, r.y0), std::max(out.x1, r.x1), std::max(out.y1, r.y1)};
    }
  }
  return out;
}

void install_document_cmds(engine::Installer& in) {
  in.bind("select.reselect", can_reselect, reselect);
  in.bind("image.revealAll", engine::commands::has_doc, reveal_all);
  in.bind("layer.new.layerFromBackground", has_background, layer_from_background);
}

}  // namespace ostrel::cmds::extra_cmds
