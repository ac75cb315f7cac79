/*
 * Turns a smart object back into ordinary layers, or hands it to the rasterize command. The
 * contents are read, decoded, carried into the document's colours, placed as the smart object
 * showed them, and then folded into one layer or wrapped in a group. That work is done on layers
 * held outside the document, and a single session.edit at the end swaps the result in, so a
 * failure before it leaves the layer tree untouched. Order matters: nested links are embedded
 * while the contents' own metadata is still at hand, and ids are checked once the replacement has
 * its final shape.
 */
#include "to_layers.hpp"

#include <cmath>
#include <functional>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "contents.hpp"
#include "contents_io.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/layer_transform/layer_transform.hpp"
#include "placement.hpp"
#include "render.hpp"

namespace ostrel::cmds::smart_cmds::unpack {
namespace {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;

// Command id given to the hook for the smart object's own source as well as for linked files
// nested in its contents.
constexpr std::string_view CONVERT_TO_LAYERS = "layer.smartObjects.convertToLayers";

// The whole-pixel move of an untransformed placement; none for any other placement.
std::optional<std::array<std::int32_t, 2>> integer_translation(const doc::SmartObject& smart) {
  // A perspective is not looked into, even one that would amount to a plain move: it goes to
  // place_general.
  if (smart.perspective) return std::nullopt;
  const auto& m = smart.transform.m;
  // The linear part must be the identity within 1e-9. The comparisons are written negated so that
  // a NaN fails them and gives no translation.
  if (!(std::abs(m[0] - 1) < 1e-9 && std::abs(m[1]) < 1e-9 && std::abs(m[2]) < 1e-9 &&
        std::abs(m[3] - 1) < 1e-9))
    return std::nullopt;
  std::array<std::int32_t, 2> out{};
  for (int i = 0; i < 2; ++i) {
    const double t = m[4 + i];
    const double r = std::round(t);
    // A shift of 12.0000000001 counts as 12, while 12.5 rounds to 13, is off by 0.5 and gives
    // none. The range test has to come before the cast, as converting a double that int32 can't
    // hold is undefined.
    if (!(std::abs(t - r) < 1e-9) || r < std::numeric_limits<std::int32_t>::min() ||
        r > std::numeric_limits<std::int32_t>::max())
      return std::nullopt;
    out[i] = static_cast<std::int32_t>(r);
  }
  return out;
}

// Visits a layer before its children, in list order. released relies on two walks over the same
// tree meeting the layers in the same order.
void visit_layers(std::vector<doc::Layer>& layers, auto&& visit) {
  for (doc::Layer& layer : layers) {
    visit(layer);
    if (doc::GroupContent* group = layer.content.group()) visit_layers(group->children, visit);
  }
}

// The 3 × 3 map of a placement that is not a whole-pixel move: its perspective, else its affine part.
layer_transform::Homography placement_map(const doc::SmartObject& smart) {
  if (smart.perspective) return layer_transform::Homography{*smart.perspective};
  return layer_transform::Homography::from_affine(smart.transform);
}

// Runs `step` with the locks of the layer and its descendants cleared and their masks linked, so the
// placement carries every unpacked layer with its masks; the layers keep their locks and links after.
EngineResult<void> released(doc::Layer& layer, const std::function<EngineResult<void>(doc::Layer&)>& step) {
  struct Saved {
    doc::Locks locks;
    std::optional<bool> mask_linked, vector_linked;
  };
  // One entry per layer in visiting order; the second walk matches them by position, not by id.
  std::vector<Saved> saved;
  std::vector<doc::Layer> one;
  // visit_layers takes a list, so the layer is moved into a list of one and moved back at the end,
  // whether or not the step succeeded.
  one.push_back(std::move(layer));
  visit_layers(one, [&](doc::Layer& l) {
    Saved s{l.locks, std::nullopt, std::nullopt};
    // The old link state is kept only where a mask exists, so the restore can tell "was unlinked"
    // from "had no mask".
    if (l.mask) s.mask_linked = std::exchange(l.mask->linked, true);
    if (l.vector_mask) s.vector_linked = std::exchange(l.vector_mask->linked, true);
    l.locks = {};
    saved.push_back(s);
  });
  auto ran = step(one.front());
  std::size_t i = 0;
  visit_layers(one, [&](doc::Layer& l) {
    if (i >= saved.size()) return;  // a step never adds layers; stay safe if one did
    const Saved& s = saved[i++];
    l.locks = s.locks;
    if (l.mask && s.mask_linked) l.mask->linked = *s.mask_linked;
    if (l.vector_mask && s.vector_linked) l.vector_mask->linked = *s.vector_linked;
  });
  layer = std::move(one.front());
  return ran;
}

// Carries the unpacked layers through a scaled, rotated or projective placement. Nested smart objects
// are drawn again by the transform, which reads their linked files: each such file the document does
// not carry is put to the command hook first.
EngineResult<void> place_general(const engine::CommandHook& hook, const doc::Document& d,
                                 const doc::SmartObject& smart, std::vector<doc::Layer>& roots) {
  // Every nested link is put to the hook before the first layer is transformed. After one refusal
  // the walk goes on but asks nothing more, and that first error is returned.
  if (hook && *hook && !roots.empty()) {
    std::optional<EngineError> refused;
    visit_layers(roots, [&](doc::Layer& l) {
      if (refused) return;
      const doc::SmartObject* nested = l.content.smart();
      if (!nested) return;
      const auto* linked = nested->source.linked();
      if (!linked || embedded_source_bytes(d.metadata, nested->source)) return;
      if (auto allowed = (*hook)(CONVERT_TO_LAYERS, Value{{"path", linked->path}}); !allowed)
        refused = std::move(allowed.error());
    });
    if (refused) return fail(std::move(*refused));
  }
  layer_transform::Transform t;
  t.map = placement_map(smart);
  t.affine = layer_transform::affine_of(t.map);
  t.interp = layer_transform::Interp::Bicubic;
  for (doc::Layer& root : roots) {
    auto moved = released(root, [&](doc::Layer& l) -> EngineResult<void> {
      return layer_transform::transform_layer_with(nullptr, doc::Locks{}, l, t);
    });
    if (!moved) return moved;
    // Text is refreshed after released has put the locks and mask links back, on the layer as it
    // will stand in the document.
    if (auto drawn = layer_transform::refresh_text(d, root); !drawn) return drawn;
  }
  return {};
}

// Layer ids must stay unique in the document: a layer brought in under an id the document already
// uses (a second instance of the same contents unpacked) gets a fresh one.
void renew_taken_ids(const doc::Document& d, doc::LayerId replaced, doc::Layer& layer) {
  std::unordered_set<doc::LayerId> taken;
  for (const doc::WalkEntry& e : d.walk()) {
    // The smart object's own id counts as free, since its layer is about to leave. If the document
    // uses 5 and 7 and layer 7 is replaced, an incoming 7 stays and an incoming 5 is drawn anew.
    if (e.layer->id != replaced) taken.insert(e.layer->id);
  }
  std::vector<doc::Layer> one;
  one.push_back(std::move(layer));
  visit_layers(one, [&](doc::Layer& l) {
    if (taken.contains(l.id)) l.id = doc::LayerId::draw();
    // Adding each id as it is met also parts duplicates within the incoming layers: the first
    // keeps the id, later ones get fresh ones.
    taken.insert(l.id);
  });
  layer = std::move(one.front());
}

// Follows all but the last index of the path; the last is the position within the returned list,
// and the caller applies it. Path {2, 0, 3} gives the children of layers[2].children[0]. Null when
// an index is out of range or a step isn't a group.
std::vector<doc::Layer>* list_holding(doc::Document& d, const doc::IndexPath& path) {
  std::vector<doc::Layer>* list = &d.layers;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] >= list->size()) return nullptr;
    doc::GroupContent* group = (*list)[path[i]].content.group();
    if (!group) return nullptr;
    list = &group->children;
  }
  return list;
}

}  // namespace

