// One TIFF page as a document. A page that carries Photoshop layer data opens with its layers
// through the Photoshop mapping; layer data that cannot be read leaves the page flattened.

#include "flat/pixels.hpp"
#include "flat/tiff_page_at.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/tiff.hpp"
#include "ostrel/io/flat.hpp"
#include "ostrel/io/psd_import.hpp"
#include "ostrel/psd/psd_error.hpp"

namespace ostrel::io::flat {
namespace {

// The page's pixels as they are stored, not turned upright.
std::expected<codecs::Image, IoError> decode_stored(std::span<const std::uint8_t> bytes,
                                                    const codecs::tiff::PageAt& page) {
  codecs::DecodeOptions options;
  options.keep_orientation = true;
  const bool chosen = page.index || page.directory;
  auto image = chosen ? codecs::tiff::decode_page(bytes, page, options)
                      : codecs::decode_as_with(codecs::Format::Tiff, bytes, options);
  if (image && chosen) image = codecs::finish_decode(std::move(*image), 1, options);
  if (!image) return std::unexpected(IoError::codec(image.error()));
  return std::move(*image);
}

}  // namespace

std::expected<ImportResult, IoError> import_tiff_page(std::string_view path, std::span<const std::uint8_t> bytes,
                                                      std::optional<std::uint32_t> page,
                                                      const ExportCallbacks& callbacks) {
  return import_tiff_page_at(path, bytes, codecs::tiff::PageAt(page), callbacks);
}

std::expected<ImportResult, IoError> import_tiff_page_at(std::string_view path,
                                                         std::span<const std::uint8_t> bytes,
                                                         const codecs::tiff::PageAt& page,
                                                         const ExportCallbacks& callbacks) {
  const std::uint16_t orientation = codecs::tiff::orientation(bytes, page);
  const auto layers = codecs::tiff::layer_data(bytes, page);
  const std::uint64_t layers_missing = codecs::tiff::photoshop_missing(bytes, page, 37724);
  if ((!layers || layers->empty()) && layers_missing == 0) {
    auto image = decode_stored(bytes, page);
    if (!image) return std::unexpected(std::move(image.error()));
    auto upright = std::move(*image).oriented(orientation);
    if (!upright) return std::unexpected(IoError::codec(upright.error()));
    return image_to_document(path, *upright);
  }

  // The layers are read from the file as a PSD file's are: the page's header is all they need of
  // the page, whose pixels are decoded only if the document needs its merged image.
  codecs::DecodeOptions options;
  options.keep_orientation = true;
  auto head = codecs::tiff::page_header(bytes, page, options);
  if (!head) return std::unexpected(IoError::codec(head.error()));
  // Layer data that the file's end cuts short is not read, as a PSD file's layer section that runs
  // past its end is not: the page opens flattened.
  std::expected<psd_import::LayeredPage, IoError> layered = psd_import::LayeredPage{};
  if (layers_missing > 0)
    layered->failure = psd::PsdError::unexpected_end(layers ? layers->size() : 0, layers_missing).message();
  else
    layered = psd_import::layered_tiff_page(path, head->header, head->warnings, *layers,
                                            [&] { return decode_stored(bytes, page); }, callbacks,
                                            codecs::tiff::photoshop_missing(bytes, page, 34377));
  if (!layered) return std::unexpected(layered.error());
  if (!layered->result) {
    auto image = decode_stored(bytes, page);
    if (!image) return std::unexpected(std::move(image.error()));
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
