// The parameters, sources and commit step every retouch tool shares.

#include "retouch_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <variant>

#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/paint/brush_limits.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::retouch_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::member;
using geom::Rect;

namespace {

// Turns a retouch tool's JSON parameters into a stroke, a blend mode and a sampling choice, then
// runs the tool's pixel work as one session edit. The parsers only read the session, so a refused
// request leaves it as it was. Within the edit, `commit` pairs the working document with a copy
// taken beforehand: a tool writes to the target surface and reads its sources from the copy.
// `composite_region` supplies such sources by rendering a private copy of a document, and
// `clamp_samples` brings computed samples back into range.
constexpr double MAX_COORDINATE = 1000000.0;

// A percentage key read as a number, its fallback when missing or not a number, clamped.
float percent(const Value& params, std::string_view key, double fallback, double lo, double hi) {
  const Value* v = member(params, key);
  double x = v && v->is_number() ? v->get<double>() : fallback;
  // NaN has to go here, because std::max and std::min with NaN as first argument return it and it
  // would pass both bounds.
  if (std::isnan(x)) x = fallback;
  x = std::max(x, lo);
  x = std::min(x, hi);
  // The fallback is clamped like a given value. With bounds 1 to 100, a request of 250 gives 1.0
  // and a request of 0 gives 0.01.
  return static_cast<float>(x / 100.0);
}

}  // namespace

EngineError bad(std::string_view id, std::string_view message) {
  return EngineError::invalid_params(std::string(id), std::string(message));
}

// Channel targets are tested first because they can be painted with no active layer at all.
std::expected<void, std::string> has_pixel_layer(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document open"));
  const doc::Document& document = state->document();
  const auto& target = state->view.target;
  if (target.kind == engine::channel_view::ChannelTargetKind::Composite && document.quick_mask) return {};
  // An alpha target whose index is past the channel list is not an error here: it falls through to
  // the active layer test.
  if (target.kind == engine::channel_view::ChannelTargetKind::Alpha &&
      target.index < document.channels.size())
    return {};
  const doc::Layer* layer = state->active ? document.layer(*state->active) : nullptr;
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (layer->content.kind() == doc::LayerKind::Raster || layer->mask) return {};
  return std::unexpected(fmt::format("active layer is {} layer, not a pixel layer",
                                     engine::paint_target::kind_phrase(layer->content.kind())));
}

// Size has only a lower bound here, so 0.3 and -5 both become 1. A size that is too large passes
// through and is left to the limit check in `parse_brush`.
brush::BrushSettings stroke_brush(const brush::BrushSettings& brush, const Value& params) {
  brush::BrushSettings out = brush;
  const Value* size = member(params, "size");
  float s = size && size->is_number() ? static_cast<float>(size->get<double>()) : brush.size;
  // A NaN size stays NaN so that the size check refuses it.
  if (!(s >= 1.0f) && !std::isnan(s)) s = 1.0f;
  out.size = s;
  // The brush holds fractions while requests hold percentages, so the fallback is scaled up first:
  // a brush hardness of 0.5 goes in as 50 and comes back as 0.5.
  out.hardness = percent(params, "hardness", static_cast<double>(brush.hardness) * 100.0, 0.0, 100.0);
  out.spacing = percent(params, "spacing", static_cast<double>(brush.spacing) * 100.0, 1.0, 1000.0);
  // Opacity and flow fall back to 100 percent, not to the session brush's own values as size,
  // hardness and spacing do.
  out.opacity = percent(params, "opacity", 100.0, 1.0, 100.0);
  out.flow = percent(params, "flow", 100.0, 1.0, 100.0);
  // Cleared so that a session brush set to erase still paints when a retouch tool uses it.
  out.erase = false;
  return out;
}

