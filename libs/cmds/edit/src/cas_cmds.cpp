// Content-Aware Scale: the area (the selection's bounds, or the layer's content) resized by seam
// carving on a job, blended with a plain bilinear resize below full amount, protected by an alpha
// channel and skin tones; written to the layer it was started on as one step.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "caf_params.hpp"
#include "edit_cmds.hpp"
#include "ostrel/algo/fill/blend.hpp"
#include "ostrel/algo/seam.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::edit_menu_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

constexpr std::string_view SCALE = "edit.contentAwareScale";
constexpr std::string_view LABEL = "Content-Aware Scale";

// Everything the job and the final write must agree on, settled before the job starts. `area` is
// the source rectangle and `target` the destination, both in document coordinates. `to_width` and
// `to_height` are taken from `target`, so they match the rectangle that is written. `amount` is a
// fraction from 0 to 1, not a percentage.
struct ScalePlan {
  doc::LayerId layer;
  Rect area;
  Rect target;
  std::size_t width = 0, height = 0;  // of the area
  std::size_t to_width = 0, to_height = 0;
  float amount = 1;
  std::optional<raster::Surface> protect;
  bool protect_skin = false;
};

// A size in pixels wins over a percentage, and with neither the extent is kept. For an extent of
// 200, a scale of 150 gives 300. A value that is not a number is passed over as if it were
// missing.
EngineResult<std::int32_t> size_param(const Value& params, std::string_view key, std::string_view scale_key,
                                      std::size_t extent) {
  const Value* v = engine::params::member(params, key);
  const Value* scale = engine::params::member(params, scale_key);
  double size = static_cast<double>(extent);
  if (v && v->is_number()) {
    size = v->get<double>();
  } else if (scale && scale->is_number()) {
    size = scale->get<double>() * static_cast<double>(extent) / 100.0;
  }
  // Written as a negated range so that NaN, for which both comparisons are false, is refused too.
  // The test comes before rounding, so 0.6 fails although it would round to 1. An unchanged extent
  // above 60000 is refused as well.
  if (!(size >= 1.0 && size <= 60000.0))
    return fail(engine::params::bad(SCALE, fmt::format("`{}` must be 1..60000 px", key)));
  return static_cast<std::int32_t>(std::round(size));
}

// Stricter than size_param: only a missing or null value takes the fallback, and text is an error.
// NaN fails the comparison and ends in the same error.
EngineResult<std::int32_t> position_param(const Value& params, std::string_view key, std::int32_t fallback) {
  const Value* v = engine::params::member(params, key);
  if (!v || v->is_null()) return fallback;
  if (v->is_number() && std::abs(v->get<double>()) <= 300000.0)
    return static_cast<std::int32_t>(std::round(v->get<double>()));
  return fail(engine::params::bad(SCALE, fmt::format("`{}` must be a number of px within ±300000", key)));
}

// Only the upper end needs a limit, because the callers add a size of at least 1 to a value that
// already fits in 32 bits.
std::int32_t sat(std::int64_t v) {
  return static_cast<std::int32_t>(std::min<std::int64_t>(v, INT32_MAX));
}

// Resolves the parameters against the active document without changing it. Sizes are read after
// the area is known, since percentages and defaults depend on its extent, and the position
// defaults to the area's own corner so that scaling keeps the top left in place.
EngineResult<ScalePlan> cas_plan(const Session& session, const Value& params) {
  auto id = edit_cmds::pixel_layer(session);
  if (!id) return fail(EngineError::failed(std::move(id.error())));
  const doc::Document& d = session.active_doc()->document();
  const doc::Layer* layer = d.layer(*id);
  if (!layer || !layer->surface()) return fail(EngineError::no_such_layer(*id));
  ScalePlan plan;
  plan.layer = *id;
  // Only the bounding rectangle of a selection is used, not its shape. It is clipped to the
  // canvas, while the layer's content bounds are taken as they are.
  plan.area = d.selection ? edit_cmds::clip_to_canvas(d, d.selection->content_bounds())
                          : layer->surface()->content_bounds();
  if (plan.area.is_empty()) return fail(EngineError::failed("nothing to scale: the layer is empty"));
  plan.width = static_cast<std::size_t>(plan.area.width());
  plan.height = static_cast<std::size_t>(plan.area.height());
  auto w = size_param(params, "width", "scaleX", plan.width);
  if (!w) return fail(std::move(w.error()));
  auto h = size_param(params, "height", "scaleY", plan.height);
  if (!h) return fail(std::move(h.error()));
  auto x = position_param(params, "x", plan.area.x0);
  if (!x) return fail(std::move(x.error()));
  auto y = position_param(params, "y", plan.area.y0);
  if (!y) return fail(std::move(y.error()));
  // The percentage becomes a fraction: 25 gives 0.25, and 140 is held at 1.
  plan.amount = std::clamp(f32_or(params), 0.0f, 100.0f) / 100.0f;
  // Missing, null and "none" all mean no protection. A channel that is itself called "none" can
  // therefore be chosen only by its index. Unlike the fill's `channel`, an unknown name is an
  // error here.
  if (const Value* protect = engine::params::member(params, "protect");
      protect && !protect->is_null() && *protect != "none") {
    const raster::Surface* mask = channel_mask(d.channels, *protect);
    if (!mask) {
      return fail(
          engine::params::bad(SCALE, "`protect` must name an alpha channel (index or name) or \"none\""));
    }
    // The plan keeps its own surface, because the pointer reaches into the document's channel list
    // and the job uses the mask later.
    plan.protect = *mask;
  }
  const Value* skin = engine::params::member(params, "protectSkinTones");
  plan.protect_skin = skin && *skin == true;
  plan.target = Rect{*x, *y, sat(std::int64_t{*x} + *w), sat(std::int64_t{*y} + *h)};
  // Taken from the limited target and not from the requested size, so a target cut off at the
  // int32 edge still agrees with the number of pixels produced.
  plan.to_width = plan.target.is_empty() ? 0 : plan.target.width();
  plan.to_height = plan.target.is_empty() ? 0 : plan.target.height();
  return plan;
}

