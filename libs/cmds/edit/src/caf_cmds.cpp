// Content-Aware Fill and Delete and Fill Selection: the fill area and the windows around it are
// planned and filled on a job thread from a snapshot; the result is written on the session thread
// to the document the job was started on.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "caf_params.hpp"
#include "edit_cmds.hpp"
#include "ostrel/algo/content_aware.hpp"
#include "ostrel/algo/fill/blend.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/parallel.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/rgba.hpp"
#include "ostrel/raster/row_convert.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::edit_menu_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using geom::Rect;
namespace ca = algo::content_aware;

namespace {

// A limit in pixels, applied first to the window of the fill area and again to the larger window
// that is read, in both cases before the buffers for that window are allocated.
constexpr std::uint64_t MAX_WINDOW = 400000000;
constexpr std::string_view TOO_LARGE = "the selection is too large for Content-Aware fill";

using Mask = std::vector<std::uint8_t>;

// Rectangle arithmetic is done in 64 bits and clamped here, so a window near the end of the
// coordinate range stops at the limit instead of wrapping round.
std::int32_t sat(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

Rect grown(const Rect& r, std::int64_t by) {
  return Rect{sat(r.x0 - by), sat(r.y0 - by), sat(std::int64_t{r.x1} + by), sat(std::int64_t{r.y1} + by)};
}

// Passing over an empty rectangle keeps its meaningless corner from stretching the union.
Rect joined(const Rect& a, const Rect& b) {
  if (a.is_empty()) return b;
  if (b.is_empty()) return a;
  return a.union_with(b);
}

// The empty case comes first, since a negative width or height would turn into a huge unsigned
// number.
std::uint64_t pixels_of(const Rect& r) {
  return r.is_empty() ? 0 : static_cast<std::uint64_t>(r.width()) * static_cast<std::uint64_t>(r.height());
}

// Everything the fill needs, detached from the document. `source`, `weights`, `hole`, `sampling`
// and `layer_pixels` all cover `read_window` row by row; the pixel buffers hold
// `format.channels()` floats per pixel, the others one value.
struct Plan {
  std::vector<float> source;
  // The selection's strength inside the hole and 0 outside it. Within the hole it is above 0,
  // because pixels that the edits added without any selection get 1.
  std::vector<float> weights;
  Mask hole;
  Mask sampling;
  ca::FillOptions options;
  std::string output;
  std::optional<std::vector<float>> layer_pixels;  // the layer's own, when the source is the composite
  doc::LayerId layer;
  // `sampling_window` lies inside `read_window`, which starts out equal to it and grows only when
  // strokes add sources elsewhere. The offsets between the two therefore cannot be negative.
  Rect read_window, sampling_window;
  color::PixelFormat format;
};

// Where the pixels were filled, for the completion.
struct FilledWindow {
  // Two layouts meet here: `pixels` is indexed by position in the read window, while `before` and
  // `weights` are packed to the hole bounds. `apply_fill` walks the bounds in the same row order
  // as `fill_job` so that one running index fits both packed arrays.
  std::vector<float> pixels;   // the whole read window
  std::vector<float> before;   // the layer's own pixels inside the hole bounds
  std::vector<float> weights;  // inside the hole bounds
  MaskBounds hole;             // relative to the read window
  std::uint64_t filled = 0;
  doc::LayerId layer;
  Rect read_window;
  color::PixelFormat format;
  std::string output;
};

// Works from the inside out: the hole from the selection and its edits, the sampling window around
// the hole, the read window around that, then the pixels and masks. Cancellation is polled between
// the steps and reported as an error, so a half-built plan is not returned.
EngineResult<Plan> content_aware_plan_with(const doc::Document& document, doc::LayerId layer,
                                           const Value& params, std::string_view id,
                                           base::FunctionRef<bool()> cancelled) {
  auto read = caf_params(document, layer, params, id);
  if (!read) return fail(std::move(read.error()));
  CafParams& p = *read;
  const Rect canvas = edit_cmds::canvas_of(document);
  const auto poll = [&]() -> EngineResult<void> {
    if (cancelled()) return fail(EngineError::cancelled());
    return {};
  };

  // One pixel plus the sum of all non-negative Grow amounts, so the mask has room to spread.
  // Amounts of 5, -2 and 3 give 9; the negative one needs no room and is not subtracted, since a
  // later edit may work on the larger shape.
  std::int64_t margin = 1;
  for (const FillEdit& e : p.edits) {
    if (e.op == FillEdit::Op::Grow && e.amount >= 0)
      margin = std::min<std::int64_t>(margin + e.amount, INT32_MAX);
  }
  // Extends the selection's bounds by the pixel under each polygon point, as edits may add area
  // outside the selection. A point at (10.7, 4.2) brings in the pixel from (10, 4) to (11, 5).
  Rect estimate = p.selection_bounds;
  for (const FillEdit& e : p.edits) {
    for (const auto& [x, y] : e.points) {
      const auto fx = static_cast<std::int32_t>(std::floor(x)), fy = static_cast<std::int32_t>(std::floor(y));
      estimate = estimate.union_with(Rect{fx, fy, sat(std::int64_t{fx} + 1), sat(std::int64_t{fy} + 1)});
    }
  }
  const Rect hole_window = edit_cmds::clip_to_canvas(document, grown(estimate, margin));
  // Checked before the mask is allocated, because its size follows directly from this window.
  if (pixels_of(hole_window) > MAX_WINDOW) return fail(EngineError::failed(std::string(TOO_LARGE)));
  const auto hw = static_cast<std::size_t>(hole_window.width()),
             hh = static_cast<std::size_t>(hole_window.height());
  auto selected = algo::fill::read_window_mask(p.selection, hole_window, cancelled);
  if (!selected) return fail(EngineError::cancelled());
  Mask hole(hw * hh);
  // Even the faintest selection puts a pixel into the hole. How strongly it is replaced is decided
  // later by its weight.
  for (std::size_t i = 0; i < hole.size(); ++i) hole[i] = (*selected)[i] > 0.0f;
  // The edits are applied in the order given and each works on the result of the one before, so a
  // Subtract followed by a Grow differs from the reverse.
  for (const FillEdit& e : p.edits) {
    if (auto r = poll(); !r) return fail(std::move(r.error()));
    if (e.op == FillEdit::Op::Grow) {
      hole = ca::grow_mask(hole, hw, hh, e.amount);
      continue;
    }
    const Mask polygon = ca::polygon_mask(hole_window, e.points);
    for (std::size_t i = 0; i < hole.size(); ++i) {
      const bool in = polygon[i] != 0, h = hole[i] != 0;
      switch (e.op) {
        case FillEdit::Op::New:
          hole[i] = in;
          break;
        case FillEdit::Op::Add:
          hole[i] = h || in;
          break;
        case FillEdit::Op::Subtract:
          hole[i] = h && !in;
          break;
        // The remaining operation is the intersection: a pixel stays only if it was in the hole
        // and lies in the polygon.
        default:
          hole[i] = h && in;
          break;
      }
    }
  }
  // These bounds are relative to the hole window, hence the offsets added below. With a window
  // starting at x = 100, a bound of 5 becomes 105 in the document.
  const MaskBounds hb = mask_bounds(hw, hh, hole);
  if (hb.empty()) return fail(engine::params::bad(id, "the fill area is empty"));
  const Rect fill{
      hole_window.x0 + static_cast<std::int32_t>(hb.x0), hole_window.y0 + static_cast<std::int32_t>(hb.y0),
      hole_window.x0 + static_cast<std::int32_t>(hb.x1), hole_window.y0 + static_cast<std::int32_t>(hb.y1)};

  Rect sampling_window;
  if (p.sampling == "custom") {
    // An explicit area takes precedence over a channel, and without either the hole itself is the
    // base. Joining it with the hole keeps both inside the window even when the chosen source lies
    // far away, and 4 pixels are added around them.
    Rect base = p.area_given ? p.area : p.channel ? p.channel->content_bounds() : fill;
    base = base.is_empty() ? fill : base.union_with(fill);
    sampling_window = grown(base, 4);
  } else if (const auto m = engine::params::int_param(params, "margin"); p.sampling == "rectangular" && m) {
    // Used only when a margin was given. Rectangular sampling without one takes the same automatic
    // window as the remaining case below.
    sampling_window = grown(fill, std::clamp<std::int64_t>(*m, 0, 100000));
  } else {
    sampling_window = algo::fill::sampling_window(fill, canvas);
  }
  sampling_window = edit_cmds::clip_to_canvas(document, sampling_window);
  Rect read_window = sampling_window;
  for (const ca::SamplingStroke& s : p.strokes) {
    // Only strokes that add sources can require pixels from outside the sampling window; the
    // others merely take sources away.
    if (!s.add) continue;
    // The radius is at least half a pixel, so a tiny brush still covers something. With size 20 at
    // x = 100.5 the columns run from 90 up to, but not including, 112.
    const double r = std::max(s.size / 2.0, 0.5);
    for (const auto& [x, y] : s.points) {
      read_window = joined(read_window, Rect{sat(static_cast<std::int64_t>(std::floor(x - r))),
                                             sat(static_cast<std::int64_t>(std::floor(y - r))),
                                             sat(static_cast<std::int64_t>(std::ceil(x + r)) + 1),
                                             sat(static_cast<std::int64_t>(std::ceil(y + r)) + 1)});
    }
  }
  read_window = edit_cmds::clip_to_canvas(document, read_window);
  const Value* sample_all_v = engine::params::member(params, "sampleAllLayers");
  // Without an explicit choice the composite is used when the layer has no content in the sampling
  // window, since such a layer has nothing of its own to sample from.
  const bool sample_all = sample_all_v && sample_all_v->is_boolean()
                              ? sample_all_v->get<bool>()
                              : p.layer.content_bounds().intersect(sampling_window).is_empty();
  // Checked again because a custom area, a margin or strokes can make this window far larger than
  // the hole's.
  if (pixels_of(read_window) > MAX_WINDOW) return fail(EngineError::failed(std::string(TOO_LARGE)));

  Plan plan;
  plan.layer = layer;
  plan.read_window = read_window;
  plan.sampling_window = sampling_window;
  plan.format = p.layer.format();
  plan.options = p.options;
  plan.output = p.output;
  // The layer's own pixels are needed in either case: as the source, or kept beside the composite
  // so that the result can be blended with what the layer really holds.
  auto own = algo::fill::read_window(p.layer, read_window, cancelled);
  if (!own) return fail(EngineError::cancelled());
  if (sample_all) {
    if (auto r = poll(); !r) return fail(std::move(r.error()));
    auto composite = compose::composite_to_surface(document, read_window, plan.format, std::nullopt);
    if (!composite) return fail(EngineError::failed(composite.error().message()));
    auto pixels = algo::fill::read_window(*composite, read_window, cancelled);
    if (!pixels) return fail(EngineError::cancelled());
    plan.source = std::move(*pixels);
    plan.layer_pixels = std::move(*own);
  } else {
    plan.source = std::move(*own);
  }
  if (auto r = poll(); !r) return fail(std::move(r.error()));

  const auto rw = static_cast<std::size_t>(read_window.width()),
             rh = static_cast<std::size_t>(read_window.height());
  plan.hole.assign(rw * rh, 0);
  plan.weights.assign(rw * rh, 0.0f);
  // Carries the hole over from its own window to the read window. Each row writes only its own
  // entries, so the rows can run in parallel. On cancellation the remaining rows are left at zero,
  // which is why the poll right after the loop must stay.
  base::parallel_for(rh, [&](std::size_t row) {
    const std::int32_t y = read_window.y0 + static_cast<std::int32_t>(row);
    if (y < hole_window.y0 || y >= hole_window.y1 || cancelled()) return;
    for (std::size_t col = 0; col < rw; ++col) {
      const std::int32_t x = read_window.x0 + static_cast<std::int32_t>(col);
      if (x < hole_window.x0 || x >= hole_window.x1) continue;
      const std::size_t at =
          static_cast<std::size_t>(y - hole_window.y0) * hw + static_cast<std::size_t>(x - hole_window.x0);
      if (!hole[at]) continue;
      plan.hole[row * rw + col] = 1;
      const float s = (*selected)[at];
      // A pixel selected at 0.4 is replaced at 0.4. One brought in by a Grow or a polygon, with no
      // selection under it, is replaced fully.
      plan.weights[row * rw + col] = s > 0.0f ? s : 1.0f;
    }
  });
  if (auto r = poll(); !r) return fail(std::move(r.error()));

  const std::size_t cc = plan.format.channels();
  Mask sampling(rw * rh, 0);
  const auto sx = static_cast<std::size_t>(sampling_window.x0 - read_window.x0);
  const auto sy = static_cast<std::size_t>(sampling_window.y0 - read_window.y0);
  const auto sw = static_cast<std::size_t>(sampling_window.width()),
             sh = static_cast<std::size_t>(sampling_window.height());
  if (p.sampling == "auto" && sw > 0 && sh > 0) {
    std::vector<float> window_pixels;
    Mask window_hole;
    // If strokes did not enlarge the read window, the automatic choice can work on the plan's
    // buffers directly. Otherwise the sampling window is cut out row by row, because the function
    // expects tightly packed rows.
    const bool whole = sampling_window == read_window;
    if (!whole) {
      window_pixels.resize(sw * sh * cc);
      window_hole.resize(sw * sh);
      for (std::size_t y = 0; y < sh; ++y) {
        std::copy_n(plan.source.begin() + static_cast<std::ptrdiff_t>(((sy + y) * rw + sx) * cc), sw * cc,
                    window_pixels.begin() + static_cast<std::ptrdiff_t>(y * sw * cc));
        std::copy_n(plan.hole.begin() + static_cast<std::ptrdiff_t>((sy + y) * rw + sx), sw,
                    window_hole.begin() + static_cast<std::ptrdiff_t>(y * sw));
      }
    }
    auto chosen =
        ca::auto_sampling_with(sw, sh, cc, whole ? std::span<const float>(plan.source) : window_pixels,
                               whole ? plan.hole : window_hole, cancelled);
    if (!chosen) return fail(EngineError::cancelled());
    // The chosen mask has the size of the sampling window and is put back at its offset. The rest
    // of the read window stays 0, so only strokes can open it up.
    for (std::size_t y = 0; y < sh; ++y) {
      std::copy_n(chosen->begin() + static_cast<std::ptrdiff_t>(y * sw), sw,
                  sampling.begin() + static_cast<std::ptrdiff_t>((sy + y) * rw + sx));
    }
  } else if (p.sampling == "rectangular") {
    for (std::size_t y = 0; y < sh; ++y)
      std::fill_n(sampling.begin() + static_cast<std::ptrdiff_t>((sy + y) * rw + sx), sw, 1);
  } else if (p.sampling == "custom" && p.area_given) {
    // The area may reach beyond the canvas, and only the part inside the read window has entries
    // in the mask.
    const Rect inside = p.area.intersect(read_window);
    for (std::int32_t y = inside.y0; y < inside.y1 && !inside.is_empty(); ++y) {
      std::fill_n(sampling.begin() +
                      static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y - read_window.y0) * rw +
                                                  static_cast<std::size_t>(inside.x0 - read_window.x0)),
                  inside.width(), 1);
    }
  } else if (p.sampling == "custom" && p.channel) {
    auto values = algo::fill::read_window_mask(*p.channel, read_window, cancelled);
    if (!values) return fail(EngineError::cancelled());
    // A channel counts as a source only above one half, unlike the hole, which takes in anything
    // above 0. Custom sampling with neither area nor channel begins with an empty mask, leaving
    // the strokes as the only sources.
    for (std::size_t i = 0; i < sampling.size(); ++i) sampling[i] = (*values)[i] > 0.5f;
  }
  if (auto r = poll(); !r) return fail(std::move(r.error()));
  for (std::size_t i = 0; i < sampling.size(); ++i) {
    if (plan.hole[i]) sampling[i] = 0;
  }
  ca::paint_strokes(sampling, read_window, p.strokes);
  // Strokes can run across the hole, so it is cleared once more after painting. A pixel about to
  // be replaced must not serve as a source.
  for (std::size_t i = 0; i < sampling.size(); ++i) {
    if (plan.hole[i]) sampling[i] = 0;
  }
  plan.sampling = std::move(sampling);
  return plan;
}

