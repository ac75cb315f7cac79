// The fixed palettes, the parsing of palette kinds and the exact nearest-entry search.

#include <algorithm>
#include <cmath>
#include <limits>

#include "ostrel/algo/palette.hpp"

namespace ostrel::algo::palette {

std::optional<PaletteKind> palette_kind_from_id(std::string_view id) {
  struct Name {
    std::string_view id;
    PaletteKind kind;
  };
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
  for (const Rgb8& c : web_palette()) {
    if (!present(c)) out.push_back(c);
  }
  // The grey steps wrap around; 256 of them visit every residue of 4, more than enough greys.
  unsigned v = 8;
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

Nearest::Nearest(std::span<const Rgb8> palette) {
  const std::size_t n = std::min<std::size_t>(palette.size(), 256);
  colors_.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    colors_.push_back({palette[i][0] / 255.0f, palette[i][1] / 255.0f, palette[i][2] / 255.0f});
  }
  offsets_.reserve(CELLS * CELLS * CELLS + 1);
  offsets_.push_back(0);
  std::vector<float> nearest(n), farthest(n);
  for (int cr = 0; cr < CELLS; ++cr) {
    for (int cg = 0; cg < CELLS; ++cg) {
      for (int cb = 0; cb < CELLS; ++cb) {
        const int cell[3] = {cr, cg, cb};
        float bound = std::numeric_limits<float>::infinity();
        for (std::size_t i = 0; i < n; ++i) {
          float lo = 0, hi = 0;
          for (int k = 0; k < 3; ++k) {
            const float a = static_cast<float>(cell[k]) / CELLS, b = static_cast<float>(cell[k] + 1) / CELLS;
            const float c = colors_[i][k];
            const float d = c < a ? a - c : (c > b ? c - b : 0.0f);
            const float f = std::max(std::abs(c - a), std::abs(c - b));
            lo += d * d;
            hi += f * f;
          }
          nearest[i] = lo;
          farthest[i] = hi;
          bound = std::min(bound, hi);
        }
        // A small margin keeps entries whose distances differ from the bound only by rounding.
        for (std::size_t i = 0; i < n; ++i) {
          if (nearest[i] <= bound * 1.0001f + 1e-7f) candidates_.push_back(static_cast<std::uint8_t>(i));
        }
        offsets_.push_back(static_cast<std::uint32_t>(candidates_.size()));
      }
    }
  }
}

std::uint8_t Nearest::operator()(float r, float g, float b) const noexcept {
  if (colors_.empty()) return 0;
  r = std::clamp(r, 0.0f, 1.0f);  // NaN stays NaN: the cell below takes care of it
  g = std::clamp(g, 0.0f, 1.0f);
  b = std::clamp(b, 0.0f, 1.0f);
  const auto cell_of = [](float v) {
    const int c = static_cast<int>(v * CELLS);
    return c < 0 ? 0 : (c >= CELLS ? CELLS - 1 : c);
  };
  if (std::isnan(r)) r = 0;
  if (std::isnan(g)) g = 0;
  if (std::isnan(b)) b = 0;
  const int cell = (cell_of(r) * CELLS + cell_of(g)) * CELLS + cell_of(b);
  std::uint8_t best = 0;
  float best_d = std::numeric_limits<float>::infinity();
  for (std::uint32_t k = offsets_[cell]; k < offsets_[cell + 1]; ++k) {
    const std::uint8_t i = candidates_[k];
    const auto& c = colors_[i];
    const float dr = r - c[0], dg = g - c[1], db = b - c[2];
    const float d = dr * dr + dg * dg + db * db;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

}  // namespace ostrel::algo::palette
