#pragma once
// What the flat bridge shares between its files: the mapping between image and document terms,
// the row chunks conversions work in, and whole-image buffers reserved with their two errors.

#include <cstdint>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "ostrel/codecs/image.hpp"
#include "ostrel/color/pixel_format.hpp"
#include "ostrel/io/io_error.hpp"

namespace ostrel::io::flat::detail {

// Source bytes one conversion step holds at most.
inline constexpr std::uint64_t CHUNK_BYTES = 33'554'432;

// Whole rows of at most CHUNK_BYTES, at least one.
std::uint32_t chunk_rows(std::uint64_t row_bytes) noexcept;

color::ColorMode mode_of(codecs::ChannelLayout layout) noexcept;
// F16 data is widened: documents have no half-float depth.
color::SampleType depth_of(codecs::SampleType sample) noexcept;
codecs::SampleType sample_of(color::SampleType depth) noexcept;
codecs::ChannelLayout layout_of(color::ColorMode composite_mode, bool alpha) noexcept;

// "image too large" when width × height × bytes per pixel overflows 64 bits.
std::expected<std::uint64_t, IoError> image_bytes(std::uint64_t width, std::uint64_t height,
                                                  std::uint64_t bytes_per_pixel);
// A buffer of that many bytes, or "not enough memory for a {} MB image".
std::expected<std::vector<std::uint8_t>, IoError> reserve(std::uint64_t bytes);
IoError out_of_memory(std::uint64_t bytes);

// The warning of a document whose layers were composited into one image.
std::string flattened_warning(std::size_t layers);

// Test hook: whether a composite's 8-bit RGB samples are made eight pixels at a time where the
// processor can (the default), or one at a time.
void set_vector_conversion_for_tests(bool on);

}  // namespace ostrel::io::flat::detail