// Runs on the job thread and touches only the snapshot. It plans, saves what the blend will need,
// and fills; the document itself is changed later by `apply_fill`.
EngineResult<FilledWindow> fill_job(const engine::JobCtx& ctx, const doc::Document& document,
                                    doc::LayerId layer, const Value& params, std::string_view id,
                                    std::string_view label) {
  ctx.progress(0.0f, label);
  auto cancelled = [&] { return ctx.cancelled(); };
  auto planned = content_aware_plan_with(document, layer, params, id, cancelled);
  if (!planned) return fail(std::move(planned.error()));
  Plan& plan = *planned;
  const auto rw = static_cast<std::size_t>(plan.read_window.width()),
             rh = static_cast<std::size_t>(plan.read_window.height());
  const std::size_t cc = plan.format.channels();
  FilledWindow out;
  out.hole = mask_bounds(rw, rh, plan.hole);
  // What counts as "before" is the layer's own content even when the fill samples the composite.
  // Blending against the composite would bake the other layers into this one at soft edges.
  const std::vector<float>& own = plan.layer_pixels ? *plan.layer_pixels : plan.source;
  for (std::size_t y = out.hole.y0; y < out.hole.y1; ++y) {
    out.before.insert(out.before.end(),
                      own.begin() + static_cast<std::ptrdiff_t>((y * rw + out.hole.x0) * cc),
                      own.begin() + static_cast<std::ptrdiff_t>((y * rw + out.hole.x1) * cc));
    for (std::size_t x = out.hole.x0; x < out.hole.x1; ++x) {
      const float w = plan.weights[y * rw + x];
      // Pixels inside the bounds but outside the hole get an entry too, with weight 0. The packed
      // arrays need one entry per position to stay in step with the running index in `apply_fill`.
      out.weights.push_back(w);
      if (w > 0.0f) ++out.filled;
    }
  }
  if (ctx.cancelled()) return fail(EngineError::cancelled());
  ctx.progress(0.05f, label);
  // Planning accounts for the first 5 %, and the fill's own 0 to 1 is mapped onto the rest, so
  // halfway through the fill shows as 0.525.
  auto progress = [&](float f) { ctx.progress(0.05f + 0.95f * f, ""); };
  auto filled = ca::fill_cow(rw, rh, cc, std::span<const float>(plan.source), plan.hole, plan.sampling,
                             plan.options, ca::Callbacks{cancelled, progress});
  if (!filled) return fail(EngineError::cancelled());
  out.pixels = std::move(*filled);
  if (plan.layer_pixels) {
    // Only the hole carries what the composite gave; everywhere else the layer keeps its own pixels.
    base::parallel_for(rw * rh, [&](std::size_t i) {
      if (plan.hole[i]) return;
      std::copy_n(plan.layer_pixels->begin() + static_cast<std::ptrdiff_t>(i * cc), cc,
                  out.pixels.begin() + static_cast<std::ptrdiff_t>(i * cc));
    });
  }
  out.layer = plan.layer;
  out.read_window = plan.read_window;
  out.format = plan.format;
  out.output = plan.output;
  return out;
}

