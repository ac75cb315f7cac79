#pragma once
// EXIF between its two forms: the standalone block an Image carries, and the directories of a TIFF
// file being read or written. Fields travel as raw typed values.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::codecs::tiff {
class TiffEncoder;
struct DirectoryBuilder;
}  // namespace ostrel::codecs::tiff

namespace ostrel::codecs::tiff_exif {

struct Field {
  std::uint16_t tag = 0;
  std::uint16_t field_type = 0;
  std::uint32_t count = 0;
  std::vector<std::uint8_t> value;  // count × type size bytes, in the source's byte order
};

struct ExifDirs {
  std::vector<Field> ifd0;
  std::vector<Field> exif;
  std::vector<Field> gps;
  bool little_endian = true;
  std::size_t unreadable = 0;  // entries left out: unknown types or values outside the bytes
};

// A classic TIFF structure (a file or an EXIF block without its "Exif" prefix), or the TIFF
// structure of a camera raw file, whose version field holds the maker's signature (Panasonic's U,
// Olympus's RO, RS and OR) in place of 42.
std::optional<ExifDirs> read(std::span<const std::uint8_t> bytes);
// The first directory's fields, all of them or only those IFD0 keeps in an EXIF block.
std::optional<std::vector<Field>> first_directory(std::span<const std::uint8_t> bytes, bool descriptive_only,
                                                  bool& little_endian, std::size_t& unreadable);
// The standalone block; none when there is neither an EXIF nor a GPS directory.
std::optional<std::vector<std::uint8_t>> block(const ExifDirs& dirs);
// The value bytes in the little-endian order of the file being written.
std::vector<std::uint8_t> reorder(std::uint16_t field_type, std::span<const std::uint8_t> value, bool little_endian);
std::expected<void, std::string> write_fields(tiff::TiffEncoder& encoder, tiff::DirectoryBuilder& dir,
                                              std::span<const Field> fields, bool little_endian);
std::expected<std::uint64_t, std::string> write_directory(tiff::TiffEncoder& encoder, std::span<const Field> fields,
                                                          bool little_endian);

}  // namespace ostrel::codecs::tiff_exif

namespace ostrel::codecs::tiff {
using tiff_exif::ExifDirs;
}
