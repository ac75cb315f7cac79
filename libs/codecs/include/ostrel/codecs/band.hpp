#pragma once
// Images that pass through in bands of rows: an encoder that writes the file while its rows arrive
// and a decoder that hands the rows out while it reads them. A save or a conversion built on them
// holds a band, not the picture, and gives the same bytes as encode and decode on the whole image.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ostrel/base/function_ref.hpp"
#include "ostrel/codecs/decode.hpp"
#include "ostrel/codecs/encode.hpp"
#include "ostrel/codecs/image.hpp"

namespace ostrel::codecs {

// A nameless file a writer keeps bytes in before their place in its file comes (ByteSink::scratch),
// written and read at offsets, gone once dropped. A failure is the sentence the user reads.
class ScratchFile {
 public:
  virtual ~ScratchFile() = default;
  virtual std::expected<void, std::string> write_at(std::uint64_t offset,
                                                    std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, std::string> read_at(std::uint64_t offset,
                                                   std::span<std::uint8_t> into) const = 0;
};

// Where an encoder's bytes go: appended in order, and a few formats write a length or an offset
// back over bytes written before. A sink that cannot store something keeps the first reason and
// drops what follows, so the encoder runs on and the caller learns of the loss at the end.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // Over bytes already written: offset + size never passes size().
  virtual void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  // Bytes written so far.
  virtual std::uint64_t size() const = 0;
  // Everything dropped, for a file that is begun again.
  virtual void reset() = 0;
  virtual bool ok() const = 0;
  // Whether write_at and reset can still reach every byte written. A sink whose bytes go out as
  // they come (into a pipe) says no: an encoder then writes each piece whole, a length before what
  // it measures, and a file is made in one pass.
  virtual bool seekable() const { return true; }
  // A scratch file beside the file being made, for bytes a writer must hold before their place
  // comes: it takes room where the save takes it (never memory, nor a folder the user did not
  // name), leaves nothing behind however the save ends, and its failures are the sink's own, worded
  // as the save's. Null from a sink without a folder of its own (memory, a pipe); a failure to make
  // it is the sink's failure as well as the result.
  virtual std::expected<std::unique_ptr<ScratchFile>, std::string> scratch() { return nullptr; }
};

// The bytes kept in memory, at most `limit` of them: past it the sink keeps nothing more and says
// it is not ok, so that a file larger than the memory it may take is refused, not grown into.
class VectorSink final : public ByteSink {
 public:
  explicit VectorSink(std::uint64_t limit = UINT64_MAX) noexcept : limit_(limit) {}
  void write(std::span<const std::uint8_t> bytes) override;
  void write_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  std::uint64_t size() const override { return bytes_.size(); }
  void reset() override;
  bool ok() const override { return ok_; }
  std::vector<std::uint8_t>& bytes() noexcept { return bytes_; }
  // The file written, or a `format` encoder's "out of memory" where the sink could not hold all of
  // it: a file cut short is never taken for the whole.
  std::expected<std::vector<std::uint8_t>, CodecError> take_file(Format format);

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint64_t limit_;
  bool ok_ = true;
};

// What a picture's pixels tell of the working set of the writers whose encoders hold more or less
// as the content is (libwebp's lossless coder, the AV1 encoder): found by ContentCount
// (ostrel/codecs/content.hpp) before a save is weighed. A header without them is weighed for the
// costliest content.
struct ContentFacts {
  // Its distinct colours, counted to 257: past 256 no palette holds them.
  std::uint32_t colours = 257;
  // The share of its pixels unlike both the one to their left and the one above.
  float busy = 1;
  // The share of its pixels in runs of 2 to 4 like pixels along a row and unlike the pixel above,
  // which a lossless coder copies a few at a time at the most cost to its working set.
  float short_runs = 1;
  // Whether the AV1 encoder would take it for screen content coded with copies of blocks, for
  // which it keeps hash tables of the blocks at every place of the picture: found from the luma it
  // codes a lossy picture from, and from the green it codes a lossless one from.
  bool copies_lossy = true, copies_lossless = true;
  // How many other blocks of 8 x 8 pixels like it (not of one colour) a block of the picture has,
  // on average: what the AV1 encoder's search for a block to copy meets at each block. A pattern
  // repeated all over (a checkerboard, a halftone) has it in the thousands, and that search then
  // grows with the square of the picture. Unknown, none: no more than an encoder's default holds.
  float repeats = 0;
  // The share of its pixels in runs of 2 to 8 like pixels along a row and unlike the pixel above,
  // which the AV1 encoder's lossless coding holds for about as much as for busy pixels.
  float runs_to_eight = 1;
};

// An image without its pixels: what an encoder needs before the first row and what a decoder knows
// once it has read the file's header.
struct ImageHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ChannelLayout layout = ChannelLayout::Rgba;
  SampleType sample = SampleType::U8;
  Metadata metadata;
  std::optional<std::vector<std::uint8_t>> icc_profile;
  // What its pixels tell the weights of a save, where they were counted.
  std::optional<ContentFacts> content;

