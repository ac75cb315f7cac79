/*
 * Turns live layer content and vector masks into plain pixels. A command handler lists its layers,
 * builds a key from the document's revision and passes each layer to rasterize_one, which picks
 * the conversion. Fills and smart objects are rendered here inside an edit, while type, shapes and
 * vector masks go to other commands by name; both routes carry the key, so the changes merge. If a
 * layer fails, the handler gives the revision it saved to undo_run before it reports the error.
 */
#include "rasterize_cmds.hpp"

#include "extra_cmds.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::extra_cmds {
namespace {

using base::json::Value;
using doc::LayerId;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;

// The view takes its length from the key's size, so the bytes need no terminating zero.
bool has_key(const doc::PsdBlock& block, std::initializer_list<std::string_view> keys) {
  const std::string_view key(reinterpret_cast<const char*>(block.key.data()), block.key.size());
  return std::ranges::find(keys, key) != keys.end();
}

// A command of another family that converts one layer, merged into the run's step by its key.
EngineResult<void> run_nested(engine::Session& session, std::string_view command, LayerId id,
                              const std::string& key) {
  auto ran = session.execute(command, Value{{"layer", id.value}, {"coalesce", key}});
  if (!ran) return fail(std::move(ran.error()));
  return {};
}

// A fill layer's solid colour, gradient or pattern rendered alone over the canvas.
EngineResult<void> fill_to_pixels(doc::Document& d, LayerId id) {
  const doc::Layer* found = d.layer(id);
  if (!found) return fail(EngineError::no_such_layer(id));
  // Rendering finishes before anything is written, so a failed render leaves the layer as it was.
  auto pixels = content_pixels(d, *found);
  if (!pixels) return fail(std::move(pixels.error()));
  doc::Layer* target = d.layer_mut(id);
  target->content = doc::LayerContent(std::move(*pixels));
  target->fill_cache.reset();
  // Blocks that describe the old live content would contradict the new pixels. Blocks under other
  // keys stay.
  std::erase_if(target->psd_blocks, [](const doc::PsdBlock& b) {
    return has_key(b, {"SoCo", "GdFl", "PtFl", "PlLd", "SoLE", "SoLd"});
  });
  return {};
}

EngineResult<void> rasterize_smart(engine::Session& session, LayerId id, const std::string& key) {
  return keyed_edit(session, "Rasterize Smart Object", key, [&](doc::Document& d) { return smart_to_pixels(d, id); });
}

}  // namespace

// The views point at string literals, so a name stays valid after the layer it was read from has
// been replaced. rasterize_one depends on that.
std::optional<std::string_view> kind_name(const doc::LayerContent& content) {
  switch (content.kind()) {
    case doc::LayerKind::Fill:
      return "fill";
    case doc::LayerKind::Text:
      return "type";
    case doc::LayerKind::Shape:
      return "shape";
    case doc::LayerKind::Smart:
      return "smart";
    default:
      return std::nullopt;
  }
}

EngineResult<void> keyed_edit(engine::Session& session, std::string_view label, const std::string& key,
                              base::FunctionRef<EngineResult<void>(doc::Document&)> change) {
  session.coalesce = key;
  auto done = session.edit(label, [&](doc::Document& d, std::optional<LayerId>&) { return change(d); });
  // Cleared on failure as well as success; a key left behind could merge a later, unrelated edit
  // into this run's step.
  session.coalesce.reset();
  return done;
}

// Prefers the smart object's cached render and falls back to rendering its content. Only the last
// steps write to the document passed in, so a failure before them changes nothing in it.
EngineResult<void> smart_to_pixels(doc::Document& d, LayerId id) {
  // Refreshing a cache may change the layer; that belongs to the rendering only.
  doc::Document render_copy = d;
  const doc::Layer* found = render_copy.layer(id);
  if (!found) return fail(EngineError::no_such_layer(id));
  const doc::SmartObject* smart = found->content.smart();
  if (smart && !smart->cache) {
    // Without a fresh cache the layer's own content still gives its pixels.
    (void)engine::services().refresh_smart(render_copy, id);
  }
  // Looked up again because the refresh may have replaced the layer, which would leave `found` and
  // `smart` stale.
  const doc::Layer copy = *render_copy.layer(id);
  smart = copy.content.smart();
  // Content of another kind gets as far as this check, since the refresh above is simply skipped
  // for it.
  if (!smart) return fail(EngineError::failed(fmt::format("layer {} is not a smart object", id.value)));
  raster::Surface pixels;
  if (smart->cache) {
    pixels = *smart->cache;
  } else {
    auto rendered = content_pixels(render_copy, copy);
    if (!rendered) return fail(std::move(rendered.error()));
    pixels = std::move(*rendered);
  }
  const color::PixelFormat format = layer_format(d);
  // The cached render may be in another pixel format than the document's layers.
  if (pixels.format() != format) pixels = pixels.convert(format);
  doc::Layer* target = d.layer_mut(id);
  if (!target) return fail(EngineError::no_such_layer(id));
  target->content = doc::LayerContent(std::move(pixels));
  std::erase_if(target->psd_blocks, [](const doc::PsdBlock& b) {
    return has_key(b, {"SoLE", "PlLd", "SoLd"});
  });
  return {};
}

