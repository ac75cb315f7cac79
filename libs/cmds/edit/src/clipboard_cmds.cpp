// Cut, Copy and Copy Merged: what the session's one clipboard holds, and the lift and clear routines
// that Layer via Copy and Cut share.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "channel_clip.hpp"
#include "edit_cmds.hpp"
#include "linked_records.hpp"
#include "ostrel/algo/fill/blend.hpp"
#include "ostrel/base/json.hpp"
#include "ostrel/compose/render.hpp"
#include "ostrel/doc/canvas.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/engine/background.hpp"
#include "ostrel/engine/channel_view.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/paint_target.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/pixels.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/raster/surface.hpp"
#include "ostrel/raster/tile_driver.hpp"

namespace ostrel::cmds::edit_cmds {

using base::json::Value;
using engine::EngineError;
using engine::fail;
using engine::Session;
using geom::Rect;
namespace tiles = raster::tile_driver;

namespace {

bool contains(const std::vector<doc::LayerId>& ids, doc::LayerId id) {
  return std::ranges::find(ids, id) != ids.end();
}

constexpr std::string_view EMPTY_COPY = "Could not copy: the selected area is empty";
constexpr std::string_view NO_PIXELS = "the active layer has no pixels";

EngineError stopped(const tiles::Stop& stop, std::string_view text) {
  const auto* oom = std::get_if<raster::AllocationError>(&stop);
  return EngineError::failed(
      fmt::format(fmt::runtime(text), oom ? oom->message() : std::string("cancelled")));
}

// Every sample of the selection over the piece is fully selected; where no tile is stored the
// default pixel decides.
bool fully_selected(const raster::Surface& selection, const Rect& piece) {
  // The corner alone picks the tile, so the piece must lie within one 256-pixel tile, as the whole
  // tiles passed by lift do. The shift rounds down: x0 = 512 gives 2 and x0 = -256 gives -1.
  const geom::TileCoord c{piece.x0 >> 8, piece.y0 >> 8};
  const auto& map = selection.tiles();
  const auto it = map.find(c);
  if (it == map.end()) return !selection.default_bytes().empty() && selection.default_pixel()[0] >= 1.0f;
  std::vector<float> row;
  for (std::int32_t y = piece.y0; y < piece.y1; ++y) {
    selection.read_region_into({piece.x0, y, piece.x1, y + 1}, row);
    if (std::ranges::any_of(row, [](float v) { return !(v >= 1.0f); })) return false;
  }
  return true;
}

// The composite of the document's visible layers over the area, in the layers' format.
EngineResult<raster::Surface> composite(const doc::Document& document, const Rect& area) {
  auto made = compose::composite_to_surface(document, area, layer_format(document), std::nullopt);
  if (!made) return fail(EngineError::failed(made.error().message()));
  return std::move(*made);
}

// Whole layers of several selected layers are copied when nothing is selected in a document that
// can carry them: the selected layers without a selected ancestor, in tree order.
std::vector<doc::LayerId> multi_copy_ids(const engine::DocState& state) {
  const doc::Document& d = state.document();
  // A selection asks for an area of pixels, so whole layers are out; a single layer is left to
  // takes_whole. Callers read the empty result as "not this case".
  if (d.selection || !carries_layers(d.mode)) return {};
  const std::vector<doc::LayerId> selected = state.selected_layers();
  if (selected.size() < 2) return {};
  // The walk gives parents before their children, so a path's "inside a selected group" is known
  // by the time its children come.
  std::map<doc::IndexPath, bool> covers;
  // A chosen group G with a chosen child A, and a chosen layer B beside G, give {G, B}: G stores
  // true in covers, A finds it and is dropped, since G's copy already brings it.
  std::vector<doc::LayerId> kept;
  for (const doc::WalkEntry& e : d.walk()) {
    const bool chosen = contains(selected, e.layer->id);
    bool nested = false;
    if (e.path.size() > 1) {
      const doc::IndexPath parent(e.path.begin(), e.path.end() - 1);
      const auto it = covers.find(parent);
      nested = it != covers.end() && it->second;
    }
    // An unchosen group inside a chosen one also gets true, which hands the cover on to deeper
    // levels. Layers that aren't groups have no children and need no entry.
    if (e.layer->content.group()) covers[e.path] = nested || chosen;
    if (chosen && !nested) kept.push_back(e.layer->id);
  }
  return kept;
}

// The single-layer partner of multi_copy_ids: it refuses when two or more layers are selected, so
// the two never apply at once. A plain raster layer gives false, and its pixels alone go to the
// clipboard.
bool takes_whole(const engine::DocState& state, doc::LayerId id) {
  const doc::Document& d = state.document();
  if (d.selection || state.selected_layers().size() >= 2 || !carries_layers(d.mode)) return false;
  const doc::Layer* layer = d.layer(id);
  if (!layer) return false;
  using K = doc::LayerKind;
  const K kind = layer->content.kind();
  return kind == K::Group || kind == K::Text || kind == K::Shape || kind == K::Smart;
}

// Size, mode, depth and profiles match the source, so copied layers keep their coordinates and
// sample values without conversion. Patterns are taken over as a whole, with no search for the
// ones the layers use.
doc::Document scratch_doc(const doc::Document& source) {
  doc::Document scratch("", source.size.width, source.size.height, source.mode, source.depth);
  doc::give_profiles(source, scratch);
  scratch.resolution_dpi = source.resolution_dpi;
  scratch.resolution_given = source.resolution_given;
  scratch.patterns = source.patterns;
  return scratch;
}

// The layer is duplicated before it is changed, so the source keeps its own name and locks. A
// background layer becomes an ordinary unlocked one in the copy.
void push_copy(doc::Document& scratch, const doc::Document& source, const doc::Layer& layer) {
  doc::Layer copy = layer;
  if (is_background(source, layer.id)) {
    copy.name = base::SharedText("Layer 0");
    copy.locks = doc::Locks{};
  }
  scratch.layers.push_back(std::move(copy));
}

// Gathers the paths of linked smart objects, going down into groups; the set folds repeated links
// into one. The top list has depth 0, so lists down to depth 100 are read and one at 101 ends in
// an error, which bounds the recursion. Empty groups are not entered and so don't count.
EngineResult<void> collect_links(const std::vector<doc::Layer>& layers, std::size_t depth,
                                 std::set<std::string>& ids) {
  if (depth >= 101)
    return fail(EngineError::failed("can't copy linked smart objects from layers nested too deeply"));
  for (const doc::Layer& layer : layers) {
    if (const auto* group = layer.content.group()) {
      if (!group->children.empty()) {
        if (auto r = collect_links(group->children, depth + 1, ids); !r) return r;
      }
    } else if (const auto* smart = layer.content.smart()) {
      if (const auto* linked = smart->source.linked()) ids.insert(linked->path);
    }
  }
  return {};
}

// The source's linked-file records that the copied smart objects use go with them.
EngineResult<void> copy_linked_sources(doc::Document& scratch, const doc::Document& source) {
  // scratch.layers must be filled before this runs, because the ids come from there. With no links
  // the source's blocks aren't parsed at all.
  std::set<std::string> ids;
  if (auto r = collect_links(scratch.layers, 0, ids); !r) return r;
  if (ids.empty()) return {};
  for (const doc::PsdBlock& block : source.metadata.psd_global_blocks) {
    if (!linked_records::is_linked_block(block.key)) continue;
    auto kept = linked_records::select(block.data, [&](std::string_view id, std::span<const std::uint8_t>) {
      return ids.contains(std::string(id));
    });
    if (!kept) {
      return fail(EngineError::failed(fmt::format(
          "Could not copy smart-object contents: {}; the clipboard was not changed", kept.error())));
    }
    // A block with none of the wanted records is left out rather than stored empty.
    if (!*kept || (*kept)->empty()) continue;
    scratch.metadata.psd_global_blocks.push_back(doc::PsdBlock{block.key, std::move(*kept), block.signature});
  }
  return {};
}

// Reached by an explicit "target": "mask", whatever the Channels panel targets. The mask keeps its
// own sample type rather than the document's depth, and the clip keeps the untagged grey space
// from grey_clip. The clipboard is replaced after everything that can fail.
EngineResult<Value> copy_mask(Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  if (!state->active) return fail(EngineError::failed("no active layer"));
  const doc::Document& d = state->document();
  const doc::Layer* layer = d.layer(*state->active);
  if (!layer) return fail(EngineError::no_such_layer(*state->active));
  if (!layer->mask) return fail(EngineError::failed("the active layer has no layer mask"));
  const raster::Surface& mask = layer->mask->surface;
  auto clip =
      channel_clip::grey_clip(d, mask, 0, mask.format().sample,
                              "not enough memory while copying the mask ({}); the document was not changed");
  if (!clip) return fail(std::move(clip.error()));
  const Rect bounds = clip->bounds;
  session.clipboard = std::move(*clip);
  return Value{{"bounds", {bounds.x0, bounds.y0, bounds.width(), bounds.height()}}, {"target", "mask"}};
}

// The alpha target is tested before the layer error is looked at, since copying an alpha channel
// needs no active layer. An index past the last channel falls through to the layer tests.
Enabled can_copy(const Session& session) {
  auto layer = engine::active_layer_of(session);
  const engine::DocState* state = session.active_doc();
  if (state && state->view.target.kind == engine::channel_view::ChannelTargetKind::Alpha &&
      state->view.target.index < state->document().channels.size())
    return {};
  if (!layer) return std::unexpected(std::move(layer.error()));
  if (!multi_copy_ids(*state).empty()) return {};
  const doc::Layer* l = state->document().layer(*layer);
  if (l && l->surface()) return {};
  if (takes_whole(*state, *layer)) return {};
  return std::unexpected(std::string(NO_PIXELS));
}

// An explicit mask target comes first, then the panel's channel, then the ordinary copy.
EngineResult<Value> copy_cmd(Session& session, const Value& params) {
  if (const Value* target = engine::params::member(params, "target"); target && *target == "mask")
    return copy_mask(session);
  auto channel = channel_clip::copy(session);
  if (!channel) return fail(std::move(channel.error()));
  if (*channel) return std::move(**channel);
  return copy(session, false);
}

EngineResult<Value> copy_merged(Session& session, const Value&) {
  return copy(session, true);
}

// Copies first and clears second, since the clear destroys what the copy reads. The edit holds
// just the clear, so the copy stays on the clipboard even when the clear then fails.
EngineResult<Value> cut_cmd(Session& session, const Value& params) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  const doc::LayerId layer = *state->active;
  if (!state->document().layer(layer)) return fail(EngineError::no_such_layer(layer));
  // Tested before copying, so a locked layer leaves the clipboard as it was.
  if (auto unlocked = engine::paint_target::check_pixels_unlocked(state->document(), layer); !unlocked)
    return fail(std::move(unlocked.error()));
  const Rgba background = session.tools.background;
  const bool named = engine::params::has(params, "target");
  if (!named && state->view.target.kind == engine::channel_view::ChannelTargetKind::Color) {
    const auto channel = static_cast<std::size_t>(state->view.target.index);
    auto copied = channel_clip::copy(session);
    if (!copied) return fail(std::move(copied.error()));
    // Guards the double dereference in the return below, which needs a value in the optional.
    if (!*copied) return fail(EngineError::failed("no colour channel is targeted"));
    auto done = session.edit("Cut Pixels", [&](doc::Document& document, std::optional<doc::LayerId>&) {
      const Rgba c = engine::params::document_color(document, background);
      return engine::paint_target::clear_color_channel(document, layer, channel, {c[0], c[1], c[2]});
    });
    if (!done) return fail(std::move(done.error()));
    return std::move(**copied);
  }
  auto copied = copy(session, false);
  if (!copied) return copied;
  auto done = session.edit("Cut Pixels", [&](doc::Document& document, std::optional<doc::LayerId>&) {
    return clear_selected(document, layer, background);
  });
  if (!done) return fail(std::move(done.error()));
  return copied;
}

}  // namespace