void embed_nested(const doc::Metadata& metadata, doc::Layer& layer) {
  if (doc::SmartObject* smart = layer.content.smart(); smart && smart->source.linked()) {
    // A link whose file the metadata doesn't carry stays linked. The metadata must be that of the
    // contents the layer came from, which is why this runs before the layers join the other
    // document.
    if (auto carried = embedded_source_bytes(metadata, smart->source)) {
      smart->source =
          doc::SmartSource::Embedded{safe_file_name(carried->file_name), std::move(carried->bytes)};
      detach_psd(layer);
    }
  }
  if (doc::GroupContent* group = layer.content.group()) {
    for (doc::Layer& child : group->children) embed_nested(metadata, child);
  }
}

doc::Layer unpacked(const doc::Layer& s, std::vector<doc::Layer> layers) {
  using color::blend::BlendMode;
  const auto plain = [](const doc::Layer& l) { return l.blend_if.all_full() && l.excluded_channels == 0; };
  const bool shows_effects = s.effects.enabled && !s.effects.items.empty();
  // Folding is allowed only when the smart object has nothing the single layer would lose or would
  // have to combine with its own: masks, shown effects, fill opacity, blend-if ranges or excluded
  // channels.
  if (layers.size() == 1 && !s.mask && !s.vector_mask && !shows_effects && s.fill_opacity == 1 && plain(s)) {
    const doc::Layer& q = layers.front();
    // The inner blend mode is overwritten below, so only a mode that adds nothing of its own may
    // be dropped. A clipped layer goes into a group instead.
    if (!q.clipped && (q.blend == BlendMode::Normal || q.blend == BlendMode::PassThrough) && plain(q)) {
      doc::Layer r = std::move(layers.front());
      r.name = s.name;
      r.visible = r.visible && s.visible;
      // Opacities multiply: a smart object at 0.5 over a layer at 0.8 gives 0.4.
      r.opacity = s.opacity * r.opacity;
      r.blend = s.blend == BlendMode::PassThrough ? BlendMode::Normal : s.blend;
      r.locks = s.locks;
      r.clipped = s.clipped;
      r.label = s.label;
      r.link_group = s.link_group;
      return r;
    }
  }
  // The group starts as a copy of the smart object, which keeps its masks, effects, opacity and
  // clipping; the id and the content are then replaced. An empty list of layers also ends here, as
  // a group without children.
  doc::Layer r = s;
  r.id = doc::LayerId::draw();
  r.psd_id.reset();
  if (r.blend == BlendMode::PassThrough) r.blend = BlendMode::Normal;
  doc::GroupContent group;
  group.children = std::move(layers);
  group.expanded = true;
  r.content = doc::LayerContent(std::move(group));
  detach_psd(r);
  return r;
}

