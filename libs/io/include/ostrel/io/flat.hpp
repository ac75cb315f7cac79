#pragma once
// The bridge between flat images and layered documents, both ways: a flat file opens as a
// one-layer document, and a document becomes one flat image adapted to what the target format can
// hold (transparency, CMYK, the colour profile, Targa alpha) before the codec hub encodes it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/cms/profile.hpp"
#include "ostrel/cms/transform.hpp"
#include "ostrel/codecs/format.hpp"
#include "ostrel/codecs/image.hpp"
#include "ostrel/io/io.hpp"
#include "ostrel/raster/surface.hpp"

namespace ostrel::codecs {
class BandDecoder;
struct ImageHeader;
}

namespace ostrel::io::flat {

using ProfilePtr = std::shared_ptr<const cms::Profile>;

// ---- Import ----

// Any flat file as a one-layer document, with its palette, encoding quality, Targa alpha channel
// and the linear working profile of HDR data. `input_done` hears of the bytes a reader going band
// by band has finished with, as it goes.
std::expected<ImportResult, IoError> import_flat(
    std::string_view path, std::span<const std::uint8_t> bytes,
    const std::function<void(std::span<const std::uint8_t>)>& input_done = {});
// The same as the import entry reads it: weighed first against callbacks.layers_budget from what
// the header says the document and the decode will hold (the memory refusal "not enough memory to
// read the image: …"), and without callbacks.layer_pixels a picture read by bands leaves its layer
// without tiles and hands back where its pixels are more than transparent black
// (ImportResult::content_bounds), its rows read once for what they warn of.
std::expected<ImportResult, IoError> import_flat(std::string_view path, std::span<const std::uint8_t> bytes,
                                                 const ExportCallbacks& callbacks);
// One TIFF page; Photoshop layer data in the page makes it a layered document, read as a PSD
// file's layers are under `callbacks` (their budget, whether pixels are decoded, interruption). No
// index: the default page.
std::expected<ImportResult, IoError> import_tiff_page(std::string_view path, std::span<const std::uint8_t> bytes,
                                                      std::optional<std::uint32_t> page,
                                                      const ExportCallbacks& callbacks = {});
// The pages of a TIFF file as a user counts them from 0: the directories of its chain, without the
// reduced images and masks its pages carry as SubIFDs; each with its directory's index in the walk
// (what import_tiff_page takes) and offset, its size and its samples.
struct TiffPageSize {
  std::uint32_t directory = 0;
  std::uint32_t width = 0, height = 0;
  std::uint64_t offset = 0;
  std::uint16_t bits = 8;  // bits per sample
  bool float_samples = false;
};
struct TiffPageList {
  std::vector<TiffPageSize> pages;
  // The file holds more directories than the walk reads (codecs::TiffInfo::MAX_PAGES): the list is
  // its first pages, not all of them.
  bool capped = false;
};
std::expected<TiffPageList, IoError> tiff_page_list(std::span<const std::uint8_t> bytes);
std::expected<std::vector<TiffPageSize>, IoError> tiff_pages(std::span<const std::uint8_t> bytes);
// The page of that list `pages.page` names, from the first or back from the last, as
// import_tiff_page opens it, weighed before it is decoded; a page past the list is refused with the
// page count, or with the cap where the list is capped.
std::expected<ImportResult, IoError> import_tiff_page_number(std::string_view path,
                                                             std::span<const std::uint8_t> bytes,
                                                             const Pages& pages,
                                                             const ExportCallbacks& callbacks);
// Every page of that list as a layer named "Page 1", "Page 2"…, the first at the bottom, over a
// canvas as wide and as tall as the largest page; the document is the first page's (its mode,
// profile, resolution and metadata) at the depth of its deepest page, and a page of other colours
// is carried into them. Pages no larger than a tile that show the same pixels share their tile.
std::expected<ImportResult, IoError> import_tiff_pages_as_layers(std::string_view path,
                                                                 std::span<const std::uint8_t> bytes,
                                                                 const ExportCallbacks& callbacks);
// One decoded image as a document of one raster layer: "Background" when the image is opaque by
// layout, else "Layer 0".
std::expected<ImportResult, IoError> image_to_document(std::string_view name, const codecs::Image& image);
// The image as a surface of the alpha variant of `layout` (F16 stored as 32-bit float), its top row
// at row `offset` (below 256) of the surface. The rows above `first_row` are not read and stay
// transparent.
std::expected<raster::Surface, IoError> image_surface(const codecs::Image& image,
                                                      codecs::ChannelLayout layout, codecs::SampleType sample,
                                                      std::uint32_t first_row = 0, std::uint32_t offset = 0);
// Rows [top, top + count) of a picture `width` pixels wide, 8 or 16 bits, as image_surface makes the
// whole picture's tiles of them (in its own layout with alpha): those tiles at their places, and
// nothing elsewhere.
std::expected<raster::Surface, IoError> rows_surface(std::span<const std::uint8_t> rows, std::uint32_t width,
                                                     std::uint32_t count, codecs::ChannelLayout layout,
                                                     codecs::SampleType sample, std::uint32_t top);
// The surface image_surface gives for the whole picture (in its own layout with alpha), built from
// the decoder's rows a few at a time as they are read, with no buffer of the whole picture. An
// error of the decoder is returned as it comes. After each band, `input_done` (if any) hears of the
// part of `input` (the bytes the decoder reads) that the decoder has finished with.
std::expected<raster::Surface, IoError> band_surface(
    codecs::BandDecoder& bands, std::span<const std::uint8_t> input = {},
    const std::function<void(std::span<const std::uint8_t>)>& input_done = {});
// Where the surface band_surface would make holds more than transparent black, found from the
// decoder's rows as they are read without keeping a tile: the rows of each tile row, and its tiles
// where the picture has alpha, are let go before the next.
std::expected<geom::Rect, IoError> band_bounds(codecs::BandDecoder& bands, std::span<const std::uint8_t> input = {},
                                               const std::function<void(std::span<const std::uint8_t>)>& input_done = {});
// The empty surface of the layer a picture of this header opens into.
raster::Surface layer_surface(const codecs::ImageHeader& header);
// The tiles of layer_surface holding `count` decoded rows of that picture placed from canvas row
// `top` (a tile's first row), as band_surface builds them; floats included.
raster::Surface layer_rows(const codecs::ImageHeader& header, std::span<const std::uint8_t> rows,
                           std::uint32_t count, std::uint32_t top);
// What import_flat settles of a document it read by bands beyond its pixels: what only the file
// tells (a palette, its encoding), and the linear profile of a file of linear radiance.
void settle_banded_document(codecs::Format format, std::span<const std::uint8_t> bytes, doc::Document& document);

// The one-layer document import_flat makes of a picture it reads by bands, its layer's pixels
// `surface` (band_surface's) and its warnings the decoder's of the whole file.
ImportResult banded_document(std::string_view name, const codecs::ImageHeader& header,
                             std::span<const codecs::DecodeWarning> decode_warnings, raster::Surface surface);

// Receives each frame as a document with its delay in milliseconds; an error stops the import.
using FrameSink = std::function<std::expected<void, IoError>(doc::Document, std::uint32_t)>;
// The number of frames handed to the sink.
std::expected<std::size_t, IoError> import_gif_frames(std::string_view name, std::span<const std::uint8_t> bytes,
                                                      const FrameSink& sink);

// The reverse of the Targa import's alpha move: the one alpha channel becomes the one layer's
// transparency again. Documents of another shape are left as they are.
void tga_alpha_channel_to_transparency(doc::Document& document);

// ---- Colour conversions of whole images ----

// None when both profiles describe the same colours (or this build links no profiles); otherwise
// the image converted, same layout, in `sample`.
std::expected<std::optional<codecs::Image>, IoError> convert_from(const codecs::Image& image,
                                                                  const ProfilePtr& source,
                                                                  const ProfilePtr& destination, cms::Intent intent,
                                                                  bool black_point, codecs::SampleType sample);
// From the image's own RGB profile (else sRGB); none for images that are not RGB.
std::expected<std::optional<codecs::Image>, IoError> convert_rgb(const codecs::Image& image,
                                                                 const ProfilePtr& destination, cms::Intent intent,
                                                                 bool black_point, codecs::SampleType sample);
// From the image's own gray profile (else sGray), relative colorimetric; none for images that are
// not gray.
std::expected<std::optional<codecs::Image>, IoError> convert_gray(const codecs::Image& image,
                                                                  const ProfilePtr& destination,
                                                                  codecs::SampleType sample);
// A CMYK image as sRGB carrying the sRGB profile; alpha kept.
std::expected<codecs::Image, IoError> cmyk_image_to_srgb(const codecs::Image& image);

// ---- Export ----

// The one flat image a flat export encodes: copied from a single layer or composited; CMYK and
// Lab kept only where the target holds them; alpha dropped when every pixel is opaque (at least
// `full_alpha`: the least alpha the file holds as full, half a step of its depth short of one).
std::expected<codecs::Image, IoError> document_to_image_for(const doc::Document& document,
                                                            std::vector<std::string>& warnings, bool can_hold_cmyk,
                                                            bool can_hold_lab);
// The same, announcing what it reads of the document to `hooks`.
std::expected<codecs::Image, IoError> document_to_image_for(const doc::Document& document,
                                                            std::vector<std::string>& warnings, bool can_hold_cmyk,
                                                            bool can_hold_lab, const BandHooks& hooks,
                                                            float full_alpha = 1.0f);

std::expected<ExportResult, IoError> export_flat_with(const doc::Document& document, codecs::Format format,
                                                      const ExportOptions& options, const ExportCallbacks& callbacks);
// The same file written into `sink`: band by band where every step of the route allows it, else
// made whole and written there. The warnings; a failure leaves part of a file in the sink.
std::expected<std::vector<std::string>, IoError> export_flat_into(const doc::Document& document, codecs::Format format,
                                                                  const ExportOptions& options,
                                                                  const ExportCallbacks& callbacks,
                                                                  codecs::ByteSink& sink);
// Appends the format's loss warnings to `warnings` and encodes; a loss that makes the file
// impossible stops the export.
std::expected<ExportResult, IoError> encode_image(const codecs::Image& image, codecs::Format format,
                                                  const ExportOptions& options, std::vector<std::string> warnings);
// The image over white (over no ink for CMYK), without alpha.
std::expected<codecs::Image, IoError> matte_over_white(const codecs::Image& image);
// Which alpha a file of another format that holds alpha gets: the channel a flat file's alpha
// opened as (a Targa's), when it is the document's one alpha channel and the picture is opaque;
// every channel the file does not get is named in a warning.
std::expected<codecs::Image, IoError> channel_alpha(codecs::Image image, const doc::Document& document,
                                                    codecs::Format format, std::vector<std::string>& warnings);
// Whether the document has alpha channels (extra channels that are not spot colours).
bool has_alpha_channels(const doc::Document& document);
// Which alpha a Targa gets: an alpha channel of the document, the image's transparency, an opaque
// alpha or none, by `tga_bits` (24, 32 or none).
std::expected<codecs::Image, IoError> tga_image(codecs::Image image, const doc::Document& document,
                                                std::optional<std::uint8_t> tga_bits,
                                                std::vector<std::string>& warnings);

}  // namespace ostrel::io::flat
