#pragma once
// The largest side a format's writer takes, where it has one: encode, the band road and the loss
// warnings all ask here.

#include <cstdint>
#include <optional>

#include "ostrel/codecs/format.hpp"

namespace ostrel::codecs {

inline std::optional<std::uint32_t> side_limit(Format format) {
  switch (format) {
    // The header has room for 65535 rows, but libjpeg, and every reader built on it, refuses a
    // side past 65500: a taller file would open nowhere.
    case Format::Jpeg: return 65500;
    case Format::Gif: return 65535;
    case Format::WebP: return 16384;
    // An AV1 frame may be 65536 a side, but the HEIF library and libavif read none past 32768.
    case Format::Avif: return 32768;
    case Format::Ico: return 256;
    default: return std::nullopt;
  }
}

}  // namespace ostrel::codecs
