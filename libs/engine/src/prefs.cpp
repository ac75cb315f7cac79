// The preferences record's JSON form: every section as a record of the JSON toolkit, read with
// missing keys at their defaults and written with every key.
#include "ostrel/engine/prefs.hpp"

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "ostrel/base/json.hpp"
#include "ostrel/doc/text/json.hpp"
#include "prefs_words.hpp"



namespace ostrel::base::json {

using engine::Preferences;
// Passed to field() by the F macro below, so one constant makes the keys of all these records
// optional on reading.
constexpr Presence D = Presence::Default;

// A map of text keys: a JSON object whose values are read by C.
template <class T, class C = Codec<T>>
struct MapCodec {
  using M = std::map<std::string, T>;
  // Anything but a JSON object is refused, null included. The first value that C cannot read ends
  // the loop with its error, and the entries read so far are dropped. For a map of numbers, {"a":
  // 1, "b": "x"} therefore gives the error for b and no map holding a.
  static Result<M> read(const Value& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    M out;
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto r = C::read(it.value());
      if (!r) return std::unexpected(std::move(r.error()));
      // The key is copied while the value is moved out of its result. emplace leaves an existing
      // entry alone, so the first value stays if a key came up twice.
      out.emplace(it.key(), std::move(*r));
    }
    return out;
  }
  // std::map iterates in key order, so equal maps are written with their keys in the same order,
  // however they were filled: inserting b and then a still writes a first. An empty map becomes an
  // empty object, not a missing key.
  static void write(Writer& w, const M& m) {
    w.begin_object();
    for (const auto& [k, x] : m) {
      w.key(k);
      C::write(w, x);
    }
    w.end_object();
  }
  // Does nothing, so a FloatWalk does not visit floats stored inside a map.
  static void walk(FloatWalk&, const M&) {}
};
// Lets a record field of type std::map with text keys pick up MapCodec by itself, using the value
// type's own codec. It has to be declared before anything instantiates the codec for such a map,
// so it stands above the records.
template <class T>
struct Codec<std::map<std::string, T>> : MapCodec<T> {};

// Shortens one table entry: F("uiScale", ui_scale) becomes field("uiScale", &S::ui_scale, D). It
// relies on each record declaring S as its struct. A misspelt member fails to compile, but a
// misspelt key does not: it merely becomes a different key in the JSON.
#define F(key, member) field(key, &S::member, D)

