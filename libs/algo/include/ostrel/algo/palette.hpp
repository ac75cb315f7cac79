#pragma once
// Indexed colour for every caller that needs it (the Indexed Color mode, GIF frames, Save for Web):
// the fixed palettes and palette keywords, palettes built from an image (exact, uniform, and median
// cut refined by k-means in RGB or Lab), an exact nearest-colour lookup, and the mapping of straight
// RGBA float pixels onto a palette with optional dithering. No document, no session: pixels and
// palettes in, pixels and indices out.
//
// Typical use:
//   auto pal = build_palette(pixels, PaletteKind::Adaptive, 256, Forced::None);   // or an error text
//   std::vector<std::uint8_t> idx = quantize(pixels, width, *pal, Dither::Diffusion, 1.0f, std::nullopt);

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/raster/rgba.hpp"

namespace ostrel::algo::palette {

using Rgb8 = std::array<std::uint8_t, 3>;
using Point = std::array<float, 3>;

enum class PaletteKind : std::uint8_t { Exact, SystemMac, SystemWindows, Web, Uniform, Perceptual, Selective, Adaptive };
// "exact", "system", "systemMac", "systemMacOs", "systemWindows", "web", "uniform", "perceptual",
// "localPerceptual", "selective", "localSelective", "adaptive", "localAdaptive"; nothing else.
std::optional<PaletteKind> palette_kind_from_id(std::string_view id);

// The colours a built palette always holds, placed first.
enum class Forced : std::uint8_t { None, BlackWhite, Primaries, Web };
// Set numbers 0..2 as above, 3 and above the web colours.
Forced forced_from_number(std::uint8_t set) noexcept;
enum class Dither : std::uint8_t { None, Diffusion, Pattern, Noise };

// (51·r, 51·g, 51·b) for r, g, b in 0..5, red slowest: 216 entries.
std::vector<Rgb8> web_palette();
// The web palette, then ramps of red, green, blue and grey: 256 entries.
std::vector<Rgb8> mac_palette();
// The 20 fixed Windows colours, the web colours not among them, then greys: 256 entries.
std::vector<Rgb8> windows_palette();
// An L × L × L cube, L the whole cube root of n and at least 2, red slowest.
std::vector<Rgb8> uniform_palette(std::size_t n);
std::vector<Rgb8> forced_colors(Forced forced);

// A palette for the pixels whose alpha is at least 0.5: the forced colours first, then the built
// ones without repeats (count clamped to 2..256). The fixed palettes and Exact keep all their
// entries whatever the count. Fails only for Exact on an image of more than 256 distinct 8-bit
// colours: "the image has {} colours; Exact needs 256 or fewer".
std::expected<std::vector<Rgb8>, std::string> build_palette(std::span<const raster::Rgba> pixels, PaletteKind kind,
                                                            std::size_t count, Forced forced);
// The same from the 8-bit colours (0xRRGGBB) of the pixels that count, in any order, for callers
// that sample colours rather than hold float pixels: a quarter of the memory.
std::expected<std::vector<Rgb8>, std::string> build_palette_from_colours(std::vector<std::uint32_t> colours,
                                                                         PaletteKind kind, std::size_t count,
                                                                         Forced forced);

// Maps every pixel (rows of `width`; width 0 makes each pixel a row of its own, and diffusion then
// maps nothing) onto the palette and returns one index per pixel. A mapped pixel takes its palette
// colour; with a transparent index, pixels of alpha below 0.5 become (0, 0, 0, 0) at that index and
// all others opaque; without one, pixels of alpha 0 keep index 0 and are left alone. `amount` (0..1)
// scales the dither. Diffusion runs on the calling thread; the other dithers spread rows over the
// pool and depend only on the pixel position. An empty palette maps nothing.
std::vector<std::uint8_t> quantize(std::span<raster::Rgba> pixels, std::size_t width, std::span<const Rgb8> palette,
                                   Dither dither, float amount, std::optional<std::uint8_t> transparent);

// The nearest of up to 256 points by squared distance, the smaller index winning ties. Built once,
// then read by any number of threads: more than 64 finite points are arranged as a kd-tree in place,
// fewer are scanned.
class Nearest {
 public:
  explicit Nearest(std::span<const Point> points);
  // The palette's colours on the 0..255 scale.
  explicit Nearest(std::span<const Rgb8> palette);

