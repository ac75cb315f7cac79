#pragma once
// The DPX header, the scan-line packing both the DPX and the Cineon reader use, and the header text
// the reader keeps and the writer writes back.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::dpx {

struct DpxHeader {
  bool little = false;  // "XPDS"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t elements = 0;
  std::uint32_t data_offset = 0;  // element 1's, or the file header's when element 1 gives none
  std::uint32_t padding = 0;      // end-of-line padding of element 1
  bool is_signed = false;
  std::uint8_t descriptor = 0;
  std::uint8_t transfer = 0;
  std::uint8_t colorimetric = 0;
  std::uint8_t bits = 0;
  std::uint16_t packing = 0;
  std::uint16_t encoding = 0;
};

std::expected<DpxHeader, CodecError> parse(std::span<const std::uint8_t> data);
// A zero-filled buffer for a whole frame, or the limit error naming the length. Its pages may be
// huge pages: memory new to the process costs a fault a page on first touch, which for a 4K frame
// of 4 KiB pages takes many times longer than unpacking it.
std::expected<std::vector<std::uint8_t>, CodecError> frame_buffer(std::uint64_t length);
// Bytes of one stored line without its end-of-line padding.
std::uint64_t line_bytes(std::uint64_t samples, std::uint8_t bits, std::uint16_t packing);
// One line's code values in file order; src runs from the line's start to the end of the file.
std::expected<void, CodecError> unpack_line(std::span<const std::uint8_t> src, bool little, std::uint8_t bits,
                                            std::uint16_t packing, std::span<std::uint16_t> dst);
// A fixed-width header text field up to its first NUL, printable ASCII only, trimmed; none if empty.
std::optional<std::string> string(std::span<const std::uint8_t> data, std::size_t offset, std::size_t max);
std::vector<std::pair<std::string, std::string>> header_text(std::span<const std::uint8_t> data, bool little,
                                                             std::uint8_t transfer, std::uint8_t colorimetric);

}  // namespace ostrel::codecs::dpx
