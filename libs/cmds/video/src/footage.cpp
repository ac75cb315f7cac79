// Footage: frames read from one image, an animated GIF or a folder of images, as the frames of a
// video layer or as plain layers.

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "ostrel/base/json.hpp"
#include "ostrel/base/utf8.hpp"
#include "ostrel/cmds/video.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/doc/color_intake.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/layer_format.hpp"
#include "ostrel/engine/doc_path.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/profile_conversion.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/file_routines/file_routines.hpp"
#include "ostrel/io/doc_path.hpp"
#include "ostrel/io/flat.hpp"
#include "video_cmds.hpp"

namespace ostrel::cmds::video {
namespace {

using engine::EngineError;
using engine::fail;
using engine::params::bad;
using engine::params::member;

constexpr std::string_view RELOAD = "layer.videoLayers.reloadFrame";

struct Footage {
  std::vector<raster::Surface> frames;
  std::optional<float> fps;  // only a single animated GIF has one
};

// The extension of a file name, or none for a name without one or one that only starts with a dot.
std::optional<std::string> extension_of(std::string_view name) {
  // A name such as "clip.tar.PNG" yields "png" and "clip." yields an empty extension, while ".png"
  // and "clip" yield none.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (!base::is_utf8(ext)) return std::nullopt;
  // Only ASCII capitals are folded. The bytes of longer UTF-8 sequences lie outside A to Z, so
  // they pass through unchanged.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Filters the entries of a listed folder. A path that names a file directly is not put through it,
// so such a file may have any extension.
bool is_image_name(std::string_view name) {
  static constexpr std::array<std::string_view, 13> IMAGES = {"png", "jpg",  "jpeg", "tif",  "tiff",   "bmp",   "gif",
                                                              "tga", "exr",  "psd",  "webp", "ostrel", "qelpak"};
  const std::optional<std::string> ext = extension_of(name);
  return ext && std::ranges::find(IMAGES, *ext) != IMAGES.end();
}

// A path that is not a directory, a missing one included, comes back as the single entry, and its
// failure shows up when load_frames reads it. A folder gives its own entries without descending
// into subfolders. A successful result holds at least one path.
EngineResult<std::vector<std::string>> footage_files(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_directory(path, error)) return std::vector<std::string>{path};
  if (auto allowed = engine::file_access::check(path, engine::file_access::Access::List); !allowed)
    return fail(std::move(allowed.error()));
  std::filesystem::directory_iterator it(path, error);
  if (error) return fail(EngineError::failed(fmt::format("read dir `{}`: {}", path, error.message())));
  std::vector<std::string> files;
  // The increment that takes an error code is used because the plain ++ reports a failure by
  // throwing.
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (is_image_name(it->path().filename().native())) files.push_back(it->path().native());
  }
  if (files.empty()) return fail(EngineError::failed(fmt::format("no images in `{}`", path)));
  // Directory order is unspecified, so the sort is what fixes the frame order. It compares bytes,
  // not numbers: "f10.png" comes before "f2.png", while "f02.png" comes before "f10.png".
  std::ranges::sort(files);
  return files;
}

// Delays under 20 ms play as 100 ms; the most frequent delay wins, the first seen of equal ones.
float rate_of(const std::vector<std::uint32_t>& delays) {
  // A list in first-seen order rather than a map, since the tie rule depends on that order. For
  // delays 10, 40, 40, 100 it holds (100, 2), (40, 2), so 100 ms wins and the rate is 10 frames
  // per second.
  std::vector<std::pair<std::uint32_t, std::size_t>> counts;
  for (std::uint32_t delay : delays) {
    const std::uint32_t d = delay < 20 ? 100 : delay;
    const auto it = std::ranges::find(counts, d, &std::pair<std::uint32_t, std::size_t>::first);
    if (it == counts.end()) {
      counts.emplace_back(d, 1);
    } else {
      ++it->second;
    }
  }
  // Needs at least one delay, because best is dereferenced below; load_frames checks for that
  // before the call. The strict comparison leaves an earlier entry in place on a tie. As a counted
  // delay is at least 20 ms, the rate is at most 50.
  auto best = counts.begin();
  for (auto it = counts.begin(); it != counts.end(); ++it)
    if (it->second > best->second) best = it;
  return 1000.0f / static_cast<float>(best->first);
}

// Each frame keeps its light in a document of another depth, as a placed file does.
EngineResult<Footage> load_frames(const Session& session, const std::string& path, const doc::Document& document) {
  // Taken from the receiving document, so that the surfaces made here match the layers they will
  // be put into.
  const color::PixelFormat format = doc::layer_format(document);
  const color::SampleSpace space = doc::sample_space(document);
  const auto frame_surface = [&](doc::Document& frame) -> EngineResult<raster::Surface> {
    if (auto kept = engine::carry_picture(frame, space); !kept) return fail(std::move(kept.error()));
    return file_routines::flattened(frame, format);
  };
  auto files = footage_files(path);
  if (!files) return fail(std::move(files.error()));
  Footage footage;
  std::vector<std::uint32_t> delays;
  // Frames are appended in file order, and one file that fails makes the whole load fail rather
  // than leaving a gap in the sequence.
  for (const std::string& file : *files) {
    auto bytes = file_routines::read_file_as(file, file);
    if (!bytes) return fail(std::move(bytes.error()));
    // Decided by the content, not the extension: a GIF named "a.png" still gives its separate
    // frames, and one inside a folder adds them at its place in the sequence.
    if (codecs::format::detect(*bytes) == codecs::Format::Gif) {
      // The callback can only return an IoError, so the EngineError behind it is kept here. It is
      // looked at before `read`, which would otherwise report the same failure in its converted
      // form.
      std::optional<EngineError> failure;
      auto read = io::flat::import_gif_frames(
          base::utf8_lossy(file), *bytes, [&](doc::Document frame, std::uint32_t delay) -> std::expected<void, io::IoError> {
            auto surface = frame_surface(frame);
            if (!surface) {
              failure = surface.error();
              return std::unexpected(io::IoError::unsupported(surface.error().message()));
            }
            footage.frames.push_back(std::move(*surface));
            delays.push_back(delay);
            return {};
          });
      if (failure) return fail(std::move(*failure));
      if (!read) return fail(EngineError::failed(fmt::format("`{}`: {}", file, read.error().message())));
      continue;
    }
    auto opened = file_routines::import(session, file, *bytes);
    if (!opened) return fail(std::move(opened.error()));
    // Has to come before frame_surface, since only the flattened surface is kept. The extension is
    // already in lower case, so "A.TGA" is covered too.
    if (extension_of(io::file_name(file)) == "tga") io::flat::tga_alpha_channel_to_transparency(opened->document);
    auto surface = frame_surface(opened->document);
    if (!surface) return fail(std::move(surface.error()));
    footage.frames.push_back(std::move(*surface));
  }
  // Counts files, not frames: a folder holding one GIF gets a rate as well, while several GIFs in
  // a folder get none. The delays stay empty when the single file is no GIF.
  if (files->size() == 1 && !delays.empty()) footage.fps = rate_of(delays);
  return footage;
}

EngineResult<std::string> path_param(std::string_view id, const Value& params) {
  const Value* v = member(params, "path");
  if (!v || !v->is_string()) return fail(bad(id, "need `path`"));
  return v->get<std::string>();
}

// The footage of the command's path for the active document.
EngineResult<std::pair<std::string, Footage>> footage_of(Session& session, std::string_view id, const Value& params) {
  // The path is checked before the document, so a call lacking both reports the path. Reading
  // finishes before the callers start their edit, so a file that cannot be read leaves the
  // document as it was.
  auto path = path_param(id, params);
  if (!path) return fail(std::move(path.error()));
  const engine::DocState* state = session.active_doc();
  if (!state) return fail(EngineError::no_document());
  auto footage = load_frames(session, *path, state->document());
  if (!footage) return fail(std::move(footage.error()));
  return std::pair{std::move(*path), std::move(*footage)};
}

// A value that is not a number counts as not given. The range is not checked here.
std::optional<float> fps_given(const Value& params) {
  const Value* v = member(params, "fps");
  if (!v || !v->is_number()) return std::nullopt;
  return static_cast<float>(v->get<double>());
}

// The footage's stem, or "Video" when the path names no file.
std::string footage_name(std::string_view path) {
  std::string_view name = io::file_name(path);
  const std::size_t dot = name.rfind('.');
  // Cuts at the last dot only: "a.b.png" becomes "a.b", and ".gif" keeps its whole name.
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  if (name.empty() || !base::is_utf8(name)) return "Video";
  return std::string(name);
}

}  // namespace

