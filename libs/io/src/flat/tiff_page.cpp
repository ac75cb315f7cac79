// One TIFF page as a document. A page that carries Photoshop layer data would open with its
// layers through the Photoshop mapping; this build has no Photoshop reader, so such a page opens
// flattened, as the mapping's own fallback does for layer data it cannot read.

#include "flat/pixels.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/io/flat.hpp"

namespace ostrel::io::flat {
namespace {

// The Photoshop layer data of a page, read by the Photoshop structures of the layered import.
std::expected<void, std::string> read_layer_data(std::span<const std::uint8_t>) {
  return std::unexpected(std::string("PSD layer data is not available in this build"));
}

}  // namespace

std::expected<ImportResult, IoError> import_tiff_page(std::string_view path, std::span<const std::uint8_t> bytes,
                                                      std::optional<std::uint32_t> page) {
  codecs::DecodeOptions options;
  options.keep_orientation = true;
  auto image = page ? codecs::tiff::decode_page(bytes, page, options)
                    : codecs::decode_as_with(codecs::Format::Tiff, bytes, options);
  if (image && page) image = codecs::finish_decode(std::move(*image), 1, options);
  if (!image) return std::unexpected(IoError::codec(image.error()));
  const std::uint16_t orientation = codecs::tiff::orientation(bytes, page);

  const auto& layers = image->metadata.image_source_data;
  if (!layers || layers->empty()) {
    auto upright = std::move(*image).oriented(orientation);
    if (!upright) return std::unexpected(IoError::codec(upright.error()));
    return image_to_document(path, *upright);
  }

  auto parsed = read_layer_data(*layers);
  auto result = image_to_document(path, *image);
  if (!result) return result;
  if (!parsed)
    result->warnings.push_back("the PSD layer data could not be read (" + parsed.error() + "); opened flattened");
  if (orientation != 1)
    result->warnings.emplace_back("the TIFF's orientation tag was ignored so the layers stay aligned with the image");
  return result;
}

}  // namespace ostrel::io::flat
