#pragma once
// The document-wide parts of a PSD/PSB export: image resources, global blocks, the merged image
// planes and the thumbnail resource.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/io/io_error.hpp"
#include "ostrel/io/psd_export.hpp"
#include "ostrel/psd/resources.hpp"
#include "ostrel/psd/tagged.hpp"

namespace ostrel::io::psd_export {

psd::TaggedBlock global_block(psd::Code signature, psd::Code key, std::span<const std::uint8_t> data);
psd::ImageResource resource(std::uint16_t id, std::vector<std::uint8_t> data);

std::vector<std::uint8_t> resolution_resource(float resolution);
std::vector<std::uint8_t> guides_resource(const doc::Guides& guides);
std::vector<std::uint8_t> pascal_names_resource(std::span<const std::string> names);
std::vector<std::uint8_t> unicode_names_resource(std::span<const std::string> names);
// Saved paths (2000 and up), the work path (1025) and the clipping path (2999).
std::vector<psd::ImageResource> path_resources(const doc::Document& document, std::vector<std::string>& warnings);
// The layer group ids of resource 1026 in record order; nothing when no layer is linked.
std::optional<std::vector<std::uint8_t>> link_group_resource(std::span<const doc::Layer> layers);
bool keep_imported_resource(const doc::Document& document, std::uint16_t id, std::span<const std::uint8_t> data);
// 1060 and 1058 from the document's XMP packet and EXIF data.
std::vector<psd::ImageResource> metadata_resources(const doc::Document& document);
// The kept 1074, or a new one for a scale that is not the default; nothing otherwise.
bool measurement_scale_is_default(const doc::Document& document);

struct MergedFlags {
  bool has_transparency = false;
  bool alpha_below_one = false;
};
struct MergedPlanes : MergedFlags {
  std::vector<std::uint8_t> planes;  // colour planes, then transparency
};
MergedPlanes merged_planes(const doc::Document& document, const color::PixelFormat& format, bool invert, bool matte,
                           const ExportHooks& hooks);

// One plane RLE-encoded: its row lengths, and its encoded rows in pieces that follow one another.
struct EncodedPlane {
  std::vector<std::uint8_t> counts;
  std::vector<std::vector<std::uint8_t>> data;
};
// The same planes RLE-encoded band by band as they are converted, so the raw planes are never
// whole. No planes when cancelled.
struct MergedRle : MergedFlags {
  std::vector<EncodedPlane> planes;  // colour planes, then transparency
};
MergedRle merged_rle(const doc::Document& document, const color::PixelFormat& format, bool invert, bool matte, bool psb,
                     const ExportHooks& hooks);
// Appends the rows of `plane` (rows × row_bytes), encoded on the pool.
void encode_plane(const std::uint8_t* plane, std::size_t row_bytes, std::size_t rows, bool psb, EncodedPlane& out);
// The rows of one merged band for a canvas `width` pixels wide.
std::size_t band_rows(std::size_t width);

}  // namespace ostrel::io::psd_export

namespace ostrel::io::psd_thumbnail {

// Image resource 1036: a JPEG of the composite on white, at most 160 pixels a side.
std::expected<psd::ImageResource, IoError> resource(const doc::Document& document);

}  // namespace ostrel::io::psd_thumbnail