// The records from here on share one pattern: a table that ties each JSON key to a struct member,
// used for reading and writing alike. The keys are the stored form. Renaming a member is harmless
// if its key stays, while renaming a key makes values stored under the old one go unread, so the
// member falls back to its default.
template <>
struct Record<Preferences::General> {
  using S = Preferences::General;
  static constexpr std::string_view name = "General";
  static constexpr auto fields = field_list(
      F("colorPicker", color_picker), F("imageInterpolation", image_interpolation),
      F("beepWhenDone", beep_when_done), F("exportClipboard", export_clipboard),
      F("resizeImageDuringPlace", resize_image_during_place),
      F("alwaysCreateSmartObjectsWhenPlacing", always_create_smart_objects_when_placing),
      F("zoomWithScrollWheel", zoom_with_scroll_wheel), F("animatedZoom", animated_zoom),
      F("zoomResizesWindows", zoom_resizes_windows), F("useLegacyFreeTransform", use_legacy_free_transform),
      F("autoShowHomeScreen", auto_show_home_screen));
};
// canvasCustomColor has its own key beside canvasColor, and both are written each time, so the
// custom colour survives while canvasColor holds some other choice. The same goes for darkTheme
// and lightTheme beside theme.
template <>
struct Record<Preferences::Interface> {
  using S = Preferences::Interface;
  static constexpr std::string_view name = "Interface";
  static constexpr auto fields =
      field_list(F("theme", theme), F("appearanceMode", appearance_mode), F("darkTheme", dark_theme),
                 F("lightTheme", light_theme), F("favoriteThemes", favorite_themes),
                 F("canvasColor", canvas_color), F("canvasCustomColor", canvas_custom_color),
                 F("showCanvasDots", show_canvas_dots), F("showHomeRecentFiles", show_home_recent_files),
                 F("canvasBorder", canvas_border), F("uiScale", ui_scale), F("language", language),
                 F("uiFontSize", ui_font_size), F("showChannelsInColor", show_channels_in_color),
                 F("dynamicColorSliders", dynamic_color_sliders), F("showMenuColors", show_menu_colors),
                 F("clipThumbnailsToLayerBounds", clip_thumbnails_to_layer_bounds),
                 F("showTooltips", show_tooltips), F("enableAnimations", enable_animations),
                 F("showBoundingBoxWhenDraggingLayer", show_bounding_box_when_dragging_layer),
                 F("systemTitleBar", system_title_bar), F("notificationAutoHide", notification_auto_hide),
                 F("notificationDurationSeconds", notification_duration_seconds));
};
// These are the options under the key "workspace". The top-level keys "workspaces" and
// "workspaceLocked" are separate fields of Preferences and are not part of this record.
template <>
struct Record<Preferences::Workspace> {
  using S = Preferences::Workspace;
  static constexpr std::string_view name = "Workspace";
  static constexpr auto fields = field_list(
      F("autoCollapseIconPanels", auto_collapse_icon_panels),
      F("autoShowHiddenPanels", auto_show_hidden_panels), F("openDocumentsAsTabs", open_documents_as_tabs),
      F("enableFloatingDocumentWindowDocking", enable_floating_document_window_docking),
      F("largeTabs", large_tabs), F("enableNarrowOptionsBar", enable_narrow_options_bar),
      F("rememberWorkspaceChanges", remember_workspace_changes));
};
// showTooltips also exists in the Interface record. The two are independent values, at
// tools.showTooltips and interface.showTooltips, and changing one leaves the other as it was.
template <>
struct Record<Preferences::Tools> {
  using S = Preferences::Tools;
  static constexpr std::string_view name = "Tools";
  static constexpr auto fields = field_list(
      F("showTooltips", show_tooltips), F("useShiftKeyForToolSwitch", use_shift_key_for_tool_switch),
      F("zoomClickedPointToCenter", zoom_clicked_point_to_center),
      F("enableFlickPanning", enable_flick_panning),
      F("varyRoundBrushHardnessOnHud", vary_round_brush_hardness_on_hud),
      F("snapVectorToolsAndTransformsToPixelGrid", snap_vector_tools_and_transforms_to_pixel_grid),
      F("showTransformationValues", show_transformation_values),
      F("showHighlightOnRollover", show_highlight_on_rollover), F("overscroll", overscroll),
      F("doubleClickLayerMaskLaunchesSelectAndMask", double_click_layer_mask_launches_select_and_mask),
      F("rightClickWithPaintingTools", right_click_with_painting_tools),
      F("useTabletPressure", use_tablet_pressure), F("pressureCurve", pressure_curve),
      F("bundleNudges", bundle_nudges), F("nudgeBundlePauseMs", nudge_bundle_pause_ms));
};
// The destination, path and detail are written even when enabled is false, so switching the log
// off and on again keeps them.
template <>
struct Record<Preferences::HistoryLog> {
  using S = Preferences::HistoryLog;
  static constexpr std::string_view name = "HistoryLog";
  static constexpr auto fields = field_list(F("enabled", enabled), F("destination", destination),
                                            F("filePath", file_path), F("detail", detail));
};
// recentFiles is stored next to recentFileCount, but this table does not tie the length of the one
// to the value of the other. A limit on the list has to be applied by the code that changes it.
template <>
struct Record<Preferences::FileHandling> {
  using S = Preferences::FileHandling;
  static constexpr std::string_view name = "FileHandling";
  static constexpr auto fields =
      field_list(F("imagePreviews", image_previews), F("lowercaseExtension", lowercase_extension),
                 F("saveInBackground", save_in_background), F("autosave", autosave),
                 F("autosaveMinutes", autosave_minutes), F("recoverOnLaunch", recover_on_launch),
                 F("ignoreExifProfileTag", ignore_exif_profile_tag), F("exrAcesCg", exr_aces_cg),
                 F("askBeforeSavingLayeredTiff", ask_before_saving_layered_tiff),
                 F("maximizePsdCompatibility", maximize_psd_compatibility),
                 F("rasterizeSvgGroupsDeeperThan", rasterize_svg_groups_deeper_than),
                 F("recentFileCount", recent_file_count), F("recentFiles", recent_files));
};
// The quality values are kept apart from the lossless switches, so turning on webpLossless or
// avifLossless does not lose the number in webpQuality or avifQuality.
template <>
struct Record<Preferences::Export> {
  using S = Preferences::Export;
  static constexpr std::string_view name = "Export";
  static constexpr auto fields = field_list(
      F("quickExportFormat", quick_export_format), F("quickExportLocation", quick_export_location),
      F("jpegQuality", jpeg_quality), F("webpLossless", webp_lossless), F("webpQuality", webp_quality),
      F("avifLossless", avif_lossless), F("avifQuality", avif_quality), F("metadata", metadata),
      F("convertToSrgb", convert_to_srgb));
};
// The sizes named with Mb carry their unit in the key. Changing the unit without changing the key
// would make stored numbers mean something else.
template <>
struct Record<Preferences::Performance> {
  using S = Preferences::Performance;
  static constexpr std::string_view name = "Performance";
  static constexpr auto fields = field_list(
      F("memoryUsageMb", memory_usage_mb), F("historyStates", history_states), F("cacheLevels", cache_levels),
      F("cacheTileSize", cache_tile_size), F("useGpu", use_gpu), F("renderingMode", rendering_mode),
      F("gpuBackend", gpu_backend), F("lowResolutionPreviews", low_resolution_previews),
      F("lowLatencyDrawing", low_latency_drawing), F("linuxDisplayServer", linux_display_server),
      F("gpuMemoryMb", gpu_memory_mb), F("effectCacheMb", effect_cache_mb),
      F("legacyCompositing", legacy_compositing));
};
template <>
struct Record<Preferences::ScratchDisk> {
  using S = Preferences::ScratchDisk;
  static constexpr std::string_view name = "ScratchDisk";
  static constexpr auto fields = field_list(F("path", path), F("enabled", enabled));
};
// The wrapper adds a level to the JSON: the value sits at scratchDisks.disks, not directly under
// scratchDisks.
template <>
struct Record<Preferences::ScratchDisks> {
  using S = Preferences::ScratchDisks;
  static constexpr std::string_view name = "ScratchDisks";
  static constexpr auto fields = field_list(F("disks", disks));
};
// Short keys such as "painting" and "other" are unambiguous only because they are nested under
// "cursors".
template <>
struct Record<Preferences::Cursors> {
  using S = Preferences::Cursors;
  static constexpr std::string_view name = "Cursors";
  static constexpr auto fields =
      field_list(F("painting", painting), F("showCrosshairInBrushTip", show_crosshair_in_brush_tip),
                 F("showOnlyCrosshairWhilePainting", show_only_crosshair_while_painting), F("other", other),
                 F("brushPreviewColor", brush_preview_color));
};
// gridSize and gridColors here belong to a different section from gridColor and gridStyle in
// GuidesGridAndSlices. The keys look alike, but they are separate values at separate paths.
template <>
struct Record<Preferences::TransparencyAndGamut> {
  using S = Preferences::TransparencyAndGamut;
  static constexpr std::string_view name = "TransparencyAndGamut";
  static constexpr auto fields =
      field_list(F("gridSize", grid_size), F("gridColors", grid_colors), F("customLight", custom_light),
                 F("customDark", custom_dark), F("gamutWarningColor", gamut_warning_color),
                 F("gamutWarningOpacity", gamut_warning_opacity));
};
template <>
struct Record<Preferences::UnitsAndRulers> {
  using S = Preferences::UnitsAndRulers;
  static constexpr std::string_view name = "UnitsAndRulers";
  static constexpr auto fields = field_list(
      F("rulers", rulers), F("typeUnits", type_units), F("columnWidth", column_width), F("gutter", gutter),
      F("printResolution", print_resolution), F("screenResolution", screen_resolution),
      F("pointSize", point_size), F("showRulers", show_rulers));
};
// gridlineEvery and gridUnit are read independently. A record with just {"gridlineEvery": 5} pairs
// 5 with the default unit, so code that stores one should store the other as well.
template <>
struct Record<Preferences::GuidesGridAndSlices> {
  using S = Preferences::GuidesGridAndSlices;
  static constexpr std::string_view name = "GuidesGridAndSlices";
  static constexpr auto fields = field_list(
      F("guideColor", guide_color), F("guideStyle", guide_style), F("smartGuideColor", smart_guide_color),
      F("gridColor", grid_color), F("gridStyle", grid_style), F("gridlineEvery", gridline_every),
      F("gridUnit", grid_unit), F("subdivisions", subdivisions), F("sliceColor", slice_color),
      F("showSliceNumbers", show_slice_numbers));
};
// The folder path is separate from the switch that enables it, so the path is still stored while
// useAdditionalPluginsFolder is off.
template <>
struct Record<Preferences::PlugIns> {
  using S = Preferences::PlugIns;
  static constexpr std::string_view name = "PlugIns";
  static constexpr auto fields = field_list(F("useAdditionalPluginsFolder", use_additional_plugins_folder),
                                            F("additionalPluginsFolder", additional_plugins_folder),
                                            F("showExtensionPanels", show_extension_panels),
                                            F("allowScriptsToConnect", allow_scripts_to_connect),
                                            F("generatorEnabled", generator_enabled));
};
template <>
struct Record<Preferences::Type> {
  using S = Preferences::Type;
  // The record's name differs from its struct, which is called Type. The key in the JSON is set by
  // the Preferences table and is "type".
  static constexpr std::string_view name = "TypePrefs";
  static constexpr auto fields = field_list(
      F("smartQuotes", smart_quotes), F("missingGlyphProtection", missing_glyph_protection),
      F("showFontNamesInEnglish", show_font_names_in_english), F("useEscToCommit", use_esc_to_commit),
      F("textEngine", text_engine), F("fontPreview", font_preview),
      F("fillNewTypeLayersWithPlaceholder", fill_new_type_layers_with_placeholder),
      F("recentFonts", recent_fonts));
};
template <>
struct Record<Preferences::EnhancedControls> {
  using S = Preferences::EnhancedControls;
  static constexpr std::string_view name = "EnhancedControls";
  static constexpr auto fields =
      field_list(F("scrubbySliderAcceleration", scrubby_slider_acceleration),
                 F("touchGestures", touch_gestures), F("zoomWithTrackpadPinch", zoom_with_trackpad_pinch),
                 F("rotateViewWithTrackpad", rotate_view_with_trackpad));
};
template <>
struct Record<Preferences::RawDefaults> {
  using S = Preferences::RawDefaults;
  static constexpr std::string_view name = "RawDefaults";
  static constexpr auto fields =
      field_list(F("colorSpace", color_space), F("bitDepth", bit_depth), F("resolution", resolution),
                 F("sharpenFor", sharpen_for), F("openAsSmartObject", open_as_smart_object),
                 F("applyAutoTone", apply_auto_tone), F("openInCameraRaw", open_in_camera_raw));
};
// controlPort is written whether or not allowAgentControl is on, so the chosen port outlasts
// switching control off.
template <>
struct Record<Preferences::Integrations> {
  using S = Preferences::Integrations;
  static constexpr std::string_view name = "Integrations";
  static constexpr auto fields =
      field_list(F("allowAgentControl", allow_agent_control), F("controlPort", control_port));
};
// hidden is read as it stands; MenuCustomization::hideable is a separate test that reading does
// not call.
template <>
struct Record<engine::MenuCustomization> {
  using S = engine::MenuCustomization;
  static constexpr std::string_view name = "MenuCustomization";
  static constexpr auto fields = field_list(F("hidden", hidden), F("colors", colors));
};
template <>
struct Record<engine::ToolbarCustomization> {
  using S = engine::ToolbarCustomization;
  static constexpr std::string_view name = "ToolbarCustomization";
  static constexpr auto fields = field_list(F("hidden", hidden), F("order", order));
};
// Uses the same two keys as the top level of Preferences, where "shortcuts" and
// "alternateShortcuts" appear again as fields of their own.
template <>
struct Record<engine::ShortcutSet> {
  using S = engine::ShortcutSet;
  static constexpr std::string_view name = "ShortcutSet";
  static constexpr auto fields =
      field_list(F("shortcuts", shortcuts), F("alternateShortcuts", alternate_shortcuts));
};
template <>
struct Record<engine::ScriptBinding> {
  using S = engine::ScriptBinding;
  static constexpr std::string_view name = "ScriptBinding";
  // The last entry refers to the binding's own name member. The S:: in the macro is what keeps it
  // apart from the static name of this record, declared just above.
  static constexpr auto fields =
      field_list(F("event", event), F("script", script), F("steps", steps), F("name", name));
};
// The enabled flag stands apart from the bindings, so turning script events off does not discard
// them.
template <>
struct Record<engine::ScriptEvents> {
  using S = engine::ScriptEvents;
  static constexpr std::string_view name = "ScriptEvents";
  static constexpr auto fields = field_list(F("enabled", enabled), F("bindings", bindings));
};
// Joins the sections into the whole document, each nested struct being handled through its own
// record. An explicit specialization must be declared before its first use would instantiate the
// template, so this record comes last and a new section's record belongs above it.
template <>
struct Record<Preferences> {
  using S = Preferences;
  static constexpr std::string_view name = "Preferences";
  // The member is export_ because export is a C++ keyword, while the JSON key stays "export". The
  // fields from "general" to "integrations" are the ones listed in SECTIONS, in the same order;
  // those from "shortcuts" on have no entry there. Note that "shortcutSets" and "shortcutSet" are
  // two different keys.
  static constexpr auto fields = field_list(
      F("general", general), F("interface", interface), F("workspace", workspace), F("tools", tools),
      F("historyLog", history_log), F("fileHandling", file_handling), F("export", export_),
      F("performance", performance), F("scratchDisks", scratch_disks), F("cursors", cursors),
      F("transparencyAndGamut", transparency_and_gamut), F("unitsAndRulers", units_and_rulers),
      F("guidesGridAndSlices", guides_grid_and_slices), F("plugIns", plug_ins), F("type", type),
      F("enhancedControls", enhanced_controls), F("rawDefaults", raw_defaults),
      F("integrations", integrations), F("shortcuts", shortcuts),
      F("alternateShortcuts", alternate_shortcuts), F("shortcutSets", shortcut_sets),
      F("shortcutSet", shortcut_set), F("menus", menus), F("toolbar", toolbar),
      F("userDictionary", user_dictionary), F("workspaces", workspaces),
      F("workspaceLocked", workspace_locked), F("panelLayout", panel_layout), F("dialogs", dialogs),
      F("brushPicker", brush_picker), F("lastBrush", last_brush), F("toolOptions", tool_options),
      F("selectedTool", selected_tool), F("viewExtras", view_extras), F("scriptEvents", script_events));
};

