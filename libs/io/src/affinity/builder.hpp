#pragma once
// Affinity model nodes as the program's layers: each node kind mapped onto a layer content, pixels
// resampled onto the canvas, paints, paths and colours converted, and every loss kept as a warning
// text, each once. Building never fails.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/affinity/model.hpp"
#include "ostrel/color/color.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/doc/fill.hpp"
#include "ostrel/geom/rect.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::io::affinity {

namespace model = ::ostrel::affinity::model;
namespace paint = ::ostrel::affinity::paint;

// The file name ends in .af, .afphoto, .afdesign or .afpub, ASCII case ignored.
bool has_extension(std::string_view path);

// An Affinity colour as an RGB colour of the program.
color::Color color(const paint::Color& c);

// 8-bit RGBA pixels: a decoded picture's own, or those of an embedded file decoded here.
struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
  std::vector<std::uint8_t> owned;
};

class Builder {
 public:
  Builder(std::uint32_t width, std::uint32_t height, float dpi);

  // Nothing for nodes that map to nothing. `top` is set only for nodes directly under a spread.
  std::optional<doc::Layer> layer(const model::Node& node, const model::Affine& placement, bool top);

  doc::Layer base(const model::Node& node, doc::LayerContent content);
  // The integer rectangle covering the transformed rectangle, clamped to the canvas.
  geom::Rect bbox(const model::Affine& m, const std::array<double, 4>& r) const;
  std::optional<doc::Fill> fill(const paint::Paint& p, const geom::Rect& box, const model::Affine& m);
  doc::vector::Path path(const model::Path& subpaths, const model::Affine& m, bool even_odd) const;
  std::optional<Pixels> pixels(const model::Picture& picture);
  // `m` maps source pixels to canvas pixels; 4 channels for RGBA pictures, 1 for grey masks.
  std::optional<raster::Surface> resample(std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> bytes,
                                          const model::Affine& m, unsigned channels);
  void warn(std::string_view text);

  const std::vector<std::string>& warnings() const noexcept { return warnings_; }
  const geom::Rect& canvas() const noexcept { return canvas_; }

 private:
  std::optional<doc::Layer> vector_layer(const model::Node& node, const model::Vector& v, const model::Affine& placement,
                                         std::vector<doc::Layer> children);
  std::optional<doc::Layer> text_layer(const model::Node& node, const model::TextFrame& t,
                                       const model::Affine& placement, std::vector<doc::Layer> children);
  std::optional<doc::Layer> pixel_layer(const model::Node& node, const model::Picture& p,
                                        const model::Affine& placement, std::vector<doc::Layer> children);
  std::optional<doc::Layer> group_of(const model::Node& node, std::vector<doc::Layer> children);

  geom::Rect canvas_;
  float dpi_;
  color::PixelFormat format_;
  std::vector<std::string> warnings_;
};

}  // namespace ostrel::io::affinity
