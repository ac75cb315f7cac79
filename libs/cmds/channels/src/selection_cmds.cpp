/*
 * Moves coverage between the selection and channels: saving it to an alpha channel, loading it
 * from any channel source, and entering or leaving Quick Mask mode. Saving and loading combine old
 * and new values by an operation name. The work is done inside session edits that first ask
 * admit_parts for room, then go through the canvas a part at a time and build a separate surface.
 * That surface replaces the old one only when all parts are done, because the old one is still
 * being read. A selection without tiles is stored as no selection at all.
 */
#include "selection_cmds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "alpha_cmds.hpp"
#include "channel_cmds.hpp"
#include "channel_refs.hpp"
#include "channel_sources.hpp"
#include "ostrel/algo/selection/mask.hpp"
#include "ostrel/base/nearest_name.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/allocation.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::selection_cmds {
namespace {

using base::json::Value;
using channel_cmds::bad;
using channel_cmds::ChannelRef;
using channel_cmds::Plane;
using engine::EngineError;
using engine::EngineResult;
using engine::fail;
using engine::Session;
using engine::channel_view::ChannelTargetKind;

constexpr std::string_view SAVE = "select.saveSelection";
constexpr std::string_view LOAD = "select.loadSelection";

// A missing operation, or one that isn't a string, takes the caller's default: "new" for saving
// and "replace" for loading.
std::string operation_of(const Value& params, std::string_view fallback) {
  const Value* v = engine::params::member(params, "operation");
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

std::string trimmed(std::string text) {
  // The test takes an unsigned char because isspace is undefined for the negative values that
  // bytes of UTF-8 text have where char is signed.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.pop_back();
  text.erase(text.begin(), std::ranges::find_if_not(text, blank));
  return text;
}

// IEEE maxNum/minNum: a NaN operand gives the other.
float max_num(float a, float b) {
  // std::max alone compares with <, which is false for NaN, so its result would depend on the
  // order of the operands.
  return std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
}
float min_num(float a, float b) {
  return std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
}

// Writes the active document's selection into a channel of the destination document, which may be
// another open one. The destination is made active for the edit and the former document is
// restored afterwards.
EngineResult<Value> save_selection(Session& session, const Value& params) {
  const std::string op = operation_of(params, "new");
  static constexpr std::string_view OPS[] = {"new", "replace", "add", "subtract", "intersect"};
  if (std::ranges::find(OPS, op) == std::end(OPS)) return fail(bad(SAVE, fmt::format("unknown operation `{}`", base::echoed(op))));
  auto destination = channel_cmds::doc_index(session, params);
  if (!destination) return fail(std::move(destination.error()));
  const engine::DocState* active = session.active_doc();
  if (!active) return fail(EngineError::no_document());
  const doc::Document& source = active->document();
  const geom::Rect canvas = channel_cmds::canvas_of(source);
  const raster::Surface* selection = source.selection ? &*source.selection : nullptr;
  const doc::Document& target = session.docs[*destination].document();
  // Both are walked with the same canvas rectangle and combined pixel by pixel, so the sizes must
  // match exactly.
  if (target.size.width != source.size.width || target.size.height != source.size.height)
    return fail(bad(SAVE, "the destination document must have the same size"));
  const Value* channel = engine::params::member(params, "channel");
  const Value* name_value = engine::params::member(params, "name");
  std::optional<std::string> name;
  if (name_value && name_value->is_string()) {
    // A name of nothing but blanks counts as none: a new channel then gets a generated name and an
    // existing one keeps its own.
    std::string t = trimmed(name_value->get<std::string>());
    if (!t.empty()) name = std::move(t);
  }

  const std::size_t previous = *session.active;
  // session.edit works on the active document, hence the switch; `source` and `selection` were
  // taken before it and still refer to the former one.
  session.set_active(*destination);
  std::size_t written = 0;
  std::string written_name;
  auto done = session.edit("Save Selection", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const color::PixelFormat format{color::ColorMode::Grayscale, document.depth, false};
    // A missing, null or "new" channel asks for a new one; anything else must resolve to an
    // existing alpha channel of the destination.
    const bool fresh = !channel || channel->is_null() || (channel->is_string() && channel->get_ref<const std::string&>() == "new");
    std::optional<std::size_t> entry;
    if (!fresh) {
      const std::optional<ChannelRef> ref = channel_cmds::parse_ref(*channel, document);
      if (!ref || ref->kind != ChannelRef::Kind::Alpha || ref->index >= document.channels.size())
        return fail(bad(SAVE, "`channel` must be \"new\" or an existing alpha channel"));
      entry = static_cast<std::size_t>(ref->index);
    }
    // The selection's mask and the channel's values over a part, and the samples written.
    if (auto room = channel_cmds::admit_parts(canvas, 3 * sizeof(float),
                                              engine::allocation::surface_bytes(canvas, format), "Save Selection");
        !room)
      return room;
    // The operation "new" makes a channel even when an existing one is named, though that
    // reference has still been checked above. Without an existing channel every operation ends
    // here, as there is nothing to combine with.
    if (!entry || op == "new") {
      doc::AlphaChannel made;
      made.name = name ? *name : alpha_cmds::next_alpha_name(document, "Alpha");
      made.surface = channel_cmds::selection_surface(selection, canvas, format);
      // The size before the push is the index the new channel will have.
      written = document.channels.size();
      written_name = made.name;
      document.channels.push_back(std::move(made));
      return {};
    }
    doc::AlphaChannel& ch = document.channels[*entry];
    raster::Surface combined(format);
    for (const geom::Rect& part : channel_cmds::parts_of(canvas)) {
      Plane values = channel_cmds::read_plane(ch.surface, part);
      const Plane mask = algo::selection::mask_from_surface(selection, part);
      for (std::size_t k = 0; k < values.size(); ++k) {
        // With a channel value of 0.75 and a selection of 0.5, replace gives 0.5, add 0.75,
        // subtract 0.25 and intersect 0.5. Add and intersect take the larger and the smaller
        // value, so partly selected edges don't build up, and subtract stops at 0. The last branch
        // can only be "intersect", since other names were refused or handled before.
        const float c = values[k], s = mask[k];
        if (op == "replace") values[k] = s;
        else if (op == "add") values[k] = max_num(c, s);
        else if (op == "subtract") values[k] = max_num(c - s, 0.0f);
        else values[k] = min_num(c, s);
      }
      channel_cmds::write_plane(combined, values, part);
    }
    combined.prune();
    // Swapped in after the loop, because each part reads the channel's old values.
    ch.surface = std::move(combined);
    if (name) ch.name = *name;
    written = *entry;
    written_name = ch.name;
    return {};
  });
  // Comes before the test of `done`, so that a refused edit also gives the user's document back as
  // the active one.
  session.set_active(previous);
  if (!done) return fail(std::move(done.error()));
  return Value{{"channel", written}, {"document", *destination}, {"name", written_name}};
}

EngineResult<Value> load_selection(Session& session, const Value& params) {
  const std::string op = operation_of(params, "replace");
  // The code that combine takes: 0 replaces, 1 adds, 2 subtracts and 3 intersects. "new" and
  // "replace" mean the same for a selection, as a document holds only one.
  std::uint8_t mode = 0;
  if (op == "new" || op == "replace") mode = 0;
  else if (op == "add") mode = 1;
  else if (op == "subtract") mode = 2;
  else if (op == "intersect") mode = 3;
  else return fail(bad(LOAD, fmt::format("unknown operation `{}`", base::echoed(op))));
  if (!engine::params::has(params, "channel")) return fail(bad(LOAD, "missing `channel`"));
  // A copy, because "targeted" is rewritten below into a reference that resolve_source can read.
  Value spec = params;
  engine::params::reads_as_params(spec, params);
  if (spec["channel"] == "targeted") {
    const engine::DocState* state = session.active_doc();
    if (!state) return fail(EngineError::no_document());
    // The panel's target becomes the matching reference: a colour turns into an object such as
    // {"color": 1}, an alpha channel into its bare index, and the others into their names.
    const auto& t = state->view.target;
    switch (t.kind) {
      case ChannelTargetKind::Composite:
        spec["channel"] = "composite";
        break;
      case ChannelTargetKind::Color:
        spec["channel"] = Value{{"color", t.index}};
        break;
      case ChannelTargetKind::Alpha:
        spec["channel"] = t.index;
        break;
      case ChannelTargetKind::LayerMask:
        spec["channel"] = "mask";
        break;
      case ChannelTargetKind::VectorMask:
        spec["channel"] = "vectorMask";
        break;
    }
  }
  // Asks for grey, so the source gives exactly one plane and the loop can take the front one. A
  // bad reference is refused here, before any edit starts.
  auto source = channel_cmds::resolve_source(session, spec, LOAD, true);
  if (!source) return fail(std::move(source.error()));
  const engine::DocState* state = session.active_doc();
  // Parsed once more only to choose the label of the edit.
  const std::optional<ChannelRef> ref = channel_cmds::parse_ref(spec["channel"], state->document());
  const std::string_view label = ref && ref->kind == ChannelRef::Kind::LayerMask      ? "Load Layer Mask"
                                 : ref && ref->kind == ChannelRef::Kind::Transparency ? "Load Transparency"
                                                                                      : "Load Selection";
  bool selected = false;
  auto done = session.edit(label, [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    const geom::Rect canvas = channel_cmds::canvas_of(document);
    // The source's plane and the current selection's mask over a part.
    if (auto room = channel_cmds::admit_parts(canvas, 2 * sizeof(float),
                                              engine::allocation::surface_bytes(canvas, algo::selection::SELECTION),
                                              label);
        !room)
      return room;
    // Made once outside the loop, so that what it prepares for one part serves the following ones.
    channel_cmds::SourceReader reader(*source);
    const raster::Surface* current = document.selection ? &*document.selection : nullptr;
    raster::Surface combined(algo::selection::SELECTION);
    for (const geom::Rect& part : channel_cmds::parts_of(canvas)) {
      auto planes = reader.planes(part);
      if (!planes) return fail(std::move(planes.error()));
      // The parts are made of whole tiles, so the tiles of one part don't overlap those of
      // another. A part for which combine gives nothing adds no tiles.
      if (auto made = algo::selection::combine(current, planes->front(), part, mode))
        combined.put_tiles(made->tiles());
    }
    // Without this, a document whose whole selection was subtracted would still hold a selection,
    // only an empty one.
    if (combined.tiles().empty()) {
      document.selection.reset();
    } else {
      document.selection = std::move(combined);
    }
    // Passed out of the edit to tell the caller whether anything is selected now.
    selected = document.selection.has_value();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"selected", selected}};
}

// Loads the composite folded to grey; as no operation is given, it replaces the current selection.
EngineResult<Value> load_luminosity(Session& session, const Value&) {
  return load_selection(session, Value{{"channel", "composite"}});
}

// Quick Mask mode: the selection becomes the grey "Quick Mask" channel, and back.
EngineResult<Value> quick_mask(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const bool on_now = state->document().quick_mask.has_value();
  const Value* on = engine::params::member(params, "on");
  // Without a boolean `on` the command toggles. Asking for the state already in force returns at
  // once and makes no edit.
  const bool wanted = on && on->is_boolean() ? on->get<bool>() : !on_now;
  if (wanted == on_now) return Value{{"quickMask", on_now}};
  if (wanted) {
    const engine::channel_view::QuickMaskOptions options = session.quick_mask_options;
    auto done = session.edit("Edit in Quick Mask", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
      const color::PixelFormat format{color::ColorMode::Grayscale, document.depth, false};
      const geom::Rect canvas = channel_cmds::canvas_of(document);
      doc::AlphaChannel mask;
      mask.name = "Quick Mask";
      if (document.selection) {
        if (auto room = channel_cmds::admit_parts(canvas, 2 * sizeof(float),
                                                  engine::allocation::surface_bytes(canvas, format), "Edit in Quick Mask");
            !room)
          return room;
        mask.surface = channel_cmds::selection_surface(&*document.selection, canvas, format);
      } else {
        mask.surface = raster::Surface(format);
        // With no selection to show, the mask starts as the blank of the setting: 1 everywhere for
        // masked areas, and no fill for selected ones.
        if (options.indicates == doc::ColorIndicates::MaskedAreas) {
          const float one[1] = {1};
          mask.surface.fill_rect(canvas, one);
        }
      }
      mask.color = options.color;
      mask.opacity = options.opacity;
      mask.indicates = options.indicates;
      // Remembers that nothing was selected on entry, which leaving the mode needs. It must be
      // read before the selection is reset below.
      document.quick_mask_unselected = !document.selection.has_value();
      document.quick_mask = std::move(mask);
      document.selection.reset();
      return {};
    });
    if (!done) return fail(std::move(done.error()));
    // The composite is what routes the panel's commands to the Quick Mask.
    channel_cmds::target(session, ChannelTargetKind::Composite, 0);
    return Value{{"quickMask", true}};
  }
  auto done = session.edit("Exit Quick Mask", [&](doc::Document& document, std::optional<doc::LayerId>&) -> EngineResult<void> {
    // Taken out of the document first; from here on the edit works on its own copy of the mask.
    doc::AlphaChannel mask = std::move(*document.quick_mask);
    document.quick_mask.reset();
    const geom::Rect canvas = channel_cmds::canvas_of(document);
    // The mask's values over a part.
    if (auto room = channel_cmds::admit_parts(canvas, sizeof(float),
                                              engine::allocation::surface_bytes(canvas, algo::selection::SELECTION),
                                              "Exit Quick Mask");
        !room)
      return room;
    // Half of one 8-bit step: an untouched all-selected mask reads as "nothing was selected".
    constexpr float NEAR_ONE = 1.0f / 510.0f;
    // Only a mask entered without a selection and showing masked areas starts out full. Under the
    // other setting a full mask was painted by hand and must stay a selection of everything.
    bool untouched = document.quick_mask_unselected && mask.indicates == doc::ColorIndicates::MaskedAreas;
    raster::Surface selection(algo::selection::SELECTION);
    for (const geom::Rect& part : channel_cmds::parts_of(canvas)) {
      const Plane plane = channel_cmds::read_plane(mask.surface, part);
      // Once one part differs, later parts skip the scan. A value of 254/255 is about 0.0039 away
      // from 1, more than the 0.00196 allowed, so a single 8-bit step of paint counts as a change.
      untouched = untouched && std::ranges::all_of(plane, [](float v) { return std::abs(v - 1.0f) <= NEAR_ONE; });
      // Mode 0 with no current selection takes the mask's values as they are, without combining
      // them with anything.
      if (auto made = algo::selection::combine(nullptr, plane, part, 0)) selection.put_tiles(made->tiles());
    }
    // An untouched mask would otherwise turn "no selection" into a selection of the whole canvas.
    if (untouched || selection.tiles().empty()) {
      document.selection.reset();
    } else {
      document.selection = std::move(selection);
    }
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"quickMask", false}};
}

}  // namespace

// Only saving is gated on a selection; loading and Quick Mask need just a document, since both
// have a meaning when nothing is selected.
void install(engine::Installer& in) {
  in.bind("select.editInQuickMaskMode", engine::commands::has_doc, quick_mask);
  in.bind("select.saveSelection", channel_cmds::has_selection, save_selection)
      .own_words("select.saveSelection", {"channel"});
  in.bind("select.loadSelection", engine::commands::has_doc, load_selection)
      .own_words("select.loadSelection", {"channel"});
  in.bind("select.loadLuminosity", engine::commands::has_doc, load_luminosity);
}

}  // namespace ostrel::cmds::selection_cmds
