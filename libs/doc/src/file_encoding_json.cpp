#include "ostrel/doc/file_encoding_json.hpp"

namespace ostrel::base::json {

Ordered Codec<doc::FileEncoding>::write(const doc::FileEncoding& f, FloatStyle) {
  Ordered o = Ordered::object();
  if (f.jpeg_quality) o["jpegQuality"] = *f.jpeg_quality;
  if (f.webp_lossless) o["webpLossless"] = *f.webp_lossless;
  if (f.webp_quality) o["webpQuality"] = *f.webp_quality;
  return o;
}

}  // namespace ostrel::base::json