EngineResult<Value> new_video_layer_from_file(Session& session, const Value& params) {
  auto loaded = footage_of(session, "layer.videoLayers.newVideoLayerFromFile", params);
  if (!loaded) return fail(std::move(loaded.error()));
  auto& [path, footage] = *loaded;
  // The caller's rate comes before the GIF's own, and 30 is used when neither exists, as for a
  // folder of PNG files.
  const float fps = fps_given(params).value_or(footage.fps.value_or(30.0f));
  const std::uint64_t n = footage.frames.size();
  doc::LayerId made;
  auto done = session.edit("New Video Layer from File", [&](doc::Document& d, std::optional<doc::LayerId>& active) {
    // The layers are stored at the shown index before anything changes. The sync at the end works
    // out the index again, because the timeline may have been created or refitted in between, and
    // by then it includes the new layer.
    store_layers(d.layers, shown_index(d));
    if (d.timeline) {
      fit_timeline(*d.timeline, n);
    } else {
      // A new timeline has at least one frame, even for footage without frames. A rate that is
      // zero, negative or not finite is replaced by 30 for the timeline.
      const std::uint64_t frames = std::max<std::uint64_t>(n, 1);
      d.timeline = doc::Timeline{std::isfinite(fps) && fps > 0 ? fps : 30.0f, frames, 0, 0, frames};
    }
    doc::Layer layer = doc::Layer::raster(d.next_layer_name(footage_name(path)), doc::layer_format(d));
    layer.video = doc::VideoData{footage.frames, footage.frames, doc::VideoFile{path}, fps, true};
    // The id is taken before the layer is moved into the document; it becomes the active layer and
    // is returned to the caller.
    made = layer.id;
    d.insert_above(active, std::move(layer));
    active = made;
    sync_layers(d.layers, shown_index(d));
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"frames", n}, {"layer", made.value}};
}

