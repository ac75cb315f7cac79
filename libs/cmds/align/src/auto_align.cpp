// Auto-Align Layers: every selected pixel layer placed onto a reference layer by the feature
// registration or, where features are not wanted or not enough, by chaining direct photometric
// registrations outward from the reference.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "align_cmds.hpp"
#include "handlers.hpp"
#include "ostrel/algo/direct.hpp"
#include "ostrel/algo/exif.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/saturating.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/params.hpp"

namespace ostrel::cmds::align_cmds {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using algo::panorama::Layout;
using algo::panorama::Placement;

EngineError bad(std::string_view message) { return engine::params::bad(ALIGN_ID, message); }

// Everything decided before a pixel is warped. `ids`, `matches` and the alignment's placements
// share one index, bottom layer first; `aligned` holds such indices, whereas `failed` holds layer
// ids.
struct AlignPlan {
  std::vector<doc::LayerId> ids;
  Alignment alignment;
  std::vector<std::uint64_t> matches;
  std::vector<std::size_t> aligned;
  std::vector<doc::LayerId> failed;
  std::string registration;
  doc::LayerId reference;
  // Applies to layer pixels only; masks are warped with 1 whatever is set here.
  std::uint8_t interpolation = 2;
};

// Text, shape and smart-object layers take part through their rendered cache.
const raster::Surface* pixel_source(const doc::Layer* layer) { return layer ? layer->surface() : nullptr; }

// The intensity registration works on planes reduced by this step, the longest side at most 2048.
std::size_t direct_step(const Image& reference) {
  // The division rounds up so that the reduced side cannot exceed 2048: a side of 2048 gives step
  // 1, 2049 gives 2 and 5000 gives 3.
  return std::max<std::size_t>(1, (std::max(reference.rect.width(), reference.rect.height()) + 2047) / 2048);
}

// What the intensity registration holds: every layer's reduced luminance, alpha and coverage at
// once, with the moving reference's values and coverage.
std::uint64_t direct_bytes(std::span<const Image> images, std::size_t r) {
  const std::size_t s = direct_step(images[r]);
  const std::uint64_t cells = base::sat_mul<std::uint64_t>((images[r].rect.width() + s - 1) / s,
                                                           (images[r].rect.height() + s - 1) / s);
  // The 10 is a float and a coverage byte per cell, twice, since the newly warped reference exists
  // beside the old one for a moment. Two layers on a 4000 × 3000 canvas have step 2, so 2000 ×
  // 1500 cells at 9 × 2 + 10 = 28 bytes make 84,000,000. Saturating arithmetic keeps a huge
  // product from wrapping to a small one that would be admitted.
  return base::sat_mul<std::uint64_t>(cells, 9 * std::uint64_t{images.size()} + 10);
}

// Walks from layer r to both ends of the stack, registering each layer against its neighbour as
// already warped into the reference's frame. Each motion found therefore leads straight to the
// reference and needs no multiplying along the chain. One broken link fails the whole call, so on
// success every layer has a placement.
EngineResult<Alignment> register_direct(std::span<const Image> images, Layout projection, std::size_t r) {
  std::uint8_t model = 2;
  Layout recorded = Layout::Collage;
  // Auto shares the model of Collage and is recorded as Collage, so the layout returned from here
  // is never Auto.
  switch (projection) {
    case Layout::Reposition: model = 0, recorded = Layout::Reposition; break;
    case Layout::Perspective: model = 3, recorded = Layout::Perspective; break;
    case Layout::Auto:
    case Layout::Collage: break;
    case Layout::Cylindrical:
    case Layout::Spherical:
      return fail(EngineError::failed("the intensity registration supports the auto, perspective, collage and reposition projections"));
  }
  const std::size_t n = images.size();
  const std::size_t s = direct_step(images[r]);
  std::vector<LumaAlpha> planes;
  std::vector<std::vector<std::uint8_t>> masks;
  for (const Image& image : images) {
    planes.push_back(luma_alpha(*image.surface, image.rect, s));
    masks.push_back(coverage_mask(planes.back().alpha));
  }
  const std::size_t ws = planes[r].width, hs = planes[r].height;
  std::vector<std::optional<algo::direct::Params>> motions(n);
  Alignment out;
  std::vector<double> costs;
  // Layers above the reference come first, then those below, each direction starting afresh from
  // the reference's own plane and the identity. With four layers and r = 1 the pairs are 1–2, 2–3
  // and then 1–0.
  for (const int d : {1, -1}) {
    std::vector<float> ref_values = planes[r].luma;
    std::vector<std::uint8_t> ref_mask = masks[r];
    algo::direct::Params start = algo::direct::IDENTITY;
    // The index is signed so that the downward walk can reach -1 and stop; an unsigned one would
    // wrap round.
    for (std::ptrdiff_t j = static_cast<std::ptrdiff_t>(r) + d; j >= 0 && j < static_cast<std::ptrdiff_t>(n); j += d) {
      const auto jj = static_cast<std::size_t>(j);
      const algo::direct::GrayPlane fixed{ref_values, ws, hs, ref_mask};
      const algo::direct::GrayPlane moving{planes[jj].luma, ws, hs, masks[jj]};
      // Both planes are described by the reference's width and height, so a plane of another size
      // would be read with the wrong row length.
      if (planes[jj].width != ws || planes[jj].height != hs) return fail(EngineError::failed(std::string(NO_DETAIL)));
      const algo::direct::DirectFit fit = algo::direct::register_planes(fixed, moving, model, start, 0);
      const double fraction = static_cast<double>(fit.overlap) / static_cast<double>(ws * hs);
      // At least half of the reference's cells must overlap: of 2000 × 1500 cells, 1,500,000 are
      // enough and 1,499,999 are not.
      if (fit.overlap < ws * hs / 4 || fraction < 0.5) return fail(EngineError::failed(std::string(NO_DETAIL)));
      algo::direct::Warped warped = algo::direct::warp(moving, fit.params);
      // The layer just placed becomes the reference for the next one, and its motion the starting
      // guess, so a layer far along the stack has to resemble its neighbour rather than the first
      // reference.
      ref_values = std::move(warped.values);
      ref_mask = std::move(warped.valid);
      // The overlap is counted in reduced cells; s × s turns it into full-size pixels, so
      // 1,500,000 cells at step 2 count as 6,000,000 matches. These are pixels, not feature
      // points.
      out.pairs.push_back({static_cast<std::size_t>(j - d), jj, static_cast<std::uint64_t>(s * s * fit.overlap)});
      costs.push_back(fit.rms);
      motions[jj] = fit.params;
      start = fit.params;
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const double iw = images[i].rect.width(), ih = images[i].rect.height();
    Placement p;
    p.focal = std::max(iw, ih);
    p.cx = iw / 2;
    p.cy = ih / 2;
    // Every motion but the reference's is set by now, because a failed link returned above. The
    // reference itself gets the identity.
    const algo::transform::Homography m =
        i == r ? algo::transform::Homography{} : algo::direct::homography(*motions[i], iw, ih);
    // The placement takes coordinates measured from the image centre, so a shift by (cx, cy) is
    // applied before the motion. `report` takes this shift out again.
    p.h = m.mul(algo::transform::Homography{{1, 0, p.cx, 0, 1, p.cy, 0, 0, 1}});
    out.placements.push_back(p);
  }
  out.reference = r;
  double sum = 0;
  for (double c : costs) sum += c;
  // A plain mean over the links, not weighted by their overlap.
  out.rms = costs.empty() ? 0.0 : sum / static_cast<double>(costs.size());
  out.layout = recorded;
  return out;
}

// Settles the reference, the kind of registration and the placements without changing the
// document. A projection, registration or interpolation that is not a string is passed over as if
// absent, whereas an unknown projection or registration word is refused.
EngineResult<AlignPlan> plan_align(const doc::Document& document, std::span<const doc::LayerId> ids,
                                   const Value& params) {
  if (ids.size() < 2) return fail(bad("select two or more pixel layers"));
  Layout projection = Layout::Auto;
  if (const Value* v = engine::params::member(params, "projection"); v && v->is_string()) {
    const std::string& word = v->get_ref<const std::string&>();
    const auto parsed = algo::panorama::parse_layout(word);
    if (!parsed) return fail(bad(fmt::format("unknown projection `{}` (auto|perspective|cylindrical|spherical|collage|reposition)", base::echoed(word))));
    projection = *parsed;
  }
  AlignPlan plan;
  plan.ids.assign(ids.begin(), ids.end());
  // Without a usable `reference` the bottom selected layer serves.
  std::size_t r = 0;
  if (const Value* v = engine::params::member(params, "reference"); v && (v->is_number_unsigned() || v->is_number_integer())) {
    if (const auto wanted = engine::params::non_negative(*v)) {
      const auto at = std::find_if(ids.begin(), ids.end(), [&](doc::LayerId id) { return id.value == *wanted; });
      if (at == ids.end()) return fail(bad(fmt::format("reference {} is not a selected pixel layer", *wanted)));
      r = static_cast<std::size_t>(at - ids.begin());
    }
  }
  std::vector<Image> images;
  const geom::Rect canvas = canvas_rect(document);
  for (const doc::LayerId id : ids) {
    const raster::Surface* source = pixel_source(document.layer(id));
    if (!source) return fail(EngineError::no_such_layer(id));
    // Every image gets the canvas rectangle rather than its own content bounds, so the reduced
    // planes agree in size and the placements are in canvas coordinates.
    images.push_back({source, canvas});
  }
  std::optional<double> focal_mm;
  if (document.metadata.exif && !document.metadata.exif->empty())
    focal_mm = algo::exif::read(*document.metadata.exif).focal_35mm;
  const Value* gc = engine::params::member(params, "geometricCorrection");
  const bool correction = gc && gc->is_boolean() && gc->get<bool>();
  std::string registration = "auto";
  if (const Value* v = engine::params::member(params, "registration"); v && v->is_string()) {
    registration = v->get<std::string>();
    if (registration != "auto" && registration != "features" && registration != "intensity")
      return fail(bad("`registration` must be auto|features|intensity"));
  }
  std::optional<Alignment> found;
  // `auto` tries features first and goes on to intensity only when they yield nothing; `features`
  // stops there with an error, and `intensity` skips them.
  if (registration != "intensity") {
    found = register_features(images, projection, r, correction, focal_mm);
    if (found) plan.registration = "features";
    if (!found && registration == "features") return fail(EngineError::failed(std::string(NO_DETAIL)));
  }
  if (!found) {
    // Weighed before the first plane is made, and only on this road.
    if (auto room = engine::allocation::admit_bytes(direct_bytes(images, r), "Auto-Align Layers"); !room)
      return fail(std::move(room.error()));
    auto direct = register_direct(images, projection, r);
    if (!direct) {
      const std::string message = direct.error().message();
      // A caller who asked for `intensity` is told when the projection does not suit it. Under
      // `auto` the fallback was not the caller's choice, so its failure is reported as missing
      // detail.
      if (registration == "intensity" && message != NO_DETAIL) return fail(bad(message));
      return fail(EngineError::failed(std::string(NO_DETAIL)));
    }
    found = std::move(*direct);
    plan.registration = "intensity";
  }
  if (const Value* v = engine::params::member(params, "interpolation"); v && v->is_string()) {
    plan.interpolation = static_cast<std::uint8_t>(algo::transform::parse_interp(v->get_ref<const std::string&>()));
  }
  plan.alignment = std::move(*found);
  // The reference is taken from the alignment, whose index may be relied on for `placements` too.
  plan.reference = ids[plan.alignment.reference];
  plan.matches.assign(ids.size(), 0);
  // A pair counts for both of its layers: pairs 0–1 with 50 matches and 1–2 with 30 give 50, 80
  // and 30.
  for (const AlignPair& p : plan.alignment.pairs) {
    if (p.i < ids.size()) plan.matches[p.i] += p.matches;
    if (p.j < ids.size()) plan.matches[p.j] += p.matches;
  }
  const Layout used = plan.alignment.layout;
  // Under these three layouts the reference stays as it is and is not listed as aligned; under any
  // other it is warped like the rest.
  const bool keep_reference = used == Layout::Perspective || used == Layout::Collage || used == Layout::Reposition;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!plan.alignment.placements[i]) {
      plan.failed.push_back(ids[i]);
    } else if (!(keep_reference && i == plan.alignment.reference)) {
      plan.aligned.push_back(i);
    }
  }
  // Reached when nothing but an unmoved reference could be placed, which would make an edit
  // without effect.
  if (plan.aligned.empty()) return fail(EngineError::failed(std::string(NO_DETAIL)));
  return plan;
}

