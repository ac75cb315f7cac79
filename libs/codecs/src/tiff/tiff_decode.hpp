#pragma once
// The page decoder's plan for one page and the pieces the band decoder and the writer share with it.

#include <array>
#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/finite.hpp"
#include "ostrel/codecs/tiff.hpp"

namespace ostrel::codecs::tiff {

// Lab a* and b* between the file's encodings (CIELab or ICCLab) and the Image's (0 at mid-range);
// `to_file` picks the direction. L and alpha are not touched.
void convert_ab(std::span<std::uint8_t> samples, std::size_t channel_count, SampleType sample, bool cielab,
                bool to_file);

enum class Src : std::uint8_t { Packed, U8, U16, U32, U64, F16, F32, F64 };

// Everything the band decoder needs to know of a page.
struct Layout {
  std::optional<std::vector<std::array<std::uint16_t, 3>>> palette;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t samples_per_chunk_pixel = 1;
  std::uint32_t planes = 1;
  std::uint32_t chunk_width = 0;
  std::uint32_t chunk_height = 0;
  std::uint64_t chunks_across = 1;
  std::uint64_t chunks_per_plane = 1;
  std::uint32_t alpha_source = 0;
  std::uint64_t budget = 0;
  Src kind = Src::U8;
  std::uint32_t bits = 8;
  bool planar = false;
  bool tiled = false;
  bool invert = false;
  bool associated = false;
  SampleType sample = SampleType::U8;
  ChannelLayout layout = ChannelLayout::Gray;

  std::uint64_t out_row() const { return std::uint64_t{width} * channels(layout) * bytes_per_sample(sample); }
};

// Byte ranges the decoding library sees replaced: the page made the file's only directory.
struct Patch {
  std::uint64_t position = 0;
  std::vector<std::uint8_t> bytes;
};

struct DecoderContext {
  std::span<const std::uint8_t> bytes;
  std::span<const Patch> patches;
  std::uint64_t max_alloc = 0;
};

struct Tally {
  std::uint64_t decoded = 0;
  std::uint64_t missing = 0;
  std::vector<std::string> warnings;  // the library's, band by band in page order
  NonFinite non_finite;               // float samples replaced as they were read
};

// Decodes rows of strips or tiles into out, one band of band_size bytes per row of them, on the
// pool; the first band is row `first` of strips or tiles.
std::expected<Tally, CodecError> decode_bands(const Layout& layout, std::span<std::uint8_t> out,
                                              std::uint64_t band_size, const DecoderContext& context,
                                              std::uint64_t first = 0);

// One page read and checked, up to its pixels: what decode_page then decodes whole and the band
// decoder a row of strips or tiles at a time.
struct PagePlan {
  Layout layout;
  std::vector<Patch> patches;
  std::uint64_t band = 0;  // output bytes of one row of strips or tiles
  bool lab = false;
  bool cielab = false;
  Metadata metadata;
  std::optional<std::vector<std::uint8_t>> icc_profile;
  std::optional<DecodeWarning> pages;  // the file holds more pages
  bool chunks_inside = false;          // every strip or tile lies whole inside the file
  // Where the page's decoded rows lie in the file exactly as decoded, one strip after the other:
  // uncompressed, interleaved samples the decoder only copies.
  std::optional<std::uint64_t> rows_at;
  std::vector<std::string> warnings;   // the library's, on reading the page's directory
};
// Without `layer_data` the metadata leaves the Photoshop layer data out (photoshop_blob finds it).
std::expected<PagePlan, CodecError> plan_page(std::span<const std::uint8_t> bytes, const PageAt& page,
                                              const DecodeOptions& options, bool layer_data = true);

// One open library decoder over the patched bytes; failures carry the library's message.
class LibTiff {
 public:
  struct State;
  static std::expected<LibTiff, CodecError> open(const DecoderContext& context);
  LibTiff(LibTiff&&) noexcept;
  LibTiff& operator=(LibTiff&&) = delete;
  ~LibTiff();

  std::uint32_t width() const;
  std::uint32_t height() const;
  bool tiled() const;
  std::uint64_t chunk_count() const;
  std::uint16_t samples_per_pixel() const;
  // Bytes of one decoded row of a chunk, and of the whole chunk.
  std::uint64_t chunk_row_bytes() const;
  std::uint64_t chunk_bytes(std::uint64_t chunk) const;
  // Where the library reads a chunk's stored bytes (offset, count): the file's own fields, or what
  // it made of them where it found them wrong.
  std::pair<std::uint64_t, std::uint64_t> stored_extent(std::uint64_t chunk) const;
  // Decodes one chunk into `out` (at least chunk_bytes long). An error of kind Malformed with the
  // text "end of file" marks a chunk cut off by the end of the file.
  enum class ReadResult { Ok, EndOfFile, Failed };
  ReadResult read_chunk(std::uint64_t chunk, std::span<std::uint8_t> out);
  CodecError last_error() const;
  // The library's warnings since the last call (each text once per decoder), in its own words.
  std::vector<std::string> take_warnings();

 private:
  explicit LibTiff(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::codecs::tiff
