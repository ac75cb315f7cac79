// The decode budget and the fallible zero-filled buffer, which the hub declares but has not defined
// yet; this file goes when the hub's own definitions arrive.

#include <fmt/format.h>

#include <new>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs {

// Zero sides are refused as invalid input, whereas everything over a bound is a limit error. Each
// bound is inclusive: a value equal to its maximum passes.
std::expected<void, CodecError> Limits::check_bytes(std::uint32_t width, std::uint32_t height,
                                                    std::uint64_t bytes_per_pixel) const {
  if (width == 0 || height == 0) return std::unexpected(CodecError::invalid(fmt::format("zero-sized image {}x{}", width, height)));
  if (width > max_width || height > max_height) {
    return std::unexpected(
        CodecError::limit(fmt::format("dimensions {}x{} exceed max {}x{}", width, height, max_width, max_height)));
  }
  // Widening first keeps the product exact: two 32-bit sides always fit in 64 bits.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > max_pixels) return std::unexpected(CodecError::limit(fmt::format("{} pixels exceed max {}", pixels, max_pixels)));
  std::uint64_t bytes;
  // A product that overflows becomes the largest 64-bit value, so it fails against any smaller
  // max_alloc instead of wrapping round to a small number that would pass.
  if (__builtin_mul_overflow(pixels, bytes_per_pixel, &bytes)) bytes = ~std::uint64_t{0};
  if (bytes > max_alloc) return std::unexpected(CodecError::limit(fmt::format("{} bytes exceed max_alloc {}", bytes, max_alloc)));
  return {};
}

std::expected<void, CodecError> Limits::check(std::uint32_t width, std::uint32_t height, ChannelLayout layout,
                                              SampleType sample) const {
  return check_bytes(width, height, bytes_per_pixel(layout, sample));
}

std::expected<std::vector<std::uint8_t>, CodecError> alloc_zeroed(std::uint64_t length) {
  try {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(length));
  } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError::limit(fmt::format("cannot allocate {} elements for the image", length)));
  } catch (const std::length_error&) {
    // Thrown when the length is above the vector's max_size, before any memory is requested. It
    // does not derive from bad_alloc, so it needs its own handler to become the same limit error.
    return std::unexpected(CodecError::limit(fmt::format("cannot allocate {} elements for the image", length)));
  }
}

}  // namespace ostrel::codecs