// Works only on the document and plan it is given and returns samples row by row, to_width by
// to_height, in the layer's channel layout. It changes no document; the write happens later in
// apply_scale.
EngineResult<std::vector<float>> scale_job(const engine::JobCtx& ctx, const doc::Document& document,
                                           const ScalePlan& plan) {
  ctx.progress(0.0f, LABEL);
  const doc::Layer* layer = document.layer(plan.layer);
  if (!layer || !layer->surface()) return fail(EngineError::no_such_layer(plan.layer));
  const raster::Surface& surface = *layer->surface();
  const color::PixelFormat format = surface.format();
  const std::size_t c = format.channels();
  auto pixels = engine::allocation::read_region(surface, plan.area, "scaling pixels");
  if (!pixels) return fail(std::move(pixels.error()));
  std::optional<std::vector<float>> protect;
  if (plan.protect) {
    auto values = engine::allocation::read_region(*plan.protect, plan.area, "scaling pixels");
    if (!values) return fail(std::move(values.error()));
    const std::size_t stride = plan.protect->format().channels();
    std::vector<float> mask(plan.width * plan.height);
    // Only the first sample of each mask pixel is used, so a mask format with several channels is
    // stepped over by its stride.
    for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = (*values)[i * stride];
    protect = std::move(mask);
  }
  if (plan.protect_skin) {
    // The skin detector is called with four channels per pixel, so the layer's own format is
    // converted first, whatever its channel count.
    std::vector<float> rgba(plan.width * plan.height * 4);
    for (std::size_t i = 0; i < plan.width * plan.height; ++i) {
      const raster::Rgba p = raster::to_rgba(format, std::span<const float>(*pixels).subspan(i * c, c));
      std::copy(p.begin(), p.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i * 4));
    }
    std::vector<float> skin = algo::seam::skin_mask(plan.width, plan.height, 4, rgba);
    if (protect) {
      // The stronger protection wins at each pixel: 0.2 from the channel and 0.8 from skin give
      // 0.8. Neither source can weaken the other.
      for (std::size_t i = 0; i < std::min(skin.size(), protect->size()); ++i)
        (*protect)[i] = std::max((*protect)[i], skin[i]);
    } else {
      protect = std::move(skin);
    }
  }
  if (ctx.cancelled()) return fail(EngineError::cancelled());
  std::optional<std::vector<float>> carved, plain;
  // Carving is skipped at amount 0 and the plain resize at amount 1, so the two results exist
  // together only when they must be mixed.
  if (plan.amount > 0.0f) {
    ctx.progress(0.05f, LABEL);
    auto cancelled = [&] { return ctx.cancelled(); };
    // Maps the carver's progress onto 0.05 to 0.95 of the job: halfway through carving reports
    // 0.5.
    auto progress = [&](float p) { ctx.progress(0.05f + p * 0.90f, ""); };
    std::optional<std::span<const float>> mask;
    // The span only views `protect`, which must stay alive and unmoved until carving returns.
    if (protect) mask = std::span<const float>(*protect);
    auto done = algo::seam::carve_with(plan.width, plan.height, c, *pixels, mask, plan.to_width,
                                       plan.to_height, algo::seam::Callbacks{cancelled, progress});
    // An empty result from the carver is reported as a cancelled job.
    if (!done) return fail(EngineError::cancelled());
    carved = std::move(*done);
  }
  if (plan.amount < 1.0f)
    plain = algo::seam::resize_bilinear(plan.width, plan.height, c, *pixels, plan.to_width, plan.to_height);
  if (carved && plain) {
    const std::size_t n = std::min(carved->size(), plain->size());
    // Moves the plain result towards the carved one by `amount`: plain 0.2 and carved 1.0 at 0.25
    // give 0.4. The mix is made in place, so it needs no third buffer.
    for (std::size_t i = 0; i < n; ++i) (*plain)[i] += ((*carved)[i] - (*plain)[i]) * plan.amount;
    plain->resize(n);
    return std::move(*plain);
  }
  if (carved) return std::move(*carved);
  if (plain) return std::move(*plain);
  return std::vector<float>{};
}

