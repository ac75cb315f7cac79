// Fade: the step just recorded, mixed back toward the layer (or mask) as it was before it.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "edit_cmds.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::edit_menu_cmds {

using base::json::Value;
using color::blend::BlendMode;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

constexpr std::string_view FADE = "edit.fade";
constexpr float TINY = 1e-9f;

// Picks the surface a fade works on, in the previous document and in the current one alike. The
// pointer belongs to the layer, and it is null for a missing layer or, when the mask is meant, for
// a layer without one.
const raster::Surface* faded_surface(const doc::Layer* layer, bool mask) {
  if (!layer) return nullptr;
  if (mask) return layer->mask ? &layer->mask->surface : nullptr;
  return layer->surface();
}

// Fade is tied to one recorded step: the active document and its revision must still be those
// noted in the fade source. The undo list must not be empty because `fade` takes the earlier
// pixels from its last entry.
std::expected<void, std::string> can_fade(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const std::optional<engine::FadeSource>& source = session.edit_state.fade;
  if (!source) return std::unexpected(std::string("nothing to fade"));
  if (source->document == state->document().id && source->revision == state->revision &&
      !state->history.undo_entries().empty()) {
    if (state->document().layer(source->layer)) return {};
    return std::unexpected(std::string("the faded layer no longer exists"));
  }
  return std::unexpected(
      std::string("Fade is only available right after a filter, adjustment or painting step"));
}

}  // namespace

// The current surface moved back toward the before surface over the area, by opacity and mode.
EngineResult<void> fade_surface(const raster::Surface& before, raster::Surface& current, const Rect& area,
                                BlendMode mode, float opacity) {
  // Both surfaces must have the same pixel format, since the channel count of `current` is used to
  // step through both buffers; `fade` checks this before calling. The mixing happens in the buffer
  // `a`, so a failed read leaves `current` as it was.
  if (area.is_empty()) return {};
  auto b = engine::allocation::read_region(before, area, "fading pixels");
  if (!b) return fail(std::move(b.error()));
  auto a = engine::allocation::read_region(current, area, "fading pixels");
  if (!a) return fail(std::move(a.error()));
  const color::PixelFormat format = current.format();
  const std::size_t cc = format.channels();
  const float o = std::clamp(opacity, 0.0f, 1.0f);
  float* out = a->data();
  const float* in = b->data();
  const std::size_t count = a->size() / cc;
  // One-channel surfaces take this path whatever the mode, so the blend mode has no effect on
  // them.
  if (mode == BlendMode::Normal || cc == 1) {
    for (std::size_t p = 0; p < count; ++p) {
      float* A = out + p * cc;
      const float* B = in + p * cc;
      if (!format.alpha) {
        // Opacity 0 gives the before value and 1 the current one: from 0.2 to 0.8 at 0.5 the
        // result is 0.5.
        for (std::size_t c = 0; c < cc; ++c) A[c] = B[c] + o * (A[c] - B[c]);
        continue;
      }
      // Colours are weighted by their alpha, so a transparent pixel's colour does not bleed into
      // the result. If the pixel was transparent before and is now 0.8 at alpha 1, opacity 0.5
      // gives alpha 0.5 and colour 0.5 * 0.8 / 0.5 = 0.8. Below TINY the division is skipped and
      // the colour becomes 0.
      const float ab = B[cc - 1], aa = A[cc - 1];
      const float alpha = ab + o * (aa - ab);
      for (std::size_t c = 0; c + 1 < cc; ++c)
        A[c] = alpha > TINY ? (ab * B[c] + o * (aa * A[c] - ab * B[c])) / alpha : 0.0f;
      A[cc - 1] = alpha;
    }
  } else {
    for (std::size_t p = 0; p < count; ++p) {
      // Other modes need colour channels together, so the pixel is converted to RGBA, blended
      // there and converted back to the surface's format at the end.
      const raster::Rgba B = raster::to_rgba(format, std::span<const float>(in + p * cc, cc));
      const raster::Rgba A = raster::to_rgba(format, std::span<const float>(out + p * cc, cc));
      // Starting from B means that a pixel which is now fully transparent keeps its before value
      // at any opacity in these modes.
      raster::Rgba blended = B;
      const float ab = B[3], aa = A[3];
      if (aa > 0.0f) {
        const color::blend::Rgb X =
            color::blend::blend_rgb_within(mode, {B[0], B[1], B[2]}, {A[0], A[1], A[2]}, 1.0f);
        // The current pixel is laid over the before pixel. The three weights are the share covered
        // by the before pixel alone, by the current one alone and by both, where the blended
        // colour X counts. With both alphas 0.5 each weight is 0.25 and ax is 0.75, so each colour
        // contributes a third.
        const float ax = aa + ab * (1.0f - aa);
        for (int c = 0; c < 3; ++c) {
          blended[c] = ax > 0.0f ? (ab * (1 - aa) * B[c] + (1 - ab) * aa * A[c] + ab * aa * X[c]) / ax : 0.0f;
        }
        blended[3] = ax > 0.0f ? ax : 0.0f;
      }
      // Opacity then moves from B toward the blended pixel, again weighted by alpha. With both
      // opaque, 0.4 before, 0.8 blended and opacity 0.25 give 0.5.
      raster::Rgba mixed;
      const float alpha = ab + o * (blended[3] - ab);
      for (int c = 0; c < 3; ++c)
        mixed[c] = alpha > TINY ? (B[c] * ab + (blended[c] * blended[3] - B[c] * ab) * o) / alpha : 0.0f;
      mixed[3] = alpha;
      raster::from_rgba_into(format, mixed, std::span<float>(out + p * cc, cc));
    }
  }
  if (auto written = current.try_write_region(area, *a); !written) {
    return fail(EngineError::failed(
        fmt::format("not enough memory for this operation ({}); the document was not changed",
                    written.error().message())));
  }
  return {};
}

