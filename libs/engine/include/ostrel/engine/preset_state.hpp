#pragma once
// The session's preset libraries: gradients, layer styles, custom shapes, pattern groups and swatches
// in named groups, the tool, document and export presets, the current gradient and pattern, the clone
// sources, and the user's layer-effect defaults. Also the routines every preset command shares: the
// required-name reader, the look-ups in a list of groups, the generic group edit and the nested run of
// another command.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/color/blend.hpp"
#include "ostrel/doc/effects/effect.hpp"
#include "ostrel/doc/text/json_box.hpp"
#include "ostrel/doc/vector/path.hpp"
#include "ostrel/engine/engine_error.hpp"

namespace ostrel::engine {

class Session;

// A named, ordered list of presets. Names need not be unique.
template <class T>
struct Group {
  std::string name;
  std::vector<T> items;
  friend bool operator==(const Group&, const Group&) = default;
};

// ---- Swatches ----

struct SwatchColor {
  enum class Model : std::uint8_t { Rgb, Hsb, Cmyk, Lab, Gray, Book };
  Model model = Model::Rgb;
  // rgb 0..1; hsb hue in degrees, saturation and brightness 0..1; cmyk ink 0..1; lab L 0..100, a and
  // b −128..127; gray ink 0..1 (1 black). Unused entries are 0.
  std::array<float, 4> v{};
  // A colour-book swatch: the .aco colour-space number and its four words.
  std::uint16_t book_space = 0;
  std::array<std::uint16_t, 4> book_words{};

  // "#rrggbb" or {"model", "values"} in Color Picker units, stored clamped; the message otherwise.
  static std::expected<SwatchColor, std::string> from_param(const base::json::Value& value);
  // {"model", "values"} in Color Picker units, rounded to three decimals.
  base::json::Value to_json() const;
  friend bool operator==(const SwatchColor&, const SwatchColor&) = default;
};

enum class SwatchKind : std::uint8_t { Process, Global, Spot };

struct Swatch {
  std::string name;
  SwatchColor color;
  SwatchKind kind = SwatchKind::Process;
  friend bool operator==(const Swatch&, const Swatch&) = default;
};

using SwatchGroup = Group<Swatch>;

// ---- Gradients ----

// A stop's colour: fixed, or whichever foreground or background colour is current when it is used.
struct StopColor {
  enum class Kind : std::uint8_t { Foreground, Background, Rgb };
  Kind kind = Kind::Rgb;
  std::array<float, 3> rgb{};  // Rgb only
  friend bool operator==(const StopColor&, const StopColor&) = default;
};

struct GradientPreset {
  std::string name;
  std::vector<std::pair<float, StopColor>> stops;
  std::vector<std::pair<float, float>> opacity;  // location, 0..1; empty is opaque
  friend bool operator==(const GradientPreset&, const GradientPreset&) = default;
};

// ---- Layer styles, custom shapes, tool presets ----

struct StylePreset {
  std::string name;
  std::vector<doc::effects::Effect> effects;  // stacking order
  std::optional<color::blend::BlendMode> blend;
  std::optional<float> fill_opacity;  // 0..1
};

struct ShapePreset {
  std::string name;
  doc::vector::Path path;  // in a 100 × 100 box
  friend bool operator==(const ShapePreset&, const ShapePreset&) = default;
};

struct ToolPreset {
  std::string name;
  std::string tool;                  // as the client named it
  doc::text_styles::JsonBox options;  // opaque but for "brush" and "foreground"
  friend bool operator==(const ToolPreset&, const ToolPreset&) = default;
};

// ---- Clone sources ----

// One of the five slots: a sampling point, the destination point a stroke paired with it, and the
// transform cloned pixels get. The Clone Stamp and the Healing Brush read the active one when a
// stroke names no source of its own.
struct CloneSource {
  using Point = std::pair<double, double>;
  std::optional<Point> source;  // where the anchor samples
  std::optional<Point> anchor;  // none until an aligned stroke pairs it with the source
  std::optional<std::uint64_t> layer;
  double width = 100.0;  // percent
  double height = 100.0;
  double rotation = 0.0;  // degrees, −180 ≤ r < 180
  bool flip_h = false;
  bool flip_v = false;
  bool linked = false;
  friend bool operator==(const CloneSource&, const CloneSource&) = default;
};

inline constexpr std::size_t CLONE_SOURCE_SLOTS = 5;

// Stored and reported only; whatever draws the canvas draws the overlay.
struct CloneOverlay {
  bool show = true;
  float opacity = 100.0f;  // percent
  bool clipped = true;
  bool auto_hide = true;
  bool invert = false;
  std::string blend = "normal";  // normal, darken, lighten, difference
  friend bool operator==(const CloneOverlay&, const CloneOverlay&) = default;
};

// ---- Export and document presets ----

struct ExportPresetSettings {
  std::string format = "png";  // png, jpg, webp, tif, tga, ico
  std::uint8_t quality = 85;   // 1..=100
  bool lossless = false;
  bool transparency = true;
  double scale = 100.0;  // percent, 1..=1000
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool lock_aspect = true;
  std::string sizing = "scale";      // scale, pixels
  std::string metadata = "none";     // none, exif, all
  std::string profile = "document";  // document, srgb
  bool embed_profile = true;
  std::string tga_bits = "auto";  // auto, 24, 32
  friend bool operator==(const ExportPresetSettings&, const ExportPresetSettings&) = default;
};

struct ExportPreset {
  std::string name;
  ExportPresetSettings settings;
  friend bool operator==(const ExportPreset&, const ExportPreset&) = default;
};

// What "file.new" makes a document from; sizes stay in pixels and the resolution in pixels per inch
// whatever units the dialog shows.
struct DocumentSettings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float resolution = 72.0f;
  std::string mode = "rgb";  // rgb, gray, cmyk, lab
  std::uint8_t depth = 8;    // 8, 16, 32
  std::string background = "white";  // white, black, transparent, backgroundColor or a hex colour
  std::optional<std::array<float, 3>> background_color;
  std::string unit = "px";             // px, in, cm, mm, pt, pica
  std::string resolution_unit = "in";  // in, cm
  friend bool operator==(const DocumentSettings&, const DocumentSettings&) = default;
};

