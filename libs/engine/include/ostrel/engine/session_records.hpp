#pragma once
// The small records the session holds for the command families: the session keeps them, hands them
// to the commands and clears some of them at set moments; what they hold is the families' own.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/color/linear_light.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/color/sample_space.hpp"
#include "ostrel/doc/advanced_blending.hpp"
#include "ostrel/doc/blend_if.hpp"
#include "ostrel/doc/effects_container.hpp"
#include "ostrel/doc/ids.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/engine/engine_error.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::doc {
struct Document;
}
namespace ostrel::algo::selection {
struct Region;
}

namespace ostrel::engine {

struct CommandSpec;
class Session;

// Runtime JSON values held by session records, behind a pointer so that widely included headers
// need only the light JSON declarations.
using JsonBox = doc::text_styles::JsonBox;

// ---- Edit menu ----

// The last fadeable step: set after each fadeable command by the after-command bookkeeping.
struct FadeSource {
  std::string label;
  std::uint64_t document = 0;  // the document's id
  std::uint64_t revision = 0;  // the document state's revision right after the step
  doc::LayerId layer;
  bool mask = false;  // the step changed only the layer's mask
  friend bool operator==(const FadeSource&, const FadeSource&) = default;
};

// The pixel clipboard of the session: pixels at the document coordinates they were copied from, and
// the layers when layers were copied.
struct Clip {
  std::optional<float> resolution;  // of the document copied from, pixels per inch
  raster::Surface pixels;
  geom::Rect bounds;  // the content bounds of the pixels
  std::shared_ptr<const doc::Document> layers;  // none for pixels alone, such as one channel
  bool resolution_given = false;                // the document copied from was given its resolution
  color::SampleSpace space;                     // what the pixels' samples mean
};

// Where Find and Replace Text stands: the current match, byte offsets into the layer's text.
struct FindPosition {
  doc::LayerId layer;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const FindPosition&, const FindPosition&) = default;
};

// A named outline of the custom-shape library, in the pixel coordinates it was defined in.
struct CustomShape {
  std::string name;
  doc::vector::Path path;
  friend bool operator==(const CustomShape&, const CustomShape&) = default;
};

// The Edit menu's session state: the step that Fade would fade, the position of Find and Replace
// Text and the custom-shape library (in the order of first definition).
struct EditState {
  std::optional<FadeSource> fade;
  std::optional<FindPosition> find_position;
  std::vector<CustomShape> custom_shapes;
};

// ---- Layer styles ----

// The layer style that "layer.layerStyle.copyLayerStyle" keeps in the session for
// "layer.layerStyle.pasteLayerStyle": the effects with the blending options, and the colour mode
// of the document they came from. It outlives documents; the clipboard purge empties it.
struct CopiedStyle {
  doc::Effects effects;
  color::blend::BlendMode blend = color::blend::BlendMode::Normal;
  float fill_opacity = 1;
  std::uint32_t excluded_channels = 0;
  doc::AdvancedBlending advanced;
  doc::BlendIf blend_if;
  color::ColorMode mode = color::ColorMode::Rgb;
  // How the document it came from keeps its colours (doc::color_intake): the effects' colours are in
  // its units.
  color::light::ColorIntake colors;
};

// ---- Measurement ----

// One row of the Measurement Log: its id and its values by data-point key (a JSON object).
struct LogRow {
  std::uint64_t id = 0;
  JsonBox values = JsonBox::object();
};

// The state of the measurement commands, shared by every open document, never undone or saved.
// Only those commands read it.
struct AnalysisState {
  std::vector<LogRow> log;  // oldest first
  // The data points recorded for the selection, the ruler and the count markers; none until Select
  // Data Points first changes them: every key each source offers.
  std::optional<std::array<std::vector<std::string>, 3>> data_points;
  std::uint64_t last_row_id = 0;        // the next row gets one more
  std::uint64_t measurement_count = 0;  // successful Record Measurements runs
};

// ---- Smart selections ----

// The smart-selection caches. Each is bound to one document; the session empties them when an edit
// damages pixels and when their document closes. The smart-selection commands fill and read them.
// An entry names the snapshot it was computed on only weakly: it never keeps a history state alive,
// and an entry whose snapshot is gone is simply unusable.
struct SelectionCache {
  std::optional<std::uint64_t> document;  // the document the entries describe; none when empty
  bool layer_mode = false;  // computed from the active layer's own pixels, not the composite
  doc::LayerId layer;       // that layer
  std::weak_ptr<const doc::Document> snapshot;

  void clear() noexcept { *this = SelectionCache{}; }
  bool belongs_to(std::uint64_t document_id) const noexcept { return document == document_id; }
};

