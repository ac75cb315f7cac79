// How long the writers that code a whole picture in one call take over it.

#include "heif/heif.hpp"
#include "ostrel/codecs/band.hpp"

namespace ostrel::codecs {
namespace {

// libwebp's lossless coder on its own thread, seconds a megapixel at the effort it is set to,
// measured on 4000² pictures: 0.1 for noise, 0.13 for a smooth gradient, 0.6 for a blurred
// enlargement, under 0.01 for a flat fill. Its coding tells its own progress; this weighs it only
// beside making the picture.
constexpr double WEBP_LOSSLESS_SECONDS = 0.15;

}  // namespace

double coding_seconds(const ImageHeader& header, Format format, const EncodeOptions& options) {
  const double megapixels = static_cast<double>(header.width) * header.height / 1e6;
  switch (format) {
    case Format::Avif:
      return heif::avif_coding_seconds(header.width, header.height, options, header.content);
    case Format::WebP:
      return options.webp_lossless ? megapixels * WEBP_LOSSLESS_SECONDS : 0;
    default:
      return 0;
  }
}

}  // namespace ostrel::codecs
