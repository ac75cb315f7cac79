// Select and Mask: reading its parameters, choosing the mask to refine and the picture it is
// refined against, the refinement, and the six outputs.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <new>

#include "ostrel/algo/matting/decontaminate.hpp"
#include "ostrel/algo/matting/guided.hpp"
#include "ostrel/algo/matting/morphology.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/base/number_format.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "refine_edge.hpp"
#include "smart_frame.hpp"

namespace ostrel::cmds::smartselect_cmds {

using base::json::Value;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::params::member;
using geom::Rect;

namespace {

constexpr std::string_view ID = "select.refineEdge";
constexpr std::string_view LABEL = "Select and Mask";
// Bound on the absolute value of a stroke coordinate, itself allowed.
constexpr double MAX_COORDINATE = 10000000.0;
constexpr double MIN_SIZE = 1, MAX_SIZE = 5000;

EngineError refine_bad(std::string_view message) { return bad(ID, message); }

// Serves both ways: read_refine_request turns a name into a value and output_name turns it back,
// so one row is enough for both. The error text for an unknown output lists the names separately.
constexpr std::pair<std::string_view, RefineOutput> OUTPUTS[] = {
    {"selection", RefineOutput::Selection},       {"layerMask", RefineOutput::LayerMask},
    {"newLayer", RefineOutput::NewLayer},         {"newLayerWithMask", RefineOutput::NewLayerWithMask},
    {"newDocument", RefineOutput::NewDocument},   {"newDocumentWithMask", RefineOutput::NewDocumentWithMask},
};

std::string_view output_name(RefineOutput o) {
  for (const auto& [name, value] : OUTPUTS) {
    if (value == o) return name;
  }
  return "selection";
}

// Never fails: a missing or non-numeric value gives the fallback, and a number out of range moves
// to the nearest limit. A radius of 400 becomes 250 and a shiftEdge of -250 becomes -100. The
// strokes, by contrast, are refused when wrong.
float number(const Value& params, std::string_view key, float fallback, float lo, float hi) {
  const Value* v = member(params, key);
  const float f = v && v->is_number() ? static_cast<float>(v->get<double>()) : fallback;
  return std::isnan(f) ? fallback : std::clamp(f, lo, hi);
}

// Only a JSON true switches a flag on; 1 or "true" counts as off.
bool flag(const Value& params, std::string_view key) {
  const Value* v = member(params, key);
  return v && v->is_boolean() && v->get<bool>();
}

// Strict where the other settings are lenient: one bad stroke refuses the whole request. An absent
// or null list means no strokes.
EngineResult<std::vector<algo::matting::brush::EdgeStroke>> read_strokes(const Value& params) {
  std::vector<algo::matting::brush::EdgeStroke> strokes;
  const Value* list = member(params, "refineStrokes");
  if (!list || list->is_null()) return strokes;
  if (!list->is_array()) return fail(refine_bad("refineStrokes must be an array of strokes"));
  if (list->size() > MAX_REFINE_STROKES) {
    return fail(refine_bad(fmt::format("refineStrokes holds more than {} strokes", MAX_REFINE_STROKES)));
  }
  std::size_t points = 0;
  for (const Value& entry : *list) {
    if (!entry.is_object()) {
      return fail(refine_bad(R"(each refineStrokes entry must be {"points":[[x,y],…],"size":px,"mode":"add|subtract"})"));
    }
    const auto p = entry.find("points");
    if (p == entry.end() || !p->is_array() || p->empty()) return fail(refine_bad("each stroke needs a non-empty points array"));
    // The running total is tested before this stroke's points are reserved, so an oversized list
    // is refused without allocating for it. The limit covers all strokes together.
    points += p->size();
    if (points > MAX_REFINE_POINTS) {
      return fail(refine_bad(fmt::format("refineStrokes holds more than {} points", MAX_REFINE_POINTS)));
    }
    algo::matting::brush::EdgeStroke stroke;
    stroke.points.reserve(p->size());
    for (const Value& point : *p) {
      const bool pair = point.is_array() && point.size() == 2 && point[0].is_number() && point[1].is_number();
      // The coordinates are read only once the shape is known to be right; the zeros are
      // placeholders that the !pair test rejects.
      const double x = pair ? point[0].get<double>() : 0, y = pair ? point[1].get<double>() : 0;
      // The negated comparisons also refuse NaN, for which every ordinary comparison is false.
      if (!pair || !(std::abs(x) <= MAX_COORDINATE) || !(std::abs(y) <= MAX_COORDINATE)) {
        return fail(refine_bad("stroke points must be [x,y] pairs of finite numbers"));
      }
      stroke.points.emplace_back(static_cast<float>(x), static_cast<float>(y));
    }
    stroke.size = 30;
    if (const auto size = entry.find("size"); size != entry.end()) {
      // NAN stands for a size that is not a number, so one range test refuses both a wrong type
      // and a wrong value. Unlike the settings, a size of 6000 is an error and is not clamped.
      const double s = size->is_number() ? size->get<double>() : NAN;
      if (!(s >= MIN_SIZE && s <= MAX_SIZE)) {
        return fail(refine_bad(fmt::format("stroke size must be {}..{} px", base::format_number(MIN_SIZE),
                                           base::format_number(MAX_SIZE))));
      }
      stroke.size = static_cast<float>(s);
    }
    // Without a mode the stroke keeps the default that EdgeStroke gives its add member.
    if (const auto mode = entry.find("mode"); mode != entry.end()) {
      const bool add = *mode == "add", subtract = *mode == "subtract";
      if (!add && !subtract) return fail(refine_bad("stroke mode must be add|subtract"));
      stroke.add = add;
    }
    strokes.push_back(std::move(stroke));
  }
  // The area depends on sizes as well as points, so it can be tested only once every stroke is
  // read. A list within both count limits can still be refused here.
  if (algo::matting::brush::stroke_area(strokes) > algo::matting::brush::AREA_BUDGET) {
    return fail(refine_bad("refineStrokes paint too large an area"));
  }
  return strokes;
}

// The value of the surface's default pixel as a coverage byte.
std::uint8_t default_byte(const raster::Surface& s) { return algo::selection::mask_byte(s.default_pixel().at(0)); }

// The mask refined: the selection or the active layer's mask, by the rule of `target`.
Refined refine(const engine::DocState& state, const RefineRequest& request) {
  const doc::Document& document = state.document();
  const doc::Layer* layer = state.active ? document.layer(*state.active) : nullptr;
  const raster::Surface* selection = document.selection ? &*document.selection : nullptr;
  const raster::Surface* mask = layer && layer->mask ? &layer->mask->surface : nullptr;
  // The target sets a preference, not a demand: each choice falls back to the other when its own
  // is missing. Asking for the mask of a layer that has none refines the selection instead.
  const raster::Surface* chosen = request.target_mask ? (mask ? mask : selection) : (selection ? selection : mask);
  // With neither a selection nor a mask the result is empty: no region and outside 0.
  if (!chosen) return {};
  const Rect canvas = working_rect(document);
  std::optional<algo::matting::brush::EdgeBrush> brush;
  if (!request.strokes.empty()) brush = algo::matting::brush::EdgeBrush::make(request.strokes, canvas);
  // The area comes from what the chosen mask actually stores; its default pixel is dealt with
  // separately through outside.
  const Rect area = chosen->content_bounds();
  const PixelSource source(document, state.active, request.sample_all_layers);
  const auto region = algo::matting::refine_mask_with(source.sampler(), algo::matting::surface_reader(*chosen), area, canvas,
                                                      request.settings, brush ? &*brush : nullptr, algo::matting::morph);
  Refined out{region, default_byte(*chosen)};
  if (out.outside == 0) return out;
  // A mask that shows what it does not store keeps doing so: the refined area is laid into it, and
  // the pixels of that area the refinement left at 0 stay 0 rather than taking the mask's default.
  const Rect work = algo::matting::refine_area(area, canvas, request.settings, brush ? &*brush : nullptr);
  // Nothing was worked on, so the mask is its default value everywhere.
  if (work.is_empty()) return {std::nullopt, out.outside};
  // Starts as zeros over the whole worked area. Handing back the smaller region alone would let
  // the pixels between its rectangle and the edge of work take the value of outside.
  algo::selection::Region full{std::vector<std::uint8_t>(work.area(), 0), work};
  if (region) {
    const std::size_t rw = region->rect.width();
    // Copies row by row, as the two rectangles differ in width. With work starting at (10, 20) and
    // 100 wide, a region starting at (15, 22) goes to index 2 x 100 + 5 = 205. There is no
    // clipping, so the region has to lie inside work.
    for (std::int32_t y = region->rect.y0; y < region->rect.y1; ++y) {
      std::copy_n(region->mask.data() + static_cast<std::size_t>(y - region->rect.y0) * rw, rw,
                  full.mask.data() + static_cast<std::size_t>(y - work.y0) * work.width() + (region->rect.x0 - work.x0));
    }
  }
  out.region = std::move(full);
  return out;
}

// The refined mask as an 8-bit grey surface.
raster::Surface as_surface(const Refined& r) {
  // Without a region an empty one is passed, and outside alone decides the surface.
  return algo::matting::region_surface(r.region ? *r.region : algo::selection::Region{}, r.outside);
}

// The selection a refined mask makes: selections store nothing outside what is selected, so a
// mask that covers what lies beyond its region covers the canvas there.
std::optional<raster::Surface> as_selection(const Refined& r, const Rect& canvas) {
  raster::Surface s(algo::selection::SELECTION);
  // The canvas is filled first and the region written over it afterwards. In the other order the
  // fill would wipe out the refined pixels.
  if (r.outside != 0 && !canvas.is_empty()) {
    const float v = static_cast<float>(r.outside) / 255.0f;
    s.fill_rect(canvas, std::span(&v, 1));
  }
  if (r.region && !r.region->rect.is_empty()) {
    // A layer mask can reach past the canvas but a selection made from it may not, so only the
    // shared part is copied.
    const Rect part = r.region->rect.intersect(canvas);
    if (!part.is_empty()) {
      std::vector<std::uint8_t> bytes(part.area());
      const std::size_t rw = r.region->rect.width();
      for (std::int32_t y = part.y0; y < part.y1; ++y) {
        // The source offset steps by the region's full row width and the target by the clipped
        // one. A region starting at x = -5 and clipped to 0 skips the first 5 bytes of each row.
        std::copy_n(r.region->mask.data() + static_cast<std::size_t>(y - r.region->rect.y0) * rw + (part.x0 - r.region->rect.x0),
                    part.width(), bytes.data() + static_cast<std::size_t>(y - part.y0) * part.width());
      }
      s.write_interleaved(part, bytes);
    }
  }
  s.prune();
  // A mask that selects nothing becomes no selection at all, so the document never receives an
  // empty surface from here.
  if (s.content_bounds().is_empty()) return std::nullopt;
  return s;
}

// Wording for the error that refine_edge gives for a layer without pixels.
std::string_view kind_name(doc::LayerKind kind) {
  switch (kind) {
    case doc::LayerKind::Raster: return "Pixel";
    case doc::LayerKind::Group: return "Group";
    case doc::LayerKind::Adjustment: return "Adjustment";
    case doc::LayerKind::Fill: return "Fill";
    case doc::LayerKind::Text: return "Type";
    case doc::LayerKind::Shape: return "Shape";
    case doc::LayerKind::Smart: return "Smart Object";
  }
  return "Pixel";
}

// The pixels and mask of the new layer or document.
struct Prepared {
  raster::Surface pixels;
  std::optional<doc::LayerMask> mask;
};

// Builds the pixels for all four outputs that make a layer or a document. It works on copies, so
// the source layer's pixels stay as they are.
Prepared prepare(const raster::Surface& pixels, const Refined& refined, const RefineRequest& request, bool with_mask) {
  // A missing region becomes an empty one, which leaves outside to say how much of the picture
  // shows.
  const algo::selection::Region region = refined.region ? *refined.region : algo::selection::Region{};
  const float outside = static_cast<float>(refined.outside) / 255.0f;
  raster::Surface full = request.decontaminate
                             ? algo::matting::decontaminate(pixels, region, request.settings.radius, request.amount, outside)
                             : pixels;
  // Without a mask the coverage goes into the copy itself and cannot be edited apart from the
  // pixels later.
  if (!with_mask) return {algo::matting::masked_copy(full, region, outside), std::nullopt};
  // The mask starts from the usual reveal-all settings, and only its surface is exchanged for the
  // refined one.
  doc::LayerMask mask = doc::LayerMask::reveal_all();
  mask.surface = as_surface(refined);
  return {std::move(full), std::move(mask)};
}

}  // namespace

EngineResult<RefineRequest> read_refine_request(const Value& params) {
  RefineRequest r;
  r.settings.radius = number(params, "radius", 0, 0, 250);
  r.settings.smart_radius = flag(params, "smartRadius");
  r.settings.smooth = number(params, "smooth", 0, 0, 100);
  r.settings.feather = number(params, "feather", 0, 0, 1000);
  r.settings.contrast = number(params, "contrast", 0, 0, 100);
  r.settings.shift_edge = number(params, "shiftEdge", 0, -100, 100);
  // The strokes are read before the output name, so when both are wrong the error is about the
  // strokes.
  auto strokes = read_strokes(params);
  if (!strokes) return fail(strokes.error());
  r.strokes = std::move(*strokes);
  r.decontaminate = flag(params, "decontaminate");
  r.amount = number(params, "amount", 100, 0, 100);
  // An output that is not a string is treated as absent, whereas a string that matches no name is
  // refused.
  if (const Value* o = member(params, "output"); o && o->is_string()) {
    const std::string& text = o->get_ref<const std::string&>();
    for (const auto& [name, value] : OUTPUTS) {
      if (name == text) r.output = value;
    }
    // The optional is still empty only when no row of OUTPUTS matched.
    if (!r.output) {
      return fail(refine_bad("output must be selection|layerMask|newLayer|newLayerWithMask|newDocument|newDocumentWithMask"));
    }
  }
  r.sample_all_layers = flag(params, "sampleAllLayers");
  const Value* target = member(params, "target");
  r.target_mask = target && *target == "mask";
  return r;
}

EngineResult<Value> refine_edge(Session& session, const Value& params) {
  // The strokes are refused before the document is looked at; the output name after.
  Value checked = params.is_object() ? params : Value::object();
  engine::params::reads_as_params(checked, params);
  // This first reading leaves the output out, so that with no document open a bad stroke is
  // reported as such, while a bad output name gives the missing-document error. Its result serves
  // only for that check; the second reading supplies the settings.
  Value without_output = checked;
  without_output.erase("output");
  auto request = read_refine_request(without_output);
  if (!request) return fail(request.error());
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& document = state->document();
  const doc::Layer* active = state->active ? document.layer(*state->active) : nullptr;
  auto with_output = read_refine_request(checked);
  if (!with_output) return fail(with_output.error());
  RefineRequest& r = *with_output;
  // Without an explicit output the result goes back to where it came from: to the layer mask when
  // there is no selection and the active layer has a mask, otherwise to the selection.
  RefineOutput output = r.output.value_or(!document.selection && active && active->mask ? RefineOutput::LayerMask
                                                                                        : RefineOutput::Selection);
  // Decontamination changes the colours of pixels, and a selection or a mask has none. Such a
  // request is raised to a new layer with a mask, even when the output was named explicitly.
  if (r.decontaminate && (output == RefineOutput::Selection || output == RefineOutput::LayerMask)) {
    output = RefineOutput::NewLayerWithMask;
  }
  if (output == RefineOutput::Selection || output == RefineOutput::LayerMask) r.decontaminate = false;

  Refined refined;
  try {
    // The refinement is finished before any edit starts, so running out of memory here leaves the
    // document unchanged.
    refined = refine(*state, r);
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error("refining the selection"));
  }
  // Names the output really used, which after the change above can differ from the one requested.
  const std::string name(output_name(output));

