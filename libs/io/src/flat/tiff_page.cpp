// One TIFF page as a document. A page that carries Photoshop layer data opens with its layers
// through the Photoshop mapping; layer data that cannot be read leaves the page flattened.

#include "flat/pixels.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/psd_import.hpp"

namespace ostrel::io::flat {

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

  auto layered = psd_import::layered_tiff_page(path, *image);
  if (!layered) return std::unexpected(layered.error());
  if (!layered->result) {
    auto flat = image_to_document(path, *image);
    if (!flat) return flat;
    flat->warnings.push_back("the PSD layer data could not be read (" + layered->failure + "); opened flattened");
    layered->result = std::move(*flat);
  }
  ImportResult result = std::move(*layered->result);
  if (orientation != 1)
    result.warnings.emplace_back("the TIFF's orientation tag was ignored so the layers stay aligned with the image");
  return result;
}

}  // namespace ostrel::io::flat
