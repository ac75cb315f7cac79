#pragma once
// Data-driven variables with their data sets, video layers and the document timeline, and Render
// Video. The automation back end reaches the data sets, the video frames and the render through the
// entry points below, with its own confined files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/codecs/web.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::doc {
struct Document;
struct Layer;
namespace variables {
struct Variables;
struct DataSet;
}  // namespace variables
}  // namespace ostrel::doc

namespace ostrel::engine {
class Installer;
class Session;
}  // namespace ostrel::engine

namespace ostrel::cmds::video {

void install(engine::Installer& installer);

// ---- Data sets ----

// Writes the data set's values into the layers its variables name. Pixel files resolve against the
// calling thread's document folder and are read through its file-access policy. On failure the
// document is partly changed: callers apply to a copy and drop it.
engine::EngineResult<void> apply_to_doc(const engine::Session& session, doc::Document& document,
                                        const doc::variables::Variables& variables,
                                        const doc::variables::DataSet& data_set);
// The data sets of a CSV text replace the active document's: {"imported": n}. `params` may name a
// "delimiter".
engine::EngineResult<base::json::Value> import_data_sets_text(engine::Session& session, std::string_view text,
                                                              const base::json::Value& params);

// ---- Video frames ----

// Every video layer (groups searched) shows its frame for the index.
void sync_layers(std::vector<doc::Layer>& layers, std::uint64_t frame);
// Every video layer's pixels go back into its frame for the index, unless it shows its footage.
void store_layers(std::vector<doc::Layer>& layers, std::uint64_t frame);

// ---- Render Video ----

// Hands the next bytes of an output file to its writer.
using VideoPut = base::FunctionRef<engine::EngineResult<void>(std::span<const std::uint8_t>)>;
// Makes an output file's bytes, in order, through the put it is given.
using VideoFill = base::FunctionRef<engine::EngineResult<void>(VideoPut)>;
// Stores one output file by name from what `fill` puts while the file is open; a file whose fill
// fails is not kept, and the fill's error comes back as it is.
using VideoWriter = std::function<engine::EngineResult<void>(std::string_view name, VideoFill fill)>;
// Told (0, n) first and then after each frame; false ends the render with "render cancelled".
using VideoProgress = std::function<bool(std::uint64_t done, std::uint64_t total)>;

// The whole timeline of the document as numbered image files named after the document, or as one
// looping animated GIF when `format` is "gif" in any case: {"dir", "frames"} or {"file", "frames"}.
// The document is only read.
engine::EngineResult<base::json::Value> render_video_with(const doc::Document& document, std::string_view dir,
                                                          std::string_view format, const VideoWriter& write,
                                                          const VideoProgress& progress);
// One frame of straight sRGB RGBA pixels, rows of `width`, in an adaptive palette of its own; pixels
// of alpha below one half take an extra transparent entry.
engine::EngineResult<codecs::web::GifFrame> gif_frame(std::span<raster::Rgba> pixels, std::size_t width,
                                                      std::uint16_t delay);

}  // namespace ostrel::cmds::video
