#pragma once
// The TIFF page list and single pages, for callers beside the hub: the layered import opens a chosen
// page and reads its Photoshop blocks, and the smart-object code measures a file without decoding it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"

namespace ostrel::codecs {

enum class PageKind : std::uint8_t { Main, Reduced, Mask };

// One directory reached by the walk of the directory graph.
struct TiffPage {
  std::optional<std::size_t> parent;  // the page whose SubIFDs led here; none in the top chain
  std::uint64_t ifd_offset = 0;
  std::optional<std::uint16_t> photometric;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples_per_pixel = 1;
  std::uint16_t bits_per_sample = 1;
  std::uint16_t sample_format = 1;
  std::uint16_t compression = 1;
  bool tiled = false;
  bool planar = false;
  PageKind kind = PageKind::Main;
};

struct TiffInfo {
  // The walk lists no more directories than this: a file of more has them left unread.
  static constexpr std::size_t MAX_PAGES = 10000;

  std::vector<TiffPage> pages;  // each directory, then its SubIFDs depth first, then the next one
  bool big = false;
  bool little_endian = true;
  bool complete = true;  // false when a damaged structure stopped the walk early
  bool capped = false;   // the walk stopped at MAX_PAGES with more directories to come

  // The page opened when none is named: the first full-size top-level page, else page 0.
  std::optional<std::size_t> default_page() const;
};

// The page list of a classic or BigTIFF file, without decoding pixels.
std::expected<TiffInfo, CodecError> tiff_info(std::span<const std::uint8_t> bytes);

namespace tiff {

// The page the functions below read: by its index in tiff_info's list (none: the default page),
// which walks the file's directories to find it; or by the offset of its directory as that list
// gives it, read there without a walk, for a caller that opens many pages of one file and has
// walked it once. A page named by its directory is the one asked for: its image carries no note
// that the file holds more.
struct PageAt {
  std::optional<std::uint32_t> index;
  std::optional<std::uint64_t> directory;

  PageAt() = default;
  PageAt(std::nullopt_t) {}
  PageAt(std::optional<std::uint32_t> page) : index(page) {}
  PageAt(std::uint32_t page) : index(page) {}
  static PageAt at_directory(std::uint64_t offset) {
    PageAt p;
    p.directory = offset;
    return p;
  }
};

// One page as an Image with its metadata.
std::expected<Image, CodecError> decode_page(std::span<const std::uint8_t> bytes, const PageAt& page,
                                             const DecodeOptions& options);
// The Orientation tag of that page; 1 when anything is missing.
std::uint16_t orientation(std::span<const std::uint8_t> bytes, const PageAt& page);
// Where that page's Photoshop layer data (tag 37724) lies in `bytes`, as decode_page finds it; none
// without it. Data cut short by the file's end is the part the file holds.
std::optional<std::span<const std::uint8_t>> layer_data(std::span<const std::uint8_t> bytes,
                                                        const PageAt& page);
// How many bytes of that page's Photoshop image resources (34377) or layer data (37724) lie past the
// file's end: what the tag claims beyond what the file holds; 0 for a whole block or none.
std::uint64_t photoshop_missing(std::span<const std::uint8_t> bytes, const PageAt& page, std::uint16_t tag);

// A page read up to its pixels, none decoded, for a reader that may need no pixel of it: the
// header of the image decode_page makes, with its side data but for the Photoshop layer data
// (left where it lies, layer_data), and the warnings the page's directory gave.
struct PageHeader {
  ImageHeader header;
  std::vector<DecodeWarning> warnings;
};
std::expected<PageHeader, CodecError> page_header(std::span<const std::uint8_t> bytes, const PageAt& page,
                                                  const DecodeOptions& options);

// Byte ranges (offset, length) of the Photoshop image resources (34377) and layer data (37724) of
// the first directory.
struct PhotoshopTags {
  std::optional<std::pair<std::size_t, std::size_t>> image_resources;
  std::optional<std::pair<std::size_t, std::size_t>> layer_data;
  // The bytes of each that lie past the file's end, left out of its range.
  std::uint64_t image_resources_missing = 0;
  std::uint64_t layer_data_missing = 0;
};
PhotoshopTags photoshop_tags(std::span<const std::uint8_t> bytes);

// A TIFF written band by band as begin_encode writes it, whose Photoshop layer data (tag 37724) is
// no part of the header's metadata but written by `layer_data` straight into the sink, at its
// place before the strips, so that a layered save never holds it whole; `layer_bound` is the most
// it writes, which decides between classic TIFF and BigTIFF. The header is in the layout and sample
// type the file holds (no Lab, no half floats). An error of `layer_data` ends the file there.
using LayerDataWriter = std::function<std::expected<void, std::string>(ByteSink&)>;
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_layered(const ImageHeader& header,
                                                                      const EncodeOptions& options,
                                                                      ByteSink& sink,
                                                                      std::uint64_t layer_bound,
                                                                      const LayerDataWriter& layer_data);

// What a camera raw file's TIFF structure carries for a document, read as a TIFF page's metadata
// is (XMP, text tags, resolution and the EXIF block of IFD0's descriptive fields and the EXIF and
// GPS directories), with what had to be left out. The maker signatures of Panasonic and Olympus
// files are taken for a TIFF header.
struct RawFileMetadata {
  Metadata metadata;
  std::size_t unreadable_exif_fields = 0;
  bool xmp_not_utf8 = false;
};
RawFileMetadata raw_file_metadata(std::span<const std::uint8_t> bytes);
// The EXIF block of a file that keeps IFD0, the EXIF directory and the GPS directory as three TIFF
// structures of their own (a Canon CR3's CMT1, CMT2 and CMT4; any may be empty); none when none of
// them reads. Parts in another byte order than IFD0's are left out and counted with the
// unreadable fields.
std::optional<std::vector<std::uint8_t>> exif_block_from_parts(std::span<const std::uint8_t> ifd0,
                                                               std::span<const std::uint8_t> exif,
                                                               std::span<const std::uint8_t> gps,
                                                               std::size_t& unreadable);

}  // namespace tiff
}  // namespace ostrel::codecs
