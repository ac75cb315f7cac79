#pragma once
// Documents as PDF files, written by the system's own minimal PDF 1.4 writer: one page holding the
// flattened composite as one 8-bit image filling a page sized by the document's pixels and
// resolution, and files of JPEG pages, one per picture.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/io/io.hpp"

namespace ostrel::io::pdf {

struct PrintPage {
  std::vector<std::uint8_t> pixels;  // 8-bit samples, rows top to bottom, channels interleaved
  std::optional<std::vector<std::uint8_t>> icc;
  std::uint32_t channels = 3;  // 1 grey, 3 RGB, 4 CMYK
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double page_width = 0;  // points
  double page_height = 0;
  // Where the image is drawn, in points from the bottom-left corner of the page.
  double x = 0, y = 0, w = 0, h = 0;
  std::optional<std::string> description;  // a line below the image
  std::optional<std::string> labels;       // a line above it (the document's name)
  bool corner_crop_marks = false;
  bool center_crop_marks = false;
  bool registration_marks = false;
  bool emulsion_down = false;  // the page mirrored left to right
};

// A PDF file written object by object: the 15-byte header first, then each object with its number
// (counted from 1 in the order of appending) and its offset kept for the cross-reference table.
class ObjectWriter {
 public:
  ObjectWriter();
  // "n 0 obj\n", the body, "\nendobj\n".
  void object(std::string_view body);
  // A stream object: the dictionary (its /Length included), "\nstream\n", the data, "\nendstream".
  void stream_object(std::string_view dictionary, std::span<const std::uint8_t> data);
  // The cross-reference table and the trailer naming object 1 as the root; the whole file.
  std::vector<std::uint8_t> finish() &&;

 private:
  void begin();
  void append(std::string_view text);
  std::vector<std::uint8_t> out_;
  std::vector<std::size_t> offsets_;
};

// One page of a raster PDF: a picture of width × height pixels at the resolution (pixels per inch)
// as a JPEG file.
struct RasterPage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float resolution = 72;
  std::vector<std::uint8_t> jpeg;
};

// One page per picture, each page the picture's size in points at its resolution (below 1 ppi,
// or not a number, as 1 ppi), the JPEG drawn over the whole page; nothing compressed.
std::vector<std::uint8_t> raster_pdf(std::span<const RasterPage> pages);

// A zlib stream of the bytes at the fastest level; empty when compression failed (a zlib stream is
// never empty).
std::vector<std::uint8_t> deflate(std::span<const std::uint8_t> bytes);
using Compressor = std::vector<std::uint8_t> (*)(std::span<const std::uint8_t> bytes);

// The whole file, its streams packed by `compress`; a stream that could not be packed fails the
// file rather than leave it empty. The caller makes the pixels match width × height × channels.
std::expected<std::vector<std::uint8_t>, IoError> print_pdf(const PrintPage& page, Compressor compress = deflate);
// A PDF literal string: "(", ")" and "\\" escaped, controls and everything beyond ASCII as "?".
std::string pdf_string(std::string_view text);

std::expected<ExportResult, IoError> export_document(const doc::Document& document);

}  // namespace ostrel::io::pdf
