#pragma once
// The hub's HEIF reader: probe, budget test on the size to be delivered, decode with or without the
// file's transformations, and the orientation reset when the pixels were turned.

#include <cstdint>
#include <expected>
#include <span>

#include "ostrel/codecs/decode.hpp"
#include "ostrel/heif/heif.hpp"

namespace ostrel::codecs::heif {

std::expected<Image, CodecError> decode(std::span<const std::uint8_t> bytes, const DecodeOptions& options);
// The HEIF library's three error kinds as codec errors.
CodecError err(const ostrel::heif::HeifError& error);

}  // namespace ostrel::codecs::heif