  if (output == RefineOutput::Selection) {
    const Rect canvas = working_rect(document);
    // The edit returns whether anything is still selected, and the reply passes that on. A
    // refinement that leaves nothing clears the selection and still succeeds.
    auto done = session.edit(LABEL, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<bool> {
      d.selection = as_selection(refined, canvas);
      return d.selection.has_value();
    });
    if (!done) return fail(done.error());
    return Value{{"output", name}, {"selected", *done}};
  }
  // Only the selection output works without an active layer; all the outputs from here on need
  // one.
  if (!active) return fail(EngineError::failed("no active layer"));
  // The edits find the layer again through this id, in the document handed to them, rather than
  // through the active pointer.
  const doc::LayerId id = active->id;

  if (output == RefineOutput::LayerMask) {
    auto done = session.edit(LABEL, [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
      // A background layer is turned into an ordinary one when it receives a mask: it gets a new
      // name and loses its transparency and position locks.
      if (engine::background::is_background(d, id)) {
        doc::Layer& bottom = *d.layer_mut(id);
        bottom.name = "Layer 0";
        bottom.locks.transparency = false;
        bottom.locks.position = false;
      }
      doc::Layer& layer = *d.layer_mut(id);
      raster::Surface surface = as_surface(refined);
      // An existing mask gets only a new surface, so its other settings survive. A layer without
      // one gets a fresh mask.
      if (layer.mask) {
        layer.mask->surface = std::move(surface);
      } else {
        doc::LayerMask mask = doc::LayerMask::reveal_all();
        mask.surface = std::move(surface);
        layer.mask = std::move(mask);
      }
      // The selection is dropped in the same edit that writes the mask, so both belong to one
      // step.
      d.selection.reset();
      return {};
    });
    if (!done) return fail(done.error());
    return Value{{"output", name}, {"layer", id.value}, {"selected", false}};
  }