// One layer's finished pixels and mask, held outside the document until the warps of all layers
// have succeeded. `mask` stays empty for a layer without one.
struct Warped {
  doc::LayerId id;
  raster::Surface surface;
  std::optional<raster::Surface> mask;
};

bool all_default(const raster::Surface& s) { return s.content_bounds().is_empty(); }

EngineResult<Warped> warp_layer(const AlignPlan& plan, const doc::Document& document, std::size_t i) {
  const doc::Layer* layer = document.layer(plan.ids[i]);
  const raster::Surface* source = pixel_source(layer);
  if (!source) return fail(EngineError::no_such_layer(plan.ids[i]));
  const Placement& placement = *plan.alignment.placements[i];
  // Starts as a copy of the source, which is already the result when the layer has no content to
  // move.
  Warped out{plan.ids[i], *source, std::nullopt};
  if (const geom::Rect bounds = source->content_bounds(); !bounds.is_empty()) {
    auto warped = warp_placed(*source, bounds, placement, plan.interpolation, false);
    if (!warped) return fail(std::move(warped.error()));
    out.surface = std::move(*warped);
  }
  if (layer->mask) {
    const raster::Surface& m = layer->mask->surface;
    // A mask that holds nothing but its default looks the same wherever it is placed, so it is
    // copied and not warped.
    if (all_default(m)) {
      out.mask = m;
    } else {
      // The mask has its own bounds but uses the layer's placement, which keeps it in register
      // with the pixels.
      auto warped = warp_placed(m, m.content_bounds(), placement, 1, true);
      if (!warped) return fail(std::move(warped.error()));
      out.mask = std::move(*warped);
    }
  }
  return out;
}

