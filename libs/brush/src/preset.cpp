// Brush presets, their captures and preset lists.

#include "ostrel/brush/preset.hpp"

#include <algorithm>
#include <cmath>

#include "read.hpp"
#include "write.hpp"

namespace ostrel::brush {

// Overwrites in picked whatever the preset does not capture with the current brush's values and
// leaves the rest as it came in. The preset's color is returned, not stored in picked; nullopt
// means there is no color to apply.
std::optional<Rgba> apply_captures(BrushSettings& picked, const BrushSettings& current, const BrushSettings& preset,
                                   const PresetCaptures& captures, CaptureSteps steps) {
  if (!captures.size) {
    picked.size = current.size;
    // Both sizes enter the ratio below, so a zero, negative, infinite or NaN size leaves the dual
    // brush size alone.
    const bool usable = std::isfinite(current.size) && current.size > 0.0f && std::isfinite(preset.size) &&
                        preset.size > 0.0f;
    if (picked.dualBrush.enabled && usable) {
      // Keeps the dual brush in proportion to the main one: dual size 30 in a preset of size 60
      // becomes 60 at current size 120. The divisor is preset.size because picked.size has already
      // been replaced, so picked and preset must be separate objects.
      picked.dualBrush.size = std::clamp(picked.dualBrush.size * current.size / preset.size, 0.5f, 5000.0f);
    }
  }
  if (!captures.toolSettings) {
    picked.mode = current.mode;
    picked.opacity = current.opacity;
    picked.flow = current.flow;
    picked.pressureSize = current.pressureSize;
    picked.pressureOpacity = current.pressureOpacity;
  }
  if (steps == CaptureSteps::All && captures.color) return preset.color;
  return std::nullopt;
}

// One bad entry fails the whole list with that entry's error; an empty array gives an empty list.
base::json::Result<std::vector<BrushPreset>> read_preset_list(const base::json::Value& v) {
  if (!v.is_array()) return std::unexpected(detail::type_error(v, "a sequence"));
  std::vector<BrushPreset> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto p = base::json::Codec<BrushPreset>::read(e);
    if (!p) return std::unexpected(std::move(p.error()));
    out.push_back(std::move(*p));
  }
  return out;
}

namespace detail {
namespace {

Result<std::vector<std::string>> read_folder(const Value& v) {
  if (!v.is_array()) return std::unexpected(type_error(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& e : v) {
    auto s = read_string(e);
    if (!s) return std::unexpected(std::move(s.error()));
    out.push_back(std::move(*s));
  }
  return out;
}

// Gives nested structs a plain reader function that fits the same slot in the field table as
// read_bool or read_string.
template <class T>
Result<T> read_preset_member(const Value& v) {
  return base::json::Codec<T>::read(v);
}

constexpr std::array<FieldReader<PresetCaptures>, 3> captures_fields{{
    {"size", 0, &set<PresetCaptures, &PresetCaptures::size, &read_bool>},
    {"toolSettings", 1, &set<PresetCaptures, &PresetCaptures::toolSettings, &read_bool>},
    {"color", 2, &set<PresetCaptures, &PresetCaptures::color, &read_bool>},
}};

using P = BrushPreset;
constexpr std::array<FieldReader<P>, 6> preset_fields{{
    {"name", 0, &set<P, &P::name, &read_string>},
    {"brush", 1, &set<P, &P::brush, &read_preset_member<BrushSettings>>},
    {"builtin", 2, &set<P, &P::builtin, &read_bool>},
    {"group", 3, &set<P, &P::group, &read_string>},
    {"folder", 4, &set<P, &P::folder, &read_folder>},
    {"captures", 5, &set<P, &P::captures, &read_preset_member<PresetCaptures>>},
}};

}  // namespace
}  // namespace detail
}  // namespace ostrel::brush

namespace ostrel::base::json {

Result<brush::PresetCaptures> Codec<brush::PresetCaptures>::read(const Value& v) {
  return brush::detail::read_struct(v, "PresetCaptures", brush::detail::captures_fields, 3);
}
void Codec<brush::PresetCaptures>::write(Writer& w, const brush::PresetCaptures& c) {
  brush::detail::ObjectOut(w).flag("size", c.size).flag("toolSettings", c.toolSettings).flag("color", c.color);
}

// Only name and brush are required. Their presence is checked after read_struct succeeds, so an
// error it finds in another field is reported before a missing name.
Result<brush::BrushPreset> Codec<brush::BrushPreset>::read(const Value& v) {
  auto p = brush::detail::read_struct(v, "BrushPreset", brush::detail::preset_fields, 6);
  if (!p) return p;
  if (v.is_object()) {
    if (!v.contains("name")) return std::unexpected(missing_field("name"));
    if (!v.contains("brush")) return std::unexpected(missing_field("brush"));
  } else if (v.size() < 2) {
    return std::unexpected(invalid_length(v.size(), "struct BrushPreset with 6 elements"));
  }
  return p;
}

// Empty group, empty folder and default captures are left out, which read accepts because it
// insists only on name and brush. A new optional field needs the same treatment in both
// directions.
void Codec<brush::BrushPreset>::write(Writer& w, const brush::BrushPreset& p) {
  brush::detail::ObjectOut o(w);
  o.value("name", p.name).value("brush", p.brush).flag("builtin", p.builtin);
  if (!p.group.empty()) o.value("group", p.group);
  if (!p.folder.empty()) o.value("folder", p.folder);
  if (p.captures != brush::PresetCaptures{}) o.value("captures", p.captures);
}

}  // namespace ostrel::base::json
