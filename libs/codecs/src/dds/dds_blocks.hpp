#pragma once
// The DDS reader's pixel-format description and block decoders, open to tests.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "ostrel/codecs/decode.hpp"

namespace ostrel::codecs::dds {

struct Encoding {
  enum class Kind : std::uint8_t { Masks, Bc1, Bc2, Bc3 };
  struct Field {
    std::uint32_t shift = 0;
    std::uint32_t max = 0;  // the mask shifted down to bit 0
  };
  Kind kind = Kind::Masks;
  std::array<std::optional<Field>, 4> fields;  // red (or luminance), green, blue, alpha
  std::uint32_t bytes_per_pixel = 0;
  bool luminance = false;

  static std::expected<Encoding, CodecError> masks(std::uint32_t bit_count, std::uint32_t red, std::uint32_t green,
                                                   std::uint32_t blue, std::uint32_t alpha, bool luminance);
  // Bytes of the first mip level; none on overflow.
  std::optional<std::uint64_t> level_size(std::uint32_t width, std::uint32_t height) const;
};

std::expected<std::uint32_t, CodecError> le32(std::span<const std::uint8_t> data, std::size_t offset);
std::expected<Encoding, CodecError> legacy_encoding(std::span<const std::uint8_t> data);
std::expected<Encoding, CodecError> dx10_encoding(std::span<const std::uint8_t> data);
// 16 RGBA texels of an 8-byte colour block, texel 0 top left, rows of four.
std::array<std::array<std::uint8_t, 4>, 16> bc1(const std::uint8_t* block, bool punch_through) noexcept;
std::array<std::uint8_t, 16> bc2_alpha(const std::uint8_t* block) noexcept;
std::array<std::uint8_t, 16> bc3_alpha(const std::uint8_t* block) noexcept;

}  // namespace ostrel::codecs::dds
