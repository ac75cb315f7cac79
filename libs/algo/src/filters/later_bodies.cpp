#include "later_bodies.hpp"

namespace ostrel::algo {

namespace artistic_fx {
Samples run(const std::vector<artistic::GalleryEffect>& effects, const Window&, const Tile&, const FilterContext&) { return {}; }
}
namespace other {
Samples min_max_preserve(const Window&, const Tile&, bool maximum, filters::Preserve preserve, float radius) { return {}; }
Samples offset(const Window&, const Tile&, const FilterContext&, const filters::Offset&) { return {}; }
}  // namespace other
namespace stylize {
Samples mosaic(const Window&, const Tile&, const FilterContext&, float cell_size) { return {}; }
Samples emboss(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Emboss&) { return {}; }
Samples find_edges(const Window&, const Tile&, std::uint8_t mode, bool alpha) { return {}; }
Samples solarize(const Window&, const Tile&, std::uint8_t mode, bool alpha) { return {}; }
Samples desaturate(const Window&, const Tile&, std::uint8_t mode, bool alpha) { return {}; }
}  // namespace stylize
namespace pixelate {
Samples color_halftone(const Window&, const Tile&, const FilterContext&, const filters::ColorHalftone&) { return {}; }
Samples crystallize(const Window&, const Tile&, const FilterContext&, std::uint32_t seed, float cell_size) { return {}; }
Samples facet(const Window&, const Tile&, std::uint8_t mode, bool alpha) { return {}; }
Samples fragment(const Window&, const Tile&, bool alpha) { return {}; }
Samples mezzotint(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Mezzotint&) { return {}; }
Samples pointillize(const Window&, const Tile&, const FilterContext&, const filters::Pointillize&) { return {}; }
}  // namespace pixelate
namespace stylize2 {
Samples diffuse(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Diffuse&) { return {}; }
Samples extrude(const Window&, const Tile&, const FilterContext&, const filters::Extrude&) { return {}; }
Samples tiles(const Window&, const Tile&, const FilterContext&, const filters::Tiles&) { return {}; }
Samples trace_contour(const Window&, const Tile&, const FilterContext&, bool upper, float level) { return {}; }
Samples wind(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Wind&) { return {}; }
}  // namespace stylize2
namespace oil {
Samples oil_paint(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::OilPaint&) { return {}; }
}
namespace render {
Samples fibers(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Fibers&) { return {}; }
Samples lens_flare(const Window&, const Tile&, const FilterContext&, const filters::LensFlare&) { return {}; }
Samples lighting(const Window&, const Tile&, const FilterContext&, const filters::LightingEffects&) { return {}; }
}  // namespace render
namespace other2 {
Samples custom(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::Custom&) { return {}; }
Samples hsb_hsl(const Window&, const Tile&, std::uint8_t mode, bool alpha, filters::HsbModel input,
                filters::HsbModel output) { return {}; }
}  // namespace other2
namespace color_to_alpha {
Samples color_to_alpha(const Window&, const Tile&, std::uint8_t mode, bool alpha, const filters::ColorToAlpha&) { return {}; }
}
namespace video {
Samples deinterlace(const Window&, const Tile&, const FilterContext&, bool eliminate_even, bool interpolate) { return {}; }
Samples ntsc(const Window&, const Tile&, std::uint8_t mode, bool alpha) { return {}; }
}  // namespace video

bool is_later_body(std::size_t kind) {
  // Minimum, Maximum, Offset, Mosaic, Emboss, Find Edges, Solarize, Desaturate, the distortions, the
  // pixelate and stylize filters, the render filters, Custom to NTSC Colors, the Gallery.
  constexpr bool later[60] = {
      false, false, false, false, false, false, false, false, false, false,  // 0-9
      false, true,  true,  true,  true,  true,  true,  true,  false, true,   // 10-19
      true,  true,  true,  true,  true,  true,  true,  true,  true,  true,   // 20-29
      true,  true,  true,  true,  true,  true,  true,  true,  true,  true,   // 30-39
      true,  true,  true,  true,  false, false, false, false, false, false,  // 40-49
      false, false, false, false, true,  true,  true,  true,  true,  true,   // 50-59
  };
  return kind < 60 && later[kind];
}

}  // namespace ostrel::algo