// The warped surfaces are all held until the edit takes them: they are weighed together before the
// first is made, so that layers the budget cannot hold warped are refused at once, not after the
// warps have grown past it.
EngineResult<void> admit_warps(const AlignPlan& plan, const doc::Document& document) {
  std::uint64_t bytes = 0;
  for (const std::size_t i : plan.aligned) {
    const doc::Layer* layer = document.layer(plan.ids[i]);
    const raster::Surface* source = pixel_source(layer);
    if (!source) continue;  // warp_layer names it
    const Placement& placement = *plan.alignment.placements[i];
    // These are the bounds and placement that `warp_layer` passes on, so a change to either there
    // has to be made here too.
    bytes = base::sat_add(bytes, placed_bytes(*source, source->content_bounds(), placement, false));
    if (layer->mask) {
      const raster::Surface& m = layer->mask->surface;
      bytes = base::sat_add(bytes, placed_bytes(m, m.content_bounds(), placement, true));
    }
  }
  return engine::allocation::admit_bytes(bytes, "Auto-Align Layers");
}

// JSON has no form for NaN or infinity.
Value number_or_null(double v) { return std::isfinite(v) ? Value(v) : Value(nullptr); }

Value report(const AlignPlan& plan) {
  const Layout used = plan.alignment.layout;
  const std::string layout(algo::panorama::layout_name(used));
  // An Auto layout is given as perspective in `mode`, while `layout` keeps the name Auto.
  const std::string mode(algo::panorama::layout_name(used == Layout::Auto ? Layout::Perspective : used));
  Value aligned = Value::array();
  for (const std::size_t i : plan.aligned) {
    const Placement& p = *plan.alignment.placements[i];
    Value matrix = nullptr;
    // Only a planar placement whose k is 0 is given as a single 3 × 3 matrix; for others `matrix`
    // is null.
    if (p.projection == algo::panorama::Projection::Planar && p.k == 0.0) {
      auto g = p.h.h;
      // Takes the centre shift out of the third column, so that the matrix applies to canvas
      // coordinates. For an unmoved layer on a 400 × 300 canvas, the rows (1, 0, 200) and (0, 1,
      // 150) become (1, 0, 0) and (0, 1, 0).
      for (int row = 0; row < 3; ++row) g[row * 3 + 2] -= p.cy * g[row * 3 + 1] + p.cx * g[row * 3];
      matrix = Value::array();
      for (double v : g) matrix.push_back(v);
    }
    aligned.push_back(Value{{"layer", plan.ids[i].value},
                            {"matches", i < plan.matches.size() ? plan.matches[i] : 0},
                            {"matrix", std::move(matrix)},
                            {"mode", mode}});
  }
  Value failed = Value::array();
  for (const doc::LayerId id : plan.failed) failed.push_back(id.value);
  return Value{{"aligned", std::move(aligned)},          {"failed", std::move(failed)},
               {"focal", number_or_null(plan.alignment.focal)}, {"layout", layout},
               {"reference", plan.reference.value},     {"registration", plan.registration},
               {"rms", number_or_null(plan.alignment.rms)}};
}

}  // namespace

