// Stand-in for the hub's budget checks until its decode front door lands; deleted on that merge.
#include "ostrel/codecs/decode.hpp"
#include <new>
#include <stdexcept>
#include <string>
namespace ostrel::codecs {
// Holds an image to the caller's budgets before memory is spent on it. check_bytes tests for a
// zero side, then the side lengths, the pixel count and the byte count, and the first failure
// decides the error. check feeds it the pixel size of a layout and sample type, and finish_decode
// runs that check again on the finished image.
std::expected<void, CodecError> Limits::check_bytes(std::uint32_t w, std::uint32_t h, std::uint64_t bpp) const {
  if (w == 0 || h == 0) return std::unexpected(CodecError::invalid("zero-sized image " + std::to_string(w) + "x" + std::to_string(h)));
  if (w > max_width || h > max_height) return std::unexpected(CodecError::limit("dimensions " + std::to_string(w) + "x" + std::to_string(h) + " exceed max " + std::to_string(max_width) + "x" + std::to_string(max_height)));
  std::uint64_t px = std::uint64_t(w) * h;
  if (px > max_pixels) return std::unexpected(CodecError::limit(std::to_string(px) + " pixels exceed max " + std::to_string(max_pixels)));
  // The product of two 32-bit sides fits in 64 bits, but times bpp it may not; an overflow is
  // pinned to the largest value so that it cannot wrap to a small size and pass.
  std::uint64_t b; if (__builtin_mul_overflow(px, bpp, &b)) b = ~0ull;
  if (b > max_alloc) return std::unexpected(CodecError::limit(std::to_string(b) + " bytes exceed max_alloc " + std::to_string(max_alloc)));
  return {};
}
std::expected<void, CodecError> Limits::check(std::uint32_t w, std::uint32_t h, ChannelLayout l, SampleType s) const {
  return check_bytes(w, h, bytes_per_pixel(l, s));
}
std::expected<std::vector<std::uint8_t>, CodecError> alloc_zeroed(std::uint64_t length) {
  // A length beyond what a vector can hold throws length_error, a lack of memory bad_alloc; both
  // leave here as the same limit error.
  try { return std::vector<std::uint8_t>(length); } catch (const std::bad_alloc&) {
    return std::unexpected(CodecError::limit("cannot allocate " + std::to_string(length) + " elements for the image")); }
  catch (const std::length_error&) {
    return std::unexpected(CodecError::limit("cannot allocate " + std::to_string(length) + " elements for the image")); }
}
}
namespace ostrel::codecs {
std::expected<Image, CodecError> finish_decode(Image image, std::uint16_t, const DecodeOptions& options) {
  if (auto ok = options.limits.check(image.width, image.height, image.layout, image.sample); !ok) return std::unexpected(ok.error());
  return image;
}
}