// On success there is at least one point, and callers rely on this when they take
// `points.front()`. The layer stays empty only for alpha channel and Quick Mask targets.
EngineResult<ParsedStroke> parse_brush(const Session& session, const Value& params, std::string_view id) {
  const Value* points = member(params, "points");
  if (!points || !points->is_array()) return fail(bad(id, "missing `points`"));
  ParsedStroke out;
  for (const Value& e : *points) {
    // Malformed entries are skipped, not refused: [[1,2],["a",3],[4,5]] gives a stroke of two
    // points.
    if (!e.is_array() || e.size() < 2 || !e[0].is_number() || !e[1].is_number()) continue;
    paint::StrokePoint p;
    p.x = e[0].get<double>();
    p.y = e[1].get<double>();
    p.pressure = e.size() > 2 && e[2].is_number() ? static_cast<float>(e[2].get<double>()) : 1.0f;
    out.stroke.points.push_back(p);
  }
  // Tested after the loop so that it also catches an array whose entries were all skipped.
  if (out.stroke.points.empty()) return fail(bad(id, "`points` is empty"));
  for (const paint::StrokePoint& p : out.stroke.points) {
    // Written so that NaN fails too.
    if (!(std::abs(p.x) <= MAX_COORDINATE && std::abs(p.y) <= MAX_COORDINATE)) {
      return fail(bad(id, fmt::format("point coordinates must be finite and within ±{}",
                                      base::format_number(MAX_COORDINATE))));
    }
  }
  out.stroke.brush = stroke_brush(session.tools.brush, params);
  if (auto message = paint::brush_limit_error(out.stroke.brush)) return fail(bad(id, *message));
  using Kind = engine::channel_view::EditTarget::Kind;
  const Kind kind = engine::channel_view::target_of(params).kind;
  if (kind == Kind::Alpha || kind == Kind::QuickMask) return out;
  if (const Value* given = member(params, "layer")) {
    // An id given here is not looked up, so a layer that does not exist is not noticed at this
    // step. A value that is no non-negative integer falls back to the active layer.
    if (const auto n = engine::params::non_negative(*given)) {
      out.layer = doc::LayerId{*n};
      return out;
    }
  }
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  out.layer = *state->active;
  return out;
}

EngineResult<color::blend::BlendMode> blend_param(const Value& params, std::string_view id) {
  const Value* mode = member(params, "mode");
  if (!mode || !mode->is_string()) return color::blend::BlendMode::Normal;
  const std::string& text = mode->get_ref<const std::string&>();
  if (auto m = engine::params::blend_from_str(text)) return *m;
  return fail(bad(id, fmt::format("unknown blend mode `{}`", base::echoed(text))));
}

// The words must match exactly, letter case included: "All" is refused, whereas a number or null
// means the current layer.
EngineResult<SampleLayers> sample_layers(const Value& params, std::string_view id) {
  const Value* v = member(params, "sampleLayer");
  if (!v || !v->is_string()) return SampleLayers::Current;
  const std::string& text = v->get_ref<const std::string&>();
  if (text == "current") return SampleLayers::Current;
  if (text == "currentAndBelow") return SampleLayers::CurrentAndBelow;
  if (text == "all") return SampleLayers::All;
  return fail(bad(id, fmt::format("unknown sampleLayer `{}` (current|currentAndBelow|all)", text)));
}

// `Current` gets no special treatment and renders every visible layer, as `All` does. Callers that
// want the target's own pixels must read them without this function.
EngineResult<paint::Region> composite_region(const doc::Document& document, std::optional<doc::LayerId> layer,
                                             SampleLayers choice, const Rect& rect,
                                             const color::PixelFormat& format) {
  constexpr std::string_view WHAT = "sampling the layers";
  paint::Region out;
  out.rect = rect;
  out.channels = format.channels();
  if (rect.is_empty()) {
    out.rect = Rect{};
    return out;
  }
  // The float RGBA render and the converted samples are held together.
  const std::uint64_t pixels = std::uint64_t{rect.width()} * rect.height();
  // Each pixel takes 16 bytes for the render plus 4 per output channel, so 1000 by 1000 pixels in
  // a four-channel format ask for 32,000,000 bytes. Asking first refuses a huge rectangle before
  // any rendering starts.
  if (auto ok = engine::allocation::admit_bytes(pixels * (16 + 4 * out.channels), WHAT); !ok)
    return fail(ok.error());
  // Layers are hidden in this copy, so the caller's document keeps its visibility flags.
  doc::Document copy = document;
  // Without a layer, as for channel targets, or with an id the walk does not find, nothing is
  // hidden and the whole composite is used.
  if (choice == SampleLayers::CurrentAndBelow && layer) {
    const std::vector<doc::WalkEntry> entries = copy.walk();
    const auto at =
        std::ranges::find_if(entries, [&](const doc::WalkEntry& e) { return e.layer->id == *layer; });
    if (at != entries.end()) {
      // The walk runs from bottom to top: for A, B, C, D and layer B, it is C and D that get
      // hidden. Their ids are gathered first so that the walk's layer pointers are no longer read
      // once `layer_mut` starts changing the copy.
      std::vector<doc::LayerId> above;
      for (auto it = std::next(at); it != entries.end(); ++it) above.push_back(it->layer->id);
      for (doc::LayerId id : above) {
        if (doc::Layer* l = copy.layer_mut(id)) l->visible = false;
      }
    }
  }
  try {
    auto rendered = compose::render_tiled(copy, rect, 256);
    if (!rendered) return fail(EngineError::failed(rendered.error().message()));
    out.pixels.resize(static_cast<std::size_t>(pixels) * out.channels);
    std::size_t at = 0;
    for (const compose::Rgba& px : rendered->pixels) {
      raster::from_rgba_into(format, px, std::span<float>(out.pixels).subspan(at, out.channels));
      at += out.channels;
    }
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error(WHAT));
  }
  return out;
}