namespace {

EngineResult<Value> fade(Session& session, const Value& params) {
  if (!session.edit_state.fade) return fail(engine::params::bad(FADE, "nothing to fade"));
  // A copy, so that the label and layer id used during and after session.edit do not depend on
  // what becomes of edit_state.fade.
  const engine::FadeSource source = *session.edit_state.fade;
  // A percentage here and in the result, divided by 100 only for fade_surface. Numbers out of
  // range are clamped, so 150 counts as 100, and a value that is not a number leaves full opacity.
  float opacity = 100.0f;
  if (const Value* v = engine::params::member(params, "opacity"); v && v->is_number())
    opacity = std::clamp(static_cast<float>(v->get<double>()), 0.0f, 100.0f);
  BlendMode mode = BlendMode::Normal;
  if (const Value* v = engine::params::member(params, "mode"); v && v->is_string()) {
    const auto found = engine::params::blend_from_str(v->get_ref<const std::string&>());
    if (!found) return fail(engine::params::bad(FADE, "unknown blend mode"));
    mode = *found;
  }
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (state->history.undo_entries().empty()) return fail(engine::params::bad(FADE, "no previous state"));
  // The last undo entry holds the document as it was before the step being faded.
  const doc::Document& previous = *state->history.undo_entries().back().document;
  const raster::Surface* before_surface = faded_surface(previous.layer(source.layer), source.mask);
  if (!before_surface) return fail(EngineError::failed("the layer did not exist before this step"));
  // Held by value so that the before pixels do not hang on the undo entry while session.edit
  // changes the document.
  const raster::Surface before = *before_surface;
  const raster::Surface* now = faded_surface(state->document().layer(source.layer), source.mask);
  if (!now) return fail(EngineError::no_such_layer(source.layer));
  if (!(now->format() == before.format()))
    return fail(EngineError::failed("can't fade a step that changed the layer's pixel format"));
  // The area has to cover pixels present on either side: content that the step removed lies only
  // in the before bounds, content that it added only in the current ones. An empty rectangle is
  // kept out of the union.
  Rect area = before.content_bounds();
  const Rect current_bounds = now->content_bounds();
  if (area.is_empty()) {
    area = current_bounds;
  } else if (!current_bounds.is_empty()) {
    area = area.union_with(current_bounds);
  }
  auto done = session.edit(fmt::format("Fade {}", source.label),
                           [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
                             // The layer is looked up again because the edit must write to the
                             // document it is handed, not to the one that `now` points into.
                             doc::Layer* layer = document.layer_mut(source.layer);
                             raster::Surface* target = nullptr;
                             if (layer && source.mask && layer->mask) target = &layer->mask->surface;
                             if (layer && !source.mask) target = layer->content.raster();
                             if (!target) return fail(EngineError::no_such_layer(source.layer));
                             if (auto r = fade_surface(before, *target, area, mode, opacity / 100.0f); !r)
                               return r;
                             target->prune();
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return Value{{"faded", source.label},
               {"opacity", static_cast<double>(opacity)},
               {"mode", std::string(color::blend::label(mode))}};
}

}  // namespace

void install_fade(engine::Installer& in) {
  in.bind("edit.fade", can_fade, fade);
}

}  // namespace ostrel::cmds::edit_menu_cmds
