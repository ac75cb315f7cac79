// Vector masks: a path on a layer that hides what lies outside it, on top of the layer's pixel mask.
// Adding always builds a fresh mask; editing and the toggles change it in place; deleting and
// rasterizing end it.

#include <fmt/format.h>

#include <cmath>
#include <new>

#include "ostrel/base/json.hpp"
#include "ostrel/compose/masks.hpp"
#include "ostrel/compose/masks_cache.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/vector/path_json.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/vector/render_mask.hpp"
#include "vector_family.hpp"
#include "vector_mask_cmds.hpp"

namespace ostrel::cmds::vector_cmds {

using base::json::Value;
using doc::LayerId;
using doc::vector::Path;
using doc::vector::VectorMask;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

namespace {

// The ids of the add and edit commands serve both as the rows bound at the end and as the command
// named in parameter refusals, so the two can't drift apart.
constexpr std::string_view ADD = "layer.vectorMask.add";
constexpr std::string_view EDIT = "layer.vectorMask.edit";
constexpr std::string_view NO_MASK = "layer has no vector mask";

const Value* member(const Value& params, std::string_view key) {
  return engine::params::member(params, key);
}

// A value of another JSON type counts as not given and is not refused. For the toggles this means
// that a string such as "true" flips the current state just as a missing key does.
std::optional<bool> flag(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// JSON has no NaN or infinity, so such a value is reported as null.
Value number_or_null(float v) {
  if (!std::isfinite(v)) return Value();
  return static_cast<double>(v);
}

// Picks the path by precedence: an explicit `path` wins even for the commands that take the work
// path, then comes a `name` or the work path, and with neither the mask starts from an empty path.
// Every command that adds a mask comes through here, so a malformed `path` is refused under the id
// of the add command whichever of them was called.
EngineResult<Path> chosen_path(const Session& session, const Value& params, bool from_work_path) {
  if (const Value* given = member(params, "path")) {
    auto path = doc::vector::parse_path(*given);
    if (!path) return fail(bad(ADD, path.error()));
    return std::move(*path);
  }
  if (from_work_path || member(params, "name")) {
    // A `name` that is not a string reads as absent, and so means the work path. Work names are
    // kept away from resolve_path because it would fall back to the active layer's path.
    const std::optional<std::string> name = name_param(params);
    if (!is_work_name(name)) return resolve_path(session, name);
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    // The work path itself: a layer's own path is no stand-in for it here.
    if (!state->document().work_path) return fail(EngineError::failed("no work path"));
    return *state->document().work_path;
  }
  return Path{};
}

// Defaults to the whole layer showing: a fresh mask has none of the old one's settings.
VectorMask fresh(Path path) {
  VectorMask mask;
  mask.path = std::move(path);
  return mask;
}

// The layer and the path are settled before the edit begins, so a bad parameter is refused without
// touching the document. The edit then moves the path into the layer, and the reply is read back
// from the session afterwards.
EngineResult<Value> add(Session& session, const Value& params, bool from_work_path) {
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  auto path = chosen_path(session, params, from_work_path);
  if (!path) return fail(std::move(path.error()));
  // `hide` is relative to the path's own flag: true flips it and false leaves it alone. A path
  // that arrives inverted therefore ends up not inverted with `hide` true, and stays inverted with
  // `hide` false.
  if (const auto hide = flag(params, "hide")) path->inverted = path->inverted != *hide;
  auto done = session.edit("Add Vector Mask", [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    if (layer->content.shape()) return fail(EngineError::failed("a shape layer's path is already its vector mask"));
    if (d.effective_locks(*id).all) {
      return fail(EngineError::failed(fmt::format("layer \"{}\" is locked", std::string_view(layer->name))));
    }
    layer->vector_mask = fresh(std::move(*path));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return vector_mask_info(session, *id);
}

EngineResult<Value> add_plain(Session& session, const Value& params) {
  return add(session, params, false);
}

// Without a `name` this uses the work path and fails if there is none, where the plain add would
// start from an empty path.
EngineResult<Value> add_from_path(Session& session, const Value& params) {
  return add(session, params, true);
}

// Overwrites any `hide` the caller sent; the other parameters pass through, so a given `path` or
// `name` is still used instead of the empty path.
EngineResult<Value> reveal_all(Session& session, const Value& params) {
  return add(session, with(params, "hide", false), false);
}

EngineResult<Value> hide_all(Session& session, const Value& params) {
  return add(session, with(params, "hide", true), false);
}

// `path` and `feather` are checked strictly before the edit starts. The remaining keys are read
// leniently inside it: a wrong type is ignored and an excessive density is clamped.
EngineResult<Value> edit(Session& session, const Value& params) {
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  std::optional<Path> path;
  if (const Value* given = member(params, "path")) {
    auto read = doc::vector::parse_path(*given);
    if (!read) return fail(bad(EDIT, read.error()));
    path = std::move(*read);
  }
  std::optional<float> feather;
  if (const Value* v = member(params, "feather")) {
    // A value that is no number becomes NaN, which fails both comparisons. Because the test is
    // written as a negated range, NaN lands in the same refusal as -1 or 1001; writing it as `f <
    // 0 || f > 1000` would let NaN through.
    const double f = v->is_number() ? v->get<double>() : std::nan("");
    if (!(f >= 0.0 && f <= 1000.0)) return fail(bad(EDIT, "`feather` must be a finite number within 0..1000"));
    feather = static_cast<float>(f);
  }
  auto done = session.edit("Edit Vector Mask", [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    if (!layer->vector_mask) return fail(EngineError::failed(std::string(NO_MASK)));
    VectorMask& mask = *layer->vector_mask;
    if (path) mask.path = std::move(*path);
    if (const auto on = flag(params, "enabled")) mask.enabled = *on;
    if (const auto on = flag(params, "linked")) mask.linked = *on;
    // The parameter is a percentage while the mask stores a fraction: 40 becomes 0.4, and 250 is
    // clamped to 1.
    if (const auto density = f64p(params, "density")) {
      mask.density = static_cast<float>(std::clamp(*density / 100.0, 0.0, 1.0));
    }
    if (feather) mask.feather = *feather;
    // Must come after the path is replaced: when both are given, the flip applies to the new path
    // and not to the one being discarded. An absent or false `invert` changes nothing, so sending
    // false doesn't clear an earlier inversion.
    if (flag(params, "invert") == true) mask.path.inverted = !mask.path.inverted;
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return vector_mask_info(session, *id);
}

// The member pointer selects which flag is read, while `key` must name the same flag for edit to
// write it.
template <bool VectorMask::* Field>
EngineResult<Value> toggle(Session& session, const Value& params, std::string_view key) {
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(*id);
  if (!layer) return fail(EngineError::no_such_layer(*id));
  if (!layer->vector_mask) return fail(EngineError::failed(std::string(NO_MASK)));
  // An explicit boolean is taken as it is; otherwise the stored flag is negated, so an enabled
  // mask without the parameter becomes disabled.
  const bool value = flag(params, key).value_or(!((*layer->vector_mask).*Field));
  // Only the layer and the one flag are handed on, so a stray `path`, `density` or `invert` in the
  // caller's parameters has no effect.
  return edit(session, Value{{"layer", id->value}, {std::string(key), value}});
}

EngineResult<Value> toggle_enabled(Session& session, const Value& params) {
  return toggle<&VectorMask::enabled>(session, params, "enabled");
}

EngineResult<Value> toggle_linked(Session& session, const Value& params) {
  return toggle<&VectorMask::linked>(session, params, "linked");
}

EngineResult<Value> remove(Session& session, const Value& params) {
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  auto done = session.edit("Delete Vector Mask", [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(*id);
    if (!layer) return fail(EngineError::no_such_layer(*id));
    if (!layer->vector_mask) return fail(EngineError::failed(std::string(NO_MASK)));
    layer->vector_mask.reset();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value();
}

// Tests the radius that feather_of yields from the setting, not the raw setting.
bool positive_feather(float feather) {
  return compose::masks::feather_of(feather) > 0.0f;
}

constexpr std::string_view RASTERIZING = "rasterizing the vector mask";

// The mask values of `rect` computed by `make`, behind the allocation check: the values cover the
// whole canvas.
template <class Make>
EngineResult<std::vector<float>> canvas_values(const geom::Rect& rect, Make make) {
  // Widening the first factor makes the whole product 64-bit: a 70000 by 70000 canvas needs 19.6
  // billion bytes, which would wrap in 32 bits.
  const std::uint64_t bytes = std::uint64_t{rect.width()} * rect.height() * sizeof(float);
  if (auto ok = engine::allocation::admit_bytes(bytes, RASTERIZING); !ok) return fail(std::move(ok.error()));
  // An allocation can still fail after the size was admitted; the exception is turned into a
  // memory error result here.
  try {
    return make();
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error(RASTERIZING));
  }
}

// Multiplies the mask values into the pixel mask's own samples; its settings stay.
EngineResult<void> multiply_into(doc::LayerMask& mask, const geom::Rect& rect, const std::vector<float>& values) {
  auto samples = engine::allocation::read_region(mask.surface, rect, RASTERIZING);
  if (!samples) return fail(std::move(samples.error()));
  // The shorter length bounds the loop, so neither buffer is read past its end.
  const std::size_t n = std::min(samples->size(), values.size());
  for (std::size_t i = 0; i < n; ++i) (*samples)[i] *= values[i];
  if (auto ok = mask.surface.try_write_region(rect, *samples); !ok) {
    return fail(engine::allocation::error(RASTERIZING));
  }
  mask.surface.prune();
  return {};
}

EngineResult<void> rasterize_layer(doc::Document& d, doc::Layer& layer) {
  const geom::Rect canvas = geom::Rect::from_size(d.size.width, d.size.height);
  // These are references to the layer's own optionals, not copies. They turn empty once the masks
  // are taken off below, so the two decisions derived from them have to be made first.
  const std::optional<VectorMask>& vm = layer.vector_mask;
  const std::optional<doc::LayerMask>& pm = layer.mask;
  // Multiplying sample by sample is exact only while no feather or pixel mask density has to act
  // on the result. Take a pixel sample of 1 with density 0.5 and a vector value of 0: the product
  // 0 would show as 1 - (1 - 0) * 0.5 = 0.5, although the layer should be hidden there. In such
  // cases the effective mask is computed as a whole instead.
  const bool combined = vm && vm->enabled &&
                        (positive_feather(vm->feather) ||
                         (pm && pm->enabled && (positive_feather(pm->feather) || pm->density < 1.0f)));
  // A disabled pixel mask takes no part in the effective mask, so the combined mask would stand for
  // the vector mask alone and overwrite the pixel mask's own pixels. Such a mask keeps its pixels
  // and has only the (feathered) vector mask multiplied into them.
  const bool keep_own_pixels = combined && pm && !pm->enabled;
  std::vector<float> combined_values;
  if (combined) {
    std::optional<doc::LayerMask> aside;
    // With the pixel mask off the layer, the combined mask holds the vector mask alone.
    if (keep_own_pixels) aside = std::exchange(layer.mask, std::nullopt);
    auto values = canvas_values(canvas, [&]() -> EngineResult<std::vector<float>> {
      std::optional<raster::Surface> effective = compose::masks::combined_mask(layer, canvas);
      // No effective mask means nothing is hidden, hence 1 for each pixel.
      if (!effective) return std::vector<float>(std::size_t{canvas.width()} * canvas.height(), 1.0f);
      return effective->read_region(canvas);
    });
    // Put back before the error check, so that a failed computation doesn't cost the layer its
    // pixel mask.
    if (aside) layer.mask = std::move(aside);
    if (!values) return fail(std::move(values.error()));
    combined_values = std::move(*values);
  }
  if (!layer.vector_mask) return fail(EngineError::failed(std::string(NO_MASK)));
  const VectorMask detached = std::move(*layer.vector_mask);
  // Moving out of an optional leaves it engaged with a moved-from value, so it needs an explicit
  // reset. The detached copy lives on because the multiplying route below may still need its path.
  layer.vector_mask.reset();

  doc::LayerMask mask;
  if (layer.mask) {
    mask = std::move(*layer.mask);
  } else {
    // A layer without a pixel mask gets one that is 1 everywhere, so multiplying the vector values
    // in leaves them unchanged.
    const std::array<float, 1> reveal{1.0f};
    mask.surface = raster::Surface::with_default(color::PixelFormat{color::ColorMode::Grayscale, d.depth, false}, reveal);
  }
  layer.mask.reset();

  if (combined && !keep_own_pixels) {
    const float d0 = mask.surface.default_pixel().front();
    // The density is about to be reset to 1, so its effect on the area outside the canvas is
    // worked into the default pixel: a default of 0 at density 0.6 becomes 1 - 1 * 0.6 = 0.4,
    // while a default of 1 stays 1.
    const std::array<float, 1> outside{1.0f - (1.0f - d0) * mask.density};
    raster::Surface surface = raster::Surface::with_default(mask.surface.format(), outside);
    if (auto ok = surface.try_write_region(canvas, combined_values); !ok) {
      return fail(engine::allocation::error(RASTERIZING));
    }
    surface.prune();
    mask.surface = std::move(surface);
    // The combined values already contain density and feather; keeping the settings would apply
    // them a second time.
    mask.density = 1.0f;
    mask.feather = 0.0f;
  } else {
    // When the pixel mask keeps its own pixels, the values computed above are already the
    // feathered vector mask and are reused; otherwise they are computed now from the detached
    // mask.
    if (!combined) {
      auto values = canvas_values(canvas, [&]() -> EngineResult<std::vector<float>> {
        return ostrel::vector::vector_mask_values(detached, canvas);
      });
      if (!values) return fail(std::move(values.error()));
      combined_values = std::move(*values);
    }
    if (auto ok = multiply_into(mask, canvas, combined_values); !ok) return ok;
  }
  layer.mask = std::move(mask);
  return {};
}

EngineResult<Value> rasterize(Session& session, const Value& params) {
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  auto done =
      session.edit("Rasterize Vector Mask", [&](doc::Document& d, std::optional<LayerId>&) -> EngineResult<void> {
        doc::Layer* layer = d.layer_mut(*id);
        if (!layer) return fail(EngineError::no_such_layer(*id));
        return rasterize_layer(d, *layer);
      });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", id->value}};
}

EngineResult<Value> info(Session& session, const Value& params) {
  auto id = layer_id(session, params);
  if (!id) return fail(std::move(id.error()));
  return vector_mask_info(session, *id);
}

}  // namespace

// A layer without a vector mask is a valid answer with a null `vectorMask`, not an error. Density
// goes back to a percentage, the inverse of what edit does, so 0.4 is reported as 40.
EngineResult<Value> vector_mask_info(const Session& session, LayerId id) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(id);
  if (!layer) return fail(EngineError::no_such_layer(id));
  if (!layer->vector_mask) return Value{{"layer", id.value}, {"vectorMask", nullptr}};
  const VectorMask& mask = *layer->vector_mask;
  return Value{{"density", number_or_null(mask.density * 100.0f)},
               {"enabled", mask.enabled},
               {"feather", number_or_null(mask.feather)},
               {"layer", id.value},
               {"linked", mask.linked},
               {"path", doc::vector::path_json(mask.path)}};
}

// Both fromPath and currentPath bind the same handler. The has_layer predicate is shared by all
// rows, so the handlers that need an existing vector mask check for it themselves and refuse
// without one.
void install_vector_masks(engine::Installer& in) {
  const auto has_layer = engine::commands::has_layer;
  in.bind(ADD, has_layer, add_plain).own_words(ADD, {"path"});
  in.bind("layer.vectorMask.fromPath", has_layer, add_from_path)
      .own_words("layer.vectorMask.fromPath", {"path"});
  in.bind("layer.vectorMask.currentPath", has_layer, add_from_path)
      .own_words("layer.vectorMask.currentPath", {"path"});
  in.bind("layer.vectorMask.revealAll", has_layer, reveal_all)
      .own_words("layer.vectorMask.revealAll", {"path"});
  in.bind("layer.vectorMask.hideAll", has_layer, hide_all).own_words("layer.vectorMask.hideAll", {"path"});
  in.bind(EDIT, has_layer, edit).own_words(EDIT, {"path", "feather"});
  in.bind("layer.vectorMask.enabled", has_layer, toggle_enabled);
  in.bind("layer.vectorMask.linked", has_layer, toggle_linked);
  in.bind("layer.vectorMask.delete", has_layer, remove);
  in.bind("layer.vectorMask.info", has_layer, info);
  in.bind("layer.rasterize.vectorMask", has_layer, rasterize);
}

}  // namespace ostrel::cmds::vector_cmds
