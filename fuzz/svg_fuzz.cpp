// SVG data from arbitrary bytes: the content test, the parse with its gzip cap and nesting count,
// the canvas fit, a render small enough to stay quick, and the premultiplied-pixel conversion of
// the raw bytes. Nothing may crash, and what comes back must have the shape it claims.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ostrel/base/panic.hpp"
#include "ostrel/io/svg.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  (void)io::svg::is_svg(bytes);

  const std::size_t whole = size / 4;
  const auto side = static_cast<std::int32_t>(std::max<std::size_t>(1, std::min<std::size_t>(whole, 64)));
  (void)io::svg::surface(bytes.first(whole * 4), {3, 5, 3 + side, 6},
                         io::svg::pack({color::ColorMode::Cmyk, color::SampleType::U16, true}));

  auto drawing = io::svg::parse(bytes);
  if (!drawing) return 0;
  std::vector<std::string> warnings;
  const io::svg::Canvas fit = io::svg::canvas(drawing->width(), drawing->height(), warnings);
  if (fit.width < 1 || fit.height < 1 || fit.width > io::svg::MAX_CANVAS_SIDE || fit.height > io::svg::MAX_CANVAS_SIDE)
    throw base::Panic("canvas out of bounds");
  // At most about 48 pixels a side, whatever the drawing's size.
  const float scale = 48.0f / static_cast<float>(std::max(fit.width, fit.height));
  auto picture = io::svg::rasterize(bytes, scale);
  if (picture && picture->pixels.size() != picture->rect.area()) throw base::Panic("picture and rectangle differ");
  return 0;
}