#undef F

}  // namespace ostrel::base::json

namespace ostrel::engine {

namespace prefs {

// The text comes from the enum's own name table, so these words need no second list to keep in
// step. The argument's type selects the overload.
std::string_view word(QuickExportFormat v) {
  return base::enum_name(v);
}
std::string_view word(ExportMetadata v) {
  return base::enum_name(v);
}

// Pairs each section's JSON key with its title. The titles are not derived from the keys:
// "rawDefaults" is titled "Camera Raw Defaults". A new section needs a row here and a larger array
// size. Too many rows fail to compile, but a size larger than the number of rows compiles and
// leaves blank entries at the end.
const std::array<Section, 18> SECTIONS = {{{"general", "General"},
                                           {"interface", "Interface"},
                                           {"workspace", "Workspace"},
                                           {"tools", "Tools"},
                                           {"historyLog", "History Log"},
                                           {"fileHandling", "File Handling"},
                                           {"export", "Export"},
                                           {"performance", "Performance"},
                                           {"scratchDisks", "Scratch Disks"},
                                           {"cursors", "Cursors"},
                                           {"transparencyAndGamut", "Transparency & Gamut"},
                                           {"unitsAndRulers", "Units & Rulers"},
                                           {"guidesGridAndSlices", "Guides, Grid & Slices"},
                                           {"plugIns", "Plug-ins"},
                                           {"type", "Type"},
                                           {"enhancedControls", "Enhanced Controls"},
                                           {"rawDefaults", "Camera Raw Defaults"},
                                           {"integrations", "Integrations"}}};

// Goes from text to enum, the opposite direction to word. Text that names no theme gives an empty
// optional, so the caller picks the fallback.
std::optional<Theme> parse_theme(std::string_view text) {
  return base::enum_from_name<Theme>(text);
}

}  // namespace prefs

// Driven by the Record<Preferences> table, so a member added to the struct but not to its table is
// silently left out of the JSON. preferences_from_json reads through the same table.
base::json::Value Preferences::to_json() const {
  return base::json::value_of(*this);
}

std::expected<Preferences, std::string> preferences_from_json(const base::json::Value& json) {
  auto read = base::json::read<Preferences>(json);
  // A failed read returns just the message text. No partly filled Preferences reaches the caller,
  // who can keep the record already in use.
  if (!read) return std::unexpected(read.error().message());
  return std::move(*read);
}

// Tells whether a menu entry may be hidden. The listed ids must match in full, while preferences
// entries are matched by prefix: "file.save" and "edit.preferences.general" give false,
// "file.open" gives true.
bool MenuCustomization::hideable(std::string_view id) {
  // Because the match is exact, "file.save" does not cover "file.saveAs", which needs its own
  // entry.
  static constexpr std::string_view KEPT[] = {"file.save", "file.saveAs", "file.exit", "edit.menus",
                                              "edit.keyboardShortcuts"};
  for (std::string_view k : KEPT)
    if (id == k) return false;
  // The prefix covers the preferences entry itself and any id that continues it, so new
  // preferences pages need no change here.
  return !id.starts_with("edit.preferences");
}

}  // namespace ostrel::engine