EngineResult<raster::Surface> content_pixels(const doc::Document& document, const doc::Layer& layer) {
  doc::Layer alone = layer;
  // Callers replace only the content, so masks, effects, opacity and blending remain on the layer
  // and still apply afterwards. Rendering them in here would apply them twice: a layer at opacity
  // 0.5 would end up showing at 0.25.
  alone.mask.reset();
  alone.vector_mask.reset();
  alone.effects = {};
  alone.opacity = 1;
  alone.fill_opacity = 1;
  alone.visible = true;
  alone.clipped = false;
  alone.blend = color::blend::BlendMode::Normal;
  // The document's size is unsigned but the rectangle's coordinates are signed 32-bit, so larger
  // sizes are cut to the biggest value that fits.
  constexpr std::uint32_t cap = std::numeric_limits<std::int32_t>::max();
  const geom::Rect canvas{0, 0, static_cast<std::int32_t>(std::min(document.size.width, cap)),
                          static_cast<std::int32_t>(std::min(document.size.height, cap))};
  const color::PixelFormat format = layer_format(document);
  raster::Surface out(format);
  // An empty canvas gives an empty surface, not an error.
  if (canvas.is_empty()) return out;
  auto rendered = compose::render_layer(alone, canvas, doc::color_intake(document));
  if (!rendered) return fail(EngineError::failed(rendered.error().message()));
  const std::size_t channels = format.channels();
  const std::size_t width = canvas.width();
  // A band of tile rows at a time, so the samples never take more than one band.
  std::vector<float> samples;
  for (std::int32_t y0 = canvas.y0; y0 < canvas.y1;) {
    // A canvas 600 rows high is written as rows 0 to 256, 256 to 512 and 512 to 600. The step is
    // limited before it is added, so y1 can't overflow near the largest coordinate.
    const std::int32_t y1 = y0 + std::min<std::int32_t>(256, canvas.y1 - y0);
    samples.resize(channels * width * static_cast<std::size_t>(y1 - y0));
    const raster::Rgba* in = rendered->pixels.data() + static_cast<std::size_t>(y0 - canvas.y0) * width;
    for (std::size_t i = 0, n = width * static_cast<std::size_t>(y1 - y0); i < n; ++i) {
      // Each pixel fills its own run of samples: with 4 channels, pixel 2 goes to samples 8 to 11.
      raster::from_rgba_into(format, in[i], std::span(samples).subspan(i * channels, channels));
    }
    out.write_region({canvas.x0, y0, canvas.x1, y1}, samples);
    y0 = y1;
  }
  out.prune();
  return out;
}

EngineResult<bool> rasterize_one(engine::Session& session, LayerId id, std::optional<std::string_view> kind,
                                 const std::string& key) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(id);
  // Ids are listed before the run starts, so a layer that has since gone counts as nothing to
  // convert.
  if (!layer) return false;
  // Read before any conversion, because an edit may replace the layer this pointer refers to. A
  // run limited to one kind leaves vector masks alone.
  const bool vector_mask = !kind && layer->vector_mask;
  const std::optional<std::string_view> name = kind_name(layer->content);
  bool converted = false;
  // Without a kind, whatever live content the layer holds is converted. With one, the names must
  // match: "fill" on a type layer converts nothing and returns false.
  if (name && (!kind || *kind == *name)) {
    EngineResult<void> done;
    if (*name == "smart") {
      done = rasterize_smart(session, id, key);
    } else if (*name == "fill") {
      done = keyed_edit(session, "Rasterize Fill Content", key, [&](doc::Document& d) { return fill_to_pixels(d, id); });
    } else {
      // Only "type" and "shape" are left at this point.
      done = run_nested(session, *name == "type" ? "type.rasterize" : "layer.rasterize.shape", id, key);
    }
    if (!done) return fail(std::move(done.error()));
    converted = true;
  }
  // Runs after the content conversion and also without one, so a pixel layer with a vector mask
  // counts as converted.
  if (vector_mask) {
    if (auto done = run_nested(session, "layer.rasterize.vectorMask", id, key); !done)
      return fail(std::move(done.error()));
    converted = true;
  }
  return converted;
}

