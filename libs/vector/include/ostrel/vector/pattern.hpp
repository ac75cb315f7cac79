#pragma once
// Document patterns prepared for drawing: each pattern is converted once per render into a float
// tile in the document's light (color/sample_space.hpp: a pattern's samples are given to the document
// as its colours are, 32-bit ones being linear light) reduced to the document's colour gamut, then
// placed on the canvas (shifted, scaled, rotated)
// and sampled bilinearly with wrap-around. Fill layers, layer effects and shape layers all draw
// patterns through here, so a pattern looks the same wherever it is used.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/color/sample_space.hpp"
#include "ostrel/doc/pattern.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/rgba.hpp"

namespace ostrel::doc {
struct Document;
}

namespace ostrel::vector::pattern {

using ::ostrel::raster::Rgba;

// Patterns with more pixels than this are not drawn.
inline constexpr std::uint64_t MAX_PATTERN_PIXELS = 67108864;
// The bytes of converted tiles one render keeps, and how many of them.
inline constexpr std::uint64_t CACHE_BUDGET = 67108864;
inline constexpr std::size_t CACHE_ENTRIES = 64;

struct Tile {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Rgba> texels;  // row-major, premultiplied by alpha

  // The pattern as RGB of a document whose samples mean what `document` says (pattern_rgba),
  // premultiplied; none for a zero side or an over-large pattern.
  static std::optional<Tile> make(const doc::Pattern& pattern, const color::SampleSpace& document);
  // Bilinear over the wrapped tile at (u, v) in tile pixels; straight RGBA.
  Rgba sample(double u, double v) const;
};

struct Placement {
  double origin_x = 0;
  double origin_y = 0;
  double cos = 1;
  double sin = 0;
  double inv_scale = 1;

  // `link` ties the pattern to the frame's corner; a scale that is not above 0.001 counts as 1.
  static Placement make(const geom::Rect& frame, bool link, double phase_x, double phase_y, double scale,
                        double angle_degrees);
  friend bool operator==(const Placement&, const Placement&) = default;
};

// The pattern's pixels as straight RGBA of a document whose samples mean what `document` says: in
// its light, and taken into its mode and back (a grey document's through its grey conversion, as a
// picture pasted there is; CMYK through the plain conversion); empty for a zero side or an
// over-large pattern.
std::vector<Rgba> pattern_rgba(const doc::Pattern& pattern, const color::SampleSpace& document);

// The placed pattern over `region`, row-major, straight RGBA.
std::vector<Rgba> render(const Tile& tile, const Placement& placement, const geom::Rect& region);
// The same into `out` (the region's area long), for a caller that holds the pixels already.
void render_into(const Tile& tile, const Placement& placement, const geom::Rect& region, std::span<Rgba> out);

// The pattern tiles of one render. Shared by all its workers: a pattern is converted by the first
// worker that asks while the others wait for it.
class PreparedPatterns {
 public:
  // For a document whose samples mean what `document` says; its mode is the one its pixels are stored
  // in (Bitmap and Duotone as Grayscale, Indexed and Multichannel as RGB).
  PreparedPatterns(std::span<const doc::Pattern> patterns, const color::SampleSpace& document);
  // The document's own patterns for the document.
  explicit PreparedPatterns(const doc::Document& document);
  PreparedPatterns(const PreparedPatterns&) = delete;
  PreparedPatterns& operator=(const PreparedPatterns&) = delete;

  // The tile of the pattern found by id, else by name; null when there is none or it cannot be drawn.
  std::shared_ptr<const Tile> get(std::string_view id, std::string_view name) const;
  // The same pattern as values rather than colours (a bevel's texture, a height field): its samples
  // as they are at every depth, taken into the document's mode.
  std::shared_ptr<const Tile> values(std::string_view id, std::string_view name) const;
  // The pattern `get` draws for that key, or null.
  const doc::Pattern* find(std::string_view id, std::string_view name) const noexcept;

  color::ColorMode mode() const noexcept { return mode_; }
  // Bytes reserved by cached tiles so far.
  std::uint64_t used() const;
  // Cached tiles so far.
  std::size_t cached() const;

 private:
  struct Cell {
    std::once_flag once;
    std::shared_ptr<const Tile> tile;
  };
  std::shared_ptr<const Tile> build(const doc::Pattern& pattern, bool values) const;
  std::shared_ptr<const Tile> tile(std::string_view id, std::string_view name, bool values) const;

  std::span<const doc::Pattern> patterns_;
  color::SampleSpace space_;
  color::ColorMode mode_;
  mutable std::mutex lock_;
  // By twice the index in the pattern list, which lives as long as the render, plus one for values.
  mutable std::vector<std::pair<std::size_t, std::shared_ptr<Cell>>> cache_;
  mutable std::uint64_t used_ = 0;
  // The last pattern that did not fit the budget: an over-large pattern drawn in many tiles is still
  // converted once.
  mutable std::pair<std::size_t, std::shared_ptr<Cell>> oversize_{0, nullptr};
};

}  // namespace ostrel::vector::pattern
