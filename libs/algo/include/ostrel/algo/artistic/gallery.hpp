#pragma once
// The Filter Gallery catalogue: its 47 effects with their parameter notations, and one configured
// effect of a stack. No pixel code lives here; the stack's renderer reads effects by parameter name.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ostrel/base/json_codec.hpp"

namespace ostrel::algo::artistic {

enum class GalleryFilter : std::uint8_t {
  ColoredPencil, Cutout, DryBrush, FilmGrain, Fresco, NeonGlow, PaintDaubs, PaletteKnife, PlasticWrap,
  PosterEdges, RoughPastels, SmudgeStick, Sponge, Underpainting, Watercolor, AccentedEdges, AngledStrokes,
  Crosshatch, DarkStrokes, InkOutlines, Spatter, SprayedStrokes, SumiE, DiffuseGlow, Glass, OceanRipple,
  BasRelief, ChalkCharcoal, Charcoal, Chrome, ConteCrayon, GraphicPen, HalftonePattern, NotePaper, Photocopy,
  Plaster, Reticulation, Stamp, TornEdges, WaterPaper, GlowingEdges, Craquelure, Grain, MosaicTiles,
  Patchwork, StainedGlass, Texturizer,
};
inline constexpr std::size_t GALLERY_FILTER_COUNT = 47;

struct GalleryParam {
  struct Range {
    float min = 0, max = 1, def = 0;
  };
  struct Bool {
    bool def = false;
  };
  struct Choice {
    std::vector<std::string_view> choices;
  };
  std::string_view name;
  std::variant<Range, Bool, Choice> kind;
};

// A key, "filter.gallery." and a key, or a display name in any ASCII letter case.
std::optional<GalleryFilter> from_key(std::string_view text);
std::string_view key(GalleryFilter f);
std::string_view name(GalleryFilter f);
// The parameter notation, as command listings show it.
std::string_view notation(GalleryFilter f);
std::vector<GalleryParam> params(GalleryFilter f);
// Whether the effect takes the current foreground and background colours.
bool uses_colours(GalleryFilter f);
// Whether the effect's pixels use its colour of that key ("foreground", "background", "glowColor"):
// the colours of the others change nothing.
bool uses_colour(GalleryFilter f, std::string_view key);

using Rgba4 = std::array<float, 4>;

struct GalleryEffect {
  GalleryFilter filter = GalleryFilter::ColoredPencil;
  std::map<std::string, float, std::less<>> values;
  Rgba4 foreground{0, 0, 0, 1};
  Rgba4 background{1, 1, 1, 1};
  Rgba4 color{0, 0.62f, 1, 1};

  // Every parameter at its default.
  explicit GalleryEffect(GalleryFilter f = GalleryFilter::ColoredPencil);
  // The stored value, else the parameter's default, else 0.
  float get(std::string_view param) const;
  // Clamped to the range, 0 or 1 for a flag, the nearest index for a choice; unknown names change
  // nothing.
  void set(std::string_view param, float x);
  // Picks a choice by its text in any ASCII letter case.
  bool set_choice(std::string_view param, std::string_view text);
  // The chosen text of a choice parameter; empty for any other name.
  std::string_view choice(std::string_view param) const;

  friend bool operator==(const GalleryEffect&, const GalleryEffect&) = default;
};

// The brush radius of Paint Daubs, at least 1; the stack's halo uses it.
std::uint32_t daubs_radius(const GalleryEffect& effect);

// The JSON form of a stack: [{"filter", "values", "foreground", "background", "color"}, ...].
struct GalleryStackCodec {
  static void write(base::json::Writer& w, const std::vector<GalleryEffect>& effects);
  static void walk(base::json::FloatWalk& w, const std::vector<GalleryEffect>& effects);
};

}  // namespace ostrel::algo::artistic