EngineResult<Value> rasterize_all(engine::Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return Value{{"rasterized", 0}};
  std::vector<LayerId> ids;
  // Ids are copied out first because the conversions change the tree that the walk entries point
  // into.
  for (const doc::WalkEntry& e : state->document().walk()) ids.push_back(e.layer->id);
  // The revision sets runs apart: one started at revision 12 uses "rasterizeAll#12", and a run
  // from another revision can't merge into its step.
  const std::string key = fmt::format("rasterizeAll#{}", state->revision);
  std::size_t count = 0;
  const std::uint64_t revision = state->revision;
  for (LayerId id : ids) {
    auto converted = rasterize_one(session, id, std::nullopt, key);
    if (!converted) {
      undo_run(session, revision);
      return fail(std::move(converted.error()));
    }
    // A layer counts once even if both its content and its vector mask were converted.
    if (*converted) ++count;
  }
  return Value{{"rasterized", count}};
}

EngineResult<Value> rasterize(engine::Session& session, const Value& params,
                              std::optional<std::string_view> kind) {
  auto ids = targets(session, params);
  if (!ids) return fail(std::move(ids.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::string key = fmt::format("rasterize#{}", state->revision);
  std::vector<LayerId> done;
  const std::uint64_t revision = state->revision;
  for (LayerId id : *ids) {
    auto converted = rasterize_one(session, id, kind, key);
    if (!converted) {
      // The conversions made so far share the run's one step; it goes with the error.
      undo_run(session, revision);
      return fail(std::move(converted.error()));
    }
    if (*converted) done.push_back(id);
  }
  // Converting nothing is an error here, whereas rasterize_all reports a count of 0. No undo is
  // needed, as no layer was changed.
  if (done.empty()) {
    const bool several = ids->size() > 1;
    if (!kind) {
      return fail(EngineError::failed(several ? "none of the selected layers has anything to rasterize"
                                              : "the layer has nothing to rasterize"));
    }
    return fail(EngineError::failed(several ? fmt::format("none of the selected layers is a {} layer", *kind)
                                            : fmt::format("the layer is not a {} layer", *kind)));
  }
  const std::optional<LayerId> active = session.active_doc() ? session.active_doc()->active : std::nullopt;
  // Reports the active layer if it was converted, otherwise the first converted one. With 4 and 7
  // converted, active layer 7 gives 7 and active layer 9 gives 4.
  const LayerId shown = active && std::ranges::find(done, *active) != done.end() ? *active : done.front();
  Value list = Value::array();
  for (LayerId id : done) list.push_back(id.value);
  return Value{{"layer", shown.value}, {"layers", std::move(list)}};
}

// The predicates ask only for an active layer, or for a document in the case of all layers. A
// layer of the wrong kind is therefore refused by rasterize when the command runs, not by a
// disabled command.
void install_rasterize(engine::Installer& in) {
  in.bind(
        "layer.rasterize.layer", has_layer,
        +[](engine::Session& s, const Value& p) { return rasterize(s, p, std::nullopt); })
      .own_words("layer.rasterize.layer", {"layer"});
  in.bind(
      "layer.rasterize.allLayers", engine::commands::has_doc,
      +[](engine::Session& s, const Value&) { return rasterize_all(s); });
  in.bind(
        "layer.rasterize.type", has_layer,
        +[](engine::Session& s, const Value& p) { return rasterize(s, p, "type"); })
      .own_words("layer.rasterize.type", {"layer"});
  in.bind(
        "layer.rasterize.fillContent", has_layer,
        +[](engine::Session& s, const Value& p) { return rasterize(s, p, "fill"); })
      .own_words("layer.rasterize.fillContent", {"layer"});
  in.bind(
        "layer.rasterize.smartObject", has_layer,
        +[](engine::Session& s, const Value& p) { return rasterize(s, p, "smart"); })
      .own_words("layer.rasterize.smartObject", {"layer"});
}

}  // namespace ostrel::cmds::extra_cmds
