/*
 * Translates an adjustment kind to its display name and command id and back, and compares Color
 * Lookup values. Both tables are indexed by the numeric value of Kind, so a new or moved
 * enumerator means changing them in step.
 */
#include "ostrel/doc/adjust/adjustment.hpp"

namespace ostrel::doc::adjust {
namespace {

constexpr std::array<std::string_view, 17> DISPLAY_NAMES{
    "Brightness/Contrast", "Levels",        "Curves",        "Exposure",     "Vibrance",
    "Hue/Saturation",      "Color Balance", "Black & White", "Photo Filter", "Channel Mixer",
    "Color Lookup",        "Invert",        "Posterize",     "Threshold",    "Gradient Map",
    "Selective Color",     "Adjustment"};

// Unsupported, the last kind, has no command.
constexpr std::array<std::string_view, 16> COMMAND_IDS{
    "brightnessContrast", "levels",     "curves",      "exposure",      "vibrance",    "hueSaturation",
    "colorBalance",       "blackWhite", "photoFilter", "channelMixer",  "colorLookup", "invert",
    "posterize",          "threshold",  "gradientMap", "selectiveColor"};

}  // namespace

std::string_view display_name(Kind kind) {
  return DISPLAY_NAMES[static_cast<std::size_t>(kind)];
}

std::optional<std::string_view> command_kind_id(Kind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // Unsupported has index 16, equal to the table's size, so it leaves here without an id.
  if (i >= COMMAND_IDS.size()) return std::nullopt;
  return COMMAND_IDS[i];
}

std::optional<Kind> kind_from_command_id(std::string_view id) {
  for (std::size_t i = 0; i < COMMAND_IDS.size(); ++i) {
    if (COMMAND_IDS[i] == id) return static_cast<Kind>(i);
  }
  return std::nullopt;
}

// Tables are compared by content: two loads of the same look are equal though they share nothing.
bool operator==(const ColorLookup& a, const ColorLookup& b) {
  if (a.name != b.name || a.size != b.size || a.tetrahedral != b.tetrahedral || a.dither != b.dither)
    return false;
  // With a table missing on either side, the two are equal only if both are missing; past this
  // line both pointers can be dereferenced.
  if (!a.lut || !b.lut) return !a.lut && !b.lut;
  return *a.lut == *b.lut;
}

}  // namespace ostrel::doc::adjust
