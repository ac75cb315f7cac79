// Patch: the selection is repaired from the place it was dragged to (or, in destination mode, the
// dragged-to place from the selection), healed in place at once, or content-aware as a background
// job that lands the dragged-to content in the selection.

#include <fmt/format.h>

#include <memory>
#include <new>
#include <utility>

#include "dragged_selection.hpp"
#include "landing.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/jobs.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "retouch_cmds.hpp"

namespace ostrel::cmds::patch {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::member;
using geom::Rect;
using retouch_cmds::bad;

namespace {

constexpr std::string_view ID = "paint.patch";
constexpr std::string_view LABEL_CONTENT_AWARE = "Patch (Content-Aware)";

struct Shift {
  std::int32_t dx = 0, dy = 0;
};

// The validated request. The repaired area is area + target, its sample lies at that + source.
struct PatchPlan {
  std::optional<doc::LayerId> layer;
  Rect canvas;
  Rect area;
  // From the selection to the repaired area: zero in source mode, the drag in destination mode.
  Shift target;
  // From the repaired area to its sample. A drag of (30, 0) gives (30, 0) in source mode and (-30,
  // 0) in destination mode.
  Shift source;
  // The drag as requested and rounded, reported back in the result whatever the mode.
  Shift offset;
  bool destination = false;
};

// What the content-aware job works with.
struct JobInput {
  retouch_cmds::DragTarget target;
  Value params;
  // The job copies this document before it edits, so the landing never writes into it.
  ops::DocumentRef document;
  Rect area, canvas;
  Shift offset;
  std::uint8_t structure = 4, color = 0;
};

// What the job hands to the apply step: the target's finished surface and the rectangle that was
// written in it.
struct JobResult {
  raster::Surface surface;
  Rect rect;
};

// Only a JSON true counts; a missing key, 1 or the text "true" all read as false.
bool is_true(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  return v && v->is_boolean() && v->get<bool>();
}

Value offset_json(const Shift& s) {
  return Value::array({s.dx, s.dy});
}

bool targets_pixels(const Value& params) {
  return engine::channel_view::target_of(params).kind == engine::channel_view::EditTarget::Kind::Pixels;
}

// Repairs the area of the plan by healing it from its sample, on the session's thread.
EngineResult<Value> patch_plain(Session& session, const Value& params, const PatchPlan& plan) {
  const std::string_view label = plan.destination ? "Patch (Destination)" : "Patch";
  auto done = retouch_cmds::commit(
      session, label, plan.layer, params, [&](retouch_cmds::Canvas& canvas) -> EngineResult<Rect> {
        if (!canvas.selection) return fail(bad(ID, "select the area to patch first"));
        // The extra 2 pixels give the healing a rim of unselected pixels around the repaired area,
        // as far as the canvas reaches.
        const Rect t = plan.area.translate(plan.target.dx, plan.target.dy).inflate(2).intersect(plan.canvas);
        // Cut again so that the sample also stays on the canvas. On a canvas 100 wide, an area of
        // x 10..20 with a source shift of 80 is widened to 8..22, then cut to 8..20, whose sample
        // is 88..100.
        const Rect r = t.intersect(plan.canvas.translate(-plan.source.dx, -plan.source.dy));
        // An empty rectangle reports that nothing was changed.
        if (r.is_empty()) return Rect{};
        raster::Surface& surface = canvas.surface;
        const Rect sample_place = r.translate(plan.source.dx, plan.source.dy);
        auto here = engine::allocation::read_region(surface, r, "patching");
        if (!here) return fail(here.error());
        auto there = engine::allocation::read_region(surface, sample_place, "patching");
        if (!there) return fail(there.error());
        const std::size_t channels = surface.format().channels();
        const paint::Region destination{std::move(*here), r, channels};
        // The sample carries the destination's rectangle, not its own, so that pixel i of both
        // regions stands for the same place.
        const paint::Region source{std::move(*there), r, channels};
        // The selection itself has not moved, so its coverage is read back at the undragged place;
        // in source mode that is r itself.
        const std::vector<float> strength =
            coverage(*canvas.selection, r.translate(-plan.target.dx, -plan.target.dy));
        std::vector<std::uint8_t> mask(strength.size());
        // A faintly selected pixel is healed like any other, and the soft edge comes from the
        // strength when the result is applied. At strength 0.2 the healed pixel is mixed in by a
        // fifth.
        for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = strength[i] > 0.0f;
        const paint::Region healed = retouch_cmds::heal_region(surface.format(), source, destination, mask);
        return paint::apply_coverage(surface, r, strength, nullptr, canvas.preserve_transparency,
                                     color::blend::BlendMode::Normal, healed, 1.0f);
      });
  if (!done) return fail(done.error());
  return Value{{"damage", retouch_cmds::damage_json(*done)}, {"offset", offset_json(plan.offset)}};
}

// Runs on the job with nothing from the session: it lands the content in its own copy of the
// document and returns the edited surface.
EngineResult<JobResult> land_patch(const JobInput& in, const engine::JobCtx& job) {
  job.progress(0.0f, LABEL_CONTENT_AWARE);
  doc::Document copy = *in.document;
  if (!copy.selection) return fail(bad(ID, "select the area to patch first"));
  const Rect window = content_aware_move::window_within(in.area, in.canvas, content_aware_move::MARGIN);
  // Shifting the whole window, not just the area, makes pixel i of the source land on window pixel
  // i, as Landing requires.
  const Rect from = window.translate(in.offset.dx, in.offset.dy);
  auto source = content_aware_move::read(copy, in.target, in.params, from);
  if (!source) return fail(source.error());
  const content_aware_move::Mask hole = content_aware_move::mask(*copy.selection, window);
  // All clear, so the band fill may sample anywhere in the window.
  const content_aware_move::Mask keep_out(hole.size(), 0);
  // Landing refers to the window, masks and source without owning them, so these locals must
  // outlive the call to land.
  const content_aware_move::Landing landing{window, hole, *source, 1.0f, keep_out, in.structure, in.color};
  auto written = content_aware_move::land(copy, in.target, in.params, landing, job, LABEL_CONTENT_AWARE);
  if (!written) return fail(written.error());
  // Looked up after the landing, so that the surface returned is the one that land has written
  // into.
  auto surface = engine::paint_target::target_surface(copy, in.target.layer, in.params);
  if (!surface) return fail(surface.error());
  return JobResult{*surface->surface, *written};
}

EngineResult<Value> patch_content_aware(Session& session, const Value& params, const PatchPlan& plan) {
  // The options are checked before the job starts, so a bad value is refused at once and not by a
  // job already running.
  auto structure = level(params, "structure", 4, 1, 7);
  if (!structure) return fail(structure.error());
  auto color = level(params, "color", 0, 0, 10);
  if (!color) return fail(color.error());
  // Sampling the composite applies only to a pixel target; for a Quick Mask or alpha channel the
  // option is ignored.
  const bool sample_all = is_true(params, "sampleAllLayers") && targets_pixels(params);
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  JobInput input{
      {plan.layer, sample_all}, params, state->doc, plan.area, plan.canvas, plan.offset, *structure, *color};
  // The closure owns its input, because the job can still be running after this function has
  // returned.
  auto work = [input = std::move(input)](const engine::JobCtx& job) -> EngineResult<JobResult> {
    // The buffers can be large, so running out of memory becomes an ordinary error of the job
    // instead of an exception leaving it.
    try {
      return land_patch(input, job);
    } catch (const std::bad_alloc&) {
      return fail(engine::allocation::error("the content-aware patch"));
    }
  };
  // Captures by value for the same reason: the plan and the parameters belong to the caller and
  // may be gone by the time the result is applied.
  auto apply = [layer = plan.layer, params, offset = plan.offset](Session& s,
                                                                  JobResult result) -> EngineResult<Value> {
    auto done = retouch_cmds::commit(s, LABEL_CONTENT_AWARE, layer, params,
                                     [&](retouch_cmds::Canvas& canvas) -> EngineResult<Rect> {
                                       // The surface replaces the target's as a whole, while the
                                       // returned rectangle names only the part the landing wrote.
                                       canvas.surface = std::move(result.surface);
                                       return result.rect;
                                     });
    if (!done) return fail(done.error());
    return Value{{"damage", retouch_cmds::damage_json(*done)},
                 {"offset", offset_json(offset)},
                 {"contentAware", true}};
  };
  return session.run(std::string(LABEL_CONTENT_AWARE), true, std::move(work), std::move(apply));
}

// Makes all checks shared by both ways of patching and settles the shifts, without changing the
// session. The first failing check decides the message.
EngineResult<PatchPlan> plan(const Session& session, const Value& params) {
  PatchPlan out;
  // A missing mode, or one that is not a string, means source; only an unknown word is refused.
  if (const Value* mode = member(params, "mode"); mode && mode->is_string()) {
    const std::string& text = mode->get_ref<const std::string&>();
    if (text == "destination") {
      out.destination = true;
    } else if (text != "source") {
      return fail(bad(ID, fmt::format("unknown mode `{}` (source|destination)", base::echoed(text))));
    }
  }
  auto drag = offset(ID, params);
  if (!drag) return fail(drag.error());
  const auto [dx, dy] = *drag;
  auto layer = target_layer(session, params);
  if (!layer) return fail(layer.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::failed("no document open"));
  const doc::Document& document = state->document();
  if (!document.selection) return fail(bad(ID, "select the area to patch first"));
  out.canvas = Rect::from_size(document.size.width, document.size.height);
  out.area = selection_area(*document.selection, out.canvas);
  if (out.area.is_empty()) return fail(bad(ID, "the selection is empty"));
  // The limit is on the bounding box, not on the selected pixels: two specks in opposite corners
  // of a 5000 × 5000 canvas span 25000000 pixels and are refused.
  if (out.area.area() > MAX_AREA) {
    return fail(bad(ID, fmt::format("the selection is too large to patch ({} pixels, at most {})",
                                    out.area.area(), MAX_AREA)));
  }
  // Without a drag the area would be its own sample. The offset is already rounded here, so a drag
  // of 0.4 pixels counts as none.
  if (dx == 0 && dy == 0) return fail(bad(ID, "drag the selection to the area to sample from"));
  const Rect dragged = out.area.translate(dx, dy);
  // Right and bottom are exclusive, so touching the edge is allowed: on a canvas 100 wide an area
  // of x 10..20 may move by 80, to 90..100, but not by 81.
  if (!dragged.is_empty() &&
      (dragged.x0 < 0 || dragged.y0 < 0 || dragged.x1 > out.canvas.x1 || dragged.y1 > out.canvas.y1)) {
    return fail(bad(ID, "the dragged patch must stay inside the canvas"));
  }
  out.layer = *layer;
  out.offset = Shift{dx, dy};
  // In destination mode the dragged-to place is repaired, so its sample lies back at the
  // selection, against the drag. In source mode the target shift keeps its zero default.
  if (out.destination) {
    out.target = Shift{dx, dy};
    out.source = Shift{-dx, -dy};
  } else {
    out.source = Shift{dx, dy};
  }
  return out;
}

// Both ways start from the same validated plan, so neither checks the selection's size or the drag
// again.
EngineResult<Value> run_patch(Session& session, const Value& params) {
  auto p = plan(session, params);
  if (!p) return fail(p.error());
  if (is_true(params, "contentAware")) return patch_content_aware(session, params, *p);
  return patch_plain(session, params, *p);
}

}  // namespace

std::expected<void, std::string> enabled(const Session& session) {
  return retouch_cmds::drag_enabled(session, "select the area to patch first");
}

void install(engine::Installer& in) {
  in.bind(ID, enabled, run_patch).own_words(ID, {"offset"});
}

}  // namespace ostrel::cmds::patch
