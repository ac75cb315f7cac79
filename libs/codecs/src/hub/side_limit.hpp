#pragma once
// The largest side a format's writer takes, where it has one: encode, the band road and the loss
// warnings all ask here.

#include <cstdint>
#include <optional>

#include "ostrel/codecs/format.hpp"

namespace ostrel::codecs {

inline std::optional<std::uint32_t> side_limit(Format format) {
  switch (format) {
    case Format::Jpeg:
    case Format::Gif: return 65535;
    case Format::WebP: return 16384;
    case Format::Avif: return 65536;  // an AV1 frame's largest side
    case Format::Ico: return 256;
    default: return std::nullopt;
  }
}

}  // namespace ostrel::codecs