// Ends the job with one undoable edit. The result goes into a new layer, a duplicate or the layer
// itself, depending on `output`. The window is taken by value because the blend overwrites its
// pixels in place.
EngineResult<Value> apply_fill(Session& session, FilledWindow f, std::string_view label) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  const std::size_t cc = f.format.channels();
  const auto rw = static_cast<std::size_t>(f.read_window.width());
  std::optional<doc::LayerId> written;
  auto done = session.edit(
      label, [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        doc::LayerId target = f.layer;
        // The duplicate becomes the target and then goes through the same blend as the layer
        // itself would, while the original keeps its pixels.
        if (f.output == "duplicate") {
          const doc::Layer* source = document.layer(f.layer);
          if (!source) return fail(EngineError::no_such_layer(f.layer));
          doc::Layer copy = source->duplicate();
          copy.name = base::SharedText(document.copy_name(source->name));
          target = document.insert_above(f.layer, std::move(copy));
          active = target;
        }
        // Runs over the packed arrays. It is advanced in the loop header, so pixels skipped by
        // `continue` still count; moving the increment into the body would shift each weight after
        // the first gap.
        std::size_t k = 0;
        if (f.output == "new") {
          // The new layer keeps the colour mode and sample type but is given transparency, because
          // all of it outside the fill has to stay see-through.
          const color::PixelFormat format{f.format.mode, f.format.sample, true};
          doc::Layer layer = doc::Layer::raster(document.next_layer_name("Content-Aware Fill"), format);
          const std::size_t oc = format.channels();
          std::vector<float> out(
              static_cast<std::size_t>(f.read_window.width()) * f.read_window.height() * oc, 0.0f);
          for (std::size_t y = f.hole.y0; y < f.hole.y1; ++y) {
            for (std::size_t x = f.hole.x0; x < f.hole.x1; ++x, ++k) {
              const float w = f.weights[k];
              if (!(w > 0.0f)) continue;
              const std::size_t at = y * rw + x;
              raster::Rgba rgba{};
              raster::to_rgba_row(f.format, std::span<const float>(f.pixels).subspan(at * cc, cc),
                                  std::span(&rgba, 1));
              // A new layer holds nothing to blend with, so a soft selection edge becomes partial
              // opacity: an opaque pixel with weight 0.5 is stored at half alpha.
              rgba[3] *= w;
              raster::from_rgba_into(format, rgba, std::span(out).subspan(at * oc, oc));
            }
          }
          layer.content.raster()->write_region(f.read_window, out);
          layer.content.raster()->prune();
          written = document.insert_above(f.layer, std::move(layer));
          active = written;
          return {};
        }
        auto surface = edit_cmds::writable_surface(document, target);
        if (!surface) return fail(std::move(surface.error()));
        for (std::size_t y = f.hole.y0; y < f.hole.y1; ++y) {
          for (std::size_t x = f.hole.x0; x < f.hole.x1; ++x, ++k) {
            const float w = f.weights[k];
            if (!(w > 0.0f)) continue;
            float* px = f.pixels.data() + (y * rw + x) * cc;
            const float* before = f.before.data() + k * cc;
            // Moves from the old value towards the filled one by the weight: 0.2 and 0.8 with
            // weight 0.25 give 0.35, and weight 1 takes the filled value.
            for (std::size_t c = 0; c < cc; ++c) px[c] = before[c] + w * (px[c] - before[c]);
          }
        }
        (*surface)->write_region(f.read_window, f.pixels);
        written = target;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  // Filling in place leaves the layer selection as it was. `written` can be read here because both
  // successful ways out of the edit set it, and a failed edit has already returned.
  if (f.output != "current") edit_cmds::select_only(session, *written);
  const Rect w = f.read_window;
  // `window` is given as x, y, width and height of the whole read window, not of the hole; `fill`
  // is the number of pixels actually replaced.
  return Value{
      {"layer", written->value}, {"fill", f.filled}, {"window", {w.x0, w.y0, w.width(), w.height()}}};
}

// Shared by both commands. It settles the target layer and checks the request on the session
// thread, then starts the job; `id` only serves the error messages and `label` the progress and
// the edit.
EngineResult<Value> content_aware_fill_as(Session& session, const Value& params, std::string_view id,
                                          std::string_view label) {
  const Value* layer_v = engine::params::member(params, "layer");
  std::expected<doc::LayerId, std::string> target =
      layer_v && (layer_v->is_number_unsigned() ||
                  (layer_v->is_number_integer() && layer_v->get<std::int64_t>() >= 0))
          ? edit_cmds::pixel_layer_id(session, doc::LayerId{layer_v->get<std::uint64_t>()})
          : edit_cmds::pixel_layer(session);
  if (!target) return fail(EngineError::failed(std::move(target.error())));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // The parameters are read here just to refuse bad ones at once instead of from a running job.
  // The parsed result is dropped, and the plan reads them again from the snapshot.
  if (auto checked = caf_params(state->document(), *target, params, id); !checked)
    return fail(std::move(checked.error()));
  // The job outlives this call, so it owns what it uses: `id` and `label` are views and `params` a
  // reference, all of which may be gone by the time the work runs.
  auto work = [snapshot = state->doc, layer = *target, params = params, id = std::string(id),
               label = std::string(label)](const engine::JobCtx& ctx) {
    return fill_job(ctx, *snapshot, layer, params, id, label);
  };
  auto apply = [label = std::string(label)](Session& s, FilledWindow f) {
    return apply_fill(s, std::move(f), label);
  };
  return session.run(std::string(label), true, std::move(work), std::move(apply));
}

EngineResult<Value> content_aware_fill(Session& session, const Value& params) {
  return content_aware_fill_as(session, params, "edit.contentAwareFill", "Content-Aware Fill");
}

// Ignores its parameters. With rectangular sampling and no margin, the whole automatic window
// apart from the hole serves as the source.
EngineResult<Value> delete_and_fill(Session& session, const Value&) {
  return content_aware_fill_as(session, Value{{"sampling", "rectangular"}}, "edit.deleteAndFillSelection",
                               "Delete and Fill Selection");
}

// The layer check comes first because it also covers the case without a document; the active
// document is dereferenced only after it has passed.
std::expected<void, std::string> can_caf(const Session& session) {
  auto layer = edit_cmds::pixel_layer(session);
  if (!layer) return std::unexpected(std::move(layer.error()));
  const doc::Document& d = session.active_doc()->document();
  if (!d.selection || d.selection->content_bounds().is_empty())
    return std::unexpected(std::string("make a selection around what to remove"));
  return {};
}

}  // namespace

// Both commands need a pixel layer and a non-empty selection, so they become available together.
void install_content_aware(engine::Installer& in) {
  in.bind("edit.contentAwareFill", can_caf, content_aware_fill)
      .own_words("edit.contentAwareFill", {"area", "samplingStrokes", "fillEdits"});
  in.bind("edit.deleteAndFillSelection", can_caf, delete_and_fill);
}

}  // namespace ostrel::cmds::edit_menu_cmds
