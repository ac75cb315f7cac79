// Photoshop gradient files (.grd) imported as one new group of gradient presets.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ostrel/base/json.hpp"
#include "ostrel/engine/commands.hpp"
#include "ostrel/engine/file_access.hpp"
#include "ostrel/engine/install.hpp"
#include "ostrel/engine/params.hpp"
#include "ostrel/engine/session.hpp"
#include "ostrel/engine/white_space.hpp"
#include "ostrel/psd/grd.hpp"
#include "presets_family.hpp"

namespace ostrel::cmds::presets_cmds {

using namespace engine;
using namespace engine::presets;
using base::json::Value;
using psd::grd::StopKind;

namespace {

constexpr std::string_view ID = "gradient.presets.importGrd";

// Clamps finite values to 0..1. NaN and both infinities give 0, so positive infinity turns into 0,
// not 1.
float unit(float v) {
  return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// Takes the hue in degrees, with saturation and brightness as 0..1. The hue circle is cut into six
// sectors of 60 degrees. For h = -30, s = v = 1 the hue wraps to 330, hp is 5.5, x is 0.5, and the
// default sector gives (1, 0, 0.5).
std::array<float, 3> hsb(float h, float s, float v) {
  float hp = std::fmod(h, 360.0f);
  // The negated test also catches NaN, which fmod returns for an infinite hue, and sends it to 0
  // before the cast to int. A tiny negative hue can round up to exactly 360, making hp 6; the
  // default case then still yields red.
  if (!(hp >= 0)) hp = std::isfinite(hp) ? hp + 360.0f : 0.0f;
  hp /= 60.0f;
  const float c = s * v;
  const float x = c * (1 - std::abs(std::fmod(hp, 2.0f) - 1));
  const float o = v - c;
  std::array<float, 3> rgb;
  switch (static_cast<int>(std::floor(hp))) {
    case 0: rgb = {c, x, 0}; break;
    case 1: rgb = {x, c, 0}; break;
    case 2: rgb = {0, c, x}; break;
    case 3: rgb = {0, x, c}; break;
    case 4: rgb = {x, 0, c}; break;
    default: rgb = {c, 0, x}; break;
  }
  return {rgb[0] + o, rgb[1] + o, rgb[2] + o};
}

// Goes from Lab through XYZ to gamma-encoded sRGB, with l on a 0..100 scale. For l = 100, a = b =
// 0 the inverse gives (0.9642, 1, 0.8249), and each channel comes out at about 1.
std::array<float, 3> lab(float l, float a, float b) {
  const float fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  auto inv = [](float t) { return t > 0.20689656f ? t * t * t : (t - 0.13793103f) * 0.12841856f; };
  const float x = 0.9642f * inv(fx), y = inv(fy), z = 0.8249f * inv(fz);
  auto encode = [](float v) {
    // Lab reaches colours outside sRGB, so a channel can be negative here; clamping first keeps
    // pow from returning NaN for a negative base.
    v = std::clamp(v, 0.0f, 1.0f);
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1 / 2.4f) - 0.055f;
  };
  return {encode(3.1339f * x - 1.6169f * y - 0.4906f * z), encode(-0.9788f * x + 1.9161f * y + 0.0335f * z),
          encode(0.0719f * x - 0.2290f * y + 1.4052f * z)};
}

// Foreground and background stops keep only their kind and carry no colour. The others become RGB
// and pass through unit, which absorbs overshoot and NaN. CMYK and gray components count as ink:
// cyan 0.5 with black 0.2 gives red 0.5 * 0.8 = 0.4, and gray 0.25 gives 0.75.
StopColor stop_colour(const psd::grd::GrdStop& s) {
  const auto& c = s.components;
  std::array<float, 3> rgb{};
  switch (s.kind) {
    case StopKind::Foreground: return StopColor{StopColor::Kind::Foreground, {}};
    case StopKind::Background: return StopColor{StopColor::Kind::Background, {}};
    case StopKind::Rgb: rgb = {c[0], c[1], c[2]}; break;
    case StopKind::Hsb: rgb = hsb(c[0], c[1], c[2]); break;
    case StopKind::Cmyk: rgb = {(1 - c[0]) * (1 - c[3]), (1 - c[1]) * (1 - c[3]), (1 - c[2]) * (1 - c[3])}; break;
    case StopKind::Lab: rgb = lab(c[0], c[1], c[2]); break;
    case StopKind::Gray: rgb = {1 - c[0], 1 - c[0], 1 - c[0]}; break;
  }
  return StopColor{StopColor::Kind::Rgb, {unit(rgb[0]), unit(rgb[1]), unit(rgb[2])}};
}

bool off_centre(float midpoint) {
  return std::abs(midpoint - 0.5f) > 0.01f;
}

EngineResult<Value> import_grd(Session& session, const Value& params) {
  auto file = file_access::file_bytes(params, ID, ".grd file");
  if (!file) return fail(std::move(file.error()));
  std::string group = file->name.empty() ? "Imported Gradients" : file->name;
  // A `group` that is present but blank or not a string is an error; the file name serves as group
  // name only when the member is absent.
  if (const Value* g = params::member(params, "group")) {
    const std::string_view t = g->is_string() ? white_space::trim(g->get_ref<const std::string&>()) : std::string_view();
    if (t.empty()) return fail(bad(ID, "`group` must be a non-empty string"));
    group = std::string(t);
  }
  auto parsed = psd::grd::parse(file->bytes);
  if (!parsed) return fail(bad(ID, fmt::format("not a readable gradient file (.grd): {}", parsed.error().message())));
  std::vector<GradientPreset> presets;
  std::size_t skipped = 0;
  bool flattened = false;
  // Counts skipped gradients too, so a nameless third gradient is called "Gradient 3" even if the
  // second was dropped.
  std::size_t position = 0;
  for (const psd::grd::GrdGradient& g : *parsed) {
    ++position;
    if (g.noise || g.stops.size() < 2) {
      ++skipped;
      continue;
    }
    // Latches once a midpoint lies more than 0.01 from 0.5, and leads to one warning for the whole
    // import. The converted stops below carry no midpoint.
    flattened = flattened || std::ranges::any_of(g.stops, [](const auto& s) { return off_centre(s.midpoint); }) ||
                std::ranges::any_of(g.transparency, [](const auto& s) { return off_centre(s.midpoint); });
    GradientPreset p;
    const std::string_view trimmed = white_space::trim(g.name);
    p.name = trimmed.empty() ? fmt::format("Gradient {}", position) : std::string(trimmed);
    for (const auto& s : g.stops) p.stops.emplace_back(s.location, stop_colour(s));
    gradients::sort_stops(p.stops);
    for (const auto& t : g.transparency) p.opacity.emplace_back(t.location, t.opacity);
    gradients::sort_stops(p.opacity);
    // Opacity stops that are all fully opaque are dropped as redundant; a single one below 1 keeps
    // the whole list.
    if (std::ranges::all_of(p.opacity, [](const auto& o) { return o.second >= 1.0f; })) p.opacity.clear();
    presets.push_back(std::move(p));
  }
  Value warnings = Value::array();
  if (skipped > 0) warnings.push_back(fmt::format("{} noise gradients are not supported and were skipped", skipped));
  if (flattened) warnings.push_back("colour and opacity midpoints other than 50 % are drawn at 50 %");
  // This check comes before the library is touched, so a failed import leaves the existing groups
  // as they were.
  if (presets.empty()) return fail(bad(ID, "the file holds no gradients Zelvora Ostrel can use (noise gradients only)"));
  auto& library = session.presets().gradients;
  const Value* replace = params::member(params, "replace");
  // Replacing is the default: only an explicit boolean false keeps existing groups of the same
  // name, and the new group then stands beside them.
  if (!(replace && replace->is_boolean() && !replace->get<bool>()))
    std::erase_if(library, [&](const auto& g) { return g.name == group; });
  // Names and count are taken before `presets` is moved into the library.
  Value imported = Value::array();
  for (const auto& p : presets) imported.push_back(p.name);
  const std::size_t count = presets.size();
  library.push_back(Group<GradientPreset>{group, std::move(presets)});
  mark_changed(session);
  return Value{{"count", count}, {"group", group}, {"imported", std::move(imported)}, {"warnings", std::move(warnings)}};
}

}  // namespace

void install_gradient_import(engine::Installer& in) {
  in.bind("gradient.presets.importGrd", engine::commands::always, import_grd);
}

}  // namespace ostrel::cmds::presets_cmds
