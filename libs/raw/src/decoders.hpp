#pragma once
// The maker decoders the dispatcher routes to, and the helpers they share. Each returns a complete
// sensor record or one error naming its format; gaps it can live with become warnings.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/raw/sensor.hpp"
#include "ostrel/raw/tiff.hpp"
#include "plane.hpp"

namespace ostrel::raw {

namespace dng {
std::expected<Sensor, RawError> decode(const tiff::Tiff& tiff, const Limits& limits);
// Nine finite values, row-major.
std::optional<color::Mat3> matrix(const tiff::Tiff& tiff, const tiff::Ifd& ifd, std::uint16_t tag);
std::expected<std::uint64_t, RawError> crop_value(std::string_view name, double value);
}  // namespace dng

// Raises photosites of a CFA colour that pile up just below the white level to the white level.
Sensor lift_clipped(Sensor sensor);

namespace nefc {
std::expected<SamplePlane, RawError> read_packed(const tiff::Tiff& tiff, const tiff::Ifd& ifd, std::uint32_t bits,
                                                 const Limits& limits);
std::expected<std::vector<std::uint16_t>, RawError> unpack_little_rows(std::span<const std::uint8_t> bytes,
                                                                       std::uint64_t width, std::uint64_t height,
                                                                       std::uint32_t bits);
struct Context {
  std::optional<std::vector<std::uint16_t>> curve;
  std::array<std::array<std::int32_t, 2>, 2> vpred{};  // [row parity][column 0 or 1]
};
std::expected<std::vector<std::uint16_t>, RawError> decode(std::span<const std::uint8_t> data, std::uint64_t width,
                                                           std::uint64_t height, std::uint32_t bits,
                                                           const Context& context);

// The maker note's own TIFF: it starts 10 bytes into the note and runs to the end of the file.
struct MakerNote {
  tiff::Tiff tiff;
  tiff::Ifd ifd;
};
std::optional<MakerNote> maker_note(const tiff::Tiff& tiff, const std::vector<tiff::Ifd>& ifds);
}  // namespace nefc

namespace sony {
std::array<std::uint16_t, 16> decode_block(std::uint64_t low, std::uint64_t high);
// Whether an ARW directory with compression 32767 holds Sony's compressed blocks.
bool is_craw(const tiff::Tiff& tiff, const tiff::Ifd& ifd);
std::expected<SamplePlane, RawError> read_craw(const tiff::Tiff& tiff, const tiff::Ifd& ifd, const Limits& limits);
}  // namespace sony

namespace tiffep {
std::expected<Sensor, RawError> decode(const tiff::Tiff& tiff, RawKind kind, const Limits& limits);
std::optional<Cfa> cfa(const tiff::Tiff& tiff, const tiff::Ifd& ifd, const std::vector<tiff::Ifd>& ifds);
std::optional<std::array<float, 4>> rggb_by_position(const Cfa& cfa, std::span<const double> values);
}  // namespace tiffep

namespace cr2 {
std::expected<Sensor, RawError> decode(const tiff::Tiff& tiff, const Limits& limits);
std::optional<tiff::Ifd> maker_note(const tiff::Tiff& tiff, const std::vector<tiff::Ifd>& ifds);
std::optional<color::Vec3> as_shot_wb(const tiff::Tiff& tiff, const tiff::Ifd& note);
float clip_level(std::span<const std::uint16_t> samples, std::uint32_t bits);
std::optional<std::array<float, 4>> masked_black(std::span<const std::uint16_t> samples, std::uint64_t width,
                                                 const Rect& area);
BlackLevels realign_black(BlackLevels black, std::uint64_t x, std::uint64_t y);
std::optional<bool> measured_red_row(std::span<const std::uint16_t> samples, std::uint64_t width, const Rect& area,
                                     float black, float white);
}  // namespace cr2

namespace orf {
std::expected<Sensor, RawError> decode(const tiff::Tiff& tiff, const Limits& limits);
struct SubIfd {
  tiff::Tiff tiff;  // the structure its offsets refer to
  tiff::Ifd ifd;
  std::uint64_t base = 0;  // where that structure starts in the file
};
std::optional<SubIfd> maker_subifd(const tiff::Tiff& tiff, const std::vector<tiff::Ifd>& ifds, std::uint16_t tag);
// The preview Olympus keeps in its camera settings: (offset, length) in the file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> preview_range(const tiff::Tiff& tiff);
}  // namespace orf

namespace rw2 {
std::expected<Sensor, RawError> decode(const tiff::Tiff& tiff, const Limits& limits);
std::expected<std::vector<std::uint16_t>, RawError> decode_packed(std::span<const std::uint8_t> data,
                                                                  std::uint64_t width, std::uint64_t height,
                                                                  std::uint32_t bits);
std::expected<std::vector<std::uint16_t>, RawError> decode_compressed(std::span<const std::uint8_t> data,
                                                                      std::uint64_t width, std::uint64_t height,
                                                                      std::uint32_t bits);
}  // namespace rw2

namespace raf {
std::expected<Sensor, RawError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);
struct Record {
  std::uint16_t tag;
  std::span<const std::uint8_t> data;
};
std::vector<Record> records(std::span<const std::uint8_t> bytes);
std::optional<Cfa> layout_cfa(const std::vector<Record>& records);
enum class Mode : std::uint8_t { Big16, Little16, Packed12, Packed14 };
std::vector<std::uint16_t> unpack(std::span<const std::uint8_t> data, std::uint64_t available, std::uint64_t width,
                                  std::uint64_t height, std::uint32_t bits, Mode mode);
struct PreviewExif {
  std::optional<std::string> make, model;
  std::optional<std::uint16_t> orientation;
};
PreviewExif preview_exif(std::span<const std::uint8_t> bytes);
}  // namespace raf

// Shared by the maker decoders: the first value of a tag as an unsigned integer, and the
// orientation of a directory (1 unless 1..8).
std::optional<std::uint32_t> tag_uint(const tiff::Tiff& tiff, const tiff::Ifd& ifd, std::uint16_t tag);
std::uint16_t orientation_of(const tiff::Tiff& tiff, const tiff::Ifd& ifd);
// Only when both ratios lie in [0.25, 8).
std::optional<color::Vec3> multipliers(double red, double blue);

}  // namespace ostrel::raw