  // With a tree, a query with a non-finite coordinate gives 0.
  std::size_t find(const Point& query) const noexcept;
  // The same answer as `find`, reached faster when the point `hint` is already close to the query
  // (the entry of the previous pixel, say).
  std::size_t find_near(const Point& query, std::size_t hint) const noexcept;
  // A colour in 0..1, clamped, looked up on the 0..255 scale.
  std::uint8_t operator()(float r, float g, float b) const noexcept;
  bool is_tree() const noexcept { return tree_; }

  struct Entry {
    std::uint64_t index = 0;
    std::uint64_t axis = 0;
    Point point{};
  };

 private:
  std::vector<Entry> entries_;
  std::vector<Entry> by_index_;  // in the caller's order, for hints
  bool tree_ = false;
};

// The mapping of `quantize` fed a few rows at a time, for callers that never hold the whole image:
// rows handed over in order give the indices and pixels one `quantize` call over all of them gives.
// Diffusion carries its error rows from one call to the next, so its rows must come in order from
// one thread; the other dithers depend only on the pixel position, and `map_rows_at` may then be
// called for any rows from any number of threads at once. The width must be above 0.
class Quantizer {
 public:
  // `pixels` is about how many pixels will be mapped: for a large image a grid over the colour
  // cube lists, for each cell a pixel falls in, the entries that can be nearest to a colour in it
  // (on the cell's first pixel), so that a pixel is compared with those few (the answer stays the
  // exact nearest entry). Only the cells the image reaches are listed, and the grid's storage is
  // kept by the thread for its next quantiser.
  Quantizer(std::size_t width, std::span<const Rgb8> palette, Dither dither, float amount,
            std::optional<std::uint8_t> transparent, std::size_t pixels = 0);

  // The next rows of the image (pixels.size() / width of them), mapped in place; one index per pixel.
  void map_rows(std::span<raster::Rgba> pixels, std::span<std::uint8_t> indices);
  // The same indices, the pixels left as they are: for a caller that keeps only the indices.
  void index_rows(std::span<const raster::Rgba> pixels, std::span<std::uint8_t> indices);
  // Rows from row `y0` on, for the dithers other than diffusion.
  void map_rows_at(std::span<raster::Rgba> pixels, std::size_t y0, std::span<std::uint8_t> indices) const;
  Dither dither() const noexcept { return dither_; }

 private:
  std::size_t width_;
  std::vector<Rgb8> palette_;
  Nearest nearest_;
  Dither dither_;
  float amount_, amp_;
  std::optional<std::uint8_t> transparent_;
  std::vector<raster::Rgba> unit_palette_;  // the entries on the 0..1 scale, the fourth lane 0
  // Diffusion's rows mapped together, and their error rows (entry x + 1 for column x): the first
  // holds what the rows above left, row r of a group adds to the one after its own.
  static constexpr std::size_t TOGETHER = 4;
  // The fourth lane of an entry carries nothing that is read.
  std::array<std::vector<raster::Rgba>, TOGETHER + 1> errors_;
  std::size_t next_row_ = 0;
  // The candidate entries of the grid cells listed so far; none for a small image.
  struct Grid;
  struct GridRelease {
    void operator()(Grid* grid) const noexcept;
  };
  std::unique_ptr<Grid, GridRelease> grid_;
  // For diffusion, which runs on one thread: each listed cell's entries copied four to a block,
  // side by side, so that a pixel compares four entries at a time with no lookup between.
  struct Blocks;
  struct BlocksRelease {
    void operator()(Blocks* blocks) const noexcept;
  };
  std::unique_ptr<Blocks, BlocksRelease> blocks_;

  std::size_t nearest(const Point& q, std::size_t hint) const noexcept;
  // nearest through the blocks, for diffusion; the cell of q in `cell` (unused where q lies
  // outside the colour cube).
  std::size_t nearest_blocked(const Point& q, std::size_t cell, std::size_t hint);
  template <bool Recolour>
  void diffuse(std::span<raster::Rgba> pixels, std::span<std::uint8_t> indices);
};

}  // namespace ostrel::algo::palette
