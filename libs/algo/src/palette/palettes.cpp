// The fixed palettes and the parsing of palette kinds.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/palette.hpp"

namespace ostrel::algo::palette {

// Turns textual ids and numeric codes into palette choices, and generates the colour lists that
// depend on no image. The web cube is the base: the Mac and Windows lists extend it and the Web
// forced set returns it as it is. Each call builds a new vector and nothing mutable is shared. The
// order of a list matters, because palette_of appends it after the forced colours, skipping
// duplicates, and positions in the result become pixel indices.
std::optional<PaletteKind> palette_kind_from_id(std::string_view id) {
  struct Name {
    std::string_view id;
    PaletteKind kind;
  };
  // Several spellings may share a kind. Matching is exact and case-sensitive, so "Web" yields
  // nullopt.
  static constexpr Name NAMES[] = {
      {"exact", PaletteKind::Exact},
      {"system", PaletteKind::SystemMac},
      {"systemMac", PaletteKind::SystemMac},
      {"systemMacOs", PaletteKind::SystemMac},
      {"systemWindows", PaletteKind::SystemWindows},
      {"web", PaletteKind::Web},
      {"uniform", PaletteKind::Uniform},
      {"perceptual", PaletteKind::Perceptual},
      {"localPerceptual", PaletteKind::Perceptual},
      {"selective", PaletteKind::Selective},
      {"localSelective", PaletteKind::Selective},
      {"adaptive", PaletteKind::Adaptive},
      {"localAdaptive", PaletteKind::Adaptive},
  };
  for (const Name& n : NAMES) {
    if (n.id == id) return n.kind;
  }
  return std::nullopt;
}

// Blue varies fastest, so a colour sits at 36r + 6g + b: (51, 0, 102) is entry 38.
std::vector<Rgb8> web_palette() {
  std::vector<Rgb8> out;
  out.reserve(216);
  for (int r = 0; r < 6; ++r) {
    for (int g = 0; g < 6; ++g) {
      for (int b = 0; b < 6; ++b) {
        out.push_back({static_cast<std::uint8_t>(51 * r), static_cast<std::uint8_t>(51 * g),
                       static_cast<std::uint8_t>(51 * b)});
      }
    }
  }
  return out;
}

std::vector<Rgb8> mac_palette() {
  std::vector<Rgb8> out = web_palette();
  // These are the multiples of 17 that are not multiples of 51, so no ramp repeats a cube colour:
  // 216 + 4 × 10 gives exactly 256 distinct entries.
  static constexpr std::uint8_t LEVELS[] = {238, 221, 187, 170, 136, 119, 85, 68, 34, 17};
  for (int ramp = 0; ramp < 4; ++ramp) {
    for (std::uint8_t v : LEVELS) {
      switch (ramp) {
        case 0: out.push_back({v, 0, 0}); break;
        case 1: out.push_back({0, v, 0}); break;
        case 2: out.push_back({0, 0, v}); break;
        default: out.push_back({v, v, v}); break;
      }
    }
  }
  return out;
}

std::vector<Rgb8> windows_palette() {
  std::vector<Rgb8> out = {{0, 0, 0},       {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128},
                           {128, 0, 128},   {0, 128, 128},   {192, 192, 192}, {192, 220, 192}, {166, 202, 240},
                           {255, 251, 240}, {160, 160, 164}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0},
                           {255, 255, 0},   {0, 0, 255},     {255, 0, 255},   {0, 255, 255},   {255, 255, 255}};
  const auto present = [&](const Rgb8& c) { return std::ranges::find(out, c) != out.end(); };
  // Eight of the twenty colours above are cube corners, so this adds 208 and leaves 28 places for
  // greys.
  for (const Rgb8& c : web_palette()) {
    if (!present(c)) out.push_back(c);
  }
  // The grey steps wrap around; 256 of them visit every residue of 4, more than enough greys.
  unsigned v = 8;
  // The first pass, 8 to 248, adds 20 greys since 128 is already there; v then wraps to 4 and the
  // last grey added is 88.
  for (int step = 0; out.size() < 256 && step < 256; ++step, v = (v + 12) % 256) {
    const auto g = static_cast<std::uint8_t>(v);
    if (!present({g, g, g})) out.push_back({g, g, g});
  }
  return out;
}

std::vector<Rgb8> forced_colors(Forced forced) {
  switch (forced) {
    case Forced::None:
      return {};
    case Forced::BlackWhite:
      return {{0, 0, 0}, {255, 255, 255}};
    case Forced::Primaries:
      return {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
              {0, 0, 255}, {0, 255, 255},   {255, 0, 255}, {255, 255, 0}};
    case Forced::Web:
      return web_palette();
  }
  return {};
}

// Builds the largest cube of evenly spaced levels that fits in n, but never below 2 levels: 256
// gives 6 levels and 216 colours, while n under 8 still gives 8, so callers must trim.
std::vector<Rgb8> uniform_palette(std::size_t n) {
  auto levels = static_cast<std::size_t>(std::cbrt(static_cast<float>(n)));
  // The float root of a cube can fall just below it.
  while ((levels + 1) * (levels + 1) * (levels + 1) <= n) ++levels;
  while (levels > 0 && levels * levels * levels > n) --levels;
  // Two levels also keep the divisor levels - 1 below from being zero.
  levels = std::max<std::size_t>(levels, 2);
  std::vector<std::uint8_t> v(levels);
  for (std::size_t i = 0; i < levels; ++i) {
    const float f = static_cast<float>(i) / static_cast<float>(levels - 1) * 255.0f;
    v[i] = static_cast<std::uint8_t>(std::min(std::round(f), 255.0f));
  }
  std::vector<Rgb8> out;
  out.reserve(levels * levels * levels);
  for (std::uint8_t r : v)
    for (std::uint8_t g : v)
      for (std::uint8_t b : v) out.push_back({r, g, b});
  return out;
}

// Total over the byte: 3 and everything above it select Web.
Forced forced_from_number(std::uint8_t set) noexcept {
  return set == 0 ? Forced::None : set == 1 ? Forced::BlackWhite : set == 2 ? Forced::Primaries : Forced::Web;
}

}  // namespace ostrel::algo::palette
