// Paste, Paste in Place and New from Clipboard: the clipboard's pixels or layers back into a
// document, a mask or a channel, or into a new document of their own.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "channel_clip.hpp"
#include "edit_cmds.hpp"
#include "linked_records.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/color/layer_mode.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/color_state.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/services.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/step_notes.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::cmds::edit_cmds {

using base::json::Value;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;

namespace {

// The availability checks and the commands themselves report an empty clipboard with this same
// text.
constexpr std::string_view EMPTY_CLIPBOARD = "the clipboard is empty";

// Asks for a clip but not for a document, since paste without an open document turns the clip into
// a new one.
Enabled has_clip_only(const Session& session) {
  if (!session.clipboard) return std::unexpected(std::string(EMPTY_CLIPBOARD));
  return {};
}

// For the command that needs a target document. The missing document is reported before the empty
// clipboard.
Enabled has_clip(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document open"));
  return has_clip_only(session);
}

// The clamp comes before the cast because converting a double beyond the int32 range is undefined
// behaviour. Examples: 149.5 gives 150, -2.5 gives -3, and 3e9 gives 2147483647.
std::int32_t nearest_i32(double v) {
  // Halves away from zero, saturating at the ends of the range.
  return static_cast<std::int32_t>(std::clamp(std::round(v), -2147483648.0, 2147483647.0));
}

// The clip's pixels in the layer format of the document.
raster::Surface in_format(raster::Surface pixels, const color::PixelFormat& format) {
  // The surface is taken by value, so one that already has the format is handed straight back
  // without conversion.
  if (pixels.format() == format) return pixels;
  return pixels.convert(format);
}

// Builds the document completely, with its one layer, resolution and profile, before it is added
// to the session. Every failure returns before that point, so no half-made document shows up. It
// also serves paste when no document is open.
EngineResult<Value> new_from_clipboard(Session& session) {
  if (!session.clipboard) return fail(EngineError::failed(std::string(EMPTY_CLIPBOARD)));
  const engine::Clip clip = *session.clipboard;
  const Rect b = clip.bounds;
  if (b.is_empty()) return fail(EngineError::failed("the clipboard image has no size"));
  // The origin is negated below, and the negative of INT32_MIN does not fit in an int32.
  if (b.x0 == INT32_MIN || b.y0 == INT32_MIN) {
    return fail(
        EngineError::failed("the clipboard origin is outside the coordinate range for a new document"));
  }
  // Moves the clip's top left corner to 0, 0. Bounds from (10, 20) to (110, 70) are shifted by
  // -10, -20 and give a document of 100 by 50.
  raster::Surface pixels = (b.x0 == 0 && b.y0 == 0) ? clip.pixels : clip.pixels.translated(-b.x0, -b.y0, b);
  const color::PixelFormat clip_format = clip.pixels.format();
  doc::Document document("Untitled", static_cast<std::uint32_t>(b.width()),
                         static_cast<std::uint32_t>(b.height()), clip_format.mode, clip_format.sample);
  // A resolution that is absent, not finite, zero or negative is ignored, and the document keeps
  // the one it was constructed with.
  if (clip.resolution && std::isfinite(*clip.resolution) && *clip.resolution > 0) {
    document.resolution_dpi = *clip.resolution;
    document.resolution_given = clip.resolution_given;
  }
  color::PixelFormat format = clip_format;
  // The layer gets an alpha channel even when the clip has none; in_format then converts the
  // pixels. Mode and sample type stay those of the clip.
  format.alpha = true;
  doc::Layer layer = doc::Layer::raster(document.next_layer_name("Layer"), format);
  *layer.content.raster() = in_format(std::move(pixels), format);
  document.layers.push_back(std::move(layer));
  // Linear light is what its profile says it is: untagged, the samples would read as encoded ones.
  if (clip.space.linear() && clip.space.mode() == color::layer_mode(clip_format.mode) &&
      clip.space.depth() == clip_format.sample) {
    // Reached only when the space's mode and depth also match the clip's pixels, so a profile for
    // another format is not attached to them.
    document.icc_profile = clip.space.icc();
    document.profile_before_linear = clip.space.entered();
  }
  const std::size_t index = session.add_document(std::move(document), std::nullopt);
  // active_doc() is taken to be the document just added, so this has to stay after add_document.
  session.active_doc()->saved_revision = 0;
  return Value{{"document", index}, {"width", b.width()}, {"height", b.height()}};
}

// The copies' patterns and linked-file records that the target lacks, for appending to it.
struct Carried {
  // Patterns of the copies whose id the target does not have.
  std::vector<doc::Pattern> patterns;
  // Linked-file blocks cut down to the records the target does not hold; a block with no such
  // record is left out.
  std::vector<doc::PsdBlock> blocks;
};

// Only reads both documents and collects what has to be appended. paste_layers calls it before its
// edit, which is what makes the error texts true when they say that the document was not changed.
EngineResult<Carried> carried_side_data(const doc::Document& copies, const doc::Document& target) {
  Carried out;
  for (const doc::Pattern& p : copies.patterns) {
    // Patterns are matched by id alone; one with a known id is not carried, even if its content
    // differs.
    if (std::ranges::none_of(target.patterns, [&](const doc::Pattern& q) { return q.id == p.id; }))
      out.patterns.push_back(p);
  }
  for (const doc::PsdBlock& block : copies.metadata.psd_global_blocks) {
    if (!linked_records::is_linked_block(block.key)) continue;
    const auto& held = target.metadata.psd_global_blocks;
    // A block the target holds in full is settled here without splitting it into records.
    if (std::ranges::any_of(
            held, [&](const doc::PsdBlock& t) { return t.key == block.key && t.data == block.data; }))
      continue;
    // A record the target already holds byte for byte is not added again.
    std::vector<std::vector<std::uint8_t>> present;
    // Collects the records of all the target's blocks with this key. The same record under another
    // linked key does not count as present.
    for (const doc::PsdBlock& t : held) {
      if (t.key != block.key) continue;
      // select serves purely as a reader here: the callback accepts each record and keeps a copy
      // of its bytes for the comparison below, and the block it returns is not used. A target
      // block that cannot be read stops the paste as well.
      auto listed =
          linked_records::select(t.data, [&](std::string_view, std::span<const std::uint8_t> record) {
            present.emplace_back(record.begin(), record.end());
            return true;
          });
      if (!listed) {
        return fail(EngineError::failed(fmt::format(
            "Could not paste smart-object contents: {}; the document was not changed", listed.error())));
      }
    }
    // If the target holds records A and B and the copied block holds B and C, the result is a
    // block with C alone. Records are compared by their whole bytes, not by id, so a changed file
    // under a known id is still added.
    auto kept =
        linked_records::select(block.data, [&](std::string_view, std::span<const std::uint8_t> record) {
          return std::ranges::none_of(
              present, [&](const std::vector<std::uint8_t>& p) { return std::ranges::equal(p, record); });
        });
    if (!kept) {
      return fail(EngineError::failed(fmt::format(
          "Could not paste smart-object contents: {}; the document was not changed", kept.error())));
    }
    // Nothing is left when the target already has every record, perhaps spread over several
    // blocks; an empty block is not appended.
    if (!*kept || (*kept)->empty()) continue;
    out.blocks.push_back(doc::PsdBlock{block.key, std::move(*kept), block.signature});
  }
  return out;
}

// Pastes the clip's layers as layers. Everything that can fail on the clip's side, placing the
// copies and gathering patterns and linked files, happens before the edit begins.
EngineResult<Value> paste_layers(Session& session, const doc::Document& scratch, std::int32_t dx,
                                 std::int32_t dy) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  // The changes go into a copy, as the scratch document belongs to the clip and has to serve the
  // next paste unchanged.
  doc::Document copies = scratch;
  // Fresh ids for each paste, so that pasting twice, or back into the source document, does not
  // bring in layers with ids already in use.
  for (doc::Layer& layer : copies.layers) layer.reassign_ids();
  if (auto placed = engine::services().place_copies(session, copies, state->document(), dx, dy); !placed)
    return fail(std::move(placed.error()));
  // Runs after place_copies because it has to look at the copies in the state that step leaves
  // them.
  auto carried = carried_side_data(copies, state->document());
  if (!carried) return fail(std::move(carried.error()));
  // The state before the edit, kept for note_insert once the paste is done.
  const doc::Document before = state->document();
  std::optional<doc::LayerId> top;
  auto done = session.edit(
      "Paste", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        std::ranges::copy(carried->patterns, std::back_inserter(document.patterns));
        std::ranges::copy(carried->blocks, std::back_inserter(document.metadata.psd_global_blocks));
        // An active id that no longer names a layer is treated as no anchor.
        std::optional<doc::LayerId> anchor = active && document.layer(*active) ? active : std::nullopt;
        // `top` lives outside the callback, so it is cleared to hold only what this run inserts.
        top.reset();
        // Each layer goes above the one before it, which keeps their order: L1 and L2 pasted over
        // A end up as A, L1, L2 from below, and L2 becomes the active layer.
        for (doc::Layer& layer : copies.layers) {
          const doc::LayerId id = document.insert_above(anchor, std::move(layer));
          anchor = id;
          top = id;
        }
        document.selection.reset();
        // With no layer to insert, the paste fails only when no layer is active either; otherwise
        // the active layer stays.
        if (!top && !active) return fail(EngineError::failed("nothing to paste"));
        if (top) active = top;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  if (top) select_only(session, *top);
  engine::step_notes::note_insert(session, before);
  const engine::DocState& after = *session.active_doc();
  // The id 0 stands for no layer.
  return Value{{"layer", top ? top->value : (after.active ? after.active->value : 0)}, {"offset", {dx, dy}}};
}

// Pastes the clip as one new raster layer. It needs an open document, which paste has checked
// before calling it.
EngineResult<Value> paste_pixels(Session& session, const engine::Clip& clip, std::int32_t dx,
                                 std::int32_t dy) {
  const engine::DocState* state = session.active_doc();
  const doc::Document before = state->document();
  const color::PixelFormat format = layer_format(before);
  doc::Layer layer = doc::Layer::raster(before.next_layer_name("Layer"), format);
  // The layer takes the pixels as clip_pixels prepares them for this document, not clip.pixels as
  // they are. A failure here returns before the edit.
  auto pixels = engine::clip_pixels(clip, before, engine::carry_options(session.color.settings));
  if (!pixels) return fail(std::move(pixels.error()));
  *layer.content.raster() = shifted(*pixels, dx, dy);
  // The id is noted now because the layer is moved into the document inside the edit.
  const doc::LayerId id = layer.id;
  auto done = session.edit(
      "Paste", [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        const std::optional<doc::LayerId> anchor = active && document.layer(*active) ? active : std::nullopt;
        document.insert_above(anchor, std::move(layer));
        document.selection.reset();
        active = id;
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  select_only(session, id);
  engine::step_notes::note_insert(session, before);
  return Value{{"layer", id.value}, {"offset", {dx, dy}}};
}

// Chooses the destination, and the order of the tests matters. No document gives a new one; a
// target other than pixels goes to paste_to_target; with no target named, a colour channel in view
// takes the paste; what remains becomes layers or a single pixel layer.
EngineResult<Value> paste(Session& session, const Value& params, bool in_place) {
  if (!session.clipboard) return fail(EngineError::failed(std::string(EMPTY_CLIPBOARD)));
  const engine::Clip clip = *session.clipboard;
  const engine::DocState* state = session.active_doc();
  if (!state) return new_from_clipboard(session);
  if (engine::channel_view::target_of(params).kind != engine::channel_view::EditTarget::Kind::Pixels)
    return paste_to_target(session, params, in_place, nullptr, "Paste");
  // A named target overrides the view: asking for the pixels while a colour channel is shown still
  // pastes a layer.
  const bool named = engine::params::has(params, "target");
  if (!named && state->view.target.kind == engine::channel_view::ChannelTargetKind::Color) {
    return channel_clip::paste(session, params, static_cast<std::size_t>(state->view.target.index), in_place,
                               nullptr, "Paste");
  }
  const auto [dx, dy] = paste_offset(clip, canvas_of(state->document()), params, in_place);
  // The clip's layers are used only if the document's mode can carry layers; otherwise its pixels
  // are pasted as one layer.
  if (clip.layers && carries_layers(state->document().mode))
    return paste_layers(session, *clip.layers, dx, dy);
  return paste_pixels(session, clip, dx, dy);
}

EngineResult<Value> paste_cmd(Session& session, const Value& params) {
  return paste(session, params, false);
}

EngineResult<Value> paste_in_place(Session& session, const Value& params) {
  return paste(session, params, true);
}

EngineResult<Value> new_from_clipboard_cmd(Session& session, const Value&) {
  return new_from_clipboard(session);
}

}  // namespace

// Returns how far the clip has to move. A clip that lies wholly inside the area stays put unless
// `center` is given; any other is centred. On a 400 by 300 canvas, a clip from (500, 0) to (600,
// 100) has its centre at 550, 50 and moves by -350, 100 to reach 200, 150.
std::pair<std::int32_t, std::int32_t> paste_offset(const engine::Clip& clip, const Rect& area,
                                                   const Value& params, bool in_place) {
  // Pasting in place keeps the clip's coordinates, so `center` has no effect there, even if the
  // clip lies off the canvas.
  if (in_place) return {0, 0};
  const Rect& b = clip.bounds;
  Rect inside = b.intersect(area);
  // An empty overlap becomes the plain Rect{}, so below it equals the clip's bounds only if those
  // are the same empty rectangle.
  if (inside.is_empty()) inside = Rect{};
  const Value* given = engine::params::member(params, "center");
  if (inside == b && !given) return {0, 0};
  // Widening to double before adding avoids int32 overflow for coordinates near the ends of the
  // range.
  double cx = (static_cast<double>(area.x0) + area.x1) / 2.0;
  double cy = (static_cast<double>(area.y0) + area.y1) / 2.0;
  if (given) {
    const Value& center = *given;
    // A value that is no list, such as "middle", leaves the canvas centre in place, yet it still
    // moves a clip that lay inside: bounds of 100 by 50 at the origin move by 150, 125 on a 400 by
    // 300 canvas. A coordinate that is not a number counts as 0.
    if (center.is_array() && center.size() >= 2) {
      cx = center[0].is_number() ? center[0].get<double>() : 0.0;
      cy = center[1].is_number() ? center[1].get<double>() : 0.0;
    }
  }
  return {nearest_i32(cx - (static_cast<double>(b.x0) + b.x1) / 2.0),
          nearest_i32(cy - (static_cast<double>(b.y0) + b.y1) / 2.0)};
}

raster::Surface shifted(const raster::Surface& surface, std::int32_t dx, std::int32_t dy) {
  if (dx == 0 && dy == 0) return surface;
  return surface.translated(dx, dy, surface.content_bounds());
}

// Composites the clip's pixels onto the surface that `params` names, such as a mask, without
// adding a layer. `mask` may be null for an unmasked paste, and `label` names the edit.
EngineResult<Value> paste_to_target(Session& session, const Value& params, bool in_place,
                                    const raster::Surface* mask, std::string_view label) {
  if (!session.clipboard) return fail(EngineError::failed(std::string(EMPTY_CLIPBOARD)));
  const engine::Clip clip = *session.clipboard;
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const auto [dx, dy] = paste_offset(clip, canvas_of(state->document()), params, in_place);
  const raster::Surface pixels = shifted(clip.pixels, dx, dy);
  // The shifted content cut to the canvas; pixels that land outside it are not composited.
  const Rect area = clip_to_canvas(state->document(), pixels.content_bounds());
  auto done = session.edit(
      label, [&](doc::Document& document, std::optional<doc::LayerId>& active) -> EngineResult<void> {
        // The surface is looked up inside the edit so that it belongs to the document being
        // changed.
        auto target = engine::paint_target::target_surface(document, active, params);
        if (!target) return fail(std::move(target.error()));
        // If nothing lands on the canvas, the command still succeeds: no pixel is blended, but the
        // selection is cleared.
        if (!area.is_empty()) {
          if (auto blended = engine::pixels::composite_over(*target->surface, pixels, area, mask); !blended)
            return blended;
        }
        target->surface->prune();
        document.selection.reset();
        return {};
      });
  if (!done) return fail(std::move(done.error()));
  // The target is reported back just as the caller gave it, or as null when none was named.
  const Value* given = engine::params::member(params, "target");
  const Value target = given ? *given : Value();
  return Value{{"target", target}, {"offset", {dx, dy}}};
}

namespace {

// Sends a masked paste to the given channel, or without one to the target in `params`. Neither is
// in place, so `center` is obeyed.
EngineResult<Value> paste_through_mask(Session& session, const Value& params, std::optional<std::size_t> channel,
                                       const raster::Surface& mask, std::string_view label) {
  if (channel) return channel_clip::paste(session, params, *channel, false, &mask, label);
  return paste_to_target(session, params, false, &mask, label);
}

// The point to centre on, or the canvas centre by its word: another text or a list of another length
// says neither, and would be taken for the canvas centre unasked. The check holds the rest (the
// points' numbers, the types).
std::optional<EngineError> center_refusal(const Value& params) {
  const Value* center = engine::params::member(params, "center");
  if (!center || !(center->is_string() || center->is_array())) return std::nullopt;
  // Accepts "middle" and [10, 20]; refuses "left" and [1, 2, 3]. Values that are neither text nor
  // list have already passed above.
  if (center->is_string() ? *center == "middle" : center->size() == 2) return std::nullopt;
  return engine::params::bad("edit.paste", fmt::format("`center` must be [x, y] or \"middle\", not {}",
                                                       engine::params::compact(*center)));
}

}  // namespace

// edit.paste is available without a document because it can create one, while Paste in Place needs
// one. The masked paste is no command but a service for other code to call.
void install_paste(engine::Installer& in) {
  in.services().paste_through_mask = paste_through_mask;
  in.bind("edit.paste", has_clip_only, paste_cmd).own_reader("edit.paste", center_refusal);
  in.bind("file.newFromClipboard", has_clip_only, new_from_clipboard_cmd);
  in.bind("edit.pasteSpecial.pasteInPlace", has_clip, paste_in_place);
}

}  // namespace ostrel::cmds::edit_cmds
