#pragma once
// The preferences record the session owns, its JSON form, the dotted paths that address single
// preferences ("performance.historyStates") and the shortcut notation the key bindings are kept in.
//
// The record is written to JSON and read back for every change by path, so its reader is the one
// place that checks types; the checks of single values (choice lists, ranges, colours) sit in front
// of that in `Preferences::set`.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/base/json_fwd.hpp"
#include "ostrel/doc/text/json_box.hpp"

namespace ostrel::engine {

enum class Theme : std::uint8_t {
  Pro,
  ProMedium,
  ProLightGray,
  ProLight,
  Studio,
  StudioLight,
  Classic,
  SolarizedDark,
  Adwaita,
  AdwaitaDark,
  BreezeLight,
  BreezeDark,
  SoftDark,
  SoftLight
};
enum class DarkTheme : std::uint8_t {
  Pro,
  ProMedium,
  Studio,
  SolarizedDark,
  AdwaitaDark,
  BreezeDark,
  SoftDark
};
enum class LightTheme : std::uint8_t {
  ProLight,
  ProLightGray,
  StudioLight,
  Classic,
  Adwaita,
  BreezeLight,
  SoftLight
};
enum class AppearanceMode : std::uint8_t { Auto, Dark, Light };

namespace prefs {

// The words of each enumeration are in prefs.cpp; the order here is the order of the words.
enum class ColorPicker : std::uint8_t { Adobe, System };
enum class Interpolation : std::uint8_t {
  BicubicAutomatic,
  NearestNeighbor,
  Bilinear,
  Bicubic,
  BicubicSmoother,
  BicubicSharper,
  PreserveDetails
};
enum class RightClickPaint : std::uint8_t { BrushPicker, Erase };
enum class LogDestination : std::uint8_t { Metadata, TextFile, Both };
enum class LogDetail : std::uint8_t { SessionsOnly, Concise, Detailed };
enum class CanvasColor : std::uint8_t { Default, Black, DarkGray, MediumGray, LightGray, Custom };
enum class CanvasBorder : std::uint8_t { DropShadow, Line, None };
enum class UiScale : std::uint8_t { Auto, S75, S80, S85, S90, S95, S100, S125, S150, S175, S200, S250, S300 };
enum class UiFontSize : std::uint8_t { Tiny, Small, Medium, Large };
enum class Ask : std::uint8_t { Always, Never, Ask };
enum class QuickExportFormat : std::uint8_t { Png, Jpg, Gif, Webp, Avif };
enum class ExportLocation : std::uint8_t { Ask, SameFolder };
enum class ExportMetadata : std::uint8_t { None, Copyright, All };
enum class RenderingMode : std::uint8_t { Auto, Gpu, Cpu };
enum class GpuBackend : std::uint8_t { Auto, Vulkan, Dx12, Metal, Gl, Cpu };
enum class LinuxDisplayServer : std::uint8_t { Auto, X11 };
enum class PaintingCursor : std::uint8_t { Standard, Precise, NormalTip, FullSizeTip };
enum class OtherCursor : std::uint8_t { Standard, Precise };
enum class CheckerSize : std::uint8_t { None, Small, Medium, Large };
enum class CheckerColors : std::uint8_t { Light, Medium, Dark, Red, Orange, Green, Blue, Purple, Custom };
enum class Unit : std::uint8_t { Pixels, Inches, Centimeters, Millimeters, Points, Picas, Percent };
enum class TypeUnit : std::uint8_t { Points, Pixels, Millimeters };
enum class PointSize : std::uint8_t { PostScript, Traditional };
enum class LineStyle : std::uint8_t { Lines, DashedLines, Dots };
enum class TextEngine : std::uint8_t { Modern, EastAsian, WorldReady };
enum class FontPreview : std::uint8_t { Off, Small, Medium, Large, ExtraLarge, Huge };
enum class RawColorSpace : std::uint8_t { Srgb, AdobeRgb, ProPhoto, DisplayP3 };
enum class RawDepth : std::uint8_t { D8, D16 };
enum class RawSharpen : std::uint8_t { None, Screen, Glossy, Matte };

// The word an enumeration value is written as ("jpg", "sameFolder").
std::string_view word(QuickExportFormat v);
std::string_view word(ExportMetadata v);

}  // namespace prefs

using PrefsJson = doc::text_styles::JsonBox;

// Menu commands hidden or coloured by the user.
struct MenuCustomization {
  std::vector<std::string> hidden;            // command ids, in the order hidden
  std::map<std::string, std::string> colors;  // command id → colour word
  // Whether a command may be hidden: the save and quit commands and the editors of these settings
  // always stay on the menus.
  static bool hideable(std::string_view id);
  friend bool operator==(const MenuCustomization&, const MenuCustomization&) = default;
};

struct ToolbarCustomization {
  std::vector<std::string> hidden;
  std::vector<std::string> order;
  friend bool operator==(const ToolbarCustomization&, const ToolbarCustomization&) = default;
};

// A saved snapshot of the live key bindings.
struct ShortcutSet {
  std::map<std::string, std::string> shortcuts;
  std::map<std::string, std::vector<std::string>> alternate_shortcuts;
  friend bool operator==(const ShortcutSet&, const ShortcutSet&) = default;
};

// A script file or an action bound to an event of the editor.
struct ScriptBinding {
  std::string event;                  // an event id; the manager checks it
  std::optional<std::string> script;  // a script file's path
  std::optional<PrefsJson> steps;     // a step list, as given
  std::string name;
  friend bool operator==(const ScriptBinding&, const ScriptBinding&) = default;
};

// "scriptEvents": nothing runs while `enabled` is false.
struct ScriptEvents {
  bool enabled = false;
  std::vector<ScriptBinding> bindings;
  friend bool operator==(const ScriptEvents&, const ScriptEvents&) = default;
};

struct Preferences {
  struct General {
    prefs::ColorPicker color_picker = prefs::ColorPicker::Adobe;
    prefs::Interpolation image_interpolation = prefs::Interpolation::BicubicAutomatic;
    bool beep_when_done = false;
    bool export_clipboard = true;
    bool resize_image_during_place = true;
    bool always_create_smart_objects_when_placing = true;
    bool zoom_with_scroll_wheel = false;
    bool animated_zoom = true;
    bool zoom_resizes_windows = false;
    bool use_legacy_free_transform = false;
    bool auto_show_home_screen = true;
    friend bool operator==(const General&, const General&) = default;
  } general;
  struct Interface {
    Theme theme = Theme::ProMedium;
    AppearanceMode appearance_mode = AppearanceMode::Dark;
    DarkTheme dark_theme = DarkTheme::ProMedium;
    LightTheme light_theme = LightTheme::ProLight;
    std::vector<Theme> favorite_themes;
    prefs::CanvasColor canvas_color = prefs::CanvasColor::Default;
    std::string canvas_custom_color = "#282828";
    bool show_canvas_dots = true;
    bool show_home_recent_files = true;
    prefs::CanvasBorder canvas_border = prefs::CanvasBorder::DropShadow;
    prefs::UiScale ui_scale = prefs::UiScale::Auto;
    std::string language = "auto";
    prefs::UiFontSize ui_font_size = prefs::UiFontSize::Small;
    bool show_channels_in_color = false;
    bool dynamic_color_sliders = true;
    bool show_menu_colors = true;
    bool clip_thumbnails_to_layer_bounds = false;
    bool show_tooltips = true;
    bool enable_animations = true;
    bool show_bounding_box_when_dragging_layer = false;
    bool system_title_bar = false;
    bool notification_auto_hide = true;
    std::uint32_t notification_duration_seconds = 6;
    friend bool operator==(const Interface&, const Interface&) = default;
  } interface;
  struct Workspace {
    bool auto_collapse_icon_panels = false;
    bool auto_show_hidden_panels = true;
    bool open_documents_as_tabs = true;
    bool enable_floating_document_window_docking = true;
    bool large_tabs = false;
    bool enable_narrow_options_bar = false;
    bool remember_workspace_changes = true;
    friend bool operator==(const Workspace&, const Workspace&) = default;
  } workspace;
  struct Tools {
    bool show_tooltips = true;
    bool use_shift_key_for_tool_switch = true;
    bool zoom_clicked_point_to_center = false;
    bool enable_flick_panning = true;
    bool vary_round_brush_hardness_on_hud = true;
    bool snap_vector_tools_and_transforms_to_pixel_grid = true;
    bool show_transformation_values = true;
    bool show_highlight_on_rollover = true;
    bool overscroll = true;
    bool double_click_layer_mask_launches_select_and_mask = true;
    prefs::RightClickPaint right_click_with_painting_tools = prefs::RightClickPaint::BrushPicker;
    bool use_tablet_pressure = true;
    std::vector<std::array<float, 2>> pressure_curve{{0.0f, 0.0f}, {1.0f, 1.0f}};
    bool bundle_nudges = true;
    std::uint32_t nudge_bundle_pause_ms = 1000;
    friend bool operator==(const Tools&, const Tools&) = default;
  } tools;
  struct HistoryLog {
    bool enabled = false;
    prefs::LogDestination destination = prefs::LogDestination::Metadata;
    std::string file_path;
    prefs::LogDetail detail = prefs::LogDetail::Concise;
    friend bool operator==(const HistoryLog&, const HistoryLog&) = default;
  } history_log;
  struct FileHandling {
    prefs::Ask image_previews = prefs::Ask::Always;
    bool lowercase_extension = true;
    bool save_in_background = true;
    bool autosave = true;
    std::uint32_t autosave_minutes = 10;
    bool recover_on_launch = true;
    bool ignore_exif_profile_tag = false;
    bool exr_aces_cg = false;
    bool ask_before_saving_layered_tiff = true;
    prefs::Ask maximize_psd_compatibility = prefs::Ask::Always;
    std::uint32_t rasterize_svg_groups_deeper_than = 100;
    std::uint32_t recent_file_count = 20;
    std::vector<std::string> recent_files;
    friend bool operator==(const FileHandling&, const FileHandling&) = default;
  } file_handling;
  struct Export {
    prefs::QuickExportFormat quick_export_format = prefs::QuickExportFormat::Png;
    prefs::ExportLocation quick_export_location = prefs::ExportLocation::Ask;
    std::uint32_t jpeg_quality = 85;
    bool webp_lossless = true;
    std::uint32_t webp_quality = 85;
    bool avif_lossless = true;
    std::uint32_t avif_quality = 85;
    prefs::ExportMetadata metadata = prefs::ExportMetadata::Copyright;
    bool convert_to_srgb = true;
    friend bool operator==(const Export&, const Export&) = default;
  } export_;
  struct Performance {
    std::uint32_t memory_usage_mb = 8192;  // MiB; also the byte budget of a document import
    std::uint32_t history_states = 50;     // 0 works as 1
    std::uint32_t cache_levels = 4;
    std::uint32_t cache_tile_size = 8192;
    bool use_gpu = true;
    std::optional<prefs::RenderingMode> rendering_mode;
    prefs::GpuBackend gpu_backend = prefs::GpuBackend::Auto;
    bool low_resolution_previews = true;
    bool low_latency_drawing = false;
    prefs::LinuxDisplayServer linux_display_server = prefs::LinuxDisplayServer::Auto;
    std::uint32_t gpu_memory_mb = 0;
    std::uint32_t effect_cache_mb = 768;  // below 1 works as 1
    bool legacy_compositing = false;
    friend bool operator==(const Performance&, const Performance&) = default;
  } performance;
  struct ScratchDisk {
    std::string path;  // "(system temp)" for the system's temporary folder
    bool enabled = false;
    friend bool operator==(const ScratchDisk&, const ScratchDisk&) = default;
  };
  struct ScratchDisks {
    std::vector<ScratchDisk> disks{ScratchDisk{"(system temp)", true}};
    friend bool operator==(const ScratchDisks&, const ScratchDisks&) = default;
  } scratch_disks;
  struct Cursors {
    prefs::PaintingCursor painting = prefs::PaintingCursor::NormalTip;
    bool show_crosshair_in_brush_tip = false;
    bool show_only_crosshair_while_painting = false;
    prefs::OtherCursor other = prefs::OtherCursor::Standard;
    std::string brush_preview_color = "#ff0000";
    friend bool operator==(const Cursors&, const Cursors&) = default;
  } cursors;
  struct TransparencyAndGamut {
    prefs::CheckerSize grid_size = prefs::CheckerSize::Medium;
    prefs::CheckerColors grid_colors = prefs::CheckerColors::Light;
    std::string custom_light = "#ffffff";
    std::string custom_dark = "#cccccc";
    std::string gamut_warning_color = "#808080";
    std::uint32_t gamut_warning_opacity = 100;
    friend bool operator==(const TransparencyAndGamut&, const TransparencyAndGamut&) = default;
  } transparency_and_gamut;
  struct UnitsAndRulers {
    prefs::Unit rulers = prefs::Unit::Pixels;
    prefs::TypeUnit type_units = prefs::TypeUnit::Points;
    double column_width = 180.0;
    double gutter = 12.0;
    double print_resolution = 300.0;
    double screen_resolution = 72.0;
    prefs::PointSize point_size = prefs::PointSize::PostScript;
    bool show_rulers = false;
    friend bool operator==(const UnitsAndRulers&, const UnitsAndRulers&) = default;
  } units_and_rulers;
  struct GuidesGridAndSlices {
    std::string guide_color = "#4affff";
    prefs::LineStyle guide_style = prefs::LineStyle::Lines;
    std::string smart_guide_color = "#ff00ff";
    std::string grid_color = "#8c8c8c";
    prefs::LineStyle grid_style = prefs::LineStyle::Lines;
    double gridline_every = 1.0;
    prefs::Unit grid_unit = prefs::Unit::Inches;
    std::uint32_t subdivisions = 4;
    std::string slice_color = "#38b5ff";
    bool show_slice_numbers = true;
    friend bool operator==(const GuidesGridAndSlices&, const GuidesGridAndSlices&) = default;
  } guides_grid_and_slices;
  struct PlugIns {
    bool use_additional_plugins_folder = false;
    std::string additional_plugins_folder;
    bool show_extension_panels = true;
    bool allow_scripts_to_connect = false;
    bool generator_enabled = false;
    friend bool operator==(const PlugIns&, const PlugIns&) = default;
  } plug_ins;
  struct Type {
    bool smart_quotes = true;
    bool missing_glyph_protection = true;
    bool show_font_names_in_english = true;
    bool use_esc_to_commit = true;
    prefs::TextEngine text_engine = prefs::TextEngine::WorldReady;
    prefs::FontPreview font_preview = prefs::FontPreview::Medium;
    bool fill_new_type_layers_with_placeholder = true;
    std::uint32_t recent_fonts = 10;
    friend bool operator==(const Type&, const Type&) = default;
  } type;
  struct EnhancedControls {
    bool scrubby_slider_acceleration = true;
    bool touch_gestures = true;
    bool zoom_with_trackpad_pinch = true;
    bool rotate_view_with_trackpad = false;
    friend bool operator==(const EnhancedControls&, const EnhancedControls&) = default;
  } enhanced_controls;
  struct RawDefaults {
    prefs::RawColorSpace color_space = prefs::RawColorSpace::AdobeRgb;
    prefs::RawDepth bit_depth = prefs::RawDepth::D16;
    double resolution = 300.0;
    prefs::RawSharpen sharpen_for = prefs::RawSharpen::None;
    bool open_as_smart_object = false;
    bool apply_auto_tone = false;
    bool open_in_camera_raw = true;
    friend bool operator==(const RawDefaults&, const RawDefaults&) = default;
  } raw_defaults;
  struct Integrations {
    bool allow_agent_control = true;
    std::uint32_t control_port = 0;
    friend bool operator==(const Integrations&, const Integrations&) = default;
  } integrations;

