#pragma once
// The document-wide parts of a PSD/PSB export: image resources, global blocks, the merged image
// planes and the thumbnail resource.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/codecs/band.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/doc/document.hpp"
#include "ostrel/io/io_error.hpp"
#include "ostrel/io/psd_export.hpp"
#include "ostrel/psd/resources.hpp"
#include "ostrel/psd/tagged.hpp"
#include "ostrel/raster/surface.hpp"
#include "psd/export_smart.hpp"
#include "psd/export_spool.hpp"

namespace ostrel::cms {
class Transform;
}

namespace ostrel::io::psd_export {

psd::TaggedBlock global_block(psd::Code signature, psd::Code key, std::span<const std::uint8_t> data);
// The block the export made, under `signature`: its stretches, or its data, which a large block
// (the linked files of the document read) shares rather than copies.
psd::TaggedBlock global_block(psd::Code signature, const GlobalBlockOut& block);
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

// The merged image's planes as the file stores them, made before the file reaches them and held
// in a spool: each plane's row lengths (PackBits) and rows, and the order the file lists them in.
class MergedData {
 public:
  // `memory`: the bytes held in memory before the rest goes to a scratch file, `beside`'s (Spool).
  MergedData(psd::Compression compression, bool psb, std::uint64_t memory,
             codecs::ByteSink* beside = nullptr);

  psd::Compression compression() const noexcept { return compression_; }
  // Appends whole rows (`row_bytes` each, raw samples) to `plane`, packed on the pool.
  std::expected<void, IoError> add_rows(std::size_t plane, std::span<const std::uint8_t> rows,
                                        std::size_t row_bytes);
  // Appends `count` copies of one raw row to `plane`, stored once.
  void add_repeated(std::size_t plane, std::span<const std::uint8_t> row, std::size_t count);
  // The same for a row already in the form the planes store (pack_row), of that length.
  void add_made(std::size_t plane, std::span<const std::uint8_t> made, std::size_t count);
  std::vector<std::uint8_t> pack_row(std::span<const std::uint8_t> row) const;
  // The planes the file holds, in its order.
  void keep(std::vector<std::size_t> planes);
  // The section's bytes: the compression code, every kept plane's row lengths, then their rows;
  // the first failure to keep a plane, if one was met, instead.
  std::uint64_t size() const;
  std::expected<void, IoError> write(psd::ByteOut& out) const;

 private:
  psd::Compression compression_;
  bool psb_;
  Spool spool_;
  std::vector<std::vector<std::uint8_t>> counts_;  // by plane
  std::vector<std::size_t> order_;
  std::optional<IoError> failed_;
};

// The composite's planes (colour planes, then transparency, as planes 0 … colours) appended to
// `into`; false when cancelled.
// `light`: float colours go through it before they are stored (32-bit light into the file's form).
std::expected<bool, IoError> composite_planes(const doc::Document& document, const color::PixelFormat& format,
                                              bool invert, bool matte, const ExportHooks& hooks,
                                              MergedFlags& flags, MergedData& into,
                                              const cms::Transform* light = nullptr);
// Planes 0 … n − 1 each one big-endian sample throughout (the placeholder of a merged image).
void constant_planes(const doc::Document& document, std::span<const std::vector<std::uint8_t>> samples,
                     MergedData& into);
// An alpha channel (a surface in the channel format) over the canvas as plane `plane`.
std::expected<void, IoError> channel_plane(const raster::Surface& surface, const geom::Rect& canvas,
                                           std::size_t plane, MergedData& into);

// The composite as a flat file's rows: interleaved little-endian samples of the format's colours
// and, with `alpha`, its alpha, handed to `take` band by band; false when cancelled.
using RowsTaker = base::FunctionRef<std::expected<void, IoError>(std::span<const std::uint8_t>)>;
std::expected<bool, IoError> composite_rows(const doc::Document& document, const color::PixelFormat& format,
                                            bool alpha, const ExportHooks& hooks, MergedFlags& flags,
                                            const RowsTaker& take, const cms::Transform* light = nullptr);
// Only the flags of the composite; false when cancelled.
std::expected<bool, IoError> composite_flags(const doc::Document& document, const color::PixelFormat& format,
                                             const ExportHooks& hooks, MergedFlags& flags);

// The rows of one merged band for a canvas `width` pixels wide.
std::size_t band_rows(std::size_t width);

// A file's bytes handed to a save's sink as they are made; it fails once the sink does.
class SinkOut final : public psd::ByteOut {
 public:
  explicit SinkOut(codecs::ByteSink& sink) : sink_(sink) {}
  void write(psd::ByteView bytes) override { sink_.write(bytes); }
  void write_at(std::uint64_t offset, psd::ByteView bytes) override { sink_.write_at(offset, bytes); }
  std::uint64_t size() const override { return sink_.size(); }
  bool failed() const override { return !sink_.ok(); }

 private:
  codecs::ByteSink& sink_;
};

}  // namespace ostrel::io::psd_export

namespace ostrel::io::psd_thumbnail {

// Image resource 1036: a JPEG of the composite on white, at most 160 pixels a side.
std::expected<psd::ImageResource, IoError> resource(const doc::Document& document);

}  // namespace ostrel::io::psd_thumbnail
