#pragma once
// The codec hub's estimate of the settings a JPEG or WebP file was saved with. The hub's own
// estimator (ostrel/codecs/source_settings.hpp) is not in this build yet: until it is, nothing can
// be told, the answers below say so, and this file goes when the hub's header arrives.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

namespace ostrel::codecs::source_settings {

inline std::optional<std::uint8_t> jpeg_quality(std::span<const std::uint8_t>) { return std::nullopt; }

struct LossyWithQuality {
  std::uint8_t quality = 0;
};
struct LossyUnknown {};
struct Lossless {};
struct NoImage {};
using WebpSource = std::variant<LossyWithQuality, LossyUnknown, Lossless, NoImage>;

inline WebpSource find_image_chunk(std::span<const std::uint8_t>, bool = false) { return NoImage{}; }

}  // namespace ostrel::codecs::source_settings