  static ImageHeader of(const Image& image);
  std::uint64_t row_bytes() const noexcept { return std::uint64_t{width} * bytes_per_pixel(layout, sample); }
  // An Image with these fields and the given pixels.
  Image with_pixels(std::vector<std::uint8_t> pixels) const;
};

namespace fidelity {

// What the losses of a save depend on beyond the header.
struct PixelFacts {
  bool alpha_below_one = false;  // an alpha sample reads below 1
  bool outside_unit = false;     // a float sample lies where the file clips it (or is not a number)
  // For GIF: its one palette holds every colour exactly, and every alpha is already off or on.
  bool exact_palette = false;
  bool alpha_on_off = false;
};
// fidelity_warnings_with for an image known by its header and these facts.
std::vector<FidelityWarning> fidelity_warnings_for(const ImageHeader& header, PixelFacts facts, Format format,
                                                   const EncodeOptions& options);

}  // namespace fidelity

class BandEncoder {
 public:
  // Makes `count` whole rows, from row `first` of those a write_rows_made call asks for, into `out`.
  // It may be called on several threads at once, for rows that do not overlap.
  using RowMaker = base::FunctionRef<void(std::size_t first, std::size_t count, std::span<std::uint8_t> out)>;

  virtual ~BandEncoder() = default;
  // The next whole rows, top to bottom, packed in the header's layout and sample type.
  virtual std::expected<void, CodecError> write_rows(std::span<const std::uint8_t> rows) = 0;
  // The next `count` rows (of `row_bytes` bytes each), made by `make` where the encoder keeps them:
  // an encoder that codes pieces of the picture on the pool has each piece's rows made by the task
  // that codes it. By default they are made a band at a time, the band's rows shared out on the
  // pool, and handed to write_rows. `make` is not called once this returns.
  virtual std::expected<void, CodecError> write_rows_made(std::size_t count, std::size_t row_bytes,
                                                          RowMaker make);
  // Rows put through a change of their bytes in place before they are coded: every row handed
  // over after this, where the encoder codes pieces of the picture on the pool, by the task that
  // codes its piece, so that the thread handing the rows over does not change them. It may be
  // called on several threads at once, for rows that do not overlap, until finish() returns. False
  // where the encoder has no such tasks: the caller then changes the rows itself.
  using RowChange = std::function<void(std::span<std::uint8_t> rows)>;
  virtual bool change_rows_in_tasks(RowChange change) { return false; }
  // After the last row: the rest of the file.
  virtual std::expected<void, CodecError> finish() = 0;
  // Whether rows go out as they come; false when the encoder holds the picture until finish().
  virtual bool streams() const { return true; }
};

// The file `encode` gives for an image of this header and these rows, written to the sink as the
// rows arrive. Fails as encode does before anything is written; an error of write_rows or finish
// leaves a sink holding part of a file.
std::expected<std::unique_ptr<BandEncoder>, CodecError> begin_encode(const ImageHeader& header, Format format,
                                                                     const EncodeOptions& options,
                                                                     ByteSink& sink);

// How many seconds the writer of a format that codes the whole picture in one call at its end
// (AVIF, lossless WebP) is reckoned to take over it, by its content where the header holds it (else
// that of the slowest): what a save weighs the coding by beside making the picture. 0 for a writer
// that codes its rows as they come.
double coding_seconds(const ImageHeader& header, Format format, const EncodeOptions& options);

// ---- What writing holds ----
// One figure per format for what its writer holds at its peak beside the pixels it is handed, from
// one table (src/hub/held.cpp): every road that writes a file weighs its writer by these.

// Whether begin_encode's encoder for an image of this header writes the rows as they come (PNG,
// JPEG, TIFF, Netpbm, lossy WebP), where the others gather the whole picture first.
bool writes_in_bands(const ImageHeader& header, Format format, const EncodeOptions& options);
// What encode holds beside an image of this header given whole: the picture in the plan's samples
// where they are not the image's, the writer's own buffers and the file it gives back.
std::uint64_t encode_held_bytes(const ImageHeader& image, Format format, const EncodeOptions& options);
// What begin_encode's encoder holds beside the rows handed to it: a band writer's own buffers, or
// for a format written from the whole picture the rows it gathers and what encode then holds.
std::uint64_t band_encode_held_bytes(const ImageHeader& header, Format format, const EncodeOptions& options);
// What begin_encode's encoder holds beyond band_encode_held_bytes where its sink cannot go back (a
// pipe): a writer whose file starts with what only its end tells (OpenEXR's offsets) gathers the
// file and hands it over at the end.
std::uint64_t unseekable_held_bytes(const ImageHeader& header, Format format, const EncodeOptions& options);
// The most a JPEG writer's first pass writes down of a picture's symbols, which it keeps in the
// temporary folder past a small share of memory.
std::uint64_t jpeg_symbol_bytes(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                const EncodeOptions& options);
// Of those, what the writer would keep in memory because the temporary folder cannot take them now
// (it is full, or takes no file): part of what encode and begin_encode are weighed at.
std::uint64_t jpeg_strips_in_memory(const ImageHeader& image, const EncodeOptions& options);