// The last Select Subject result; a null region is a remembered "no subject".
struct SubjectCache : SelectionCache {
  std::shared_ptr<const algo::selection::Region> region;

  void clear() noexcept { *this = SubjectCache{}; }
};

// The objects the Object Finder found on the same pixels, oldest first.
struct ObjectFinderCache : SelectionCache {
  std::vector<std::shared_ptr<const algo::selection::Region>> regions;

  void clear() noexcept { *this = ObjectFinderCache{}; }
};

// ---- Smart objects ----

// An open Edit-Contents document of a smart object, and the document whose smart object it came
// from. The smart-object commands open and close them; the session keeps the list and writes a
// dirty child back into its parent when the child closes.
struct SmartChild {
  std::uint64_t child = 0;     // document id
  std::uint64_t parent = 0;    // document id
  std::uint64_t layer = 0;     // the smart object it was opened from, for reference
  std::uint64_t contents = 0;  // the contents id: every instance of it is written back
};

// ---- Slices ----

// The session's slice options. While `locked` is set the slice commands refuse with "slices are
// locked (View › Lock Slices)".
struct SliceOptions {
  bool locked = false;
};

// ---- 32-bit preview ----

// How a 32-bit document is to be previewed, kept per document. The 32-bit Preview Options command
// writes it; no renderer reads it yet.
struct Preview32Options {
  enum class Method : std::uint8_t { ExposureGamma, HighlightCompression };
  Method method = Method::ExposureGamma;
  float exposure = 0;  // −20..20
  float gamma = 1;     // 0.1..9.99
  friend bool operator==(const Preview32Options&, const Preview32Options&) = default;
};

// ---- Printing ----

// A replacement for the system print spooler, installed by an embedding program (and by tests):
// given the spool request of the print commands it answers the spooler's text or an error text.

// The spool request; the print commands define it.
struct PrintJob;

using PrintSpoolerFn = std::function<std::expected<std::string, std::string>(const PrintJob&)>;
// Null: the system spooler.
using PrintSpooler = std::shared_ptr<const PrintSpoolerFn>;

// ---- Actions ----

// Actions: named lists of command steps that a client records, edits and plays, and the state the
// session keeps of them (the action list, the recording in progress, the playback stack). Also the
// readers that turn hand-written step lists and script texts into steps, the step runner that plays
// them through the session's dispatch, and the routines that the batch engine, droplets and the
// command line share with the action commands.

// One step: a command id and its parameters as given (normally an object). A step the program has
// no command for (one carried over from a Photoshop action file) is an ordinary step whose
// parameters hold what it came with.
struct ActionStep {
  std::string id;
  doc::text_styles::JsonBox params;
  friend bool operator==(const ActionStep&, const ActionStep&) = default;
};
using StepList = std::vector<ActionStep>;

struct Action {
  std::string name;
  StepList steps;
  std::vector<std::uint64_t> disabled;  // step indices playback skips; ascending, no duplicates
  std::vector<std::uint64_t> dialogs;   // step indices flagged as showing their dialog; data only
  std::optional<std::string> set;       // the action set it came from
  std::string color;                    // the Button Mode colour, or empty

  bool is_disabled(std::uint64_t step) const;
  // Rewrites both index sets through the mapping (nothing drops the member), sorted and unique.
  void remap_steps(base::FunctionRef<std::optional<std::uint64_t>(std::uint64_t)> map);
  friend bool operator==(const Action&, const Action&) = default;
};

// A recording in progress: the action at `index` receives the journal's entries from `start` on.
struct ActionRecording {
  std::uint64_t start = 0;
  std::uint64_t index = 0;
};

struct ActionState {
  std::optional<ActionRecording> recording;  // absent when not recording, and during a playback
  std::vector<Action> actions;               // in panel order
  std::vector<std::string> playing;          // the actions being played, outermost first
  std::uint64_t revision = 0;                // raised by every change to `actions`
  std::uint8_t depth = 0;                    // nested playbacks in progress

  // One more change to the list, saturating.
  void touch() noexcept;
};

// The File menu's state: the documents (by id) whose image assets are generated, and script events,
// which run one unit at a time and keep a log of their most recent runs for the host to show.
struct FileMenuState {
  std::vector<std::uint64_t> image_assets;
  bool script_event_running = false;
  std::vector<doc::text_styles::JsonBox> script_event_log;  // the 32 newest records
};

