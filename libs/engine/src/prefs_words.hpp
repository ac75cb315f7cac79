/*
 * Gives each preference enumeration its text form by specialising `EnumNames` through one macro.
 * `prefs_paths.cpp` takes these arrays as spans, so the same list both checks a value and is
 * printed in the error that refuses it. The lists are positional: a new enumerator and its word
 * must go in at the same place. The words are also what stored records contain, so changing one
 * changes which records can be read.
 */
#pragma once
// The words every enumeration of the preferences is written as, in the enumeration's order: one
// table for the record's JSON form and for the choice lists of single paths.

#include <array>
#include <string_view>

#include "ostrel/base/enum_names.hpp"
#include "ostrel/engine/prefs.hpp"

namespace ostrel::base {

// The variadic part carries the commas of the word list, and `to_array` takes the length from it.
// Nothing here compares that length with the enumeration. The closing semicolon comes from each
// use.
#define OSTREL_PREFS_NAMES(E, ...)                                                \
  template <>                                                                     \
  struct EnumNames<E> {                                                           \
    static constexpr auto names = std::to_array<std::string_view>({__VA_ARGS__}); \
  }

// `check_favorite_themes` relies on there being 14 words here. The dark and light lists below
// split these same words into seven and seven.
OSTREL_PREFS_NAMES(engine::Theme, "pro", "proMedium", "proLightGray", "proLight", "studio", "studioLight",
                   "classic", "solarizedDark", "adwaita", "adwaitaDark", "breezeLight", "breezeDark",
                   "softDark", "softLight");
OSTREL_PREFS_NAMES(engine::DarkTheme, "pro", "proMedium", "studio", "solarizedDark", "adwaitaDark",
                   "breezeDark", "softDark");
// The order differs from that of the full theme list, so a position here cannot be used there.
OSTREL_PREFS_NAMES(engine::LightTheme, "proLight", "proLightGray", "studioLight", "classic", "adwaita",
                   "breezeLight", "softLight");
OSTREL_PREFS_NAMES(engine::AppearanceMode, "auto", "dark", "light");
OSTREL_PREFS_NAMES(engine::prefs::ColorPicker, "adobe", "system");
OSTREL_PREFS_NAMES(engine::prefs::Interpolation, "bicubicAutomatic", "nearestNeighbor", "bilinear", "bicubic",
                   "bicubicSmoother", "bicubicSharper", "preserveDetails");
OSTREL_PREFS_NAMES(engine::prefs::RightClickPaint, "brushPicker", "erase");
OSTREL_PREFS_NAMES(engine::prefs::LogDestination, "metadata", "textFile", "both");
OSTREL_PREFS_NAMES(engine::prefs::LogDetail, "sessionsOnly", "concise", "detailed");
OSTREL_PREFS_NAMES(engine::prefs::CanvasColor, "default", "black", "darkGray", "mediumGray", "lightGray",
                   "custom");
OSTREL_PREFS_NAMES(engine::prefs::CanvasBorder, "dropShadow", "line", "none");
// The percentages are words and not numbers, so a record holds them as strings.
OSTREL_PREFS_NAMES(engine::prefs::UiScale, "auto", "75", "80", "85", "90", "95", "100", "125", "150", "175",
                   "200", "250", "300");
OSTREL_PREFS_NAMES(engine::prefs::UiFontSize, "tiny", "small", "medium", "large");
// Shared by the image preview and PSD compatibility settings, so a change to this list reaches
// both.
OSTREL_PREFS_NAMES(engine::prefs::Ask, "always", "never", "ask");
// Matching is exact: `jpg` is accepted and `jpeg` is not.
OSTREL_PREFS_NAMES(engine::prefs::QuickExportFormat, "png", "jpg", "gif", "webp", "avif");
OSTREL_PREFS_NAMES(engine::prefs::ExportLocation, "ask", "sameFolder");
OSTREL_PREFS_NAMES(engine::prefs::ExportMetadata, "none", "copyright", "all");
OSTREL_PREFS_NAMES(engine::prefs::RenderingMode, "auto", "gpu", "cpu");
OSTREL_PREFS_NAMES(engine::prefs::GpuBackend, "auto", "vulkan", "dx12", "metal", "gl", "cpu");
OSTREL_PREFS_NAMES(engine::prefs::LinuxDisplayServer, "auto", "x11");
OSTREL_PREFS_NAMES(engine::prefs::PaintingCursor, "standard", "precise", "normalTip", "fullSizeTip");
OSTREL_PREFS_NAMES(engine::prefs::OtherCursor, "standard", "precise");
OSTREL_PREFS_NAMES(engine::prefs::CheckerSize, "none", "small", "medium", "large");
OSTREL_PREFS_NAMES(engine::prefs::CheckerColors, "light", "medium", "dark", "red", "orange", "green", "blue",
                   "purple", "custom");
// These are the stored spellings. Typed lengths go through `unit_from_suffix`, which takes more
// forms.
OSTREL_PREFS_NAMES(engine::prefs::Unit, "pixels", "inches", "cm", "mm", "points", "picas", "percent");
OSTREL_PREFS_NAMES(engine::prefs::TypeUnit, "points", "pixels", "mm");
OSTREL_PREFS_NAMES(engine::prefs::PointSize, "postScript", "traditional");
OSTREL_PREFS_NAMES(engine::prefs::LineStyle, "lines", "dashedLines", "dots");
OSTREL_PREFS_NAMES(engine::prefs::TextEngine, "modern", "eastAsian", "worldReady");
OSTREL_PREFS_NAMES(engine::prefs::FontPreview, "off", "small", "medium", "large", "extraLarge", "huge");
OSTREL_PREFS_NAMES(engine::prefs::RawColorSpace, "srgb", "adobeRgb", "proPhoto", "displayP3");
OSTREL_PREFS_NAMES(engine::prefs::RawDepth, "8", "16");
OSTREL_PREFS_NAMES(engine::prefs::RawSharpen, "none", "screen", "glossy", "matte");

#undef OSTREL_PREFS_NAMES

}  // namespace ostrel::base
