#pragma once
// The PNG reader and writer of the hub.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <memory>

#include "ostrel/codecs/band.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/png.hpp"

namespace ostrel::codecs::png {

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const Limits& limits);
// A reader of the rows of a non-interlaced file whose metadata all comes before the image data; none
// for other files and for those decode refuses before the first row. The header is the image decode
// gives before the hub's last steps.
std::unique_ptr<BandDecoder> open_bands(std::span<const std::uint8_t> bytes, const Limits& limits);
// What one ancillary chunk (a text chunk, a profile) may inflate to, libpng's default limit on one
// chunk's allocation, and what all the text of a file together may come to, PIL's MAX_TEXT_MEMORY:
// a few bytes of zlib that inflate to gigabytes are stopped at these, their chunk left out with a
// warning, whatever memory the budget would allow.
inline constexpr std::uint64_t MAX_CHUNK_BYTES = 8000000;
inline constexpr std::uint64_t MAX_TEXT_BYTES = std::uint64_t{64} << 20;

// Reads the tEXt, zTXt and iTXt chunks of the consumed part of a file into the metadata; a chunk past
// the caps above is left out with a warning.
std::expected<void, CodecError> read_text_metadata(std::span<const std::uint8_t> bytes, std::uint64_t budget,
                                                   Metadata& metadata, std::vector<DecodeWarning>& warnings);
// One chunk's text as UTF-8: none when it is to be skipped, past_cap when it grows past `cap` (which
// stops the inflate there), the limit error when it grows past the budget first.
struct BoundedText {
  std::optional<std::string> text;
  bool past_cap = false;
  bool operator==(const BoundedText&) const = default;
};
std::expected<BoundedText, CodecError> bounded_text(std::span<const std::uint8_t> text, bool compressed,
                                                    bool latin1, std::uint64_t budget,
                                                    std::uint64_t cap = UINT64_MAX);
CodecError text_limit();
// A zlib stream inflated into a window of 8192 bytes, each piece handed to `take`, which says
// whether to go on: nothing grows with what the stream claims or holds. Broken: the stream is
// damaged, or its bytes end before it does.
enum class Inflated { Whole, Stopped, Broken };
Inflated inflate_window(std::span<const std::uint8_t> stream,
                        base::FunctionRef<bool(std::span<const std::uint8_t> piece)> take);

// The writer of large non-interlaced images as their rows arrive, in the header's layout and sample
// type (those of the plan); none where encode takes another road for the image data (interlaced,
// uncompressed, small, or a header it refuses), which the caller then encodes whole.
// Samples from which a picture is filtered and deflated in pieces on the pool, and begin_encode
// writes it as its rows come; a smaller one is gathered and written whole.
inline constexpr std::uint64_t BAND_WRITE_BYTES = 4194304;
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header,
                                                                     const EncodeOptions& options,
                                                                     ByteSink& sink);

// Test hook: the largest IDAT chunk the writer emits (below 2^31 unless a test lowers it).
void set_max_idat_chunk_for_tests(std::uint64_t bytes);
// Test hook: whether plain files take our own image-data decoder (the default) or libpng's.
void set_own_image_data_decoder(bool on);
// Test hook: every file our own decoder reads has its stream inflated ahead in slices of about
// this many bytes (0: only large files on a pool of several workers, the default).
void set_read_ahead_for_tests(std::size_t slice_bytes);
// Test hook: every file our own decoder reads has its stream inflated on the pool in pieces this
// many compressed bytes apart (0: only large files, the default); a road given up is read again as
// set_read_ahead_for_tests says.
void set_inflate_pieces_for_tests(std::size_t piece_bytes);

}  // namespace ostrel::codecs::png