  // These four outputs copy the active layer's own pixels. With sampleAllLayers the refinement may
  // look at the whole picture, but the copy still comes from this one layer.
  const raster::Surface* pixels = active->surface();
  if (!pixels) {
    const doc::LayerKind kind = active->content.kind();
    return fail(EngineError::failed(fmt::format("the active layer is {} {} layer without pixels",
                                                kind == doc::LayerKind::Adjustment ? "an" : "a", kind_name(kind))));
  }
  const bool with_mask = output == RefineOutput::NewLayerWithMask || output == RefineOutput::NewDocumentWithMask;
  Prepared prepared;
  try {
    // Preparing outside the edit means that a failed allocation is reported before the document is
    // touched.
    prepared = prepare(*pixels, refined, r, with_mask);
  } catch (const std::bad_alloc&) {
    return fail(engine::allocation::error("copying pixels"));
  }

  if (output == RefineOutput::NewLayer || output == RefineOutput::NewLayerWithMask) {
    const std::string copy = document.copy_name(active->name.str());
    auto done = session.edit(LABEL, [&](doc::Document& d, std::optional<doc::LayerId>& slot) -> EngineResult<doc::LayerId> {
      // Moves the prepared pixels and mask out, so this edit can run only once for each prepare.
      doc::Layer layer(copy, doc::LayerContent(std::move(prepared.pixels)));
      layer.mask = std::move(prepared.mask);
      const doc::LayerId made = d.insert_above(id, std::move(layer));
      // The source layer is hidden, not removed, so the refined copy shows in its place and the
      // original stays available.
      d.layer_mut(id)->visible = false;
      d.selection.reset();
      slot = made;
      return made;
    });
    if (!done) return fail(done.error());
    return Value{{"output", name}, {"layer", done->value}, {"selected", false}};
  }

