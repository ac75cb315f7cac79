#pragma once
// A parsed Photoshop file as a layered document: mode and depth, the resources the document model
// understands, the layer tree, the merged image where it is needed, extra alpha and spot channels,
// and everything else kept raw for the next PSD save. Every loss is a warning; only an interruption
// or pixels that cannot be held end an import without a document.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/doc/psd_block.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/psd/file.hpp"

namespace ostrel::io::psd_import {

// The merged image as the reader hands it over: absent when it was read but not decoded, else its
// planes (one after the other, channel 0 first) or the error that reading or decoding it gave.
using MergedState = std::optional<psd::Result<psd::Bytes>>;

// Maps the file onto a document; fails only when `hooks` asks to stop ("cancelled") or when the
// pixels the document would hold cannot be (the memory refusal).
std::expected<ImportResult, IoError> psd_to_document_decoded(const psd::PsdFile& file,
                                                             const ExportCallbacks& hooks,
                                                             MergedState merged);
// The same for a file the caller is done with: each layer's compressed channels are let go as soon
// as the layer is built, so that the compressed and the decoded pixels are not both held whole.
std::expected<ImportResult, IoError> psd_to_document_consuming(psd::PsdFile& file,
                                                               const ExportCallbacks& hooks,
                                                               MergedState merged);

// The stage decision of the reader: true to decode the merged image during the read (flattened
// modes, no layers, 1-bit files, extra channels), false to leave it encoded.
bool import_stages(const psd::PsdFile& file);
// Whether a damaged merged image may be left behind because the layers stand on their own.
bool can_recover_layers(const psd::PsdFile& file);
// The deepest group nesting the section dividers describe.
std::size_t group_nesting(const psd::PsdFile& file);
inline constexpr std::size_t MAX_GROUP_DEPTH = 100;

// The alpha channel names resource (1045).
std::vector<std::string> unicode_names(std::span<const std::uint8_t> data);
// The blocks of a record that travel with the layer as raw data (all but the nine the import reads
// into the layer's name, structure and properties).
std::vector<doc::PsdBlock> preserved_blocks(std::span<const psd::TaggedBlock> blocks);

// The whole PSD/PSB branch of the import entry: read, check, map.
std::expected<ImportResult, IoError> import_psd(std::string_view path, std::span<const std::uint8_t> bytes,
                                                const ExportCallbacks& callbacks);

// A TIFF page with Photoshop layer data: the layered document, or why the layer data could not be
// read (the page then opens flattened).
struct LayeredPage {
  std::optional<ImportResult> result;
  std::string failure;
};
// The page known by its header alone, its layer data (`layer_data`, tag 37724 in the file's bytes)
// read where it lies as a PSD file's layers are: the channels are decoded from the file as each
// layer is made, all of them weighed first against `callbacks`' budget, and the page's pixels are
// decoded (`decode`) only when the document needs the merged image. The caller keeps the bytes
// until it returns. `resources_missing` is how many bytes of the image resources the file's end cut
// off: such resources are not read.
using PageDecoder = base::FunctionRef<std::expected<codecs::Image, IoError>()>;
std::expected<LayeredPage, IoError> layered_tiff_page(std::string_view path, const codecs::ImageHeader& header,
                                                      std::span<const codecs::DecodeWarning> header_warnings,
                                                      std::span<const std::uint8_t> layer_data, PageDecoder decode,
                                                      const ExportCallbacks& callbacks,
                                                      std::uint64_t resources_missing = 0);

}  // namespace ostrel::io::psd_import
