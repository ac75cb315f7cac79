#pragma once
// Resolution and orientation as EXIF, XMP and Photoshop resources state them, read and rewritten on
// the bytes and text directly. Every routine is total: a reader that understands nothing finds
// nothing, and a rewriter gives none (the caller keeps its input) when nothing changes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::codecs {

using Resolution = std::pair<float, float>;  // pixels per inch, x then y

namespace orientation {

struct Ifd0Location {
  std::uint64_t first_entry = 0;
  std::uint64_t count = 0;
  std::uint64_t entry_size = 0;  // 12, or 20 in BigTIFF
  bool big_endian = false;
  bool big_tiff = false;
};

// IFD0 of a TIFF structure (EXIF without its prefix), when its table lies wholly inside.
std::optional<Ifd0Location> ifd0_entries(std::span<const std::uint8_t> exif);
// 1 to 8; 1 when absent or unusable.
std::uint16_t exif_orientation(std::span<const std::uint8_t> exif);
std::optional<std::vector<std::uint8_t>> upright_exif(std::span<const std::uint8_t> exif);
std::optional<std::string> upright_xmp(std::string_view xmp);

}  // namespace orientation

namespace resolution {

struct Field {
  bool in_bounds = false;
  std::uint64_t value_offset = 0;
  std::uint64_t entry_offset = 0;
  std::uint64_t count = 0;
  std::uint16_t tag = 0;
  std::uint16_t kind = 0;
};

// The resolution entries (tags 282, 283, 296) of IFD0 and where its table lies.
struct Ifd0 {
  std::vector<Field> fields;
  std::uint64_t first_entry = 0;
  std::uint64_t count = 0;
  std::uint64_t entry_size = 0;
  bool big_endian = false;
  bool big_tiff = false;

  static std::optional<Ifd0> parse(std::span<const std::uint8_t> exif);
};

std::optional<Resolution> exif_resolution(std::span<const std::uint8_t> exif);
// Byte spans of the values of an XMP property, in text order.
std::vector<std::pair<std::size_t, std::size_t>> xmp_values(std::string_view xmp, std::string_view property);
std::optional<double> xmp_number(std::string_view text);
std::optional<Resolution> xmp_resolution(std::string_view xmp);
std::optional<Resolution> photoshop_resolution(std::span<const std::uint8_t> resources);

// Pixels per inch of a file's pixels per metre (PNG's pHYs, a BMP header): the whole number it
// stands for when that number stores back as the same count (2835 reads as 72, 11811 as 300),
// else the exact quotient.
float ppi_of_per_metre(std::uint32_t per_metre);
// The pixels per metre that store a resolution, to the nearest whole one, at most `most`; none
// for a resolution that is not a positive number below it.
std::optional<std::uint32_t> per_metre_of_ppi(float ppi, std::uint32_t most);

std::optional<std::vector<std::uint8_t>> exif_with_resolution(std::span<const std::uint8_t> exif, float x, float y);
// EXIF for an output file: upright, IFD0 ending the chain (no thumbnail), resolution rewritten.
std::optional<std::vector<std::uint8_t>> export_exif(std::span<const std::uint8_t> exif,
                                                     std::optional<Resolution> resolution);
std::optional<std::string> xmp_with_resolution(std::string_view xmp, float x, float y);

}  // namespace resolution

namespace xmp_packet {

// The packet as a file of this MIME type holds it: upright, stating the resolution given, and with
// its dc:format (when it has one) naming the file's own type rather than the one it was read from.
std::string for_file(std::string_view xmp, std::optional<Resolution> resolution, std::string_view mime);

}  // namespace xmp_packet

namespace photoshop {

// The data of the first resource with this id in a block of Photoshop image resources.
std::optional<std::span<const std::uint8_t>> resource(std::span<const std::uint8_t> resources, std::uint16_t id);
// One image resource, without a name, as a block of them holds it.
std::vector<std::uint8_t> resource_block(std::uint16_t id, std::span<const std::uint8_t> data);

}  // namespace photoshop

// IPTC-IIM records (captions, keywords, places): Photoshop's image resource 1028, a JPEG's APP13
// segment and TIFF's tag 33723 hold them.
namespace iptc {

inline constexpr std::uint16_t IPTC_RESOURCE = 1028;
inline constexpr std::uint16_t IPTC_TIFF_TAG = 33723;

std::optional<std::vector<std::uint8_t>> from_resources(std::span<const std::uint8_t> resources);
// The records without the zero bytes after the last one (a TIFF tag of 32-bit values pads them).
std::span<const std::uint8_t> without_padding(std::span<const std::uint8_t> records);
// Whether the bytes are datasets one after another to their end (zero bytes may pad the last):
// each the 0x1C tag marker, record and dataset numbers, a length in the standard 15-bit form or
// the extended one, and that many bytes of data. Other programs read the block dataset by
// dataset, so one length past its end makes them read the rest as something else.
bool records_sound(std::span<const std::uint8_t> records) noexcept;

// What a reader says when it drops IPTC records that fail the walk.
inline constexpr std::string_view DAMAGED_IPTC_WARNING = "the IPTC block is damaged; ignored";

}  // namespace iptc

namespace exif_color {

// ColorSpace (40961) of the EXIF sub-IFD.
std::optional<std::uint16_t> exif_color_space(std::span<const std::uint8_t> exif);

}  // namespace exif_color

}  // namespace ostrel::codecs
