#pragma once
// The readers and writers of the branches the two entries dispatch to besides the flat bridge, the
// native bundle and PDF.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "ostrel/io/io.hpp"
#include "ostrel/io/psd_export.hpp"
#include "ostrel/raw/identify.hpp"

namespace ostrel::io {

// Whether the import entry hands these bytes to the flat bridge (no other branch claims them).
bool imports_as_flat(std::string_view path, std::span<const std::uint8_t> bytes);
// Whether it hands them to the camera raw branch.
bool imports_as_raw(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace ostrel::io

namespace ostrel::io::branches {

std::expected<ImportResult, IoError> import_psd(std::string_view path, std::span<const std::uint8_t> bytes,
                                                const ExportCallbacks& callbacks);
std::expected<ImportResult, IoError> import_affinity(std::string_view path, std::span<const std::uint8_t> bytes);
std::expected<ImportResult, IoError> import_open_raster(std::string_view path, std::span<const std::uint8_t> bytes,
                                                        const ExportCallbacks& callbacks);
std::expected<ImportResult, IoError> import_krita(std::string_view path, std::span<const std::uint8_t> bytes,
                                                  const ExportCallbacks& callbacks);
std::expected<ImportResult, IoError> import_pdn(std::string_view path, std::span<const std::uint8_t> bytes,
                                                const ExportCallbacks& callbacks);
std::expected<ImportResult, IoError> import_raw(raw::RawKind kind, std::string_view path,
                                                std::span<const std::uint8_t> bytes);
std::expected<ImportResult, IoError> import_svg(std::string_view path, std::span<const std::uint8_t> bytes,
                                                std::uint32_t svg_group_depth);

// A .psd or .psb file written into `sink` as it is made, one layer's channels encoded at a time;
// the warnings. A failure leaves part of a file in the sink. Without `psb` the file is a PSD of at
// most `psd_limit` bytes where it fits in one, else a PSB.
std::expected<std::vector<std::string>, IoError> export_psd_into(const doc::Document& document, bool psb,
                                                                 const ExportOptions& options,
                                                                 const ExportCallbacks& callbacks,
                                                                 codecs::ByteSink& sink,
                                                                 std::uint64_t psd_limit = psd_export::PSD_MAX_BYTES);
// The least bytes the merged image of the PSD (PSB) file of the document takes: its raw planes, or
// its PackBits rows at their smallest. The merged image is admitted for memory at twice that.
std::uint64_t least_merged_bytes(const doc::Document& document, bool psb, const ExportOptions& options);
std::expected<ExportResult, IoError> export_open_raster(const doc::Document& document,
                                                        const ExportOptions& options,
                                                        const ExportCallbacks& callbacks);
// A TIFF that keeps the layers, written into `sink` as it is made; the warnings. A failure leaves
// part of a file in the sink.
std::expected<std::vector<std::string>, IoError> export_layered_tiff_into(const doc::Document& document,
                                                                          const ExportOptions& options,
                                                                          const ExportCallbacks& callbacks,
                                                                          codecs::ByteSink& sink);

}  // namespace ostrel::io::branches
