/*
 * Cuts a pixel layer's subject out by giving the layer a mask, so its pixels stay as they are.
 * `enabled` and `run` put the layer through the same `check`, and `run` then starts an edit job
 * with only the layer id and two options. Inside the job, `cut_out` finds the subject, optionally
 * refines its edge, and only then changes the document. The rectangle it returns travels in
 * `Worked` to the closing step, which turns it into the command's result.
 */
#include <array>
#include <utility>

#include "frame.hpp"
#include "ostrel/algo/matting/guided.hpp"
#include "ostrel/algo/matting/morphology.hpp"
#include "ostrel/algo/matting/refine.hpp"
#include "ostrel/algo/segment/subject.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "smart_cmds.hpp"

namespace ostrel::cmds::cutout_cmds {

using engine::EngineError;
using engine::fail;
using geom::Rect;
using smartselect_cmds::Region;
namespace matting = algo::matting;

namespace {

constexpr std::string_view LABEL = "Remove Background";

// Article and display name of each layer kind, in the kinds' order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> KINDS{{
    {"a", "Pixel"},
    {"a", "Group"},
    {"an", "Adjustment"},
    {"a", "Fill"},
    {"a", "Type"},
    {"a", "Shape"},
    {"a", "Smart Object"},
}};

// What the job hands to its closing step: the masked layer and the subject's rectangle.
struct Worked {
  doc::LayerId layer;
  Rect bounds;
};

// The subject of the target layer's picture as a layer mask, on the job's copy of the document.
EngineResult<Rect> cut_out(doc::Document& document, doc::LayerId target, bool sample_all, bool refine,
                           const engine::JobCtx& ctx) {
  const Rect canvas = smartselect_cmds::working_rect(document);
  std::optional<Region> region;
  {
    // The inner scope ends this source before the refining step opens its own and before the
    // document is changed.
    const smartselect_cmds::PixelSource source(document, target, sample_all);
    auto found = ctx.stage(0.1f, 0.6f, "Finding subject", [&](auto probe, auto) {
      return algo::segment::subject::select_subject_with(source.sampler(), canvas, probe);
    });
    // Two layers of emptiness: an empty outer result means the job was cancelled, an empty inner
    // one that the search finished without a subject.
    if (!found) return fail(EngineError::cancelled());
    if (!*found) return fail(EngineError::failed("no subject found"));
    region = std::move(**found);
  }
  if (ctx.cancelled()) return fail(EngineError::cancelled());
  if (refine) {
    ctx.progress(0.6f, "Refining edge");
    const smartselect_cmds::PixelSource source(document, target, sample_all);
    const Rect area = region->rect;
    // The refiner gets a shared copy, so `region` itself stays intact in case no refined version
    // comes back.
    auto shared = std::make_shared<const Region>(*region);
    std::optional<Region> refined =
        matting::refine_mask_with(source.sampler(), matting::region_reader(std::move(shared)), area, canvas,
                                  matting::REMOVE_BACKGROUND_EDGE, nullptr, matting::morph);
    // With no refined mask the first one is kept. The cancel test follows at once, so that a
    // cancelled refinement does not go on to write the rough mask.
    if (refined) region = std::move(refined);
    if (ctx.cancelled()) return fail(EngineError::cancelled());
  }

  // A background layer becomes an ordinary one first: it is renamed, and its transparency and
  // position locks are lifted, as the mask is about to make parts of it transparent.
  if (engine::background::is_background(document, target)) {
    doc::Layer* background = document.layer_mut(target);
    background->name = "Layer 0";
    background->locks.transparency = false;
    background->locks.position = false;
  }
  doc::Layer* layer = document.layer_mut(target);
  if (!layer) return fail(EngineError::no_such_layer(target));
  doc::LayerMask mask;
  mask.surface = matting::region_surface(*region);
  mask.enabled = true;
  mask.linked = true;
  mask.density = 1;
  mask.feather = 0;
  // Replaces any mask the layer already had.
  layer->mask = std::move(mask);
  // The selection is dropped only here, after every step that can fail, so a failed or cancelled
  // run does not reach it.
  document.selection.reset();
  return region->rect;
}

}  // namespace

// Gives the reason a layer can't be used, or nothing when it can. Only raster layers whose pixels
// are not locked pass.
std::optional<std::string> check(const doc::Document& document, const doc::Layer& layer) {
  const doc::LayerKind kind = layer.content.kind();
  if (kind == doc::LayerKind::Raster) {
    if (document.effective_locks(layer.id).pixels_locked()) {
      return "Could not complete your request because the layer \"" + layer.name.str() +
             "\" is locked";
    }
    return std::nullopt;
  }
  // Indexed by the enum's value, so the table must follow the order of the kinds. The second entry
  // reads "the layer is a Group layer, not a pixel layer".
  const auto& [article, name] = KINDS[static_cast<std::size_t>(kind)];
  return "the layer is " + std::string(article) + " " + std::string(name) + " layer, not a pixel layer";
}

// Tells whether the command can run on the active layer, with the reason as plain text when it
// can't.
std::expected<void, std::string> enabled(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected<std::string>("no document open");
  auto active = engine::active_layer_of(session);
  if (!active) return std::unexpected(std::move(active.error()));
  const doc::Layer* layer = state->document().layer(*active);
  if (!layer) return std::unexpected<std::string>("no active layer");
  if (auto refused = check(state->document(), *layer)) return std::unexpected(std::move(*refused));
  return {};
}

// Settles every refusal before the job starts. The job captures the id and not the layer pointer,
// because it works on its own copy of the document.
EngineResult<Value> run(Session& session, const Value& params) {
  auto target = engine::params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(*target);
  if (!layer) return fail(EngineError::no_such_layer(*target));
  if (auto refused = check(state->document(), *layer)) return fail(EngineError::failed(std::move(*refused)));
  // Off by default, unlike in Color Range.
  const bool sample_all = selection_cmds::bool_param(params, "sampleAllLayers", false);
  const bool refine = selection_cmds::bool_param(params, "refine", true);

  return session.edit_job(
      std::string(LABEL),
      [id = *target, sample_all, refine](doc::Document& document, std::optional<doc::LayerId>&,
                                         const engine::JobCtx& ctx) -> EngineResult<Worked> {
        auto bounds = cut_out(document, id, sample_all, refine, ctx);
        if (!bounds) return fail(std::move(bounds.error()));
        return Worked{id, *bounds};
      },
      [](Session&, Worked done) -> EngineResult<Value> {
        const Rect& r = done.bounds;
        // Widens before subtracting so that extreme coordinates can't overflow, and gives 0 for a
        // reversed edge pair. Corners (10, 20) and (110, 70) are reported as [10, 20, 100, 50].
        const auto extent = [](std::int32_t a, std::int32_t b) { return b > a ? std::int64_t{b} - a : std::int64_t{0}; };
        return Value{{"layer", done.layer.value},
                     {"bounds", Value::array({r.x0, r.y0, extent(r.x0, r.x1), extent(r.y0, r.y1)})}};
      });
}

}  // namespace ostrel::cmds::cutout_cmds
