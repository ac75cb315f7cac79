#pragma once
// Our TIFF encoder: a growing little-endian file with directory builders, the strip compressors
// (LZW, Deflate, PackBits), and the image writer on top of them.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/image.hpp"
#include "tiff/tiff_exif.hpp"

namespace ostrel::codecs::tiff {

// The encoder's errors are texts, which the front turns into encode failures.
inline constexpr std::string_view SIZE_LIMITS = "platform or format size limits exceeded";

enum class Compression : std::uint16_t { None = 1, Lzw = 5, Deflate = 8, PackBits = 32773 };

// One directory being built: entries by tag, a later entry replacing an earlier one.
struct DirectoryBuilder {
  struct Raw {
    std::uint16_t type = 0;
    std::uint64_t count = 0;
    std::uint8_t value[8] = {};  // inline value, or the offset of the value
  };
  std::map<std::uint16_t, Raw> entries;
};

class TiffEncoder {
 public:
  // `base`: where in the file the first byte of `out` lies. With a sink, a value may be streamed
  // into it (stream): `out` is then handed over first.
  TiffEncoder(std::vector<std::uint8_t>& out, bool big, std::uint64_t base = 0, ByteSink* sink = nullptr)
      : out_(out), big_(big), base_(base), sink_(sink) {}
  bool big() const { return big_; }
  std::uint64_t position() const { return base_ + out_.size(); }
  void write_raw(std::span<const std::uint8_t> bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }
  void pad_to(std::size_t multiple) {
    while (position() % multiple) out_.push_back(0);
  }
  // An entry whose value bytes (little-endian) go inline, or at the current position when longer.
  std::expected<void, std::string> add(DirectoryBuilder& dir, std::uint16_t tag, std::uint16_t type,
                                       std::uint64_t count, std::span<const std::uint8_t> value);
  std::expected<void, std::string> add_shorts(DirectoryBuilder& dir, std::uint16_t tag,
                                              std::span<const std::uint16_t> values);
  std::expected<void, std::string> add_long(DirectoryBuilder& dir, std::uint16_t tag, std::uint32_t value);
  std::expected<void, std::string> add_rational(DirectoryBuilder& dir, std::uint16_t tag, std::uint32_t num,
                                                std::uint32_t den);
  std::expected<void, std::string> add_ascii(DirectoryBuilder& dir, std::uint16_t tag, std::string_view text);
  // An offset-sized entry: LONG in classic TIFF, LONG8 in BigTIFF.
  std::expected<void, std::string> add_offset(DirectoryBuilder& dir, std::uint16_t tag, std::uint64_t offset);
  std::expected<void, std::string> add_offsets(DirectoryBuilder& dir, std::uint16_t tag,
                                               std::span<const std::uint64_t> values);
  // An entry whose value `write` puts straight into the sink at the current position (at a word
  // boundary, after the bytes held so far); its length is the count.
  std::expected<void, std::string> stream(
      DirectoryBuilder& dir, std::uint16_t tag, std::uint16_t type,
      const std::function<std::expected<void, std::string>(ByteSink&)>& write);
  // Writes the directory (entries by ascending tag, next offset 0) at a word boundary; its offset.
  std::expected<std::uint64_t, std::string> finish(const DirectoryBuilder& dir);
  // The header's first-directory field (the header lies in `out`).
  void set_first_directory(std::uint64_t offset);

 private:
  std::vector<std::uint8_t>& out_;
  bool big_;
  std::uint64_t base_;
  ByteSink* sink_;
};

// The extra tags of the image directory.
struct TagSet {
  std::vector<std::pair<std::uint16_t, std::string_view>> text_tags;
  std::optional<ExifDirs> exif;
  std::optional<std::span<const std::uint8_t>> icc;
  std::optional<std::span<const std::uint8_t>> xmp;
  std::optional<std::span<const std::uint8_t>> photoshop_resources;
  std::optional<std::span<const std::uint8_t>> layer_data;
  // Instead of `layer_data`: its writer into the sink, and the most it writes.
  const std::function<std::expected<void, std::string>(ByteSink&)>* layer_stream = nullptr;
  std::uint64_t layer_bound = 0;
  std::optional<std::span<const std::uint8_t>> iptc;  // padded to whole 32-bit values
  std::optional<std::pair<float, float>> resolution;
  bool has_alpha = false;
};

// Writes the image and its directory after the header already in `out`; the header's placeholder
// receives the directory's offset.
std::expected<void, std::string> write_image(std::vector<std::uint8_t>& out, bool big, Compression compression,
                                             std::uint16_t predictor, const Image& image, const TagSet& tags);

// The image directory in three steps, for a writer whose rows arrive in bands: what comes before
// the strips, the strips, and the strip tables with the directory after them.
struct StripLayout {
  DirectoryBuilder dir;
  Compression compression = Compression::None;
  std::uint16_t predictor = 1;
  std::uint16_t samples = 0;
  std::uint16_t bits = 0;
  std::uint16_t sample_format = 1;
  std::uint32_t height = 0;
  std::size_t row_bytes = 0;
  std::uint32_t rows_per_strip = 1;
  std::size_t strips = 0;
};
// Everything before the strips (after the header the encoder's output already holds).
std::expected<StripLayout, std::string> write_before_strips(TiffEncoder& enc, Compression compression,
                                                            std::uint16_t predictor, std::uint32_t width,
                                                            std::uint32_t height, ChannelLayout layout,
                                                            SampleType sample, const TagSet& tags);
// Strips [first, first + packed.size()) compressed from their rows, which start at `rows`; each on
// the pool. False when the Deflate compressor failed.
bool pack_strips(const StripLayout& layout, std::size_t first, const std::uint8_t* rows,
                 std::vector<std::vector<std::uint8_t>>& packed);
// The strip tables and the directory; the directory's offset.
std::expected<std::uint64_t, std::string> write_after_strips(TiffEncoder& enc, StripLayout& layout,
                                                             std::span<const std::uint64_t> offsets,
                                                             std::span<const std::uint64_t> counts);
// Classic TIFF or BigTIFF for an image of `pixel_bytes` with these tags, by an estimate of the size.
bool wants_big(std::uint64_t pixel_bytes, const TagSet& tags);

// The strip compressors, one strip at a time.
void lzw_compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);
void packbits_compress(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);
bool deflate_compress(std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out);

}  // namespace ostrel::codecs::tiff
