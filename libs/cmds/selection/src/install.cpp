/*
 * Binds the selection, sampling, mask view and picking command ids to their handlers. Each bind
 * call takes an id, a check and a handler, where the check asks for what the command works on,
 * such as a document, a selection or a layer mask. The own_words and own_lengths calls are chained
 * on what bind gives back and repeat the id, so a renamed command has to be changed in each of its
 * strings. The shown handlers still look for the document themselves and fail without one, so they
 * don't lean on the check alone.
 */
#include "ostrel/cmds/selection.hpp"

#include "handlers.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "refine_edge.hpp"
#include "smart_frame.hpp"
#include "selection_cmds.hpp"
#include "smart_cmds.hpp"

namespace ostrel::cmds::selection {

namespace {

namespace sc = selection_cmds;

// Turns the three-argument modify into the two-argument form the other handlers have, with the
// name fixed at compile time. Each instantiation is a separate function, so nothing has to be
// captured or looked up when the command runs.
template <const char* Name>
engine::EngineResult<base::json::Value> modify_as(engine::Session& session, const base::json::Value& params) {
  return sc::modify(session, params, Name);
}

// Named arrays are used because a string literal can't be a template argument. The text must match
// a name that modify knows; a misspelling would still compile.
constexpr char BORDER[] = "border";
constexpr char SMOOTH[] = "smooth";
constexpr char EXPAND[] = "expand";
constexpr char CONTRACT[] = "contract";
constexpr char FEATHER[] = "feather";

}  // namespace

void install(engine::Installer& in) {
  using engine::commands::has_doc;
  using engine::commands::has_selection;
  in.bind("select.all", has_doc, sc::select_all);
  in.bind("select.deselect", has_selection, sc::deselect);
  in.bind("select.inverse", has_selection, sc::inverse);
  in.bind("select.rect", has_doc, sc::rect).own_words("select.rect", {"x", "y", "width", "height"});

  in.bind("select.magicWand", has_doc, sc::magic_wand);
  in.bind("select.colorRange", has_doc, sc::color_range)
      .own_words("select.colorRange", {"select", "colors", "points", "subtractPoints", "order"})
      // The midtones' [low, high], worded where the range is read.
      .own_lengths("select.colorRange", {"tonalRange"});
  // The operation comes from the template argument, not from the id, so the two have to be kept in
  // step by hand.
  in.bind("select.modify.border", has_selection, modify_as<BORDER>);
  in.bind("select.modify.smooth", has_selection, modify_as<SMOOTH>);
  in.bind("select.modify.expand", has_selection, modify_as<EXPAND>);
  in.bind("select.modify.contract", has_selection, modify_as<CONTRACT>);
  in.bind("select.modify.feather", has_selection, modify_as<FEATHER>);
  in.bind("select.grow", has_selection, sc::grow);
  in.bind("select.similar", has_selection, sc::similar);
  in.bind("select.lasso", has_doc, sc::lasso);
  in.bind("select.magneticLasso", has_doc, sc::magnetic_lasso)
      .own_words("select.magneticLasso", {"points", "width", "contrast", "close", "trace"});

  in.bind("view.colorSamplers.add", has_doc, sampler_cmds::add)
      .own_words("view.colorSamplers.add", {"x", "y"});
  in.bind("view.colorSamplers.move", has_doc, sampler_cmds::move_point)
      .own_words("view.colorSamplers.move", {"index", "x", "y"});
  in.bind("view.colorSamplers.delete", has_doc, sampler_cmds::remove)
      .own_words("view.colorSamplers.delete", {"index"});
  in.bind("view.colorSamplers.clear", has_doc, sampler_cmds::clear);
  in.bind("view.colorSamplers.list", has_doc, sampler_cmds::list);
  in.bind("document.sampleColor", has_doc, sample_cmds::sample_color_cmd)
      .own_words("document.sampleColor", {"x", "y", "size", "sampleLayer"});
  in.bind("view.layerMask", has_doc, mask_view_cmds::set_view).own_words("view.layerMask", {"layer", "mode"});
  // The check reads the active layer, which is also the layer toggle_overlay falls back to when
  // `layer` is absent.
  in.bind("layer.toggleMaskOverlay", mask_view_cmds::active_has_mask, mask_view_cmds::toggle_overlay)
      .own_words("layer.toggleMaskOverlay", {"layer"});
  in.bind("select.isolateLayers", select_extra_cmds::has_layer, select_extra_cmds::isolate_layers);
  // Qualified on purpose: plain has_doc is the engine's check here, while pick_cmds has its own
  // with its own message.
  in.bind("layer.selectInRect", pick_cmds::has_doc, pick_cmds::select_in_rect)
      .own_words("layer.selectInRect", {"x", "y", "width", "height"});
  in.bind("layer.pickAt", pick_cmds::has_doc, pick_cmds::pick).own_words("layer.pickAt", {"x", "y"});

  in.bind("select.quick", has_doc, smartselect_cmds::quick_selection);
  in.bind("select.object", has_doc, smartselect_cmds::object_selection);
  in.bind("select.subject", has_doc, smartselect_cmds::select_subject);
  in.bind("select.focusArea", has_doc, smartselect_cmds::focus_area);
  in.bind("select.sky", has_doc, select_extra_cmds::select_sky);
  in.bind("layer.removeBackground", cutout_cmds::enabled, cutout_cmds::run)
      .own_words("layer.removeBackground", {"layer"});
  // A mesh beside another style than custom is not read; six numbers make a matrix, wherever they
  // stand among its elements.
  in.bind("select.transformSelection", has_selection, select_extra_cmds::transform_selection)
      .own_words("select.transformSelection", {"mesh"})
      .own_lengths("select.transformSelection", {"matrix"});
  in.bind("select.refineEdge", smartselect_cmds::has_selection_or_mask, smartselect_cmds::refine_edge)
      .own_words("select.refineEdge", {"refineStrokes"});
}

}  // namespace ostrel::cmds::selection