// Writes the finished samples inside one session edit. The layer is looked up again by its id, so
// the result goes to the layer the job started on even if another one is active by now.
EngineResult<Value> apply_scale(Session& session, const ScalePlan& plan, std::vector<float> result) {
  auto done =
      session.edit(LABEL, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
        auto surface = edit_cmds::writable_surface(document, plan.layer);
        if (!surface) return fail(std::move(surface.error()));
        raster::Surface& pixels = **surface;
        // The old area is made transparent before the result is written. The target may overlap
        // it, so the opposite order would erase new pixels, and without clearing, a smaller or
        // moved result would leave old ones around it. A format without alpha cannot hold
        // transparency, so there the old pixels stay outside the target.
        if (pixels.format().alpha) {
          if (auto cleared = engine::pixels::blend_into(pixels, plan.area, algo::fill::Solid{{0, 0, 0, 0}},
                                                        nullptr, {.replace = true});
              !cleared)
            return cleared;
        }
        // The sample count must fit the layer's present format: a 300 by 100 target with 4
        // channels needs 120000 floats.
        if (result.size() == plan.to_width * plan.to_height * pixels.format().channels() &&
            !plan.target.is_empty()) {
          if (auto written = pixels.try_write_region(plan.target, result); !written) {
            return fail(EngineError::failed(
                fmt::format("not enough memory for this operation ({}); the document was not changed",
                            written.error().message())));
          }
        }
        pixels.prune();
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  // `bounds` is x, y, width and height, not two corners.
  return Value{{"from", {plan.width, plan.height}},
               {"to", {plan.to_width, plan.to_height}},
               {"bounds", {plan.target.x0, plan.target.y0, plan.to_width, plan.to_height}}};
}

// What a scale holds at its peak, before it starts: per source pixel its samples read out, the
// carver's copy, energy, index map and seam lists (with the protection masks), and per target
// pixel the carved result, the plain resize and the mix.
std::uint64_t scale_working_set(const ScalePlan& plan, std::size_t channels) {
  const std::uint64_t sample = sizeof(float) * channels;
  const std::uint64_t source = base::sat_mul(std::uint64_t{plan.width}, std::uint64_t{plan.height});
  const std::uint64_t target = base::sat_mul(std::uint64_t{plan.to_width}, std::uint64_t{plan.to_height});
  // With 4 channels a sample set is 16 bytes, so a source pixel costs 80 bytes and a target pixel
  // 48. Scaling 100 by 100 down to 50 by 100 without protection is counted as 800000 plus 240000
  // bytes.
  std::uint64_t per_source = 3 * sample + 32;
  if (plan.protect) per_source += 2 * sizeof(float);
  // Five floats per source pixel: four for the RGBA copy and one for the skin mask made from it.
  if (plan.protect_skin) per_source += 5 * sizeof(float);
  // Saturating arithmetic keeps a huge size at the top of the range, where wrapping could turn it
  // into a small figure that would be admitted.
  return base::sat_add(base::sat_mul(source, per_source), base::sat_mul(target, 3 * sample));
}

// Plans, asks for memory, then hands two steps to the session: `work` computes the samples and
// `apply` writes them. Errors in the plan or the memory check are returned before a job exists.
EngineResult<Value> content_aware_scale(Session& session, const Value& params) {
  auto plan = cas_plan(session, params);
  if (!plan) return fail(std::move(plan.error()));
  if (const doc::Layer* layer = session.active_doc()->document().layer(plan->layer); layer && layer->surface()) {
    if (auto room = engine::allocation::admit_bytes(scale_working_set(*plan, layer->surface()->format().channels()),
                                                    "Content-Aware Scale");
        !room)
      return fail(std::move(room.error()));
  }
  // Captures the document and a copy of the plan, so the job does not reach back into the session
  // or into `params`, whose lifetime it does not control.
  auto work = [snapshot = session.active_doc()->doc, plan = *plan](const engine::JobCtx& ctx) {
    return scale_job(ctx, *snapshot, plan);
  };
  // Uses the session passed in at apply time and its own copy of the plan, so area and target are
  // the same ones `work` used.
  auto apply = [plan = *plan](Session& s, std::vector<float> result) {
    return apply_scale(s, plan, std::move(result));
  };
  return session.run(std::string(LABEL), true, std::move(work), std::move(apply));
}

// Runs the same layer check that cas_plan starts with, so both give the same reason for refusing.
// It does not look at the area, so an empty layer is found only when the command runs.
std::expected<void, std::string> can_scale(const Session& session) {
  auto layer = edit_cmds::pixel_layer(session);
  if (!layer) return std::unexpected(std::move(layer.error()));
  return {};
}

}  // namespace

void install_content_aware_scale(engine::Installer& in) {
  in.bind("edit.contentAwareScale", can_scale, content_aware_scale)
      .own_words("edit.contentAwareScale", {"x", "y"});
}

}  // namespace ostrel::cmds::edit_menu_cmds