  // The new document takes the size, mode and depth of the old one, so the pixels keep their
  // coordinates and format. Resolution, profiles, colour table and duotone follow, as the copied
  // values depend on them for their look.
  doc::Document made("Untitled", document.size.width, document.size.height, document.mode, document.depth);
  made.resolution_dpi = document.resolution_dpi;
  made.resolution_given = document.resolution_given;
  doc::give_profiles(document, made);
  made.color_table = document.color_table;
  made.duotone = document.duotone;
  doc::Layer layer(active->name.str(), doc::LayerContent(std::move(prepared.pixels)));
  layer.mask = std::move(prepared.mask);
  // The id is taken before the layer is moved into the list, because the reply and the active
  // layer below still need it.
  const doc::LayerId layer_id = layer.id;
  made.layers.push_back(std::move(layer));
  // Everything wanted from the old document has been copied by now. After this call only the index
  // and the layer id are used.
  const std::size_t index = session.add_document(std::move(made), std::nullopt);
  if (engine::DocState* opened = session.active_doc()) {
    // Makes the copied layer the active one, which relies on the added document now being the
    // session's active document.
    opened->active = layer_id;
  }
  return Value{{"output", name}, {"document", index}, {"layer", layer_id.value}, {"selected", false}};
}

}  // namespace ostrel::cmds::smartselect_cmds
