#pragma once
// The settings a JPEG or WebP file was saved with, estimated from its headers so that a later save
// can reuse them: the JPEG quality from its quantisation tables, and for WebP whether it is lossless
// and, for lossy data, the quality from the frame's quantiser index.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace ostrel::codecs::source_settings {

// 1 to 100; none when the bytes are no JPEG or hold no luminance table before the first scan.
std::optional<std::uint8_t> jpeg_quality(std::span<const std::uint8_t> bytes);

struct LossyWithQuality {
  std::uint8_t quality = 0;  // 0 to 100
  bool operator==(const LossyWithQuality&) const = default;
};
struct LossyUnknown {
  bool operator==(const LossyUnknown&) const = default;
};
struct Lossless {
  bool operator==(const Lossless&) const = default;
};
struct NoImage {
  bool operator==(const NoImage&) const = default;
};
using WebpSource = std::variant<LossyWithQuality, LossyUnknown, Lossless, NoImage>;

// Searches the RIFF chunks of a WebP file (the bytes after "RIFF", size, "WEBP") for the first
// image chunk; `nested` is true only inside an animation frame.
WebpSource find_image_chunk(std::span<const std::uint8_t> chunks, bool nested = false);

// The VP8 boolean entropy decoder over one partition.
class BoolDecoder {
 public:
  explicit BoolDecoder(std::span<const std::uint8_t> data);
  // One bit with probability 128.
  bool flag();
  std::uint32_t literal(unsigned bits);
  // Bytes asked for past the end of the data, saturating.
  std::uint32_t missing() const noexcept { return missing_; }

 private:
  std::uint8_t next_byte();
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
  std::uint32_t missing_ = 0;
  std::uint32_t value_ = 0;
  std::uint32_t range_ = 255;
  unsigned bit_count_ = 0;
};

}  // namespace ostrel::codecs::source_settings
