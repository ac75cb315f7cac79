#pragma once
// Reducing straight RGBA float pixels to a palette of at most 256 colours: the fixed palettes (web,
// Mac OS and Windows system), palettes built from an image (exact, uniform, and the three median-cut
// kinds), and the mapping of every pixel to its palette entry with optional dithering. No document,
// no session: pixels and palettes in, pixels and indices out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::palette {

using Rgb8 = std::array<std::uint8_t, 3>;

enum class PaletteKind : std::uint8_t { Exact, SystemMac, SystemWindows, Web, Uniform, Perceptual, Selective, Adaptive };
// "exact", "system", "systemMac", "systemMacOs", "systemWindows", "web", "uniform", "perceptual",
// "localPerceptual", "selective", "localSelective", "adaptive", "localAdaptive"; nothing else.
std::optional<PaletteKind> palette_kind_from_id(std::string_view id);

// The colours a built palette always holds, placed first.
enum class Forced : std::uint8_t { None, BlackWhite, Primaries, Web };
enum class Dither : std::uint8_t { None, Diffusion, Pattern, Noise };

// (51·r, 51·g, 51·b) for r, g, b in 0..5, red slowest: 216 entries.
std::vector<Rgb8> web_palette();
// The web palette, then ramps of red, green, blue and grey: 256 entries.
std::vector<Rgb8> mac_palette();
// The 20 fixed Windows colours, the web colours not among them, then greys: 256 entries.
std::vector<Rgb8> windows_palette();
std::vector<Rgb8> forced_colors(Forced forced);

// A palette for the pixels whose alpha is at least 0.5: the forced colours first, then at most
// count − (forced colours) built ones (count clamped to 2..256). The fixed palettes keep their own
// entries whatever the count. Fails only for Exact on an image of more than 256 distinct 8-bit
// colours: "the image has {} colours; Exact needs 256 or fewer".
std::expected<std::vector<Rgb8>, std::string> build_palette(std::span<const raster::Rgba> pixels, PaletteKind kind,
                                                            std::size_t count, Forced forced);

// Rewrites every pixel (rows of `width`) as its palette colour. With a transparent index, pixels of
// alpha below 0.5 become (0, 0, 0, 0) at that index and all others opaque; without one alpha stays
// and fully transparent pixels are left alone (index 0). `amount` (0..1) scales the dither. When
// `indices` is not empty it receives one entry per pixel. An empty palette changes nothing.
void quantize(std::span<raster::Rgba> pixels, std::size_t width, std::span<const Rgb8> palette, Dither dither,
              float amount, std::optional<std::uint8_t> transparent, std::span<std::uint8_t> indices = {});

// The nearest palette entry to a colour in 0..1 (squared RGB distance, entries divided by 255; the
// first of equal entries wins): an exact search prepared once for many lookups.
class Nearest {
 public:
  explicit Nearest(std::span<const Rgb8> palette);
  std::uint8_t operator()(float r, float g, float b) const noexcept;

 private:
  static constexpr int CELLS = 16;  // per axis
  std::vector<std::array<float, 3>> colors_;
  std::vector<std::uint32_t> offsets_;     // CELLS³ + 1 into candidates_
  std::vector<std::uint8_t> candidates_;   // per cell, the entries that can be nearest inside it
};

}  // namespace ostrel::algo::palette