// An empty overlap comes back as the one value Rect{}, whatever coordinates the intersection left
// in it.
Rect clip_to_canvas(const doc::Document& document, const Rect& rect) {
  const Rect r = rect.intersect(canvas_of(document));
  return r.is_empty() ? Rect{} : r;
}

bool is_background(const doc::Document& document, doc::LayerId id) {
  return engine::background::is_background(document, id);
}

bool carries_layers(color::ColorMode mode) {
  using color::ColorMode;
  return mode == ColorMode::Grayscale || mode == ColorMode::Rgb || mode == ColorMode::Cmyk ||
         mode == ColorMode::Lab;
}

// The result is a view into the caller's text, so it must not outlive that text. " 12 px\n"
// becomes "12 px", and blanks alone become empty.
std::string_view trim_space(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Different lengths compare unequal. The cast matters because std::tolower is undefined for most
// negative values, and a plain char can be negative.
bool same_ascii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// Stricter than can_copy, as cut changes the pixels: it wants raster content, so a smart object or
// text layer that can be copied is refused here.
Enabled has_pixels(const Session& session) {
  auto id = engine::active_layer_of(session);
  if (!id) return std::unexpected(std::move(id.error()));
  const doc::Layer* layer = session.active_doc()->document().layer(*id);
  if (!layer) return std::unexpected(std::string("no active layer"));
  if (layer->content.raster()) return {};
  if (layer->content.smart())
    return std::unexpected(std::string("the smart object is not directly editable"));
  return std::unexpected(std::string(NO_PIXELS));
}

// Works in document coordinates and weights the pixels by the selection. Having nothing to lift is
// no error: the clip comes back with empty bounds and the caller must test them, as copy does.
// Resolution, sample space and layers are also left for the caller to fill.
EngineResult<engine::Clip> lift(const raster::Surface& source, const raster::Surface* selection,
                                const Rect& area) {
  const Rect limit = selection ? selection->content_bounds() : source.content_bounds();
  Rect work = limit.intersect(area);
  if (work.is_empty()) work = Rect{};
  color::PixelFormat format = source.format();
  // The result has alpha even when the source has none, because coverage needs a sample to live
  // in: a source of three samples is read with stride 3 and written with stride 4.
  format.alpha = true;
  raster::Surface result(format);
  if (work.is_empty()) return engine::Clip{std::nullopt, std::move(result), Rect{}, nullptr};
  auto positions = tiles::positions(work);
  if (!positions) {
    return fail(stopped(tiles::Stop(positions.error()),
                        "not enough memory while copying pixels ({}); the document was not changed"));
  }
  const bool source_alpha = source.format().alpha;
  const std::size_t in_stride = source.format().channels();
  const std::size_t out_stride = format.channels();
  const tiles::Source blank(result);
  auto made = tiles::run(
      result, *positions,
      [&](const tiles::Position& at) -> tiles::Result {
        // Shortcut that hands over a stored tile as it is. It needs a source with alpha, so that
        // its format equals the result's, a piece that fills the tile, so that nothing outside the
        // area comes along, and full selection, so that no alpha has to be scaled. Everything else
        // goes through the samples.
        if (source_alpha && at.rect.width() == 256 && at.rect.height() == 256) {
          const auto it = source.tiles().find(at.coord);
          if (it != source.tiles().end() && (!selection || fully_selected(*selection, at.rect)))
            return tiles::Result::put(it->second);
        }
        return tiles::edit_samples(blank, at, [&](std::span<float> samples) {
          const auto width = static_cast<std::size_t>(at.rect.width());
          std::vector<float> row;
          std::vector<float> cover(width, 1.0f);
          for (std::int32_t y = at.rect.y0; y < at.rect.y1; ++y) {
            source.read_region_into({at.rect.x0, y, at.rect.x1, y + 1}, row);
            if (selection) selection->sample_row_strided(y, at.rect.x0, 1, 0, cover);
            float* out = samples.data() + static_cast<std::size_t>(y - at.rect.y0) * width * out_stride;
            for (std::size_t x = 0; x < width; ++x) {
              const float* in = row.data() + x * in_stride;
              float* px = out + x * out_stride;
              std::copy_n(in, in_stride, px);
              // Alpha is the last sample. It is set to 1 first when the source has none, then
              // scaled: 0.8 with cover 0.5 gives 0.4. Colour samples stay unscaled.
              if (!source_alpha) px[out_stride - 1] = 1.0f;
              px[out_stride - 1] *= cover[x];
            }
          }
          return true;
        });
      },
      {.prune = true});
  if (!made) {
    return fail(
        stopped(made.error(), "not enough memory while copying pixels ({}); the document was not changed"));
  }
  const Rect bounds = result.content_bounds();
  return engine::Clip{std::nullopt, std::move(result), bounds, nullptr};
}

// Builds up to two things: pixels in clip, and whole layers in scratch when several layers, or one
// group, text, shape or smart layer, are copied with no selection. Both are local until the end,
// so an early return leaves the old clipboard in place. A merged copy lifts from the composite and
// needs no active layer.
EngineResult<Value> copy(Session& session, bool merged) {
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  const doc::Document& d = state->document();
  const Rect area = canvas_of(d);
  const raster::Surface* selection = d.selection ? &*d.selection : nullptr;
  std::optional<engine::Clip> clip;
  std::shared_ptr<doc::Document> scratch;
  if (merged) {
    auto pixels = composite(d, area);
    if (!pixels) return fail(std::move(pixels.error()));
    auto lifted = lift(*pixels, selection, area);
    if (!lifted) return fail(std::move(lifted.error()));
    clip = std::move(*lifted);
  } else {
    if (!state->active) return fail(EngineError::failed("no active layer"));
    const doc::LayerId active = *state->active;
    const std::vector<doc::LayerId> several = multi_copy_ids(*state);
    if (!several.empty()) {
      scratch = std::make_shared<doc::Document>(scratch_doc(d));
      for (doc::LayerId id : several) {
        const doc::Layer* layer = d.layer(id);
        if (!layer) return fail(EngineError::failed(std::string(NO_PIXELS)));
        push_copy(*scratch, d, *layer);
      }
    } else if (takes_whole(*state, active)) {
      scratch = std::make_shared<doc::Document>(scratch_doc(d));
      push_copy(*scratch, d, *d.layer(active));
    }
    if (scratch) {
      if (auto carried = copy_linked_sources(*scratch, d); !carried) return fail(std::move(carried.error()));
    }
    const doc::Layer* layer = d.layer(active);
    // Several layers must not take this branch, as the active layer's surface would show one of
    // them alone. A single layer that has a surface comes here even when it also travels whole in
    // scratch.
    if (several.empty() && layer && layer->surface()) {
      auto lifted = lift(*layer->surface(), selection, area);
      if (!lifted) return fail(std::move(lifted.error()));
      clip = std::move(*lifted);
    } else if (scratch) {
      // Visibility is forced on a second copy, so the pixels show hidden layers while scratch
      // keeps the real flags. This reaches the top-level layers; children in groups keep their own
      // setting.
      doc::Document shown = *scratch;
      for (doc::Layer& l : shown.layers) l.visible = true;
      auto pixels = composite(shown, canvas_of(shown));
      if (!pixels) return fail(std::move(pixels.error()));
      // No selection is passed because a scratch is never made while one exists.
      auto lifted = lift(*pixels, nullptr, area);
      if (!lifted) return fail(std::move(lifted.error()));
      clip = std::move(*lifted);
    } else {
      return fail(EngineError::failed(std::string(NO_PIXELS)));
    }
  }
  // lift reports an empty result as success, so it becomes an error here. No error return follows,
  // and the clipboard is replaced in one move.
  if (clip->bounds.is_empty()) return fail(EngineError::failed(std::string(EMPTY_COPY)));
  clip->resolution = d.resolution_dpi;
  clip->resolution_given = d.resolution_given;
  clip->layers = std::move(scratch);
  clip->space = doc::sample_space(d);
  const Rect b = clip->bounds;
  session.clipboard = std::move(*clip);
  return Value{{"bounds", {b.x0, b.y0, b.width(), b.height()}}};
}

// The background layer is painted in the background colour with its transparency preserved;
// another layer that has alpha is made transparent. A null mask stands for no selection.
EngineResult<void> clear_area(doc::Document& document, doc::LayerId layer, const Rect& area,
                              const raster::Surface* mask, const Rgba& background) {
  if (!document.layer(layer)) return fail(EngineError::no_such_layer(layer));
  const bool on_background = is_background(document, layer);
  auto surface = engine::paint_target::paint_surface(document, layer, Value());
  if (!surface) return fail(std::move(surface.error()));
  raster::Surface& pixels = **surface;
  if (on_background) {
    const Rgba c = engine::params::document_color(document, background);
    auto done = engine::pixels::blend_into(pixels, area, algo::fill::Solid{{c[0], c[1], c[2], 1.0f}}, mask,
                                           {.preserve_transparency = true}, engine::pixels::cmyk_space_of(document));
    if (!done) return done;
  } else if (pixels.format().alpha) {
    // Blending a colour of alpha 0 the normal way would change nothing, so the pixels are
    // replaced.
    auto done =
        engine::pixels::blend_into(pixels, area, algo::fill::Solid{{0, 0, 0, 0}}, mask, {.replace = true});
    if (!done) return done;
  }
  pixels.prune();
  return {};
}

EngineResult<void> clear_selected(doc::Document& document, doc::LayerId layer, const Rgba& background) {
  if (!document.selection) return clear_area(document, layer, canvas_of(document), nullptr, background);
  // The selection and the layer live in the same document: the weights are read from a copy.
  const raster::Surface mask = *document.selection;
  return clear_area(document, layer, clip_to_canvas(document, mask.content_bounds()), &mask, background);
}

// Does nothing when the document or the layer is missing. fix_selection runs after both fields are
// set, and the history is told afterwards, so it records the selection as adjusted.
void select_only(Session& session, doc::LayerId id) {
  engine::DocState* state = session.active_doc();
  if (!state || !state->document().layer(id)) return;
  state->active = id;
  state->selected = {id};
  engine::fix_selection(*state);
  state->history.set_current_selection(state->selection());
}

EngineResult<doc::LayerId> active_id(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::failed("no active layer"));
  return *state->active;
}

// Each id gets its enabling test and its handler: cut needs raster content, copy accepts more, and
// a merged copy asks just for a document.
void install_clipboard(engine::Installer& in) {
  in.bind("edit.cut", has_pixels, cut_cmd);
  in.bind("edit.copy", can_copy, copy_cmd);
  in.bind("edit.copyMerged", engine::commands::has_doc, copy_merged);
}

}  // namespace ostrel::cmds::edit_cmds