namespace actions_cmds {

// The bounds of an action list read from outside (a droplet's called actions, an actions file):
// checked before anything is built from it.
inline constexpr std::size_t MAX_ACTIONS = 4096;
inline constexpr std::size_t MAX_STEPS = 65536;      // of one action, or of one step list
inline constexpr std::size_t MAX_ALL_STEPS = 1u << 20;  // of a whole list
inline constexpr std::size_t MAX_TEXT_BYTES = std::size_t{64} << 20;  // an actions or droplet file
inline constexpr int MAX_DEPTH = 64;  // JSON nesting of such a file
// What the values of such a file, an Actions set or a preset file may take once read: as much as its
// text may be long. The file is judged as it is parsed (base::json::Bound), so that a file of millions
// of values is refused before they all stand in memory.
inline constexpr std::size_t MAX_VALUE_BYTES = MAX_TEXT_BYTES;

// Whether the command may become a step of an action: by its row's replay flags, else by its
// `recordable` flag; an id that is not registered may not.
bool replayable(const CommandSpec& spec);
bool replayable(std::string_view id);

// The action the parameter "action" names, by index or by name.
EngineResult<std::size_t> resolve(const std::vector<Action>& actions, const base::json::Value& params,
                                  std::string_view id);

// The six keys "name", "steps", "disabled", "dialogs", "set" (null when absent) and "color".
base::json::Value to_json(const Action& action);
base::json::Value steps_json(const StepList& steps);

// A list of actions in their JSON form (objects or arrays of the six values), refused whole at the
// first bad element with the JSON reader's text (a step that is not [id, params] with the action's
// name, the step's number and that form); longer than the bounds above, refused before anything is
// read.
std::expected<std::vector<Action>, std::string> read_actions(const base::json::Value& list);

// ---- Step lists written by hand ----
// One step is an id, [id, params], or {"command" (else "id"), "params"}. A step of any other shape
// is refused with `other_shape`, which callers word for the forms they document.
inline constexpr std::string_view STEP_SHAPES =
    "each step is [id, params], {\"command\", \"params\"} or an id";
EngineResult<StepList> parse_steps(const base::json::Value& steps, std::string_view id,
                                   std::string_view other_shape = STEP_SHAPES);
// An array of steps, {"steps": …}, or {"action": steps or {"steps": …}} (a droplet).
EngineResult<StepList> parse_action(const base::json::Value& action, std::string_view id);
// A JSON action, or one `command.id {json}` per line; errors name "file.scripts.browse".
EngineResult<StepList> parse_script(std::string_view text);
// Refuses Photoshop's script files by their extension.
EngineResult<void> reject_extendscript(std::string_view path);
// Refuses the first step whose command is not registered, or whose params its command would refuse
// ("step 2 (`image.imageSize`): unknown parameter `percnt`; …"), before any step runs.
EngineResult<void> check_known(const StepList& steps, std::string_view id);
// What the step's command would refuse in its params, as "(`id`): message"; none when it takes them
// or is not registered.
std::optional<std::string> params_fault(const ActionStep& step);
// The first enabled step of these actions (those a run plays) whose command is not registered or
// refuses its params: "action `Resize` step 2 (`image.imageSize`): unknown parameter …".
std::optional<std::string> actions_fault(const std::vector<Action>& actions);

// ---- Running steps ----
// Plays the steps one by one through the session's dispatch, waiting for their jobs, until the
// first failure: one record per step that ran, {"command", "result"?, "error"?}.
base::json::Value run_steps(Session& session, const StepList& steps);
// The failure a Play or Conditional step's result reports inside itself, as one message.
std::optional<std::string> nested_failure(std::string_view id, const base::json::Value& result);
// Copies of every action the steps play, directly or through other actions, in list order; the
// Play steps among `steps` are rewritten to name their action by name.
std::vector<Action> called_actions(const std::vector<Action>& actions, StepList& steps);

// ---- Recording ----
// The journal entries recorded since the recording began that may become steps; empty for an action
// that is not being recorded.
StepList pending_steps(const Session& session, std::size_t position);
// Stored steps, and pending ones when the action is being recorded.
std::size_t step_count_with_pending(const Session& session, std::size_t position);
// Appends the pending steps to the recorded action.
EngineResult<void> flush_recording(Session& session);
// Flushes only when the action at `position` is the one being recorded.
EngineResult<void> flush_if_recording(Session& session, std::size_t position);

}  // namespace actions_cmds

}  // namespace ostrel::engine

// ---- Linked files ----

// What the linked-file watch remembers per session: the stamp each open document last saw of each file
// its smart objects link. The watch command reads and writes it; the session only keeps it.
namespace ostrel::engine::link_stamps {

// What a file looked like: its size and its modification time in nanoseconds since 1970.
struct FileStamp {
  std::uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A document id and a link path exactly as the layer writes it.
struct Key {
  std::uint64_t document = 0;
  std::string path;
  friend bool operator==(const Key&, const Key&) = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const noexcept;
};

using Stamps = std::unordered_map<Key, FileStamp, KeyHash>;

}  // namespace ostrel::engine::link_stamps