  std::map<std::string, std::string> shortcuts;                         // command id → shortcut
  std::map<std::string, std::vector<std::string>> alternate_shortcuts;  // command id → shortcuts
  std::map<std::string, ShortcutSet> shortcut_sets;
  std::string shortcut_set;  // the active set; empty: the built-in set
  MenuCustomization menus;
  ToolbarCustomization toolbar;
  // "userDictionary": the words the spelling check accepts besides its own, kept sorted by their
  // lower-case form.
  std::vector<std::string> user_dictionary;
  // State of the graphical editor, kept and returned as given.
  std::map<std::string, PrefsJson> workspaces;
  bool workspace_locked = false;
  PrefsJson panel_layout;
  std::map<std::string, PrefsJson> dialogs;  // command id → the parameters its dialog last used
  PrefsJson brush_picker;
  PrefsJson last_brush;
  PrefsJson tool_options;
  PrefsJson selected_tool;
  PrefsJson view_extras;
  ScriptEvents script_events;  // "scriptEvents"

  // The record as one object of every key, each object's keys in byte order.
  base::json::Value to_json() const;
  // Checks the value for the path and stores it; on failure the message, and the record is as it was.
  std::expected<void, std::string> set(std::string_view path, base::json::Value value);
  // Puts the default value of a path back; the empty path resets the whole record.
  std::expected<void, std::string> reset(std::string_view path);
  // The alternate shortcuts an item has while its primary shortcut is `primary`, canonical and
  // without the primary: the user's own list when there is an entry, else the built-in ones.
  std::vector<std::string> alternates(std::string_view id, const std::optional<std::string>& primary) const;

  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The record read from its JSON form; the error is the reader's message.
std::expected<Preferences, std::string> preferences_from_json(const base::json::Value& json);

struct PrefsStore {
  Preferences prefs;
};

namespace prefs {

// The value at a dotted path; null when a step is missing. The empty path is the root. Below
// "shortcuts.", "alternateShortcuts." and "menus.colors." the rest of the path is one key, since
// those maps are keyed by command ids, which hold dots themselves.
const base::json::Value* get_path(const base::json::Value& root, std::string_view path);
// Writes the value at a dotted path (empty segments dropped). Only keys the value already has are
// replaced, so no section or preference is ever invented; the keyed maps take new keys.
std::expected<void, std::string> set_path(base::json::Value& root, std::string_view path,
                                          base::json::Value value);

// The section keys of the record with their page titles, in record order.
struct Section {
  std::string_view key;
  std::string_view title;
};
extern const std::array<Section, 18> SECTIONS;

// "#rrggbb", "rrggbb" or any number of "#" before six hex digits, blanks around.
std::optional<std::array<std::uint8_t, 3>> parse_hex(std::string_view text);
std::optional<Theme> parse_theme(std::string_view text);

// A unit word or symbol ("px", "\"", "centimetres", "%"), ASCII case ignored.
std::optional<Unit> unit_from_suffix(std::string_view text);
// A typed length: a number with "," or "." as its decimal point and an optional unit ("2,5 cm").
std::optional<std::pair<double, std::optional<Unit>>> parse_length(std::string_view text);

// ---- Shortcut notation ----

// "Cmd+Ctrl+Alt+Shift+" as far as present, then the key; none for a text that is no shortcut.
std::optional<std::string> normalize_shortcut(std::string_view text);
// One of the shortcuts the operating system keeps for itself.
bool reserved_shortcut(std::string_view text);
// A list of alternate shortcuts as given in parameters: canonical, distinct, at most eight.
std::expected<std::vector<std::string>, std::string> alternate_keys(const base::json::Value& value);

// The built-in alternates: command id and shortcut, in table order.
struct DefaultAlternate {
  std::string_view id;
  std::string_view shortcut;
};
extern const std::array<DefaultAlternate, 6> DEFAULT_ALTERNATES;

// The one escaping of text put into HTML or XML: & < > and the double quote.
std::string html_escape(std::string_view text);

}  // namespace prefs
}  // namespace ostrel::engine
