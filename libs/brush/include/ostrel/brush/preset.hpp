#pragma once
// Named brushes: a brush with its place in the preset panel, a built-in mark and the captures that
// say which tool settings picking it applies; lists of them as the preset exchange reads them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/json_codec.hpp"
#include "ostrel/brush/settings.hpp"

namespace ostrel::brush {

struct PresetCaptures {
  bool size = true;
  bool toolSettings = true;
  bool color = false;
  friend bool operator==(const PresetCaptures&, const PresetCaptures&) = default;
};

struct BrushPreset {
  std::string name;
  BrushSettings brush;
  bool builtin = false;
  std::string group;
  std::vector<std::string> folder;  // outermost first
  PresetCaptures captures;
  friend bool operator==(const BrushPreset&, const BrushPreset&) = default;
};

// The steps of applying a preset's captures: a stroke naming a preset leaves the foreground alone.
enum class CaptureSteps { SizeAndToolSettings, All };

// Applies the captures to `picked` (the result of BrushSettings::picked_over) with the brush that
// was current before and the preset's own brush. Returns the foreground colour to set, if any.
std::optional<Rgba> apply_captures(BrushSettings& picked, const BrushSettings& current, const BrushSettings& preset,
                                   const PresetCaptures& captures, CaptureSteps steps);

// A list of presets in array order, or the first error.
base::json::Result<std::vector<BrushPreset>> read_preset_list(const base::json::Value& v);

}  // namespace ostrel::brush

namespace ostrel::base::json {
template <>
struct Codec<brush::PresetCaptures> {
  static Result<brush::PresetCaptures> read(const Value& v);
  static void write(Writer& w, const brush::PresetCaptures& c);
};
// Written with `name`, `brush` and `builtin`; `group` and `folder` only when not empty and
// `captures` only when not the default.
template <>
struct Codec<brush::BrushPreset> {
  static Result<brush::BrushPreset> read(const Value& v);
  static void write(Writer& w, const brush::BrushPreset& p);
};
}  // namespace ostrel::base::json
