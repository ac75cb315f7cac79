// The Color Replacement brush: pixels close to a sampled colour under the stroke recoloured towards
// the paint colour, on layer pixels only.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <optional>

#include "brush_settings.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/json_codec.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/paint/replace.hpp"
#include "ostrel/paint/retouch.hpp"
#include "ostrel/raster/surface.hpp"
#include "paint_family.hpp"
#include "special_cmds.hpp"
#include "stroke.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::replace_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

// Recolours the pixels under a stroke that are close to a sampled colour. Points, brush and
// options are read first, then the paint and background colours are converted for the document,
// and only then does one edit fetch the layer's surface and paint on it. The selection and the
// transparency lock are passed to the painting call. A refusal at any step returns before the
// damage is reported.
constexpr std::string_view ID = "paint.colorReplacement";
constexpr std::string_view ACTIVITY = "the Color Replacement stroke";

EngineError bad(std::string message) {
  return EngineError::invalid_params(std::string(ID), std::move(message));
}

const Value* member(const Value& params, std::string_view key) {
  return engine::params::member(params, key);
}

template <class E>
EngineResult<E> keyword(const Value& params, std::string_view key, E fallback) {
  // Only an absent key yields the fallback. A value that is present but cannot be read as the enum
  // is refused with the reader's own message, so a misspelt keyword does not turn into the
  // default.
  const Value* v = member(params, key);
  if (!v) return fallback;
  auto read = base::json::read<E>(*v);
  if (!read) return fail(bad(fmt::format("`{}`: {}", key, read.error().message())));
  return *read;
}

EngineResult<Value> color_replacement(Session& session, const Value& params) {
  // Anything but the exact string "pixels" is refused, values of other types included; leaving the
  // parameter out is fine.
  if (const Value* target = member(params, "target"); target && *target != "pixels") {
    return fail(bad(fmt::format("Color Replacement paints layer pixels only (`target` {} is not \"pixels\")",
                                base::echoed(target->dump()))));
  }
  auto points = brush_cmds::parse_points(params, ID);
  if (!points) return fail(points.error());
  auto brush = brush_cmds::resolve_brush(session, params, ID);
  if (!brush) return fail(brush.error());
  ::ostrel::paint::ReplaceOptions options;
  // Here `mode` names a replacement mode, and the brush does not go through with_blend_mode.
  auto mode = keyword(params, "mode", ::ostrel::paint::ReplaceMode::Color);
  if (!mode) return fail(mode.error());
  auto sampling = keyword(params, "sampling", ::ostrel::paint::Sampling::Continuous);
  if (!sampling) return fail(sampling.error());
  auto limits = keyword(params, "limits", ::ostrel::paint::Limits::Contiguous);
  if (!limits) return fail(limits.error());
  options.mode = *mode;
  options.sampling = *sampling;
  options.limits = *limits;
  const Value* tolerance = member(params, "tolerance");
  // A percentage scaled to 0..1: 45 gives 0.45 and 150 is held at 1. A missing, non-numeric or NaN
  // value gives 0.3; NaN needs its own test because clamping lets it through.
  options.tolerance = tolerance && tolerance->is_number() && !std::isnan(tolerance->get<double>())
                          ? static_cast<float>(std::clamp(tolerance->get<double>(), 0.0, 100.0) / 100.0)
                          : 0.3f;
  const Value* anti_alias = member(params, "antiAlias");
  options.anti_alias = anti_alias && anti_alias->is_boolean() ? anti_alias->get<bool>() : true;
  auto id = brush_cmds::layer_id(session, params);
  if (!id) return fail(id.error());
  // layer_id succeeds without a document when `layer` is given, so this check is what makes the
  // dereferences below valid.
  if (!session.active_doc()) return fail(EngineError::no_document());
  // Layer pixels only: the colours as the layer's samples.
  options.color = engine::params::document_color(session.active_doc()->document(), brush->color);
  // The background comes from the session's tools, not from the resolved brush.
  options.background = engine::params::document_color(session.active_doc()->document(), session.tools.background);

  // The brush and points are moved away here, so the brush colour has to be read before this line.
  const ::ostrel::paint::Stroke stroke{std::move(*points), std::move(*brush)};
  Rect changed;
  auto done = session.edit(
      "Color Replacement", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        // A copy, so the pointer handed to the painting call does not point into the document
        // being edited.
        const std::optional<raster::Surface> selection = document.selection;
        const bool lock_alpha = document.effective_locks(*id).transparency;
        auto surface = engine::paint_target::paint_surface(document, *id, params);
        if (!surface) return fail(surface.error());
        // The memory needed is checked before any pixel is painted.
        if (auto fits = ::ostrel::paint::check_region_stroke(stroke, (*surface)->format(), 2); !fits) {
          return fail(special_cmds::refused(ACTIVITY, fits.error()));
        }
        try {
          changed = ::ostrel::paint::apply_color_replacement(**surface, stroke, options,
                                                             selection ? &*selection : nullptr, lock_alpha);
        } catch (const std::bad_alloc&) {
          // The check above does not rule out a failing allocation, so one during painting is
          // turned into an ordinary error of the edit.
          return fail(engine::allocation::error(ACTIVITY));
        }
        return {};
      });
  if (!done) return fail(done.error());
  return brush_cmds::damage_json(session, changed);
}

}  // namespace

void install(engine::Installer& in) {
  // The listed parameters are those that color_replacement refuses in its own words; `tolerance`
  // and `antiAlias` fall back to defaults instead.
  in.bind(ID, engine::paint_target::has_paintable, color_replacement)
      .own_words(ID, {"points", "target", "mode", "sampling", "limits"});
}

}  // namespace ostrel::cmds::replace_cmds
