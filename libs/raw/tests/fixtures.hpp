#pragma once
// Synthetic camera raw files for the tests, the LibRaw comparisons and the benchmarks: a TIFF
// builder, a lossless JPEG encoder, and writers of small DNG, NEF, ARW, RW2, RAF, ORF and CR2 files
// whose sensor data is known.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace ostrel::raw::fixture {

using Bytes = std::vector<std::uint8_t>;

// A TIFF structure: the header, then each directory (with its out-of-line values) in the order
// they were made, then the data blobs. Offsets to blobs and directories are filled in by build().
class Tiff {
 public:
  explicit Tiff(bool little_endian = true);

  // The first four bytes (a maker's variant of the signature) and what follows the 8-byte header.
  Tiff& magic(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // Bytes in place of the whole 8-byte header (the first directory then follows them directly).
  Tiff& header(Bytes bytes);
  // 8 more header bytes; when `ifd` is set, a 32-bit offset of that directory ends them.
  Tiff& header_extra(Bytes bytes, std::optional<int> ifd = std::nullopt);

  int ifd();                  // a new directory, not yet chained
  Tiff& chain(int ifd);       // appends to the top-level chain
  int blob(Bytes data);

  // A tag given again replaces the earlier entry.
  Tiff& put(int ifd, std::uint16_t tag, std::uint16_t type, std::uint32_t count, Bytes value);
  Tiff& remove(int ifd, std::uint16_t tag);
  Tiff& bytes(int ifd, std::uint16_t tag, Bytes v, std::uint16_t type = 1);
  Tiff& shorts(int ifd, std::uint16_t tag, std::vector<std::uint32_t> v);
  Tiff& longs(int ifd, std::uint16_t tag, std::vector<std::uint32_t> v);
  Tiff& sshorts(int ifd, std::uint16_t tag, std::vector<std::int32_t> v);
  Tiff& rationals(int ifd, std::uint16_t tag, std::vector<double> v);
  Tiff& srationals(int ifd, std::uint16_t tag, std::vector<double> v);
  Tiff& floats(int ifd, std::uint16_t tag, std::vector<float> v);
  Tiff& ascii(int ifd, std::uint16_t tag, const std::string& s);
  // LONG offsets of blobs (StripOffsets, TileOffsets …) and of directories (SubIFDs, Exif IFD).
  Tiff& blob_offsets(int ifd, std::uint16_t tag, std::vector<int> blobs);
  Tiff& ifd_offsets(int ifd, std::uint16_t tag, std::vector<int> ifds, std::uint16_t type = 4);
  // An UNDEFINED entry whose value is the blob itself (a maker note placed as data).
  Tiff& blob_value(int ifd, std::uint16_t tag, int blob);
  // An UNDEFINED entry whose value is the directory itself (Canon's maker note).
  Tiff& ifd_value(int ifd, std::uint16_t tag, int target);

  Bytes u16(std::uint32_t v) const;
  Bytes u32(std::uint32_t v) const;
  bool little_endian() const { return le_; }

  Bytes build() const;

 private:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes value;
    std::vector<int> blob_refs, ifd_refs;
    int value_blob = -1, value_ifd = -1;
  };
  void add(int ifd, Entry e);

  bool le_;
  Bytes header_;
  Bytes extra_;
  std::optional<int> extra_ifd_;
  std::vector<std::vector<Entry>> ifds_;
  std::vector<int> chain_;
  std::vector<Bytes> blobs_;
};

// One lossless JPEG frame (SOF3) of 16-bit samples, its Huffman table fitted to the data.
Bytes ljpeg(std::span<const std::uint16_t> samples, std::uint32_t columns, std::uint32_t rows,
            std::uint32_t components, std::uint32_t precision, std::uint32_t predictor = 1,
            std::uint32_t restart_rows = 0, std::uint32_t point_transform = 0);

// A smooth picture with a few edges on a Bayer mosaic, `black` to `white`.
std::vector<std::uint16_t> mosaic(std::uint32_t width, std::uint32_t height, std::uint32_t black, std::uint32_t white,
                                  std::uint32_t seed = 1);
// A baseline 8-bit JPEG of a gradient (RGB or gray), through libjpeg.
Bytes baseline_jpeg(std::uint32_t width, std::uint32_t height, std::uint32_t components,
                    std::span<const std::uint8_t> exif = {});

struct DngSpec {
  std::uint32_t width = 64, height = 48;
  std::uint32_t bits = 16;
  std::uint32_t compression = 1;  // 1, 7 (lossless JPEG) or 8 (deflate)
  std::uint32_t tile = 0;         // 0: strips of 16 rows
  std::uint32_t jpeg_components = 2;  // lossless JPEG of a CFA: two of half the width, or one
  std::uint32_t spp = 1;
  bool linear_raw = false;
  std::string pattern = "RGGB";
  std::uint32_t black = 256, white = 4095;
  bool color_matrix = true;
  std::uint16_t orientation = 1;
  bool big_endian = false;
  std::vector<std::uint16_t> samples;  // empty: the mosaic above
  bool preview = false;                // a baseline JPEG preview in IFD0
  // More tags, on IFD0 and on the raw directory (the same one without a preview).
  std::function<void(Tiff&, int ifd0, int raw)> extra;
};
Bytes dng(const DngSpec& spec);

// The sensor plane a writer below puts in its file, as the decoder should read it back.
struct RawFile {
  Bytes bytes;
  std::vector<std::uint16_t> samples;
};

// NEF: uncompressed 16-bit, packed 12-bit little-endian rows, or Nikon Huffman-compressed (with
// the maker note's linearisation table, vertical predictors and, when `curve` is set, an identity
// curve of 257 points). Black levels in the maker note; the white balance red 2, blue 1.5.
enum class NefLayout : std::uint8_t { Uncompressed, Packed12, Huffman12, Huffman14 };
RawFile nef(std::uint32_t width, std::uint32_t height, NefLayout layout, bool curve = false, std::uint32_t black = 0);
// Sony compressed ARW: 11-bit blocks through the tone curve (8000, 10400, 12900, 14100).
RawFile arw(std::uint32_t width, std::uint32_t height);
// Panasonic RW2, packed format 5: 12-bit samples, 10 in 16 bytes, chunk halves swapped.
RawFile rw2(std::uint32_t width, std::uint32_t height, std::uint32_t black = 128);
// Fujifilm RAF with a little-endian CFA TIFF, 16-bit or packed 12-bit samples, and a preview whose
// EXIF names the camera.
RawFile raf(std::uint32_t width, std::uint32_t height, bool packed12 = false, std::uint32_t black = 256);
// Olympus ORF of 16-bit samples with an ImageProcessing maker-note directory.
RawFile orf(std::uint32_t width, std::uint32_t height, std::uint32_t black = 256);
// Canon CR2: a two-component lossless JPEG cut into slices, masked columns on the left.
struct Cr2Spec {
  std::uint32_t width = 128, height = 96;  // the whole frame, masked columns included
  std::uint32_t left_border = 32;          // the image area starts here
  std::uint32_t slices = 2, slice_width = 48;  // n slices of slice_width, then the rest
  std::uint32_t black = 512;
};
RawFile cr2(const Cr2Spec& spec);

}  // namespace ostrel::raw::fixture