struct DocumentPreset {
  std::string name;
  DocumentSettings settings;
  friend bool operator==(const DocumentPreset&, const DocumentPreset&) = default;
};

// ---- The state ----

struct PresetState {
  std::vector<Group<GradientPreset>> gradients;
  GradientPreset gradient;  // the Gradient tool's, a copy independent of the library
  std::vector<Group<StylePreset>> styles;
  std::vector<Group<ShapePreset>> shapes;
  std::vector<Group<std::string>> pattern_groups;  // pattern ids
  std::optional<std::string> pattern;              // id of the current pattern
  std::vector<ToolPreset> tool_presets;
  std::vector<DocumentPreset> document_presets;
  std::vector<DocumentSettings> recent_documents;  // newest first
  std::vector<ExportPreset> export_presets;
  std::array<CloneSource, CLONE_SOURCE_SLOTS> clone_sources{};
  std::size_t active_clone_source = 0;
  CloneOverlay clone_overlay;
  // The user's default parameters per layer-effect kind key, as stored.
  std::map<std::string, doc::text_styles::JsonBox, std::less<>> effect_defaults;
  std::vector<SwatchGroup> swatches;
  std::uint64_t revision = 0;

  // Every library at its built-in set.
  PresetState();

  // The active slot; an index past the last slot counts as the last.
  CloneSource& active_clone() noexcept {
    return clone_sources[std::min(active_clone_source, CLONE_SOURCE_SLOTS - 1)];
  }
  const CloneSource& active_clone() const noexcept {
    return clone_sources[std::min(active_clone_source, CLONE_SOURCE_SLOTS - 1)];
  }
};

