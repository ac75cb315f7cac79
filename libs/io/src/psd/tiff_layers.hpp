#pragma once
// A document as a TIFF that keeps its layers the way Photoshop writes them: a flat composite any
// reader shows, the layer and mask information in tag 37724 and the image resources in tag 34377,
// both little-endian like the file. Also the two small routines the PSD roads share around TIFF:
// one image resource replaced in a list, and the blocks left in little-endian form by a TIFF import
// taken out of a file about to be written as PSD.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/file.hpp"
#include "ostrel/psd/resources.hpp"

namespace ostrel::io::tiff_layers {

// The file written into `sink` as it is made; the warnings. A failure leaves part of a file there.
std::expected<std::vector<std::string>, IoError> export_layered_into(const doc::Document& document,
                                                                     const ExportOptions& options,
                                                                     const ExportCallbacks& callbacks,
                                                                     codecs::ByteSink& sink);

// Every resource with `id` removed (the others keep their order), then `data` appended under it.
void set_resource(std::vector<psd::ImageResource>& resources, std::uint16_t id,
                  std::optional<std::vector<std::uint8_t>> data);

// Removes the blocks signed "MIB8" or "46B8" from every record and from the global blocks; one
// warning per block removed.
std::vector<std::string> strip_foreign_order_blocks(psd::PsdFile& file);

}  // namespace ostrel::io::tiff_layers
