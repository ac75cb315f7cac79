#pragma once
// The image data of a plain PNG (not interlaced, gray/gray-alpha/RGB/RGBA at 8 or 16 bits, no
// transparency chunk) decoded without libpng: the IDAT chunks walked from where libpng stopped
// after the header chunks, their CRCs checked, the stream inflated by our own decoder and the rows
// unfiltered. Failures carry libpng's wording so that both roads report a damaged file alike.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::codecs::png {

class Inflater;
class ParallelInflate;

// libpng's words for an image stream whose Adler-32 disagrees with the bytes it inflates to; this
// road fails with them too, so that both refuse such a file alike.
inline constexpr std::string_view DATA_CHECK_ERROR = "IDAT: incorrect data check";

struct IdatLayout {
  std::uint32_t width = 0, height = 0;
  unsigned channels = 0, depth = 0;  // depth 8 or 16
  std::uint64_t chunk_max = 0;       // libpng's chunk size limit (0: none)
};

class IdatRows {
 public:
  // data_at: the first byte of the first IDAT chunk's data (its header is just before it).
  IdatRows(std::span<const std::uint8_t> file, std::size_t data_at, const IdatLayout& layout);
  ~IdatRows();
  IdatRows(const IdatRows&) = delete;
  IdatRows& operator=(const IdatRows&) = delete;

  // The next `count` rows, native-endian, into out (row_bytes() each). The error is libpng's text.
  // After the last row the rest of the stream is read and its last chunk checked.
  std::expected<void, std::string> rows(std::uint8_t* out, std::size_t count);
  // From now on the stream is inflated on a thread of its own, slices of about `slice_bytes` ahead
  // of the rows taken, while rows() only unfilters: the inflate, which one stream cannot share
  // among threads, no longer waits for the rest. The rows and their failures are those of the
  // reading in step. Call before the first row.
  void read_ahead(std::size_t slice_bytes);
  // From now on the stream is inflated on the pool, in pieces about `piece_bytes` of it apart,
  // where its image-data chunks are whole and sound and no other chunk comes between them; what
  // that road cannot take (a stream that does not end as the picture's rows and check value say)
  // is read again from the start as read_ahead(fallback_slice) reads it, the rows already given
  // skipped, so that it fails where and as it always did. False, and nothing changed, where the
  // chunks do not allow it. Call before the first row.
  bool inflate_on_pool(std::size_t piece_bytes, std::size_t fallback_slice);
  std::size_t row_bytes() const { return row_bytes_; }
  // How far into the file the stream has been taken: the chunks before the current one and what
  // the inflater took of it (bits it holds but has not used count as not taken).
  std::size_t input_done() const;

  // Walks the chunks after the image data to IEND as libpng's end stage does when it keeps no
  // record of them: where that walk stops, whether it stopped on a memory limit, and the warnings
  // libpng gives there (an ancillary chunk failing its CRC, in libpng's words).
  struct End {
    std::size_t position = 0;
    bool memory_error = false;
    bool text = false;  // a text chunk (tEXt, zTXt, iTXt) was walked
    std::vector<std::string> warnings;
  };
  End finish_chunks() const;

  static bool next_segment(void* self, const std::uint8_t** data, std::size_t* size);

 private:
  struct Ahead;
  // What the inflate of `count` rows, each its filter byte and its bytes as filtered, left in
  // `raw`: the rows made, and the failure met after them (after the last row: the stream's end).
  struct Made {
    std::size_t rows = 0;
    std::optional<std::string> error;
  };
  Made inflate_rows(std::uint8_t* raw, std::size_t count);
  std::optional<std::string> want_row();
  // One row as filtered (its filter byte first) into dst; the row above is dst's row above unless
  // `first`, and the last row of a band is kept for the next. False for an unknown filter.
  bool unfilter_row(const std::uint8_t* src, std::uint8_t* dst, bool first, bool last);
  std::expected<void, std::string> rows_ahead(std::uint8_t* out, std::size_t count);
  std::expected<void, std::string> rows_in_pieces(std::uint8_t* out, std::size_t count);
  // The next row as filtered from the pieces' output; null where that road gave up.
  const std::uint8_t* piece_row();
  std::expected<void, std::string> read_again(std::uint8_t* out, std::size_t count, std::uint32_t skip);
  void inflate_ahead(Ahead& ahead, std::stop_token stop);
  bool serve(const std::uint8_t** data, std::size_t* size);
  std::size_t stream_done() const;
  bool fail(std::string message);
  std::expected<void, std::string> finish_stream();
  bool chunk_too_large(std::uint32_t length, bool idat) const;

  std::span<const std::uint8_t> file_;
  IdatLayout layout_;
  std::size_t row_bytes_ = 0, bpp_ = 0;
  void (*unfilter_)(std::uint8_t, const std::uint8_t*, const std::uint8_t*, std::uint8_t*, std::size_t) = nullptr;
  std::size_t chunk_data_ = 0;  // the current IDAT chunk's data
  std::uint32_t chunk_len_ = 0;
  std::size_t served_size_ = 0;  // of the current chunk's data, what was handed to the inflater
  bool served_ = false, cut_ = false;
  std::string error_;
  std::size_t end_at_ = 0;  // after the last image-data chunk's CRC, once the stream is done
  std::unique_ptr<Inflater> inflater_;
  std::vector<std::uint8_t> prev_, cur_;
  std::uint32_t rows_done_ = 0;
  std::vector<std::string> tail_warnings_;  // what libpng says of the stream past the last row
  // The road on the pool: its output's current run, a row gathered across two runs, the chunks
  // it takes (from the first, chunk_len_ apart), and the slice of the road that follows it.
  std::unique_ptr<ParallelInflate> pieces_;
  const std::uint8_t* run_ = nullptr;
  std::size_t run_left_ = 0;
  std::vector<std::uint8_t> gathered_;
  std::size_t piece_chunks_ = 0;
  std::size_t fallback_slice_ = 0;
  // Last, so that its thread is stopped before what it works on goes.
  std::unique_ptr<Ahead> ahead_;
};

// Whether a chunk's CRC holds: `type` is its type, followed by its `len` bytes of data and the CRC.
bool chunk_crc_ok(const std::uint8_t* type, std::size_t len);

// libpng's image-data chunk limit, for a chunk named `idat` or not.
bool png_chunk_too_large(std::uint32_t length, bool idat, const IdatLayout& layout);

}  // namespace ostrel::codecs::png