// Plans, weighs the memory and warps while the document is only read, and opens the edit last. A
// refusal in any of the earlier stages therefore leaves no layer moved.
EngineResult<Value> auto_align(engine::Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const std::vector<doc::LayerId> ids = pixel_layers(session);
  auto plan = plan_align(state->document(), ids, params);
  if (!plan) return fail(std::move(plan.error()));
  if (auto room = admit_warps(*plan, state->document()); !room) return fail(std::move(room.error()));
  std::vector<Warped> results;
  for (const std::size_t i : plan->aligned) {
    auto warped = warp_layer(*plan, state->document(), i);
    if (!warped) return fail(std::move(warped.error()));
    results.push_back(std::move(*warped));
  }
  auto done = session.edit("Auto-Align Layers",
                           [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
                             for (Warped& w : results) {
                               doc::Layer* layer = document.layer_mut(w.id);
                               // The edit works on the document it is handed, so layers are looked
                               // up again by id and not through pointers kept from planning.
                               if (!layer) return fail(EngineError::no_such_layer(w.id));
                               if (raster::Surface* s = layer->content.raster()) *s = std::move(w.surface);
                               if (layer->mask && w.mask) layer->mask->surface = std::move(*w.mask);
                             }
                             return {};
                           });
  if (!done) return fail(std::move(done.error()));
  return report(*plan);
}

}  // namespace ostrel::cmds::align_cmds
