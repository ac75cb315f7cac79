// Video layers: their pixels kept in step with the shown frame, blank video layers, and the frame
// commands of Layer > Video Layers.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/cmds/video.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "video_cmds.hpp"

namespace ostrel::cmds::video {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;

// What a timeline may hold before a command makes one frame per index.
constexpr std::uint64_t MAX_FRAMES = 1000000;

}  // namespace

// The pointer leads into `params` itself: nothing is copied, and it must not outlive that value or
// a change to it.
const std::string* text_at(const Value& params, const char* key) {
  const Value* v = engine::params::member(params, key);
  return v && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

std::expected<void, std::string> doc_open(const Session& session) {
  if (!session.active_doc()) return std::unexpected(std::string("no document"));
  return {};
}

// Swaps the shared snapshot instead of editing it, so whoever still holds the old one sees no
// change. The history is not touched here.
void replace_document(engine::DocState& state, doc::Document changed) {
  state.doc = std::make_shared<const doc::Document>(std::move(changed));
  ++state.revision;
  state.damage = engine::Damage{};
}

// The index is not checked against any layer's frame count; a layer may have fewer frames than the
// timeline. store_layers clamps it, and the frame commands test it themselves.
std::uint64_t shown_index(const doc::Document& document) {
  return document.timeline ? document.timeline->current : 0;
}

// Copies the frame into the layer's own pixels, going down into groups. When shown_frame has
// nothing to give, the pixels stay as they are.
void sync_layers(std::vector<doc::Layer>& layers, std::uint64_t frame) {
  for (doc::Layer& layer : layers) {
    if (auto* group = layer.content.group()) {
      sync_layers(group->children, frame);
    } else if (auto* raster = layer.content.raster(); raster && layer.video) {
      if (const raster::Surface* shown = layer.video->shown_frame(frame)) *raster = *shown;
    }
  }
}

// The opposite direction of sync_layers: the layer's pixels go back into the frame list. It has to
// run before the shown index or the list changes, or the paint ends up in another frame.
void store_layers(std::vector<doc::Layer>& layers, std::uint64_t frame) {
  for (doc::Layer& layer : layers) {
    if (auto* group = layer.content.group()) {
      store_layers(group->children, frame);
    } else if (const auto* raster = layer.content.raster(); raster && layer.video) {
      doc::VideoData& video = *layer.video;
      // While the footage itself is shown, paint on it is not kept.
      if (video.frames.empty() || (!video.show_altered && video.original_frames)) continue;
      // An index past the end writes the last frame: 7 in a layer of 3 frames writes frame 2. The
      // skip of empty lists above keeps `size() - 1` from wrapping.
      video.frames[std::min<std::uint64_t>(frame, video.frames.size() - 1)] = *raster;
    }
  }
}

std::expected<void, std::string> active_video(const Session& session) {
  const engine::DocState* state = session.active_doc();
  if (!state) return std::unexpected(std::string("no document"));
  // No active layer, an id that is no longer found and a layer without video all end in the same
  // message.
  const doc::Layer* layer = state->active ? state->document().layer(*state->active) : nullptr;
  if (!layer || !layer->video) return std::unexpected(std::string("select a video layer"));
  return {};
}

void fit_timeline(doc::Timeline& t, std::uint64_t frames) {
  if (!(std::isfinite(t.fps) && t.fps > 0)) t.fps = 30;
  // Kept because the work area below is compared with the duration before the fit.
  const std::uint64_t old = t.duration;
  const std::uint64_t fitted = std::max({old, frames, std::uint64_t{1}});
  t.duration = fitted;
  t.current = std::min(t.current, fitted - 1);
  t.work_start = std::min(t.work_start, fitted - 1);
  // An end that had reached the old duration moves along; an earlier one stays. Growing from 10 to
  // 15 frames turns an end of 10 into 15 but leaves an end of 6.
  const std::uint64_t end = t.work_end < old ? t.work_end : fitted;
  t.work_end = t.work_start < end ? std::min(end, fitted) : t.work_start + 1;
}

raster::Surface blank_frame(const doc::Document& document) {
  return raster::Surface(doc::layer_format(document));
}

EngineResult<Value> edit_video(Session& session, std::string_view label, VideoOperation operation) {
  if (!session.active_doc()) return fail(EngineError::no_document());
  std::size_t frames = 0;
  auto done = session.edit(label, [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
    // Stored first because the operation may insert or erase frames, after which the same index
    // would name a different one.
    store_layers(d.layers, shown_index(d));
    if (!active) return fail(EngineError::no_document());
    doc::Layer* layer = d.layer_mut(*active);
    if (!layer) return fail(EngineError::no_such_layer(*active));
    if (!layer->video) return fail(bad(label, "the active layer is not a video layer"));
    operation(*layer->video, shown_index(d), d);
    frames = layer->video->frames.size();
    if (d.timeline) fit_timeline(*d.timeline, frames);
    // The index is read again, as fitting may have clamped it, and the operation may have put
    // another frame at that place.
    sync_layers(d.layers, shown_index(d));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"frames", frames}};
}

EngineResult<Value> new_blank_video_layer(Session& session, const Value&) {
  constexpr std::string_view LABEL = "New Blank Video Layer";
  doc::LayerId made;
  auto done = session.edit(LABEL, [&](doc::Document& d, std::optional<doc::LayerId>& active) -> EngineResult<void> {
    store_layers(d.layers, shown_index(d));
    // Checked before the list is built, since every index gets a surface of its own.
    if (d.timeline && d.timeline->duration > MAX_FRAMES) {
      return fail(EngineError::failed(fmt::format("the timeline is {} frames; a video layer is limited to {} frames",
                                                  d.timeline->duration, MAX_FRAMES)));
    }
    // Taken before a timeline is made: without one the layer gets a single frame, and the new
    // timeline is one frame long to match.
    const std::uint64_t count = d.timeline ? std::max<std::uint64_t>(d.timeline->duration, 1) : 1;
    if (!d.timeline) d.timeline = doc::Timeline{30, 1, 0, 0, 1};
    doc::Layer layer = doc::Layer::raster(d.next_layer_name("Video Layer"), doc::layer_format(d));
    // There are no original frames, so restoring a frame of this layer makes it blank.
    layer.video = doc::VideoData{std::vector<raster::Surface>(count, blank_frame(d)), std::nullopt,
                                 doc::VideoBlank{}, d.timeline->fps, true};
    // The id is read before the layer is moved into the document.
    made = layer.id;
    d.insert_above(active, std::move(layer));
    active = made;
    sync_layers(d.layers, shown_index(d));
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layer", made.value}};
}

EngineResult<Value> insert_blank_frame(Session& session, const Value&) {
  return edit_video(session, "Insert Blank Frame", [](doc::VideoData& v, std::uint64_t i, const doc::Document& d) {
    const std::size_t length = v.frames.size();
    // The new frame goes right after the shown one: index 1 of 3 gives place 2, and an index past
    // the end appends. Without a timeline it goes after the first frame.
    const std::size_t at = d.timeline ? static_cast<std::size_t>(std::min<std::uint64_t>(length, i + 1))
                                      : std::min<std::size_t>(length, 1);
    v.frames.insert(v.frames.begin() + static_cast<std::ptrdiff_t>(at), blank_frame(d));
    // The originals get a blank at the same place, so that index k still means the same frame in
    // both lists for restore_frame. They may be fewer, hence the clamp.
    if (v.original_frames) {
      auto& originals = *v.original_frames;
      originals.insert(originals.begin() + static_cast<std::ptrdiff_t>(std::min(originals.size(), at)), blank_frame(d));
    }
  });
}

EngineResult<Value> duplicate_frame(Session& session, const Value&) {
  return edit_video(session, "Duplicate Frame", [](doc::VideoData& v, std::uint64_t i, const doc::Document&) {
    if (i >= v.frames.size()) return;
    const auto k = static_cast<std::size_t>(i);
    // A copy, not a reference: the format is still needed after the insertion, which may move the
    // elements.
    const raster::Surface frame = v.frames[k];
    v.frames.insert(v.frames.begin() + static_cast<std::ptrdiff_t>(k + 1), frame);
    if (v.original_frames) {
      auto& originals = *v.original_frames;
      // A frame without an original gets an empty surface as its partner, which keeps the lists in
      // step.
      raster::Surface copy = k < originals.size() ? originals[k] : raster::Surface(frame.format());
      originals.insert(originals.begin() + static_cast<std::ptrdiff_t>(std::min(originals.size(), k + 1)),
                       std::move(copy));
    }
  });
}

EngineResult<Value> delete_frame(Session& session, const Value&) {
  return edit_video(session, "Delete Frame", [](doc::VideoData& v, std::uint64_t i, const doc::Document&) {
    // The last frame stays: a video layer always shows one.
    if (v.frames.size() <= 1 || i >= v.frames.size()) return;
    const auto k = static_cast<std::ptrdiff_t>(i);
    v.frames.erase(v.frames.begin() + k);
    // Erased at the same index to keep the pairs together, where the shorter list reaches that
    // far.
    if (v.original_frames && i < v.original_frames->size()) v.original_frames->erase(v.original_frames->begin() + k);
  });
}

EngineResult<Value> restore_frame(Session& session, const Value&) {
  return edit_video(session, "Restore Frame", [](doc::VideoData& v, std::uint64_t i, const doc::Document& d) {
    if (i >= v.frames.size()) return;
    const auto k = static_cast<std::size_t>(i);
    // Falls back to a blank frame when there is no original at this index. The layer's own pixels
    // follow through the sync in edit_video.
    v.frames[k] = v.original_frames && k < v.original_frames->size() ? (*v.original_frames)[k] : blank_frame(d);
  });
}

EngineResult<Value> restore_all_frames(Session& session, const Value&) {
  return edit_video(session, "Restore All Frames", [](doc::VideoData& v, std::uint64_t, const doc::Document& d) {
    // Runs over the present frames, so their number stays even if the originals are more or fewer.
    for (std::size_t k = 0; k < v.frames.size(); ++k)
      v.frames[k] = v.original_frames && k < v.original_frames->size() ? (*v.original_frames)[k] : blank_frame(d);
  });
}

// Switches the flag each time. The paint was stored under the old setting before this runs, and
// the sync that follows uses the new one.
EngineResult<Value> show_altered_video(Session& session, const Value&) {
  return edit_video(session, "Show Altered Video",
                    [](doc::VideoData& v, std::uint64_t, const doc::Document&) { v.show_altered = !v.show_altered; });
}

// Does not go through edit_video: the layer's own pixels already hold the shown frame, so dropping
// the video record leaves an ordinary raster layer with that picture. The other frames go with the
// record.
EngineResult<Value> rasterize(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::no_document());
  const doc::LayerId id = *state->active;
  auto done = session.edit("Rasterize Video", [&](doc::Document& d, std::optional<doc::LayerId>&) -> EngineResult<void> {
    doc::Layer* layer = d.layer_mut(id);
    if (!layer) return fail(EngineError::no_such_layer(id));
    layer->video.reset();
    return {};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"rasterized", true}};
}

}  // namespace ostrel::cmds::video