namespace presets {

// (group index, item index)
using Position = std::pair<std::size_t, std::size_t>;

// The member `key` trimmed of white space; "missing `{key}`" when it is absent, no string or blank.
EngineResult<std::string> req_str(const base::json::Value& params, std::string_view key, std::string_view id);
// The invalid-parameters error of the command.
EngineError bad(std::string_view id, std::string_view message);
// Ends a successful change of the libraries: the preset and the settings revisions move on.
void mark_changed(Session& session);

// The first item of that name (exact), in every group or only in the groups of that name.
template <class T>
std::optional<Position> find(const std::vector<Group<T>>& groups, std::string_view name,
                             std::optional<std::string_view> group = std::nullopt);
// The first group of that name, appended empty when there is none; without a name the first group,
// "Presets" appended into an empty list.
template <class T>
std::size_t group_index(std::vector<Group<T>>& groups, std::optional<std::string_view> name);
// The name when no item of any group bears it, else "{name} {n}" with the first free n from 2.
template <class T>
std::string unique_name(const std::vector<Group<T>>& groups, std::string_view name);
// rename, delete, move, newGroup, renameGroup, deleteGroup on a library; the caller has read
// `action` and marks the libraries changed on success. A failure changes nothing.
template <class T>
EngineResult<base::json::Value> edit_groups(std::vector<Group<T>>& groups, std::string_view action,
                                            const base::json::Value& params, std::string_view id);

// Runs another command's handler inside this one, after its enabled predicate, without the checks
// and after-command work of dispatch. Only the few commands the preset commands hand on to, none of
// which reads a file, may be run this way.
EngineResult<base::json::Value> call(Session& session, std::string_view id, const base::json::Value& params);

#define OSTREL_PRESET_GROUP_ROUTINES(T)                                                                       \
  extern template std::optional<Position> find<T>(const std::vector<Group<T>>&, std::string_view,             \
                                                  std::optional<std::string_view>);                           \
  extern template std::size_t group_index<T>(std::vector<Group<T>>&, std::optional<std::string_view>);        \
  extern template std::string unique_name<T>(const std::vector<Group<T>>&, std::string_view);                 \
  extern template EngineResult<base::json::Value> edit_groups<T>(std::vector<Group<T>>&, std::string_view,    \
                                                                 const base::json::Value&, std::string_view);
OSTREL_PRESET_GROUP_ROUTINES(GradientPreset)
OSTREL_PRESET_GROUP_ROUTINES(StylePreset)
OSTREL_PRESET_GROUP_ROUTINES(ShapePreset)
OSTREL_PRESET_GROUP_ROUTINES(Swatch)
OSTREL_PRESET_GROUP_ROUTINES(ToolPreset)
OSTREL_PRESET_GROUP_ROUTINES(std::string)
#undef OSTREL_PRESET_GROUP_ROUTINES

}  // namespace presets

// The gradient preset model: the command form of presets, the readers that build them from
// parameters, and the stops they resolve to once the foreground and background are known.
namespace presets::gradients {

using Rgba = std::array<float, 4>;
using RgbaStops = std::vector<std::pair<float, Rgba>>;
using OpacityStops = std::vector<std::pair<float, float>>;
using DocStops = std::vector<std::pair<float, color::Color>>;

// "rgb" stops evenly spaced from 0 to 1 (a single colour at 0), from "#rrggbb" texts.
GradientPreset make(std::string name, std::initializer_list<std::string_view> colours);
// From "stops" and "transparency"; at least 2 colour stops, sorted.
EngineResult<GradientPreset> from_params(std::string name, const base::json::Value& params, std::string_view id);
// The preset with its opacity replaced by "transparency" when that is given.
EngineResult<GradientPreset> with_transparency(GradientPreset preset, const base::json::Value& params,
                                               std::string_view id);
// The "transparency" key: [[location, opacity %], …] sorted; none when absent.
EngineResult<std::optional<OpacityStops>> transparency_param(const base::json::Value& params, std::string_view id);
EngineResult<StopColor> stop_color_param(std::string_view id, const base::json::Value& value);
std::array<float, 3> hex(std::string_view text);
// Stable, by location in IEEE-754 total order (-0 before +0), as every stop list is sorted.
void sort_stops(std::vector<std::pair<float, StopColor>>& stops);
void sort_stops(OpacityStops& stops);
// {"name", "stops", "transparency"}
base::json::Value to_json(const GradientPreset& preset);

// Only the red, green and blue of the session colours are used.
RgbaStops resolve(const GradientPreset& preset, const Rgba& foreground, const Rgba& background);
// What a gradient fill layer keeps: opaque colour stops and the opacity apart (none when opaque).
std::pair<DocStops, OpacityStops> fill_stops(const GradientPreset& preset, const Rgba& foreground,
                                             const Rgba& background);
// Colours resolved and the opacity merged into their alpha.
DocStops doc_stops(const GradientPreset& preset, const Rgba& foreground, const Rgba& background);
// A dense list that plain linear interpolation draws as colour and opacity interpolated apart.
RgbaStops apply_opacity(const RgbaStops& stops, const OpacityStops& opacity);
std::optional<Rgba> sample(const RgbaStops& stops, float t);

// The gradient a command names: "preset" (with "group") from the library, else "stops", else the
// current gradient.
EngineResult<GradientPreset> preset_param(const Session& session, const base::json::Value& params,
                                          std::string_view id);
// The Gradient tool's stops; none when it was given its own "colors".
EngineResult<std::optional<RgbaStops>> tool_stops(const Session& session, const base::json::Value& params);

}  // namespace presets::gradients

}  // namespace ostrel::engine