namespace {

EngineResult<Value> convert(Session& session, const Value& params) {
  auto target = engine::params::layer_param(session, params);
  if (!target) return fail(std::move(target.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  const doc::Layer* smart_layer = d.layer(*target);
  if (!smart_layer) return fail(EngineError::no_such_layer(*target));
  const doc::SmartObject* smart = smart_layer->content.smart();
  if (!smart) return fail(EngineError::failed("the layer is not a smart object"));

  auto found = authorized_source_bytes(session.command_hook, CONVERT_TO_LAYERS, d.metadata, smart->source);
  if (!found) return fail(std::move(found.error()));
  // Two levels of failure: an error from the lookup or the hook is passed on as it is, while a
  // successful lookup without bytes gets a message of its own.
  if (!*found)
    return fail(EngineError::failed("the smart object's contents are unavailable (missing linked file?)"));
  auto opened = decode_source((*found)->file_name, *(*found)->bytes);
  if (!opened) return fail(std::move(opened.error()));
  doc::Document& c = *opened;

  // Into the document's colours at its depth in one carry, as layers copied between documents are.
  if (auto carried =
          engine::carry_document(c, doc::sample_space(d), engine::carry_options(session.color.settings));
      !carried)
    return fail(std::move(carried.error()));

  std::vector<doc::Layer> roots = std::move(c.layers);
  if (!roots.empty()) {
    doc::Layer& bottom = roots.front();  // the contents' Background comes out as an ordinary layer
    // A bottom raster layer locked in both transparency and position, and not clipped, is taken
    // for a Background.
    if (bottom.content.raster() && bottom.locks.transparency && bottom.locks.position && !bottom.clipped) {
      bottom.name = "Layer 0";
      bottom.locks = {};
    }
  }
  for (doc::Layer& l : roots) embed_nested(c.metadata, l);

  // An identity warp changes nothing and passes. Any other is refused here, before the edit.
  if (smart->warp && !smart->warp->is_identity()) {
    return fail(
        EngineError::failed("a warped smart object can't be converted to layers; rasterize it instead (Layer "
                            "› Smart Objects › Rasterize)"));
  }
  // Whole-pixel moves only shift the layers; every other placement resamples them with bicubic
  // interpolation.
  if (const auto move = integer_translation(*smart)) {
    for (doc::Layer& l : roots) shift_layer(l, (*move)[0], (*move)[1]);
  } else if (auto placed = place_general(session.command_hook, d, *smart, roots); !placed) {
    return fail(std::move(placed.error()));
  }

  const std::size_t discarded = smart->smart_filters.size();
  // Taken before roots is moved from. Comparing this id with the replacement's tells a folded
  // layer from a group, and that must happen before renew_taken_ids, which may give even a folded
  // layer a new id.
  const std::optional<doc::LayerId> only = roots.size() == 1 ? std::optional(roots.front().id) : std::nullopt;
  doc::Layer replacement = unpacked(*smart_layer, std::move(roots));
  // A group made for the layers has an id of its own; the one layer keeps its id.
  const bool group = !(only && replacement.id == *only);
  renew_taken_ids(d, *target, replacement);
  const doc::LayerId smart_id = *target;
  doc::LayerId placed;
  auto done =
      session.edit("Convert to Layers",
                   [&](doc::Document& doc, std::optional<doc::LayerId>& active) -> EngineResult<void> {
                     // The layer is looked up again by id in the document the edit hands over, as
                     // the pointers found earlier belong to the document read before it.
                     const auto path = doc.path_of(smart_id);
                     if (!path) return fail(EngineError::no_such_layer(smart_id));
                     std::vector<doc::Layer>* list = list_holding(doc, *path);
                     if (!list) return fail(EngineError::no_such_layer(smart_id));
                     // Noted before the move, because both the active layer and the returned value
                     // need it.
                     placed = replacement.id;
                     (*list)[path->back()] = std::move(replacement);
                     active = placed;
                     return {};
                   });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", placed.value}, {"group", group}, {"discardedSmartFilters", discarded}};
}

}  // namespace

EngineResult<Value> convert_to_layers(Session& session, const Value& params) {
  // Run as a function of its own so that its decoded document and byte buffers are destroyed
  // before the release below, on failure too.
  EngineResult<Value> converted = convert(session, params);
  // The contents were decoded at their own size and placed: what they were before that goes now.
  engine::allocation::release_decoded();
  return converted;
}

}  // namespace ostrel::cmds::smart_cmds::unpack

namespace ostrel::cmds::smart_cmds {

engine::EngineResult<base::json::Value> rasterize(engine::Session& session, const base::json::Value& params) {
  auto ran = session.dispatch("layer.rasterize.smartObject", params, true);
  if (!ran) return engine::fail(std::move(ran.error()));
  // The dispatch answers with a finished value or a running job; a job is waited for, so the
  // caller gets a result either way.
  if (ran->kind == engine::Dispatched::Kind::Job) return session.wait_job(ran->job);
  return std::move(ran->value.get());
}

}  // namespace ostrel::cmds::smart_cmds
