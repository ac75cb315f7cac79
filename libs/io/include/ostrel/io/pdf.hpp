#pragma once
// Documents as one-page PDF files: the flattened composite as one 8-bit image filling a page sized
// by the document's pixels and resolution, written by the system's own minimal PDF 1.4 writer.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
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
};

// The whole file. The caller makes the pixels match width × height × channels.
std::vector<std::uint8_t> print_pdf(const PrintPage& page);
// A zlib stream of the bytes at the fastest level.
std::vector<std::uint8_t> deflate(std::span<const std::uint8_t> bytes);

std::expected<ExportResult, IoError> export_document(const doc::Document& document);

}  // namespace ostrel::io::pdf
