#pragma once
// The one image encoding the bundle needs: 8-bit RGBA to PNG. It stands where the flat-image codec
// hub will be called once that library exists; the error is that library's display text.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ostrel::format::detail {

// Exactly width × height × 4 bytes are required.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba8(std::uint32_t width,
                                                                       std::uint32_t height,
                                                                       std::span<const std::uint8_t> pixels);

}  // namespace ostrel::format::detail