void clamp_samples(const color::PixelFormat& format, std::span<float> samples) {
  const std::size_t channels = format.channels();
  if (channels == 0) return;
  // Only whole pixels are handled: of 10 samples in a four-channel format the first 8 are clamped
  // and the last 2 stay as they are.
  const std::size_t whole = samples.size() / channels * channels;
  const bool is_float = format.sample == color::SampleType::F32;
  for (std::size_t i = 0; i < whole; i += channels) {
    for (std::size_t c = 0; c < channels; ++c) {
      float& v = samples[i + c];
      const bool alpha = format.alpha && c + 1 == channels;
      if (is_float && !alpha) {
        // The negated test also turns NaN into 0, while values above 1 pass unchanged.
        if (!(v >= 0.0f)) v = 0.0f;
      } else {
        // std::clamp would return NaN unchanged, so it is caught first.
        v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
      }
    }
  }
}

Value damage_json(const Rect& rect) {
  // Widened before subtracting, since edges at -2,000,000,000 and 2,000,000,000 lie further apart
  // than 32 bits can hold. An inverted rectangle gives 0.
  const std::int64_t w = std::max<std::int64_t>(std::int64_t{rect.x1} - rect.x0, 0);
  const std::int64_t h = std::max<std::int64_t>(std::int64_t{rect.y1} - rect.y0, 0);
  return Value::array({rect.x0, rect.y0, w, h});
}

// The work's rectangle leaves the edit through `changed`, which counts only when the edit
// succeeds. On failure the error is returned and the damage is left alone.
EngineResult<Rect> commit(Session& session, std::string_view label, std::optional<doc::LayerId> layer,
                          const Value& params, Work work, bool stroke_damage) {
  Rect changed;
  auto done =
      session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // Tiles stay shared: the copy costs no pixels, and reads of the state before the edit come from it.
        const doc::Document before = document;
        // Resolved after `before` was copied, because this call gets the working document for
        // writing and `before` must show the earlier state.
        auto target = engine::paint_target::target_surface(document, layer, params);
        if (!target) return fail(target.error());
        // The canvas refers to locals of this callback, and its selection points into `before`, so
        // a tool must not keep any of it after its work returns.
        Canvas canvas{document,
                      before,
                      *target->surface,
                      target->preserve_transparency,
                      layer,
                      before.selection ? &*before.selection : nullptr};
        // Running out of memory in the work becomes an ordinary error result here, so the edit
        // sees a refusal and no exception.
        try {
          auto r = work(canvas);
          if (!r) return fail(r.error());
          changed = *r;
        } catch (const std::bad_alloc&) {
          return fail(engine::allocation::error(fmt::format("the {} stroke", label)));
        }
        return {};
      });
  if (!done) return fail(done.error());
  if (stroke_damage) {
    // Set after the edit has finished, so that it replaces the damage recorded by the edit itself.
    if (engine::DocState* state = session.active_doc()) state->damage = engine::Damage{true, changed};
  }
  return changed;
}

EngineError refused(std::string_view what, const raster::AllocationError& e) {
  // Only this alternative carries a byte count; any other is reported as a size overflow.
  const auto* oom = std::get_if<raster::AllocationError::OutOfMemory>(&e.value);
  if (!oom) {
    return EngineError::failed(fmt::format(
        "not enough memory for {} (requested size overflowed); the document was not changed", what));
  }
  return EngineError::failed(
      fmt::format("not enough memory for {} (not enough memory for {} bytes); the document was not changed",
                  what, oom->bytes));
}

}  // namespace ostrel::cmds::retouch_cmds
