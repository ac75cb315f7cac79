#pragma once
// What the files of the variables, timeline, video-layer and render commands share.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/engine/command_spec.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::doc {
struct Document;
struct Timeline;
struct VideoData;
namespace variables {
struct Variables;
struct DataSet;
}
}  // namespace ostrel::doc

namespace ostrel::raster {
class Surface;
}

namespace ostrel::color {
struct PixelFormat;
}

namespace ostrel::engine {
class Session;
struct DocState;
}  // namespace ostrel::engine

namespace ostrel::cmds::video {

using base::json::Value;
using engine::EngineResult;
using engine::Session;

// ---- Shared ----

// The member's text, or null when the params are no object, lack the key or hold no text there.
const std::string* text_at(const Value& params, const char* key);
// Enabled when a document is open, else "no document".
std::expected<void, std::string> doc_open(const Session& session);
// The active document's snapshot replaced by a changed copy, counted as a change without a step.
void replace_document(engine::DocState& state, doc::Document changed);
// The frame index the document shows: the timeline's current frame, else 0.
std::uint64_t shown_index(const doc::Document& document);

// ---- Variables and data sets ----

// {"active", "dataSets", "defs"}
Value listing(const doc::variables::Variables& variables);
EngineResult<Value> define(Session& session, const Value& params);
EngineResult<Value> data_sets(Session& session, const Value& params);
EngineResult<Value> list(Session& session, const Value& params);
EngineResult<Value> apply_data_set(Session& session, const Value& params);
EngineResult<Value> import_data_sets(Session& session, const Value& params);
EngineResult<Value> export_data_sets(Session& session, const Value& params);
// The session's command hook asked about every pixel file of the data sets, resolved against the
// document folder, in value order; the first refusal.
EngineResult<void> authorize_pixel_files(const Session& session, std::string_view id,
                                         const std::vector<const doc::variables::DataSet*>& sets);

// ---- CSV ----

// The records of a CSV text: line feeds outside quotes end them (a carriage return before one is
// dropped); blank records are left out.
std::vector<std::string_view> csv_records(std::string_view text);
// The fields of one record; quotes are taken out, a doubled quote inside quotes stands for one.
std::vector<std::string> split_csv(std::string_view record, char delimiter);

// ---- Timeline ----

// "no document", "no timeline (create one first)"
std::expected<void, std::string> has_timeline(const Session& session);
// {"timeline": null} or the timeline's numbers.
Value timeline_json(const std::optional<doc::Timeline>& timeline);
EngineResult<Value> timeline_create(Session& session, const Value& params);
EngineResult<Value> timeline_delete(Session& session, const Value& params);
EngineResult<Value> timeline_set_frame(Session& session, const Value& params);
EngineResult<Value> timeline_next(Session& session, const Value& params);
EngineResult<Value> timeline_previous(Session& session, const Value& params);
EngineResult<Value> timeline_set_props(Session& session, const Value& params);
EngineResult<Value> timeline_info(Session& session, const Value& params);

// ---- Video layers ----

// "no document", "select a video layer"
std::expected<void, std::string> active_video(const Session& session);
// A timeline fitted to a frame count: never shorter, the work area following a reached end.
void fit_timeline(doc::Timeline& timeline, std::uint64_t frames);
// A surface of the frame format with nothing on it.
raster::Surface blank_frame(const doc::Document& document);
// The change of a frame command to the active layer's video record, given the frame index the
// document shows (not clamped to the frames) and the document.
using VideoOperation = base::FunctionRef<void(doc::VideoData& video, std::uint64_t index, const doc::Document& document)>;
// The shared edit of the active video layer: paint on the shown frame kept, the operation, the
// timeline fitted to the layer's frames and every video layer synced, as one step; {"frames": n}.
EngineResult<Value> edit_video(Session& session, std::string_view label, VideoOperation operation);
EngineResult<Value> new_blank_video_layer(Session& session, const Value& params);
EngineResult<Value> insert_blank_frame(Session& session, const Value& params);
EngineResult<Value> duplicate_frame(Session& session, const Value& params);
EngineResult<Value> delete_frame(Session& session, const Value& params);
EngineResult<Value> restore_frame(Session& session, const Value& params);
EngineResult<Value> restore_all_frames(Session& session, const Value& params);
EngineResult<Value> show_altered_video(Session& session, const Value& params);
EngineResult<Value> rasterize(Session& session, const Value& params);

// ---- Footage ----

EngineResult<Value> new_video_layer_from_file(Session& session, const Value& params);
EngineResult<Value> replace_footage(Session& session, const Value& params);
EngineResult<Value> interpret_footage(Session& session, const Value& params);
EngineResult<Value> reload_frame(Session& session, const Value& params);
EngineResult<Value> frames_to_layers(Session& session, const Value& params);

// ---- Render Video ----

EngineResult<Value> render_video(Session& session, const Value& params);

}  // namespace ostrel::cmds::video