class BandDecoder;
std::unique_ptr<BandDecoder> open_bands(Format format, std::span<const std::uint8_t> bytes,
                                        const DecodeOptions& options);

class BandDecoder {
 public:
  virtual ~BandDecoder() = default;
  // The picture as decode_as_with gives it, without its pixels.
  const ImageHeader& header() const noexcept { return header_; }
  const std::vector<DecodeWarning>& warnings() const noexcept { return warnings_; }
  // The next whole rows, top to bottom; out.size() is a multiple of the header's row bytes. An error
  // is the one decode_as_with gives for the same file.
  virtual std::expected<void, CodecError> read_rows(std::span<std::uint8_t> out) = 0;
  // Every row of the picture as read_rows gives them, where the file stores them exactly so: the
  // caller may read them in place (they live as long as the bytes given to open_bands) instead of
  // copying them out. Empty for a decoder whose rows must be made.
  virtual std::span<const std::uint8_t> rows_in_place() const { return {}; }
  // How far into the bytes given to open_bands the decoder's reading has come, where it knows this
  // exactly: what lies after is yet to be read (a check over a whole piece of the file may read
  // that piece again). None where it does not know.
  virtual std::optional<std::uint64_t> bytes_done() const { return std::nullopt; }
  // For a decoder that reads the file from its end back (a float Netpbm file stores its rows from
  // the bottom up): where its reading has come back to, what lies from there on being done with.
  // None for a decoder that reads from the top.
  virtual std::optional<std::uint64_t> bytes_done_from() const { return std::nullopt; }
  // The sample type decode_as_with gives the picture in, where it may not be the header's: known
  // once every row is read. An OpenEXR part of half floats with alpha hands out its rows as 32-bit
  // floats, as the whole decode gives them only where it divides some colour by an alpha between
  // 0 and 1 (the quotient would not fit a half): where it divides none, the whole decode's halves
  // hold those floats exactly, and this says half.
  virtual SampleType decoded_sample() const { return header_.sample; }
  // Whether the header holds all that decode_as_with would give of the file. A reader may take a
  // file's usual shape for granted at open and find otherwise only in the rows (a PNG whose text
  // lies hidden after its image data): then, once the rows are read or have failed, false, and the
  // file is to be decoded whole instead, for the picture, its metadata and its failure alike.
  virtual bool header_complete() const { return true; }

 protected:
  ImageHeader header_;
  std::vector<DecodeWarning> warnings_;

 private:
  // The hub applies its last decode steps to the header.
  friend std::unique_ptr<BandDecoder> open_bands(Format, std::span<const std::uint8_t>, const DecodeOptions&);
};

// A decoder that reads `bytes` (which must outlive it) a band at a time, for the formats and files
// that allow it; none when the file is to be decoded whole (other formats, interlaced or indexed
// PNG, an orientation that turns the picture, metadata stored after the pixels) or when its header
// is refused, which decode_as_with then reports.
std::unique_ptr<BandDecoder> open_bands(Format format, std::span<const std::uint8_t> bytes,
                                        const DecodeOptions& options);

// Told, on its thread and while it lives, how far a band reader's look ahead has come: a reader
// that walks the whole file before its first row (the chunks of a PNG, for text that may follow
// the image data) says every few megabytes where it is, so that the owner of a mapped file can let
// go of the pages behind, which the rows come back to only later. A walk of a mapping left whole
// would have the whole file resident at once. The watch set before is restored when it ends.
class ScanWatch {
 public:
  explicit ScanWatch(base::FunctionRef<void(std::uint64_t)> passed) noexcept;
  ~ScanWatch();
  ScanWatch(const ScanWatch&) = delete;
  ScanWatch& operator=(const ScanWatch&) = delete;

  // To the watch of this thread, if there is one: the walk has read the bytes before `at`.
  static void report(std::uint64_t at);

 private:
  base::FunctionRef<void(std::uint64_t)> passed_;
  ScanWatch* outer_;
};

}  // namespace ostrel::codecs