// Swaps the frames and the source but leaves the layer's fps alone, even when the new footage is a
// GIF with a rate of its own.
EngineResult<Value> replace_footage(Session& session, const Value& params) {
  auto loaded = footage_of(session, "layer.videoLayers.replaceFootage", params);
  if (!loaded) return fail(std::move(loaded.error()));
  auto& [path, footage] = *loaded;
  return edit_video(session, "Replace Footage", [&](doc::VideoData& v, std::uint64_t, const doc::Document&) {
    // The copy must come before the move on the next line, which empties footage.frames.
    v.original_frames = footage.frames;
    v.frames = std::move(footage.frames);
    v.source = doc::VideoFile{path};
  });
}

// Changes only the layer's rate; its frames and the timeline are not touched here. Without a
// numeric `fps` the edit still runs but alters nothing.
EngineResult<Value> interpret_footage(Session& session, const Value& params) {
  const std::optional<float> fps = fps_given(params);
  return edit_video(session, "Interpret Footage", [&](doc::VideoData& v, std::uint64_t, const doc::Document&) {
    if (fps) v.fps = *fps;
  });
}

// Reads the whole source again and replaces every frame of the layer, not just the shown one. The
// source and fps stay as they are.
EngineResult<Value> reload_frame(Session& session, const Value&) {
  const engine::DocState* state = session.active_doc();
  if (!state || !state->active) return fail(EngineError::no_document());
  const doc::Layer* layer = state->document().layer(*state->active);
  if (!layer || !layer->video) return fail(bad(RELOAD, "not a video layer"));
  const auto* file = std::get_if<doc::VideoFile>(&layer->video->source);
  if (!file) return fail(bad(RELOAD, "this layer has no file source to reload"));
  const std::optional<std::filesystem::path> document = engine::doc_path::current();
  // The stored path is resolved with the current document's folder as the base, when there is a
  // current document path.
  auto resolved = io::doc_path::resolve(file->path, document ? std::optional(document->parent_path()) : std::nullopt);
  if (!resolved) {
    return fail(EngineError::failed(
        fmt::format("{} {} is not opened: {}", "the footage", file->path, resolved.error().message())));
  }
  auto footage = load_frames(session, base::utf8_lossy(resolved->native()), state->document());
  if (!footage) return fail(std::move(footage.error()));
  return edit_video(session, "Reload Frame", [&](doc::VideoData& v, std::uint64_t, const doc::Document&) {
    v.original_frames = footage->frames;
    v.frames = std::move(footage->frames);
  });
}

EngineResult<Value> frames_to_layers(Session& session, const Value& params) {
  auto loaded = footage_of(session, "file.import.videoFramesToLayers", params);
  if (!loaded) return fail(std::move(loaded.error()));
  std::vector<raster::Surface>& frames = loaded->second.frames;
  auto done = session.edit("Video Frames to Layers", [&](doc::Document& d, std::optional<doc::LayerId>& active) {
    // Each layer goes above the one before it, so three frames stack as "Frame 1" lowest and
    // "Frame 3" on top. The top one becomes active; with no frames the active layer stays the
    // same.
    std::optional<doc::LayerId> below = active;
    for (std::size_t k = 0; k < frames.size(); ++k) {
      doc::Layer layer(fmt::format("Frame {}", k + 1), doc::LayerContent(frames[k]));
      below = d.insert_above(below, std::move(layer));
    }
    if (below) active = below;
    return EngineResult<void>{};
  });
  if (!done) return fail(std::move(done.error()));
  return Value{{"layers", frames.size()}};
}

}  // namespace ostrel::cmds::video
