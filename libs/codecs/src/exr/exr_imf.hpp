#pragma once
// The library's full reader, for the compressions its core reader leaves out.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::exr {

bool needs_full_reader(int compression);
// The named channels (the file's bytes) of one part into an interleaved buffer of width × height
// pixels of raw_names.size() samples of `sample` (F16 or F32), in name order.
std::expected<void, CodecError> imf_decode(std::span<const std::uint8_t> bytes, std::size_t part,
                                           std::span<const std::string> raw_names, SampleType sample,
                                           std::uint8_t* buffer, std::uint32_t width, std::uint32_t height);

}  // namespace ostrel::codecs::exr
