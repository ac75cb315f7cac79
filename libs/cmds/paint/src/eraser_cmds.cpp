// The Magic Eraser (the region of similar colour around a click erased at once) and the Background
// Eraser (a stroke erasing what is close to the sampled colour under the brush). Both turn the
// Background into an ordinary layer first, so that what they erase can become transparent.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "brush_settings.hpp"
#include "ostrel/algo/erase.hpp"
#include "ostrel/algo/selection/wand.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/context.hpp"
#include "ostrel/compose/pattern.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/paint/bg_erase.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"
#include "paint_family.hpp"
#include "special_cmds.hpp"
#include "stroke.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::eraser_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

// Also passed to `number` and `active_pixel_layer`, so that each refusal names the command that
// was run.
constexpr std::string_view MAGIC = "paint.magicEraser";
constexpr std::string_view BACKGROUND = "paint.backgroundEraser";
// Rows composited at a time when all layers are sampled. The float buffer then holds at most the
// canvas width times 256 pixels instead of the whole canvas.
constexpr std::int32_t SAMPLE_BAND_ROWS = 256;

// Tests in order for a document, an active layer and raster content, and answers with the first
// reason that fails. `install` binds it beside both commands, and the handlers run it again
// through `active_pixel_layer`.
std::expected<void, std::string> has_pixel_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  // `active` is optional, and its id may no longer find a layer; both cases end as "no active
  // layer".
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (layer->content.kind() != doc::LayerKind::Raster) {
    return std::unexpected(fmt::format("active layer is {} layer, not a pixel layer",
                                       engine::paint_target::kind_phrase(layer->content.kind())));
  }
  return {};
}

EngineResult<doc::LayerId> active_pixel_layer(const Session& session, std::string_view id) {
  if (auto ok = has_pixel_layer(session); !ok)
    return fail(EngineError::invalid_params(std::string(id), ok.error()));
  // Dereferencing here relies on the check above, which has just found both a document and an
  // active layer.
  return *session.active_doc()->active;
}

// Asks for the effective locks, not `layer.locks`, so the answer is the document's and not just
// the layer's own flag.
EngineResult<void> pixels_locked(const doc::Document& document, const doc::Layer& layer) {
  if (document.effective_locks(layer.id).pixels_locked()) {
    return fail(EngineError::failed(
        fmt::format("Could not complete your request because the layer \"{}\" is locked", layer.name)));
  }
  return {};
}

// Reads an optional number. Absent or null gives the fallback and another type is refused, but a
// number out of range is pulled in silently: a tolerance of 300 becomes 255 for the Magic Eraser,
// and an opacity of 0 becomes 1.
EngineResult<double> number(const Value& params, std::string_view id, std::string_view key, double fallback,
                            double lo, double hi) {
  const Value* v = engine::params::member(params, key);
  if (!v || v->is_null()) return fallback;
  if (!v->is_number()) {
    return fail(EngineError::invalid_params(std::string(id), fmt::format("`{}` must be a number", key)));
  }
  const double d = v->get<double>();
  // NaN fails every comparison, so `std::clamp` would hand it back unchanged; it is mapped to the
  // lower bound first.
  return std::isnan(d) ? lo : std::clamp(d, lo, hi);
}

// Unlike `number`, a value of the wrong type is not refused here: it gives the fallback, just as a
// missing one does.
bool flag(const Value& params, std::string_view key, bool fallback) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// Whether erasing can change any pixel of the layer: it has alpha, or gets it as the Background
// turns into an ordinary layer, or (the magic eraser) paints the background colour under a
// transparency lock. Otherwise the answer is that nothing was erased, with no history step.
bool can_erase(const doc::Document& document, doc::LayerId id, bool fills_when_locked) {
  const doc::Layer* layer = document.layer(id);
  const raster::Surface* pixels = layer ? layer->content.raster() : nullptr;
  if (!pixels) return true;  // the step reports what is wrong with the layer
  // A Background without alpha counts as erasable because `free_background` will add the alpha
  // inside the edit step.
  if (pixels->format().alpha || engine::background::is_background(document, id)) return true;
  return fills_when_locked && document.effective_locks(id).transparency;
}

// Builds the answer of both erasers as x, y, width and height. An empty rectangle leaves the
// damage already stored in the document as it was. `erased` tells whether the edit step ran, so it
// can be true beside an empty rectangle.
Value damage(Session& session, const Rect& rect, bool erased) {
  if (!rect.is_empty()) {
    if (engine::DocState* state = session.active_doc()) state->damage = engine::Damage{true, rect};
  }
  return Value{{"damage", {rect.x0, rect.y0, rect.width(), rect.height()}}, {"erased", erased}};
}

