/*
 * Translates blend modes to and from the operator names of layered image files, collects import or
 * export warnings, and parses and rounds numbers. Names are resolved by linear search through
 * constant tables, and a name or mode without an entry comes back as an empty optional or a
 * default result instead of an error. Reading and writing use partly different tables, so a mode
 * can be readable under more names than it is written with. The warning methods share two lists
 * that grow as messages arrive, and a final call turns them into plain lines.
 */
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "ora/ora.hpp"

namespace ostrel::io::ora {
namespace {

using enum BlendMode;

struct OpName {
  std::string_view name;
  BlendMode mode;
};

// Searched by name when reading and by mode when writing, so a second row for one mode would be
// read but never written.
constexpr OpName SVG_OPS[] = {
    {"svg:src-over", Normal},        {"svg:multiply", Multiply},
    {"svg:screen", Screen},          {"svg:overlay", Overlay},
    {"svg:darken", Darken},          {"svg:lighten", Lighten},
    {"svg:color-dodge", ColorDodge}, {"svg:color-burn", ColorBurn},
    {"svg:hard-light", HardLight},   {"svg:soft-light", SoftLight},
    {"svg:difference", Difference},  {"svg:color", Color},
    {"svg:luminosity", Luminosity},  {"svg:hue", Hue},
    {"svg:saturation", Saturation},
};

struct KritaId {
  std::string_view id;
  BlendMode mode;
  KritaFit fit;
};

constexpr KritaFit E = KritaFit::Exact, A = KritaFit::Approximated;
// Ids are unique but modes may repeat: "add" and "linear_dodge" both give LinearDodge. The fit
// tells two such ids apart where only one matches fully, as with "soft_light" (Exact) and
// "soft_light_svg" (Approximated).
constexpr KritaId KRITA_IDS[] = {
    {"normal", Normal, E},
    {"dissolve", Dissolve, E},
    {"darken", Darken, E},
    {"multiply", Multiply, E},
    {"burn", ColorBurn, E},
    {"linear_burn", LinearBurn, E},
    {"darker color", DarkerColor, E},
    {"lighten", Lighten, E},
    {"screen", Screen, E},
    {"dodge", ColorDodge, E},
    {"add", LinearDodge, E},
    {"linear_dodge", LinearDodge, E},
    {"lighter color", LighterColor, E},
    {"overlay", Overlay, E},
    {"soft_light", SoftLight, E},
    {"soft_light_svg", SoftLight, A},
    {"hard_light", HardLight, E},
    {"vivid_light", VividLight, E},
    {"linear light", LinearLight, E},
    {"pin_light", PinLight, E},
    {"hard_mix_photoshop", HardMix, E},
    {"hard mix", HardMix, A},
    {"diff", Difference, E},
    {"exclusion", Exclusion, E},
    {"subtract", Subtract, E},
    {"divide", Divide, E},
    {"hue", Hue, E},
    {"saturation", Saturation, E},
    {"color", Color, E},
    {"luminize", Luminosity, E},
    {"reflect", Reflect, E},
    {"glow", Glow, E},
    {"negation", Negation, E},
    {"xor", Xor, A},
};

// The modes the writer names by Krita id; the svg: names cover the others but LinearDodge
// ("svg:plus") and the three that OpenRaster has no name for.
constexpr std::pair<BlendMode, std::string_view> KRITA_WRITTEN[] = {
    {Dissolve, "dissolve"},
    {LinearBurn, "linear_burn"},
    {DarkerColor, "darker color"},
    {LighterColor, "lighter color"},
    {VividLight, "vivid_light"},
    {LinearLight, "linear light"},
    {PinLight, "pin_light"},
    {HardMix, "hard_mix_photoshop"},
    {Exclusion, "exclusion"},
    {Subtract, "subtract"},
    {Divide, "divide"},
    {Reflect, "reflect"},
    {Glow, "glow"},
    {Negation, "negation"},
};

}  // namespace

void Warnings::note(std::string text) {
  for (const auto& n : notes_)
    if (n == text) return;
  notes_.push_back(std::move(text));
}

// Groups layer names under one message. Names are compared as text, so two layers that share a
// name count once.
void Warnings::layer(std::string_view name, std::string text) {
  for (auto& [message, names] : layers_) {
    if (message != text) continue;
    for (const auto& n : names)
      if (n == name) return;
    names.emplace_back(name);
    return;
  }
  layers_.push_back({std::move(text), {std::string(name)}});
}

// Notes come first, then one line per layer message, each in order of first arrival. Seven names
// end as five quoted ones followed by " and 2 more". Nothing is cleared, so a repeated call gives
// the same lines again.
std::vector<std::string> Warnings::finish() const {
  std::vector<std::string> out = notes_;
  for (const auto& [message, names] : layers_) {
    std::string list;
    for (std::size_t i = 0; i < names.size() && i < 5; ++i)
      list += fmt::format("{}\"{}\"", i ? ", " : "", names[i]);
    const std::string more = names.size() > 5 ? fmt::format(" and {} more", names.size() - 5) : std::string();
    out.push_back(fmt::format("{} ({}{})", message, list, more));
  }
  return out;
}

std::optional<BlendMode> composite_op_mode(std::string_view op) {
  for (const auto& o : SVG_OPS)
    if (o.name == op) return o.mode;
  if (op == "svg:plus") return LinearDodge;
  // Accepted on reading only: composite_op_name writes Exclusion as "krita:exclusion".
  if (op == "svg:exclusion") return Exclusion;
  return std::nullopt;
}

std::optional<std::string> composite_op_name(BlendMode mode) {
  // PassThrough shares the name of Normal, so the operator alone cannot bring it back on reading.
  if (mode == PassThrough || mode == Normal) return std::string("svg:src-over");
  if (mode == LinearDodge) return std::string("svg:plus");
  for (const auto& o : SVG_OPS)
    if (o.mode == mode) return std::string(o.name);
  for (const auto& [m, id] : KRITA_WRITTEN)
    if (m == mode) return fmt::format("krita:{}", id);
  return std::nullopt;
}

// Expects the bare id: the table has no "krita:" prefix, so an id that still carries one gets the
// default KritaBlend, as an unknown id does.
KritaBlend krita_blend(std::string_view id) {
  for (const auto& k : KRITA_IDS)
    if (k.id == id) return {k.mode, k.fit};
  return {};
}

std::optional<double> parse_number(std::string_view text) {
  // std::from_chars does not accept a leading plus sign, so one is removed first.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "12px" is refused, and so are "inf" and "nan", which
  // from_chars does parse.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Halves move away from zero: 2.5 gives 3 and -2.5 gives -3.
double round_half_away(double v) {
  return std::round(v);
}

}  // namespace ostrel::io::ora