// The Background becomes an ordinary layer; one stored without alpha gets it, so that what the
// erasers take away really becomes transparent.
void free_background(doc::Layer& layer) {
  layer.name = "Layer 0";
  // The magic eraser reads the transparency lock after this call. Were the lock left on, it would
  // paint the background colour instead of making pixels transparent.
  layer.locks.transparency = false;
  layer.locks.position = false;
  if (raster::Surface* pixels = layer.content.raster(); pixels && !pixels->format().alpha) {
    // Starts from the current format so that only the alpha changes and the rest of the pixel
    // format is kept by the conversion.
    color::PixelFormat with_alpha = pixels->format();
    with_alpha.alpha = true;
    *pixels = pixels->convert(with_alpha);
  }
}

// The picture the wand looks at: the layer's own pixels unless all layers are sampled (or the layer
// has none), else the composite rendered band by band.
EngineResult<std::vector<raster::Rgba8>> sample_picture(const doc::Document& document,
                                                        std::optional<doc::LayerId> active, bool all_layers,
                                                        const Rect& canvas) {
  // Asks for room before allocating, at one `Rgba8` per canvas pixel. The `catch` below still
  // handles an allocation that fails in spite of this.
  if (auto room =
          engine::allocation::admit_bytes(canvas.area() * sizeof(raster::Rgba8), "sampling pixels to erase");
      !room) {
    return fail(room.error());
  }
  const doc::Layer* layer = active ? document.layer(*active) : nullptr;
  // A null `own` selects the composite: when all layers are asked for, when there is no layer, or
  // when the layer has no surface.
  const raster::Surface* own = !all_layers && layer ? layer->surface() : nullptr;
  try {
    if (own) return algo::selection::rgba8_image(*own, canvas);
    std::vector<raster::Rgba8> out(canvas.area());
    const compose::pattern::PreparedPatterns patterns(document);
    const compose::Ctx ctx = compose::Ctx::for_doc(document, patterns);
    compose::Buffer band;
    // Rounds a 0..1 float to a byte: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to 255.
    // NaN becomes 0, since converting it to an integer is undefined.
    const auto byte = [](float v) {
      return static_cast<std::uint8_t>(std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
    };
    // A canvas from 0 to 600 is rendered as rows 0–256, 256–512 and 512–600. The counter has 64
    // bits so that adding the band height cannot overflow near the end of the 32-bit range.
    for (std::int64_t y0 = canvas.y0; y0 < canvas.y1; y0 += SAMPLE_BAND_ROWS) {
      const Rect rows{canvas.x0, static_cast<std::int32_t>(y0), canvas.x1,
                      static_cast<std::int32_t>(std::min<std::int64_t>(y0 + SAMPLE_BAND_ROWS, canvas.y1))};
      // `band` is declared outside the loop and handed in again for each band, so one buffer
      // serves them all.
      auto rendered = compose::render_tiled_into(document, rows, 256, ctx, band);
      if (!rendered) return fail(EngineError::failed(rendered.error().message()));
      // Rows count from the top of the canvas, not from zero. With a canvas 1000 pixels wide, the
      // second band starts at element 256,000. The product is taken in `size_t` to avoid 32-bit
      // overflow.
      raster::Rgba8* dst = out.data() + static_cast<std::size_t>(rows.y0 - canvas.y0) * canvas.width();
      for (std::size_t i = 0; i < band.pixels.size(); ++i) {
        const auto& p = band.pixels[i];
        dst[i] = {byte(p[0]), byte(p[1]), byte(p[2]), byte(p[3])};
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error("sampling pixels to erase"));
  }
}

// Works in two phases. Parameters, locks, the sampled picture and the wand region are settled on
// the unchanged document; only then does one edit step free the Background and erase. Each early
// return therefore leaves no history step.
EngineResult<Value> magic_eraser(Session& session, const Value& params) {
  double click[2];
  for (int i = 0; i < 2; ++i) {
    const std::string key = i ? "y" : "x";
    const Value* v = engine::params::member(params, key);
    // A coordinate is refused, not clamped, when it is missing, not finite or too large. The limit
    // of 1e9 keeps the later cast to a 32-bit integer within range.
    if (!v || !v->is_number() || !std::isfinite(v->get<double>()) || std::abs(v->get<double>()) >= 1e9) {
      return fail(
          EngineError::invalid_params(std::string(MAGIC), fmt::format("missing or invalid `{}`", key)));
    }
    click[i] = v->get<double>();
  }
  auto tolerance = number(params, MAGIC, "tolerance", 32, 0, 255);
  if (!tolerance) return fail(tolerance.error());
  auto opacity = number(params, MAGIC, "opacity", 100, 1, 100);
  if (!opacity) return fail(opacity.error());
  // Percent to fraction: an opacity of 50 becomes 0.5.
  const float fraction = static_cast<float>(*opacity / 100.0);
  const bool anti_alias = flag(params, "antiAlias", true);
  const bool contiguous = flag(params, "contiguous", true);
  const bool all_layers = flag(params, "sampleAllLayers", false);
  auto id = active_pixel_layer(session, MAGIC);
  if (!id) return fail(id.error());
  const doc::Document& current = session.active_doc()->document();
  if (const doc::Layer* layer = current.layer(*id)) {
    // Checked before sampling, so a locked layer is refused without the cost of building a
    // picture.
    if (auto ok = pixels_locked(current, *layer); !ok) return fail(ok.error());
  }

  // `floor` matters for negative clicks: -0.4 becomes -1 and falls outside the canvas, where a
  // plain cast would give 0 and hit the first column. A click at 12.7 picks pixel 12.
  const auto x = static_cast<std::int32_t>(std::floor(click[0]));
  const auto y = static_cast<std::int32_t>(std::floor(click[1]));
  const Rect canvas = Rect::from_size(current.size.width, current.size.height);
  // A click outside the canvas is not an error: it answers that nothing was erased. It must be
  // caught before the wand, which takes this pixel as its starting point.
  if (!canvas.contains(x, y)) return damage(session, {}, false);
  auto picture = sample_picture(current, id.value(), all_layers, canvas);
  if (!picture) return fail(picture.error());
  const auto region = algo::selection::wand_region(*picture, canvas, x, y, contiguous, anti_alias,
                                                   static_cast<float>(*tolerance));
  // The picture is as large as the canvas and is no longer needed once the region exists. `clear`
  // alone keeps the capacity, so `shrink_to_fit` asks for the memory back before the edit step
  // needs its own.
  picture->clear();
  picture->shrink_to_fit();
  // Passing true admits a layer without alpha when its transparency is locked, as it is then
  // painted with the background colour.
  if (!region || !can_erase(current, *id, true)) return damage(session, {}, false);

  const engine::Rgba background = session.tools.background;
  Rect changed;
  auto done = session.edit(
      "Magic Eraser", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // Fetched again through the step's own document: `current` gives only const access and
        // belongs to the time before the edit.
        doc::Layer* layer = document.layer_mut(*id);
        if (!layer) return fail(EngineError::no_such_layer(*id));
        // Must come before the lock and the surface format are read, because it changes both.
        // Otherwise a Background would be treated as locked or as having no alpha.
        if (engine::background::is_background(document, *id)) free_background(*layer);
        const bool keep_alpha = document.effective_locks(*id).transparency;
        raster::Surface* surface = layer->content.raster();
        if (!surface) return fail(EngineError::failed("not a pixel layer"));
        std::optional<std::vector<float>> fill;
        // With transparency locked the alpha has to stay, so the region is painted with the opaque
        // background colour, converted to the surface's own sample format. Without the lock `fill`
        // stays empty and `magic_erase` gets no colour.
        if (keep_alpha) {
          const engine::Rgba c = engine::params::document_color(document, background);
          fill = raster::from_rgba(surface->format(), {c[0], c[1], c[2], 1.0f});
        }
        // Null when the document has no selection.
        const raster::Surface* selection = document.selection ? &*document.selection : nullptr;
        changed = algo::erase::magic_erase(*surface, *region, selection,
                                           fill ? std::optional<std::span<const float>>(*fill) : std::nullopt,
                                           fraction);
        return {};
      });
  if (!done) return fail(done.error());
  return damage(session, changed, true);
}

// Settles everything that can be refused beforehand, including the memory check, before the edit
// step. The step then only frees the Background and applies the stroke.
EngineResult<Value> background_eraser(Session& session, const Value& params) {
  auto points = brush_cmds::parse_points(params, BACKGROUND);
  if (!points) return fail(points.error());
  auto brush = brush_cmds::resolve_brush(session, params, BACKGROUND);
  if (!brush) return fail(brush.error());
  ::ostrel::paint::BackgroundEraserOptions options;
  // Reads an enum by name, with the type taken from the fallback. Absent or null gives the
  // fallback; an unknown word or another type is refused with the list of accepted names.
  const auto keyword = [&](std::string_view key, auto fallback,
                           std::string_view names) -> EngineResult<decltype(fallback)> {
    using E = decltype(fallback);
    const Value* v = engine::params::member(params, key);
    if (!v || v->is_null()) return fallback;
    if (v->is_string()) {
      if (auto e = base::enum_from_name<E>(v->get_ref<const std::string&>())) return *e;
    }
    return fail(EngineError::invalid_params(std::string(BACKGROUND),
                                            fmt::format("`{}` must be one of {}", key, names)));
  };
  auto sampling =
      keyword("sampling", ::ostrel::paint::Sampling::Continuous, "continuous|once|backgroundSwatch");
  if (!sampling) return fail(sampling.error());
  auto limits = keyword("limits", ::ostrel::paint::Limits::Contiguous, "discontiguous|contiguous|findEdges");
  if (!limits) return fail(limits.error());
  auto tolerance = number(params, BACKGROUND, "tolerance", 50, 0, 100);
  if (!tolerance) return fail(tolerance.error());
  options.sampling = *sampling;
  options.limits = *limits;
  // Given on a 0..100 scale here, not 0..255 as for the Magic Eraser: the default 50 becomes 0.5.
  options.tolerance = static_cast<float>(*tolerance / 100.0);
  options.protect_foreground = flag(params, "protectForegroundColor", false);

  // Needed this early because the colour conversions below dereference the document before
  // `active_pixel_layer` gets to check for one.
  if (!session.active_doc()) return fail(EngineError::no_document());
  // Held against the layer's pixels: the colours as its samples.
  options.foreground = engine::params::document_color(session.active_doc()->document(), session.tools.foreground);
  options.background = engine::params::document_color(session.active_doc()->document(), session.tools.background);
  auto id = active_pixel_layer(session, BACKGROUND);
  if (!id) return fail(id.error());
  const doc::Document& current = session.active_doc()->document();
  const doc::Layer* layer = current.layer(*id);
  if (!layer) return fail(EngineError::no_such_layer(*id));
  if (auto ok = pixels_locked(current, *layer); !ok) return fail(ok.error());
  // This eraser has no fill colour to fall back on, so a transparency lock refuses the stroke. The
  // Background is let through because `free_background` clears that lock within the step.
  if (current.effective_locks(*id).transparency && !engine::background::is_background(current, *id)) {
    return fail(EngineError::failed(
        fmt::format("Could not use the Background Eraser because the transparency of layer \"{}\" is locked",
                    layer->name)));
  }

  // Passing false leaves out the locked-transparency case, so an ordinary layer without alpha
  // answers that nothing was erased.
  if (!can_erase(current, *id, false)) return damage(session, {}, false);
  ::ostrel::paint::Stroke stroke{std::move(*points), std::move(*brush)};
  // Checked before the step, on the format the layer will have: a Background gains alpha.
  color::PixelFormat format =
      layer->content.raster() ? layer->content.raster()->format() : color::PixelFormat{};
  format.alpha = true;
  if (auto fits = ::ostrel::paint::check_region_stroke(stroke, format, 2); !fits) {
    return fail(special_cmds::refused("the Background Eraser stroke", fits.error()));
  }
  Rect changed;
  auto done = session.edit(
      "Background Eraser", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        doc::Layer* target = document.layer_mut(*id);
        if (!target) return fail(EngineError::no_such_layer(*id));
        // Adds the missing alpha before the stroke runs, which gives the surface the format that
        // was checked above.
        if (engine::background::is_background(document, *id)) free_background(*target);
        raster::Surface* surface = target->content.raster();
        if (!surface) return fail(EngineError::failed("not a pixel layer"));
        const raster::Surface* selection = document.selection ? &*document.selection : nullptr;
        // Turns a failed allocation into an error result, so the step reports failure through its
        // return value and no exception passes through `session.edit`.
        try {
          changed = ::ostrel::paint::apply_background_eraser(*surface, stroke, options, selection);
        } catch (const std::bad_alloc&) {
          return fail(engine::allocation::error("the Background Eraser stroke"));
        }
        return {};
      });
  if (!done) return fail(done.error());
  return damage(session, changed, true);
}

}  // namespace

void install(engine::Installer& in) {
  // Both commands share `has_pixel_layer`, so they turn down the same layers with the same words.
  in.bind(MAGIC, has_pixel_layer, magic_eraser).own_words(MAGIC, {"x", "y", "tolerance", "opacity"});
  in.bind(BACKGROUND, has_pixel_layer, background_eraser)
      .own_words(BACKGROUND, {"points", "sampling", "limits", "tolerance"});
}

}  // namespace ostrel::cmds::eraser_cmds
